// The display texts of property values and the fractions points show as.
#include "app/loose_parts.h"
#include "app/properties/typed_entry.h"
#include "app/properties/value_text.h"
#include "core/model/effect_def.h"
#include "plugins/qlx/entries.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::app {
namespace {

using testing::LooseTest;

// A catalogue row with a number of two decimals in pixels, registered once.
void registerProbeEffect() {
  // Guarded by a static, so a repeated call can't add the same row twice.
  static const bool once = [] {
    core::EffectDef def;
    def.match = "test.rowProbe";
    def.name = "Row Probe";
    def.category = "Test";
    def.params.push_back(
        core::withSuffix(core::sliderParam("rowProbe.width", "Width", 10, 0, 100, 2), " px"));
    std::vector<core::EffectDef> defs;
    defs.push_back(std::move(def));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

TEST(ValueText, NumbersPointsAndOtherKindsFollowTheirKeys) {
  // Must come before the cases, since the decimals and the unit of "rowProbe.width" are looked up
  // by key.
  registerProbeEffect();
  struct Case {
    const char* key;
    core::Value value;
    int component;
    const char* expected;
  };
  // Levels carry a sign even at zero. 90.25 lies exactly between two tenths and shows as 90.2,
  // while a count rounds 12.6 to 13. Blend mode numbers without an entry show as bare numbers. A
  // key with a material slot in it reads like the one without. Position stays in pixels here, as
  // valueText is given no comp to take a fraction of.
  const Case cases[] = {
      {"transform.opacity", 45.0, 0, "45 %"},
      {"time.speed", 100.0, 0, "100.0 %"},
      {"audio.levels", -3.0, 0, "-3.0 dB"},
      {"audio.levels", 3.0, 0, "+3.0 dB"},
      {"audio.levels", 0.0, 0, "+0.0 dB"},
      {"rowProbe.width", 12.5, 0, "12.50 px"},
      {"transform.rotation", 90.25, 0, "90.2°"},
      {"particles.count", 12.6, 0, "13"},
      {"material.roughness", 0.5, 0, "0.50"},
      {"material.slot.2.roughness", 0.5, 0, "0.50"},
      {"transform.blendMode", std::int64_t{-4}, 0, "-4"},
      {"transform.blendMode", std::int64_t{9999}, 0, "9999"},
      {"transform.scale", core::Vec2{50, 50}, 0, "50.0 %"},
      {"transform.position", core::Vec2{12, 34.56}, 1, "34.6"},
      {"geometry.enabled", true, 0, "On"},
      {"text.fill", core::Color{1, 0, 0, 1}, 0, "Color"},
      {"text.font", std::string("Inter"), 0, "Inter"},
  };
  for (const Case& c : cases) {
    // The property belongs to no document: the key picks the format, and the value is passed
    // separately.
    const core::Property p = core::makeProperty(c.key, "Name", c.value);
    EXPECT_EQ(valueText(p, c.value, c.component), c.expected) << c.key;
  }
}

// A native plug-in's number parameters go through the host's own translation
// into catalogue rows, so the row shows what a plug-in author declared.
TEST(ValueText, PlugInNumbersShowTheirUnitWithOrWithoutAPrecision) {
  struct Case {
    const char* id;
    std::uint32_t kind;
    std::int32_t precision;
    const char* unit;
    double value;
    const char* expected;
  };
  // A null unit means none was declared, so a percentage falls back to " %", while an empty unit
  // really shows none. Precision 0 likewise means undeclared: percentages and numbers then get one
  // decimal, integers none.
  const Case cases[] = {
      {"pct", TARN_PARAM_PERCENT, 0, nullptr, 100, "100.0 %"},
      {"pctPrecise", TARN_PARAM_PERCENT, 2, nullptr, 100, "100.00 %"},
      {"pctPixels", TARN_PARAM_PERCENT, 0, " px", 12.5, "12.5 px"},
      {"pctBare", TARN_PARAM_PERCENT, 0, "", 100, "100.0"},
      {"width", TARN_PARAM_NUMBER, 0, " px", 12.5, "12.5 px"},
      {"widthPrecise", TARN_PARAM_NUMBER, 3, " px", 12.5, "12.500 px"},
      {"plain", TARN_PARAM_NUMBER, 0, nullptr, 12.5, "12.5"},
      {"frames", TARN_PARAM_INTEGER, 0, " frames", 12, "12 frames"},
  };
  // The lambda runs during the first pass through this line, while the cases it refers to are
  // still alive. The catalogue row it adds outlasts the test.
  static const bool registered = [&] {
    qlx::Entry entry;
    entry.id = "qlx.com.test.units.fx";
    entry.effect.name = "Units";
    for (const Case& c : cases) {
      // The braces zero the fields that aren't set below.
      qlx::ParamDesc param{};
      param.size = sizeof param;
      param.kind = c.kind;
      param.id = c.id;
      param.name = c.id;
      param.value[0] = c.value;
      // Leaves room above the largest value in the cases, 100.
      param.max = 200;
      param.precision = c.precision;
      param.unit = c.unit;
      entry.params.push_back(param);
    }
    std::vector<core::SliderHint> hints;
    std::vector<core::EffectDef> defs;
    // The hints list is passed to the translation first and then goes into the catalogue together
    // with the row it belongs to.
    defs.push_back(qlx::makeEffectDef(entry, hints));
    core::addEffectDefs(std::move(defs), hints);
    return true;
  }();
  ASSERT_TRUE(registered);
  for (const Case& c : cases) {
    // Built from the same entry and parameter ids as the registration, since a different key would
    // miss the declared unit and precision.
    const std::string key = qlx::paramKey("qlx.com.test.units.fx", c.id);
    const core::Property p = core::makeProperty(key, c.id, c.value);
    EXPECT_EQ(valueText(p, c.value, 0), c.expected) << c.id;
  }
}

TEST(ValueText, PathsCountTheirPointsAndShowEachCoordinate) {
  core::Path path;
  path.closed = true;
  // Vertex i lies at (i, 10 + i) with a depth of -2.5, so the last one, number 4, is at (4, 14).
  // Different numbers per coordinate make a mixed-up index visible.
  for (int i = 0; i < 5; ++i)
    path.vertices.push_back({double(i), 10.0 + i, 0, 0, 0, 0, -2.5});
  const core::Property p = core::makeProperty("shape.path", "Path", path);
  // Component 0 is the summary of the whole path, and the coordinates start at 1.
  EXPECT_EQ(valueText(p, path, 0), "5 points · closed");
  // 1 + 3 * 4 + 1 = 14, and 14 - 1 = 13 is vertex 4 with remainder 1.
  EXPECT_EQ(valueText(p, path, 1 + 3 * 4 + 1), "14.0"); // y of the last vertex
  EXPECT_EQ(valueText(p, path, 1 + 3 * 4 + 2), "-2.5"); // its depth
  // 16 would be vertex 5 of a path that ends at 4. The answer is an empty text, not a read past
  // the end.
  EXPECT_EQ(valueText(p, path, 1 + 3 * 5), "");         // beyond the last vertex
  path.closed = false;
  EXPECT_EQ(valueText(p, path, 0), "5 points · open");
}

TEST(ValueText, HexTextClampsEachChannel) {
  // 1.2 is held at FF and -0.1 at 00. 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex.
  EXPECT_EQ(hexText({1.2, -0.1, 0.5, 1}), "#FF0080");
  // Alpha is 0 here and leaves no trace in the text.
  EXPECT_EQ(hexText({0, 0, 0, 0}), "#000000");
  // 171 is AB in hex. Dividing by 255 and multiplying back can land a hair below 171, so the
  // channel has to be rounded, not cut off. A NaN passes through ordinary range comparisons
  // unnoticed and must still come out as 00.
  EXPECT_EQ(hexText({1.0 / 255 * 171, 1, std::numeric_limits<double>::quiet_NaN(), 1}), "#ABFF00");
}

TEST(ValueText, CountsOfNumberBoxes) {
  EXPECT_EQ(componentCount(core::makeProperty("transform.position", "P", core::Vec2{})), 2);
  // Both halves of a scale share one box, although the value is a Vec2 like a position.
  EXPECT_EQ(componentCount(core::makeProperty("transform.scale", "S", core::Vec2{})), 1);
  // Colours and paths are not edited through number boxes, so they count none.
  EXPECT_EQ(componentCount(core::makeProperty("text.fill", "C", core::Color{})), 0);
  EXPECT_EQ(componentCount(core::makeProperty("shape.path", "P", core::Path{})), 0);
  EXPECT_EQ(componentCount(core::makeProperty("transform.opacity", "O", 1.0)), 1);
}

class ComponentTextTest : public LooseTest {};

TEST_F(ComponentTextTest, PointsShowAsFractionsOfTheirFrameWithYUpwards) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Solid");
  const core::PropertyRef ref{comp, layer, 0, "transform.position"};
  ASSERT_TRUE(ctx.doc().setValue(ref, core::Vec2{960, 540}, 0));
  // Looked up after the write, and the document isn't changed again while the pointer is in use.
  const core::Property* p = ctx.doc().project.findProperty(ref);
  ASSERT_NE(p, nullptr);
  // 960 of 1920 and 540 of 1080 are both one half, so this point alone couldn't reveal which way y
  // runs.
  EXPECT_EQ(componentText(ctx, ref, *p, p->value, 0), "0.500");
  EXPECT_EQ(componentText(ctx, ref, *p, p->value, 1), "0.500");
  // A point near the top left corner: y counts upwards from the bottom edge.
  EXPECT_EQ(componentText(ctx, ref, *p, core::Vec2{192, 108}, 0), "0.100");
  // 1 - 108 / 1080 = 0.9. The value comes from the argument, as the property itself still holds
  // the centre.
  EXPECT_EQ(componentText(ctx, ref, *p, core::Vec2{192, 108}, 1), "0.900");
  // Opacity is no point and keeps its own text.
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  const core::Property* o = ctx.doc().project.findProperty(opacity);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(componentText(ctx, opacity, *o, 45.0, 0), "45 %");
}

TEST_F(ComponentTextTest, MenuAndFileBoxesNameLayersAndFiles) {
  const core::ObjectId comp = addComp("Main");
  addLayer("First");
  const core::ObjectId second = addLayer("Second");
  // The key stays empty here and is filled in for each case.
  const core::PropertyRef ref{comp, second, 0, ""};
  struct Case {
    const char* key;
    core::Value value;
    std::string expected;
  };
  // A layer id of 0, or one that no longer matches a layer, reads "Comp Audio" for the audio
  // source, while the polyline's picker says "None". Files show without their folders, with
  // backslashes accepted as separators too. A model keeps its extension and an environment picture
  // loses it. A preset shortens the same path further, to "forest".
  const Case cases[] = {
      {"audio.layer", std::int64_t{0}, "Comp Audio"},
      {"audio.layer", std::int64_t{second}, "2. Second"},
      {"audio.layer", std::int64_t{999999}, "Comp Audio"},
      {"polyline.layer", std::int64_t{0}, "None"},
      {"proximity.target", std::int64_t{second}, "2. Second"},
      {"model.file", std::string(), "Choose…"},
      {"model.file", std::string("C:\\models\\ship.glb"), "ship.glb"},
      {"light.hdri", std::string("/a/b/forest_clearing_4k.hdr"), "forest_clearing_4k"},
      {"light.hdri", std::string(), "Choose…"},
      {"material.preset", std::string("/a/b/forest_clearing_4k.hdr"), "forest"},
      {"material.preset", std::string(), "None"},
  };
  for (const Case& c : cases) {
    // Made from the key alone, so the layer needs none of these effects or properties.
    const core::Property p = core::makeProperty(c.key, "Name", c.value);
    core::PropertyRef r = ref;
    r.match = c.key;
    EXPECT_EQ(boxText(ctx, r, p, c.value), c.expected) << c.key;
  }
}

} // namespace
} // namespace tarn::app
