/*
 * Answers console queries on Linux: whether any standard stream is a terminal, and whether another
 * process is tracing this one. Requests to open or reopen a console report false. instance() hands
 * out the replacement if one is set, otherwise one shared object.
 */
#include "platform/console.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace platform {
namespace {

class LinuxConsole : public Console {
 public:
  bool attachToParent() override {
    return isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO);
  }

  bool debuggerPresent() override {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // The prefix is ten characters long, so the number follows it; zero means no tracer.
      if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
  }

  // A console window is never opened on this platform.
  bool allocate() override { return false; }
  bool reopenStdout() override { return false; }
  bool reopenStderr() override { return false; }
  void duplicateStdoutOnto(int fd) override { dup2(fileno(stdout), fd); }
};

Console* g_override = nullptr;

}  // namespace

Console& Console::instance() {
  static LinuxConsole real;
  return g_override ? *g_override : real;
}

void Console::setInstance(Console* console) { g_override = console; }

}  // namespace platform
