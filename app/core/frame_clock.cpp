/*
 * Numbers the frame periods since a start time and calls a tick for those still worth having. A
 * one-shot timer sleeps until the next slot is due, take() decides which slot that moment yields,
 * and the timer is armed again after the tick. Due times are counted from the start, so late
 * wake-ups do not add up.
 */
#include "app/core/frame_clock.h"

#include <algorithm>

namespace app {

FrameSchedule::FrameSchedule(int perSecond, Clock::time_point start)
    : period_(std::chrono::nanoseconds(1'000'000'000LL / (perSecond > 0 ? perSecond : 1))),
      limit_(std::min<std::chrono::nanoseconds>(period_ * 2, kCatchUpLimit)),
      start_(start) {}

std::optional<FrameTick> FrameSchedule::take(Clock::time_point now) {
  if (due(next_) > now) return std::nullopt;
  // The first slot still within the limit: slots due at or before now - limit are given up.
  const auto behind = now - limit_ - start_;
  // At 25 a second the period is 40 ms and the limit 80 ms: at 170 ms, behind is 90 ms and first
  // is 90 / 40 + 1 = 3, due at 120 ms.
  const long long first = behind.count() < 0 ? 0 : behind / period_ + 1;
  if (first > next_) {
    missed_ += first - next_;
    next_ = first;
  }
  if (due(next_) > now) return std::nullopt;  // every slot due was too late
  const FrameTick tick{next_, due(next_)};
  ++next_;
  return tick;
}

QtFrameClock::QtFrameClock(int perSecond, std::function<void(const FrameTick&)> tick)
    : schedule_(perSecond, std::chrono::steady_clock::now()), tick_(std::move(tick)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { _onTimeout(); });
  _arm();
}

FrameTimerFactory QtFrameClock::factory() {
  return [](int perSecond, std::function<void(const FrameTick&)> tick) -> std::unique_ptr<PeriodicTimer> {
    return std::make_unique<QtFrameClock>(perSecond, std::move(tick));
  };
}

void QtFrameClock::_arm() {
  // Rounded up: a wait cut to whole milliseconds could end before the slot is due.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(schedule_.nextDue() - std::chrono::steady_clock::now());
  timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void QtFrameClock::_onTimeout() {
  const std::optional<FrameTick> tick = schedule_.take(std::chrono::steady_clock::now());
  if (tick) {
    // A copy of the pointer outlives this object, so the flag can be read even when the tick
    // destroyed the clock.
    const auto alive = alive_;
    tick_(*tick);
    if (!*alive) return;
  }
  if (active_) _arm();
}

}  // namespace app
