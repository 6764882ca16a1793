// The five indoor scenes of the scene painter.
#include <QPainter>

#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/background_art.h"
#include "app/ui/widgets/background_art_shapes.h"

namespace app {
using namespace scene;

namespace {

// Leaves its pen and an empty brush set on the painter, so whatever is drawn next has to set its
// own. The pen is centred on the rectangle's edge, so half of its width falls outside.
void strokeRect(QPainter& c, const QRectF& rect, QPen pen, double radius = 0) {
  c.setPen(pen);
  c.setBrush(Qt::NoBrush);
  if (radius > 0) c.drawRoundedRect(rect, radius, radius);
  else c.drawRect(rect);
}

// Takes the four edges, whereas QRectF's own four-number constructor takes left, top, width and
// height; the scenes use both forms.
QRectF ltrb(double l, double t, double r, double b) { return QRectF(QPointF(l, t), QPointF(r, b)); }

}  // namespace

void ScenePainter::neonStudio(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF0B1020), argb(0xFF1E1B4B)});
  struct Frame {
    double left, top, width, height;
    QRgb color;
  };
  const Frame frames[3] = {{0.08, 0.14, 0.2, 0.5, 0xFFD946EF},
                           {0.72, 0.1, 0.2, 0.56, 0xFF22D3EE},
                           {0.4, 0.2, 0.2, 0.34, 0xFF8B5CF6}};
  for (const Frame& f : frames) {
    const QRectF rect(w * f.left, h * f.top, w * f.width, h * f.height);
    QPainterPath glow;
    // The glow is a filled box, 10 pixels larger than the frame on each side, so after the blur it
    // tints the inside of the frame too. The sharp outline goes on top of it.
    glow.addRoundedRect(rect.adjusted(-10, -10, 10, 10), 12, 12);
    fillBlurred(c, glow, withAlpha(argb(f.color), 0.32), 16);
    strokeRect(c, rect, stroke(argb(f.color), 3), 8);
  }
  // The lowest frame ends at 0.66 h, but in a low box the glow reaches further down; the floor is
  // painted after the frames and covers it.
  c.fillRect(ltrb(0, h * 0.86, w, h), argb(0xFF12122A));
  c.setPen(stroke(argb(0xFFD946EF), 2));
  c.drawLine(QPointF(0, h * 0.86), QPointF(w, h * 0.86));
}

void ScenePainter::modernLoft(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFFF5F5F4), argb(0xFFD6D3D1)});
  const QRectF window = ltrb(w * 0.08, h * 0.1, w * 0.44, h * 0.65);
  c.fillRect(window, vertical(window, {argb(0xFFBAE6FD), argb(0xFFE0F2FE)}));
  const QPen frame = stroke(argb(0xFF44403C), 5);
  strokeRect(c, window, frame);
  c.setPen(frame);
  c.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
  c.drawLine(QPointF(window.left(), window.center().y()), QPointF(window.right(), window.center().y()));
  c.fillRect(ltrb(w * 0.58, h * 0.34, w * 0.92, h * 0.365), argb(0xFF57534E));
  const QRgb books[4] = {0xFFF59E0B, 0xFF0EA5E9, 0xFFEF4444, 0xFF22C55E};
  for (int i = 0; i < 4; ++i) {
    const bool even = i % 2 == 0;
    // Tall and short books stand on the same shelf edge: 0.22 + 0.12 and 0.25 + 0.09 both give
    // 0.34, the top of the bar above.
    c.fillRect(QRectF(w * (0.6 + 0.045 * i), h * (even ? 0.22 : 0.25), w * 0.03, h * (even ? 0.12 : 0.09)),
               argb(books[i]));
  }
  c.fillRect(ltrb(0, h * 0.82, w, h), argb(0xFF78716C));
  // Drops the 5 pixel window pen, which would otherwise outline the ellipse.
  c.setPen(Qt::NoPen);
  c.setBrush(argb(0xFF15803D));
  c.drawEllipse(QPointF(w * 0.84, h * 0.72), w * 0.12 / 2, h * 0.24 / 2);
  c.fillRect(QRectF(w * 0.84 - w * 0.05 / 2, h * 0.86 - h * 0.1 / 2, w * 0.05, h * 0.1), argb(0xFFB45309));
}

void ScenePainter::newsDesk(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF1E3A8A), argb(0xFF0B1F5C)});
  c.setPen(stroke(withAlpha(Qt::white, 0.06), 14));
  // Stripes start w / 7 apart, from 0 to w along the top, and each ends 0.1 w further left at the
  // bottom.
  for (int i = 0; i < 8; ++i) c.drawLine(QPointF(w * i / 7.0, 0), QPointF(w * (i / 7.0 - 0.1), h));
  const QPointF globe(w * 0.8, h * 0.35);
  fillDisc(c, globe, h * 0.2, argb(0x3360A5FA));
  // fillDisc leaves its brush set; without this line the three outlines would be filled as well.
  c.setBrush(Qt::NoBrush);
  c.setPen(stroke(argb(0xAA93C5FD), 2));
  c.drawEllipse(globe, h * 0.2, h * 0.2);
  c.setPen(stroke(argb(0x8893C5FD), 1.5));
  // Both ellipses have a long radius of 0.2 h, equal to the circle's, so they touch it at its
  // ends. Using h for both directions keeps the globe round in a box of any shape.
  c.drawEllipse(globe, h * 0.4 / 2, h * 0.14 / 2);
  c.drawEllipse(globe, h * 0.14 / 2, h * 0.4 / 2);
  c.fillRect(ltrb(0, h * 0.8, w, h), argb(0xFF0F172A));
  c.fillRect(ltrb(0, h * 0.8, w, h * 0.8 + 6), argb(0xFFDC2626));
  c.fillRect(ltrb(w * 0.06, h * 0.1, w * 0.28, h * 0.1 + 8), argb(0xFFDC2626));
}

void ScenePainter::luxuryBlackGold(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF0A0A0E), argb(0xFF1F1707)});
  const QPen gold = stroke(argb(0xFFD4AF37), 2.5);
  for (int i = 0; i < 4; ++i) {
    // Each frame is 0.16 w wide and starts 0.22 w after the one before, which leaves gaps of 0.06
    // w: the first spans 0.1 to 0.26, the last 0.76 to 0.92.
    const QRectF frame = ltrb(w * (0.1 + 0.22 * i), h * 0.12, w * (0.26 + 0.22 * i), h * 0.72);
    strokeRect(c, frame, gold);
    strokeRect(c, frame.adjusted(8, 8, -8, -8), stroke(argb(0x88D4AF37), 1));
  }
  c.fillRect(ltrb(0, h * 0.82, w, h), argb(0xFF14110A));
  // The loop ends with the thin inner pen set, so the gold one has to be chosen again.
  c.setPen(gold);
  c.drawLine(QPointF(0, h * 0.82), QPointF(w, h * 0.82));
}

void ScenePainter::studioDark(QPainter& c, double w, double h) const {
  _sky(c, {w, h}, {argb(0xFF1B1D26), argb(0xFF0E0F14)});
  // The light fades to nothing 0.6 h from its centre at 0.4 h, which is just at the bottom edge.
  // Beyond that radius PadSpread continues the transparent end colour, so the base gradient shows
  // unchanged there.
  QRadialGradient light(QPointF(w * 0.5, h * 0.4), h * 0.6);
  light.setColorAt(0, argb(0x33FFFFFF));
  light.setColorAt(1, argb(0x00000000));
  light.setSpread(QGradient::PadSpread);
  c.fillRect(ltrb(0, 0, w, h), light);
  c.fillRect(ltrb(0, h * 0.84, w, h), argb(0xFF0A0B0F));
}

}  // namespace app
