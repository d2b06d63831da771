/*
 * Checks the conversions between seconds, integer ticks and frame numbers, at 705,600,000 ticks to
 * the second. Seconds round to the nearest tick, frame lookup floors, and rounding up goes to the
 * next frame start. Zero rates and values beyond the 64-bit range have defined results too.
 */
#include "core/base/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

// Rates are frames per second as a fraction. Frame 1 at 30000/1001 starts at 705,600,000 * 1001 /
// 30000 = 23,543,520 ticks, a whole number.
constexpr Rational k30{30, 1};
constexpr Rational kNtsc30{30000, 1001};
constexpr Rational k24{24, 1};
constexpr Rational kNtsc24{24000, 1001};
constexpr Rational k60Ntsc{60000, 1001};

TEST(Time, SecondsConversionsRoundHalfAwayFromZero) {
  struct Case {
    double seconds;
    Time ticks;
  } cases[] = {
      {1.0, 705'600'000},
      {-0.5, -352'800'000},
      {0.0, 0},
      // 0.5 tick and -0.5 tick round away from zero.
      {0.5 / 705'600'000.0, 1},
      {-0.5 / 705'600'000.0, -1},
      {0.4 / 705'600'000.0, 0},
      {1.0 / 30.0, 23'520'000},
  };
  for (const auto& c : cases) EXPECT_EQ(secondsToTime(c.seconds), c.ticks) << c.seconds;
  EXPECT_DOUBLE_EQ(toSeconds(705'600'000), 1.0);
  EXPECT_DOUBLE_EQ(toSeconds(-352'800'000), -0.5);
}

TEST(Time, SecondsConversionSaturatesAndTreatsNanAsZero) {
  EXPECT_EQ(secondsToTime(std::nan("")), 0);
  EXPECT_EQ(secondsToTime(1e300), std::numeric_limits<Time>::max());
  EXPECT_EQ(secondsToTime(-1e300), std::numeric_limits<Time>::min());
  EXPECT_EQ(secondsToTime(INFINITY), std::numeric_limits<Time>::max());
}

TEST(Time, FramesAtIntegerAndNtscRates) {
  struct Case {
    std::int64_t frame;
    Rational rate;
    Time ticks;
  } cases[] = {
      {1, kNtsc30, 23'543'520},
      {1, k30, 23'520'000},
      {1, k24, 29'400'000},
      {1, kNtsc24, 29'429'400},
      {1, k60Ntsc, 11'771'760},
      {30, k30, 705'600'000},
      {30000, kNtsc30, 1001LL * 705'600'000},
      {-1, k30, -23'520'000},
      {0, kNtsc30, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frameTime(c.frame, c.rate), c.ticks) << c.frame << " @" << c.rate.num << "/" << c.rate.den;
    // Every frame of these rates is a whole number of ticks, so the round trip is exact.
    EXPECT_EQ(timeToFrame(c.ticks, c.rate), c.frame);
  }
}

// Flooring keeps a time in the frame that has begun: one tick before zero belongs to frame -1,
// where truncation would give 0.
TEST(Time, TimeToFrameFloors) {
  struct Case {
    Time t;
    Rational rate;
    std::int64_t frame;
  } cases[] = {
      {-1, k30, -1},
      {23'519'999, k30, 0},
      {23'520'000, k30, 1},
      {-23'520'000, k30, -1},
      {-23'520'001, k30, -2},
      {23'543'519, kNtsc30, 0},
      // A negative numerator still rounds toward minus infinity.
      {1, {-30, 1}, -1},
      {-1, {-30, 1}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(timeToFrame(c.t, c.rate), c.frame) << c.t;
}

// A zero numerator or denominator gives 0 from all three functions, whatever the time or its sign,
// so no division by zero is reached.
TEST(Time, ZeroRatesHaveNoFrames) {
  const Rational zeroes[] = {{0, 1}, {30, 0}, {0, 0}};
  for (auto r : zeroes) {
    EXPECT_EQ(timeToFrame(705'600'000, r), 0);
    EXPECT_EQ(timeToFrame(-5, r), 0);
    EXPECT_EQ(frameTime(12, r), 0);
    EXPECT_EQ(roundUpToFrame(1234, r), 0);
  }
}

TEST(Time, ExtremeTimesSaturateInsteadOfOverflowing) {
  const Time big = std::numeric_limits<Time>::max();
  EXPECT_EQ(timeToFrame(big, {30, 1}), big / 23'520'000);
  // About 3.04 times the largest 64-bit value, so the frame number stops at the maximum.
  EXPECT_EQ(timeToFrame(big, {2147483647, 1}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(frameTime(std::numeric_limits<std::int64_t>::max(), {1, 2147483647}), big);
  // The frame number saturates first, so the result is that last frame's start, about a third of
  // the input: here rounding up returns an earlier time.
  EXPECT_EQ(roundUpToFrame(big, {2147483647, 1}), frameTime(std::numeric_limits<std::int64_t>::max(), {2147483647, 1}));
}

// A time already on a frame start stays put; one tick past it moves on a whole frame.
TEST(Time, RoundUpToFrameKeepsBoundaries) {
  EXPECT_EQ(roundUpToFrame(23'520'000, k30), 23'520'000);
  EXPECT_EQ(roundUpToFrame(23'520'001, k30), 47'040'000);
  EXPECT_EQ(roundUpToFrame(0, k30), 0);
  EXPECT_EQ(roundUpToFrame(1, kNtsc30), 23'543'520);
  // 7.01 s at 30 fps is 210.3 frames: the duration rounds up to 211 frames.
  EXPECT_EQ(timeToFrame(roundUpToFrame(secondsToTime(7.01), k30), k30), 211);
}

} // namespace
} // namespace tarn::core
