// The edge's per-address rationing (tools/edge/rate_limit.h) over long stretches of simulated time: clients
// below the rate are never refused, whatever their bursts, and one that asks without pause gets the rate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "rate_limit.h"

namespace {

using namespace std::chrono;
using edge::RateLimiter;

const RateLimiter::Clock::time_point kStart = RateLimiter::Clock::time_point{} + hours(1);

// The edge's default for reads of rooms that hold nothing: 240 a minute, a minute's worth at once.
TEST(RateLimiter, ReadersBelowTheRateAreNeverRefusedAndAProberGetsTheRateOnly) {
  RateLimiter limit(240, 240);
  // Behind one NAT address a crowd of join pages first takes 60 at once; then five studios poll rooms that
  // hold nothing every 1.3 s for an hour, all five at the same instants.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(limit.take("nat", kStart), 0);
  int refused = 0;
  for (auto t = kStart; t < kStart + hours(1); t += milliseconds(1300)) {
    for (int studio = 0; studio < 5; ++studio) refused += limit.take("nat", t) != 0;
  }
  EXPECT_EQ(refused, 0);

  // A prober asking every millisecond for an hour gets the first minute's worth and then 4 a second: with
  // 1,000 rooms among 2^30 codes, about 1.07 million guesses find one, some three days.
  int served = 0;
  for (auto t = kStart; t < kStart + hours(1); t += milliseconds(1)) served += limit.take("prober", t) == 0;
  EXPECT_NEAR(served, 240 + 4 * 3600, 1);
  limit.take("prober", kStart + hours(1));
  EXPECT_EQ(limit.take("prober", kStart + hours(1)), 1);  // the seconds to wait, rounded up
  // Six such studios are more than the rate: they find it.
  for (int i = 0; i < 240; ++i) limit.take("six", kStart);
  refused = 0;
  for (auto t = kStart; t < kStart + minutes(5); t += milliseconds(1300)) {
    for (int studio = 0; studio < 6; ++studio) refused += limit.take("six", t) != 0;
  }
  EXPECT_GT(refused, 0);
}

TEST(RateLimiter, IdleClientsAreForgottenAndTheTableIsBounded) {
  RateLimiter limit(60, 60, 2);
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(limit.take("a", kStart), 0);
    ASSERT_EQ(limit.take("b", kStart), 0);
  }
  // The table is full of clients whose buckets are not full again: a third is refused, for as long as a
  // bucket takes to fill.
  EXPECT_EQ(limit.take("c", kStart), 60);
  limit.sweep(kStart + seconds(30));
  EXPECT_EQ(limit.clients(), 2u);
  limit.sweep(kStart + seconds(61));
  EXPECT_EQ(limit.clients(), 0u);
  EXPECT_EQ(limit.take("c", kStart + seconds(61)), 0);
  // A forgotten client starts full again, as it would have been.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(limit.take("a", kStart + seconds(62)), 0) << i;
  EXPECT_EQ(limit.take("a", kStart + seconds(62)), 1);
}

}  // namespace
