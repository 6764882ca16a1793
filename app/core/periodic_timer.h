// Periodic timers behind a small interface so that state objects can be driven by a manual clock in tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QTimer>

namespace app {

class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
  // Stops the timer; no tick runs afterwards. Safe to call more than once.
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

// Starts a periodic timer that calls tick every interval until cancelled or destroyed.
using TimerFactory =
    std::function<std::unique_ptr<PeriodicTimer>(std::chrono::milliseconds interval, std::function<void()> tick)>;

// QTimer on the calling thread's event loop.
class QtPeriodicTimer : public PeriodicTimer {
 public:
  QtPeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
    timer_.start();
  }
  void cancel() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

  static TimerFactory factory() {
    return [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<PeriodicTimer> {
      return std::make_unique<QtPeriodicTimer>(interval, std::move(tick));
    };
  }

 private:
  QTimer timer_;
};

// Timers that tick only when told to (tests). The factory's timers stay owned by their creators; the clock
// keeps a shared record of each so that it can tick the ones still running.
class ManualClock {
 public:
  TimerFactory factory() {
    return [this](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<PeriodicTimer> {
      auto state = std::make_shared<State>(State{interval, std::move(tick), true});
      timers_.push_back(state);
      return std::make_unique<Timer>(state);
    };
  }

  // Ticks every running timer whose interval is the given one, once.
  void tick(std::chrono::milliseconds interval) {
    const auto snapshot = timers_;
    for (const auto& state : snapshot) {
      if (state->active && state->interval == interval) state->tick();
    }
  }

  int activeCount() const {
    int n = 0;
    for (const auto& state : timers_) n += state->active ? 1 : 0;
    return n;
  }

 private:
  struct State {
    std::chrono::milliseconds interval;
    std::function<void()> tick;
    bool active;
  };
  class Timer : public PeriodicTimer {
   public:
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Timer() override { state_->active = false; }
    void cancel() override { state_->active = false; }
    bool isActive() const override { return state_->active; }

   private:
    std::shared_ptr<State> state_;
  };
  std::vector<std::shared_ptr<State>> timers_;
};

}  // namespace app
