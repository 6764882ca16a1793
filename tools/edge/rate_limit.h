// How often one client may do something: a bucket of tokens per client key (client_key.h), refilled at a steady
// rate up to a burst; an action takes one token, and a client with none left is told when it will have one.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace edge {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `perMinute` tokens come back a minute, and a client holds `burst` at most (it starts with them all). At most
  // `maxClients` clients are counted at once: while that many have a bucket that is not full again, a new one
  // is refused, so that many addresses cannot grow the table without bound.
  RateLimiter(double perMinute, double burst, size_t maxClients = size_t(1) << 18);

  // Takes a token for `client`. Returns 0 when one was there, else the whole seconds until one is (1 or more).
  int take(const std::string& client, Clock::time_point now);

  // Forgets the clients whose buckets are full again (they would start full anyway).
  void sweep(Clock::time_point now);

  size_t clients() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double tokensAt(const Bucket& b, Clock::time_point now) const;

  const double perSecond_;
  const double burst_;
  const size_t maxClients_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace edge
