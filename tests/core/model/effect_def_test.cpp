/*
 * Checks the parameter builders, the step and point arithmetic, and the registry of effect rows.
 * The builder and arithmetic tests work on values alone, while the registry tests add rows that
 * stay for the rest of the process. Their match names are therefore distinct, and sizes are
 * compared with a count taken beforehand. Rows enter through addEffectDefs, which completes them
 * with mask parameters and steps, or through addBuiltInEffectDefs, which stores them as given;
 * findEffectDef and findParamDef then return pointers to the stored rows.
 */
#include "core/model/effect_def.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace tarn::core {
namespace {

// The name is built from d.match because `match` has already been moved from.
// RowsStayInPlaceWhileAppending relies on the name always being "Row " plus the match to recognise
// an incomplete row.
EffectDef row(std::string match, std::vector<ParamDef> params, bool renders = true,
              EffectKind kind = EffectKind::picture) {
  EffectDef d;
  d.match = std::move(match);
  d.name = "Row " + d.match;
  d.category = "Test";
  d.params = std::move(params);
  d.renders = renders;
  d.kind = kind;
  return d;
}

// Sets no minimum or maximum, so there is no range from which a step could be derived.
ParamDef floatValue(std::string match, double def) {
  ParamDef p;
  p.match = std::move(match);
  p.label = "Value";
  p.defaultValue = def;
  return p;
}

TEST(ParamBuilders, SetOnlyTheirFields) {
  const ParamDef s = sliderParam("t.s", "S", 5, 1, 10, 2, "G");
  EXPECT_EQ(std::get<double>(s.defaultValue), 5);
  EXPECT_EQ(s.min, 1.0);
  EXPECT_EQ(s.max, 10.0);
  EXPECT_EQ(s.precision, 2);
  EXPECT_STREQ(s.group, "G");
  // Fields the builder was not given keep their defaults: no step, no visibility condition, and -1
  // for the alternative default.
  EXPECT_EQ(s.step, 0);
  EXPECT_EQ(s.visibleIf, nullptr);
  EXPECT_EQ(s.altDefault, -1);

  const ParamDef a = angleParam("t.a", "A");
  EXPECT_TRUE(a.angle);
  EXPECT_EQ(a.precision, 1);
  EXPECT_EQ(std::get<double>(a.defaultValue), 0);
  EXPECT_FALSE(a.min.has_value());
  EXPECT_EQ(a.group, nullptr);
  EXPECT_EQ(std::get<double>(angleParam("t.a", "A", 45, "G").defaultValue), 45);

  // A menu's default is an index into its entries, stored as an integer: 1 stands for "y" here.
  const ParamDef m = menuParam("t.m", "M", {"x", "y"}, 1);
  EXPECT_EQ(valueKind(m.defaultValue), ValueKind::Enum);
  EXPECT_EQ(std::get<std::int64_t>(m.defaultValue), 1);
  EXPECT_EQ(m.menu, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(m.precision, -1);

  // The two kinds of point differ in their flags: a plain one is marked layerPoint with mode 0, a
  // scaled one has mode 1 and no such mark. DefaultPointValue below shows what the modes do to a
  // default.
  const ParamDef pt = pointParam("t.p", "P", {0.5, 0.25});
  EXPECT_TRUE(pt.layerPoint);
  EXPECT_EQ(pt.pointMode, 0);
  const ParamDef sp = scaledPointParam("t.sp", "SP", {0.5, 0.5});
  EXPECT_FALSE(sp.layerPoint);
  EXPECT_EQ(sp.pointMode, 1);
  EXPECT_EQ(sp.precision, 1);

  // The label is supplied by the builder, and the size is bounded below by 0 but open above.
  const ParamDef size = sizeParam("t.size", 2, {0.1, 0.1});
  EXPECT_EQ(size.label, "Size");
  EXPECT_EQ(size.min, 0.0);
  EXPECT_FALSE(size.max.has_value());
  EXPECT_EQ(size.pointMode, 2);

  const ParamDef cp = compPointParam("t.cp", "CP");
  EXPECT_TRUE(cp.compPoint);
  EXPECT_EQ(std::get<Vec2>(cp.defaultValue), (Vec2{0, 0}));

  const ParamDef l = layerParam("t.l", "L");
  EXPECT_TRUE(l.layerPicker);
  EXPECT_EQ(std::get<std::int64_t>(l.defaultValue), 0);

  EXPECT_EQ(fontFamilyParam("t.f", "F", "Arial").fontRole, 1);
  // A style parameter names its family parameter by key in fontParam; the roles 1 and 2 tell
  // family from style.
  const ParamDef fs = tracerFontStyleParam();
  EXPECT_EQ(fs.fontRole, 2);
  EXPECT_STREQ(fs.fontParam, "tracer.font");
  EXPECT_STREQ(fs.group, "Coords");
  EXPECT_EQ(std::get<std::string>(fs.defaultValue), "Regular");
  EXPECT_TRUE(gradientParam("t.g", "G", "0 0 0 0 1;1 1 1 1 1").gradient);

  // Both defaults are indexes into the menu of four, so the alternative 3 is its last entry.
  const ParamDef pin = displacePinningParam();
  EXPECT_EQ(std::get<std::int64_t>(pin.defaultValue), 1);
  EXPECT_EQ(pin.altDefault, 3);
  EXPECT_EQ(pin.menu.size(), 4u);
  const ParamDef affects = physicsAffectsParam("t.affects");
  EXPECT_TRUE(affects.layerPicker);
  EXPECT_TRUE(affects.physicsLayersOnly);
  EXPECT_STREQ(affects.noneLabel, "All Physics Layers");
  EXPECT_STREQ(connectToParam("t.c").noneLabel, "Comp");
  EXPECT_STREQ(flareOccluderParam().noneLabel, "Image Brightness");
}

// Each with function returns a changed copy, so the calls can be nested and `s` can serve as the
// base for several variants. The step of `s` is checked after the nesting to show that it stayed
// 0.
TEST(ParamBuilders, SettingsReturnChangedCopies) {
  const ParamDef s = sliderParam("t.s", "S", 0, 0, 1, 0);
  const ParamDef w = withPair(withSuffix(withLogScale(withStep(s, 0.5)), " Hz"), "t.hi", "Range");
  EXPECT_EQ(s.step, 0);
  EXPECT_EQ(w.step, 0.5);
  EXPECT_TRUE(w.logScale);
  EXPECT_STREQ(w.suffix, " Hz");
  EXPECT_STREQ(w.pairWith, "t.hi");
  EXPECT_STREQ(w.pairLabel, "Range");
  EXPECT_TRUE(withPairEnd(s).pairEnd);
  EXPECT_STREQ(withVisibleIf(s, "a=1").visibleIf, "a=1");
}

// The prefix follows the effect's match, and an effect that is none of the three masks falls back
// to polyMask. Both functions must agree on the text, though one result is compared as a string
// and the other as a C string.
TEST(ParamBuilders, MaskParameterNames) {
  struct Case {
    const char* effect;
    const char* expected;
  } cases[] = {{"tarn.rectMask", "rectMask.feather"},
               {"tarn.circleMask", "circleMask.feather"},
               {"tarn.polyMask", "polyMask.feather"},
               {"ofx.other", "polyMask.feather"}};
  for (const Case& c : cases) {
    EXPECT_EQ(maskParamName(c.effect, "feather"), c.expected);
    EXPECT_STREQ(maskParamMatch(c.effect, "feather"), c.expected);
  }
  const ParamDef mode = maskModeParam("tarn.circleMask");
  EXPECT_EQ(mode.match, "circleMask.mode");
  EXPECT_EQ(mode.menu, (std::vector<std::string>{"Add", "Subtract", "Intersect", "Difference"}));
}

TEST(StepForRange, Cases) {
  struct Case {
    double low, high;
    int precision;
    double step;
  } cases[] = {
      {1, 200, 1, 0.5},   {0, 1000, 1, 2},  {0.1, 30, 2, 0.1}, {0, 100, 1, 0.2},
      {1, 5, 0, 0.01},    {0, 1, 3, 0.002}, {0, 1, 2, 0.01},   {0, 360, 1, 1},
      {-10, 10, 3, 0.05}, {0, 0, 1, 0},     {5, 1, 1, 0},      {0, INFINITY, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(stepForRange(c.low, c.high, c.precision), c.step, 1e-12)
        << c.low << " " << c.high << " " << c.precision;
}

// The axis names the component that was edited, and the other one is scaled by the same ratio: 100
// to 200 doubles 50 to 100. When the old value is 0 there is no ratio, so both components take the
// new value, as in {0, 50} becoming {200, 200}.
TEST(LinkedComponents, KeepAspect) {
  struct Case {
    Vec2 old, edited;
    int axis;
    Vec2 expected;
  } cases[] = {
      {{100, 50}, {200, 50}, 0, {200, 100}},
      {{0, 50}, {200, 50}, 0, {200, 200}},
      {{100, 50}, {100, 25}, 1, {50, 25}},
      {{100, 0}, {100, 7}, 1, {7, 7}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keepAspect(c.old, c.edited, c.axis), c.expected);
  // Takes the new value of one component instead of a whole edited pair; 50 to 100 on axis 1
  // doubles the width as well.
  EXPECT_EQ(setLinkedComponent({100, 50}, 0, 200), (Vec2{200, 100}));
  EXPECT_EQ(setLinkedComponent({100, 50}, 1, 100), (Vec2{200, 100}));
}

// Defaults are fractions of the given size. Mode 2 multiplies both components by the shorter side,
// so 0.5 of 1920 by 1080 is 540 for each; the other points use each axis on its own, giving 960
// and 540. A null definition or one that holds no point gives {0, 0}.
TEST(DefaultPointValue, Cases) {
  ParamDef mode2 = sizeParam("t.size", 2, {0.5, 0.5});
  ParamDef mode1 = scaledPointParam("t.p", "P", {0.5, 0.5});
  ParamDef plain = pointParam("t.q", "Q", {0.25, 1});
  ParamDef number = sliderParam("t.n", "N", 3, 0, 10, 1);
  struct Case {
    const ParamDef* def;
    Vec2 size, expected;
  } cases[] = {
      {&mode2, {1920, 1080}, {540, 540}}, {&mode2, {100, 400}, {50, 50}},
      {&mode1, {1920, 1080}, {960, 540}}, {&plain, {1920, 1080}, {480, 1080}},
      {&number, {1920, 1080}, {0, 0}},    {nullptr, {1920, 1080}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(defaultPointValue(c.def, c.size), c.expected);
}

// The mask parameters need a row that renders, a kind that is picture, layerStyle or text, and a
// match outside the five names at the end of the table. Each false case breaks just one of these
// conditions.
TEST(CommonMaskParams, AppliedByKindAndMatch) {
  struct Case {
    const char* match;
    bool renders;
    EffectKind kind;
    bool appended;
  } cases[] = {
      {"tarn.x", true, EffectKind::picture, true},
      {"tarn.x", true, EffectKind::layerStyle, true},
      {"tarn.x", true, EffectKind::text, true},
      {"tarn.x", false, EffectKind::picture, false},
      {"tarn.x", true, EffectKind::threeD, false},
      {"tarn.x", true, EffectKind::sound, false},
      {"tarn.x", true, EffectKind::physics, false},
      {"tarn.circleMask", true, EffectKind::picture, false},
      {"tarn.rectMask", true, EffectKind::picture, false},
      {"tarn.polyMask", true, EffectKind::picture, false},
      {"tarn.duplicate", true, EffectKind::picture, false},
      {"tarn.rigging", true, EffectKind::picture, false},
  };
  for (const Case& c : cases) {
    EffectDef d = row(c.match, {floatValue("own", 1)}, c.renders, c.kind);
    addCommonMaskParams(d);
    // Five is the row's own parameter plus the four added after it. The assertion ends the test
    // before the indexing below could run past a shorter list.
    ASSERT_EQ(d.params.size(), c.appended ? 5u : 1u) << c.match;
    if (!c.appended) continue;
    EXPECT_EQ(d.params[0].match, "own");
    const char* keys[] = {"effect.mask", "effect.maskChannel", "effect.maskInvert",
                          "effect.opacity"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d.params[i + 1].match, keys[i]);
      EXPECT_STREQ(d.params[i + 1].group, "Effect Mask");
    }
    EXPECT_TRUE(d.params[1].layerPicker);
    EXPECT_EQ(d.params[2].menu, (std::vector<std::string>{"Alpha", "Luma"}));
    EXPECT_EQ(std::get<bool>(d.params[3].defaultValue), false);
    const ParamDef& opacity = d.params[4];
    EXPECT_EQ(std::get<double>(opacity.defaultValue), 100);
    EXPECT_EQ(opacity.min, 0.0);
    EXPECT_EQ(opacity.max, 100.0);
    EXPECT_EQ(opacity.precision, 1);
    // The same step that stepForRange gives for 0 to 100 at one decimal; here it is already set
    // before the row reaches the registry.
    EXPECT_EQ(opacity.step, 0.2);
  }
}

// Lookups compare the whole text with its case, so a trailing space or another capital finds
// nothing, and neither does an empty key.
TEST(Registry, LookupsAreExactAndFirstWins) {
  std::vector<EffectDef> defs;
  defs.push_back(row("test.lookupA", {floatValue("test.shared", 1), floatValue("test.onlyA", 2)}));
  defs.push_back(row("test.lookupB", {floatValue("test.shared", 3)}));
  addEffectDefs(std::move(defs));
  // The call leaves the caller's vector empty, which lets this test fill the same vector again
  // further down.
  EXPECT_TRUE(defs.empty());

  const EffectDef* a = findEffectDef("test.lookupA");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "Row test.lookupA");
  EXPECT_EQ(findEffectDef(""), nullptr);
  EXPECT_EQ(findEffectDef("test.LookupA"), nullptr);
  EXPECT_EQ(findEffectDef("test.lookupA "), nullptr);
  EXPECT_EQ(findParamDef(""), nullptr);
  EXPECT_EQ(findParamDef("test.ONLYA"), nullptr);

  // Two rows share this key. Looked up by key alone, the row added first answers, so the value is
  // 1 and not 3.
  const ParamDef* shared = findParamDef("test.shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(std::get<double>(shared->defaultValue), 1);
  EXPECT_EQ(shared, &a->params[0]);
  // By effect and key, each row answers for its own parameter.
  const EffectDef* b = findEffectDef("test.lookupB");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(findParamDef("test.lookupA", "test.shared"), &a->params[0]);
  EXPECT_EQ(findParamDef("test.lookupB", "test.shared"), &b->params[0]);
  // With an effect given, the search stays within that row and does not fall back to another row
  // that has the key.
  EXPECT_EQ(findParamDef("test.lookupB", "test.onlyA"), nullptr);
  EXPECT_EQ(findParamDef("test.nothing", "test.shared"), nullptr);

  // A row whose match is already present is dropped; the first stays unchanged.
  defs.push_back(row("test.lookupA", {floatValue("test.other", 9)}));
  addEffectDefs(std::move(defs));
  // The same address shows that the stored row was kept, not replaced. Its size is its own two
  // parameters plus the four mask parameters that addEffectDefs appends.
  EXPECT_EQ(findEffectDef("test.lookupA"), a);
  EXPECT_EQ(a->params.size(), 2u + 4u);
  EXPECT_EQ(findParamDef("test.other"), nullptr);

  // Walking effectDefs must yield the stored rows themselves, so the address is compared and not
  // the content.
  bool seen = false;
  for (const EffectDef& d : effectDefs())
    seen = seen || &d == a;
  EXPECT_TRUE(seen);
}

TEST(Registry, PluginStepsFromHintsAndRanges) {
  // A step of 0 counts as not set, which leaves it for the registry to fill in.
  auto slider = [](const char* match, double min, double max, int precision, double step = 0) {
    return withStep(sliderParam(match, "S", 0, min, max, precision), step);
  };
  ParamDef noRange = floatValue("test.step.noRange", 0);
  // Given a range on purpose, to show that a menu gets no step even when one could be worked out.
  ParamDef menu = menuParam("test.step.menu", "M", {"a"}, 0);
  menu.min = 0.0;
  menu.max = 10.0;
  std::vector<EffectDef> defs;
  defs.push_back(row(
      "test.steps", {slider("test.step.range150", 0, 150, 1), slider("test.step.hinted", 0, 150, 1),
                     slider("test.step.badHint", 0, 150, 1),
                     slider("test.step.twoHints", 0, 150, 1), slider("test.step.own", 0, 150, 1, 7),
                     slider("test.step.huge", 0, 2'000'000, 1), noRange, menu}));
  // A hint's range replaces the parameter's own when deriving the step. An empty one, 5 to 5, is
  // ignored, and 150 / 300 gives 0.5. Of two hints for one key the later wins: 0.1 to 30 gives
  // 0.1, where 0 to 1000 would have given 2. A step the parameter already has, 7 here, beats any
  // hint.
  const std::vector<SliderHint> hints = {{"test.step.hinted", 1, 200},
                                         {"test.step.badHint", 5, 5},
                                         {"test.step.twoHints", 0, 1000},
                                         {"test.step.twoHints", 0.1, 30},
                                         {"test.step.own", 0, 1000}};
  addEffectDefs(std::move(defs), hints);
  struct Case {
    const char* match;
    double step;
  } cases[] = {
      {"test.step.range150", 0.5}, // (150 - 0) / 300 = 0.5
      {"test.step.hinted", 0.5},   {"test.step.badHint", 0.5}, {"test.step.twoHints", 0.1},
      {"test.step.own", 7},        {"test.step.huge", 0},      {"test.step.noRange", 0},
      {"test.step.menu", 0},
  };
  for (const Case& c : cases) {
    const ParamDef* p = findParamDef(c.match);
    ASSERT_NE(p, nullptr) << c.match;
    EXPECT_NEAR(p->step, c.step, 1e-12) << c.match;
  }
}

// The same 0 to 150 range would get a step of 0.5 and four more parameters through addEffectDefs;
// this way in adds neither.
TEST(Registry, BuiltInRowsAreKeptAsGiven) {
  std::vector<EffectDef> defs;
  defs.push_back(row("test.builtin", {sliderParam("test.builtin.range150", "S", 0, 0, 150, 1)}));
  addBuiltInEffectDefs(std::move(defs));
  EXPECT_TRUE(defs.empty());
  const EffectDef* d = findEffectDef("test.builtin");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->params.size(), 1u);
  EXPECT_EQ(d->params[0].step, 0);
}

TEST(Registry, RowsStayInPlaceWhileAppending) {
  std::vector<EffectDef> first;
  first.push_back(row("test.stable", {floatValue("test.stable.p", 1)}));
  addEffectDefs(std::move(first));
  // Callers may hold pointers to rows and parameters, so growth must not move them. Both are taken
  // before the appends and compared afterwards.
  const EffectDef* kept = findEffectDef("test.stable");
  const ParamDef* keptParam = findParamDef("test.stable.p");
  // Earlier tests in the same process may have added rows, so the later counts are relative to
  // this one.
  const std::size_t before = effectDefs().size();

  // A reader walks the rows while another thread appends far more than any
  // reserve would hold; every row it sees must be complete.
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Runs alongside the appends and checks every bulk row it meets: a name that does not fit its
  // match means the row became visible before it was complete.
  std::thread reader([&] {
    while (!done.load()) {
      for (const EffectDef& d : effectDefs())
        if (d.match.rfind("test.bulk.", 0) == 0 && d.name != "Row " + d.match) ++bad;
    }
  });
  // Ten batches of a hundred give the matches test.bulk.0 to test.bulk.999.
  for (int batch = 0; batch < 10; ++batch) {
    std::vector<EffectDef> defs;
    for (int i = 0; i < 100; ++i)
      defs.push_back(row("test.bulk." + std::to_string(batch * 100 + i), {}));
    addEffectDefs(std::move(defs));
  }
  // Set only after the last append, so the reader runs during all of them. The join comes before
  // `bad` is read, when no more can be counted.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(effectDefs().size(), before + 1000);
  EXPECT_EQ(findEffectDef("test.stable"), kept);
  EXPECT_EQ(findParamDef("test.stable.p"), keptParam);
  EXPECT_EQ(kept->match, "test.stable");
  // Rows keep the order in which they were added, and indexing one past the last throws instead of
  // reading beyond the end.
  EXPECT_EQ(effectDefs()[before + 999].match, "test.bulk.999");
  EXPECT_THROW(effectDefs()[effectDefs().size()], std::out_of_range);
}

// Changing `a` after the call shows that the text was copied and does not refer to the caller's
// string. Equal texts give one pointer, so interned strings can be compared by address.
TEST(InternString, EqualTextSharesOnePointer) {
  std::string a = "interned label";
  const char* p = internString(a);
  a[0] = 'X';
  EXPECT_STREQ(p, "interned label");
  EXPECT_EQ(internString("interned label"), p);
  EXPECT_NE(internString("interned label2"), p);
  EXPECT_EQ(internString(""), internString(std::string()));
}

} // namespace
} // namespace tarn::core
