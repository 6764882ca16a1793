/*
 * Lays items out in one wide row inside a scroll area and moves it by wheel, drag or edge arrows.
 * The hidden horizontal bar holds the position: each of these inputs sets its value, and its
 * signals refresh the arrows. An event filter on the row and its descendants lets a drag start on
 * top of an item, while a press that stays short of the drag distance is left to that item.
 */
#include "app/ui/kit/sideways_scroll.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/theme/lv_theme.h"

namespace app {
namespace {

constexpr int kArrowSize = 28;
constexpr int kArrowInset = 2;
// A notch of the wheel (120 units) moves the row this far.
constexpr double kPixelsPerNotch = 90;

// A round arrow over an edge of the row, pointing the way more lies.
class EdgeArrow : public QWidget {
 public:
  EdgeArrow(bool towardEnd, std::function<void()> onClick, QWidget* parent)
      : QWidget(parent), towardEnd_(towardEnd), onClick_(std::move(onClick)) {
    setFixedSize(kArrowSize, kArrowSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);  // the row's items take Tab; this is a pointer's shortcut
    setToolTip(towardEnd ? QStringLiteral("More") : QStringLiteral("Back"));
    setAccessibleName(towardEnd ? QStringLiteral("Scroll to more") : QStringLiteral("Scroll back"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LvPalette& pal = LvPalette::of(this);
    // Opaque enough to stand out over a card that runs under it, in either look.
    const QColor fill = pal.isDark ? argb(0xF0272A38) : argb(0xF5FFFFFF);
    // Inset by 1 so that the outline's pen stays inside the widget and is not clipped.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(pal.border.alpha() < 60 ? withAlpha(pal.text, 0.25) : pal.border, 1));
    p.setBrush(fill);
    p.drawEllipse(r);
    QPen pen(pal.text, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const double s = 4.5;
    // The sign flips the chevron: toward the end, its tip lies 2.25 right of the centre and its
    // two tails 2.25 left.
    const double dir = towardEnd_ ? 1 : -1;
    p.drawPolyline(QPolygonF{QPointF(c.x() - dir * s / 2, c.y() - s), QPointF(c.x() + dir * s / 2, c.y()),
                             QPointF(c.x() - dir * s / 2, c.y() + s)});
  }
  // Accepting the press makes this widget receive the release and keeps the press from passing to
  // the scroll area.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Letting go outside the arrow cancels the click, as on an ordinary button.
    if (rect().contains(e->position().toPoint()) && onClick_) onClick_();
  }

 private:
  bool towardEnd_;
  std::function<void()> onClick_;
};

}  // namespace

SidewaysScroll::SidewaysScroll(int height, int spacing, const std::vector<QWidget*>& items, QWidget* parent)
    : QScrollArea(parent) {
  setFixedHeight(height);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row must keep its own width; fitted to the viewport, it could lose the overflow there is
  // to scroll.
  setWidgetResizable(false);
  auto* row = new QWidget();
  int x = 0;
  for (QWidget* item : items) {
    // Reparent before moving, because setParent puts a widget back at (0, 0).
    item->setParent(row);
    item->move(x, 0);
    x += item->width() + spacing;
  }
  // Drops the gap after the last item: widths 50 and 70 with spacing 10 leave x at 140 and a row
  // of 130. With no items the result would be negative, hence the 0.
  row->resize(std::max(0, x - spacing), height);
  setWidget(row);
  makeSeeThrough(this);
  watchTree(row);

  QScrollBar* bar = horizontalScrollBar();
  auto page = [this, bar](int direction) {
    // Three quarters of the view keeps some items in sight: 400 wide moves 300. Below 54 or so the
    // minimum of 40 applies, and the bar itself stops at its ends.
    bar->setValue(bar->value() + direction * std::max(40, viewport()->width() * 3 / 4));
  };
  // The arrows are children of the scroll area, not of the row, so they stay put while it moves
  // and their presses do not start a drag.
  arrows_[0] = new EdgeArrow(false, [page] { page(-1); }, this);
  arrows_[1] = new EdgeArrow(true, [page] { page(1); }, this);
  connect(bar, &QScrollBar::valueChanged, this, [this] { updateArrows(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { updateArrows(); });
  placeArrows();
  updateArrows();
}

// Safe to repeat on a widget already watched: Qt keeps a filter object installed only once.
void SidewaysScroll::watchTree(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

void SidewaysScroll::wheelEvent(QWheelEvent* event) {
  QScrollBar* bar = horizontalScrollBar();
  // A sideways wheel or tilt first; else the ordinary wheel, down and right being "on".
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  double move = 0;
  // Pixel deltas are used unscaled when present; notches are the fallback. The sign flips because
  // Qt reports rolling down as negative.
  if (!pixels.isNull()) move = -(pixels.x() != 0 ? pixels.x() : pixels.y());
  else move = -(angle.x() != 0 ? angle.x() : angle.y()) / 120.0 * kPixelsPerNotch;
  // One notch down (-120) gives +90: from 150 with a maximum of 200 the target is 200. The next
  // notch finds the target equal to the value and is passed on.
  const int target = std::clamp(bar->value() + int(std::lround(move)), bar->minimum(), bar->maximum());
  if (move == 0 || target == bar->value()) {
    event->ignore();  // at that end: the page around the row scrolls instead
    return;
  }
  bar->setValue(target);
  event->accept();
}

void SidewaysScroll::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so the arrows are judged against the bar's range for the new size.
  QScrollArea::resizeEvent(event);
  placeArrows();
  updateArrows();
}

void SidewaysScroll::placeArrows() {
  const int y = (height() - kArrowSize) / 2;
  arrows_[0]->move(kArrowInset, y);
  // In a strip 300 wide and 60 high, this arrow lands at x 270, y 16.
  arrows_[1]->move(width() - kArrowSize - kArrowInset, y);
}

void SidewaysScroll::updateArrows() {
  QScrollBar* bar = horizontalScrollBar();
  arrows_[0]->setVisible(bar->value() > bar->minimum());
  arrows_[1]->setVisible(bar->value() < bar->maximum());
  // Raised each time so that the arrows stay above the viewport, their sibling, which would
  // otherwise cover them.
  for (QWidget* arrow : arrows_) arrow->raise();
}

bool SidewaysScroll::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
      // A child can arrive with children of its own, so its whole subtree is watched.
      if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watchTree(child);
      break;
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragging_ = false;
      // Global, because the item under the pointer moves with the row and its local coordinates
      // would shift during the drag. If an item ignores the press, its parent brings it here again
      // with the same values.
      pressX_ = e->globalPosition().x();
      pressValue_ = horizontalScrollBar()->value();
      break;  // the item still sees its press
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      // The button state is checked too, in case the release never came through this filter.
      if (!pressed_ || !(e->buttons() & Qt::LeftButton)) break;
      const double dx = e->globalPosition().x() - pressX_;
      if (!dragging_ && std::abs(dx) >= QApplication::startDragDistance()) dragging_ = true;
      if (dragging_) {
        // Counted from the press, not the last move, so rounding does not add up: pressed at x 300
        // with value 50, a pointer at 260 gives 90.
        horizontalScrollBar()->setValue(pressValue_ - int(std::lround(dx)));
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      // Kept in a local because both flags must be cleared on either way out.
      const bool dragged = dragging_;
      pressed_ = false;
      dragging_ = false;
      if (dragged) return true;  // a drag is no tap
      break;
    }
    default:
      break;
  }
  // QScrollArea itself filters its content widget to follow its resizes, so events not consumed
  // here must reach it.
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace app
