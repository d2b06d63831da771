/*
 * Decides whether parameter rows are shown, by evaluating the condition text of each catalogue row
 * against an effect's current values, a layer and a project. A provider, when set, is asked before
 * the condition, and the pins of a rig follow their type instead. Each test builds its own values,
 * but the catalogue rows and the provider are shared by the process. The rows must therefore be
 * registered before a condition is tested, and the provider removed after use.
 */
#include "core/editing/param_visibility.h"

#include "core/model/effect_def.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

// Rows of this test's own; the built-in catalogue is not linked into the core.
void registerVisibilityRows() {
  static const bool once = [] {
    std::vector<EffectDef> defs(1);
    defs[0].match = "test.vis";
    defs[0].name = "Visibility";
    // The key doubles as the label. A null condition and an empty one both leave the row visible.
    auto param = [](const char* key, const char* condition) {
      return withVisibleIf(sliderParam(key, key, 0, 0, 1, 1), condition);
    };
    defs[0].params = {
        param("vis.plain", nullptr),
        param("vis.empty", ""),
        param("vis.never", "never"),
        param("vis.twoClauses", "vis.a&!vis.b"),
        param("vis.menu", "vis.m=0|1|3"),
        param("vis.text", "@text"),
        param("vis.notPicture", "!@picture"),
        param("vis.point", "vis.pt"),
        param("vis.notPoint", "!vis.pt"),
        param("vis.textIsZero", "vis.s=0"),
        param("vis.missing", "vis.absent=1&vis.a"),
        param("vis.gaps", "&&vis.a&"),
        param("vis.badNumber", "vis.m=x|1e|3"),
        param("vis.emptyList", "vis.m="),
        param("vis.decode", "!vis.f=100"),
        param("vis.halftone", "vis.m=0|1|3|4&vis.c=0&!vis.b"),
    };
    addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

// Values for the conditions above to read: with a true, b false and m at 1, most rows start out
// visible, and a test then changes one value at a time. The three layers differ in what the layer
// clauses ask about; sound is footage that carries only a sound stream.
struct Fixture {
  EffectInstance fx;
  Project project;
  Layer text;
  Layer sound;
  Layer picture;

  Fixture() {
    fx.id = 7;
    fx.effect = "test.vis";
    fx.params = {makeProperty("vis.a", "A", true),
                 makeProperty("vis.b", "B", false),
                 makeProperty("vis.m", "M", std::int64_t{1}),
                 makeProperty("vis.c", "C", std::int64_t{0}),
                 makeProperty("vis.pt", "P", Vec2{3, 4}),
                 makeProperty("vis.s", "S", std::string()),
                 makeProperty("vis.f", "F", 100.0)};
    text.kind = LayerKind::Text;
    picture.kind = LayerKind::Solid;
    sound.kind = LayerKind::Footage;
    sound.streams = LayerStreams::Sound;
  }
  // Evaluates at time 0. The defaults pass a project but no layer, so clauses about the layer are
  // skipped unless a test names one.
  bool visible(const char* key, const Layer* layer = nullptr, bool withProject = true) {
    return isParamVisible(fx, key, 0, layer, withProject ? &project : nullptr);
  }
  // The result of param() is used unchecked, so the key has to be one the constructor added.
  void set(const char* key, Value v) { fx.param(key)->value = std::move(v); }
};

// Clauses joined by & must all hold, ! negates a clause, = compares with values separated by |,
// and a bare key asks whether its value is true. Empty clauses and clauses on an absent parameter
// are skipped, so "vis.absent=1&vis.a" depends on vis.a alone. A list without values matches
// nothing.
TEST(ParamVisibility, ConditionGrammar) {
  registerVisibilityRows();
  Fixture f;
  struct Case {
    const char* key;
    bool visible;
  } defaults[] = {
      {"vis.plain", true},      {"vis.empty", true},      {"vis.never", false},
      {"vis.twoClauses", true}, {"vis.menu", true},       {"vis.text", true}, // no layer: skipped
      {"vis.notPicture", true}, {"vis.point", false},     {"vis.notPoint", true},
      {"vis.textIsZero", true}, {"vis.missing", true},    {"vis.gaps", true},
      {"vis.badNumber", false}, {"vis.emptyList", false}, {"vis.decode", false},
      {"vis.halftone", true},   {"no.definition", true},
  };
  for (const Case& c : defaults)
    EXPECT_EQ(f.visible(c.key), c.visible) << c.key;

  f.set("vis.b", true);
  EXPECT_FALSE(f.visible("vis.twoClauses"));
  EXPECT_FALSE(f.visible("vis.halftone"));
  f.set("vis.b", false);
  f.set("vis.a", false);
  EXPECT_FALSE(f.visible("vis.twoClauses"));
  EXPECT_FALSE(f.visible("vis.missing"));
  // 2 is in neither list, 0|1|3 or 0|1|3|4. vis.a is still false at this point, but these two
  // conditions do not name it.
  f.set("vis.m", std::int64_t{2});
  EXPECT_FALSE(f.visible("vis.menu"));
  EXPECT_FALSE(f.visible("vis.halftone"));
  f.set("vis.m", std::int64_t{3});
  EXPECT_TRUE(f.visible("vis.menu"));
  // Of x|1e|3 only the 3 counts. With m at 1 the row was hidden, so "1e" is not read as 1, and an
  // unreadable entry does not spoil the rest of the list.
  EXPECT_TRUE(f.visible("vis.badNumber"));
  f.set("vis.s", std::string("x"));
  EXPECT_FALSE(f.visible("vis.textIsZero"));
  // The ! applies to the whole comparison, and nothing is rounded: 100 hides the row, 99.9 shows
  // it.
  f.set("vis.f", 99.9);
  EXPECT_TRUE(f.visible("vis.decode"));
}

TEST(ParamVisibility, LayerClauses) {
  registerVisibilityRows();
  Fixture f;
  EXPECT_TRUE(f.visible("vis.text", &f.text));
  EXPECT_FALSE(f.visible("vis.text", &f.picture));
  // Footage with sound alone does not count as a picture, so the negated clause holds.
  EXPECT_TRUE(f.visible("vis.notPicture", &f.sound));
  EXPECT_FALSE(f.visible("vis.notPicture", &f.picture));
  EXPECT_TRUE(f.visible("vis.notPicture", &f.picture, false)); // no project: skipped
}

TEST(ParamVisibility, KeyedValueAtTimeIgnoresExpressions) {
  registerVisibilityRows();
  Fixture f;
  Property* a = f.fx.param("vis.a");
  // An expression that says false has no effect: the stored value, true, decides.
  a->expression = "false";
  EXPECT_TRUE(f.visible("vis.twoClauses"));
  a->setKeyAt(0, true);
  // Conditions follow the keys over time: true at 0, and at two seconds, past the last key, the
  // value false of this one still holds.
  a->setKeyAt(secondsToTime(1), false);
  EXPECT_TRUE(isParamVisible(f.fx, "vis.twoClauses", 0, nullptr, nullptr));
  EXPECT_FALSE(isParamVisible(f.fx, "vis.twoClauses", secondsToTime(2), nullptr, nullptr));
}

TEST(ParamVisibility, ProviderAnswersFirst) {
  registerVisibilityRows();
  Fixture f;
  setParamVisibilityProvider([](const EffectInstance& e, std::string_view match) {
    if (e.id == 7 && match == "vis.never") return std::optional<bool>(true);
    // An empty optional hands the question back to the condition, which is why vis.point stays
    // hidden while the provider is set.
    return std::optional<bool>();
  });
  EXPECT_TRUE(f.visible("vis.never"));
  EXPECT_FALSE(f.visible("vis.point"));
  setParamVisibilityProvider(nullptr);
  EXPECT_FALSE(f.visible("vis.never"));
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

// A pin's rows depend on the value of its own type row. Type 1 shows the amount and hides the
// rotation, type 2 does the reverse. The rig holds the type property alone, so the other rows are
// judged without a property behind them.
TEST(ParamVisibility, RigPinsDecideByPinType) {
  EffectInstance rig;
  rig.effect = "tarn.rigging";
  rig.params = {makeProperty("rig.pin.0.type", "Type", std::int64_t{1})};
  struct Case {
    const char* key;
    bool visible;
  } cases[] = {
      {"rig.pin.0.rest", false},     {"rig.pin.0.type", true},     {"rig.pin.0.amount", true},
      {"rig.pin.0.rotation", false}, {"rig.pin.0.inFront", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isParamVisible(rig, c.key, 0, nullptr, nullptr), c.visible) << c.key;
  rig.params[0].value = std::int64_t{2};
  EXPECT_TRUE(isParamVisible(rig, "rig.pin.0.rotation", 0, nullptr, nullptr));
  EXPECT_FALSE(isParamVisible(rig, "rig.pin.0.amount", 0, nullptr, nullptr));
}

} // namespace
} // namespace tarn::core
