// The process's terminal, in the terms the host's start-up uses: attach to the parent's console, allocate one,
// reopen the standard streams, and whether a debugger is attached.
//
// On Linux a process inherits its parent's terminal: "attaching" succeeds when a standard stream is a
// terminal. No console is ever allocated. The debugger check reads TracerPid from /proc/self/status.
// Main thread only; nothing here blocks.
#pragma once

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual bool attachToParent() = 0;
  virtual bool debuggerPresent() = 0;
  virtual bool allocate() = 0;
  // Reopens stdout (or stderr) on the console; false when that fails.
  virtual bool reopenStdout() = 0;
  virtual bool reopenStderr() = 0;
  // Duplicates stdout's descriptor onto the given one.
  virtual void duplicateStdoutOnto(int fd) = 0;

  // The process's console layer; tests replace it.
  static Console& instance();
  static void setInstance(Console* console);  // null restores the real one
};

}  // namespace platform
