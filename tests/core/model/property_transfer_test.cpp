/*
 * Checks how animation is moved from one property to others, as when a single amount becomes
 * separate x and y values. A transfer takes over value, keys and expression, while the target
 * keeps its own key, name and range. Seeding acts only when both axes are untouched zeros, whereas
 * splitting overwrites them. The last test covers the small readers for numbers and keys.
 */
#include "core/model/property_transfer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

// The value doubles from v to 2v within one second. The expression is present but off, so a copy
// that loses either the text or the switch shows up.
Property animated(std::string match, double v) {
  Property p = makeProperty(match, match, v, 0.0, 500.0);
  p.setKeyAt(0, v);
  p.setKeyAt(kTicksPerSecond, v * 2);
  p.expression = "value * 2";
  p.expressionEnabled = false;
  return p;
}

TEST(PropertyTransfer, CopyKeepsIdentityAndRange) {
  const Property amount = animated("amount", 7);
  Property target = makeProperty("blur.amountX", "Amount X", 0.0, 0.0, 100.0);
  copyAnimation(target, amount);
  EXPECT_EQ(target.match, "blur.amountX");
  EXPECT_EQ(target.name, "Amount X");
  // The source allows up to 500; the target must keep its own 100.
  EXPECT_EQ(target.max, 100.0);
  EXPECT_EQ(target.keys, amount.keys);
  EXPECT_EQ(target.expression, "value * 2");
  EXPECT_FALSE(target.expressionEnabled);
  copyAnimation(target, target); // onto itself: unchanged
  EXPECT_EQ(target.keys.size(), 2u);
}

TEST(PropertyTransfer, StaticZeroAndSeeding) {
  Property zero = makeProperty("x", "x", 0.0);
  zero.expressionEnabled = true; // the switch alone does not count
  EXPECT_TRUE(isStaticZero(zero));
  struct Case {
    const char* what;
    Property p;
  };
  Property keyed = zero;
  // Even a single key with value 0 makes the property count as animated.
  keyed.setKeyAt(0, 0.0);
  Property expr = zero;
  expr.expression = "0";
  Property nonzero = makeProperty("x", "x", 1.0);
  Property nan = makeProperty("x", "x", std::nan(""));
  Property integer = makeProperty("x", "x", std::int64_t(0));
  for (const Case& c : std::vector<Case>{{"keyed", keyed}, {"expression", expr}, {"one", nonzero}, {"nan", nan}, {"integer", integer}}) {
    EXPECT_FALSE(isStaticZero(c.p)) << c.what;
    Property first = c.p, second = zero;
    EXPECT_FALSE(seedSeparateAxes(animated("amount", 3), first, second)) << c.what;
    EXPECT_EQ(second, zero) << c.what;
    // Tried in both orders: one axis that is not a static zero is enough to refuse, and neither
    // may then be changed.
    EXPECT_FALSE(seedSeparateAxes(animated("amount", 3), second, first)) << c.what;
  }
  Property first = zero, second = zero;
  const Property amount = animated("amount", 3);
  EXPECT_TRUE(seedSeparateAxes(amount, first, second));
  EXPECT_EQ(first.keys, amount.keys);
  EXPECT_EQ(second.keys, amount.keys);
  EXPECT_EQ(second.match, "x");
}

TEST(PropertyTransfer, SplitDimensions) {
  const Property amount = animated("amount", 4);
  const Property separate0 = makeProperty("blur.separate", "Separate", false);
  const Property axis = animated("axis", 9);
  // Only 1 (x) and 2 (y) are split; other choices must leave all three properties as they were.
  for (std::int64_t choice : {0, 3, -1}) {
    Property separate = separate0, x = axis, y = axis;
    splitDimensions(choice, amount, separate, x, y);
    EXPECT_EQ(separate, separate0);
    EXPECT_EQ(x, axis);
    EXPECT_EQ(y, axis);
  }
  Property separate = separate0, x = axis, y = axis;
  separate.setKeyAt(0, false);
  splitDimensions(2, amount, separate, x, y);
  EXPECT_EQ(separate.value, Value(true));
  // The switch gets a new static value, but its existing key stays.
  EXPECT_EQ(separate.keys.size(), 1u);
  // The axis not chosen is reset to a plain 0 and loses its keys.
  EXPECT_EQ(x.value, Value(0.0));
  EXPECT_TRUE(x.keys.empty());
  EXPECT_EQ(y.value, amount.value);
  EXPECT_EQ(y.keys, amount.keys);
  EXPECT_EQ(y.expression, amount.expression);
  Property s1 = separate0, x1 = axis, y1 = axis;
  splitDimensions(1, amount, s1, x1, y1);
  EXPECT_EQ(x1.keys, amount.keys);
  EXPECT_TRUE(y1.keys.empty());
}

TEST(PropertyTransfer, Readers) {
  const Property p = animated("a", 10);
  // Halfway between 10 and 20 is 15; the expression would double it if it were on.
  EXPECT_DOUBLE_EQ(numberAt(&p, kTicksPerSecond / 2), 15);
  const Property flag = makeProperty("b", "b", true);
  // A property that holds no number reads as 100, and so does a null pointer.
  EXPECT_EQ(numberAt(&flag, 0), 100);
  EXPECT_EQ(numberAt(nullptr, 0), 100);
  const Property menu = makeProperty("m", "m", std::int64_t(3));
  EXPECT_EQ(numberAt(&menu, 0), 3);
  // Returns the key stored in the property, and only for its exact time: one tick after 0 finds
  // nothing.
  EXPECT_EQ(keyAt(&p, kTicksPerSecond), &p.keys[1]);
  EXPECT_EQ(keyAt(&p, 1), nullptr);
  EXPECT_EQ(keyAt(nullptr, 0), nullptr);
  EXPECT_EQ(numberOf(std::string("x"), -1), -1);
  EXPECT_EQ(numberOf(std::int64_t(-4), 0), -4);
}

} // namespace
} // namespace tarn::core
