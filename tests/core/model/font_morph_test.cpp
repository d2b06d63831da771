/*
 * Checks how the text effects of a layer change a style before it is used: a timer replaces the
 * text, and font morphs add target fonts with an amount up to 1. applyTextFeatures does both and
 * writes into the style it is given, while fontMorphTargets returns just the morphs. Parameter
 * values come from an evaluator passed in by the caller.
 */
#include "core/model/font_morph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/model/layer.h"

namespace tarn::core {
namespace {

// A known text of eleven characters, which the run ranges 0 to 5 and 6 to 11 refer to.
struct StyleFields : TextStyle {
  StyleFields() { text = "Hello world"; }
};

// The style parameter is added only when one is given, and the parameters are taken as Value so
// that cases can pass the wrong kind.
EffectInstance morph(Value progress, Value font = std::string("Serif"), std::optional<Value> style = std::nullopt,
                     bool enabled = true) {
  EffectInstance e;
  e.effect = "tarn.textFontMorph";
  e.enabled = enabled;
  e.params.push_back(makeProperty("textFontMorph.font", "Font", std::move(font)));
  if (style) e.params.push_back(makeProperty("textFontMorph.style", "Style", *style));
  e.params.push_back(makeProperty("textFontMorph.progress", "Progress", std::move(progress)));
  return e;
}

EffectInstance timer(bool tabular) {
  EffectInstance e;
  e.effect = "tarn.textTimer";
  e.params.push_back(makeProperty("textTimer.start", "Start", 65.0));
  e.params.push_back(makeProperty("textTimer.tabular", "Tabular", tabular));
  return e;
}

// Reads the keyed value at time 0 whatever time the features are applied for, so no project is
// needed.
const PropertyEvaluator kStatic = [](const Property& p) { return p.keyframeValueAt(0); };

TEST(FontMorph, NoFeaturesLeaveTheStyle) {
  Layer layer;
  layer.kind = LayerKind::Text;
  StyleFields s;
  s.runs = {StyleRun{0, 5, CharStyle{}}};
  const StyleFields before = s;
  applyTextFeatures(layer, 0, 30, kStatic, s);
  EXPECT_EQ(s.text, before.text);
  EXPECT_EQ(s.runs, before.runs);
  EXPECT_TRUE(s.fontMorphs.empty());
  EXPECT_FALSE(s.tabular);
}

TEST(FontMorph, TimerReplacesTextAndRuns) {
  Layer layer;
  layer.out = 10 * kTicksPerSecond;
  layer.effects = {timer(true)};
  CharStyle bold;
  bold.style = "Bold";
  StyleFields s;
  s.runs = {StyleRun{0, 5, bold}, StyleRun{6, 11, CharStyle{}}};
  // A start of 65 seconds reads as 01:05 at time 0. The run that began at 0 lends its bold style
  // to the five new characters, and the second run goes with the old text.
  applyTextFeatures(layer, 0, 30, kStatic, s);
  EXPECT_EQ(s.text, "01:05");
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0], (StyleRun{0, 5, bold}));
  EXPECT_TRUE(s.tabular);
  EXPECT_EQ(s.tabularTemplate, "00:00");

  // A first run that starts later is dropped; with tabular digits off there is no template.
  layer.effects = {timer(false)};
  StyleFields later;
  later.runs = {StyleRun{2, 5, bold}};
  later.tabularTemplate = "stale";
  applyTextFeatures(layer, 0, 30, kStatic, later);
  EXPECT_TRUE(later.runs.empty());
  EXPECT_FALSE(later.tabular);
  EXPECT_EQ(later.tabularTemplate, "");
}

TEST(FontMorph, Targets) {
  struct Case {
    const char* what;
    EffectInstance effect;
    std::vector<FontMorph> expected;
  };
  // Progress is a percentage, so 50 gives 0.5 and 150 is capped at 1, while zero, negative and NaN
  // give no target. An integer 50 is not accepted as progress. A font that is not text drops the
  // morph, but a wrong style only falls back to Regular.
  const std::vector<Case> cases = {
      {"half", morph(50.0, std::string("Serif"), Value(std::string("Italic"))), {{"Serif", "Italic", 0.5}}},
      {"over", morph(150.0), {{"Serif", "Regular", 1}}},
      {"negative", morph(-10.0), {}},
      {"zero", morph(0.0), {}},
      {"nan", morph(std::nan("")), {}},
      {"integer progress", morph(std::int64_t(50)), {}},
      {"font not text", morph(50.0, 3.0), {}},
      {"style not text", morph(40.0, std::string("Serif"), Value(2.0)), {{"Serif", "Regular", 0.4}}},
      {"disabled", morph(50.0, std::string("Serif"), std::nullopt, false), {}},
  };
  for (const Case& c : cases) {
    Layer layer;
    layer.effects = {c.effect};
    EXPECT_EQ(fontMorphTargets(layer, kStatic), c.expected) << c.what;
  }
  Layer two;
  two.effects = {morph(100.0, std::string("A")), timer(true), morph(40.0, std::string("B"))};
  // With an unknown effect type the timer is ignored and the text stays. Morph targets are
  // appended in effect order behind those the style already had.
  two.effects[1].effect = "tarn.other";
  StyleFields s;
  s.fontMorphs = {{"Kept", "Regular", 1}};
  applyTextFeatures(two, 0, 30, kStatic, s);
  EXPECT_EQ(s.fontMorphs, (std::vector<FontMorph>{{"Kept", "Regular", 1}, {"A", "Regular", 1}, {"B", "Regular", 0.4}}));
  EXPECT_EQ(s.text, "Hello world");
}

} // namespace
} // namespace tarn::core
