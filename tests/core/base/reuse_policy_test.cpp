// Idle pixel memory is kept or dropped by one rule: the oldest go first when
// more wait than the limits allow, and those idle for longer than asked go
// when memory is handed back; time comes from the policy's clock.
#include "core/base/reuse_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tarn::core {
namespace {

struct Piece {
  std::size_t bytes;
  double stamp;
};

std::size_t sum(const std::vector<Piece>& pieces) {
  std::size_t bytes = 0;
  for (const Piece& p : pieces)
    bytes += p.bytes;
  return bytes;
}

TEST(ReusePolicy, TheOldestGoWhileMoreWaitThanTheLimitsAllow) {
  const std::vector<Piece> four = {{40, 1}, {10, 2}, {30, 3}, {20, 4}}; // 100 bytes
  const struct {
    const char* what;
    ReuseLimits limits;
    std::size_t dropped;
  } cases[] = {
      {"no limits", {}, 0},
      {"exactly at both limits", {4, 100}, 0},
      {"one piece too many", {3, 100}, 1},
      {"one byte too many: the oldest, largest goes", {4, 99}, 1},
      {"bytes need the two oldest to go", {4, 50}, 2},
      {"count needs more than bytes do", {1, 90}, 3},
      {"nothing may wait", {0, 0}, 4},
      {"bytes bound alone, past every piece", {SIZE_MAX, 0}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReusePolicy::oldestOverLimits(four, sum(four), c.limits,
                                            [](const Piece& p) { return p.bytes; }),
              c.dropped);
  }
  const std::vector<Piece> none;
  EXPECT_EQ(ReusePolicy::oldestOverLimits(none, 0, {0, 0}, [](const Piece& p) { return p.bytes; }),
            0u);
}

TEST(ReusePolicy, PiecesIdleForLongerThanAskedGoByThePolicysClock) {
  ManualClock clock(100);
  const ReusePolicy policy(&clock);
  // Went idle at 90, 95, 99.5 and 100; asked at 100.
  const std::vector<Piece> pieces = {{1, 90}, {1, 95}, {1, 99.5}, {1, 100}};
  const struct {
    double idleSeconds;
    std::size_t dropped;
  } cases[] = {
      {20, 0},  {10, 0},                     // idle for exactly the limit: kept
      {9, 1},   {0.5, 2}, {0.25, 3}, {0, 3}, // idle for no time at all stays
      {-5, 3},                               // a negative idle time counts as none
      {NAN, 3},                              // and so does NaN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idleSeconds);
    EXPECT_EQ(ReusePolicy::oldestIdleBefore(pieces, policy.cutoff(c.idleSeconds),
                                            [](const Piece& p) { return p.stamp; }),
              c.dropped);
  }
  clock.advance(100);
  EXPECT_EQ(policy.now(), 200);
  EXPECT_EQ(ReusePolicy::oldestIdleBefore(pieces, policy.cutoff(99),
                                          [](const Piece& p) { return p.stamp; }),
            4u);
}

TEST(ReusePolicy, WithoutAClockOfItsOwnItReadsTheProcessClockAtEachCall) {
  const ReusePolicy policy;
  ManualClock clock(42);
  setProcessClock(&clock);
  EXPECT_EQ(policy.now(), 42);
  clock.advance(8);
  EXPECT_EQ(policy.cutoff(10), 40);
  setProcessClock(nullptr);
  EXPECT_EQ(&processClock(), &steadyClock());
}

} // namespace
} // namespace tarn::core
