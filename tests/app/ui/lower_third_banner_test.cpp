/*
 * Tests the lower-third banner at three depths: the node tree from build() for font sizes, texts
 * and which parts exist, the tree from buildLaidOut() for positions and sizes, and painted pixels
 * for colours, blur and the stage. The helpers supply a participant, a preset style and a striped
 * picture to paint on, so a test changes only the value it is about. Presets are looked up by
 * number, and the same number cast to the template id names the layout. The last two tests go
 * further: one compares captures of a whole stage, the other writes a picture sheet for people.
 */
#include <cmath>

#include <QPainter>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/global_key.h"
#include "app/ui/widgets/lower_third_banner.h"
#include "app/ui/widgets/lower_third_banner_kit.h"
#include "app/ui/widgets/stage_view.h"
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;
using Id = LowerThirdTemplateId;

namespace {

// The title comes first because most tests vary it, and an empty one is a case of its own. `shown`
// is the participant's own banner switch: false must give no banner at all.
Participant person(const QString& title = "Host & Producer", const QString& name = "Maya Okafor", bool shown = true) {
  return Participant("speaker_1", name, title, {}, Participant::kDefaultAccent, std::nullopt, false, false, shown);
}

// The index is not range-checked, and the cast turns -1 into a huge number, so callers stay within
// 0 to kLowerThirdTemplateCount - 1. For a stray template id, change `id` on a copy of a valid
// preset instead.
LowerThirdStyle preset(int index) { return lowerThirdPresets()[size_t(index)]; }

// A picture with detail behind the banner, as a camera frame would have.
void paintPicture(QPainter& p, const QRectF& r, bool light = false) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, light ? QColor(0xF4, 0xF1, 0xEA) : QColor(0x6A, 0x7B, 0x8F));
  g.setColorAt(1, light ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x22, 0x26, 0x31));
  p.fillRect(r, g);
  p.save();
  // The stripes below start and end outside `r`, so without the clip they would run into whatever
  // lies next to it. The save and restore around this keep the clip and the pen from reaching the
  // caller's later drawing.
  p.setClipRect(r);
  p.setPen(QPen(light ? QColor(0xD8, 0xD2, 0xC4) : QColor(0xE8, 0xC8, 0x8A, 150), 3));
  // Each line rises at 45 degrees from the bottom edge to the top. Starting one height left of `r`
  // lets the first stripes cover the top left corner; a start at r.left() would leave a bare
  // triangle there.
  for (double x = r.left() - r.height(); x < r.right(); x += 14) p.drawLine(QPointF(x, r.bottom()), QPointF(x + r.height(), r.top()));
  p.restore();
}

// The banner at (margin, margin) on a picture `margin` larger on every side.
QImage render(const LowerThirdBanner& banner, int margin = 24, std::optional<double> maxWidth = std::nullopt) {
  // The image is sized from the natural size even when maxWidth is given. Sizes are fractional, so
  // they are rounded up to keep the last partly covered column and row inside the image.
  const QSizeF natural = banner.naturalSize();
  QImage image(int(std::ceil(natural.width())) + 2 * margin, int(std::ceil(natural.height())) + 2 * margin,
               QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  paintPicture(p, QRectF(image.rect()));
  banner.paint(p, QPointF(margin, margin), maxWidth);
  return image;
}

// Sizes are sums of fractional text measures, so they are compared with a tiny tolerance instead
// of exactly.
bool sameSize(QSizeF a, QSizeF b) { return std::abs(a.width() - b.width()) < 1e-6 && std::abs(a.height() - b.height()) < 1e-6; }

// Gives null both when the tag is absent and when the tagged node is not a text node. The result
// points into the tree, so callers keep the tree in a local while they read it.
const lt::TextNode* textNode(const lt::Node& tree, const char* tag) {
  return dynamic_cast<const lt::TextNode*>(tree.find(QString::fromLatin1(tag)));
}

class BannerTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one, so anything cached by one
  // test is still there for the next. The cache is cleared after the fonts are loaded, so nothing
  // cached before that is reused.
  static void SetUpTestSuite() {
    uitest::loadFonts();
    LowerThirdBanner::clearCache();
  }
};

}  // namespace

TEST_F(BannerTest, ReadableTextOnAFill) {
  struct Case {
    QRgb fill;
    QRgb expected;
  };
  const QRgb dark = 0xFF101014, white = 0xFFFFFFFF;
  const Case cases[] = {
      {0xFFFFFFFF, dark},  // luminance 1
      {0xFFF59E0B, dark},  // amber, about 0.44
      {0xFFAAAAAA, dark},  // grey just above 0.4 (0.402)
      {0xFFA9A9A9, white}, // grey just below 0.4 (0.397)
      {0xFF06B6D4, white}, // cyan, about 0.38
      {0xFF2563EB, white}, // blue, about 0.15
      {0x00FFFFFF, dark},  // alpha does not count
  };
  for (const Case& c : cases) {
    // fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would drop; the 0x00FFFFFF
    // row needs it to reach _on. The result is compared with its alpha, so the chosen text colour
    // must also be opaque.
    EXPECT_EQ(LowerThirdBanner::_on(QColor::fromRgba(c.fill)).rgba(), c.expected) << std::hex << c.fill;
  }
  EXPECT_NEAR(LowerThirdBanner::luminance(QColor::fromRgba(0xFFF59E0B)), 0.44, 0.01);
  EXPECT_NEAR(LowerThirdBanner::luminance(QColor::fromRgba(0xFF06B6D4)), 0.38, 0.01);
}

TEST_F(BannerTest, InkDarkensInStepsOfFifteenPercentTowardBlack) {
  // White: five steps leave 0.166, the sixth reaches 0.85^6 of full (about 96 of 255, luminance 0.117).
  QColor five = Qt::white;
  // Each step multiplies the channels by 0.85. After five, white is at 0.444 of full, whose
  // luminance 0.166 is still above the 0.16 limit, so _ink has to take a sixth step.
  for (int i = 0; i < 5; ++i) five = lt::towardBlack(five, 0.15);
  EXPECT_NEAR(LowerThirdBanner::luminance(five), 0.166, 0.001);
  const QColor inked = LowerThirdBanner::_ink(Qt::white);
  EXPECT_NEAR(inked.redF(), std::pow(0.85, 6), 0.002);
  EXPECT_EQ(inked.red(), inked.green());
  EXPECT_EQ(inked.green(), inked.blue());
  EXPECT_EQ(inked.alpha(), 255);
  EXPECT_NEAR(LowerThirdBanner::luminance(inked), 0.117, 0.001);

  struct Case {
    QRgb colour;
    QRgb expected;
  };
  const Case cases[] = {
      {0xFF707070, 0xFF5F5F5F},  // grey 112, just above 0.16: one step, 112 * 0.85 = 95.2
      {0xFF6F6F6F, 0xFF6F6F6F},  // grey 111, just below 0.16: as given
      {0xFF0F172A, 0xFF0F172A},  // already dark (about 0.01)
      {0xFFF5F5F5, 0xFF6D6D6D},  // pale: five steps, 245 * 0.85^5 = 108.7 (luminance 0.152)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerThirdBanner::_ink(QColor::fromRgba(c.colour)).rgba(), c.expected) << std::hex << c.colour;
  }
  // A translucent colour moves toward opaque black: its alpha rises by the same steps (six, as white's).
  const QColor translucent = LowerThirdBanner::_ink(QColor::fromRgba(0x80FFFFFF));
  // Each step closes 15% of the gap to full alpha. From 128 / 255 = 0.502 the gap is 0.498, six
  // steps leave 0.498 * 0.377 = 0.188, and the alpha ends near 0.812.
  EXPECT_NEAR(translucent.alphaF(), 1 - (1 - 128 / 255.0) * std::pow(0.85, 6), 0.003);
}

// The templates shift the shared pair by fixed amounts, the same for compact and normal. For
// royalBlackGold the name is 1 larger (13 to 14, 16 to 17) and the title 2 smaller (10.5 to 8.5,
// 12.5 to 10.5).
TEST_F(BannerTest, SizePairsReachTheTemplates) {
  EXPECT_EQ(LowerThirdBanner::textSizes(true).name, 13);
  EXPECT_EQ(LowerThirdBanner::textSizes(true).title, 10.5);
  EXPECT_EQ(LowerThirdBanner::textSizes(false).name, 16);
  EXPECT_EQ(LowerThirdBanner::textSizes(false).title, 12.5);
  struct Case {
    Id id;
    double name[2];   // compact, normal
    double title[2];
  };
  const Case cases[] = {
      {Id::cleanMinimal, {13, 16}, {10.5, 12.5}},
      {Id::royalBlackGold, {14, 17}, {8.5, 10.5}},
      {Id::editorialSerif, {16, 19}, {8.5, 10.5}},
      {Id::sportsSlant, {14.5, 17.5}, {9.5, 11.5}},
      {Id::fineUnderline, {17, 20}, {8.5, 10.5}},
      {Id::goldSeal, {14.5, 17.5}, {8.5, 10.5}},
  };
  for (const Case& c : cases) {
    for (int compact = 0; compact < 2; ++compact) {
      // Here `compact` is a column index, not a flag: column 0 holds the compact sizes, hence the
      // `== 0`.
      auto tree = LowerThirdBanner(person(), preset(int(c.id)), compact == 0).build();
      ASSERT_TRUE(tree);
      EXPECT_EQ(textNode(*tree, "name")->spec().size, c.name[compact]) << int(c.id) << " compact=" << (compact == 0);
      EXPECT_EQ(textNode(*tree, "title")->spec().size, c.title[compact]) << int(c.id);
    }
  }
}

TEST_F(BannerTest, SwitchedOffIsAnEmptyBoxInEveryTemplate) {
  for (int i = 0; i < kLowerThirdTemplateCount; ++i) {
    for (bool compact : {true, false}) {
      const LowerThirdBanner off(person("Title", "Name", false), preset(i), compact);
      // Switched off, build() returns no tree at all, so sizing and painting must both cope with
      // null.
      EXPECT_FALSE(off.build());
      EXPECT_TRUE(sameSize(off.naturalSize(), {0, 0})) << i;
      QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      off.paintInCorner(p, QRectF(0, 0, 40, 40));
      // The painter is ended before the comparison so that the image is complete and no longer
      // being painted on.
      p.end();
      EXPECT_EQ(image, [] { QImage t(40, 40, QImage::Format_ARGB32_Premultiplied); t.fill(Qt::transparent); return t; }());
    }
  }
}

TEST_F(BannerTest, IndicesZeroToFifteenRunTheirOwnBuilderAndEveryOtherValueTheSeal) {
  for (int i = -1; i <= 18; ++i) {
    // 16 is the seal's own number as well as the fallback, so from 16 upwards the answer no longer
    // changes. The loop also covers -1, just below the valid range.
    const Id expected = i >= 0 && i <= 15 ? Id(i) : Id::goldSeal;
    EXPECT_EQ(LowerThirdBanner::builderFor(Id(i)), expected) << i;
  }
  EXPECT_EQ(LowerThirdBanner::builderFor(Id(1000)), Id::goldSeal);
  // What is drawn follows: an out-of-range style draws the seal with the style's own colours.
  LowerThirdStyle stray = preset(16);
  // Only the id is replaced. The colours are still those of preset 16, which is why the two
  // renderings must match pixel for pixel.
  stray.id = Id(42);
  EXPECT_EQ(uitest::differingPixels(render(LowerThirdBanner(person(), stray, false)),
                                    render(LowerThirdBanner(person(), preset(16), false))),
            0);
  EXPECT_TRUE(LowerThirdBanner(person(), stray, true).build()->find("medallion"));
}

TEST_F(BannerTest, ATitleAsStoredDecidesTheTitleLine) {
  for (int i = 0; i < kLowerThirdTemplateCount; ++i) {
    for (bool compact : {true, false}) {
      const LowerThirdBanner none(person(""), preset(i), compact);
      const LowerThirdBanner space(person(" "), preset(i), compact);
      // Outside the social handle, only an empty title drops the line; a single space counts as a
      // title and is not trimmed away.
      auto withoutTitle = none.build();
      auto withSpace = space.build();
      EXPECT_FALSE(withoutTitle->find("title")) << i;
      if (Id(i) == Id::socialHandle) {
        // The handle is trimmed first: a title of spaces gives no pill.
        EXPECT_FALSE(withSpace->find("title"));
        EXPECT_TRUE(sameSize(space.naturalSize(), none.naturalSize()));
        continue;
      }
      ASSERT_TRUE(withSpace->find("title")) << i;
      // The line is laid out (an empty-looking line); the banner grows unless a badge already sets its height.
      auto laidOut = space.buildLaidOut(lt::kUnbounded);
      EXPECT_GT(laidOut->find("title")->rect().height(), 5) << i;
      EXPECT_GE(space.naturalSize().height(), none.naturalSize().height()) << i << " compact=" << compact;
    }
  }
}

TEST_F(BannerTest, SocialHandleDropsOnlyLeadingAtSigns) {
  struct Case {
    QString title;
    QString shown;  // empty: no pill
  };
  const Case cases[] = {{"  @@@  ", ""}, {"@maya", "maya"}, {" @@maya@studio ", "maya@studio"}, {"maya@x", "maya@x"}};
  for (const Case& c : cases) {
    auto tree = LowerThirdBanner(person(c.title), preset(int(Id::socialHandle)), false).build();
    const lt::TextNode* title = textNode(*tree, "title");
    // A missing pill is read as a null QString, which Qt compares equal to the empty string in the
    // table. For "  @@@  ", trimming leaves "@@@", dropping the leading signs leaves nothing, and
    // no pill is built.
    EXPECT_EQ(title ? title->spec().text : QString(), c.shown) << c.title.toStdString();
    EXPECT_EQ(tree->find("handlePill") != nullptr, !c.shown.isEmpty());
  }
}

TEST_F(BannerTest, OnlySomeTemplatesUseTheNameAndPlateColours) {
  const QSet<int> usesName = {6, 9, 13};
  const QSet<int> ignoresPlate = {2, 4, 5, 8, 15};
  for (int i = 0; i < kLowerThirdTemplateCount; ++i) {
    const LowerThirdStyle base = preset(i);
    // Each copy changes one colour only, so a difference from the reference can be put down to
    // that colour. Text and layout stay the same, so the images have the same size.
    LowerThirdStyle name = base, plate = base, accent = base;
    name.nameColor = 0xFF00FF00;
    plate.plateColor = 0xFFFF00FF;
    accent.accentColor = 0xFF00FFFF;
    const QImage reference = render(LowerThirdBanner(person(), base, false));
    auto differs = [&](const LowerThirdStyle& s) {
      return uitest::differingPixels(reference, render(LowerThirdBanner(person(), s, false)), 2) > 0;
    };
    // Equality checks both directions: the test fails when a listed template stops using the
    // colour and also when an unlisted one starts to. A template that changes its use of colours
    // needs its number moved in the sets above.
    EXPECT_EQ(differs(name), usesName.contains(i)) << "name colour, template " << i;
    EXPECT_EQ(differs(plate), !ignoresPlate.contains(i)) << "plate colour, template " << i;
    EXPECT_TRUE(differs(accent)) << "accent colour, template " << i;
  }
}

TEST_F(BannerTest, FixedGeometryOfTheSealThePillTheSlantAndTheSplit) {
  for (bool compact : {true, false}) {
    const double d = compact ? 42 : 54;
    auto seal = LowerThirdBanner(person(), preset(16), compact).buildLaidOut(lt::kUnbounded);
    EXPECT_EQ(seal->find("medallion")->rect().size(), QSizeF(d, d));
    // The initials are 0.27 of the medallion's diameter: 42 * 0.27 = 11.34 and 54 * 0.27 = 14.58.
    EXPECT_NEAR(textNode(*seal, "initials")->spec().size, compact ? 11.34 : 14.58, 1e-9);
    // The name starts after the medallion and a gap: 42 + 9 = 51 compact, 54 + 12 = 66 normal.
    EXPECT_NEAR(textNode(*seal, "name")->rect().left(), compact ? 51 : 66, 1e-9);
    // With no title the text is too low to set the plate's height, so the plate shows its share of
    // the medallion: 35.28 of 42, or 45.36 of 54.
    auto shortSeal = LowerThirdBanner(person("", "Al"), preset(16), compact).buildLaidOut(lt::kUnbounded);
    EXPECT_NEAR(shortSeal->find("plate")->rect().height(), 0.84 * d, 1e-9);

    auto pill = LowerThirdBanner(person(), preset(5), compact).buildLaidOut(lt::kUnbounded);
    const double levels[] = {0.5, 1.0, 0.7, 0.4};
    for (int bar = 0; bar < 4; ++bar) {
      // The tags count from 1 while the table counts from 0. At the normal size the heights are 8,
      // 16, 11.2 and 6.4.
      const lt::Node* node = pill->find(QString("levelBar%1").arg(bar + 1));
      ASSERT_TRUE(node);
      EXPECT_NEAR(node->rect().height(), levels[bar] * (compact ? 12 : 16), 1e-9);
    }

    auto sports = LowerThirdBanner(person(), preset(12), compact).buildLaidOut(lt::kUnbounded);
    const double s = compact ? 8 : 11;
    // The name bar slides under the chip's slanted end, so the two overlap by s - 3: 5 compact, 8
    // normal.
    EXPECT_NEAR(sports->find("nameBar")->rect().left(), sports->find("chip")->rect().right() - (s - 3), 1e-9);
    EXPECT_NEAR(sports->find("titleStrip")->rect().left(), 0, 1e-9);

    // A long title over a two-letter name makes the natural widths very different, so equal bars
    // show that the shorter one is stretched to the longer.
    auto split = LowerThirdBanner(person("Senior Political Correspondent", "Jo"), preset(14), compact)
                     .buildLaidOut(lt::kUnbounded);
    EXPECT_NEAR(split->find("nameBar")->rect().width(), split->find("titleBar")->rect().width(), 1e-9);
  }
}

TEST_F(BannerTest, HoldersScaleDownButALimitedWidthCutsWithAnEllipsis) {
  const LowerThirdBanner longName(person("Chief Executive Officer", "Alexandria Montgomery-Fitzgerald"), preset(2), false);
  auto natural = longName.buildLaidOut(lt::kUnbounded);
  EXPECT_FALSE(textNode(*natural, "name")->elided());
  // A width passed to the layout shortens the text, while fitScale below shrinks the whole banner
  // and leaves its text uncut.
  auto limited = longName.buildLaidOut(180);
  EXPECT_TRUE(textNode(*limited, "name")->elided());
  EXPECT_TRUE(textNode(*limited, "name")->shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(limited->size().width(), 180 + 1e-6);
  // Scaled to fit, never enlarged.
  EXPECT_NEAR(longName.fitScale(longName.naturalSize().width() / 2), 0.5, 1e-9);
  EXPECT_EQ(longName.fitScale(5000), 1.0);

  // The widget form asks for the natural size and follows a new style.
  LowerThirdBannerView view(person(), preset(0), true);
  const QSizeF compact = LowerThirdBanner(person(), preset(0), true).naturalSize();
  // Widgets have whole-pixel sizes, so the hint is rounded up; rounding down would cut off the
  // banner's last fraction of a pixel.
  EXPECT_EQ(view.sizeHint(), QSize(int(std::ceil(compact.width())), int(std::ceil(compact.height()))));
  view.setStyle(preset(16));
  EXPECT_EQ(view.sizeHint().height(), 42);  // the compact seal's medallion sets the height
}

TEST_F(BannerTest, BackdropBlurSoftensThePictureBehindTheGlassCards) {
  // Sharp stripes behind the card: the blur leaves far less contrast between neighbouring pixels inside it.
  for (int index : {int(Id::royalBlackGold), int(Id::neonGlass)}) {
    const LowerThirdBanner banner(person(), preset(index), false);
    const QImage shot = render(banner);
    auto tree = banner.buildLaidOut(lt::kUnbounded);
    // Laid-out rectangles start at the banner's own origin, so they are moved by 24, the default
    // margin of render(), to match the image. Change both together.
    const QRectF card = tree->find("card")->rect().translated(24, 24);
    // A row through the card's lower padding, under the text.
    const int y = int(card.bottom() - 4);
    // The mean step in green between neighbouring pixels of one row: an even row gives 0, sharp
    // stripes a high value. Dividing by the length makes rows of different widths comparable.
    auto roughness = [&](const QImage& img, int row, double from, double to) {
      double sum = 0;
      for (int x = int(from); x < int(to) - 1; ++x) sum += std::abs(qGreen(img.pixel(x, row)) - qGreen(img.pixel(x + 1, row)));
      return sum / (to - from);
    };
    // The 30 pixels left off at both ends keep the card's edges and corners out of the measure.
    const double inside = roughness(shot, y, card.left() + 30, card.right() - 30);
    // The last but one row lies in the margin below the banner, where the stripes are as painted.
    // It spans the same columns, so both values come from the same stretch of picture.
    const double outside = roughness(shot, shot.height() - 2, card.left() + 30, card.right() - 30);
    EXPECT_LT(inside * 4, outside) << index;
  }
}

TEST_F(BannerTest, TheStageShowsAndRecordsOneBannerPerOccupiedPanel) {
  auto host = std::unique_ptr<QWidget>(uitest::themedHost(true, {900, 560}));
  StudioController controller;
  controller.setPanelCount(2);
  controller.selectLowerThirdTemplate(preset(int(Id::royalBlackGold)));
  auto* stage = new StageView(&controller, host.get());
  GlobalKey key;
  stage->setStageKey(&key);
  // Panel 0 is occupied and panel 1 is not, which makes panel 1 the control: it must look the same
  // with banners on and off.
  stage->setIsOccupied([](int i) { return i == 0; });
  stage->setGeometry(0, 0, 900, stage->heightForWidth(900));
  host->show();
  stage->rebuild();
  // The crops below use panel geometry directly as image coordinates, so the capture has to be
  // made at scale 1.0.
  const QImage with = captureStage(&key, 1.0);
  // The screen paints the same pixels, the glass blur included.
  EXPECT_EQ(uitest::differingPixels(stage->boundary()->grab().toImage(), with), 0);
  controller.toggleGlobalLowerThirds();
  // The switch changes the controller; the stage is rebuilt before the second capture so that it
  // shows the new state.
  stage->rebuild();
  const QImage without = captureStage(&key, 1.0);
  const QRect occupied = stage->panels()[0]->geometry();
  const QRect empty = stage->panels()[1]->geometry();
  const QRect corner(occupied.left(), occupied.bottom() - 60, 160, 60);
  // The corner crop has 160 * 60 = 9600 pixels, so over 500 means that more than about 5% changed,
  // not just a few stray edge pixels.
  EXPECT_GT(uitest::differingPixels(with.copy(corner), without.copy(corner)), 500);
  EXPECT_EQ(uitest::differingPixels(with.copy(empty), without.copy(empty)), 0);
  // The banner must stay in the lower half of its panel, so switching it off may not touch a
  // single pixel up here.
  const QRect top(occupied.left(), occupied.top(), occupied.width(), occupied.height() / 2);
  EXPECT_EQ(uitest::differingPixels(with.copy(top), without.copy(top)), 0);
}

TEST_F(BannerTest, ContactSheet) {
  // Every template: compact and not, with and without a title, a long name cut under a limit, another preset's
  // colours and a brand colour. Written for people to look at.
  const int labelWidth = 150, cellW = 360, cellH = 116, columns = 8;
  const QStringList heads = {"normal", "no title", "compact", "compact, no title", "cut at 190",
                             "other preset", "brand #F472B6", "on white"};
  QImage sheet(labelWidth + columns * cellW, 30 + kLowerThirdTemplateCount * cellH, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x1B, 0x1D, 0x24));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::white);
  p.setFont(uiFont(12, 700));
  for (int c = 0; c < columns; ++c) p.drawText(QRectF(labelWidth + c * cellW + 8, 0, cellW, 28), Qt::AlignVCenter, heads[c]);
  const Participant full = person("Host & Producer", "Maya Okafor");
  const Participant bare = person("", "Maya Okafor");
  const Participant longName = person("Chief Executive Officer", "Alexandria Montgomery-Fitzgerald");
  for (int i = 0; i < kLowerThirdTemplateCount; ++i) {
    const double y = 30 + i * cellH;
    p.setPen(Qt::white);
    p.setFont(uiFont(12, 700));
    p.drawText(QRectF(8, y, labelWidth - 8, cellH), Qt::AlignVCenter | Qt::TextWordWrap,
               QString("%1 %2").arg(i).arg(preset(i).displayName));
    // Borrows the colours of the preset five places on, wrapping at the end, then puts the id back
    // so that template i still draws: template 0 appears in the colours of preset 5.
    LowerThirdStyle other = preset((i + 5) % kLowerThirdTemplateCount);
    other.id = Id(i);
    struct Cell {
      Participant who;
      LowerThirdStyle style;
      bool compact;
      std::optional<double> maxWidth;
      bool light = false;
    };
    // The order must match `heads` above, because column c takes its heading from there and its
    // content from here.
    const Cell cells[] = {{full, preset(i), false, {}},          {bare, preset(i), false, {}},
                          {full, preset(i), true, {}},           {bare, preset(i), true, {}},
                          {longName, preset(i), false, 190.0},   {full, other, false, {}},
                          {full, preset(i).withAccent(0xFFF472B6), false, {}}, {full, preset(i), false, {}, true}};
    for (int c = 0; c < columns; ++c) {
      const QRectF cell(labelWidth + c * cellW, y, cellW - 4, cellH - 4);
      paintPicture(p, cell, cells[c].light);
      const LowerThirdBanner banner(cells[c].who, cells[c].style, cells[c].compact);
      p.save();
      p.setClipRect(cell);
      // paint() takes the top left corner, so the height is needed to stand the banner 14 above
      // the cell's bottom. A limited banner is measured at its limit, since its size there can
      // differ from the natural one.
      const QSizeF size = cells[c].maxWidth ? banner.buildLaidOut(*cells[c].maxWidth)->size() : banner.naturalSize();
      banner.paint(p, QPointF(cell.left() + 14, cell.bottom() - 14 - size.height()), cells[c].maxWidth);
      p.restore();
    }
  }
  // Painting must be finished before the sheet is saved.
  p.end();
  const QString path = testenv::artefactDir("ui") + "/lower_third_contact_sheet.png";
  // Only the saving is checked; how the templates look is left to whoever opens the picture.
  EXPECT_TRUE(sheet.save(path)) << path.toStdString();
}
