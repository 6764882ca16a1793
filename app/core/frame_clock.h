// The recording's frame clock: ticks on a grid of whole frame periods, each for its own slot of the video.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QTimer>

#include "app/core/periodic_timer.h"

namespace app {

// One tick of a frame clock: the slot of the video it is for (0, 1, 2, ... from the clock's start) and when
// that slot was due, on the steady clock.
struct FrameTick {
  long long slot = 0;
  std::chrono::steady_clock::time_point due;
};

// Starts a timer that ticks a given number of times a second.
using FrameTimerFactory =
    std::function<std::unique_ptr<PeriodicTimer>(int perSecond, std::function<void(const FrameTick&)> tick)>;

// When a frame clock ticks. Slot n is due n whole periods of 1/perSecond s after the start, slot 0 at the start
// itself, so 24 a second are 24 and not the 24.39 a 41 ms interval gives. Each slot is ticked once, when it is
// due or, on a busy machine, as soon after as its thread is free. A slot that is ticked late is still ticked
// for its own time, as long as its picture, taken that late, stays in step with the sound (less than
// kCatchUpLimit behind); slots later than that are given up, never made up for.
class FrameSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  // How late a slot may still be ticked: two periods, at most this.
  static constexpr std::chrono::milliseconds kCatchUpLimit{90};

  FrameSchedule(int perSecond, Clock::time_point start);

  // The slot to tick at `now`: the oldest due one still within the limit; none while the next one is not due.
  // The slots it passes over are given up.
  std::optional<FrameTick> take(Clock::time_point now);
  // When the next slot is due (at or before `now` when one is waiting).
  Clock::time_point nextDue() const { return due(next_); }
  // The slots given up so far.
  long long missed() const { return missed_; }
  std::chrono::nanoseconds period() const { return period_; }

 private:
  Clock::time_point due(long long slot) const { return start_ + period_ * slot; }

  std::chrono::nanoseconds period_;
  std::chrono::nanoseconds limit_;
  Clock::time_point start_;
  long long next_ = 0;
  long long missed_ = 0;
};

// A FrameSchedule on a precise QTimer of the calling thread. The first tick comes on the next turn of the
// event loop; slots ticked late come one a turn, so that what waits on the loop runs between them. The tick
// may destroy the timer.
class QtFrameClock : public PeriodicTimer {
 public:
  QtFrameClock(int perSecond, std::function<void(const FrameTick&)> tick);
  ~QtFrameClock() override { *alive_ = false; }
  void cancel() override {
    active_ = false;
    timer_.stop();
  }
  bool isActive() const override { return active_; }

  static FrameTimerFactory factory();

 private:
  void _arm();
  void _onTimeout();

  FrameSchedule schedule_;
  std::function<void(const FrameTick&)> tick_;
  QTimer timer_;
  bool active_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
