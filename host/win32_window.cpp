/*
 * Wraps one native top-level window in an object that subclasses extend through HandleMessage,
 * AfterCreate and BeforeDestroy. OpenWindow passes the object to createWindow; the create message
 * brings it to RouteWindowMessage, which stores it on the window so that later messages reach that
 * object's HandleMessage. The objects share one window class, registered by the first OpenWindow
 * and removed when the last object is torn down.
 */
#include "host/win32_window.h"

#include "host/program_identity.h"
#include "platform/color_scheme.h"

namespace host {

int Win32Window::activeWindowCount = 0;

WindowClassKeeper& WindowClassKeeper::get() {
  static WindowClassKeeper keeper;
  return keeper;
}

namespace {

platform::WindowSystem& windows() { return platform::WindowSystem::instance(); }

// The desktop's colour-scheme changes reach every window as a colourisation message.
void watchColorSchemeOnce() {
  // Has its own flag because the window class can be unregistered and registered again, while the
  // watcher must be added only once.
  static bool watching = false;
  if (watching) return;
  watching = true;
  platform::ColorScheme::instance().watch([] {
    windows().broadcast({platform::MessageKind::colorizationChanged});
  });
}

}  // namespace

Win32Window::Win32Window() { ++activeWindowCount; }

Win32Window::~Win32Window() {
  // Lowered before TearDown, which drops the window class at zero. A subclass's BeforeDestroy no
  // longer runs from here, since the derived part is already gone.
  --activeWindowCount;
  TearDown();
}

bool Win32Window::OpenWindow(const std::u16string& title, const Point& origin, const Size& size) {
  TearDown();

  auto& keeper = WindowClassKeeper::get();
  if (!keeper.registered) {
    windows().registerClass(kWindowClassName, &Win32Window::RouteWindowMessage, ProgramIcon());
    keeper.registered = true;
    watchColorSchemeOnce();
  }

  const int dpi = windows().dpiNearest(QPoint(origin.x, origin.y));
  const double scale = dpi / 96.0;
  // At 144 DPI the scale is 1.5, so a 1280 x 720 window becomes 1920 x 1080; fractions are cut
  // off.
  const QRect rect(static_cast<int>(origin.x * scale), static_cast<int>(origin.y * scale),
                   static_cast<int>(size.width * scale), static_cast<int>(size.height * scale));
  platform::NativeWindow* window = windows().createWindow(kWindowClassName, title, rect, this);
  if (!window) return false;

  ApplyTitleBarTheme(window);
  return AfterCreate();
}

long Win32Window::RouteWindowMessage(platform::NativeWindow* window, const platform::WindowMessage& message) {
  if (message.kind == platform::MessageKind::create) {
    auto* self = static_cast<Win32Window*>(message.createParam);
    window->userData = self;
    // Non-client DPI scaling is the window manager's on this platform; nothing to enable.
    if (self) self->windowHandle = window;
    return windows().defaultProcessing(window, message);
  }
  if (auto* self = static_cast<Win32Window*>(window->userData)) return self->HandleMessage(window, message);
  return windows().defaultProcessing(window, message);
}

long Win32Window::HandleMessage(platform::NativeWindow* window, const platform::WindowMessage& message) {
  switch (message.kind) {
    case platform::MessageKind::destroy:
      windowHandle = nullptr;
      TearDown();
      if (quitOnClose) windows().postQuit(0);
      return 0;
    case platform::MessageKind::dpiChanged:
      window->setRect(message.suggested);
      return 0;
    case platform::MessageKind::size:
      // childContent is a QPointer and reads null once the widget is deleted, so a child that has
      // gone is skipped.
      if (childContent && windowHandle) windowHandle->moveChild(childContent, ClientArea());
      return 0;
    case platform::MessageKind::activate:
      if (childContent && windowHandle) windowHandle->focusChild(childContent);
      return 0;
    case platform::MessageKind::colorizationChanged:
      ApplyTitleBarTheme(window);
      return 0;
    default:
      return windows().defaultProcessing(windowHandle ? windowHandle : window, message);
  }
}

bool Win32Window::AfterCreate() { return true; }

void Win32Window::BeforeDestroy() {}

void Win32Window::TearDown() {
  // Runs on every call, even without a window, so overrides have to bear being called more than
  // once.
  BeforeDestroy();
  if (windowHandle) {
    platform::NativeWindow* window = windowHandle;
    // Cleared before the call so that a destroy message arriving during it cannot lead to a second
    // destroyWindow.
    windowHandle = nullptr;
    windows().destroyWindow(window);
  }
  // Each object counts itself while it lives, so this holds only when the last one is being
  // destructed.
  if (activeWindowCount == 0) {
    windows().unregisterClass(kWindowClassName);
    WindowClassKeeper::get().registered = false;
  }
}

QRect Win32Window::ClientArea() const { return windowHandle ? windowHandle->clientRect() : QRect(); }

void Win32Window::EmbedChild(QWidget* child) {
  childContent = child;
  if (!windowHandle || !child) return;
  windowHandle->embedChild(child);
  windowHandle->moveChild(child, ClientArea());
  windowHandle->focusChild(child);
}

void Win32Window::SetExitOnClose(bool quit) { quitOnClose = quit; }

bool Win32Window::Reveal() { return windowHandle ? windowHandle->show() : false; }

void ApplyTitleBarTheme(platform::NativeWindow* window) {
  if (!window) return;
  const auto light = platform::ColorScheme::instance().appsUseLightTheme();
  if (!light) return;
  // The setting tells whether apps use the light theme: 0 turns the dark title bar on, 1 turns it
  // off.
  window->setDarkTitleBar(*light == 0);
}

}  // namespace host
