/*
 * Draws a multi-line field around a child QPlainTextEdit, which holds the text while this widget
 * paints the box, the label and the counter. An edit first passes the length limit, then asks the
 * layout for a new height, and a resize that follows places the editor again. Height and painting
 * rest on the same line count, and boxRect() gives both paintEvent and resizeEvent the same box,
 * so the text stays inside the outline.
 */
#include "app/ui/kit/text_area.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/ui/kit/painting.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {
namespace {

// kTop leaves room for the floating label, which is painted from y 3 to 19, so the text that
// starts at 22 stays clear of it.
constexpr int kSide = 12, kTop = 22, kBottom = 8;
constexpr int kCounterGap = 4, kCounterHeight = 16;
constexpr double kFontSize = 14;

QFont fieldFont() { return uiFont(kFontSize, 500); }

}  // namespace

TextArea::TextArea(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  edit_ = new QPlainTextEdit(this);
  edit_->setFrameShape(QFrame::NoFrame);
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit_->setTabChangesFocus(true);
  edit_->setPlaceholderText(QString());
  // With no document margin the text starts exactly at kSide and kTop, where the label is painted
  // and the height is reckoned from.
  edit_->document()->setDocumentMargin(0);
  edit_->installEventFilter(this);
  edit_->viewport()->setAutoFillBackground(false);
  edit_->setAccessibleName(params_.label);

  // contentsChange tells where text was added but comes before textChanged, so the range is kept
  // here for the second handler. Both lambdas share ownership of the pair.
  auto lastChange = std::make_shared<std::pair<int, int>>(0, 0);
  connect(edit_->document(), &QTextDocument::contentsChange, this,
          [lastChange](int position, int, int added) { *lastChange = {position, added}; });
  connect(edit_, &QPlainTextEdit::textChanged, this, [this, lastChange] {
    enforceLimit(lastChange->first, lastChange->second);
    updateGeometry();
    update();
  });
  restyle();
}

bool TextArea::labelFloating() const { return edit_->hasFocus() || !text().isEmpty(); }

QString TextArea::counterText() const {
  if (params_.maxLength <= 0) return {};
  return QStringLiteral("%1/%2").arg(text().size()).arg(params_.maxLength);
}

// Cuts the excess from the end of the inserted run. With a limit of 10 and 8 characters present,
// inserting 5 at position 3 gives length 13 and excess 3, so from is 3 + 5 - 3 = 5 and characters
// 5 to 7 go: two of the five new ones stay.
void TextArea::enforceLimit(int position, int added) {
  if (enforcing_ || params_.maxLength <= 0) return;
  const int length = int(text().size());
  const int excess = length - params_.maxLength;
  if (excess <= 0) return;
  // Removing text emits textChanged again from within this call; the flag makes that nested call
  // return at once.
  enforcing_ = true;
  // Keep what fits of what was just typed or pasted; text that was already there stays.
  int from = position + added - excess;
  // When the reported run is shorter than the excess, or reaches past the end of the text, the
  // tail beyond the limit is cut instead.
  if (from < position || position + added > length) from = params_.maxLength;
  QTextCursor cursor(edit_->document());
  cursor.setPosition(std::clamp(from, 0, length));
  cursor.setPosition(std::clamp(from + excess, 0, length), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  edit_->setTextCursor(cursor);
  enforcing_ = false;
}

double TextArea::lineHeight() const { return QFontMetricsF(fieldFont()).lineSpacing(); }

// Measures each paragraph with word wrap and turns its height back into lines. An empty paragraph
// is measured as a space, so blank lines count too. std::clamp needs minLines to be no greater
// than maxLines.
int TextArea::linesFor(int width) const {
  const int inner = std::max(1, width - 2 * kSide);
  const QFontMetricsF fm(fieldFont());
  int lines = 0;
  for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
    const QRectF r = fm.boundingRect(QRectF(0, 0, inner - 4, 1e6), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                     paragraph.isEmpty() ? QStringLiteral(" ") : paragraph);
    lines += std::max(1, int(std::lround(r.height() / fm.lineSpacing())));
  }
  return std::clamp(lines, params_.minLines, params_.maxLines);
}

int TextArea::visibleLines() const { return linesFor(width()); }

// Must use the same box formula as boxRect(), plus 4 + 16 pixels for the counter when there is a
// limit.
int TextArea::heightForWidth(int width) const {
  const int box = kTop + int(std::ceil(linesFor(width) * lineHeight())) + kBottom;
  return box + (params_.maxLength > 0 ? kCounterGap + kCounterHeight : 0);
}

QSize TextArea::sizeHint() const { return QSize(320, heightForWidth(320)); }

QRect TextArea::boxRect() const {
  const int box = kTop + int(std::ceil(linesFor(width()) * lineHeight())) + kBottom;
  // If the layout gives less height than asked for, the box shrinks to the widget instead of
  // running past it.
  return QRect(0, 0, width(), std::min(box, height()));
}

void TextArea::resizeEvent(QResizeEvent*) {
  const QRect box = boxRect();
  edit_->setGeometry(box.adjusted(kSide, kTop, -(kSide - 4), -kBottom));  // the scroll bar may use the slack
}

// Sets the palette of the child editor, not of this widget, so the PaletteChange handled in
// changeEvent does not come round again.
void TextArea::restyle() {
  const LvPalette& pal = LvPalette::of(this);
  edit_->setFont(fieldFont());
  QPalette p = edit_->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, pal.text);
  p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(pal.text, 0.38));
  p.setColor(QPalette::PlaceholderText, pal.muted);
  edit_->setPalette(p);
  edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
}

void TextArea::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) restyle();
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

bool TextArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The hint shows only while the label floats above an empty, focused field.
    edit_->setPlaceholderText(event->type() == QEvent::FocusIn ? params_.hint : QString());
    update();
  }
  // The base filter lets the event through, so the editor still handles its own focus change.
  return QWidget::eventFilter(watched, event);
}

void TextArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const bool enabled = drawsEnabled(this);
  const bool focused = edit_->hasFocus();
  const QRect box = boxRect();
  if (!enabled) p.setOpacity(0.5);
  paintRoundedBox(p, QRectF(box), 14, pal.field, focused ? pal.accent : pal.border, focused ? 1.6 : 1.2);
  if (!params_.label.isEmpty()) {
    if (labelFloating()) {
      p.setFont(uiFont(11.5, 700));
      p.setPen(focused ? pal.accent : pal.muted);
      p.drawText(QRectF(kSide, 3, box.width() - 2 * kSide, 16), Qt::AlignLeft | Qt::AlignVCenter, params_.label);
    } else {
      p.setFont(uiFont(kFontSize, 500));
      p.setPen(pal.muted);
      p.drawText(QRectF(kSide, kTop, box.width() - 2 * kSide, lineHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                 params_.label);
    }
  }
  if (params_.maxLength > 0) {
    p.setFont(uiFont(12, 500));
    p.setPen(pal.muted);
    // QRect::bottom() is one less than top plus height, hence the + 1: a box 98 tall has its
    // bottom at 97, and the counter starts at 102.
    p.drawText(QRectF(0, box.bottom() + 1 + kCounterGap, width() - kSide, kCounterHeight),
               Qt::AlignRight | Qt::AlignVCenter, counterText());
  }
}

}  // namespace app
