/*
 * Pins down the property lists a layer gets by kind, and the helpers that look up, extend or
 * switch rows of those lists. Row counts and key orders are written as literals, so adding,
 * removing or moving a default row means changing the numbers here. The list cases reduce a list
 * to its keys and compare slices of it. The slot and SVG cases let a function change a Layer in
 * place, then call it again to show that the second call changes nothing. The model hook is shared
 * by the whole program, so the test that installs it also clears it.
 */
#include "core/model/evaluate.h"
#include "core/model/layer_rules.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarn::core {
namespace {

// Keeps list order and duplicates, so comparing two results checks the position of each row as
// well as its presence.
std::vector<std::string> keysOf(const std::vector<Property>& list) {
  std::vector<std::string> keys;
  for (const Property& p : list)
    keys.push_back(p.match);
  return keys;
}

// Does no bounds check: from + n must not exceed v.size(), or the end iterator runs past the
// vector. A length of 0 gives an empty vector.
std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t from, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// Both shared sets must follow a kind's own rows as one block, geometry first and then physics. A
// kind without them must end right after its own rows.
TEST(ContentSets, CountsAndLeadingKeysPerKind) {
  struct Case {
    LayerKind kind;
    std::size_t own; // entries before the geometry and physics sets
    bool withSharedSets;
    std::vector<std::string> first;
  } cases[] = {
      {LayerKind::Footage, 0, false, {}},
      {LayerKind::Comp, 0, false, {}},
      {LayerKind::Null, 0, false, {}},
      {static_cast<LayerKind>(15), 0, false, {}},
      {LayerKind::Solid, 2, false, {"solid.color", "solid.size"}},
      {LayerKind::Text,
       8,
       true,
       {"text.source", "text.font", "text.style", "text.size", "text.color"}},
      {LayerKind::Camera, 6, false, {"camera.zoom", "camera.dof.enable"}},
      {LayerKind::Light, 13, false, {"light.type", "light.intensity"}},
      {LayerKind::Model, 2, false, {"model.file", "model.size"}},
      {LayerKind::Primitive, 7, false, {"geometry.shape", "geometry.width"}},
      {LayerKind::Particles, 19, false, {"particles.count", "particles.size"}},
      {LayerKind::Polyline3D, 7, false, {"shape.path", "shape.smooth", "polyline3d.thickness"}},
      {LayerKind::Rectangle, 11, true, {"shape.size", "shape.roundness", "shape.fill"}},
      {LayerKind::Ellipse, 10, true, {"shape.size", "shape.fill"}},
      {LayerKind::Star, 14, true, {"shape.size", "shape.starPoints"}},
      {LayerKind::Shape, 17, true, {"shape.path", "shape.smooth", "shape.fill"}},
  };
  const auto geometry = keysOf(geometryProperties());
  const auto physics = keysOf(physicsProperties());
  for (const Case& c : cases) {
    const auto keys = keysOf(defaultContentProperties(c.kind));
    // The shared block is 5 geometry rows plus 19 physics rows. Text therefore has 8 + 24 = 32
    // rows, while Camera stays at 6.
    const std::size_t total = c.own + (c.withSharedSets ? 24 : 0);
    // This has to be an ASSERT: the slices below would read past the end of a list that came out
    // too short.
    ASSERT_EQ(keys.size(), total) << layerKindName(c.kind);
    EXPECT_EQ(slice(keys, 0, c.first.size()), c.first) << layerKindName(c.kind);
    if (c.withSharedSets) {
      // For Text, the geometry rows are at indexes 8 to 12 and the physics rows at 13 to 31.
      EXPECT_EQ(slice(keys, c.own, 5), geometry);
      EXPECT_EQ(slice(keys, c.own + 5, 19), physics);
    }
  }
  // The loop compares lists only with each other, so a change made to both sides would go
  // unnoticed there. These four literals fix the ends of the shared sets.
  EXPECT_EQ(geometry.front(), "geometry.depth");
  EXPECT_EQ(geometry.back(), "geometry.bevelProfile");
  EXPECT_EQ(physics.front(), "physics.rope");
  EXPECT_EQ(physics.back(), "physics.gravityScale");
}

TEST(ContentSets, ShapeKindRowsAndDefaults) {
  const auto shape = defaultContentProperties(LayerKind::Shape);
  const auto star = defaultContentProperties(LayerKind::Star);
  const auto rect = defaultContentProperties(LayerKind::Rectangle);
  // A Star is described by a size and a Shape by a path; neither list carries the other's row.
  EXPECT_EQ(findIn(star, "shape.path"), nullptr);
  EXPECT_NE(findIn(star, "shape.size"), nullptr);
  EXPECT_EQ(findIn(shape, "shape.size"), nullptr);
  for (const char* only : {"shape.strokeColorMode", "shape.strokeGradient", "shape.lineCap",
                           "shape.lineStyle", "shape.dashLength", "shape.gapLength"}) {
    EXPECT_NE(findIn(shape, only), nullptr) << only;
    EXPECT_EQ(findIn(rect, only), nullptr) << only;
  }
  // One key can have a different display name per kind, so rows must be found by key and not by
  // name.
  EXPECT_EQ(findIn(shape, "shape.strokeColor")->name, "Solid Color");
  EXPECT_EQ(findIn(rect, "shape.strokeColor")->name, "Stroke Color");
  EXPECT_EQ(findIn(shape, "shape.lineCap")->value, Value{std::int64_t{0}});
  // The temporary list lives until the end of this full expression, so the pointer from findIn can
  // be read here but must not be stored.
  EXPECT_EQ(findIn(defaultContentProperties(LayerKind::Polyline3D), "shape.lineCap")->value,
            Value{std::int64_t{1}});
  // The lists outlive the rows read from them.
  const auto primitive = defaultContentProperties(LayerKind::Primitive);
  const Property& segments = *findIn(primitive, "geometry.segments");
  EXPECT_EQ(segments.min, 3.0);
  EXPECT_EQ(segments.max, 256.0);
  const auto text = defaultContentProperties(LayerKind::Text);
  const Property& size = *findIn(text, "text.size");
  EXPECT_EQ(size.min, 1.0);
  // An absent maximum means there is no upper limit; it is not the same as a limit of 0.
  EXPECT_FALSE(size.max.has_value());
  // The expression switch is on in a fresh row, before any expression has been entered.
  EXPECT_TRUE(size.expressionEnabled);
  EXPECT_TRUE(size.keys.empty());
}

TEST(MaterialSets, ListsPerKind) {
  const auto rect = keysOf(defaultMaterialProperties(LayerKind::Rectangle));
  ASSERT_EQ(rect.size(), 23u);
  EXPECT_EQ(slice(rect, 0, 4), (std::vector<std::string>{"material.lit", "material.separateEdge",
                                                         "material.surface", "material.layer"}));
  // The edge rows start at index 12 and run to the last index, 22, which gives 12 + 11 = 23 rows.
  EXPECT_EQ(slice(rect, 12, 2),
            (std::vector<std::string>{"material.edge.surface", "material.edge.color"}));
  EXPECT_EQ(rect.back(), "material.edge.metallic");
  const auto primitive = keysOf(defaultMaterialProperties(LayerKind::Primitive));
  EXPECT_EQ(slice(primitive, 1, 3),
            (std::vector<std::string>{"material.surface", "material.color", "material.layer"}));
  const auto polyline = keysOf(defaultMaterialProperties(LayerKind::Polyline3D));
  // Compared with Primitive, the colour row here has a mode row before it and a gradient row after
  // it, which moves material.layer from index 3 to index 5.
  EXPECT_EQ(slice(polyline, 1, 5),
            (std::vector<std::string>{"material.surface", "material.colorMode", "material.color",
                                      "material.gradient", "material.layer"}));
  // The row is called Solid Color where a mode and a gradient stand beside it, and plain Color
  // where they do not.
  EXPECT_EQ(findIn(defaultMaterialProperties(LayerKind::Polyline3D), "material.color")->name,
            "Solid Color");
  EXPECT_EQ(findIn(defaultMaterialProperties(LayerKind::Primitive), "material.color")->name,
            "Color");
  EXPECT_EQ(keysOf(defaultMaterialProperties(LayerKind::Comp)),
            (std::vector<std::string>{"material.lit", "material.roughness", "material.metallic"}));
  EXPECT_EQ(keysOf(defaultMaterialProperties(LayerKind::Model)),
            std::vector<std::string>{"material.lit"});
  EXPECT_EQ(defaultMaterialProperties(LayerKind::Footage).size(), 11u);
  // Kinds without a material, and a number cast to LayerKind, give an empty list rather than an
  // error.
  for (LayerKind k : {LayerKind::Null, LayerKind::Camera, LayerKind::Light, LayerKind::Solid,
                      LayerKind::Particles, static_cast<LayerKind>(99)})
    EXPECT_TRUE(defaultMaterialProperties(k).empty());
}

TEST(MaterialKeys, EdgeSlotAndBaseKeys) {
  std::string_view rest;
  // The prefix alone is refused, because no setting name follows it.
  EXPECT_FALSE(splitEdgeMatch("material.edge.", rest));
  EXPECT_TRUE(splitEdgeMatch("material.edge.roughness", rest));
  EXPECT_EQ(rest, "roughness");
  EXPECT_EQ(slotMatch(12, "base"), "material.slot.12.base");
  // Both the edge prefix and a numbered slot prefix reduce to the plain surface key. A key with
  // neither, such as text.size, comes back unchanged.
  EXPECT_EQ(baseMaterialMatch("material.edge.roughness"), "material.roughness");
  EXPECT_EQ(baseMaterialMatch(slotMatch(2, "roughness")), "material.roughness");
  EXPECT_EQ(baseMaterialMatch("text.size"), "text.size");
  // Roughness 1.7 and metallic -0.2 lie outside 0 to 1 on purpose: the rows must hold 1.0 and 0.0.
  const auto slot = slotProperties(3, ModelMaterialInfo{"Chrome", {0.5, 0.5, 0.5, 1}, 1.7, -0.2});
  ASSERT_EQ(slot.size(), 12u);
  EXPECT_EQ(slot.front().match, "material.slot.3.name");
  EXPECT_EQ(slot.front().value, Value{std::string("Chrome")});
  EXPECT_EQ(findIn(slot, "material.slot.3.roughness")->value, Value{1.0});
  EXPECT_EQ(findIn(slot, "material.slot.3.metallic")->value, Value{0.0});
}

// Slot labels are asked for by the interface and by render threads at once.
TEST(MaterialSlots, GroupNamesFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([k, &wrong] {
      // The layer is local to the thread, so what the threads share is whatever materialGroupName
      // keeps behind the pointer it returns.
      Layer layer;
      layer.material = slotProperties(k, ModelMaterialInfo{"", {1, 1, 1, 1}, 0.5, 0});
      for (int i = 0; i < 300; ++i) {
        const std::string name = "t" + std::to_string(k) + "n" + std::to_string(i);
        // The first row of a slot is its name. Changing it on each pass asks for 4 x 300 = 1200
        // different labels.
        layer.material.front().value = name;
        const char* label = materialGroupName(layer, slotMatch(k, "roughness"));
        // The null test must come first, since comparing a std::string with a null pointer is
        // undefined. For k = 2 and i = 7 the expected label is "3. t2n7".
        if (label == nullptr || std::to_string(k + 1) + ". " + name != label) ++wrong[k];
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(MaterialSlots, SyncWithTheModelFile) {
  // Stands in for reading a model file: 40 materials for big.glb, 2 for other paths.
  setModelMaterialsHook([](const std::string& path) {
    std::vector<ModelMaterialInfo> m(path == "big.glb" ? 40 : 2);
    for (std::size_t i = 0; i < m.size(); ++i)
      m[i].name = "m" + std::to_string(i);
    m[0].name = "";
    return m;
  });
  Layer model;
  model.kind = LayerKind::Model;
  model.contents = defaultContentProperties(LayerKind::Model);
  model.material = defaultMaterialProperties(LayerKind::Model);
  // The default contents must be in place before this line, because the pointer to the file row is
  // used without a check.
  model.contentProperty("model.file")->value = std::string("big.glb");
  syncModelMaterialSlots(model);
  // The 40 materials are cut to the limit of 32 slots. With 12 rows per slot and the one row from
  // the default list, that makes 1 + 384 = 385 rows.
  EXPECT_EQ(materialSlotCount(model), 32);
  EXPECT_EQ(model.material.size(), 1u + 32u * 12u);
  const auto once = model.material;
  // A second sync with the same file must neither append the slots again nor alter a row.
  syncModelMaterialSlots(model);
  EXPECT_EQ(model.material, once);
  EXPECT_STREQ(materialGroupName(model, "material.slot.0.roughness"), "1. Material");
  // Labels count from 1 while keys count from 0, so slot 4 reads "5. m4".
  EXPECT_STREQ(materialGroupName(model, "material.slot.4.roughness"), "5. m4");
  // EXPECT_EQ on two const char* compares addresses: rows of one group must return the very same
  // pointer, not just equal text.
  EXPECT_EQ(materialGroupName(model, "material.slot.4.base"),
            materialGroupName(model, "material.slot.4.color"));
  EXPECT_STREQ(materialGroupName(model, "material.edge.color"), "Edge");
  EXPECT_STREQ(materialGroupName(model, "material.roughness"), "Surface");
  EXPECT_EQ(materialGroupName(model, "material.lit"), nullptr);

  model.contentProperty("model.file")->value = std::string("");
  // Syncing after a change of file also removes rows: the 32 slots go, and the row from the
  // default list stays.
  syncModelMaterialSlots(model);
  EXPECT_EQ(materialSlotCount(model), 0);
  EXPECT_EQ(model.material.size(), 1u);

  // A Solid layer that happens to hold slot rows is left as it is.
  Layer solid;
  solid.kind = LayerKind::Solid;
  solid.material = slotProperties(0, {});
  const auto before = solid.material;
  syncModelMaterialSlots(solid);
  EXPECT_EQ(solid.material, before);
  // Without this, later tests in the same process would still get the made-up materials. The
  // checks above are EXPECT, so control gets here even when one fails.
  setModelMaterialsHook({});
}

TEST(SvgLayers, UpgradeOnlyStillSvgFootageAndOnlyOnce) {
  struct Case {
    std::string path;
    bool video;
    bool upgraded;
  } cases[] = {{"logo.svg", false, true}, {"LOGO.SVG", false, true}, {"logo.svgz", false, false},
               {"clip.mp4", true, false}, {"anim.svg", true, false}, {"svg", false, false}};
  // The ending is matched without regard to case and must be exactly .svg: logo.svgz fails, and so
  // does a bare "svg" without a dot. The video flag rules out even anim.svg.
  for (const Case& c : cases) {
    Project p;
    FootageData f;
    f.path = c.path;
    f.video = c.video;
    // The id 5 must equal l.source below, as that is how the layer finds its footage. The path and
    // flag are set before f is copied into the item.
    p.items.push_back(Item{5, "f", 0, f});
    Layer l;
    l.kind = LayerKind::Footage;
    l.source = 5;
    l.contents = {makeProperty("shape.fill", "Fill", true),
                  makeProperty("shape.fillColor", "Fill Color", Color{1, 0, 0, 1})};
    ensureSvgLayerProperties(p, l);
    EXPECT_EQ(l.contentProperty("svg.originalColor") != nullptr, c.upgraded) << c.path;
    // The checks below use rows that exist only after an upgrade, and one of them dereferences the
    // pointer.
    if (!c.upgraded) continue;
    EXPECT_EQ(l.contentProperty("shape.fill"), nullptr);
    EXPECT_EQ(l.contentProperty("shape.fillColor")->value,
              (Value{Color{1, 0, 0, 1}})); // kept as edited
    EXPECT_NE(l.contentProperty("geometry.depth"), nullptr);
    EXPECT_NE(l.contentProperty("physics.bodyType"), nullptr);
    // The same 12 + 11 = 23 rows as in a Rectangle's material list.
    EXPECT_EQ(l.material.size(), 12u + 11u);
    EXPECT_TRUE(isExtrudable(l));
    const Layer once = l;
    ensureSvgLayerProperties(p, l);
    EXPECT_EQ(l, once);
  }
  // Source 9 matches nothing in an empty project, so the layer must be left without rows.
  Project empty;
  Layer orphan;
  orphan.kind = LayerKind::Footage;
  orphan.source = 9;
  ensureSvgLayerProperties(empty, orphan);
  EXPECT_TRUE(orphan.contents.empty());
}

TEST(EnsureEdgeMaterial, InsertsAfterLitOrAtTheFront) {
  Layer a;
  a.material = defaultMaterialProperties(LayerKind::Comp);
  ensureEdgeMaterial(a);
  // The Comp list starts with material.lit, so the switch goes to index 1 and the total is 3 + 1 +
  // 11 = 15. Layer b has no lit row, so there it goes to index 0.
  EXPECT_EQ(a.material[1].match, "material.separateEdge");
  EXPECT_EQ(a.material.size(), 3u + 1u + 11u);
  Layer b;
  b.material = {makeProperty("material.roughness", "Roughness", 0.4)};
  ensureEdgeMaterial(b);
  EXPECT_EQ(b.material[0].match, "material.separateEdge");
}

TEST(RendererRules, EngineClampAndActiveRows) {
  CompData comp;
  comp.renderer = defaultRendererProperties();
  // Needs the engine row to exist, which is why comp.renderer is filled with the defaults first.
  auto setEngine = [&](std::int64_t e) { comp.rendererProperty("renderer.engine")->value = e; };
  setEngine(5);
  // Engine numbers are limited to 0 to 2, so 5 reads as 2 and -3 as 0. A list with no engine row
  // reads as 0.
  EXPECT_EQ(rendererEngineAt(comp, 0), 2);
  setEngine(-3);
  EXPECT_EQ(rendererEngineAt(comp, 0), 0);
  CompData bare;
  bare.renderer.clear();
  EXPECT_EQ(rendererEngineAt(bare, 0), 0);

  // Only the key matters to these checks; the name and the 0.0 are filler. The engine is read from
  // comp at the time of the call, so setEngine has to come before it.
  auto active = [&](const char* key) {
    return isRendererSettingActive(comp, makeProperty(key, key, 0.0), 0);
  };
  setEngine(2);
  EXPECT_TRUE(active("renderer.engine"));
  for (const char* k : {"renderer.aa", "renderer.exposure", "renderer.samples"})
    EXPECT_FALSE(active(k)) << k;
  setEngine(0);
  for (const char* k : {"renderer.aa", "renderer.exposure", "renderer.toneMap"})
    EXPECT_TRUE(active(k)) << k;
  // With engine 0 the sampling and denoising rows are inactive, and so is a key from outside the
  // renderer group.
  for (const char* k : {"renderer.samples", "renderer.bounces", "renderer.quality",
                        "renderer.denoiser", "renderer.denoise", "physics.world.gravity"})
    EXPECT_FALSE(active(k)) << k;
  setEngine(1);
  EXPECT_TRUE(active("renderer.samples"));
  EXPECT_FALSE(active("renderer.aa"));
}

} // namespace
} // namespace tarn::core
