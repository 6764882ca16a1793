#include "support/test_env.h"

#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace testenv {

QString buildDir() {
  const QString dir = qEnvironmentVariable("LV_BUILD_DIR");
  return dir.isEmpty() ? QDir::currentPath() : dir;
}

QString sourceDir() { return qEnvironmentVariable("LV_SOURCE_DIR"); }

QString artefactDir(const QString& name) {
  const QString dir = buildDir() + "/test-artefacts/" + name;
  QDir().mkpath(dir);
  return dir;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() >= timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

void spin(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

void runToCompletion(const std::function<QCoro::Task<void>()>& body, std::chrono::milliseconds timeout) {
  std::exception_ptr failure;
  bool done = false;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      co_await body();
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

void finishesWithin(std::chrono::milliseconds limit, const char* what, const std::function<void()>& work) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  std::thread runner([state, work] {
    work();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (!state->changed.wait_for(lock, limit, [&] { return state->done; })) {
    std::fprintf(stderr, "FAILED: %s did not finish within %lld ms\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

}  // namespace testenv
