// Small drawing steps shared by the scene files (private to background_art*).
#pragma once

#include <initializer_list>

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace app::scene {

// Mixes each channel, alpha included, in a straight line: red 159 towards 27 at t = 0.4 gives
// about 106. t is not clamped, so callers keep it within 0 to 1.
inline QColor lerpColor(QColor a, QColor b, double t) {
  const auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                          float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

// Leaves the pen off and the brush set, as fillDisc does; a scene that strokes afterwards must set
// both again.
inline void fillPath(QPainter& c, const QPainterPath& path, const QBrush& brush) {
  c.setPen(Qt::NoPen);
  c.setBrush(brush);
  c.drawPath(path);
}

inline void fillDisc(QPainter& c, QPointF centre, double radius, QColor color) {
  c.setPen(Qt::NoPen);
  c.setBrush(color);
  c.drawEllipse(centre, radius, radius);
}

// The colours are spread over the height of rect in painter coordinates, so pass the same
// rectangle that is filled; outside it the end colours continue.
inline QLinearGradient vertical(const QRectF& rect, std::initializer_list<QColor> colors) {
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  const auto n = colors.size();
  size_t i = 0;
  for (const QColor& c : colors) g.setColorAt(n > 1 ? double(i++) / double(n - 1) : 0, c);
  return g;
}

// An outline of `width` logical pixels with butt ends.
inline QPen stroke(QColor color, double width) { return QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin); }

}  // namespace app::scene
