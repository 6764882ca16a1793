// Painting helpers shared by every view: soft shadows, gradients, icons and text that shrinks to fit.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QString>

class QPainter;

namespace app {

// A gradient stop list: (position 0-1, colour).
using GradientStops = std::vector<std::pair<double, QColor>>;

// A linear gradient across `rect` from its top-left to its bottom-right corner (the diagonal used throughout
// the studio), colours held beyond the end stops.
QLinearGradient diagonalGradient(const QRectF& rect, const GradientStops& stops);
// Evenly spaced colours along the same diagonal, or top to bottom when `vertical`.
QLinearGradient evenGradient(const QRectF& rect, const std::vector<QColor>& colours, bool vertical = false);
// The brand gradient (FF72EFDD, FF818CF8, FFC084FC, FFF472B6 at 0, 0.45, 0.75, 1) across `rect`.
QLinearGradient brandGradient(const QRectF& rect);

// The gaussian sigma of a shadow's blur radius (the usual 1/sqrt(3) conversion plus half a pixel).
double blurSigma(double blurRadius);

// A soft drop shadow of a rounded rectangle with blur radius `blurRadius`, drawn only outside the shape so that
// translucent cards above it stay clean. Pre-blurred nine-slices are cached per (radius, blur, colour, device
// scale).
void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, const QColor& color,
                     QPointF offset, double blurRadius);

// `alpha` (Format_Alpha8, device pixels) blurred in place with `sigma` device pixels, then filled with `colour`
// where it covers: the picture of a soft shadow of any shape.
QImage blurredTint(QImage& alpha, double sigma, const QColor& colour);

// Fills and strokes a rounded rectangle whose border lies inside `rect` (as a box decoration does).
void paintRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QBrush& fill,
                     const QColor& borderColor, double borderWidth);

// Fills the rounded rectangle `rect` with `brush`, pixel for pixel as an anti-aliased drawRoundedRect without a
// pen would. When the painter maps to device pixels by a plain scale and shift, the part the shape covers fully
// is filled as plain rectangles (a straight copy for a picture brush placed on whole device pixels) and only the
// rim goes through the anti-aliased path. `clearRim`: the rim's pixels are made transparent first, for a target
// whose pixels have not been set yet.
// `skip`: device pixels the caller covers with opaque paint afterwards; the fill leaves them alone where the
// shape covers them fully.
void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush,
                     bool clearRim = false, const QRegion& skip = {});
// The device pixels that fillRoundedRect covers fully when `toDevice` maps painter coordinates to device
// pixels; empty when it would draw the whole shape as a path.
QRegion roundedRectInterior(const QTransform& toDevice, const QRectF& rect, double radius);

// Draws `text` centred in `rect` in the painter's font and `color`, over a shadow of it in `shadowColor` blurred
// with `blurRadius` and not offset.
void paintShadowedText(QPainter& painter, const QRectF& rect, const QString& text, const QColor& color,
                       const QColor& shadowColor, double blurRadius);

// Draws an icon glyph centred in `rect`.
void paintIcon(QPainter& painter, const QRectF& rect, char16_t code, double size, const QColor& color);

// The largest font no larger than `font` with which `text` fits `width` on one line (scaled down, never up).
// Colour contrast as the web's accessibility guidelines measure it: relative luminance of an sRGB colour (its
// alpha ignored), and the ratio (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);
// `top` blended over an opaque `bottom`, by `top`'s alpha.
QColor blendOver(const QColor& top, const QColor& bottom);
// `colour`, or the nearest shade of it (toward black on a light `background`, toward white on a dark one)
// that reads on the opaque `background` at `ratio` or more.
QColor readableOn(const QColor& colour, const QColor& background, double ratio = 4.5);

QFont fitFont(const QFont& font, const QString& text, double width);
// Natural width of `text` in `font`, in logical pixels.
double textWidth(const QFont& font, const QString& text);

// A path over `r` with only the top two corners rounded (sheets rising from the bottom edge).
QPainterPath topRoundedRect(const QRectF& r, double radius);

}  // namespace app
