#include "app/ui/kit/tap_target.h"

#include <QAbstractButton>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

constexpr const char* kTagName = "lvTapTag";
constexpr const char* kInertProperty = "lvInert";

QPointer<QWidget>& activating() {
  static QPointer<QWidget> widget;
  return widget;
}
int activationSerial = 0;

// What a widget is to assistive technology and what a press does; also draws the focus ring.
class TapTag : public QObject {
 public:
  TapTag(QWidget* owner, QAccessible::Role role, std::function<void()> activate, TapOptions options)
      : QObject(owner), role_(role), activate_(std::move(activate)), options_(std::move(options)) {
    setObjectName(kTagName);
  }

  QAccessible::Role role() const { return role_; }
  bool acts() const { return bool(activate_); }
  std::optional<bool> checked() const { return options_.checked ? options_.checked() : std::nullopt; }
  std::optional<bool> selected() const { return options_.selected ? options_.selected() : std::nullopt; }

  bool activate() {
    auto* w = static_cast<QWidget*>(parent());
    if (!activate_ || !w->isEnabled()) return false;
    // The action may delete the widget (a sheet row that closes its sheet): keep a copy.
    auto action = activate_;
    activating() = w;
    const int serial = ++activationSerial;
    // Kept until the next turn of the event loop: an action may open what follows on that turn.
    QTimer::singleShot(0, [serial] {
      if (serial == activationSerial) activating() = nullptr;
    });
    action();
    return true;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (acts() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
          activate();
          return true;
        }
        return false;
      }
      case QEvent::FocusIn: {
        // The ring shows for focus moved by the keyboard, not for focus a window hands out on activation.
        // Focus that comes back from a pop-up (a menu this control opened) keeps the ring it had.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason) {
          keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::ShortcutFocusReason;
        }
        w->update();
        return false;
      }
      case QEvent::FocusOut:
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) keyboardFocus_ = false;
        w->update();
        return false;
      case QEvent::Paint: {
        if (painting_ || !w->hasFocus() || !keyboardFocus_ || !acts()) return false;
        // The widget paints itself (through any other filters), then the ring goes on top.
        painting_ = true;
        QCoreApplication::sendEvent(w, event);
        painting_ = false;
        QPainter p(w);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = (options_.ringRect ? options_.ringRect() : QRectF(w->rect())).adjusted(1.5, 1.5, -1.5, -1.5);
        const double radius = options_.ringRadius ? options_.ringRadius() : r.height() / 2;
        p.setPen(QPen(LvPalette::of(w).accent, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, std::max(0.0, radius - 1.5), std::max(0.0, radius - 1.5));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QAccessible::Role role_;
  std::function<void()> activate_;
  TapOptions options_;
  bool painting_ = false;
  bool keyboardFocus_ = false;
};

TapTag* tagOf(const QObject* object) {
  return object ? object->findChild<TapTag*>(kTagName, Qt::FindDirectChildrenOnly) : nullptr;
}

class TapAccessible : public QAccessibleWidget {
 public:
  TapAccessible(QWidget* widget, TapTag* tag) : QAccessibleWidget(widget, tag->role()), tag_(tag) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (tag_) {
      if (std::optional<bool> c = tag_->checked()) {
        s.checkable = true;
        s.checked = *c;
      }
      if (std::optional<bool> on = tag_->selected()) {
        s.selectable = true;
        s.selected = *on;
      }
    }
    return s;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (tag_ && tag_->acts() && widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& name) override {
    if (name == pressAction() && tag_) {
      tag_->activate();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QPointer<TapTag> tag_;
};

// Enter on a stock button: a click, as Space gives (Space presses on the key and clicks on its release).
class EnterClick : public QObject {
 public:
  explicit EnterClick(QAbstractButton* button) : QObject(button) { setObjectName("lvEnterClick"); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();  // may delete the button
    return true;
  }
};

// The pop-ups shown in the tree, and the application's interface that lists them after its windows.
QList<QPointer<QWidget>>& treePopups() {
  static QList<QPointer<QWidget>> popups;
  return popups;
}

class TreeApplication : public QAccessibleApplication {
 public:
  int childCount() const override { return QAccessibleApplication::childCount() + int(extra().size()); }
  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QWidget*> popups = extra();
    index -= windows;
    return index < popups.size() ? QAccessible::queryAccessibleInterface(popups[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int at = QAccessibleApplication::indexOfChild(child);
    if (at >= 0 || !child) return at;
    const int found = int(extra().indexOf(child->object()));
    return found < 0 ? -1 : QAccessibleApplication::childCount() + found;
  }

 private:
  // Shown pop-ups that the application's own list leaves out.
  static QList<QWidget*> extra() {
    QList<QWidget*> list;
    treePopups().removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
    for (const QPointer<QWidget>& p : treePopups()) {
      if (p->isVisible() && p->windowType() == Qt::Popup) list << p;
    }
    return list;
  }
};

QAccessibleInterface* applicationFactory(const QString&, QObject* object) {
  return object == qApp ? new TreeApplication : nullptr;
}

// What assistive technology sees of a scroll area: as Qt shows it (the viewport, then the containers of the
// scroll bars on show and the corner widget), but asked for a child past the end it answers null. A screen
// reader reads the count and then asks for each child; a scroll bar that hides in between would otherwise
// have Qt's own interface index past its list and crash.
class ScrollAreaAccessible : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

  bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
  int childCount() const override { return int(parts().size()); }
  QAccessibleInterface* child(int index) const override {
    const QWidgetList list = parts();
    return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return int(parts().indexOf(static_cast<QWidget*>(child->object())));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    if (!area()->isVisible()) return nullptr;
    for (QWidget* part : parts()) {
      if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y)) {
        return QAccessible::queryAccessibleInterface(part);
      }
    }
    return nullptr;
  }

 private:
  QScrollArea* area() const { return static_cast<QScrollArea*>(widget()); }
  QWidgetList parts() const {
    QWidgetList list;
    if (QWidget* viewport = area()->viewport()) list << viewport;
    for (QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
      if (bar && bar->isVisible() && bar->parentWidget()) list << bar->parentWidget();
    }
    if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible()) list << corner;
    return list;
  }
};

QAccessibleInterface* tapAccessibleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (TapTag* tag = tagOf(object)) return new TapAccessible(static_cast<QWidget*>(object), tag);
  // Asked first with the most derived class name, so this covers the subclasses of QScrollArea too.
  if (auto* area = qobject_cast<QScrollArea*>(object)) return new ScrollAreaAccessible(area);
  return nullptr;
}

void ensureFactory() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(tapAccessibleFactory);
}

}  // namespace

void installAccessibleKit() { ensureFactory(); }

void makeTappable(QWidget* widget, const QString& name, std::function<void()> activate, TapOptions options) {
  ensureFactory();
  if (TapTag* old = tagOf(widget)) {
    widget->removeEventFilter(old);
    delete old;
  }
  auto* tag = new TapTag(widget, options.role, std::move(activate), std::move(options));
  widget->installEventFilter(tag);
  widget->setFocusPolicy(Qt::TabFocus);
  widget->setAccessibleName(name);
}

void makeAccessible(QWidget* widget, QAccessible::Role role, const QString& name) {
  ensureFactory();
  if (!tagOf(widget)) new TapTag(widget, role, {}, {});
  widget->setAccessibleName(name);
}

bool pressAccessibly(QWidget* widget) {
  TapTag* tag = tagOf(widget);
  return tag && tag->activate();
}

void announceStateChange(QWidget* widget) {
  if (!widget || !QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.checked = true;
  changed.selected = true;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

void clickOnEnter(QAbstractButton* button) {
  if (!button || button->findChild<EnterClick*>("lvEnterClick", Qt::FindDirectChildrenOnly)) return;
  button->installEventFilter(new EnterClick(button));
}

void showInAccessibleTree(QWidget* popup) {
  static const bool installed = [] {
    QAccessible::installFactory(applicationFactory);
    // An interface made for the application before the factory was there is dropped, so the next one asked
    // for is ours.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    if (app && !dynamic_cast<TreeApplication*>(app)) {
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(app));
    }
    return true;
  }();
  (void)installed;
  if (popup && !treePopups().contains(popup)) treePopups() << popup;
}

QWidget* activatingControl() { return activating().data(); }

void setInert(QWidget* widget, bool inert) {
  if (!widget || inert == isInert(widget)) return;
  if (inert) {
    if (!widget->isEnabled()) return;  // disabled by its owner: nothing to take back later
    // Marked first: widgets that repaint on the change ask drawsEnabled() while it happens.
    widget->setProperty(kInertProperty, true);
    widget->setEnabled(false);
  } else {
    widget->setEnabled(true);
    widget->setProperty(kInertProperty, QVariant());
  }
}

bool isInert(const QWidget* widget) { return widget && widget->property(kInertProperty).toBool(); }

bool drawsEnabled(const QWidget* widget) {
  if (!widget) return false;
  if (widget->isEnabled()) return true;
  // Disabled: by its owner (it or an ancestor below the inert one was switched off) or only by being inert.
  bool inertAbove = false;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (isInert(w)) {
      inertAbove = true;
      break;
    }
    if (w->testAttribute(Qt::WA_ForceDisabled)) return false;
    if (w->isWindow()) break;
  }
  return inertAbove;
}

}  // namespace app
