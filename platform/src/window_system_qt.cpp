/*
 * Puts a window system with named classes, window procedures and messages on top of Qt widgets. A
 * registered class supplies the procedure for the windows created from it; Qt events on a window
 * are turned into messages and routed to that procedure, which may hand them back to default
 * processing. Callers work in device pixels and Qt in logical ones, so rectangles are converted at
 * this border with the screen's ratio. The set of live windows decides who receives broadcasts and
 * whether a window can still be destroyed.
 */
#include "platform/window_system.h"

#include <map>
#include <set>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#if LV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace platform {
namespace {

double ratioOf(const QWidget* widget) {
  if (widget && widget->screen()) return widget->screen()->devicePixelRatio();
  if (auto* primary = QGuiApplication::primaryScreen()) return primary->devicePixelRatio();
  return 1.0;
}

QRect toDevice(const QRect& r, double ratio) {
  return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio),
               qRound(r.height() * ratio));
}

QRect toLogical(const QRect& r, double ratio) {
  return QRect(qRound(r.x() / ratio), qRound(r.y() / ratio), qRound(r.width() / ratio),
               qRound(r.height() / ratio));
}

class QtWindowSystem;

class QtNativeWindow : public QWidget, public NativeWindow {
 public:
  QtNativeWindow(QtWindowSystem* system, WindowProcedure procedure)
      : system_(system), procedure_(std::move(procedure)) {
    // Closing must not free the widget: destroyWindow alone ends its life, after the procedure has
    // had its destroy message.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }

  void route(const WindowMessage& message) {
    if (procedure_) procedure_(this, message);
  }

  void watchScreen() {
    // The handle is null until the native window exists, so show() calls this after showing. The
    // flag keeps repeated shows from connecting the signal again.
    if (auto* handle = windowHandle(); handle && !screenWatched_) {
      screenWatched_ = true;
      lastRatio_ = ratioOf(this);
      QObject::connect(handle, &QWindow::screenChanged, this, [this](QScreen*) { ratioMayHaveChanged(); });
    }
  }

  QRect clientRect() const override {
    const QSize device = (QSizeF(size()) * ratioOf(this)).toSize();
    return QRect(QPoint(0, 0), device);
  }
  QRect frameRect() const override { return toDevice(geometry(), ratioOf(this)); }
  void setRect(const QRect& devicePixels) override { setGeometry(toLogical(devicePixels, ratioOf(this))); }
  bool show() override {
    const bool was = isVisible();
    showNormal();
    watchScreen();
    return was;
  }
  bool isVisible() const override { return QWidget::isVisible(); }
  // setParent() hides a widget, so it has to be shown again afterwards.
  void embedChild(QWidget* child) override {
    child->setParent(this);
    child->show();
  }
  void moveChild(QWidget* child, const QRect& devicePixels) override {
    child->setGeometry(toLogical(devicePixels, ratioOf(this)));
    child->update();
  }
  void focusChild(QWidget* child) override { child->setFocus(Qt::ActiveWindowFocusReason); }
  void setDarkTitleBar(bool dark) override;
  QWidget* widget() override { return this; }

 protected:
  // The event is refused before routing, so Qt leaves the window open. A procedure that passes the
  // message to defaultProcessing gets it destroyed; one that does not keeps it open.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the procedure decides; default processing destroys the window
    route({MessageKind::close});
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    route({MessageKind::size});
  }
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::WindowActivate:
        route({MessageKind::activate});
        break;
      case QEvent::ApplicationFontChange:
        route({MessageKind::fontChange});
        break;
      // A screen change may arrive both here and through the signal connected in watchScreen().
      // The first call stores the new ratio and the second then finds no difference, so one change
      // gives one message.
      case QEvent::ScreenChangeInternal:
        ratioMayHaveChanged();
        break;
      default:
        break;
    }
    return QWidget::event(event);
  }

 private:
  void ratioMayHaveChanged() {
    const double ratio = ratioOf(this);
    if (qFuzzyCompare(ratio, lastRatio_)) return;
    // The suggested rectangle keeps the logical size at the new pixel density.
    const QRect frame = frameRect();
    const QRect suggested(frame.topLeft(), (QSizeF(frame.size()) * (ratio / lastRatio_)).toSize());
    // Stored before routing: the procedure may move the window in response, and a nested check
    // must compare with the new ratio.
    lastRatio_ = ratio;
    route({MessageKind::dpiChanged, suggested});
  }

  QtWindowSystem* system_;
  WindowProcedure procedure_;
  bool screenWatched_ = false;
  double lastRatio_ = 1.0;
};

void QtNativeWindow::setDarkTitleBar(bool dark) {
#if LV_HAVE_XCB
  // Window managers that honour it draw a dark or light decoration for this property.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Null when Qt runs on another platform, such as Wayland; the title bar is then left as it is.
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  const char* name = "_GTK_THEME_VARIANT";
  // Both atoms are requested before either reply is awaited, which costs one round trip instead of
  // two. The 11 is the length of "UTF8_STRING".
  auto atomCookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name);
  auto typeCookie = xcb_intern_atom(connection, 0, 11, "UTF8_STRING");
  auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
  auto* type = xcb_intern_atom_reply(connection, typeCookie, nullptr);
  if (atom && type) {
    const char* value = dark ? "dark" : "light";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(winId()), atom->atom,
                        type->atom, 8, static_cast<uint32_t>(strlen(value)), value);
    // xcb buffers requests, so without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection);
  }
  // xcb replies are allocated with malloc and belong to the caller; free() accepts the null of a
  // failed one.
  free(atom);
  free(type);
#else
  (void)dark;
#endif
}

// The screen whose area lies closest to a point outside every screen; the primary one when there are none.
QScreen* nearestScreen(const QPoint& point) {
  QScreen* nearest = QGuiApplication::primaryScreen();
  qint64 best = -1;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    const qint64 dx = point.x() < area.left() ? area.left() - point.x()
                      : point.x() > area.right() ? point.x() - area.right() : 0;
    const qint64 dy = point.y() < area.top() ? area.top() - point.y()
                      : point.y() > area.bottom() ? point.y() - area.bottom() : 0;
    // Squared distance to the nearest edge, 0 along an axis where the point lies within the
    // screen's span. For a 1920x1080 screen at the origin and the point (2019, 500), right() is
    // 1919, so dx is 100, dy 0 and the distance 10000. On a tie the earlier screen stays.
    const qint64 distance = dx * dx + dy * dy;
    if (best < 0 || distance < best) {
      best = distance;
      nearest = screen;
    }
  }
  return nearest;
}

class QtWindowSystem : public WindowSystem {
 public:
  bool registerClass(const std::string& name, WindowProcedure procedure, const QIcon& icon) override {
    // A name already taken is refused and the first registration stands.
    if (classes_.count(name)) return false;
    classes_[name] = {std::move(procedure), icon};
    return true;
  }
  void unregisterClass(const std::string& name) override { classes_.erase(name); }

  NativeWindow* createWindow(const std::string& className, const std::u16string& title,
                             const QRect& devicePixels, void* createParam) override {
    auto it = classes_.find(className);
    if (it == classes_.end() || !qApp) return nullptr;
    // The window gets its own copy of the procedure, so unregistering the class later does not
    // affect it.
    auto* window = new QtNativeWindow(this, it->second.procedure);
    window->setWindowTitle(QString::fromStdU16String(title));
    if (!it->second.icon.isNull()) window->setWindowIcon(it->second.icon);
    // The window has not been placed yet, so the primary screen's ratio applies: at 1.5, a
    // requested 1200x900 becomes 800x600 logical.
    const double ratio = ratioOf(nullptr);
    window->setGeometry(toLogical(devicePixels, ratio));
    // Entered before the create message, so that calls the procedure makes from there already find
    // the window in the set.
    windows_.insert(window);
    window->route({MessageKind::create, {}, createParam});
    window->winId();  // the native window exists from here on, still hidden
    return window;
  }

  void destroyWindow(NativeWindow* window) override {
    auto* qt = static_cast<QtNativeWindow*>(window);
    if (!windows_.count(qt)) return;
    // Removed before routing, so a destroyWindow call made from the destroy handler returns at
    // once instead of recursing.
    windows_.erase(qt);
    qt->route({MessageKind::destroy});
    qt->userData = nullptr;  // gone for its owner: nothing routed after this reaches the owning object
    qt->hide();
    // Deletion waits for the event loop, because this may run inside the window's own closeEvent.
    qt->deleteLater();
  }

  long defaultProcessing(NativeWindow* window, const WindowMessage& message) override {
    if (message.kind == MessageKind::close) destroyWindow(window);
    return 0;
  }

  int dpiNearest(const QPoint& point) override {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = nearestScreen(point);
    // A ratio of 1 counts as 96 dpi, so 1.5 gives 144.
    return screen ? qRound(96.0 * screen->devicePixelRatio()) : 96;
  }

  void postQuit(int exitCode) override {
    // Queued, because exit() does nothing before the event loop runs; this way a quit posted early
    // takes effect once it does.
    QMetaObject::invokeMethod(
        qApp, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
  }

  int runMessageLoop() override { return QCoreApplication::exec(); }

  void broadcast(const WindowMessage& message) override {
    // Handlers may destroy or create windows while this runs. The copy keeps the iteration valid,
    // the lookup skips windows destroyed meanwhile, and new ones do not get this message.
    const auto windows = windows_;
    for (auto* window : windows) {
      if (windows_.count(window)) window->route(message);
    }
  }

 private:
  struct WindowClass {
    WindowProcedure procedure;
    QIcon icon;
  };
  std::map<std::string, WindowClass> classes_;
  std::set<QtNativeWindow*> windows_;
};

// Replaces the Qt implementation while set; null brings it back. The pointer is not owned, so the
// replacement must live as long as it is installed.
WindowSystem* g_override = nullptr;

}  // namespace

WindowSystem& WindowSystem::instance() {
  static QtWindowSystem real;
  return g_override ? *g_override : real;
}

void WindowSystem::setInstance(WindowSystem* system) { g_override = system; }

}  // namespace platform
