/*
 * Tests how modifiers from native plug-ins change property values, from their registration to the
 * call into plug-in code. Tests on the good bundle first check that it loaded without error, then
 * build a modifier with modifierOf, adjust its settings and run it through the core evaluation. A
 * crash and the time base are tested instead on a HandBuilt bundle, which is handed to runModify
 * directly, without registration. The loaded bundle, its call counters and the message queue are
 * shared by the whole process, so tests compare counts with an earlier reading and drain messages
 * before they provoke new ones.
 */
#include "core/model/modifier_eval.h"
#include "core/model/modifier_table.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/modifiers.h"
#include "plugins/qlx/registry_state.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarn::qlx {
namespace {

using testing::goodBundle;

const std::string kOffset = "qlx.com.tarn.test.offset";
const std::string kNan = "qlx.com.tarn.test.nan";

core::Modifier modifierOf(const std::string& type, const core::Property& property) {
  return core::makeModifier(type, property);
}

void setSetting(core::Modifier& modifier, const std::string& key, core::Value value) {
  core::Property* setting = modifier.setting(key);
  if (!setting) throw std::runtime_error("no setting " + key);
  setting->value = std::move(value);
}

// The count runs for the whole process and other tests raise it too, so callers compare it with an
// earlier reading. The type has to be registered by then.
std::uint64_t callsOf(const std::string& type) {
  return findModifierEntry(type)->calls.load();
}

TEST(QlxModifiers, DefinitionsFromTheRegisteredModifier) {
  ASSERT_EQ(goodBundle().error, "");
  const core::ModifierDef* def = core::findModifierDef(kOffset);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->label, "Offset");
  EXPECT_EQ(def->mask, 3);
  ASSERT_EQ(def->settings.size(), 3u) << "the colour parameter is not for modifiers";
  EXPECT_EQ(def->settings[0].match, kOffset + "/amount");
  EXPECT_EQ(def->settings[0].value, core::Value(10.0));
  EXPECT_EQ(def->settings[2].value, core::Value(true));
  EXPECT_EQ(def->pointSettings, std::vector<std::string>{kOffset + "/nudge"});
}

TEST(QlxModifiers, TheOffsetChangesNumbersAndPointsThroughTheEvaluation) {
  ASSERT_EQ(goodBundle().error, "");
  core::Property opacity = core::makeProperty("transform.opacity", "Opacity", 50.0);
  opacity.modifiers.push_back(modifierOf(kOffset, opacity));
  core::ModifierTime time;
  EXPECT_EQ(core::evaluateModifiers(opacity, opacity.value, time), core::Value(60.0));

  core::Property anchor =
      core::makeProperty("transform.anchorPoint", "Anchor Point", core::Vec2{1, 2});
  core::Modifier offset = modifierOf(kOffset, anchor);
  EXPECT_EQ(evaluateModifier(offset, anchor, anchor.value, time), core::Value(core::Vec2{11, 12}));
}

TEST(QlxModifiers, OtherKindsOfValueStayAndThePlugInIsNotCalled) {
  ASSERT_EQ(goodBundle().error, "");
  core::Property number = core::makeProperty("x.number", "Number", 1.0);
  const core::Modifier offset = modifierOf(kOffset, number);
  const std::uint64_t before = callsOf(kOffset);
  const core::Value values[] = {core::Color{0.1, 0.2, 0.3, 1}, true, std::int64_t{4},
                                std::string("text"), core::Path{}};
  for (const core::Value& value : values)
    EXPECT_EQ(evaluateModifier(offset, number, value, core::ModifierTime{}), value)
        << value.index();
  // One reading before the loop covers all five values: a single call into the plug-in for one of
  // them would raise the count.
  EXPECT_EQ(callsOf(kOffset), before);
}

TEST(QlxModifiers, APointSettingIsScaledOnPointsOnly) {
  ASSERT_EQ(goodBundle().error, "");
  core::Property anchor =
      core::makeProperty("transform.anchorPoint", "Anchor Point", core::Vec2{0, 0});
  core::Modifier offset = modifierOf(kOffset, anchor);
  setSetting(offset, kOffset + "/amount", 0.0);
  setSetting(offset, kOffset + "/nudge", core::Vec2{1, 2});
  core::ModifierTime time;
  time.pointScale = {3, -4};
  EXPECT_EQ(evaluateModifier(offset, anchor, anchor.value, time), core::Value(core::Vec2{3, -8}));
  core::Property number = core::makeProperty("x.number", "Number", 0.0);
  // A number takes the nudge's x as it is, 0 + 1; with the scale it would be 3.
  EXPECT_EQ(evaluateModifier(offset, number, number.value, time), core::Value(1.0));
}

// Keyed settings are read at the evaluation time, keyed points scaled; a
// modifier that carries more settings than usual (stray ones from a file)
// still hands each to the plug-in.
TEST(QlxModifiers, KeyedSettingsArriveAtTheTimeWhateverTheirNumber) {
  ASSERT_EQ(goodBundle().error, "");
  core::Property number = core::makeProperty("x.number", "Number", 50.0);
  core::Property anchor =
      core::makeProperty("transform.anchorPoint", "Anchor Point", core::Vec2{1, 2});
  core::Modifier offset = modifierOf(kOffset, anchor);
  core::Property& amount = *offset.setting(kOffset + "/amount");
  amount.setKeyAt(core::secondsToTime(0), 0.0);
  // The peak lies at the evaluation time with 0 on either side, so a reading at the wrong time
  // gives less than 20.
  amount.setKeyAt(core::secondsToTime(1), 20.0);
  amount.setKeyAt(core::secondsToTime(2), 0.0);
  core::Property& nudge = *offset.setting(kOffset + "/nudge");
  nudge.value = core::Vec2{0, 0};
  nudge.setKeyAt(core::secondsToTime(0), core::Vec2{5, 5});
  nudge.setKeyAt(core::secondsToTime(1), core::Vec2{3, 4});
  core::ModifierTime time;
  time.t = core::secondsToTime(1);
  time.seconds = 1;
  time.pointScale = {2, 10};
  for (int stray : {0, 12}) {
    SCOPED_TRACE(stray);
    // Strays go in front of the real settings, which moves amount and nudge twelve places on; the
    // copy keeps the strays out of the original modifier.
    core::Modifier carried = offset;
    for (int i = 0; i < stray; ++i)
      carried.settings.insert(carried.settings.begin(),
                              core::makeProperty("x.stray/" + std::to_string(i), "Stray", 1.0));
    // amount 20; the nudge (3, 4), scaled on the point only.
    EXPECT_EQ(evaluateModifier(carried, anchor, anchor.value, time),
              core::Value(core::Vec2{1 + 20 + 6, 2 + 20 + 40}));
    EXPECT_EQ(evaluateModifier(carried, number, number.value, time), core::Value(50.0 + 20 + 3));
  }
}

TEST(QlxModifiers, NaNOrAFailureResultLeavesTheValueButIsCounted) {
  ASSERT_EQ(goodBundle().error, "");
  core::Property anchor =
      core::makeProperty("transform.anchorPoint", "Anchor Point", core::Vec2{1, 2});
  core::Modifier nan = modifierOf(kNan, anchor);
  for (double mode : {0.0, 1.0}) {
    SCOPED_TRACE(mode);
    setSetting(nan, kNan + "/mode", mode);
    const std::uint64_t before = callsOf(kNan);
    EXPECT_EQ(evaluateModifier(nan, anchor, anchor.value, core::ModifierTime{}), anchor.value);
    // The call itself is counted even though its result is thrown away, once for each mode.
    EXPECT_EQ(callsOf(kNan), before + 1);
  }
  bool counted = false;
  for (const TimingRow& row : timings())
    if (row.entry == "Not a Number" && row.count > 0) counted = true;
  EXPECT_TRUE(counted);
}

// No entry has this type, so the evaluation has nothing to call and hands back the 2.0 it was
// given.
TEST(QlxModifiers, AnUnknownTypeLeavesTheValue) {
  core::Property number = core::makeProperty("x.number", "Number", 2.0);
  core::Modifier missing;
  missing.type = "qlx.not.loaded.wobble";
  EXPECT_EQ(evaluateModifier(missing, number, number.value, core::ModifierTime{}),
            core::Value(2.0));
}

// A bundle built by hand whose modify() fails the first time it runs, and
// samples the property's keys otherwise.
struct HandBuilt {
  // The entry points back at this member, so a HandBuilt must stay where it was made: a copy or
  // move would leave entry->bundle on the old object.
  Bundle bundle;
  Entry* entry = nullptr;
  // Static because modify is a plain function pointer: a lambda passed for it can't capture a
  // counter. A test sets it to 0 before counting.
  static inline int calls = 0;

  explicit HandBuilt(std::int32_t (*modify)(ModifyArgs*)) {
    bundle.info.name = "Hand Built";
    auto owned = std::make_unique<Entry>();
    owned->kind = 1;
    owned->id = "qlx.hand.built";
    owned->bundle = &bundle;
    owned->modifier.size = sizeof(ModifierDesc);
    owned->modifier.name = "Failing";
    owned->modifier.fits = 1;
    owned->modifier.modify = modify;
    entry = owned.get();
    bundle.entries.push_back(std::move(owned));
  }
};

TEST(QlxModifiers, AFailureIsReportedOnceAndTheBundleIsNeverCalledAgain) {
  // Drops messages left by earlier tests, so that the count below starts from none.
  takeMessages();
  HandBuilt hand([](ModifyArgs*) -> std::int32_t {
    ++HandBuilt::calls;
    throw std::runtime_error("fault");
  });
  core::Property number = core::makeProperty("x.number", "Number", 2.0);
  core::Modifier modifier;
  modifier.type = hand.entry->id;
  HandBuilt::calls = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(runModify(*hand.entry, modifier, number, number.value, core::ModifierTime{}),
              core::Value(2.0));
  // The first run throws and marks the bundle crashed; runs two and three return the value without
  // calling modify.
  EXPECT_EQ(HandBuilt::calls, 1);
  EXPECT_TRUE(hand.bundle.crashed);
  int reports = 0;
  for (const HostMessage& m : takeMessages())
    if (m.plugin == "Hand Built") {
      ++reports;
      EXPECT_EQ(m.text, "crashed (modify, code 0xE06D7363) and is turned off until the next start");
    }
  EXPECT_EQ(reports, 1);
}

TEST(QlxModifiers, KeysAndSamplesShareThePlugInsTimeBase) {
  HandBuilt hand([](ModifyArgs* args) -> std::int32_t {
    // The keys, then the keyed value and velocity half a second on.
    double value = 0, velocity = 0;
    args->sample(args, args->time + 0.5, &value, &velocity);
    // The three readings go into one number at different scales: the second key's time in
    // thousands, the value as it is, the velocity in hundredths.
    args->values[0] = args->keys[1].time * 1000 + value + velocity / 100;
    return args->keyCount == 2 ? 0 : 1;
  });
  core::Property number = core::makeProperty("x.number", "Number", 0.0);
  number.setKeyAt(core::secondsToTime(2), 0.0);
  number.setKeyAt(core::secondsToTime(4), 100.0);
  core::ModifierTime time;
  // t is 3 s while the layer's own clock says 1 s, so the plug-in's times are the property's less
  // 2 s: the keys arrive at 0 and 2, and the sample at 1.5 reads 3.5 s.
  time.t = core::secondsToTime(3);
  time.seconds = 1; // the layer came in at 2 s
  core::Modifier modifier;
  modifier.type = hand.entry->id;
  // Key 2 at 4 s is 2 s in the layer; at 3.5 s the value is 75 and it rises by 50 a second.
  EXPECT_EQ(runModify(*hand.entry, modifier, number, 0.0, time), core::Value(2000 + 75 + 0.5));
}

} // namespace
} // namespace tarn::qlx
