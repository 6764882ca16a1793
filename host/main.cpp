// The host program's entry: console rule, apartment start-up, the engine project, the main window and the
// message loop. Exit code 0 after a normal run, 1 when the main window cannot be opened.
#include <sys/resource.h>

#include <QApplication>

#include "engine/engine.h"
#include "host/console.h"
#include "host/host_window.h"
#include "host/program_identity.h"
#include "platform/com.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/window_system.h"

int main(int argc, char** argv) {
  // Every peer connection of a call holds a few dozen descriptors (sockets, wake-up pipes) while it is open:
  // allow as many as the system lets this process have, not the usual soft limit of 1024.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  platform::setProcessArguments(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Lumenvale");
  QApplication::setQuitOnLastWindowClosed(false);  // only the main window's quit message ends the loop
  host::SetApplicationIdentity();

  auto& console = platform::Console::instance();
  if (!console.attachToParent() && console.debuggerPresent()) host::OpenDebugConsole();

  platform::comInitializeApartmentThreaded();

  engine::Project project("data");
  project.entrypointArguments = host::CollectLaunchArguments();

  int exitCode = 0;
  {
    host::HostWindow window(project);
    if (!window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720})) {
      exitCode = 1;
    } else {
      window.SetExitOnClose(true);
      platform::WindowSystem::instance().runMessageLoop();
      platform::comUninitialize();
      exitCode = 0;
    }
  }
  return exitCode;
}
