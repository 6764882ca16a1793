/*
 * Lays out and paints a dialog box from a title, a scrolling content view and a row of actions,
 * and provides the button for that row. The overlay entry that holds the box is found through its
 * parent, and it is asked to lay out again whenever the content changes height. Measuring
 * (heightForWidth) and placing (layoutParts) add up the same paddings and gaps, so a change to one
 * needs the same change in the other.
 */
#include "app/ui/kit/alert_dialog.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

constexpr int kActionSpacing = 8;

// Tests isHidden() and not isVisible(): parts of a box that is not on screen yet are invisible but
// still have to be measured.
int heightAt(const QWidget* w, int width) {
  if (!w || w->isHidden()) return 0;
  return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

}  // namespace

// ---- AlertDialogBox --------------------------------------------------------------------------------------

AlertDialogBox::AlertDialogBox(QWidget* title, QWidget* content, std::vector<QWidget*> actions, Style style,
                               QWidget* parent)
    : QWidget(parent), title_(title), content_(content), actions_(std::move(actions)), style_(std::move(style)) {
  // The content must not be null, while the title may be. The scroll area is not resizable because
  // layoutParts() sizes the content itself.
  setObjectName("alertDialog");
  if (title_) title_->setParent(this);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(content_);
  makeSeeThrough(scroll_);
  content_->installEventFilter(this);
  for (QWidget* action : actions_) action->setParent(this);
}

// Null until the box has an OverlayEntry as its parent, so closing or relaying out an unshown box
// does nothing.
OverlayEntry* AlertDialogBox::entry() const { return qobject_cast<OverlayEntry*>(parentWidget()); }

bool AlertDialogBox::isOpen() const {
  OverlayEntry* e = entry();
  return e && !e->isClosing();
}

void AlertDialogBox::closeDialog(QVariant result) {
  if (OverlayEntry* e = entry()) e->close(std::move(result));
}

void AlertDialogBox::contentChanged() {
  if (relayingOut_) return;
  // Set for the whole pass, because resizing the parts can raise layout requests that would start
  // another pass from inside this one.
  relayingOut_ = true;
  // Layouts keep measured heights until they are invalidated; a part just shown may not have done that yet.
  if (QLayout* layout = content_->layout()) layout->invalidate();
  if (OverlayEntry* e = entry()) e->relayout();
  // Called even after the entry's relayout: in a short window the box may keep its size and get no
  // resize event, although the content's height has changed.
  layoutParts();
  relayingOut_ = false;
}

int AlertDialogBox::contentHeight(int innerWidth) const { return heightAt(content_, innerWidth); }

int AlertDialogBox::actionsHeight() const {
  int h = 0;
  for (QWidget* a : actions_) {
    if (!a->isHidden()) h = std::max(h, a->sizeHint().height());
  }
  return h;
}

// As wide as the widest of content, title and action row, unless the style fixes the content
// width; even then a wider action row wins. With a content of 300, a title of 200 and actions of
// 80 and 100 (196 with a spacing for each), the inner width is 300 and the box 348 with the
// default padding.
QSize AlertDialogBox::sizeHint() const {
  const QMargins& m = style_.padding;
  int inner = style_.contentWidth;
  if (inner <= 0) inner = std::max(content_->sizeHint().width(), title_ ? title_->sizeHint().width() : 0);
  int actionsW = 0;
  for (QWidget* a : actions_) actionsW += a->sizeHint().width() + kActionSpacing;
  inner = std::max(inner, actionsW);
  const int w = inner + m.left() + m.right();
  return QSize(w, heightForWidth(w));
}

// With the default style, a title of 24, a content of 200 and actions of 40 give 38 + (24 + 16) +
// 200 + (20 + 40) = 338.
int AlertDialogBox::heightForWidth(int width) const {
  const QMargins& m = style_.padding;
  const int inner = std::max(1, width - m.left() - m.right());
  int h = m.top() + m.bottom();
  if (title_) h += heightAt(title_, inner) + style_.titleGap;
  h += contentHeight(inner);
  if (!actions_.empty()) h += style_.actionsGap + actionsHeight();
  return h;
}

void AlertDialogBox::layoutParts() {
  const QMargins& m = style_.padding;
  const int inner = std::max(1, width() - m.left() - m.right());
  int y = m.top();
  if (title_) {
    const int th = heightAt(title_, inner);
    title_->setGeometry(m.left(), y, inner, th);
    y += th + style_.titleGap;
  }
  const int ah = actions_.empty() ? 0 : actionsHeight();
  const int below = actions_.empty() ? m.bottom() : style_.actionsGap + ah + m.bottom();
  // What the title and actions leave over. If the box of 338 above gets only 300, the title part
  // ends at 62 and the foot takes 76, so the content has 162 to scroll in.
  const int room = std::max(0, height() - y - below);
  scroll_->setGeometry(m.left(), y, inner, room);
  // The content keeps its whole height; the scroll bar (6 wide) shows only when it is taller than the room.
  int cw = inner;
  // Gives up 8 for the scroll bar. Narrower text may wrap onto more lines, so the next line
  // measures the height again at this width.
  if (contentHeight(cw) > room) cw = std::max(1, inner - 8);
  content_->resize(cw, std::max(contentHeight(cw), 1));
  int x = width() - m.right();
  const int ay = height() - m.bottom() - ah;
  // Placed from the right edge backwards, so the last action sits in the corner and hidden ones
  // leave no gap. In a box 348 wide, actions of 80 and 100 start at 136 and 224.
  for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
    QWidget* a = *it;
    if (a->isHidden()) continue;
    const QSize s = a->sizeHint();
    x -= s.width();
    a->setGeometry(x, ay + (ah - s.height()) / 2, s.width(), s.height());
    x -= kActionSpacing;
  }
}

void AlertDialogBox::resizeEvent(QResizeEvent*) { layoutParts(); }

bool AlertDialogBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest && !relayingOut_) {
    // A part of the content appeared or changed size: take the new height, then place the parts.
    relayingOut_ = true;
    if (OverlayEntry* e = entry()) e->relayout();
    layoutParts();
    relayingOut_ = false;
  }
  // The event is passed on, so the content's own layout still handles it.
  return QWidget::eventFilter(watched, event);
}

void AlertDialogBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QColor fill = style_.background ? style_.background(pal) : (pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF));
  paintRoundedBox(p, QRectF(rect()), style_.radius, fill, Qt::transparent, 0);
}

OverlayEntry* showAlertDialog(QWidget* context, AlertDialogBox* box, bool barrierDismissible,
                              std::function<void(QVariant)> onClosed) {
  // Without a host the box is deleted and onClosed is never called, so on a null result the caller
  // must not touch the box again.
  OverlayHost* host = context ? OverlayHost::of(context) : nullptr;
  if (!host) {
    delete box;
    return nullptr;
  }
  OverlayEntry* entry = host->showDialogContent(box, barrierDismissible, std::move(onClosed));
  entry->relayout();
  return entry;
}

// ---- DialogButton ----------------------------------------------------------------------------------------

DialogButton::DialogButton(Params params, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), onTap_(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  makeTappable(this, params_.label, [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [this] { return height() / 2.0; }, {}});
}

QSize DialogButton::sizeHint() const {
  // The side paddings and the 8 after the icon are repeated in paintEvent(). A raised button with
  // an icon of 18 and a label 60 wide asks for 20 + 26 + 60 + 20 = 126.
  const double icon = params_.icon ? params_.iconSize + 8 : 0;
  const double side = params_.raised ? 20 : 12;
  return QSize(int(std::ceil(side + icon + textWidth(uiFont(params_.fontSize, 700), params_.label) + side)),
               params_.height);
}

void DialogButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  const QColor colour = params_.colour.value_or(params_.raised ? QColor(Qt::white) : pal.accent);
  if (params_.raised) {
    QColor fill = params_.fill.value_or(pal.accent);
    if (underMouse()) fill = fill.lighter(112);
    // Drawn before the capsule, which covers its middle, and inset because a widget cannot paint
    // outside its own rectangle.
    paintSoftShadow(p, r.adjusted(2, 2, -2, -2), r.height() / 2, QColor(0, 0, 0, 70), QPointF(0, 2), 6);
    paintRoundedBox(p, r, r.height() / 2, fill, Qt::transparent, 0);
  } else if (underMouse()) {
    paintRoundedBox(p, r, r.height() / 2, withAlpha(colour, 0.10), Qt::transparent, 0);
  }
  double x = params_.raised ? 20 : 12;
  if (params_.icon) {
    paintIcon(p, QRectF(x, (r.height() - params_.iconSize) / 2, params_.iconSize, params_.iconSize), params_.icon,
              params_.iconSize, colour);
    x += params_.iconSize + 8;
  }
  p.setFont(uiFont(params_.fontSize, 700));
  p.setPen(colour);
  p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, params_.label);
}

void DialogButton::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the button cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
    // The action may close the dialog and delete this button: keep a copy.
    auto action = onTap_;
    // Must stay the last statement, as no member may be used after it.
    action();
  }
}

}  // namespace app
