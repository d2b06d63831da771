/*
 * Checks the settings of rig pins, which are stored as flat effect parameters with the pin number
 * inside the key. The first tests cover splitting and building such keys and the templates found
 * through them. The later ones fill an effect with addPin and ask how many pins it has and which
 * rows are shown, which depends on a pin's type, its parent and its number of children.
 */
#include "core/model/rig_pin.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

TEST(RigPins, ParseKeys) {
  struct Case {
    const char* key;
    bool ok;
    std::int32_t n;
    const char* rest;
  } cases[] = {
      {"rig.pin.3.position", true, 3, "position"},
      {"rig.pin.3", false, 0, ""},
      {"rig.pin..type", false, 0, ""},
      {"rig.pin.x.type", false, 0, ""},
      {"rig.pin.-1.type", false, 0, ""},
      {"rig.pin.-.type", false, 0, ""},
      {"rig.pin.-0.type", true, 0, "type"},
      {"rig.pin.007.type", true, 7, "type"},
      {"rig.pin.2.", true, 2, ""},
      {"rig.pin.2147483647.a", true, 2147483647, "a"},
      {"rig.pin.2147483648.a", false, 0, ""},
      {"rig.pin.99999999999999999999.a", false, 0, ""},
      {"rig.pin.", false, 0, ""},
      {"rig.pins.1.type", false, 0, ""},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a successful parse that forgets to write the number is
    // noticed.
    std::int32_t n = -5;
    std::string_view rest;
    // The number must be followed by a dot, be at least 0 and fit in 32 bits: 2147483647 passes
    // and 2147483648 does not. Leading zeros and "-0" are accepted, and the setting name may be
    // empty.
    ASSERT_EQ(parseRigPinMatch(c.key, n, rest), c.ok) << c.key;
    if (!c.ok) continue;
    EXPECT_EQ(n, c.n) << c.key;
    EXPECT_EQ(rest, c.rest) << c.key;
  }
  EXPECT_EQ(rigPinMatch(4, "sway"), "rig.pin.4.sway");
}

TEST(RigPins, Templates) {
  ASSERT_EQ(rigPinParamDefs().size(), 13u);
  // The template depends only on the part after the number, so pin 5 need not exist.
  const ParamDef* sway = findRigPinParamDef("rig.pin.5.swaySpeed");
  ASSERT_NE(sway, nullptr);
  EXPECT_EQ(sway->label, "Sway Speed");
  EXPECT_EQ(sway->max, 20.0);
  EXPECT_EQ(findRigPinParamDef("rig.pin.5.colour"), nullptr);
  EXPECT_EQ(findRigPinParamDef("blur.radius"), nullptr);
  // These two bytes are the degree sign in UTF-8.
  EXPECT_STREQ(findRigPinParamDef("rig.pin.0.rotation")->suffix, "\xC2\xB0");
  EXPECT_TRUE(findRigPinParamDef("rig.pin.0.rest")->layerPoint);
  EXPECT_EQ(findRigPinParamDef("rig.pin.0.type")->menu.size(), 4u);
  EXPECT_EQ(findRigPinParamDef("rig.pin.0.type")->precision, -1);
}

TEST(RigPins, NewPinProperties) {
  const auto props = rigPinParams(2, {10, 20}, 1);
  ASSERT_EQ(props.size(), 13u);
  EXPECT_EQ(props[0].match, "rig.pin.2.type");
  EXPECT_EQ(props[0].value, Value(std::int64_t{1}));
  // Position and rest both start at the given point, so a new pin has not moved yet.
  EXPECT_EQ(findIn(props, "rig.pin.2.position")->value, Value(Vec2{10, 20}));
  EXPECT_EQ(findIn(props, "rig.pin.2.rest")->value, Value(Vec2{10, 20}));
  // -1 stands for no parent; 0 would name the first pin.
  EXPECT_EQ(findIn(props, "rig.pin.2.parent")->value, Value(std::int64_t{-1}));
  const Property* amount = findIn(props, "rig.pin.2.amount");
  EXPECT_EQ(amount->value, Value(50.0));
  EXPECT_EQ(amount->name, "Amount");
  EXPECT_EQ(amount->max, 100.0);
  EXPECT_EQ(props[12].match, "rig.pin.2.swaySpeed");
}

EffectInstance rig() {
  EffectInstance e;
  e.effect = "tarn.rigging";
  return e;
}

void addPin(EffectInstance& e, std::int32_t n, std::int64_t type, std::int64_t parent) {
  auto props = rigPinParams(n, {0, 0}, type);
  // Rows are found by key, so this must use the same pin number n as the line above. The change
  // comes before the rows are copied into the effect.
  findIn(props, rigPinMatch(n, "parent"))->value = parent;
  e.params.insert(e.params.end(), props.begin(), props.end());
}

TEST(RigPins, Count) {
  EffectInstance e = rig();
  EXPECT_EQ(rigPinCount(e), 0);
  addPin(e, 0, 0, -1);
  addPin(e, 4, 0, -1);
  // The count is the highest number plus one, not the number of pins: pins 0 and 4 give 5.
  EXPECT_EQ(rigPinCount(e), 5);
}

TEST(RigPins, SwayRowsOfPositionPins) {
  // Pin 1 hangs from pin 0; pins 2 (and 3) hang from pin 1.
  struct Case {
    bool secondChild;
    std::int32_t pin;
    bool stay, sway;
  } cases[] = {
      {false, 1, false, false}, // a parent and exactly one child: all hidden
      {true, 1, true, true},    // two children: all shown
      {false, 0, false, true},  // no parent: Sway shows, Stay does not
  };
  for (const auto& c : cases) {
    EffectInstance e = rig();
    addPin(e, 0, 0, -1);
    addPin(e, 1, 0, 0);
    // Pin 2 is the child that hides the rows of pin 1; a second child, pin 3, brings them back.
    addPin(e, 2, 0, 1);
    if (c.secondChild) addPin(e, 3, 0, 1);
    EXPECT_EQ(isRigPinSettingShown(e, rigPinMatch(c.pin, "stay"), 0), c.stay) << c.pin << c.secondChild;
    EXPECT_EQ(isRigPinSettingShown(e, rigPinMatch(c.pin, "sway"), 0), c.sway) << c.pin << c.secondChild;
    EXPECT_EQ(isRigPinSettingShown(e, rigPinMatch(c.pin, "swaySpeed"), 0), c.sway) << c.pin << c.secondChild;
  }
}

TEST(RigPins, RowsByType) {
  EffectInstance e = rig();
  // Pin 0 has type 2 and no parent, yet its sway row stays hidden, so the type is decisive here. A
  // setting with an unknown name is shown.
  addPin(e, 0, 2, -1); // a Bend pin
  addPin(e, 1, 1, 0);  // a Starch pin with a parent
  struct Case {
    std::int32_t pin;
    const char* setting;
    bool shown;
  } cases[] = {
      {0, "rotation", true}, {0, "scale", true},  {0, "amount", false}, {0, "extent", true},
      {0, "inFront", false}, {0, "sway", false},  {0, "rest", false},   {0, "parent", false},
      {0, "flip", false},    {0, "type", true},   {1, "amount", true},  {1, "flip", true},
      {1, "rotation", false}, {0, "unknownSetting", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isRigPinSettingShown(e, rigPinMatch(c.pin, c.setting), 0), c.shown) << c.pin << " " << c.setting;
  // Keys that do not belong to a pin are not hidden by these rules.
  EXPECT_TRUE(isRigPinSettingShown(e, "blur.radius", 0));
}

TEST(RigPins, HugePinNumbersStayCheap) {
  EffectInstance e = rig();
  addPin(e, 0, 0, -1);
  // The count still fits in 32 bits, but a loop over all pin numbers would take two billion turns.
  // The work has to follow the rows that exist.
  addPin(e, 2000000000, 0, 0);
  EXPECT_EQ(rigPinCount(e), 2000000001);
  EXPECT_TRUE(isRigPinSettingShown(e, rigPinMatch(0, "sway"), 0));
}

TEST(RigPins, GroupNamesAreInterned) {
  const char* a = rigPinGroupName("rig.pin.0.amount");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "Pin 1");
  // Compares addresses: rows of one pin must return the same pointer. The label counts from 1, so
  // pin 0 is "Pin 1".
  EXPECT_EQ(rigPinGroupName("rig.pin.0.type"), a);
  EXPECT_EQ(rigPinGroupName("blur.radius"), nullptr);
}

TEST(RigPins, NumberOrDefault) {
  EXPECT_EQ(numberOrDefault(Value(2.5), 9), 2.5);
  EXPECT_EQ(numberOrDefault(Value(std::int64_t{3}), 9), 3);
  // A bool counts as 0 or 1 here; text and a missing value give the fallback.
  EXPECT_EQ(numberOrDefault(Value(true), 9), 1);
  EXPECT_EQ(numberOrDefault(Value(std::string("x")), 9), 9);
  EXPECT_EQ(numberOrDefault(std::nullopt, -1), -1);
  // An effect without parameters still evaluates, to no pins and 350 iterations.
  EXPECT_TRUE(evaluateRig(rig(), 0).pins.empty());
  EXPECT_EQ(evaluateRig(rig(), 0).iterations, 350);
}

} // namespace
} // namespace tarn::core
