// Waiting for a task with a limit: the task runs on to its end either way (its failure is swallowed), the
// waiter resumes when it completes or when the limit passes, whichever comes first.
#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace app {

class TaskGate : public QObject {
  Q_OBJECT
 public:
  bool isOpen() const { return open_; }
  void open() {
    open_ = true;
    Q_EMIT opened();
  }

 Q_SIGNALS:
  void opened();

 private:
  bool open_ = false;
};

// True when the task completed within the limit.
inline QCoro::Task<bool> waitAtMost(QCoro::Task<void> task, std::chrono::milliseconds limit) {
  auto gate = std::make_shared<TaskGate>();
  auto running = [](QCoro::Task<void> t, std::shared_ptr<TaskGate> g) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    g->open();
  }(std::move(task), gate);
  if (gate->isOpen()) co_return true;
  auto waiting = qCoro(gate.get(), &TaskGate::opened, limit);
  co_await std::move(waiting);
  co_return gate->isOpen();
}

}  // namespace app
