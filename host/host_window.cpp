#include "host/host_window.h"

#include <iostream>

#include <QEvent>

#include "host/plugin_registrant.h"
#include "host/recorder_channel.h"

namespace host {

HostWindow::HostWindow(const engine::Project& project) : project(project) {}

HostWindow::~HostWindow() { viewController.reset(); }

bool HostWindow::AfterCreate() {
  if (!Win32Window::AfterCreate()) return false;
  const QRect frame = ClientArea();
  viewController = std::make_unique<engine::ViewController>(frame.width(), frame.height(), project);
  if (!viewController->engine() || !viewController->view()) {
    std::cerr << viewController->error() << std::endl;
    return false;
  }
  RegisterAllPlugins(viewController->engine());
  InstallRecorderChannel(viewController->engine()->messenger());
  EmbedChild(viewController->view());
  viewController->engine()->setNextFrameCallback([this] {
    Reveal();
    // The plugins' slow start-up work (GStreamer rebuilds its plugin registry on a fresh account) begins once
    // the shown window has painted, so that it never holds the window back.
    if (viewController && viewController->engine()) {
      viewController->engine()->setNextFrameCallback(&StartPluginBackgroundWork);
    }
  });
  viewController->engine()->forceRedraw();
  return true;
}

namespace {

// The engine takes top-level messages as the Qt events they stand for.
QEvent::Type engineEventFor(platform::MessageKind kind) {
  switch (kind) {
    case platform::MessageKind::create:
      return QEvent::Create;
    case platform::MessageKind::destroy:
      return QEvent::Destroy;
    case platform::MessageKind::close:
      return QEvent::Close;
    case platform::MessageKind::size:
      return QEvent::Resize;
    case platform::MessageKind::activate:
      return QEvent::WindowActivate;
    case platform::MessageKind::dpiChanged:
      return QEvent::ScreenChangeInternal;
    case platform::MessageKind::colorizationChanged:
      return QEvent::ThemeChange;
    case platform::MessageKind::fontChange:
      return QEvent::ApplicationFontChange;
  }
  return QEvent::None;
}

}  // namespace

long HostWindow::HandleMessage(platform::NativeWindow* window, const platform::WindowMessage& message) {
  // A controller whose creation failed has no engine; it stays until the window goes and sees no messages.
  engine::Engine* engine = viewController ? viewController->engine() : nullptr;
  if (engine) {
    QEvent offered(engineEventFor(message.kind));
    if (auto result = engine->handleTopLevelWindowEvent(&offered)) return *result;
  }
  if (message.kind == platform::MessageKind::fontChange && engine) engine->reloadSystemFonts();
  return Win32Window::HandleMessage(window, message);
}

void HostWindow::BeforeDestroy() {
  // The field is cleared before the controller (and with it the engine) goes.
  if (auto controller = std::move(viewController)) controller.reset();
}

}  // namespace host
