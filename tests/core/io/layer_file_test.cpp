/*
 * Writes saved layer files and colour presets to text, reads them back and checks the messages for
 * texts that are refused. Both formats carry a format tag and a version, and a version above the
 * known one is rejected. Layer files go through the item records and project migrations, so older
 * files are brought up to date while they are read. The last test feeds deeply nested texts to the
 * project, layer, preset and item readers and expects the same refusal from each.
 */
#include "core/io/item_record.h"
#include "core/io/layer_file.h"
#include "core/io/project_file.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"
#include "core/project_file_test_util.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::core {
namespace {

using testing::installTestCatalogue;

using testing::errorOf;

// A small but consistent set: the layer (4) in the comp (3) refers to the solid item (2) by id,
// comp names the item that holds the saved layers, and nextId is one above the highest id in use.
LayerSet sampleSet() {
  LayerSet set;
  Item solid;
  solid.id = 2;
  solid.name = "Blue";
  solid.data = SolidData{{0, 0, 1, 1}, 64, 32};
  Item comp;
  comp.id = 3;
  comp.name = "Saved";
  CompData c;
  Layer l;
  l.id = 4;
  l.kind = LayerKind::Solid;
  l.source = 2;
  l.out = kTicksPerSecond;
  l.transform = defaultTransformProperties({0, 0}, {0, 0});
  // The defaults have to be in place before the two lines below, which look up properties by key
  // and write through the result. The colour and size repeat those of the solid item.
  l.contents = defaultContentProperties(LayerKind::Solid);
  l.contentProperty("solid.color")->value = Color{0, 0, 1, 1};
  l.contentProperty("solid.size")->value = Vec2{64, 32};
  l.material = defaultMaterialProperties(LayerKind::Solid);
  c.layers.push_back(l);
  comp.data = c;
  set.items = {solid, comp};
  set.nextId = 5;
  set.comp = 3;
  return set;
}

TEST(LayerFile, RoundTrip) {
  const LayerSet set = sampleSet();
  const std::string text = layerSetToJson(set);
  // Members are written alphabetically, so these three open the file whatever the set contains.
  EXPECT_EQ(text.rfind("{\n  \"comp\": 3,\n  \"format\": \"tarn-orrery-layers\",\n  \"formatVersion\": 2,", 0), 0u);
  EXPECT_TRUE(layerSetFromJson(text) == set);
  // Writing what was read must give the same text, so a file does not change merely by being
  // loaded and saved.
  EXPECT_TRUE(layerSetToJson(layerSetFromJson(text)) == text);
}

TEST(LayerFile, Refusals) {
  const std::string items = R"("items":[{"id":2,"type":"footage","footage":{"path":"/a.png"}}])";
  const struct {
    std::string text;
    // The second case does name an item, but item 2 is footage rather than a comp, so it counts as
    // having no layers, just like a file without "comp".
    const char* message;
  } cases[] = {
      {R"({"format":"tarn-orrery-layers","formatVersion":2,)" + items + "}", "malformed saved layer file: no layers"},
      {R"({"format":"tarn-orrery-layers","formatVersion":2,"comp":2,)" + items + "}",
       "malformed saved layer file: no layers"},
      {R"({"format":"tarn-works-project","formatVersion":2,"comp":2,)" + items + "}",
       "not a Tarn Orrery saved layer file"},
      {R"({"format":"tarn-orrery-layers","formatVersion":3,"comp":2,)" + items + "}",
       "saved layer file was saved by a newer version of Tarn Orrery"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { layerSetFromJson(c.text); }), c.message);
  // With the items missing altogether the error comes from the project reading underneath, hence
  // "malformed project" in place of the layer file's own wording.
  EXPECT_EQ(errorOf([] { layerSetFromJson(R"({"format":"tarn-orrery-layers","formatVersion":2})"); })
                .rfind("malformed project: [json.exception.out_of_range", 0),
            0u);
}

TEST(LayerFile, VersionOneGetsTheSolidMigration) {
  // Without a formatVersion the file counts as version one. Its solid is 200 by 100 with the
  // anchor at the centre, (100, 50); the migration measures from the centre instead, so 100 - 200
  // / 2 and 50 - 100 / 2 give (0, 0). The layer states no kind and gets it from its source, item
  // 2.
  const LayerSet set = layerSetFromJson(R"({"format":"tarn-orrery-layers","comp":3,"items":[
      {"id":2,"type":"solid","solid":{"color":[1,0,0,1],"width":200,"height":100}},
      {"id":3,"type":"comp","comp":{"width":64,"height":64,"frameRate":[24,1],"duration":100,"background":[0,0,0,1],
       "layers":[{"id":4,"source":2,"transform":[{"match":"transform.anchorPoint","type":"vec2","value":[100,50]}]}]}}]})");
  const Layer* l = set.findLayer(3, 4);
  EXPECT_EQ(l->kind, LayerKind::Solid);
  EXPECT_EQ(l->transformProperty("transform.anchorPoint")->value, Value(Vec2{0, 0}));
  // The file gives no nextId, so it is derived from the highest id found, layer 4, plus one.
  EXPECT_EQ(set.nextId, 5);
}

TEST(ColorPresetFile, RoundTripWithAndWithoutGrade) {
  installTestCatalogue();
  ColorPreset preset;
  EffectInstance unknown;
  unknown.id = 8;
  unknown.effect = "ofx.vendor.look";
  unknown.label = "Vendor Look";
  unknown.params = {makeProperty("look.amount", "Amount", 0.5)};
  preset.effects.push_back(unknown);
  const std::string noGrade = colorPresetToJson(preset);
  // A preset without a grade leaves the member out entirely, which is how the reader tells it from
  // a grade with default values.
  EXPECT_EQ(noGrade.find("\"grade\""), std::string::npos);
  EXPECT_EQ(colorPresetFromJson(noGrade), preset);

  preset.grade = grade::Grade{};
  preset.grade->saturation = 1.25;
  preset.grade->gain = {0.1, -0.1, 0.05};
  const std::string withGrade = colorPresetToJson(preset);
  EXPECT_EQ(withGrade.rfind("{\n  \"effects\": [", 0), 0u);
  EXPECT_EQ(colorPresetFromJson(withGrade), preset);
  EXPECT_EQ(colorPresetToJson(colorPresetFromJson(withGrade)), withGrade);
}

TEST(ColorPresetFile, ReadingDefaultsAndErrors) {
  installTestCatalogue();
  const ColorPreset empty = colorPresetFromJson(R"({"format":"tarn-orrery-cc","formatVersion":2})");
  EXPECT_FALSE(empty.grade.has_value());
  EXPECT_TRUE(empty.effects.empty());
  // The format tag is compared with its case: "CC" in capitals is some other format.
  EXPECT_EQ(errorOf([] { colorPresetFromJson(R"({"format":"tarn-orrery-CC"})"); }), "not a Tarn Orrery CC");
  EXPECT_EQ(errorOf([] { colorPresetFromJson(R"({"format":"tarn-orrery-cc","formatVersion":9})"); }),
            "CC was saved by a newer version of Tarn Orrery");
  // A value of the wrong type and, below, an effect that lacks a required member both surface as
  // library errors behind the preset's own prefix.
  EXPECT_EQ(errorOf([] { colorPresetFromJson(R"({"format":"tarn-orrery-cc","grade":{"exposure":"high"}})"); })
                .rfind("malformed CC: [json.exception.type_error", 0),
            0u);
  EXPECT_EQ(errorOf([] { colorPresetFromJson(R"({"format":"tarn-orrery-cc","effects":[{"effect":"x","params":[]}]})"); })
                .rfind("malformed CC: [json.exception.out_of_range", 0),
            0u);
}

// Texts nested far deeper than any record (100,000 levels, which overflowed
// the stack when a reader copied them) are refused while they are read,
// whichever reader meets them; nesting within the bound still reads.
TEST(DeepFiles, NestingIsBoundedForEveryReader) {
  installTestCatalogue();
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  const std::string deep = nested(100000);
  // The deep value sits where the layer's effects belong, so it is met inside several outer
  // levels, as it would be in a whole project.
  const std::string layer = R"({"id":4,"kind":"null","transform":[],"effects":)" + deep + "}";
  const std::string comp =
      R"({"id":3,"type":"comp","comp":{"width":8,"height":8,"frameRate":[1,1],"duration":1,)"
      R"("background":[0,0,0,1],"layers":[)" +
      layer + "]}}";
  const std::string refused = "invalid JSON: nesting deeper than 256 levels";
  const struct {
    const char* what;
    // Lambdas have types of their own, and std::function lets them share one array. They capture
    // the strings above by reference, so they must run within this scope.
    std::function<void()> read;
  } cases[] = {
      {"project",
       [&] {
         projectFromJson(R"({"format":"tarn-works-project","formatVersion":2,"items":[)" + comp +
                         "]}");
       }},
      {"layer set",
       [&] {
         layerSetFromJson(R"({"format":"tarn-orrery-layers","formatVersion":2,"comp":3,"items":[)" +
                          comp + "]}");
       }},
      {"colour preset",
       [&] { colorPresetFromJson(R"({"format":"tarn-orrery-cc","effects":)" + deep + "}"); }},
      {"colour preset grade",
       [&] { colorPresetFromJson(R"({"format":"tarn-orrery-cc","grade":)" + deep + "}"); }},
      {"item", [&] { itemFromJsonText(comp); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf(c.read), refused) << c.what;
  // A member nested within the bound is read past as before.
  const std::string within =
      R"({"format":"tarn-works-project","formatVersion":2,"items":[{"id":1,"type":"folder",)"
      R"("note":)" +
      nested(200) + "}]}";
  // The 200 levels of "note", plus the root, the items array and the folder, make 203, under the
  // limit of 256. The unknown member is ignored and the folder still arrives.
  EXPECT_EQ(projectFromJson(within).items.size(), 1u);
}

} // namespace
} // namespace tarn::core
