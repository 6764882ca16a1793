// A reusable host for one top-level window: registers the window class once per process, creates the
// window scaled to its monitor's DPI, routes messages to a virtual handler, keeps one embedded child sized
// to the client area, follows the desktop's light or dark setting and posts the quit message when destroyed.
// Main thread only.
#pragma once

#include <string>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "platform/window_system.h"

namespace host {

// The window class's name.
inline constexpr const char* kWindowClassName = "LUMENVALE_HOST_WINDOW";

struct WindowClassKeeper {
  bool registered = false;
  static WindowClassKeeper& get();
};

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    unsigned width;
    unsigned height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Title, origin and size in logical pixels (96 DPI).
  bool OpenWindow(const std::u16string& title, const Point& origin, const Size& size);
  void TearDown();
  QRect ClientArea() const;
  void EmbedChild(QWidget* child);
  void SetExitOnClose(bool quit);
  bool Reveal();

  platform::NativeWindow* handle() const { return windowHandle; }

  // The class's window procedure.
  static long RouteWindowMessage(platform::NativeWindow* window, const platform::WindowMessage& message);

  static int activeWindowCount;

 protected:
  virtual long HandleMessage(platform::NativeWindow* window, const platform::WindowMessage& message);
  virtual bool AfterCreate();
  virtual void BeforeDestroy();

  platform::NativeWindow* windowHandle = nullptr;
  QPointer<QWidget> childContent;
  bool quitOnClose = false;
};

// Gives the window a dark title bar when the desktop prefers dark, a light one when it prefers light; an
// unreadable setting changes nothing.
void ApplyTitleBarTheme(platform::NativeWindow* window);

}  // namespace host
