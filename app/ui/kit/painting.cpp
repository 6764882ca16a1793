#include "app/ui/kit/painting.h"

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRegion>

#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

QLinearGradient diagonalGradient(const QRectF& rect, const GradientStops& stops) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  for (const auto& [pos, colour] : stops) g.setColorAt(pos, colour);
  g.setSpread(QGradient::PadSpread);
  return g;
}

QLinearGradient evenGradient(const QRectF& rect, const std::vector<QColor>& colours, bool vertical) {
  QLinearGradient g = vertical ? QLinearGradient(QPointF(rect.center().x(), rect.top()),
                                                 QPointF(rect.center().x(), rect.bottom()))
                               : QLinearGradient(rect.topLeft(), rect.bottomRight());
  if (colours.size() == 1) g.setColorAt(0, colours[0]);
  for (size_t i = 0; i < colours.size() && colours.size() > 1; ++i) {
    g.setColorAt(double(i) / double(colours.size() - 1), colours[i]);
  }
  return g;
}

QLinearGradient brandGradient(const QRectF& rect) {
  return diagonalGradient(rect, {{0.0, argb(0xFF72EFDD)}, {0.45, argb(0xFF818CF8)}, {0.75, argb(0xFFC084FC)},
                                 {1.0, argb(0xFFF472B6)}});
}

namespace {

// Separable box blur three times approximates a gaussian well enough for shadows.
void blurAlpha(QImage& img, double sigma) {
  if (sigma <= 0) return;
  const int w = img.width(), h = img.height();
  const int r = std::max(1, int(std::lround(sigma)));  // three box passes of width 2r+1 ~ gaussian sigma
  std::vector<int> line(std::max(w, h));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      uchar* row = img.scanLine(y);
      for (int x = 0; x < w; ++x) line[x] = row[x];
      int sum = 0;
      for (int x = -r; x <= r; ++x) sum += line[std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        row[x] = uchar(sum / (2 * r + 1));
        sum += line[std::min(x + r + 1, w - 1)] - line[std::max(x - r, 0)];
      }
    }
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[y] = img.scanLine(y)[x];
      int sum = 0;
      for (int y = -r; y <= r; ++y) sum += line[std::clamp(y, 0, h - 1)];
      for (int y = 0; y < h; ++y) {
        img.scanLine(y)[x] = uchar(sum / (2 * r + 1));
        sum += line[std::min(y + r + 1, h - 1)] - line[std::max(y - r, 0)];
      }
    }
  }
}

}  // namespace

QImage blurredTint(QImage& alpha, double sigma, const QColor& colour) {
  blurAlpha(alpha, sigma);
  QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  QPainter p(&tinted);
  p.drawImage(0, 0, alpha);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(tinted.rect(), colour);
  return tinted;
}

namespace {

struct ShadowTile {
  QImage image;  // ARGB32 premultiplied, device pixels
  int margin;    // device pixels of blur around the shape
  int corner;    // device pixels of the rounded corner area inside the shape
};

// A blurred rounded rectangle of `core` device pixels with the blur margin around it. Shapes larger than two
// corners use a small core that is stretched as a nine-slice; smaller ones get a tile of their exact size.
const ShadowTile& shadowTile(double radius, double blur, QRgb colour, double scale, QSize exactCore) {
  using Key = std::tuple<int, int, QRgb, int, int, int>;
  static std::map<Key, ShadowTile> cache;
  const Key key{int(std::lround(radius * 4)), int(std::lround(blur * 4)), colour, int(std::lround(scale * 100)),
                exactCore.width(), exactCore.height()};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() > 256) cache.clear();

  const double sigma = blurSigma(blur) * scale;
  const int margin = int(std::ceil(sigma * 3)) + 1;
  const int corner = int(std::ceil(radius * scale)) + 1;
  const QSize core = exactCore.isEmpty() ? QSize(2 * corner + 2, 2 * corner + 2) : exactCore;
  QImage alpha(core.width() + 2 * margin, core.height() + 2 * margin, QImage::Format_Alpha8);
  alpha.fill(0);
  {
    QPainter p(&alpha);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(QPointF(margin, margin), QSizeF(core)), radius * scale, radius * scale);
  }
  return cache.emplace(key, ShadowTile{blurredTint(alpha, sigma, QColor::fromRgba(colour)), margin, corner})
      .first->second;
}

}  // namespace

double blurSigma(double blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, const QColor& color,
                     QPointF offset, double blurRadius) {
  if (color.alpha() == 0 || shape.isEmpty()) return;
  const double scale = std::max(0.01, painter.deviceTransform().m11());
  const double cornerLogical = (std::ceil(cornerRadius * scale) + 1) / scale;
  const bool small = shape.width() < 2 * cornerLogical + 2 / scale || shape.height() < 2 * cornerLogical + 2 / scale;
  const QSize exact = small ? QSize(int(std::ceil(shape.width() * scale)), int(std::ceil(shape.height() * scale)))
                            : QSize();
  const ShadowTile& tile = shadowTile(cornerRadius, blurRadius, color.rgba(), scale, exact);
  const double m = tile.margin / scale, c = tile.corner / scale;
  const QRectF s = shape.translated(offset);
  const QRectF outer = s.adjusted(-m, -m, m, m);

  painter.save();
  // Only outside the shape: a translucent card must not show its own shadow through its fill.
  QPainterPath clip;
  clip.addRect(outer.adjusted(-1, -1, 1, 1));
  QPainterPath hole;
  hole.addRoundedRect(shape, cornerRadius, cornerRadius);
  painter.setClipPath(clip.subtracted(hole), Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (small) {
    painter.drawImage(QRectF(outer.topLeft(), QSizeF(tile.image.size()) / scale), tile.image);
    painter.restore();
    return;
  }
  const int tm = tile.margin, tc = tile.corner, tw = tile.image.width(), th = tile.image.height();
  const double xs[4] = {outer.left(), s.left() + c, s.right() - c, outer.right()};
  const double ys[4] = {outer.top(), s.top() + c, s.bottom() - c, outer.bottom()};
  const int sx[4] = {0, tm + tc, tw - tm - tc, tw};
  const int sy[4] = {0, tm + tc, th - tm - tc, th};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QRectF dst(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
      if (dst.width() <= 0 || dst.height() <= 0) continue;
      const QRectF src(QPointF(sx[col], sy[row]), QPointF(sx[col + 1], sy[row + 1]));
      painter.drawImage(dst, tile.image, src);
    }
  }
  painter.restore();
}

void paintRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QBrush& fill,
                     const QColor& borderColor, double borderWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect, radius, radius);
  if (borderWidth > 0 && borderColor.alpha() > 0) {
    const double h = borderWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(borderColor, borderWidth));
    const double r = std::max(0.0, radius - h);
    painter.drawRoundedRect(rect.adjusted(h, h, -h, -h), r, r);
  }
  painter.restore();
}

namespace {

// A rounded rectangle in device pixels: what it touches, and the disjoint bands it covers fully.
struct RoundedSplit {
  QRect bounds;
  QRect bands[3];  // between the top corners, the full-width middle, between the bottom corners
};

std::optional<RoundedSplit> splitRoundedRect(const QTransform& t, const QRectF& rect, double rx, double ry) {
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return std::nullopt;
  const QRectF d = t.mapRect(rect);
  const double drx = rx * t.m11(), dry = ry * t.m22();
  // Pixel (x, y) spans [x, x + 1] x [y, y + 1]: it is covered when that square lies inside the shape. Between
  // the corners the shape's sides are straight.
  const int left = int(std::ceil(d.left())), right = int(std::floor(d.right()));
  const int top = int(std::ceil(d.top())), bottom = int(std::floor(d.bottom()));
  const int innerLeft = int(std::ceil(d.left() + drx)), innerRight = int(std::floor(d.right() - drx));
  const int innerTop = int(std::ceil(d.top() + dry)), innerBottom = int(std::floor(d.bottom() - dry));
  if (innerLeft >= innerRight || innerTop >= innerBottom || left >= innerLeft || top >= innerTop ||
      innerRight >= right || innerBottom >= bottom) {
    return std::nullopt;
  }
  RoundedSplit s;
  s.bounds = QRect(QPoint(int(std::floor(d.left())), int(std::floor(d.top()))),
                   QPoint(int(std::ceil(d.right())) - 1, int(std::ceil(d.bottom())) - 1));
  s.bands[0] = QRect(QPoint(innerLeft, top), QPoint(innerRight - 1, innerTop - 1));
  s.bands[1] = QRect(QPoint(left, innerTop), QPoint(right - 1, innerBottom - 1));
  s.bands[2] = QRect(QPoint(innerLeft, innerBottom), QPoint(innerRight - 1, bottom - 1));
  return s;
}

// Rows of `picture` copied mirrored left to right into `target`: device pixel x of `area` gets picture pixel
// dx - 1 - x of row y - dy. Both are 32-bit opaque pixels in the same byte order.
void copyMirrored(const QImage& picture, QImage& target, const QRect& area, int dx, int dy) {
  const int n = area.width();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* from = reinterpret_cast<const quint32*>(picture.constScanLine(y - dy)) + (dx - 1 - area.left());
    auto* to = reinterpret_cast<quint32*>(target.scanLine(y)) + area.left();
    int k = 0;
#if defined(__GNUC__) && !defined(__clang__)
    using Pixels = quint32 __attribute__((vector_size(16)));
    for (; k + 4 <= n; k += 4) {
      Pixels v;
      std::memcpy(&v, from - k - 3, sizeof v);
      const Pixels reversed = __builtin_shuffle(v, Pixels{3, 2, 1, 0});
      std::memcpy(to + k, &reversed, sizeof reversed);
    }
#endif
    for (; k < n; ++k) to[k] = from[-k];
  }
}

// Fills `band` (device pixels, painter in device coordinates) with a picture brush that `toDevice` mirrors left to
// right onto whole device pixels. The copy is made here when the painter draws straight into a picture in memory
// and nothing but its clip limits it; otherwise through a mirrored copy of the picture. False when the brush is
// not such a picture.
bool fillMirroredBand(QPainter& p, const QBrush& brush, const QTransform& toDevice, const QRegion& parts) {
  // A scale and its inverse multiply to 1 only up to rounding (1.4222 x 1 / 1.4222 is 0.99999999999999989).
  if (brush.style() != Qt::TexturePattern || toDevice.type() > QTransform::TxScale ||
      std::abs(toDevice.m11() + 1) > 1e-9 || std::abs(toDevice.m22() - 1) > 1e-9 ||
      std::abs(toDevice.dx() - std::round(toDevice.dx())) > 1e-6 ||
      std::abs(toDevice.dy() - std::round(toDevice.dy())) > 1e-6) {
    return false;
  }
  const QImage picture = brush.textureImage();
  if (picture.isNull() || picture.depth() != 32) return false;
  const int dx = int(std::lround(toDevice.dx())), dy = int(std::lround(toDevice.dy()));
  // The device pixels the picture covers, once mirrored (outside them a brush would repeat it).
  const QRect covered(dx - picture.width(), dy, picture.width(), picture.height());
  QImage* target = p.device() && p.device()->devType() == QInternal::Image && p.paintEngine() &&
                           p.paintEngine()->paintDevice() == p.device()
                       ? static_cast<QImage*>(p.device())
                       : nullptr;
  const bool opaque = !picture.hasAlphaChannel() || picture.format() == QImage::Format_RGB32;
  // Written through its rows while the painter is active: only a picture nothing else shares (a shared one
  // would be detached under the painter).
  bool direct = target && target->isDetached() && opaque && p.opacity() == 1.0 &&
                p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                (target->format() == QImage::Format_ARGB32_Premultiplied ||
                 target->format() == QImage::Format_RGB32) &&
                (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied) &&
                (QRegion(parts.boundingRect()) - covered).isEmpty();
  // The painter works in device pixels here, so its clip region is in device pixels too.
  if (direct && p.hasClipping()) direct = (parts - p.clipRegion()).isEmpty();
  if (direct) {
    for (const QRect& part : parts) copyMirrored(picture, *target, part, dx, dy);
    return true;
  }
  const QImage mirrored = picture.mirrored(true, false);
  QBrush copy(mirrored);
  copy.setTransform(QTransform::fromTranslate(dx - picture.width(), dy));
  for (const QRect& part : parts) p.fillRect(part, copy);
  return true;
}

}  // namespace

QRegion roundedRectInterior(const QTransform& toDevice, const QRectF& rect, double radius) {
  if (rect.isEmpty()) return {};
  const double rx = std::clamp(radius, 0.0, rect.width() / 2), ry = std::clamp(radius, 0.0, rect.height() / 2);
  const std::optional<RoundedSplit> split = splitRoundedRect(toDevice, rect, rx, ry);
  if (!split) return {};
  QRegion interior;
  for (const QRect& band : split->bands) interior += band;
  return interior;
}

void fillRoundedRect(QPainter& p, const QRectF& rect, double radius, const QBrush& brush, bool clearRim,
                     const QRegion& skip) {
  if (rect.isEmpty()) return;
  const double rx = std::clamp(radius, 0.0, rect.width() / 2), ry = std::clamp(radius, 0.0, rect.height() / 2);
  const QTransform device = p.deviceTransform();
  bool invertible = false;
  const QTransform inverse = device.inverted(&invertible);
  const std::optional<RoundedSplit> split =
      invertible ? splitRoundedRect(device, rect, rx, ry) : std::optional<RoundedSplit>();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QTransform world = p.worldTransform();
  if (!split) {
    if (clearRim && invertible) {
      // Every pixel the shape's box touches starts transparent.
      const QRect touched = p.deviceTransform().mapRect(rect).toAlignedRect();
      p.setWorldTransform(inverse * world);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(touched, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setWorldTransform(world);
    }
    p.setBrush(brush);
    p.drawRoundedRect(rect, radius, radius);
    p.restore();
    return;
  }
  // deviceTransform = world x (the device's own scale), so this world transform makes the whole map identity.
  const QTransform deviceWorld = inverse * world;
  if (clearRim && !brush.isOpaque()) {
    // What shows through a translucent brush starts transparent too.
    p.setWorldTransform(deviceWorld);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(split->bounds, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setWorldTransform(world);
    clearRim = false;
  }
  // The bands through the same span functions as the path, the brush mapped so that it stays where it was
  // (a picture on whole device pixels is then a straight copy).
  QBrush mapped = brush;
  if (brush.style() != Qt::SolidPattern) mapped.setTransform(brush.transform() * device);
  p.setWorldTransform(deviceWorld);
  QRegion parts;
  for (const QRect& band : split->bands) parts += band;
  if (!skip.isEmpty()) parts -= skip;
  if (!fillMirroredBand(p, brush, mapped.transform(), parts)) {
    for (const QRect& part : parts) p.fillRect(part, mapped);
  }
  QRegion rim(split->bounds);
  for (const QRect& band : split->bands) rim -= band;
  if (clearRim) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : rim) p.fillRect(r, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  // The rim: each corner and each side strip as a path of its own, the corner's curve exactly as the whole
  // outline has it and the cut along pixel boundaries, so each rim pixel gets the coverage the whole shape
  // would give it.
  const auto lx = [&](int x) { return inverse.map(QPointF(x, 0)).x(); };
  const auto ly = [&](int y) { return inverse.map(QPointF(0, y)).y(); };
  const QRect& mid = split->bands[1];
  const QRect& upper = split->bands[0];
  const double il = lx(upper.left()), ir = lx(upper.right() + 1), it = ly(mid.top()), ib = ly(mid.bottom() + 1);
  constexpr double kKappa = 0.5522847498;
  const double x1 = rect.left(), x2 = rect.right(), y1 = rect.top(), y2 = rect.bottom();
  const double kx = (1 - kKappa) * rx, ky = (1 - kKappa) * ry;
  // Corners, each curve in the direction the outline runs; each is a path of its own, so the rasterizer
  // only visits its few rows.
  QPainterPath corners[4];
  corners[0].moveTo(x2 - rx, y1);
  corners[0].cubicTo(x2 - kx, y1, x2, y1 + ky, x2, y1 + ry);
  corners[0].lineTo(x2, it);
  corners[0].lineTo(ir, it);
  corners[0].lineTo(ir, y1);
  corners[1].moveTo(x2, y2 - ry);
  corners[1].cubicTo(x2, y2 - ky, x2 - kx, y2, x2 - rx, y2);
  corners[1].lineTo(ir, y2);
  corners[1].lineTo(ir, ib);
  corners[1].lineTo(x2, ib);
  corners[2].moveTo(x1 + rx, y2);
  corners[2].cubicTo(x1 + kx, y2, x1, y2 - ky, x1, y2 - ry);
  corners[2].lineTo(x1, ib);
  corners[2].lineTo(il, ib);
  corners[2].lineTo(il, y2);
  corners[3].moveTo(x1, y1 + ry);
  corners[3].cubicTo(x1, y1 + ky, x1 + kx, y1, x1 + rx, y1);
  corners[3].lineTo(il, y1);
  corners[3].lineTo(il, it);
  corners[3].lineTo(x1, it);
  // Sides that do not end on a pixel boundary.
  QPainterPath sides;
  const QRectF d = device.mapRect(rect);
  if (d.left() < mid.left()) sides.addRect(QRectF(QPointF(x1, it), QPointF(lx(mid.left()), ib)));
  if (d.right() > mid.right() + 1) sides.addRect(QRectF(QPointF(lx(mid.right() + 1), it), QPointF(x2, ib)));
  if (d.top() < upper.top()) sides.addRect(QRectF(QPointF(il, y1), QPointF(ir, ly(upper.top()))));
  if (d.bottom() > split->bands[2].bottom() + 1) {
    sides.addRect(QRectF(QPointF(il, ly(split->bands[2].bottom() + 1)), QPointF(ir, y2)));
  }
  p.setWorldTransform(world);
  p.setBrush(brush);
  for (QPainterPath& corner : corners) {
    corner.closeSubpath();
    p.drawPath(corner);
  }
  for (const QPolygonF& side : sides.toSubpathPolygons()) {
    QPainterPath strip;  // as a path: the polygon filler rounds coverage its own way
    strip.addPolygon(side);
    p.drawPath(strip);
  }
  p.restore();
}

void paintShadowedText(QPainter& painter, const QRectF& rect, const QString& text, const QColor& color,
                       const QColor& shadowColor, double blurRadius) {
  // The shadow is the text's own coverage, blurred and tinted; cached because the invitation panels that use it
  // repaint with every captured frame.
  const double scale = std::max(0.01, painter.deviceTransform().m11());
  const QFont font = painter.font();
  using Key = std::tuple<QString, QString, int, int, QRgb, int, int>;
  static std::map<Key, std::pair<QImage, int>> cache;
  const Key key{text, font.key(), int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)),
                shadowColor.rgba(), int(std::lround(blurRadius * 4)), int(std::lround(scale * 100))};
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 64) cache.clear();
    const double sigma = blurSigma(blurRadius) * scale;
    const int margin = int(std::ceil(sigma * 3)) + 1;
    const QSize core(int(std::ceil(rect.width() * scale)), int(std::ceil(rect.height() * scale)));
    QImage alpha(core + QSize(2 * margin, 2 * margin), QImage::Format_Alpha8);
    alpha.fill(0);
    {
      QPainter p(&alpha);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.translate(margin, margin);
      p.scale(scale, scale);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(QRectF(QPointF(0, 0), rect.size()), Qt::AlignCenter, text);
    }
    it = cache.emplace(key, std::make_pair(blurredTint(alpha, sigma, shadowColor), margin)).first;
  }
  const auto& [shadow, margin] = it->second;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double m = margin / scale;
  painter.drawImage(QRectF(rect.topLeft() - QPointF(m, m), QSizeF(shadow.size()) / scale), shadow);
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, text);
  painter.restore();
}

void paintIcon(QPainter& painter, const QRectF& rect, char16_t code, double size, const QColor& color) {
  painter.save();
  painter.setFont(iconFont(size));
  painter.setPen(color);
  painter.drawText(rect, Qt::AlignCenter, glyph(code));
  painter.restore();
}

double textWidth(const QFont& font, const QString& text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

double relativeLuminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor blendOver(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                          float(top.greenF() * a + bottom.greenF() * (1 - a)),
                          float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QColor readableOn(const QColor& colour, const QColor& background, double ratio) {
  const QColor opaque = blendOver(colour, background);
  if (contrastRatio(opaque, background) >= ratio) return colour;
  // Toward the end of the scale away from the background, in small steps, keeping the hue.
  const QColor end = relativeLuminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  QColor shade = opaque;
  for (int step = 1; step <= 50; ++step) {
    const float t = step / 50.0f;
    shade = QColor::fromRgbF(opaque.redF() + (end.redF() - opaque.redF()) * t,
                             opaque.greenF() + (end.greenF() - opaque.greenF()) * t,
                             opaque.blueF() + (end.blueF() - opaque.blueF()) * t);
    if (contrastRatio(shade, background) >= ratio) break;
  }
  return shade;
}

QFont fitFont(const QFont& font, const QString& text, double width) {
  const double natural = textWidth(font, text);
  if (natural <= width || natural <= 0) return font;
  QFont f = font;
  const double factor = std::max(0.05, width / natural);
  f.setPointSizeF(font.pointSizeF() * factor);
  // Rounding in the metrics can leave it a hair too wide; step down until it fits.
  for (int i = 0; i < 8 && textWidth(f, text) > width && f.pointSizeF() > font.pointSizeF() * 0.05; ++i) {
    f.setPointSizeF(f.pointSizeF() * 0.97);
  }
  return f;
}

QPainterPath topRoundedRect(const QRectF& r, double radius) {
  QPainterPath path;
  path.moveTo(r.left(), r.bottom());
  path.lineTo(r.left(), r.top() + radius);
  path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
  path.lineTo(r.right() - radius, r.top());
  path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
  path.lineTo(r.right(), r.bottom());
  path.closeSubpath();
  return path;
}

}  // namespace app
