// Top-level windows in the terms of the host's main window: a window class with one window procedure,
// windows created at a device-pixel rectangle, messages routed to the procedure, default processing, a quit
// message and a message loop.
//
// The Linux implementation makes each window a Qt top-level widget. Rectangles are in device pixels; the
// layer converts to Qt's device-independent units with the screen's pixel ratio, so nothing is scaled twice.
// Qt events become messages: close -> close (default processing destroys the window, which sends destroy),
// resize -> size, activation -> activate, a screen or pixel-ratio change -> dpiChanged with the suggested
// rectangle, an application font change -> fontChange; colorizationChanged is sent by the colour-scheme
// watcher. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPoint>
#include <QRect>

class QIcon;
class QWidget;
class QScreen;

namespace platform {

class NativeWindow;

enum class MessageKind { create, destroy, close, size, activate, dpiChanged, colorizationChanged, fontChange };

struct WindowMessage {
  MessageKind kind;
  QRect suggested{};      // dpiChanged: the rectangle the system suggests, in device pixels
  void* createParam = nullptr;  // create: the parameter given to createWindow
};

using WindowProcedure = std::function<long(NativeWindow* window, const WindowMessage& message)>;

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  void* userData = nullptr;

  virtual QRect clientRect() const = 0;  // device pixels, origin 0,0
  virtual QRect frameRect() const = 0;   // device pixels, on the desktop
  virtual void setRect(const QRect& devicePixels) = 0;
  virtual bool show() = 0;  // true when it was visible before
  virtual bool isVisible() const = 0;
  virtual void embedChild(QWidget* child) = 0;
  virtual void moveChild(QWidget* child, const QRect& devicePixels) = 0;
  virtual void focusChild(QWidget* child) = 0;
  virtual void setDarkTitleBar(bool dark) = 0;
  virtual QWidget* widget() = 0;  // the Qt widget, or null for test doubles
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // A class's windows carry its icon (the picture task bars and window switchers show for them).
  virtual bool registerClass(const std::string& name, WindowProcedure procedure, const QIcon& icon) = 0;
  virtual void unregisterClass(const std::string& name) = 0;
  // Creates a hidden window; the procedure gets the create message before this returns. Null on failure.
  virtual NativeWindow* createWindow(const std::string& className, const std::u16string& title,
                                     const QRect& devicePixels, void* createParam) = 0;
  // Destroys the window: the procedure gets the destroy message, then the window object is gone.
  virtual void destroyWindow(NativeWindow* window) = 0;
  // What the system does with a message the procedure leaves alone.
  virtual long defaultProcessing(NativeWindow* window, const WindowMessage& message) = 0;
  // The dots per inch of the screen nearest a desktop point.
  virtual int dpiNearest(const QPoint& point) = 0;
  virtual void postQuit(int exitCode) = 0;
  // Runs messages until the quit message; returns its exit code.
  virtual int runMessageLoop() = 0;

  // Sends a message to every window of this system (the colour-scheme watcher uses it).
  virtual void broadcast(const WindowMessage& message) = 0;

  static WindowSystem& instance();
  static void setInstance(WindowSystem* system);  // null restores the real one
};

}  // namespace platform
