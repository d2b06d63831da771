/*
 * Checks how a Property turns its keys into a value and a velocity at a given time, and how its
 * keys are added, found and shifted. Most cases start from numberKeys, whose two keys make the
 * expected numbers easy to work out by hand, and then change the handles or the interpolation. The
 * Bezier cases cover the whole path: handles are limited, the time curve is solved for its
 * parameter, and the slope is bounded. The rest cover range limits, the test for animation, and
 * the names of the interpolations.
 */
#include "core/model/property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

Time propertySec(double s) {
  return secondsToTime(s);
}

// The keys are 0 at 0 s and 10 at 1 s, so a linear value is 10 times the seconds. The mode is set
// on the first key because a segment takes its shape from the key it leaves.
Property numberKeys(Interpolation firstOut) {
  Property p = makeProperty("test.value", "Value", 0.0);
  p.keys = {Keyframe{propertySec(0), 0.0, firstOut}, Keyframe{propertySec(1), 10.0}};
  return p;
}

// std::get throws if the Value holds another type, so this also checks that the result is a
// double.
double propertyNum(const Value& v) {
  return std::get<double>(v);
}

// Outside the keys the nearest key's value applies: 0 at -1 s and 10 at 2 s. Hold keeps 0 up to
// 0.999 s and jumps exactly on the next key.
TEST(Keyframes, LinearAndHoldValues) {
  struct Case {
    Interpolation out;
    double seconds;
    double expected;
  } cases[] = {
      {Interpolation::Linear, 0.25, 2.5}, {Interpolation::Linear, -1, 0},
      {Interpolation::Linear, 2, 10},     {Interpolation::Linear, 1, 10},
      {Interpolation::Linear, 0, 0},      {Interpolation::Hold, 0.999, 0},
      {Interpolation::Hold, 1, 10},       {Interpolation::Hold, 0.5, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(propertyNum(numberKeys(c.out).keyframeValueAt(propertySec(c.seconds))),
                     c.expected)
        << interpolationName(c.out) << " at " << c.seconds;
}

TEST(Keyframes, ExtremeKeyTimesDoNotOverflow) {
  Property p = makeProperty("a", "A", 0.0);
  // The keys are 1.8e19 ticks apart, more than a signed 64-bit number can hold. A span computed in
  // that type would wrap to a negative number and spoil both the value and the sign of the
  // velocity.
  p.keys = {Keyframe{-9'000'000'000'000'000'000, 0.0}, Keyframe{9'000'000'000'000'000'000, 10.0}};
  EXPECT_NEAR(propertyNum(p.keyframeValueAt(0)), 5.0, 1e-9);
  EXPECT_GT(propertyNum(*p.velocityAt(0)), 0.0);
}

TEST(Keyframes, ShiftingKeysOutOfRangeMovesNothing) {
  constexpr Time kMax = std::numeric_limits<Time>::max();
  Property p = makeProperty("x", "X", 0.0);
  p.keys = {{-5, 0.0}, {kMax - 10, 1.0}};
  const Property before = p;
  // Shifting by 11 would take the second key one tick past the maximum. The lowest Time would push
  // the first key, at -5, below the minimum. In both cases no key may move, not even the one that
  // would still fit.
  EXPECT_FALSE(p.shiftKeys(11));
  EXPECT_FALSE(p.shiftKeys(std::numeric_limits<Time>::min()));
  EXPECT_EQ(p, before);
  // The largest shift that fits: kMax - 10 + 10 lands exactly on the limit.
  EXPECT_TRUE(p.shiftKeys(10));
  EXPECT_EQ(p.keys[1].t, kMax);
  EXPECT_LT(p.keys[0].t, p.keys[1].t);
}

TEST(Keyframes, NoKeysGivesStaticValue) {
  Property p = makeProperty("a", "A", Vec2{3, 4});
  EXPECT_EQ(p.keyframeValueAt(propertySec(7)), Value(Vec2{3, 4}));
}

TEST(Keyframes, BezierWithDefaultHandlesIsLinear) {
  Property bez = numberKeys(Interpolation::Bezier);
  // At 0.25 s the result must be 2.5, as with Linear. The tolerance is there because the curve
  // parameter is found numerically.
  for (double s : {0.1, 0.25, 0.5, 0.8, 0.97})
    EXPECT_NEAR(propertyNum(bez.keyframeValueAt(propertySec(s))), s * 10, 1e-6) << s;
}

TEST(Keyframes, SymmetricBezierEase) {
  Property p = numberKeys(Interpolation::Bezier);
  // The handles mirror each other about the centre (0.42 + 0.58 = 1, 0 + 1 = 1), so the value at
  // half time is exactly half.
  p.keys[0].easeOut = {0.42, 0};
  p.keys[1].easeIn = {0.58, 1};
  EXPECT_NEAR(propertyNum(p.keyframeValueAt(propertySec(0.5))), 5.0, 1e-6);
  EXPECT_LT(propertyNum(p.keyframeValueAt(propertySec(0.25))), 2.5);
  EXPECT_GT(propertyNum(p.keyframeValueAt(propertySec(0.75))), 7.5);
  // The two halves mirror each other.
  EXPECT_NEAR(propertyNum(p.keyframeValueAt(propertySec(0.25))) +
                  propertyNum(p.keyframeValueAt(propertySec(0.75))),
              10.0, 1e-6);
}

TEST(Keyframes, HandlesOutsideUnitSquare) {
  Property clamped = numberKeys(Interpolation::Bezier);
  // A handle's x is limited to 0 to 1, so -3 acts as 0 and 7 as 1. Otherwise the curve could run
  // backwards in time.
  clamped.keys[0].easeOut = {-3, 0};
  clamped.keys[1].easeIn = {7, 1};
  Property edge = numberKeys(Interpolation::Bezier);
  edge.keys[0].easeOut = {0, 0};
  edge.keys[1].easeIn = {1, 1};
  for (double s : {0.2, 0.5, 0.9})
    EXPECT_DOUBLE_EQ(propertyNum(clamped.keyframeValueAt(propertySec(s))),
                     propertyNum(edge.keyframeValueAt(propertySec(s))))
        << s;

  Property overshoot = numberKeys(Interpolation::Bezier);
  // The y of a handle is not limited: 1.5 lifts the curve above 1 before the end, so the value
  // passes 10 on its way to the key.
  overshoot.keys[1].easeIn = {2.0 / 3.0, 1.5};
  double peak = 0;
  for (int i = 1; i < 100; ++i)
    peak = std::max(peak, propertyNum(overshoot.keyframeValueAt(propertySec(i / 100.0))));
  EXPECT_GT(peak, 10.0);
}

TEST(Keyframes, TextHoldsUntilNextKey) {
  Property p = makeProperty("text.source", "Text", std::string("A"));
  p.keys = {Keyframe{propertySec(0), std::string("A")}, Keyframe{propertySec(1), std::string("B")}};
  // Text cannot be blended, so the earlier string stays until the next key's exact time, even
  // though no Hold was asked for.
  EXPECT_EQ(p.keyframeValueAt(propertySec(0.999)), Value(std::string("A")));
  EXPECT_EQ(p.keyframeValueAt(propertySec(1)), Value(std::string("B")));
}

TEST(Keyframes, SolverConvergesOnNearVerticalHandles) {
  // Handles at x = 0 and x = 1 make the time curve flat at both ends, where
  // Newton's derivative vanishes; the bisection must still find the parameter.
  struct Case {
    double x1, x2, x;
  } cases[] = {{0, 1, 0.5},  {0, 1, 1e-7}, {0, 1, 0.999999}, {1, 0, 0.3},
               {1, 1, 0.01}, {0, 0, 0.99}, {0.5, 0.5, 0.5}};
  for (const auto& c : cases) {
    const double s = solveBezierX(c.x1, c.x2, c.x);
    const double r = 1 - s;
    // Puts the parameter back into the curve from 0 to 1. For x1 = x2 = 0.5 and s = 0.5 this is
    // 0.1875 + 0.1875 + 0.125 = 0.5. The check is made on x because on a flat stretch quite
    // different parameters give nearly the same x.
    const double bx = 3 * r * r * s * c.x1 + 3 * r * s * s * c.x2 + s * s * s;
    EXPECT_GE(s, 0.0);
    EXPECT_LE(s, 1.0);
    EXPECT_NEAR(bx, c.x, 1e-7) << c.x1 << " " << c.x2 << " " << c.x;
  }
}

TEST(Keyframes, EaseSlopeOfVerticalTangentIsBounded) {
  // easeIn (1, 1) with easeOut (0, 0.5): at x = 1 the time curve has zero slope.
  EXPECT_EQ(easeSlope({0, 0}, {1, 1}, 0.0), 0.0); // dx and dy both vanish
  // Where only the time part vanishes, the infinite slope becomes 1e6 with the sign of the value
  // part.
  EXPECT_EQ(easeSlope({0, 1}, {1, 1}, 0.0), 1e6);
  EXPECT_EQ(easeSlope({0, -1}, {1, 1}, 0.0), -1e6);
  EXPECT_DOUBLE_EQ(easeSlope({1.0 / 3, 1.0 / 3}, {2.0 / 3, 2.0 / 3}, 0.4), 1.0);
}

TEST(Keyframes, Velocity) {
  Property p = numberKeys(Interpolation::Linear);
  // Velocity is per second. On the last key it still reports the segment that ends there, 10,
  // while on the first key and outside the keys it is 0.
  struct Case {
    double seconds;
    double expected;
  } cases[] = {{0.5, 10}, {1, 10}, {0, 0}, {1.5, 0}, {-1, 0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(propertyNum(*p.velocityAt(propertySec(c.seconds))), c.expected) << c.seconds;

  Property hold = numberKeys(Interpolation::Hold);
  EXPECT_DOUBLE_EQ(propertyNum(*hold.velocityAt(propertySec(0.5))), 0.0);

  Property color = makeProperty("c", "C", Color{});
  color.keys = {Keyframe{propertySec(0), Color{0, 0, 0, 0}},
                Keyframe{propertySec(2), Color{1, 0.5, 0, 1}}};
  // Each channel is divided by the 2 s between the keys: 1 / 2 = 0.5 and 0.5 / 2 = 0.25.
  EXPECT_EQ(*color.velocityAt(propertySec(1)), Value(Color{0.5, 0.25, 0, 0.5}));

  Property text = makeProperty("t", "T", std::string("x"));
  text.keys = {Keyframe{propertySec(0), std::string("a")},
               Keyframe{propertySec(1), std::string("b")}};
  // Text has no rate of change, so the result is empty rather than zero.
  EXPECT_FALSE(text.velocityAt(propertySec(0.5)).has_value());
}

TEST(Keyframes, VelocityAtVerticalTangentIsClamped) {
  // easeIn (1, 0.5): at the end of the segment the time curve stands still
  // while the value still moves, so the slope is the clamp of 1e6.
  Property p = numberKeys(Interpolation::Bezier);
  p.keys[1].easeIn = {1, 0.5};
  // The bounded slope is multiplied by the value change of the segment, 10 over 1 s.
  EXPECT_DOUBLE_EQ(propertyNum(*p.velocityAt(propertySec(1))), 1e6 * 10);
  p.keys[1].easeIn = {1, 1.5}; // overshooting handle: the value falls into the key
  EXPECT_DOUBLE_EQ(propertyNum(*p.velocityAt(propertySec(1))), -1e6 * 10);
}

TEST(Keyframes, ClampToRange) {
  Property p = makeProperty("r", "R", 0.0, 0.0, 100.0);
  EXPECT_EQ(p.clampToRange(-5.0), Value(0.0));
  // Vectors are limited per component; colours are left alone, even above the range, and NaN
  // passes through.
  EXPECT_EQ(p.clampToRange(Vec2{150, -3}), Value(Vec2{100, 0}));
  EXPECT_EQ(p.clampToRange(Color{2, 2, 2, 2}), Value(Color{2, 2, 2, 2}));
  EXPECT_TRUE(std::isnan(std::get<double>(p.clampToRange(std::nan("")))));
  Property inverted = makeProperty("r", "R", 0.0, 10.0, 5.0);
  // With the minimum above the maximum, the maximum wins: 7 is raised to 10 and then cut to 5.
  EXPECT_EQ(inverted.clampToRange(7.0), Value(5.0));
}

TEST(Keyframes, SetKeyAt) {
  Property p = numberKeys(Interpolation::Bezier);
  p.keys[1].easeIn = {0.9, 0.1};
  // Setting a key at an existing time replaces its value and keeps its handles.
  p.setKeyAt(propertySec(1), 42.0);
  ASSERT_EQ(p.keys.size(), 2u);
  EXPECT_EQ(p.keys[1].v, Value(42.0));
  EXPECT_EQ(p.keys[1].easeIn, (EaseHandle{0.9, 0.1}));

  p.setKeyAt(propertySec(0.5), 5.0);
  ASSERT_EQ(p.keys.size(), 3u);
  // The new key is placed by time, not appended. It starts as Linear with default handles and does
  // not take over the Bezier mode of the key before it.
  EXPECT_EQ(p.keys[1].t, propertySec(0.5));
  EXPECT_EQ(p.keys[1].out, Interpolation::Linear);
  EXPECT_EQ(p.keys[1].easeIn, kDefaultEaseIn);
  EXPECT_NE(p.findKey(propertySec(0.5)), nullptr);
  EXPECT_EQ(p.findKey(propertySec(0.6)), nullptr);
}

TEST(Keyframes, IsAnimatedLooksIntoDisabledModifierSettings) {
  Property p = makeProperty("a", "A", 0.0);
  EXPECT_FALSE(p.isAnimated());
  Modifier m{"shake", false, {makeProperty("shake.amplitude", "Amplitude", 50.0)}};
  // The key must be set before push_back, which stores a copy of m.
  m.settings[0].setKeyAt(0, 1.0);
  p.modifiers.push_back(m);
  EXPECT_TRUE(p.isAnimated());
  EXPECT_FALSE(p.hasActiveModifier());
  p.expression = "value";
  p.expressionEnabled = false;
  // With the modifier gone, the switched-off expression is all that can still make the property
  // count as animated.
  p.modifiers.clear();
  EXPECT_TRUE(p.isAnimated());
}

TEST(Keyframes, CurveEase) {
  EXPECT_DOUBLE_EQ(curveEase(0.3, 0), 0.3);
  EXPECT_LT(curveEase(0.3, 1), 0.3);  // positive starts slowly
  EXPECT_GT(curveEase(0.3, -1), 0.3); // negative starts fast
  // The strength is limited, so 5 acts like 1. Progress is limited too: 2 gives the end value 1.0.
  // A NaN strength means no easing.
  EXPECT_DOUBLE_EQ(curveEase(0.3, 5), curveEase(0.3, 1));
  EXPECT_DOUBLE_EQ(curveEase(2, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(curveEase(0.3, std::nan("")), 0.3);
}

TEST(Keyframes, InterpolationNames) {
  EXPECT_EQ(interpolationName(Interpolation::Bezier), "bezier");
  // An unknown mode is named "linear", but an unknown name gives no mode; the lookup is
  // case-sensitive.
  EXPECT_EQ(interpolationName(static_cast<Interpolation>(9)), "linear");
  EXPECT_EQ(interpolationFromName("hold"), Interpolation::Hold);
  EXPECT_FALSE(interpolationFromName("Hold").has_value());
}

} // namespace
} // namespace tarn::core
