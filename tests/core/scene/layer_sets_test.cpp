/*
 * Checks how layers leave a project, either as a colour preset taken from one layer or as a set of
 * layers with the items they draw on. In both cases an id that points at a layer not taken along
 * has to become 0, and isLayerReferenceKey tells which property keys hold such ids. The layer set
 * tests share a sample project in which one layer refers to its neighbours in four different ways.
 * Tests that need a picker parameter of their own register an effect definition first.
 */
#include "core/scene/layer_sets.h"

#include <gtest/gtest.h>

#include "core/model/effect_def.h"
#include "core/model/modifier_table.h"

namespace tarn::core {
namespace {

Property prop(std::string match, Value v) { return makeProperty(match, match, std::move(v)); }

// The function-local static makes the registration happen once per process, so each test that
// needs the row can call this and still run alone or in any order. The two parameters differ in
// layerPicker, not in value type, which makes the menu the control case.
void registerPickerRow() {
  static const bool once = [] {
    EffectDef def;
    def.match = "test.layerSetsPicker";
    def.name = "Picker";
    ParamDef pick;
    pick.match = "testLayerSets.layer";
    pick.defaultValue = std::int64_t(0);
    pick.layerPicker = true;
    ParamDef menu;
    menu.match = "testLayerSets.menu";
    menu.defaultValue = std::int64_t(0);
    def.params = {pick, menu};
    std::vector<EffectDef> defs{def};
    addBuiltInEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

// Both parameters carry the same number, so a test can tell that a value was cleared because of
// its definition and not because it looked like a layer id.
EffectInstance pickerEffect(ObjectId target) {
  EffectInstance e;
  e.id = 900;
  e.effect = "test.layerSetsPicker";
  Property pick = prop("testLayerSets.layer", std::int64_t(target));
  pick.setKeyAt(0, std::int64_t(target));
  pick.setKeyAt(kTicksPerSecond, std::int64_t(-1));
  e.params = {pick, prop("testLayerSets.menu", std::int64_t(target))};
  return e;
}

TEST(LayerReferences, Keys) {
  registerPickerRow();
  for (const char* k : {"particles.layer", "audio.layer", "proximity.target", "polyline.layer", "track.layer",
                        "testLayerSets.layer"})
    EXPECT_TRUE(isLayerReferenceKey(k)) << k;
  for (const char* k : {"testLayerSets.menu", "transform.position", "unknown.key", ""}) EXPECT_FALSE(isLayerReferenceKey(k)) << k;
}

TEST(ColorPresets, GradeAndEffects) {
  registerPickerRow();
  Layer plain;
  const ColorPreset empty = makeColorPreset(plain);
  EXPECT_FALSE(empty.grade);
  EXPECT_TRUE(empty.effects.empty());

  Layer graded;
  grade::Grade g;
  g.input = "slog3";
  g.exposure = 1.5;
  g.lift.x = 0.2;
  graded.grade = g;
  graded.effects = {pickerEffect(12)};
  const ColorPreset preset = makeColorPreset(graded);
  ASSERT_TRUE(preset.grade);
  // Only the grade's input is replaced; exposure and lift have to survive, which the comparison
  // with the edited copy of g checks.
  EXPECT_EQ(preset.grade->input, "auto");
  grade::Grade expected = g;
  expected.input = "auto";
  EXPECT_EQ(*preset.grade, expected);
  ASSERT_EQ(preset.effects.size(), 1u);
  EXPECT_EQ(preset.effects[0].id, 900);
  const Property& pick = *preset.effects[0].param("testLayerSets.layer");
  // The static value and the first key both go from 12 to 0, so clearing has to walk the keys as
  // well. The menu below keeps its 12.
  EXPECT_EQ(pick.value, Value(std::int64_t(0)));
  EXPECT_EQ(pick.keys[0].v, Value(std::int64_t(0)));
  EXPECT_EQ(pick.keys[1].v, Value(std::int64_t(-1))); // not a layer id
  EXPECT_EQ(preset.effects[0].param("testLayerSets.menu")->value, Value(std::int64_t(12)));
}

Layer layer(ObjectId id, ObjectId source = 0) {
  Layer l;
  l.id = id;
  l.source = source;
  return l;
}

Item compItem(ObjectId id, std::vector<Layer> layers, ObjectId folder = 0) {
  Item item;
  item.id = id;
  item.name = "comp " + std::to_string(id);
  item.parent = folder;
  CompData c;
  c.layers = std::move(layers);
  // One marker per composition shows whether markers are copied: a set's own composition loses
  // them, a nested one keeps them.
  c.markers = {Marker{}};
  item.data = c;
  return item;
}

Item footageItem(ObjectId id, std::string path, ObjectId folder = 0) {
  Item item;
  item.id = id;
  item.parent = folder;
  FootageData f;
  f.path = std::move(path);
  item.data = f;
  return item;
}

// Composition 2 holds layers 10, 11 and 12. Layer 11 points at 10 as parent and through a modifier
// setting, and at 12 as matte and through a content property. Footage 30 is reachable only through
// composition 20, and nothing uses 31.
Project sampleProject() {
  Project p;
  p.nextId = 500;
  Item folder;
  folder.id = 1;
  folder.data = FolderData{};
  Item solid;
  solid.id = 4;
  solid.data = SolidData{};
  Layer child = layer(11, 3);
  child.parent = 10;
  child.matte = 12;
  Property position = prop("transform.position", Vec2{});
  Modifier follow = makeModifier("track", position);
  // Modifier, property and layer are copied into one another by value, so the setting has to be
  // filled in before the modifier goes into position, and position before it goes into the layer.
  follow.setting("track.layer")->value = std::int64_t(10);
  position.modifiers = {follow};
  child.transform = {position};
  child.contents = {prop("particles.layer", std::int64_t(12))};
  Layer parent = layer(10, 20);
  Layer other = layer(12, 4);
  // 20 nests footage 3 and solid 4 and uses 2 (the set's own composition).
  p.items = {folder,
             footageItem(3, "/media/a.mov", 1),
             solid,
             compItem(2, {parent, child, other}),
             compItem(20, {layer(21, 3), layer(22, 4), layer(23, 2), layer(24, 30)}, 1),
             footageItem(30, "/media/b.mov"),
             footageItem(31, "/media/unused.mov")};
  return p;
}

std::vector<ObjectId> itemIds(const LayerSet& set) {
  std::vector<ObjectId> ids;
  for (const Item& i : set.items) ids.push_back(i.id);
  return ids;
}

TEST(LayerSets, EmptyAndMissing) {
  const Project p = sampleProject();
  // Item 3 exists but is footage, and 99 does not exist; both give the same empty set.
  for (ObjectId bad : {3, 99}) {
    const LayerSet set = makeLayerSet(p, bad, {10});
    EXPECT_TRUE(set.items.empty());
    EXPECT_EQ(set.nextId, 1);
    EXPECT_EQ(set.comp, 0);
    EXPECT_TRUE(set.layers().empty());
  }
  // With nothing selected the composition itself still comes along, stripped of layers and
  // markers, and nextId is taken from the project.
  const LayerSet none = makeLayerSet(p, 2, {});
  EXPECT_EQ(itemIds(none), (std::vector<ObjectId>{2}));
  EXPECT_TRUE(none.layers().empty());
  EXPECT_EQ(none.nextId, 500);
  EXPECT_EQ(none.revision, 0);
  EXPECT_TRUE(none.items[0].comp()->markers.empty());
}

TEST(LayerSets, ReferencesOutsideTheSelectionAreCleared) {
  const Project p = sampleProject();
  // Layer 11 is asked for twice and 77 is not in the composition, so one layer results.
  const LayerSet alone = makeLayerSet(p, 2, {11, 11, 77});
  ASSERT_EQ(alone.layers().size(), 1u);
  const Layer& child = alone.layers()[0];
  EXPECT_EQ(child.parent, 0);
  EXPECT_EQ(child.matte, 0);
  EXPECT_EQ(child.contentProperty("particles.layer")->value, Value(std::int64_t(0)));
  EXPECT_EQ(child.transformProperty("transform.position")->modifiers[0].setting("track.layer")->value,
            Value(std::int64_t(0)));
  EXPECT_EQ(itemIds(alone), (std::vector<ObjectId>{2, 3}));
  EXPECT_EQ(alone.items[1].parent, 0); // out of its folder

  const LayerSet both = makeLayerSet(p, 2, {12, 11, 10});
  ASSERT_EQ(both.layers().size(), 3u);
  EXPECT_EQ(both.layers()[0].id, 10); // composition order
  const Layer& kept = both.layers()[1];
  EXPECT_EQ(kept.parent, 10);
  EXPECT_EQ(kept.matte, 12);
  EXPECT_EQ(kept.contentProperty("particles.layer")->value, Value(std::int64_t(12)));
  EXPECT_EQ(kept.transformProperty("transform.position")->modifiers[0].setting("track.layer")->value,
            Value(std::int64_t(10)));
  // The nested composition brings its footage and solid; folders never come, the
  // set's own composition is not brought in twice.
  EXPECT_EQ(itemIds(both), (std::vector<ObjectId>{2, 3, 4, 20, 30}));
  // A nested composition is taken whole, whatever was selected outside it.
  EXPECT_EQ(both.items[3].comp()->layers.size(), 4u);
  EXPECT_EQ(both.items[3].comp()->markers.size(), 1u);
  EXPECT_EQ(both.items[3].parent, 0);
  EXPECT_EQ(footagePaths(both.items), (std::vector<std::string>{"/media/a.mov", "/media/b.mov"}));
  // The project is untouched.
  EXPECT_EQ(p.findLayer(2, 11)->parent, 10);
}

TEST(LayerSets, FootagePathsOnce) {
  const std::vector<Item> items = {footageItem(1, "/a.mov"), compItem(2, {}), footageItem(3, "/A.mov"),
                                   footageItem(4, "/a.mov")};
  // The comparison is case-sensitive, and the composition contributes no path.
  EXPECT_EQ(footagePaths(items), (std::vector<std::string>{"/a.mov", "/A.mov"}));
}

TEST(LayerReferences, DeepSettingsAreBounded) {
  Property p = prop("transform.rotation", 0.0);
  Property* at = &p;
  // Builds a chain in which each modifier's setting carries the next modifier. The pointer stays
  // valid because the vectors it points into are not grown again once it has moved down.
  for (int i = 0; i < 500; ++i) {
    Modifier m;
    m.type = "x";
    m.settings.push_back(prop(i == 1 ? "audio.layer" : "nest", std::int64_t(5)));
    at->modifiers.push_back(std::move(m));
    at = &at->modifiers.back().settings.back();
  }
  remapPropertyLayerRefs(p, [](ObjectId) { return ObjectId(8); });
  // The second link, i == 1, holds the reference key, so its 5 becomes 8 while the chain goes on
  // far below it.
  EXPECT_EQ(p.modifiers[0].settings[0].modifiers[0].settings[0].value, Value(std::int64_t(8)));
}

} // namespace
} // namespace tarn::core
