/*
 * Draws a studio background, chosen by mode, into a widget or straight onto a caller's painter. A
 * mode with a picture file takes one path: the file is decoded, fitted to the device pixels of the
 * target and drawn centred. Other modes go to ScenePainter, with a gradient on top unless
 * _isPainted names the mode. Two process-wide caches, one of decoded pictures and one of fitted
 * copies, let repaints at an unchanged size skip both decoding and scaling. The caches and the
 * decode counter have no lock, so calls must stay on one thread.
 */
#include "app/ui/widgets/background_art.h"

#include <cmath>

#include <QCache>
#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include "app/core/engine_access.h"
#include "app/ui/kit/painting.h"
#include "engine/engine.h"

namespace app {

namespace {

// Counts read attempts, failed ones included; cache hits leave it alone.
int g_decodes = 0;

// Decoded pictures by "path|width" and their fitted copies by "path|width|fit|WxH"; costs in KiB.
QCache<QString, QImage>& decodedCache() {
  // The budget is 98304 KiB. A 1920x1080 picture at 4 bytes a pixel costs 8100, so twelve fit
  // before the least recently used is evicted.
  static QCache<QString, QImage> cache(96 * 1024);
  return cache;
}
QCache<QString, QImage>& fittedCache() {
  static QCache<QString, QImage> cache(64 * 1024);
  return cache;
}
// At least 1, so that a picture under 1 KiB still counts against the budget.
int costKiB(const QImage& image) { return std::max<int>(1, int(image.sizeInBytes() / 1024)); }

// The data folder that holds "assets/": the engine's project, else the build's bundle (tests, benchmarks).
QString dataFolder() {
  if (engine::Engine* e = hostEngine()) {
    // path() drops the last component, because the asset paths appended later bring their own
    // "assets/" prefix.
    return QFileInfo(QString::fromStdString(e->project().assetsPath())).path();
  }
  const QString build = qEnvironmentVariable("LV_BUILD_DIR");
  if (!build.isEmpty()) return build + "/bundle/data";
  return QStringLiteral("data");
}

// `picture` fitted into `box` device pixels; for cover the centre is kept and the overflow cut off.
QImage fitted(const QImage& picture, QSize box, BoxFit fit) {
  if (fit == BoxFit::fill) return picture.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double sx = double(box.width()) / picture.width(), sy = double(box.height()) / picture.height();
  if (fit == BoxFit::contain) {
    // The smaller ratio keeps the whole picture inside the box, so the result may be narrower or
    // lower than the box; paintPicture centres it.
    const double s = std::min(sx, sy);
    const QSize size(std::max(1, int(std::lround(picture.width() * s))),
                     std::max(1, int(std::lround(picture.height() * s))));
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Crops before scaling, so no pixels are computed only to be cut off. A 1600x900 picture in a
  // 400x400 box gives s = 0.444, so the middle 900x900 is taken from x = 350 and scaled to
  // 400x400. The std::min calls keep rounding from asking for more than the picture has.
  const double s = std::max(sx, sy);
  const QSize shown(std::min(picture.width(), std::max(1, int(std::lround(box.width() / s)))),
                    std::min(picture.height(), std::max(1, int(std::lround(box.height() / s)))));
  const QRect source((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2, shown.width(),
                     shown.height());
  return picture.copy(source).scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void paintPicture(QPainter& p, const QRectF& rect, const QString& path, BoxFit fit, std::optional<int> cacheWidth) {
  const QImage picture = BackgroundArt::decodedPicture(path, cacheWidth);
  if (picture.isNull() || rect.isEmpty()) return;  // nothing shows, as with a picture that has not loaded
  // The horizontal scale serves both axes; the floor keeps the division by it below finite.
  const double scale = std::max(0.01, p.deviceTransform().m11());
  // Rounded up so that the box is never smaller than the rect: 100.3 units at scale 2 become 201
  // pixels.
  const QSize box(std::max(1, int(std::ceil(rect.width() * scale))), std::max(1, int(std::ceil(rect.height() * scale))));
  const QString key = QStringLiteral("%1|%2|%3|%4x%5")
                          .arg(path).arg(cacheWidth.value_or(0)).arg(int(fit)).arg(box.width()).arg(box.height());
  QImage shown;
  if (QImage* hit = fittedCache().object(key)) {
    shown = *hit;
  } else {
    shown = fitted(picture, box, fit);
    // The cache owns the new QImage and may delete it at once, so drawing uses `shown`, which
    // shares the same pixels.
    fittedCache().insert(key, new QImage(shown), costKiB(shown));  // dropped at once when larger than the cache
  }
  const QSizeF logical = QSizeF(shown.size()) / scale;
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Cuts off the part of a pixel by which the rounded-up box can overhang the rect.
  p.setClipRect(rect, Qt::IntersectClip);
  p.drawImage(QRectF(rect.center() - QPointF(logical.width(), logical.height()) / 2, logical), shown);
  p.restore();
}

}  // namespace

// ---- The mode table ----------------------------------------------------------------------------------------

bool BackgroundArt::_isPainted(VirtualBackgroundMode mode) {
  using M = VirtualBackgroundMode;
  // Modes listed here get no gradient from paint(), which would otherwise cover their scene.
  switch (mode) {
    case M::mistyForest:
    case M::sunsetMountains:
    case M::oceanBeach:
    case M::meadow:
    case M::neonStudio:
    case M::modernLoft:
    case M::newsDesk:
    case M::luxuryBlackGold:
    case M::studioDark:
      return true;
    default:
      return false;
  }
}

std::optional<QString> BackgroundArt::picturePath(VirtualBackgroundMode mode) {
  using M = VirtualBackgroundMode;
  // For the pictures in the backgrounds folder; the first two cases lie directly in assets/ and
  // spell out their path.
  const auto under = [](const char* name) { return QStringLiteral("assets/backgrounds/") + QLatin1String(name); };
  switch (mode) {
    case M::natureForest: return QStringLiteral("assets/bg-nature.jpg");
    case M::podcastInterior: return QStringLiteral("assets/bg-podcast-studio.jpg");
    case M::photoWarmMinimalist: return under("warm_minimalist.jpg");
    case M::photoTealLivingRoom: return under("teal_living_room.jpg");
    case M::photoLitBookshelf: return under("lit_bookshelf.jpg");
    case M::photoNeutralPanels: return under("neutral_panels.jpg");
    case M::photoNeutralLounge: return under("neutral_lounge.jpg");
    case M::photoCottageDoor: return under("cottage_door.jpg");
    case M::photoFlowerGarden: return under("flower_garden.jpg");
    case M::photoGardenPergola: return under("garden_pergola.jpg");
    case M::photoFrontPorch: return under("front_porch.jpg");
    case M::photoNewsSet: return under("news_set.jpg");
    case M::photoBusStop: return under("bus_stop.jpg");
    case M::photoSoftGallery: return under("soft_gallery.jpg");
    case M::photoModernLounge: return under("modern_lounge.jpg");
    case M::photoClassroom: return under("classroom.jpg");
    case M::photoLibrary: return under("library.jpg");
    case M::photoCafeCorner: return under("cafe_corner.jpg");
    case M::photoExecutiveOffice: return under("executive_office.jpg");
    case M::photoMountainLake: return under("mountain_lake.jpg");
    case M::photoNavyStage: return under("navy_stage.jpg");
    case M::photoAmberPodcast: return under("amber_podcast.jpg");
    // No path sends paint() on to the scene and gradient.
    default: return std::nullopt;
  }
}

QString BackgroundArt::resolveAsset(const QString& assetPath) { return dataFolder() + '/' + assetPath; }

// ---- Pictures ----------------------------------------------------------------------------------------------

QImage BackgroundArt::decodedPicture(const QString& assetPath, std::optional<int> cacheWidth) {
  // No width is keyed as 0, which also means full size below.
  const QString key = assetPath + '|' + QString::number(cacheWidth.value_or(0));
  // The returned copy shares its pixels and stays valid if the entry is evicted later.
  if (QImage* hit = decodedCache().object(key)) return *hit;
  QImageReader reader(resolveAsset(assetPath));
  reader.setAutoTransform(true);
  // The scaled size must be set before read(). Width 400 for a 1600x900 file gives a height of
  // 225. If the reader cannot tell the size beforehand, the picture is decoded at full size.
  if (cacheWidth && *cacheWidth > 0) {
    const QSize natural = reader.size();
    if (natural.isValid() && natural.width() > 0) {
      const int height = std::max(1, int(std::lround(double(*cacheWidth) * natural.height() / natural.width())));
      reader.setScaledSize(QSize(*cacheWidth, height));
    }
  }
  QImage image = reader.read();
  ++g_decodes;
  // A failure is not cached, so the next request tries the file again.
  if (image.isNull()) {
    qWarning() << "[ui.background] cannot read" << assetPath << reader.errorString();
    return {};
  }
  // Premultiplied ARGB is a format QPainter draws quickly, and converting here does it once per
  // decode.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  decodedCache().insert(key, new QImage(image), costKiB(image));
  return image;
}

int BackgroundArt::decodeCount() { return g_decodes; }

void BackgroundArt::clearPictureCache() {
  // Both go together, since the fitted copies are made from the decoded pictures. The decode count
  // is kept.
  decodedCache().clear();
  fittedCache().clear();
}

// ---- The view ----------------------------------------------------------------------------------------------

BackgroundArt::BackgroundArt(VirtualBackgroundMode mode, BoxFit fit, std::optional<int> cacheWidth, QWidget* parent)
    : QWidget(parent), mode_(mode), fit_(fit), cacheWidth_(cacheWidth) {
  // Mouse events pass through to whatever lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BackgroundArt::setMode(VirtualBackgroundMode mode) {
  // Compared before mode_ is overwritten, as it needs the old mode.
  const bool changed = ScenePainter(mode).shouldRepaint(ScenePainter(mode_));
  mode_ = mode;
  if (changed) update();
}

void BackgroundArt::paint(QPainter& painter, const QRectF& rect, VirtualBackgroundMode mode, BoxFit fit,
                          std::optional<int> cacheWidth) {
  if (const auto path = picturePath(mode)) {
    paintPicture(painter, rect, *path, fit, cacheWidth);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Clip before translating: `rect` is in the caller's coordinates, while the scene and gradient
  // draw from (0, 0).
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.translate(rect.topLeft());
  // The scene paints first, behind the box; the box carries the gradient only for the modes not painted.
  ScenePainter(mode).paint(painter, rect.size());
  if (!_isPainted(mode)) {
    std::vector<QColor> colours;
    for (QRgb c : VirtualBackgroundModeExt::gradientColors(mode)) colours.push_back(QColor::fromRgba(c));
    const QRectF box(QPointF(0, 0), rect.size());
    painter.fillRect(box, evenGradient(box, colours));
  }
  // Undoes the clip, the shift and the render hint for the caller.
  painter.restore();
}

void BackgroundArt::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), mode_, fit_, cacheWidth_);
}

}  // namespace app
