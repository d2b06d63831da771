/*
 * Checks the one-line effect descriptions from the built-in table, through texts set for plug-ins,
 * to the hook by which the scripts read them. A lookup by effect id returns null when there is no
 * text, and a built-in text takes precedence over one set later.
 */
#include "core/model/effect_def.h"
#include "effects/catalog/catalogue.h"
#include "effects/descriptions/descriptions.h"
#include "script/effect_descriptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarn::effects {
namespace {

TEST(EffectDescriptions, EveryBuiltInEffectHasOne) {
  // The loop below walks the registered definitions, so the catalogue has to be installed first.
  installCatalogue();
  std::size_t rows = 0;
  for (const core::EffectDef& def : core::effectDefs()) {
    if (def.match.rfind("tarn.", 0) != 0) continue;
    ++rows;
    const char* text = effectDescription(def.match);
    ASSERT_NE(text, nullptr) << def.match;
    EXPECT_GT(std::strlen(text), 10u) << def.match;
  }
  // Guards against a loop that skipped every definition and so checked nothing.
  EXPECT_GT(rows, 100u);
  EXPECT_EQ(builtinDescriptions().size(), 115u);
  // The manner of the table: sound, physics and controls say what they are.
  EXPECT_EQ(std::string(effectDescription("tarn.reverb")), "Sound: room reverb.");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(std::string(effectDescription("tarn.physicsRope")).rfind("Physics", 0), 0u);
  EXPECT_EQ(std::string(effectDescription("tarn.colorControl")).rfind("Holds", 0), 0u);
  EXPECT_EQ(std::string(effectDescription("tarn.textArc")).rfind("Arc (text layers)", 0), 0u);
}

TEST(EffectDescriptions, BuiltInTextsWinAndPluginTextsAreKept) {
  // Held as a std::string so the later comparison is by content, not by pointer.
  const std::string tracker = effectDescription("tarn.tracker");
  setPluginDescription("tarn.tracker", "A plug-in's idea of the tracker.");
  EXPECT_EQ(effectDescription("tarn.tracker"), tracker);

  EXPECT_EQ(effectDescription("ofx.test.unknown"), nullptr);
  std::string text = "First text.";
  setPluginDescription("qlx.test.glow", text);
  text = "changed after setting"; // the table keeps its own copy
  EXPECT_STREQ(effectDescription("qlx.test.glow"), "First text.");
  setPluginDescription("qlx.test.glow", "Second text.");
  EXPECT_STREQ(effectDescription("qlx.test.glow"), "Second text.");
  EXPECT_EQ(pluginDescriptions().count("qlx.test.glow"), 1u);
}

TEST(EffectDescriptions, TheEffectListOfTheScriptsCarriesThem) {
  installEffectDescriber();
  EXPECT_EQ(
      script::effectDescription("tarn.heatmap"),
      std::string("Thermal camera look with palettes and glow. Infrared and data-viz looks."));
  // Where the table returns null, the script side returns an empty optional.
  EXPECT_FALSE(script::effectDescription("ofx.test.none").has_value());
  // Removes the hook again so that it does not outlast this test.
  script::setEffectDescriber(nullptr);
}

} // namespace
} // namespace tarn::effects
