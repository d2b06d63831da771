/*
 * Checks the numeric helpers behind modifiers against values that can be worked out by hand:
 * easing curves, distance weights and offsets, seeded noise, frame indexing and seed hashing. The
 * curve and proximity tests push tables of cases through one helper at a time and print the inputs
 * of a failing case. Edge input such as zero radii, NaN and overflowing frame numbers sits beside
 * the ordinary cases.
 */
#include "core/model/modifier_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

TEST(ModifierMath, MotionCurves) {
  struct Case {
    std::int32_t curve;
    double damping, frequency;
    bool quick;
    double x, expected;
  };
  const double e = std::exp(1.0);
  // Each case runs with start 0, end 100 and duration 10. The exponentials decay with damping * t
  // / duration, where t runs from the start for curves 1 and 2 and back from the end for 4 and 5.
  // Curve 4 with damping 1 at 90 is 10 frames early, so exp(-1 * 10 / 10) = 1/e; on curve 5 a
  // frequency of pi flips the sign.
  const std::vector<Case> cases = {
      {0, 0, 0, false, -5, 0},       {0, 0, 0, false, 5, 0.5},         {0, 0, 0, false, 15, 1},
      {9, 0, 0, false, 5, 0.5},      // out-of-range curves are linear
      {1, 0, 0, false, 5, 0},        {1, 0, 0, false, 50, 0},          // no damping: stays at 0
      {1, 10, 0, false, 1, 1 - 1 / e}, {1, 10, 0, false, -3, 0},
      {2, 10, 3.14159265358979323846 * 10, false, 10, 1 - std::exp(-10.0)},
      {3, 0, 0, false, -5, -0.5},    {3, 0, 0, false, 15, 1.5},        // unclamped without damping
      {3, 6, 0, false, 0, 0},        {3, 6, 0, false, 10, 1},          {3, 6, 0, false, 5, 0.5},
      {3, 6, 0, true, 0, 0},         {3, 6, 0, true, 10, 1},
      // Curves 4 and 5 arrive at the end frame (100) and stay there.
      {4, 10, 0, false, 100, 1},     {4, 10, 0, false, 150, 1},        {4, 1, 0, false, 90, 1 / e},
      {5, 10, 0, false, 120, 1},     {5, 1, 3.14159265358979323846, false, 90, -1 / e},
  };
  for (const Case& c : cases) {
    MotionCurve m;
    m.curve = c.curve;
    m.start = 0;
    m.end = 100;
    m.duration = 10;
    m.damping = c.damping;
    m.frequency = c.frequency;
    m.quickEaseIn = c.quick;
    EXPECT_NEAR(motionCurve(m, c.x), c.expected, 1e-12) << c.curve << " at " << c.x;
  }
  // Quick ease in is ahead of the plain one at the middle.
  MotionCurve slow{3, 0, 0, 10, 6, 0, false}, quick{3, 0, 0, 10, 6, 0, true};
  EXPECT_GT(motionCurve(quick, 5), motionCurve(slow, 5));
  EXPECT_EQ(motionCurveNames().size(), 6u);
  EXPECT_EQ(motionCurveNames()[3], "Easy Ease");
}

TEST(ModifierMath, ProximityAndPush) {
  struct Case {
    double d, r, p, weight;
  };
  // The weight fades over the outer share p of the radius: with r 10 and p 0.5 the band is 5 wide,
  // and at 7.5 half of it is left. The last two rows show p held to 0..1.
  for (const Case& c : std::vector<Case>{{5, 10, 0, 1}, {10, 10, 0.3, 0}, {12, 10, 1, 0}, {7.5, 10, 0.5, 0.5},
                                         {0, 0, 0.5, 0}, {0, -1, 0.5, 0}, {5, 10, 2, 0.5}, {5, 10, -1, 1}}) {
    EXPECT_NEAR(proximityWeight(c.d, c.r, c.p), c.weight, 1e-12) << c.d << " " << c.r << " " << c.p;
  }
  struct Push {
    double d, r, s, offset;
  };
  // With s 0 the offset is r - d inside and 0 outside. At d = r a rounding of 0.5 still gives
  // 1.25, a quarter of 0.5 * 10.
  for (const Push& c : std::vector<Push>{{2, 10, 0, 8}, {12, 10, 0, 0}, {10, 10, 0.5, 1.25}, {0, 0, 0.5, 0},
                                         {20, 10, 0.5, 0}, {5, 10, 0.5, 5 + 0}}) {
    EXPECT_NEAR(pushAwayOffset(c.d, c.r, c.s), c.offset, 1e-12) << c.d << " " << c.r << " " << c.s;
  }
  // Inside the rounded corner the push is more than the plain difference.
  EXPECT_GT(pushAwayOffset(8, 10, 0.5), 2);
}

TEST(ModifierMath, LatticeRandomAndNoise) {
  double lo = 1, hi = -1;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    const double r = latticeRandom(42, i);
    EXPECT_EQ(r, latticeRandom(42, i));
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_GE(lo, -1);
  EXPECT_LT(hi, 1);
  EXPECT_LT(lo, -0.9); // spread over the whole range
  EXPECT_GT(hi, 0.9);
  EXPECT_NE(latticeRandom(1, 5), latticeRandom(2, 5));

  // The cast goes through int64 because converting a negative double straight to an unsigned type
  // is undefined; -3 wraps to 2^64 - 3.
  for (double x : {-3.0, 0.0, 1.0, 17.0}) EXPECT_DOUBLE_EQ(valueNoise(7, x), latticeRandom(7, std::uint64_t(std::int64_t(x))));
  // Continuous between lattice points and never outside [−1, 1].
  for (double x = -4; x < 4; x += 0.01) {
    const double v = valueNoise(7, x);
    EXPECT_LE(std::abs(v), 1);
    EXPECT_NEAR(v, valueNoise(7, x + 1e-7), 1e-5);
  }
  EXPECT_EQ(valueNoise(7, std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(valueNoise(7, std::numeric_limits<double>::infinity()), 0);
}

TEST(ModifierMath, OneFrameIndex) {
  EXPECT_EQ(oneFrameIndex(3, false, 10), 2);
  // Frames count from 1, so the third from the end of 10 has index 10 - 3 = 7. Numbers below 1 act
  // as frame 1.
  EXPECT_EQ(oneFrameIndex(3, true, 10), 7);
  EXPECT_EQ(oneFrameIndex(0, false, 10), 0);
  EXPECT_EQ(oneFrameIndex(-4, true, 10), 9);
  // -10 minus the largest int64 does not fit, so the result stops at the smallest.
  EXPECT_EQ(oneFrameIndex(std::numeric_limits<std::int64_t>::max(), true, -10), std::numeric_limits<std::int64_t>::min());
}

TEST(ModifierMath, SeedIsFnvOverIdsAndPaddedText) {
  // Plain FNV-1a over the ids' bytes and each text byte followed by seven zeros.
  auto reference = [](std::int64_t layer, std::int64_t effect, std::string_view text) {
    std::vector<unsigned char> bytes;
    for (std::int64_t id : {layer, effect})
      for (int k = 0; k < 8; ++k) bytes.push_back((std::uint64_t(id) >> (8 * k)) & 0xff);
    for (unsigned char c : text) {
      bytes.push_back(c);
      bytes.insert(bytes.end(), 7, 0);
    }
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
  };
  EXPECT_EQ(modifierSeed(0, 0, ""), reference(0, 0, ""));
  EXPECT_EQ(modifierSeed(12, 0, "transform.position"), reference(12, 0, "transform.position"));
  EXPECT_EQ(modifierSeed(-7, 99, "blur.amount"), reference(-7, 99, "blur.amount"));
  EXPECT_NE(modifierSeed(12, 0, "transform.position"), modifierSeed(13, 0, "transform.position"));
}

} // namespace
} // namespace tarn::core
