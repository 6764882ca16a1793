#include "app/ui/kit/painting.h"

#include <cmath>
#include <map>
#include <tuple>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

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

}  // namespace app
