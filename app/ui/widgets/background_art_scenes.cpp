// The scene painter's dispatch and helpers, the soft blur, and the four outdoor scenes.
#include <cmath>
#include <cstdint>
#include <random>

#include <QPainter>

#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/background_art_shapes.h"

namespace app {
using namespace scene;

namespace {

// Three box passes of radius r approximate a gaussian of sigma with r(r + 1) = sigma².
void boxBlurAlpha(QImage& img, double sigma) {
  // A box of radius r has variance r(r + 1) / 3, so three of them add up to r(r + 1). Solving for
  // r gives sqrt(sigma² + 0.25) - 0.5: sigma 16 gives 15.51, rounded to 16. The minimum of 1 keeps
  // a slight blur for tiny sigmas.
  const int r = std::max(1, int(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
  const int w = img.width(), h = img.height();
  // Holds the untouched values of the current row or column. The result is written back in place,
  // while the running sum still has to subtract values up to r pixels behind.
  std::vector<int> line(size_t(std::max(w, h)));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      uchar* row = img.scanLine(y);
      for (int x = 0; x < w; ++x) line[size_t(x)] = row[x];
      int sum = 0;
      // The sum starts as the window around pixel 0, of which only the right half lies inside the
      // image.
      for (int x = 0; x <= r && x < w; ++x) sum += line[size_t(x)];  // transparent beyond the edges
      for (int x = 0; x < w; ++x) {
        row[x] = uchar(sum / (2 * r + 1));
        const int in = x + r + 1, out = x - r;
        // Slides the window one pixel on: the value entering on the right is added, the one
        // leaving on the left subtracted. The cost per pixel therefore does not grow with r.
        sum += (in < w ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
      }
    }
    // The same running sum down each column; blurring rows and columns in turn amounts to a square
    // box.
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[size_t(y)] = img.scanLine(y)[x];
      int sum = 0;
      for (int y = 0; y <= r && y < h; ++y) sum += line[size_t(y)];
      for (int y = 0; y < h; ++y) {
        img.scanLine(y)[x] = uchar(sum / (2 * r + 1));
        const int in = y + r + 1, out = y - r;
        sum += (in < h ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
      }
    }
  }
}

}  // namespace

// Draws the shape as an alpha mask in device pixels, blurs the mask, then gives it the colour. The
// work grows with the area of the shape plus its margin, and nothing is cached, so each call pays
// in full.
void fillBlurred(QPainter& canvas, const QPainterPath& shape, QColor color, double sigma) {
  const QTransform device = canvas.deviceTransform();
  // The square root of the determinant is the mean length scale of the transform: a painter scaled
  // by 2 has determinant 4 and scale 2, so sigma 16 becomes 32 device pixels. The lower limit
  // keeps sigma above zero for a collapsed transform.
  const double scale = std::max(0.01, std::sqrt(std::abs(device.determinant())));
  const double deviceSigma = sigma * scale;
  // Three passes of radius r spread the shape by 3r pixels, and r is about sigma, so this margin
  // keeps the fading edge inside the mask. Sigma 16 spreads by 48 and gets 50.
  const int margin = int(std::ceil(deviceSigma * 3)) + 2;
  const QRect bounds = device.map(shape).boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
  if (bounds.isEmpty()) return;
  QImage mask(bounds.size(), QImage::Format_Alpha8);
  // A new QImage has undefined contents, so it must be cleared before drawing.
  mask.fill(0);
  {
    // The inner block ends this painter before the blur writes to the mask's pixels directly.
    QPainter m(&mask);
    m.setRenderHint(QPainter::Antialiasing);
    m.setPen(Qt::NoPen);
    m.setBrush(Qt::black);
    // Applies the canvas transform first, then moves the corner of bounds to the mask's origin;
    // the other order would scale the shift as well.
    m.setTransform(device * QTransform::fromTranslate(-bounds.left(), -bounds.top()));
    m.drawPath(shape);
  }
  boxBlurAlpha(mask, deviceSigma);
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter t(&tinted);
    t.drawImage(0, 0, mask);
    // SourceIn keeps the colour only in proportion to the alpha already there, so the black mask
    // becomes a tinted one and the colour's own alpha still counts.
    t.setCompositionMode(QPainter::CompositionMode_SourceIn);
    t.fillRect(tinted.rect(), color);
  }
  canvas.save();
  canvas.resetTransform();
  canvas.drawImage(bounds.topLeft(), tinted);
  canvas.restore();
}

// ---- Helpers -----------------------------------------------------------------------------------------------

QBrush ScenePainter::_p(QColor color) { return QBrush(color, Qt::SolidPattern); }

// Below h × to nothing is painted, so a scene passing less than 1 has to cover the rest itself.
// Three colours land at 0, 0.5 and 1; a single one goes to 0, which avoids dividing by zero.
void ScenePainter::_sky(QPainter& canvas, QSizeF size, const std::vector<QColor>& colors, double to) {
  const QRectF rect(0, 0, size.width(), size.height() * to);
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  for (size_t i = 0; i < colors.size(); ++i) {
    g.setColorAt(colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0, colors[i]);
  }
  canvas.fillRect(rect, g);
}

// Here base is a fraction of the height, while amp is a length, so callers pass amp as a multiple
// of h. Needs a width above zero.
QPainterPath ScenePainter::_ridge(QSizeF size, double base, double amp, double freq, double phase, double sharp) {
  const double w = size.width(), h = size.height();
  QPainterPath path(QPointF(0, h));
  for (double x = 0; x <= w; x += 3) {
    const double g = (x / w) * M_PI * 2 * freq + phase;
    // Two sines with unrelated periods keep the outline from repeating evenly; dividing by 1.5,
    // the sum of their weights, holds s within -1 to 1.
    const double s = (std::sin(g) + 0.5 * std::sin(2.3 * g + 1.1)) / 1.5;
    // The absolute value turns both halves of the wave into peaks, and the last term makes them
    // unequal: with sharp 1, s = 1 rises 1.3 amp above the base line and s = -1 only 0.7 amp. At s
    // = 0 the outline touches the base line.
    path.lineTo(x, base * h - std::min(std::abs(s), 1.0) * amp * sharp - s * amp * 0.3);
  }
  path.lineTo(w, h);
  path.closeSubpath();
  return path;
}

void ScenePainter::_tree(QPainter& canvas, QPointF foot, QColor color, double height) {
  const double x = foot.x(), y = foot.y(), H = height;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(_p(color));
  for (int j = 0; j < 3; ++j) {
    // Tiers start 0.22 H apart and are 0.4 H tall, so each overlaps the next by 0.18 H and no gap
    // shows between them.
    const double top = y - H + 0.22 * H * j;
    const double d = (0.55 - 0.12 * j) * H / 2;
    const QPointF triangle[3] = {QPointF(x, top), QPointF(x - d, top + 0.4 * H), QPointF(x + d, top + 0.4 * H)};
    canvas.drawPolygon(triangle, 3);
  }
  const double tw = 0.07 * H, th = 0.12 * H;
  canvas.drawRect(QRectF(x - tw / 2, y - 0.04 * H - th / 2, tw, th));
}

void ScenePainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  // An empty box has nothing to show, and _ridge divides by the width.
  if (w <= 0 || h <= 0) return;
  // The scenes change pen and brush freely; the save and restore pair hands the painter back as it
  // came. No clip is set, although some shapes reach past the rectangle.
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  using M = VirtualBackgroundMode;
  switch (mode) {
    case M::mistyForest: mistyForest(canvas, w, h); break;
    case M::sunsetMountains: sunsetMountains(canvas, w, h); break;
    case M::oceanBeach: oceanBeach(canvas, w, h); break;
    case M::meadow: meadow(canvas, w, h); break;
    case M::neonStudio: neonStudio(canvas, w, h); break;
    case M::modernLoft: modernLoft(canvas, w, h); break;
    case M::newsDesk: newsDesk(canvas, w, h); break;
    case M::luxuryBlackGold: luxuryBlackGold(canvas, w, h); break;
    case M::studioDark: studioDark(canvas, w, h); break;
    default: break;  // gradient and picture modes: nothing
  }
  canvas.restore();
}

// ---- Outdoor scenes ----------------------------------------------------------------------------------------


void ScenePainter::mistyForest(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFFCFE3D8), argb(0xFF9FB8AD)});
  for (int i = 0; i < 3; ++i) {
    // The steps are 0, 0.4 and 0.8, so the far row has the colour of the lower sky and the near
    // row stops short of the darkest green.
    const QColor color = lerpColor(argb(0xFF9FB8AD), argb(0xFF1B3A2E), i / 2.5);
    const double e = w / (2 * i + 5);
    const double footLine = h * (0.8 + 0.1 * i);
    // Starts left of the box and runs past its right side, so that trees cut by the edges fill the
    // row. With i = 0 the step is w / 5 and seven trees are drawn.
    for (double x = -0.3 * e; x < w + e; x += e) {
      // The sines only look random: they depend on x and the row, so every paint at the same width
      // gives the same forest.
      const QPointF foot(x + std::sin(0.13 * x + 2.1 * i) * e * 0.18, footLine);
      _tree(c, foot, color, h * (0.52 + 0.16 * i + 0.05 * std::cos(0.21 * x)));
    }
    // Each band of mist follows its own row, so it veils the feet of those trees while the next,
    // nearer row stands in front of it.
    const QRectF band(0, footLine - h * 0.1, w, h * 0.22);
    c.fillRect(band, vertical(band, {withAlpha(Qt::white, 0), withAlpha(Qt::white, 0.28), withAlpha(Qt::white, 0)}));
  }
}

void ScenePainter::sunsetMountains(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF4C1D95), argb(0xFFF472B6), argb(0xFFFDBA74)});
  const QPointF sun(w * 0.7, h * 0.46);
  fillDisc(c, sun, h * 0.1, argb(0xFFFEF3C7));
  QPainterPath glow;
  glow.addEllipse(sun, h * 0.18, h * 0.18);
  fillBlurred(c, glow, argb(0x55FEF3C7), 18);
  // Ridges go from far to near, each lower and darker, and must follow the sun and its glow to
  // cover their lower parts.
  fillPath(c, _ridge({w, h}, 0.66, h * 0.22, 1.1, 0.4, 1.3), _p(argb(0xFF6D3A7C)));
  fillPath(c, _ridge({w, h}, 0.78, h * 0.2, 1.5, 2.2, 1.2), _p(argb(0xFF3B1F5C)));
  fillPath(c, _ridge({w, h}, 0.9, h * 0.14, 2, 4.1), _p(argb(0xFF1E1038)));
}

void ScenePainter::oceanBeach(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF7DD3FC), argb(0xFFE0F2FE)}, 0.55);
  fillDisc(c, QPointF(w * 0.22, h * 0.2), h * 0.07, argb(0xFFFEF9C3));
  // The sea begins at 0.5 h, above the end of the sky at 0.55 h, and reaches down to 0.78 h, below
  // the shore's lowest point at 0.76 h. The overlaps leave no unpainted strip.
  const QRectF sea(QPointF(0, h * 0.5), QPointF(w, h * 0.78));
  c.fillRect(sea, vertical(sea, {argb(0xFF0EA5E9), argb(0xFF38BDF8)}));
  QPen wave(withAlpha(Qt::white, 0.35), 2, Qt::SolidLine, Qt::RoundCap);
  c.setPen(wave);
  for (int i = 0; i < 6; ++i) {
    const double y = h * 0.5 + (0.15 + 0.14 * i) * h * 0.28;
    c.drawLine(QPointF(w * (0.05 + 0.07 * i), y), QPointF(w * (0.3 + 0.07 * i), y));
  }
  QPainterPath shore(QPointF(0, h * 0.74));
  shore.quadTo(QPointF(w * 0.5, h * 0.68), QPointF(w, h * 0.76));
  // A copy is closed for the sand, while shore stays an open curve, so the foam line drawn last
  // follows only the water's edge.
  QPainterPath sand = shore;
  sand.lineTo(w, h);
  sand.lineTo(0, h);
  sand.closeSubpath();
  fillPath(c, sand, vertical(QRectF(QPointF(0, h * 0.68), QPointF(w, h)), {argb(0xFFFDE68A), argb(0xFFF5C77E)}));
  c.setBrush(Qt::NoBrush);
  c.setPen(QPen(withAlpha(Qt::white, 0.8), 5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  c.drawPath(shore);
}

void ScenePainter::meadow(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF38BDF8), argb(0xFFBAE6FD)}, 0.65);
  c.setPen(Qt::NoPen);
  c.setBrush(withAlpha(Qt::white, 0.9));
  for (int i = 0; i < 3; ++i) {
    const QPointF centre(w * (0.2 + 0.3 * i), h * (0.2 + 0.08 * (i % 2)));
    c.drawEllipse(centre, w * 0.22 / 2, h * 0.07 / 2);
  }
  // With the default sharpness a ridge never dips below its base line, so the first one, at 0.62
  // h, covers the end of the sky at 0.65 h.
  fillPath(c, _ridge({w, h}, 0.62, h * 0.1, 0.9, 1), _p(argb(0xFF65A30D)));
  fillPath(c, _ridge({w, h}, 0.74, h * 0.09, 1.2, 3), _p(argb(0xFF4D7C0F)));
  fillPath(c, _ridge({w, h}, 0.88, h * 0.07, 1.6, 0.3), _p(argb(0xFF3F6212)));
  // The same scatter on every paint: the generator is made anew with the seed 4.
  std::mt19937 random(4);
  // The standard fixes the numbers mt19937 yields but not those of uniform_real_distribution, so
  // the division is done by hand.
  const auto uniform = [&random] { return double(random()) / 4294967296.0; };  // [0, 1)
  const QColor colours[3] = {argb(0xFFFDE047), argb(0xFFFFFFFF), argb(0xFFF9A8D4)};
  for (int i = 0; i < 26; ++i) {
    // Separate initialisers fix the order of the draws; as function arguments their order would be
    // unspecified and the flowers could move between compilers.
    const double u1 = uniform(), u2 = uniform(), u3 = uniform();
    fillDisc(c, QPointF(w * u1, h * (0.74 + 0.24 * u2)), 3 + 2 * u3, colours[i % 3]);
  }
}

}  // namespace app
