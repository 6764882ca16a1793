// The carousel cards' illustrations. Laid out with fixed insets in logical pixels, made for a full-size card's
// canvas of at most 72 by 70.
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/feature_carousel.h"

namespace app {

namespace {

QPen outline(QColor color, double width) { return QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin); }

// Takes edges rather than a width and height, so insets read directly as w - 14 or h - 6. Nothing
// normalises the result: a right edge left of the left one gives a negative width.
QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

void fillRounded(QPainter& c, const QRectF& r, double radius, const QBrush& brush) {
  c.setPen(Qt::NoPen);
  c.setBrush(brush);
  c.drawRoundedRect(r, radius, radius);
}

void strokeRounded(QPainter& c, const QRectF& r, double radius, const QPen& pen) {
  c.setPen(pen);
  c.setBrush(Qt::NoBrush);
  c.drawRoundedRect(r, radius, radius);
}

QPainterPath roundedPath(const QRectF& r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

template <class T>
const T* sameKind(const CardPainter& previous) {
  // The pointer form of dynamic_cast gives null for another kind of painter instead of throwing,
  // and each shouldRepaint below reads that null as a change.
  return dynamic_cast<const T*>(&previous);
}

}  // namespace

QBrush _fill(QColor color) { return QBrush(color, Qt::SolidPattern); }

// All sizes follow from the shorter side, so the figure keeps its proportions in any rectangle. In
// a 44 by 48 cell the head radius is 0.17 * 44 = 7.5 and the shoulders span 4.6 * 7.5 = 34.4,
// inside the 44 available.
void _person(QPainter& c, const QRectF& r, double alpha) {
  const double cx = r.center().x(), s = std::min(r.width(), r.height()), rad = 0.17 * s;
  const double y0 = r.top() + 0.4 * r.height();
  c.setPen(Qt::NoPen);
  c.setBrush(_fill(withAlpha(Qt::white, alpha)));
  c.drawEllipse(QPointF(cx, y0), rad, rad);
  QPainterPath shoulders(QPointF(cx - 2.3 * rad, r.bottom()));
  // The control point lies level with the top of the shoulders, so both halves arrive there flat
  // and join without a peak. That top is 0.35 of a head radius below the head, so the two
  // translucent shapes never overlap into a brighter patch.
  shoulders.quadTo(QPointF(cx - 2.2 * rad, y0 + 1.35 * rad), QPointF(cx, y0 + 1.35 * rad));
  shoulders.quadTo(QPointF(cx + 2.2 * rad, y0 + 1.35 * rad), QPointF(cx + 2.3 * rad, r.bottom()));
  shoulders.closeSubpath();
  c.setBrush(_fill(withAlpha(Qt::white, alpha * 0.85)));
  c.drawPath(shoulders);
}

// ---- Panels ------------------------------------------------------------------------------------------------

void PanelsArt::paint(QPainter& c, QSizeF size) const {
  // Two columns and two rows share the inset area with a gap of 5. On a 72 by 70 canvas the area
  // is 44 by 48, so cells are 19.5 by 21.5: the left column runs from 14 to 33.5 and the right one
  // from 38.5 to 58.
  const double w = size.width(), h = size.height();
  const QRectF a = ltrb(14, 16, w - 14, h - 6);
  const double cw = (a.width() - 5) / 2, ch = (a.height() - 5) / 2;
  std::vector<QRectF> cells;
  switch (count) {
    case 1: cells = {a}; break;
    case 2: cells = {ltrb(14, 16, 14 + cw, a.bottom()), ltrb(19 + cw, 16, 19 + 2 * cw, a.bottom())}; break;
    case 3:
      cells = {ltrb(14, 16, 14 + cw, 16 + ch), ltrb(19 + cw, 16, 19 + 2 * cw, 16 + ch),
               ltrb(14, 21 + ch, a.right(), 21 + 2 * ch)};
      break;
    // Any count other than 1, 2 or 3, zero included, draws the two by two grid.
    default:
      for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) cells.emplace_back(14 + col * (cw + 5), 16 + row * (ch + 5), cw, ch);
      }
  }
  for (const QRectF& cell : cells) {
    QLinearGradient g(cell.topLeft(), cell.bottomRight());
    g.setColorAt(0, withAlpha(Qt::white, 0.34));
    g.setColorAt(1, withAlpha(Qt::white, 0.1));
    fillRounded(c, cell, 12, g);
    strokeRounded(c, cell, 12, outline(withAlpha(Qt::white, 0.45), 1.2));
    // The clip keeps the figure inside the rounded corners. It must be restored before the next
    // cell, since intersecting two cells' clips would leave nothing to draw in.
    c.save();
    c.setClipPath(roundedPath(cell, 12), Qt::IntersectClip);
    _person(c, cell.adjusted(2, 2, -2, -2), 0.9);
    c.restore();
  }
}

bool PanelsArt::shouldRepaint(const CardPainter& previous) const {
  const auto* old = sameKind<PanelsArt>(previous);
  return !old || old->count != count;
}

// ---- Aspect ------------------------------------------------------------------------------------------------

void AspectArt::_frame(QPainter& c, const QRectF& f, bool active, bool play) {
  fillRounded(c, f, 10, _fill(withAlpha(Qt::white, active ? 0.3 : 0.1)));
  strokeRounded(c, f, 10, outline(withAlpha(Qt::white, active ? 0.95 : 0.4), active ? 2.4 : 1.2));
  if (!play) return;
  const QPointF m = f.center();
  // The tip reaches t to the right but the base only 0.6 t to the left, which puts the triangle's
  // centre of mass, not its bounding box, about on the frame's centre.
  const double t = 0.16 * std::min(f.width(), f.height());
  const QPointF triangle[3] = {QPointF(m.x() - 0.6 * t, m.y() - t), QPointF(m.x() + t, m.y()),
                               QPointF(m.x() - 0.6 * t, m.y() + t)};
  c.setPen(Qt::NoPen);
  c.setBrush(_fill(withAlpha(Qt::white, 0.95)));
  c.drawPolygon(triangle, 3);
}

void AspectArt::paint(QPainter& c, QSizeF size) const {
  const double w = size.width(), h = size.height();
  // The landscape frame is sized from the width alone and the portrait one from the height alone.
  // At 72 by 70 they are 51.8 by 29.2 and 24.6 by 49, shifted apart sideways so that both stay
  // recognisable where they cross.
  const double lw = 0.72 * w, lh = 0.72 * w * 9 / 16;
  const QRectF landscape(QPointF(w / 2 - 6 - lw / 2, h / 2 + 4 - lh / 2), QSizeF(lw, lh));
  const double pw = h / 2 * 9 / 16 * 1.25, ph = 0.7 * h;
  const QRectF portrait(QPointF(w / 2 + 12 - pw / 2, h / 2 - 2 - ph / 2), QSizeF(pw, ph));
  // The inactive frame goes first so that the active one, with its play mark, lies on top where
  // they overlap.
  _frame(c, vertical ? landscape : portrait, false);
  _frame(c, vertical ? portrait : landscape, true, true);
}

bool AspectArt::shouldRepaint(const CardPainter& previous) const {
  const auto* old = sameKind<AspectArt>(previous);
  return !old || old->vertical != vertical;
}

// ---- Lower thirds ------------------------------------------------------------------------------------------

void LowerThirdArt::paint(QPainter& c, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const QRectF card = ltrb(14, 18, w - 14, h - 8);
  QLinearGradient g(card.topLeft(), card.bottomLeft());
  g.setColorAt(0, argb(0xFF5B6280));
  g.setColorAt(1, argb(0xFF232637));
  fillRounded(c, card, 14, g);
  c.save();
  c.setClipPath(roundedPath(card, 14), Qt::IntersectClip);
  _person(c, ltrb(14, 18, w - 14, 18 + 0.82 * card.height()), 0.35);
  c.restore();
  // The plate hangs from the bottom edge and its bars scale with its width. On a 72 by 70 canvas
  // it is 34.3 wide, from 22 to 56.3, and the longer bar ends at 54.9, still on the plate.
  const double plate = 0.78 * card.width();
  fillRounded(c, ltrb(22, h - 48, 22 + plate, h - 18), 8, _fill(argb(0xF20B1B3A)));
  fillRounded(c, ltrb(22, h - 48, 27, h - 18), 3, _fill(accent));
  fillRounded(c, ltrb(36, h - 41, 36 + 0.55 * plate, h - 35), 3, _fill(Qt::white));
  fillRounded(c, ltrb(36, h - 30, 36 + 0.35 * plate, h - 25), 3, _fill(withAlpha(accent, 0.9)));
  strokeRounded(c, card, 14, outline(withAlpha(Qt::white, 0.4), 1.2));
}

bool LowerThirdArt::shouldRepaint(const CardPainter& previous) const {
  const auto* old = sameKind<LowerThirdArt>(previous);
  // Compares 8-bit ARGB values, so the same shade held in another QColor spec, such as HSV, does
  // not force a repaint as operator== would.
  return !old || old->accent.rgba() != accent.rgba();
}

// ---- Beauty ------------------------------------------------------------------------------------------------

void BeautyArt::_star(QPainter& c, QPointF m, double s, double opacity) {
  // Each side is a curve pulled towards the centre, which makes the sides hollow and the four tips
  // sharp. With s = 15 a side passes only 3.75 from the centre on each axis.
  QPainterPath star(QPointF(m.x(), m.y() - s));
  star.quadTo(m, QPointF(m.x() + s, m.y()));
  star.quadTo(m, QPointF(m.x(), m.y() + s));
  star.quadTo(m, QPointF(m.x() - s, m.y()));
  star.quadTo(m, QPointF(m.x(), m.y() - s));
  star.closeSubpath();
  c.setPen(Qt::NoPen);
  c.setBrush(_fill(withAlpha(Qt::white, opacity)));
  c.drawPath(star);
}

void BeautyArt::paint(QPainter& c, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const QPointF m(w / 2, h * 0.56);
  const double a = 0.34 * std::min(w, h);
  QRadialGradient glow(m, 1.9 * a);
  glow.setColorAt(0, withAlpha(Qt::white, on ? 0.55 : 0.2));
  glow.setColorAt(1, withAlpha(Qt::white, 0));
  c.setPen(Qt::NoPen);
  c.setBrush(glow);
  // When on, the disc ends exactly where the gradient reaches zero. When off, it stops at 1.4 a,
  // while the gradient still has about a quarter of its strength, so the halo is smaller as well
  // as fainter.
  c.drawEllipse(m, (on ? 1.9 : 1.4) * a, (on ? 1.9 : 1.4) * a);
  // The gradient's centre is moved up and to the left to light the face from there; parts of the
  // disc further than a from it take the end colour.
  QRadialGradient face(m + QPointF(-0.3 * a, -0.4 * a), a);
  face.setColorAt(0, argb(0xFFFFE9DC));
  face.setColorAt(1, argb(0xFFFFB79A));
  c.setBrush(face);
  c.drawEllipse(m, a, a);
  c.setBrush(_fill(argb(0xFF7A3B2E)));
  c.drawEllipse(m + QPointF(-0.36 * a, -0.1 * a), 0.07 * a, 0.07 * a);
  c.drawEllipse(m + QPointF(0.36 * a, -0.1 * a), 0.07 * a, 0.07 * a);
  // The smile: the lower arc from 0.15 rad sweeping clockwise (y down) by pi - 0.3.
  const QRectF mouth(m + QPointF(-0.35 * a, 0.22 * a - 0.2 * a), QSizeF(0.7 * a, 0.4 * a));
  c.setBrush(Qt::NoBrush);
  c.setPen(QPen(argb(0xFF7A3B2E), 2.2, Qt::SolidLine, Qt::RoundCap));
  const double deg = 180 / M_PI;
  // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so both values are
  // negative. The start is -138 (-8.6 degrees) and the span -2605 (-162.8), passing through the
  // bottom of the ellipse.
  c.drawArc(mouth, int(std::lround(-0.15 * deg * 16)), int(std::lround(-(M_PI - 0.3) * deg * 16)));
  const double opacity = on ? 0.95 : 0.4;
  _star(c, QPointF(w * 0.2, h * 0.28), 11, opacity);
  _star(c, QPointF(w * 0.82, h * 0.22), 15, opacity);
  _star(c, QPointF(w * 0.8, h * 0.72), 9, opacity);
  _star(c, QPointF(w * 0.16, h * 0.74), 7, opacity);
}

bool BeautyArt::shouldRepaint(const CardPainter& previous) const {
  const auto* old = sameKind<BeautyArt>(previous);
  return !old || old->on != on;
}

// ---- Background --------------------------------------------------------------------------------------------

void BackgroundCardArt::paint(QPainter& c, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const QRectF r = ltrb(14, 16, w - 14, h - 6);
  const QPainterPath shape = roundedPath(r, 14);
  c.save();
  c.setClipPath(shape, Qt::IntersectClip);
  // The list must not be empty, because front and back are read unchecked. Colours between the
  // first and last are ignored.
  const std::vector<QRgb> colours = VirtualBackgroundModeExt::gradientColors(mode);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, withAlpha(argb(colours.front()), 0.95));
  g.setColorAt(1, withAlpha(argb(colours.back()), 0.95));
  c.fillRect(r, g);
  c.setPen(Qt::NoPen);
  c.setBrush(_fill(withAlpha(Qt::white, 0.75)));
  c.drawEllipse(QPointF(r.right() - 26, 42), 15, 15);
  QPainterPath clouds;
  clouds.addEllipse(QPointF(36, 56), 12, 12);
  clouds.addEllipse(QPointF(68, 38), 8, 8);
  clouds.setFillRule(Qt::WindingFill);
  fillBlurred(c, clouds, withAlpha(Qt::white, 0.25), 5);
  // Builds a closed shape whose top edge is one full sine wave across the card, sampled every 4
  // pixels. Since y grows downwards, a positive sine dips the hill; the phase shifts the crests so
  // that the two hills do not line up.
  const auto hill = [&](double baseY, double amplitude, double phase) {
    QPainterPath path(QPointF(r.left(), r.bottom()));
    for (double x = 0; x <= r.width(); x += 4) {
      path.lineTo(r.left() + x, baseY + amplitude * std::sin((x / r.width()) * 2 * M_PI + phase));
    }
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
  };
  // Translucent black darkens whichever gradient the mode has. Where the hills overlap the two
  // layers add up to 1 - 0.82 * 0.72, about 0.41, so the nearer hill looks darker.
  c.setBrush(_fill(withAlpha(Qt::black, 0.18)));
  c.drawPath(hill(r.bottom() - 0.4 * r.height(), 9, 0.5));
  c.setBrush(_fill(withAlpha(Qt::black, 0.28)));
  c.drawPath(hill(r.bottom() - 0.26 * r.height(), 8, 2));
  _person(c, ltrb(14, 16 + 0.18 * r.height(), r.right(), r.bottom()), 0.9);
  c.restore();
  // The outline comes after the restore because the clip follows the same path and would cut off
  // the outer half of the line.
  c.setBrush(Qt::NoBrush);
  c.setPen(outline(withAlpha(Qt::white, 0.45), 1.2));
  c.drawPath(shape);
}

bool BackgroundCardArt::shouldRepaint(const CardPainter& previous) const {
  const auto* old = sameKind<BackgroundCardArt>(previous);
  return !old || old->mode != mode;
}

}  // namespace app
