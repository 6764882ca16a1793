/*
 * Measures and paints one word-wrapped text. Layouts ask for a height at a given width, and
 * painting uses the same `font_` and word wrap as that measurement. The colour is looked up at
 * each paint rather than stored, and a changed text asks for both a new layout and a repaint.
 */
#include "app/ui/kit/role_text.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

RoleText::RoleText(QString text, QFont font, Role role, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), role_(std::move(role)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  makeAccessible(this, QAccessible::StaticText, text_);
}

void RoleText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  update();
}

// An empty `role_` falls back to the palette's text colour, because calling an empty std::function
// throws.
QColor RoleText::colour() const { return role_ ? role_(LvPalette::of(this)) : LvPalette::of(this).text; }

int RoleText::heightForWidth(int width) const {
  const QFontMetricsF fm(font_);
  // The huge height leaves the width as the only limit. Empty text still gets one line, through
  // `fm.height()` below.
  const QRectF bound = fm.boundingRect(QRectF(0, 0, std::max(1, width), 1e6), Qt::TextWordWrap, text_);
  return int(std::ceil(std::max(bound.height(), fm.height())));
}

QSize RoleText::sizeHint() const {
  const QFontMetricsF fm(font_);
  double natural = 0;
  for (const QString& line : text_.split('\n')) natural = std::max(natural, fm.horizontalAdvance(line));
  // Rounded up, so a longest line of 80.2 asks for 81 and is not cut short by the hint.
  const int w = int(std::ceil(natural));
  return QSize(w, heightForWidth(std::max(1, w)));
}

void RoleText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(colour());
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

QColor RoleText::textRole(const LvPalette& palette) { return palette.text; }
QColor RoleText::mutedRole(const LvPalette& palette) { return palette.muted; }
QColor RoleText::accentRole(const LvPalette& palette) { return palette.accent; }

}  // namespace app
