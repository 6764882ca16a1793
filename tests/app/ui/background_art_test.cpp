/*
 * Checks virtual backgrounds at three levels: which mode maps to which picture file, what the
 * scene and gradient painters put into off-screen images, and what a whole stage shows and
 * records. Results are judged by pixel counts, sampled colours and luminance spread, with no
 * stored reference images. BackgroundArt keeps its picture cache and decode counter for the whole
 * process, so the caching tests compare against a count taken beforehand. The last test only
 * collects a contact sheet of the modes for a person to look at.
 */
#include <cmath>
#include <set>

#include <QFileInfo>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/stage_view.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;
using M = VirtualBackgroundMode;

namespace {

// Runs the scene painter alone. The image starts transparent, so a mode without a scene leaves
// alpha 0 everywhere, which opaquePixels then counts as nothing.
QImage paintScene(M mode, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  ScenePainter(mode).paint(p, QSizeF(size));
  return image;
}

// Goes through BackgroundArt::paint, which also handles gradients and pictures. cacheWidth is the
// width the picture is decoded at; left empty, it shares the full-size decode.
QImage paintArt(M mode, QSize size, std::optional<int> cacheWidth = std::nullopt) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  BackgroundArt::paint(p, QRectF(QPointF(0, 0), QSizeF(size)), mode, BoxFit::cover, cacheWidth);
  return image;
}

// Spread of the picture's luminance: near zero for a blank or flat picture.
double lumaSpread(const QImage& image) {
  // Reads one pixel in sixteen, which is plenty for a spread: a 480x270 picture gives 120 x 68 =
  // 8160 samples.
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      const double l = qGray(image.pixel(x, y));
      sum += l;
      sum2 += l * l;
      ++n;
    }
  }
  const double mean = sum / n;
  // Standard deviation as the mean of squares minus the squared mean. Half the samples at 100 and
  // half at 124 give 12688 - 12544 = 144, so a spread of 12. The max keeps a rounding error on a
  // flat picture from handing sqrt a negative number.
  return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

// Only alpha 255 counts, so a half-covered anti-aliased edge pixel is treated like a missed one.
int opaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) == 255;
  }
  return count;
}

// A second list beside BackgroundArt::_isPainted: a painted mode added or dropped there needs the
// same change here and in the total of 9 below.
const std::set<M> kPainted = {M::mistyForest, M::sunsetMountains, M::oceanBeach, M::meadow, M::neonStudio,
                              M::modernLoft, M::newsDesk, M::luxuryBlackGold, M::studioDark};

}  // namespace

TEST(BackgroundArtModes, PaintedPictureAndGradientModes) {
  int painted = 0, pictures = 0;
  for (M mode : allVirtualBackgroundModes()) {
    const bool isPainted = kPainted.count(mode) > 0;
    EXPECT_EQ(BackgroundArt::_isPainted(mode), isPainted) << int(mode);
    const auto path = BackgroundArt::picturePath(mode);
    // The photo category and the two pictures outside it; never both a picture and a painted scene.
    const bool picture = VirtualBackgroundModeExt::category(mode) == BackgroundCategory::photo ||
                         mode == M::natureForest || mode == M::podcastInterior;
    EXPECT_EQ(path.has_value(), picture) << int(mode);
    EXPECT_FALSE(path && isPainted) << int(mode);
    painted += isPainted;
    pictures += path.has_value();
  }
  // The loop checks only the modes it is handed. These totals also catch a mode that has gone
  // missing from allVirtualBackgroundModes(); the 22 pictures are the entries of the path table in
  // the next test.
  EXPECT_EQ(painted, 9);
  EXPECT_EQ(pictures, 22);
}

TEST(BackgroundArtModes, PicturePathsAndTheirFiles) {
  const std::pair<M, const char*> expected[] = {
      {M::natureForest, "assets/bg-nature.jpg"},
      {M::podcastInterior, "assets/bg-podcast-studio.jpg"},
      {M::photoWarmMinimalist, "assets/backgrounds/warm_minimalist.jpg"},
      {M::photoTealLivingRoom, "assets/backgrounds/teal_living_room.jpg"},
      {M::photoLitBookshelf, "assets/backgrounds/lit_bookshelf.jpg"},
      {M::photoNeutralPanels, "assets/backgrounds/neutral_panels.jpg"},
      {M::photoNeutralLounge, "assets/backgrounds/neutral_lounge.jpg"},
      {M::photoCottageDoor, "assets/backgrounds/cottage_door.jpg"},
      {M::photoFlowerGarden, "assets/backgrounds/flower_garden.jpg"},
      {M::photoGardenPergola, "assets/backgrounds/garden_pergola.jpg"},
      {M::photoFrontPorch, "assets/backgrounds/front_porch.jpg"},
      {M::photoNewsSet, "assets/backgrounds/news_set.jpg"},
      {M::photoBusStop, "assets/backgrounds/bus_stop.jpg"},
      {M::photoSoftGallery, "assets/backgrounds/soft_gallery.jpg"},
      {M::photoModernLounge, "assets/backgrounds/modern_lounge.jpg"},
      {M::photoClassroom, "assets/backgrounds/classroom.jpg"},
      {M::photoLibrary, "assets/backgrounds/library.jpg"},
      {M::photoCafeCorner, "assets/backgrounds/cafe_corner.jpg"},
      {M::photoExecutiveOffice, "assets/backgrounds/executive_office.jpg"},
      {M::photoMountainLake, "assets/backgrounds/mountain_lake.jpg"},
      {M::photoNavyStage, "assets/backgrounds/navy_stage.jpg"},
      {M::photoAmberPodcast, "assets/backgrounds/amber_podcast.jpg"},
  };
  for (const auto& [mode, path] : expected) {
    // value_or turns a mode without a picture into an empty string, so it fails the comparison
    // instead of reading an empty optional.
    ASSERT_EQ(BackgroundArt::picturePath(mode).value_or(""), QString(path)) << int(mode);
    // Shipped, readable, landscape 16:9 and not blank.
    const QImage picture = BackgroundArt::decodedPicture(path, 480);
    ASSERT_FALSE(picture.isNull()) << path << " at " << BackgroundArt::resolveAsset(path).toStdString();
    // Only a width is asked for and the height follows from the picture's shape: 480 * 9 / 16 =
    // 270.
    EXPECT_EQ(picture.size(), QSize(480, 270)) << path;
    EXPECT_GT(lumaSpread(picture), 12) << path;
  }
  EXPECT_TRUE(QFileInfo::exists(BackgroundArt::resolveAsset("assets/backgrounds/ORIGINS.md")));
}

TEST(BackgroundArtScenes, RepaintOnlyWhenTheModeChanges) {
  // All 16 ordered pairs: the four equal ones must answer false, the other twelve true. none
  // against photoLibrary still counts as a change although neither has a painted scene, because
  // the modes are compared and not what they draw.
  for (M a : {M::none, M::meadow, M::studioDark, M::photoLibrary}) {
    for (M b : {M::none, M::meadow, M::studioDark, M::photoLibrary}) {
      EXPECT_EQ(ScenePainter(a).shouldRepaint(ScenePainter(b)), a != b) << int(a) << " after " << int(b);
    }
  }
}

TEST(BackgroundArtScenes, PaintedModesCoverTheCanvasOthersPaintNothing) {
  const QSize size(321, 180);  // a multiple of 3 wide, so every ridge reaches the right edge
  for (M mode : allVirtualBackgroundModes()) {
    const int covered = opaquePixels(paintScene(mode, size));
    // A painted mode must fill all 321 * 180 = 57780 pixels fully opaque, and any other mode must
    // touch none.
    EXPECT_EQ(covered, BackgroundArt::_isPainted(mode) ? size.width() * size.height() : 0) << int(mode);
  }
}

TEST(BackgroundArtScenes, GradientModesShowTheirDiagonalGradient) {
  for (M mode : {M::none, M::blurSoft, M::blurStrong}) {
    const QImage image = paintArt(mode, QSize(300, 200));
    const std::vector<QRgb> colours = VirtualBackgroundModeExt::gradientColors(mode);
    // No blur and no figure: the corners carry the first and last colours.
    EXPECT_NEAR(qRed(image.pixel(0, 0)), qRed(colours.front()), 3) << int(mode);
    // The centre of a corner pixel lies slightly inside the gradient, so its colour may differ a
    // little from the end colour; hence the tolerance of 3.
    EXPECT_NEAR(qBlue(image.pixel(299, 199)), qBlue(colours.back()), 3) << int(mode);
    EXPECT_EQ(image.pixel(150, 100), paintArt(mode, QSize(300, 200)).pixel(150, 100));
  }
  // A painted mode shows its scene, not its gradient: the misty forest's sky is pale at the top-left.
  const QImage forest = paintArt(M::mistyForest, QSize(300, 200));
  // 0xE3 is 227, so a green value from 221 to 233 passes.
  EXPECT_NEAR(qGreen(forest.pixel(1, 1)), 0xE3, 6);
}

TEST(BackgroundArtScenes, MeadowFlowersStayPutAndScenesFollowTheSize) {
  const QImage first = paintScene(M::meadow, QSize(400, 225));
  // Zero differing pixels means that the place of each flower may not depend on anything carried
  // over from one paint to the next.
  EXPECT_EQ(uitest::differingPixels(first, paintScene(M::meadow, QSize(400, 225))), 0);
  // At twice the size the same scene is drawn at the same fractions (within anti-aliasing).
  const QImage twice = paintScene(M::sunsetMountains, QSize(800, 450));
  const QImage once = paintScene(M::sunsetMountains, QSize(400, 225));
  for (QPoint at : {QPoint(100, 40), QPoint(280, 103), QPoint(200, 215)}) {
    // Doubling the point keeps its fraction of the canvas: (280, 103) of 400x225 and (560, 206) of
    // 800x450 both lie at 0.7 of the width.
    const QColor a = once.pixelColor(at), b = twice.pixelColor(at * 2);
    EXPECT_NEAR(a.red(), b.red(), 12) << at.x() << "," << at.y();
    EXPECT_NEAR(a.blue(), b.blue(), 12) << at.x() << "," << at.y();
  }
}

TEST(BackgroundArtScenes, RidgeSamplesEveryThreePixelsAndDropsToTheCorner) {
  // The base line is at 0.5 * 50 = 25 and the phase is 0. Sample i is element i + 1, after the
  // start point at the bottom left, so the sample at x = 99 is element 34.
  const QPainterPath ridge = ScenePainter::_ridge(QSizeF(100, 50), 0.5, 10, 1, 0);
  // Start, samples at x = 0, 3, ..., 99, the bottom-right corner, then the closing line back to the start.
  ASSERT_EQ(ridge.elementCount(), 1 + 34 + 1 + 1);
  EXPECT_EQ(ridge.elementAt(0).x, 0);
  EXPECT_EQ(ridge.elementAt(0).y, 50);
  EXPECT_EQ(ridge.elementAt(34).x, 99);
  EXPECT_EQ(QPointF(ridge.elementAt(35)), QPointF(100, 50));
  // At x = 0 with phase 0: s = 0.5 sin(1.1) / 1.5, y = 25 - |s| * 10 - s * 3.
  const double s = 0.5 * std::sin(1.1) / 1.5;
  // s is about 0.297 and positive, so |s| can be written as s; the expected height is about 21.14.
  EXPECT_NEAR(ridge.elementAt(1).y, 25 - s * 10 - s * 3, 1e-9);
}

TEST(BackgroundArtPictures, DecodedOncePerWidthAndScaledOncePerSize) {
  // Earlier tests in the same process may have decoded this picture already; without an empty
  // cache the counts below would depend on the test order.
  BackgroundArt::clearPictureCache();
  const int before = BackgroundArt::decodeCount();
  const QImage tile = BackgroundArt::decodedPicture("assets/backgrounds/library.jpg", 360);
  EXPECT_EQ(tile.width(), 360);
  // 360 * 9 / 16 is 202.5, rounded up to 203.
  EXPECT_EQ(tile.height(), 203);
  // Both paints ask for width 360, which the call above has decoded, so the count stays at one
  // more than before.
  paintArt(M::photoLibrary, QSize(120, 114), 360);
  paintArt(M::photoLibrary, QSize(120, 114), 360);
  EXPECT_EQ(BackgroundArt::decodeCount(), before + 1);
  const QImage full = BackgroundArt::decodedPicture("assets/backgrounds/library.jpg", std::nullopt);
  EXPECT_EQ(full.size(), QSize(1920, 1080));
  paintArt(M::photoLibrary, QSize(640, 360));
  // One decode for width 360 and one for the full size. The paint without a cache width must find
  // the full-size picture already there.
  EXPECT_EQ(BackgroundArt::decodeCount(), before + 2);
  // Cover: a tall box shows the picture's centre columns edge to edge, with no empty band.
  const QImage tall = paintArt(M::photoLibrary, QSize(90, 300));
  // To cover 90x300 a 16:9 picture is scaled to about 533x300, and only the middle 90 columns are
  // seen.
  EXPECT_EQ(opaquePixels(tall), 90 * 300);
  // A missing file shows nothing and does not crash.
  EXPECT_TRUE(BackgroundArt::decodedPicture("assets/backgrounds/missing.jpg", 360).isNull());
}

TEST(BackgroundArtStage, PanelsWithoutVideoShowTheBackgroundOnScreenAndInTheRecording) {
  std::unique_ptr<QWidget> host(uitest::themedHost(true, {960, 560}));
  StudioController controller;
  controller.setPanelCount(4);
  auto* stage = new StageView(&controller, host.get());
  GlobalKey key;
  stage->setStageKey(&key);
  stage->setIsOccupied([](int) { return true; });
  stage->setGeometry(0, 0, 960, stage->heightForWidth(960));
  host->show();
  const QImage gradient = captureStage(&key, 1.0);
  controller.setVirtualBackground(M::photoMountainLake);
  stage->rebuild();
  const QImage picture = captureStage(&key, 1.0);
  // More than a third of the capture has to change, so a difference in some small detail of the
  // stage is not enough.
  EXPECT_GT(uitest::differingPixels(gradient, picture, 8), picture.width() * picture.height() / 3);
  // The widget as grabbed from the screen and the captured stage must agree in every pixel.
  EXPECT_EQ(uitest::differingPixels(stage->boundary()->grab().toImage(), picture), 0);
  // Frames after the first reuse the decoded and fitted picture.
  const int decodes = BackgroundArt::decodeCount();
  for (int i = 0; i < 3; ++i) captureStage(&key, 1.0);
  // Changes one lighting value and leaves the mode alone, so the rebuilt stage must still find its
  // picture in the cache.
  controller.updateLighting(std::nullopt, 0.2, std::nullopt, std::nullopt, std::nullopt);
  stage->rebuild();
  captureStage(&key, 1.0);
  EXPECT_EQ(BackgroundArt::decodeCount(), decodes);
}

TEST(BackgroundArtScreenshots, EveryModeAsAStagePanel) {
  uitest::loadFonts();
  const QSize cell(320, 206), panelArea(320, 180);
  // Rounds up so that a last, partly filled row gets its space: 13 modes would need (13 + 5) / 6 =
  // 3 rows.
  const int columns = 6, rows = (kVirtualBackgroundModeCount + columns - 1) / columns;
  QImage sheet(columns * cell.width() + (columns + 1) * 8, rows * cell.height() + (rows + 1) * 8,
               QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x17, 0x1A, 0x25));
  std::unique_ptr<QWidget> host(uitest::themedHost(true, {400, 260}));
  StudioController controller;
  controller.setPanelCount(1);
  auto* stage = new StageView(&controller, host.get());
  GlobalKey key;
  stage->setStageKey(&key);
  stage->setIsOccupied([](int) { return true; });
  stage->setGeometry(0, 0, panelArea.width() + 16, stage->heightForWidth(panelArea.width() + 16));
  host->show();
  QPainter p(&sheet);
  p.setRenderHint(QPainter::TextAntialiasing);
  for (M mode : allVirtualBackgroundModes()) {
    controller.setVirtualBackground(mode);
    stage->rebuild();
    const QImage shot = captureStage(&key, 1.0);
    const int i = int(mode);
    // The mode's number is its cell, counted row by row. Mode 8 lands in column 2 of row 1, at x =
    // 8 + 2 * 328 = 664 and y = 8 + 214 = 222.
    const QPoint origin(8 + (i % columns) * (cell.width() + 8), 8 + (i / columns) * (cell.height() + 8));
    p.drawImage(origin, shot);
    p.setPen(Qt::white);
    p.setFont(uiFont(12, 700));
    p.drawText(QRect(origin + QPoint(0, shot.height() + 2), QSize(cell.width(), 20)), Qt::AlignLeft | Qt::AlignVCenter,
               QString("%1  %2").arg(i).arg(VirtualBackgroundModeExt::label(mode)));
  }
  p.end();
  const QString path = testenv::artefactDir("ui") + "/backgrounds_all_modes.png";
  EXPECT_TRUE(sheet.save(path)) << path.toStdString();
}
