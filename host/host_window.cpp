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
  viewController->engine()->setNextFrameCallback([this] { Reveal(); });
  viewController->engine()->forceRedraw();
  return true;
}

long HostWindow::HandleMessage(platform::NativeWindow* window, const platform::WindowMessage& message) {
  if (viewController) {
    // The engine sees top-level messages first; it handles none of these kinds today.
    QEvent offered(QEvent::None);
    if (auto result = viewController->engine()->handleTopLevelWindowEvent(&offered)) return *result;
  }
  if (message.kind == platform::MessageKind::fontChange && viewController) {
    viewController->engine()->reloadSystemFonts();
  }
  return Win32Window::HandleMessage(window, message);
}

void HostWindow::BeforeDestroy() {
  if (viewController) {
    auto controller = std::move(viewController);
    viewController = nullptr;
    controller.reset();
  }
}

}  // namespace host
