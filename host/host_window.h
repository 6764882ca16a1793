// The main window: a Win32Window that creates the engine's view controller at the client size, registers
// the plugins and the recorder channel, embeds the engine's view and shows itself on the engine's first frame.
#pragma once

#include <memory>

#include "engine/engine.h"
#include "host/win32_window.h"

namespace host {

class HostWindow : public Win32Window {
 public:
  explicit HostWindow(const engine::Project& project);
  ~HostWindow() override;

  engine::ViewController* controller() const { return viewController.get(); }

 protected:
  bool AfterCreate() override;
  long HandleMessage(platform::NativeWindow* window, const platform::WindowMessage& message) override;
  void BeforeDestroy() override;

 private:
  engine::Project project;
  std::unique_ptr<engine::ViewController> viewController;
};

}  // namespace host
