/*
 * Measures and paints the flat, filled and icon buttons; pressing, focus and clicks come from
 * QAbstractButton. The label font and the icon sizes are shared between size hints and painting,
 * so a label fits the width that was asked for. Colours are worked out from the palette at each
 * paint, so the setters store a value and request a repaint.
 */
#include "app/ui/kit/buttons.h"

#include <cmath>

#include <QPainter>

#include "app/ui/kit/controls.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {
namespace {

// Height of the two labelled buttons; the icon button takes its side from the caller.
constexpr int kHeight = 40;
constexpr double kIconSize = 18, kIconGap = 8;

QFont labelFont() { return uiFont(14, 700); }

// Dims a colour as a disabled control shows it.
QColor disabled(const LvPalette& pal, double alpha) { return withAlpha(pal.text, alpha); }

// The focus ring of a keyboard-focused button.
void paintFocus(QPainter& p, const QWidget* w, const LvPalette& pal) {
  // A widget can keep the focus after its policy has become NoFocus, and then it shows no ring.
  if (!w->hasFocus() || w->focusPolicy() == Qt::NoFocus) return;
  p.setPen(QPen(withAlpha(pal.accent, 0.9), 2));
  p.setBrush(Qt::NoBrush);
  // Inset by 1, half the pen's width, so the stroke of 2 stays inside the widget.
  const QRectF r = QRectF(w->rect()).adjusted(1, 1, -1, -1);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// Icon and label centred in `box`.
void paintContent(QPainter& p, const QRectF& box, char16_t icon, const QString& label, const QColor& colour) {
  const double textW = textWidth(labelFont(), label);
  // Icon, gap and label are centred as one block. In a box 100 wide, a label of 60 with an icon
  // makes 86, so the icon starts at 7 and the label at 33.
  const double total = textW + (icon ? kIconSize + kIconGap : 0);
  double x = box.left() + (box.width() - total) / 2;
  if (icon) {
    paintIcon(p, QRectF(x, box.top(), kIconSize, box.height()), icon, kIconSize, colour);
    x += kIconSize + kIconGap;
  }
  p.setFont(labelFont());
  p.setPen(colour);
  p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

}  // namespace

// ---- TextActionButton ------------------------------------------------------------------------------------

TextActionButton::TextActionButton(QString label, char16_t icon, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
  clickOnEnter(this);
}

void TextActionButton::setColor(std::optional<QColor> color) {
  // An empty value goes back to the palette's accent.
  color_ = std::move(color);
  update();
}

QColor TextActionButton::foreground() const {
  const LvPalette& pal = LvPalette::of(this);
  return drawsEnabled(this) ? color_.value_or(pal.accent) : disabled(pal, 0.38);
}

QSize TextActionButton::sizeHint() const {
  // With an icon the sides are 12 and 16, without one 12 each: a label of 60 gives 114 or 84.
  // paintEvent() insets by the same amounts, and the two must stay equal or the content moves off
  // centre.
  const double w = textWidth(labelFont(), text()) + (icon_ ? kIconSize + kIconGap + 12 + 16 : 2 * 12);
  return QSize(int(std::ceil(w)), kHeight);
}

void TextActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  if (isDown() && isEnabled()) {
    paintRoundedBox(p, QRectF(rect()), height() / 2.0, withAlpha(foreground(), 0.12), Qt::transparent, 0);
  }
  paintContent(p, QRectF(rect()).adjusted(icon_ ? 12 : 12, 0, icon_ ? -16 : -12, 0), icon_, text(), foreground());
  paintFocus(p, this, pal);
}

// ---- FilledActionButton ----------------------------------------------------------------------------------

FilledActionButton::FilledActionButton(QString label, char16_t icon, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
  clickOnEnter(this);
  spin_.setInterval(16);
  connect(&spin_, &QTimer::timeout, this, [this] {
    // 8 degrees every 16 ms is a full turn in 45 ticks, or 720 ms.
    angle_ = (angle_ + 8) % 360;
    update();
  });
}

// Changes only what is drawn. The button still takes clicks while busy unless the caller disables
// it, and its size hint still follows the label, so its width does not jump.
void FilledActionButton::setBusy(bool busy) {
  busy_ = busy;
  if (busy_) spin_.start();
  else spin_.stop();
  update();
}

QColor FilledActionButton::fill() const {
  const LvPalette& pal = LvPalette::of(this);
  return drawsEnabled(this) ? pal.accent : disabled(pal, 0.12);
}

QColor FilledActionButton::foreground() const {
  const LvPalette& pal = LvPalette::of(this);
  if (!drawsEnabled(this)) return disabled(pal, 0.38);
  // Dark text in the dark palette and white in the light one, to stand out from the accent fill.
  return pal.isDark ? argb(0xFF0C0E14) : argb(0xFFFFFFFF);
}

QSize FilledActionButton::sizeHint() const {
  // Sides of 16 and 24 with an icon, 24 each without: a label of 60 gives 126 or 108. The insets
  // in paintEvent() have to match.
  const double w = textWidth(labelFont(), text()) + (icon_ ? kIconSize + kIconGap + 16 + 24 : 2 * 24);
  return QSize(int(std::ceil(w)), kHeight);
}

void FilledActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  paintRoundedBox(p, r, r.height() / 2, fill(), Qt::transparent, 0);
  // The pressed tint goes over the fill and under the label, which therefore keeps its full
  // colour.
  if (isDown() && isEnabled()) paintRoundedBox(p, r, r.height() / 2, withAlpha(foreground(), 0.12), Qt::transparent, 0);
  if (busy_) {
    // The ring: a 16 x 16 arc with a stroke of 2, in the accent colour, turning.
    const QRectF ring(r.center().x() - 8 + 1, r.center().y() - 8 + 1, 14, 14);
    p.setPen(QPen(pal.accent, 2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // drawArc() counts in sixteenths of a degree, anticlockwise, so the negative start makes the
    // ring turn clockwise. The arc spans 270 degrees, which leaves a quarter open.
    p.drawArc(ring, -angle_ * 16, 270 * 16);
  } else {
    paintContent(p, r.adjusted(icon_ ? 16 : 24, 0, icon_ ? -24 : -24, 0), icon_, text(), foreground());
  }
  paintFocus(p, this, pal);
}

// ---- IconActionButton ------------------------------------------------------------------------------------

IconActionButton::IconActionButton(char16_t icon, QString tooltip, double iconSize, int side, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), iconSize_(iconSize), side_(side) {
  setCursor(Qt::PointingHandCursor);
  // There is no label, so the tooltip also serves as the name read by assistive technology.
  setAccessibleName(tooltip);
  setTooltip(this, tooltip);
  setFixedSize(side, side);
  clickOnEnter(this);
}

void IconActionButton::setColor(std::optional<QColor> color) {
  color_ = std::move(color);
  update();
}

void IconActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  // The caller's colour applies only while the button draws as enabled; otherwise the dimmed text
  // colour replaces it.
  const QColor colour = drawsEnabled(this) ? color_.value_or(pal.muted) : disabled(pal, 0.38);
  if (isDown() && isEnabled()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour, 0.16));
    p.drawEllipse(QRectF(rect()));
  }
  paintIcon(p, QRectF(rect()), icon_, iconSize_, colour);
  paintFocus(p, this, pal);
}

}  // namespace app
