// Helpers shared by tests: folders, event-loop waiting, and running a coroutine to completion.
#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <functional>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

namespace testenv {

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
// An exception thrown by the task is rethrown here.
template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      result = co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto running = wrapper();
  waitUntil([&] { return done; }, timeout);
  if (!done) throw std::runtime_error("task did not finish in time");
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::exception_ptr failure;
  bool done = false;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto running = wrapper();
  waitUntil([&] { return done; }, timeout);
  if (!done) throw std::runtime_error("task did not finish in time");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace testenv
