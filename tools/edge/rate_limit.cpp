/*
 * Refills token buckets on demand: take() and sweep() work out a bucket's tokens from the time
 * since its last use, so no timer runs, and one mutex guards the table.
 */
#include "rate_limit.h"

#include <algorithm>
#include <cmath>

namespace edge {

RateLimiter::RateLimiter(double perMinute, double burst, size_t maxClients)
    : perSecond_(perMinute / 60.0), burst_(std::max(1.0, burst)), maxClients_(maxClients) {}

double RateLimiter::tokensAt(const Bucket& b, Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  // A time before b.at adds nothing rather than taking tokens away.
  return std::min(burst_, b.tokens + std::max(0.0, seconds) * perSecond_);
}

int RateLimiter::take(const std::string& client, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(client);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxClients_) return int(std::ceil(burst_ / perSecond_));
    it = buckets_.emplace(client, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  b.tokens = tokensAt(b, now);
  b.at = now;
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return 0;
  }
  // Rounded up to whole seconds: with 0.25 tokens left and 0.5 coming back a second, 1.5 becomes
  // 2.
  return std::max(1, int(std::ceil((1.0 - b.tokens) / perSecond_)));
}

void RateLimiter::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = tokensAt(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
  }
}

size_t RateLimiter::clients() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace edge
