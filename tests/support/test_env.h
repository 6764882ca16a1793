// Helpers shared by tests: folders, event-loop waiting, and running a coroutine to completion.
#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

namespace testenv {

// Sets an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), previous_(qgetenv(name)) { qputenv(name, value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (previous_.isNull()) qunsetenv(name_);
    else qputenv(name_, previous_);
  }

 private:
  const char* name_;
  QByteArray previous_;
};

// The build folder (where screenshots and other artefacts go) and the source folder.
QString buildDir();
QString sourceDir();
// A folder under the build folder for a test's artefacts, created if needed.
QString artefactDir(const QString& name);

// Runs the event loop until pred() holds or the time-out passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for a while.
void spin(std::chrono::milliseconds duration);

// Runs a task to completion on the event loop and returns its value.
// Runs `body` (a coroutine) on the event loop until it finishes; an exception it throws is rethrown here.
void runToCompletion(const std::function<QCoro::Task<void>()>& body, std::chrono::milliseconds timeout);

// Runs a task to completion and returns its value; an exception thrown by the task is rethrown here.
template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::optional<T> result;
  runToCompletion([&]() -> QCoro::Task<void> { result = co_await std::move(task); }, timeout);
  return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  runToCompletion([&]() -> QCoro::Task<void> { co_await std::move(task); }, timeout);
}

// Runs `work` on a thread of its own and waits for it at most `limit`. Work still running then cannot be
// stopped: the process ends at once, naming `what`, so that a call that blocks or reads without end fails
// the test instead of hanging it or filling the memory.
void finishesWithin(std::chrono::milliseconds limit, const char* what, const std::function<void()>& work);

}  // namespace testenv
