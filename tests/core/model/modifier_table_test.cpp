/*
 * Exercises the table of modifier types and the helpers around it. Rows are looked up by type,
 * makeModifier shapes a row's settings to the property it will sit on, and key parsers address a
 * single setting inside a modifier. Modifiers built this way then feed the checks on numbering and
 * on visibility at a given time. The table is shared by the whole process and the rows that the
 * last test appends are not taken out again, so no test may rely on its exact length.
 */
#include "core/model/modifier_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/model/layer.h"
#include "core/model/project.h"

namespace tarn::core {
namespace {

// The match doubles as the display name, because no test here reads the name of a property built
// this way.
Property tableProp(std::string match, Value v) {
  return makeProperty(match, match, std::move(v));
}

// Keeps the order of the settings, so comparing against a list checks their order and count as
// well as their presence.
std::vector<std::string> names(const Modifier& m) {
  std::vector<std::string> out;
  for (const Property& s : m.settings)
    out.push_back(s.match);
  return out;
}

TEST(ModifierTable, BuiltInRows) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"shake", "Shake"},
      {"bounce", "Bounce"},
      {"motion", "Motion"},
      {"oneFrame", "One Frame"},
      {"linear", "Linear"},
      {"animCurves", "Anim Curves"},
      {"audioReactivity", "Audio Reactivity"},
      {"proximity", "Proximity"},
      {"track", "Tracker"},
      {"polyline", "Polyline"}};
  // At least, not exactly: plugin rows may already follow the built-in ones, for instance when the
  // tests are repeated in one process. The built-in rows must still come first and in this order.
  ASSERT_GE(modifierDefs().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(modifierDefs()[i].type, expected[i].first);
    EXPECT_EQ(modifierDefs()[i].label, expected[i].second);
    EXPECT_EQ(modifierDefs()[i].mask, 0);
    EXPECT_TRUE(isModifierType(expected[i].first));
  }
  EXPECT_FALSE(isModifierType("Shake"));
  // No test here adds a row of this type, so a plugin type is recognised without being in the
  // table.
  EXPECT_TRUE(isPluginModifier("qlx.wobble"));
  // Lookup needs the whole type; a prefix of "shake" finds nothing.
  EXPECT_EQ(findModifierDef("shak"), nullptr);
  const Property* hold = findIn(findModifierDef("shake")->settings, "shake.holdFrames");
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->min, 1.0);
  EXPECT_EQ(hold->max, 100.0);
  EXPECT_TRUE(hold->expressionEnabled);
  EXPECT_EQ(findIn(findModifierDef("animCurves")->settings, "animCurves.handle2")->value,
            Value(Vec2{2.0 / 3, 2.0 / 3}));
  EXPECT_EQ(findIn(findModifierDef("proximity")->settings, "proximity.target")->value,
            Value(std::int64_t(0)));
}

// The value's type alone does not decide the shape of the settings. Scale holds a Vec2 yet gets
// plain numbers like rotation, whereas position and anchor point get Vec2 settings and a smaller
// shake amplitude. Of these, position also gets a ".z" companion for its point settings.
TEST(ModifierTable, MakeModifierFitsTheProperty) {
  const Property position = tableProp("transform.position", Vec2{0, 0});
  const Property anchor = tableProp("transform.anchorPoint", Vec2{0, 0});
  const Property scale = tableProp("transform.scale", Vec2{100, 100});
  const Property rotation = tableProp("transform.rotation", 0.0);
  const Property opacity = tableProp("transform.opacity", 100.0);

  EXPECT_EQ(makeModifier("shake", position).setting("shake.amplitude")->value, Value(0.02));
  EXPECT_EQ(makeModifier("shake", anchor).setting("shake.amplitude")->value, Value(0.02));
  EXPECT_EQ(makeModifier("shake", rotation).setting("shake.amplitude")->value, Value(50.0));
  const Modifier scaleShake = makeModifier("shake", scale);
  EXPECT_EQ(scaleShake.setting("shake.amplitude")->value, Value(50.0));
  EXPECT_EQ(names(scaleShake).size(), 4u);

  const Modifier motion = makeModifier("motion", position);
  // Each companion must directly follow the setting it extends, and the comparison below is
  // sensitive to that order.
  const std::vector<std::string> motionNames = {
      "motion.curve",      "motion.damping",      "motion.frequency",  "motion.quickEaseIn",
      "motion.startValue", "motion.startValue.z", "motion.scaleValue", "motion.scaleValue.z",
      "motion.start",      "motion.endFrame",     "motion.duration"};
  EXPECT_EQ(names(motion), motionNames);
  EXPECT_EQ(motion.setting("motion.startValue")->value, Value(Vec2{0, 0}));
  const Property* z = motion.setting("motion.startValue.z");
  EXPECT_EQ(z->value, Value(0.0));
  EXPECT_EQ(z->name, "Start Value Z");
  // The companion carries no lower limit, so negative depths remain possible.
  EXPECT_FALSE(z->min.has_value());
  const Modifier anchorMotion = makeModifier("motion", anchor);
  EXPECT_EQ(anchorMotion.setting("motion.scaleValue")->value, Value(Vec2{0, 0}));
  EXPECT_EQ(anchorMotion.setting("motion.scaleValue.z"), nullptr);
  // Scale stays in numbers.
  EXPECT_EQ(makeModifier("motion", scale).setting("motion.startValue")->value, Value(0.0));

  // A new modifier already holds entry number 1. Its value gains a companion on position, while
  // "from" and "frame" stay single.
  EXPECT_EQ(names(makeModifier("oneFrame", position)),
            (std::vector<std::string>{"oneFrame.1.frame", "oneFrame.1.from", "oneFrame.1.value",
                                      "oneFrame.1.value.z"}));
  const Modifier numberEntry = makeModifier("oneFrame", opacity);
  EXPECT_EQ(names(numberEntry),
            (std::vector<std::string>{"oneFrame.1.frame", "oneFrame.1.from", "oneFrame.1.value"}));
  EXPECT_EQ(numberEntry.setting("oneFrame.1.value")->value, Value(0.0));
  EXPECT_EQ(numberEntry.setting("oneFrame.1.frame")->min, 1.0);

  EXPECT_EQ(names(makeModifier("proximity", opacity)),
            (std::vector<std::string>{"proximity.target", "proximity.amount", "proximity.radius",
                                      "proximity.falloff"}));
  // On a position the modifier also gets a mode, and the amount becomes a point. The opacity
  // version above has neither, so code reading the mode must cope with its absence.
  const Modifier near = makeModifier("proximity", position);
  EXPECT_EQ(names(near), (std::vector<std::string>{"proximity.target", "proximity.mode",
                                                   "proximity.amount", "proximity.amount.z",
                                                   "proximity.radius", "proximity.falloff"}));
  EXPECT_EQ(near.setting("proximity.amount")->value, Value(Vec2{0, 0}));

  // An unknown type does not fail: the result is an enabled modifier with no settings, so callers
  // have to check the type themselves.
  const Modifier unknown = makeModifier("nothing", opacity);
  EXPECT_EQ(unknown.type, "");
  EXPECT_TRUE(unknown.enabled);
  EXPECT_TRUE(unknown.settings.empty());
}

TEST(ModifierTable, AppliesTo) {
  struct Case {
    const char* type;
    Property property;
    bool fits;
  };
  // The two tracking types are tied to particular transform properties: track takes scale but not
  // opacity, polyline takes rotation but not scale. Shake takes any of the numeric values tried
  // here but no colour or text. A type missing from the table is accepted on a numeric property,
  // so a true result does not prove that the type exists.
  const std::vector<Case> cases = {
      {"track", tableProp("transform.scale", Vec2{100, 100}), true},
      {"track", tableProp("transform.opacity", 100.0), false},
      {"polyline", tableProp("transform.rotation", 0.0), true},
      {"polyline", tableProp("transform.scale", Vec2{100, 100}), false},
      {"shake", tableProp("blur.amount", 3.0), true},
      {"anything", tableProp("blur.amount", 3.0), true},
      {"shake", tableProp("fill.color", Color{1, 0, 0, 1}), false},
      {"shake", tableProp("text.text", std::string("a")), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(modifierAppliesTo(c.type, c.property), c.fits) << c.type << " " << c.property.match;
}

TEST(ModifierTable, SettingKeys) {
  EXPECT_EQ(modifierParamKey("transform.position", 0, "shake.amplitude"),
            "transform.position#0/shake.amplitude");
  // Building and parsing must be inverses; a two-digit index makes sure more than one digit is
  // read.
  const auto k =
      parseModifierParamKey(modifierParamKey("transform.position", 12, "shake.frequency"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->match, "transform.position");
  EXPECT_EQ(k->index, 12);
  EXPECT_EQ(k->setting, "shake.frequency");
  // Only the index is required. The texts on both sides of it may be missing and the key still
  // parses.
  const auto bare = parseModifierParamKey("#0/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->match, "");
  EXPECT_EQ(bare->index, 0);
  EXPECT_EQ(bare->setting, "");
  // The setting starts after the first slash behind the index and runs to the end, further slashes
  // and hashes included. Plugin settings such as "qlx.test.wobble/amount" contain a slash
  // themselves and would be cut short otherwise.
  const auto nested = parseModifierParamKey("a#1/b/c#2");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->setting, "b/c#2");
  // The index must be plain digits closed by a slash: no digits, a trailing letter, a missing
  // slash, a slash before the hash and a sign are all refused. The last key has an index too large
  // for 64 bits, which must fail rather than wrap to some valid position.
  for (const char* bad :
       {"a#/b", "a#1x/b", "a#1", "a/1#", "plain", "a#-1/b", "a#99999999999999999999/b"})
    EXPECT_FALSE(parseModifierParamKey(bad)) << bad;
  // This is a looser test than parsing: "x#" passes although it has neither an index nor a slash.
  // A true result therefore does not promise that the parser will succeed.
  EXPECT_TRUE(isModifierParamKey("x#"));
  EXPECT_FALSE(isModifierParamKey("x/0"));
}

TEST(ModifierTable, OneFrameKeys) {
  EXPECT_EQ(oneFrameKey(3, "value.z"), "oneFrame.3.value.z");
  // The number ends at the second dot and everything after it is the name, so "value.z" stays in
  // one piece.
  const auto z = parseOneFrameKey("oneFrame.3.value.z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->n, 3);
  EXPECT_EQ(z->name, "value.z");
  const auto empty = parseOneFrameKey("oneFrame.7.");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "");
  // The prefix is case-sensitive, the number must be unsigned digits, and the dot after it is
  // required even when no name follows.
  for (const char* bad : {"oneFrame.", "oneFrame.ab.frame", "oneFrame.3", "oneFrame..frame",
                          "oneframe.1.frame", "oneFrame.-1.frame"})
    EXPECT_FALSE(parseOneFrameKey(bad)) << bad;

  Modifier m = makeModifier("oneFrame", tableProp("transform.opacity", 1.0));
  EXPECT_EQ(nextOneFrameIndex(m), 2);
  // Appends a complete entry 3 and leaves 2 unused, which sets up the gap for the checks below.
  for (Property& p : oneFrameParams(3, tableProp("transform.opacity", 1.0)))
    m.settings.push_back(p);
  // An entry has several settings but its number is listed once.
  EXPECT_EQ(oneFrameIndices(m), (std::vector<std::int64_t>{1, 3}));
  // The next number is the highest plus one; the gap at 2 is not filled, so a new entry sorts
  // after the existing ones.
  EXPECT_EQ(nextOneFrameIndex(m), 4);
  EXPECT_EQ(nextOneFrameIndex(Modifier{}), 1);
}

TEST(ModifierTable, Classification) {
  struct Case {
    const char* name;
    bool value, frame, point;
  };
  // The flags are separate questions. "shake.amplitude" is a value but not a point, since it stays
  // a single number even on a position. A ".z" companion is none of the three, so code that walks
  // value settings has to reach it through its partner. The last row shows that an unregistered
  // plugin setting also gets three times no.
  const std::vector<Case> cases = {
      {"oneFrame.2.value", true, false, true},     {"oneFrame.2.frame", false, true, false},
      {"oneFrame.2.value.z", false, false, false}, {"shake.amplitude", true, false, false},
      {"shake.holdFrames", false, true, false},    {"linear.rate", true, false, true},
      {"motion.duration", false, true, false},     {"proximity.amount", true, false, true},
      {"proximity.radius", false, false, false},   {"audio.max", true, false, true},
      {"qlx.none/amount", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isModifierValueParam(c.name), c.value) << c.name;
    EXPECT_EQ(isModifierFrameParam(c.name), c.frame) << c.name;
    EXPECT_EQ(isPointValueSetting(c.name), c.point) << c.name;
  }
  EXPECT_TRUE(isZCompanionKey("a.z"));
  // A companion needs a setting name in front of the suffix.
  EXPECT_FALSE(isZCompanionKey(".z"));
  EXPECT_EQ(zCompanionKey("linear.rate"), "linear.rate.z");
  // Drops the final Z to find the property holding the other two components. Position has no such
  // suffix and yields no partner.
  EXPECT_EQ(xyPartnerMatch("transform.pointOfInterestZ"), "transform.pointOfInterest");
  EXPECT_FALSE(xyPartnerMatch("transform.position"));
}

TEST(ModifierTable, SettingVisibility) {
  Modifier shake = makeModifier("shake", tableProp("transform.rotation", 0.0));
  EXPECT_FALSE(isModifierSettingVisible(shake, "shake.holdFrames", 0));
  // Hold frames only matter for consecutive shaking, so the row appears once this flag is on.
  shake.setting("shake.consecutive")->value = true;
  EXPECT_TRUE(isModifierSettingVisible(shake, "shake.holdFrames", 0));
  // A flag reads as a number, true being 1. The last argument is what comes back when the setting
  // does not exist, as the next line shows.
  EXPECT_DOUBLE_EQ(modifierSettingNumber(shake, "shake.consecutive", 0, -1), 1);
  EXPECT_DOUBLE_EQ(modifierSettingNumber(shake, "shake.missing", 0, -1), -1);

  Modifier motion = makeModifier("motion", tableProp("transform.rotation", 0.0));
  struct Case {
    std::int64_t curve;
    const char* setting;
    bool shown;
  };
  // Visibility follows which inputs a curve uses. Damping is hidden for the linear curve 0, and
  // frequency shows for 2 and 5 but not 3. Curve 4 is timed from its end, so it shows the end
  // frame and hides the start, while curve 0 hides the end frame.
  const std::vector<Case> cases = {
      {0, "motion.damping", false},  {1, "motion.damping", true},
      {2, "motion.frequency", true}, {3, "motion.frequency", false},
      {5, "motion.frequency", true}, {3, "motion.quickEaseIn", true},
      {3, "motion.start", true},     {4, "motion.start", false},
      {4, "motion.endFrame", true},  {0, "motion.endFrame", false},
      {0, "motion.duration", true},
  };
  for (const Case& c : cases) {
    motion.setting("motion.curve")->value = c.curve;
    EXPECT_EQ(isModifierSettingVisible(motion, c.setting, 0), c.shown)
        << c.curve << " " << c.setting;
  }
  // A keyed curve is read at the time asked.
  Property* curve = motion.setting("motion.curve");
  // The curve is 0 at the first key and 2 one second later. Curve 0 has no use for frequency and
  // curve 2 does, so the same setting is hidden at one time and shown at the other. Reading the
  // static value, left at 0 by the table above, would miss the change.
  curve->setKeyAt(0, std::int64_t(0));
  curve->setKeyAt(kTicksPerSecond, std::int64_t(2));
  curve->keys[0].out = Interpolation::Hold;
  EXPECT_FALSE(isModifierSettingVisible(motion, "motion.frequency", 0));
  EXPECT_TRUE(isModifierSettingVisible(motion, "motion.frequency", kTicksPerSecond));

  Modifier near = makeModifier("proximity", tableProp("transform.position", Vec2{}));
  EXPECT_TRUE(isModifierSettingVisible(near, "proximity.amount", 0));
  // Mode 1 does without an amount, so the row goes away.
  near.setting("proximity.mode")->value = std::int64_t(1);
  EXPECT_FALSE(isModifierSettingVisible(near, "proximity.amount", 0));
  EXPECT_FALSE(isModifierSettingVisible(makeModifier("animCurves", tableProp("x", 0.0)),
                                        "animCurves.handle1", 0));
}

TEST(ModifierTable, TrackSourceLayers) {
  Project project;
  Item item;
  item.id = 1;
  CompData comp;
  // Builds a layer with or without a tracker effect. The effect id is 100 above the layer id,
  // which keeps the two sets of ids apart.
  auto addLayer = [&](ObjectId id, std::int64_t mode, bool tracker) {
    Layer l;
    l.id = id;
    if (tracker) {
      EffectInstance e;
      e.id = 100 + id;
      e.effect = "tarn.tracker";
      e.params.push_back(makeProperty("tracker.mode", "Mode", mode));
      l.effects.push_back(e);
    }
    comp.layers.push_back(l);
  };
  addLayer(2, 0, true);
  addLayer(3, 1, true);
  addLayer(4, 0, false);
  // This copies the composition, and the next line copies the item, so a layer added to comp after
  // this point would not reach the project.
  item.data = comp;
  project.items.push_back(item);
  // The arguments are composition, candidate layer, the layer that owns the property, and the
  // property. A mode 0 tracker serves position but not rotation; the mode 1 tracker on layer 3
  // serves scale. Layer 4 has no tracker and layer 5 does not exist, and both are simply refused.
  EXPECT_TRUE(isTrackSourceLayer(project, 1, 2, 9, "transform.position"));
  EXPECT_FALSE(isTrackSourceLayer(project, 1, 2, 9, "transform.rotation"));
  EXPECT_TRUE(isTrackSourceLayer(project, 1, 3, 9, "transform.scale"));
  EXPECT_FALSE(isTrackSourceLayer(project, 1, 3, 3, "transform.position")); // its own layer
  EXPECT_FALSE(isTrackSourceLayer(project, 1, 4, 9, "transform.position"));
  EXPECT_FALSE(isTrackSourceLayer(project, 1, 5, 9, "transform.position"));
  EXPECT_NE(findTrackerEffect(*project.findLayer(1, 2)), nullptr);
}

TEST(ModifierTable, PluginRowsAppendSafely) {
  // The last two fields are the mask of property kinds the row fits and the settings that turn
  // into points on a point property.
  ModifierDef wobble{"qlx.test.wobble",
                     "Wobble",
                     {makeProperty("qlx.test.wobble/amount", "Amount", 1.0)},
                     2,
                     {"qlx.test.wobble/amount"}};
  ModifierDef numbersOnly{"qlx.test.count", "Count", {}, 1, {}};
  // Reuses a built-in type with a different label, so a replaced row would be noticed.
  ModifierDef duplicate{"shake", "Other Shake", {}, 3, {}};

  // Readers walk the table while rows are appended.
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::size_t n = 0;
        // Reads the type of each row without a lock, so an append must not move or rewrite rows
        // that a reader is visiting.
        for (const ModifierDef& d : modifierDefs())
          n += d.type.size();
        if (findModifierDef("polyline") && n > 0) reads.fetch_add(1);
      }
    });
  }
  // Two hundred separate calls with one row each make the table grow many times while the readers
  // are walking it; a single large batch would give far less overlap.
  for (int i = 0; i < 200; ++i)
    addPluginModifierDefs({ModifierDef{"qlx.test.bulk" + std::to_string(i), "Bulk", {}, 0, {}}});
  // Wobble is given twice in the same batch, so duplicates have to be caught among the new rows as
  // well as against the table.
  addPluginModifierDefs({wobble, numbersOnly, duplicate, wobble});
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& t : readers)
    t.join();
  EXPECT_GT(reads.load(), 0);

  EXPECT_EQ(findModifierDef("shake")->label, "Shake"); // existing types are kept
  std::size_t wobbles = 0;
  for (const ModifierDef& d : modifierDefs())
    wobbles += d.type == "qlx.test.wobble";
  EXPECT_EQ(wobbles, 1u);
  EXPECT_TRUE(isPointValueSetting("qlx.test.wobble/amount"));
  EXPECT_FALSE(isPointValueSetting("qlx.test.wobble/other"));

  // Mask 2 fits a point property and refuses a single number; mask 1 does the reverse.
  EXPECT_TRUE(modifierAppliesTo("qlx.test.wobble", tableProp("transform.anchorPoint", Vec2{})));
  EXPECT_FALSE(modifierAppliesTo("qlx.test.wobble", tableProp("transform.opacity", 1.0)));
  EXPECT_TRUE(modifierAppliesTo("qlx.test.count", tableProp("transform.opacity", 1.0)));
  EXPECT_FALSE(modifierAppliesTo("qlx.test.count", tableProp("transform.anchorPoint", Vec2{})));

  const Modifier m = makeModifier("qlx.test.wobble", tableProp("transform.position", Vec2{}));
  EXPECT_EQ(names(m),
            (std::vector<std::string>{"qlx.test.wobble/amount", "qlx.test.wobble/amount.z"}));
  // The row declares a single 1.0. On a position it is spread to both components because the
  // setting is listed as a point value, and a companion is added for depth.
  EXPECT_EQ(m.setting("qlx.test.wobble/amount")->value, Value(Vec2{1, 1}));
}

} // namespace
} // namespace tarn::core
