#include "app/ui/kit/focus_order.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace app {

namespace {

constexpr const char* kRootProperty = "lvTabOrderRoot";
constexpr const char* kPassProperty = "lvPassFocusThrough";

// The widgets of `layout` (and of the layouts nested in it), in its order.
void layoutWidgets(const QLayout* layout, QList<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (!item) continue;
    if (QWidget* w = item->widget()) {
      out << w;
    } else if (QLayout* inner = item->layout()) {
      layoutWidgets(inner, out);
    }
  }
}

// `parent`'s child views in the order they read: those in its layout first, in the layout's order, then the
// others as they were added. Windows of their own (pop-ups) are not part of the chain.
QList<QWidget*> orderedChildren(const QWidget* parent) {
  QList<QWidget*> children;
  for (QObject* o : parent->children()) {
    if (o->isWidgetType() && !static_cast<QWidget*>(o)->isWindow()) children << static_cast<QWidget*>(o);
  }
  if (!parent->layout()) return children;
  QList<QWidget*> inLayout;
  layoutWidgets(parent->layout(), inLayout);
  QList<QWidget*> ordered;
  QSet<const QWidget*> placed;  // a long list holds thousands of rows: no quadratic look-ups
  for (QWidget* w : inLayout) {
    if (w->parentWidget() == parent && !placed.contains(w)) {
      placed.insert(w);
      ordered << w;
    }
  }
  for (QWidget* w : children) {
    if (!placed.contains(w)) ordered << w;
  }
  return ordered;
}

void collectStops(const QWidget* parent, QList<QWidget*>& out) {
  for (QWidget* w : orderedChildren(parent)) {
    if (w->focusPolicy() & Qt::TabFocus) out << w;
    collectStops(w, out);
  }
}

// Orders the roots that asked for it, once per turn of the event loop, and scrolls keyboard focus into view.
class FocusWatch : public QObject {
 public:
  static FocusWatch* instance() {
    static QPointer<FocusWatch> watch;
    if (!watch) watch = new FocusWatch();
    return watch;
  }

  void schedule(QWidget* root) {
    if (!pending_.contains(root)) pending_ << root;
    if (!timer_.isActive()) timer_.start();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
        if (watched->isWidgetType() && static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
          for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
            if (w->property(kRootProperty).toBool()) {
              schedule(w);
              break;
            }
            if (w->isWindow()) break;
          }
        }
        break;
      case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (watched->isWidgetType() && reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
            reason != Qt::ActiveWindowFocusReason) {
          bringIntoView(static_cast<QWidget*>(watched));
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  FocusWatch() : QObject(qApp) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const auto roots = pending_;
      pending_.clear();
      for (const QPointer<QWidget>& root : roots) {
        if (root) applyTabOrder(root);
      }
    });
    qApp->installEventFilter(this);
  }

  // Every pass-through scroll area around `w` scrolls it into view, innermost first.
  static void bringIntoView(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
      auto* scroll = qobject_cast<QScrollArea*>(p);
      if (!scroll || !scroll->property(kPassProperty).toBool() || !scroll->widget()) continue;
      if (scroll->widget() == w || scroll->widget()->isAncestorOf(w)) scroll->ensureWidgetVisible(w, 8, 8);
    }
  }

  QList<QPointer<QWidget>> pending_;
  QTimer timer_;
};

}  // namespace

void applyTabOrder(QWidget* root) {
  if (!root) return;
  QList<QWidget*> stops;
  if (root->focusPolicy() & Qt::TabFocus) stops << root;
  collectStops(root, stops);
  for (qsizetype i = 1; i < stops.size(); ++i) {
    if (stops[i - 1]->nextInFocusChain() != stops[i]) QWidget::setTabOrder(stops[i - 1], stops[i]);
  }
}

void keepTabOrder(QWidget* root) {
  if (!root) return;
  root->setProperty(kRootProperty, true);
  FocusWatch::instance();
  applyTabOrder(root);
}

void passFocusThrough(QScrollArea* scroll) {
  FocusWatch::instance();
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setProperty(kPassProperty, true);
}

}  // namespace app
