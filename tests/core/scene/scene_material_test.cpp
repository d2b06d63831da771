/*
 * Checks how material properties and effects end up in the SceneMaterial of a built layer: the
 * surface, the separate edge, the numbered slots of a model and the layers used as textures.
 * Values are set on project layers, built once through materialBuild and compared with the limits
 * and defaults. Two ways of treating a value of the wrong kind are held apart: a slot falls back
 * to a default, while the layer's own material throws and ends the whole frame. Effects come on
 * top and replace parts of the material, in some cases depending on the renderer setting.
 */
#include "core/scene/scene_eval.h"
#include "core/scene/scene_frame.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using namespace test;

// Builds at time 0 and reference depth 0. Comp 1 and the layer must exist, as both pointers are
// dereferenced unchecked.
SceneLayer materialBuild(const Project& p, ObjectId layerId) {
  const CurrentProjectScope scope(&p);
  const CompData& comp = *p.findComp(1);
  return sceneLayer(p, comp, *p.findLayer(1, layerId), 0, 0, sceneCamera(p, comp, 0));
}

Layer solid3DAt(ObjectId id) {
  Layer l = solidLayer(id);
  l.threeD = true;
  // The middle of a 1920 by 1080 frame.
  setTransform(l, "transform.position", Vec2{960, 540});
  return l;
}

// Leaves the enabled switch at its default, under which the effect counts; EffectOverrides turns
// one off by hand.
EffectInstance materialEffect(ObjectId id, std::string match, std::vector<Property> params) {
  EffectInstance e;
  e.id = id;
  e.effect = std::move(match);
  e.params = std::move(params);
  return e;
}

TEST(SceneMaterials, SurfaceClampsAndSources) {
  Layer l = solid3DAt(2);
  // Each limit shows in the result: roughness 1.7 is cut to 1, a tiling of 0 is raised to 0.01 and
  // a bloom radius of 1 to 2.
  setMaterial(l, "material.roughness", 1.7);
  setMaterial(l, "material.presetTiling", 0.0);
  setMaterial(l, "material.bloom.radius", 1.0);
  setMaterial(l, "material.emission.shadowSoftness", 20.0);
  setMaterial(l, "material.color", Color{0, 0, 1, 1});
  // The source number differs from the surface number: a gradient gives 1, surface 1 (a layer)
  // gives 2 and surface 2 (a preset) gives 3.
  setMaterial(l, "material.colorMode", std::int64_t{1});
  setMaterial(l, "material.gradient", std::string("0 1 0 0 1;1 0 1 0 1"));
  setMaterial(l, "material.lit", false);
  Layer preset = solid3DAt(3);
  setMaterial(preset, "material.surface", std::int64_t{2});
  setMaterial(preset, "material.preset", std::string("Brushed Steel"));
  Layer model = makeLayer(4, LayerKind::Model);
  model.threeD = true;
  setContent(model, "model.file", std::string("/m/a.glb"));
  setMaterial(model, "material.surface", std::int64_t{2});
  Layer flat = solidLayer(5);
  setMaterial(flat, "material.roughness", 0.9);
  const Project p = oneComp({l, preset, model, flat});

  // Binding a reference to a member of the returned temporary keeps the whole SceneLayer alive to
  // the end of the block.
  const SceneMaterial& m = materialBuild(p, 2).material;
  EXPECT_EQ(m.roughness, 1);
  EXPECT_EQ(m.presetTiling, 0.01);
  EXPECT_EQ(m.bloomRadius, 2);
  EXPECT_EQ(m.emissionShadowSoftness, 20); // only slots cap it at 8
  EXPECT_EQ(m.emissionShadowStrength, 0.6);
  EXPECT_EQ(m.color, (Color{0, 0, 1, 1}));
  EXPECT_EQ(m.gradient.size(), 2u);
  EXPECT_FALSE(m.lit);
  EXPECT_EQ(m.source, 1);
  const SceneMaterial& pm = materialBuild(p, 3).material;
  EXPECT_EQ(pm.source, 3);
  EXPECT_EQ(pm.preset, "Brushed Steel");
  EXPECT_EQ(materialBuild(p, 4).material.source,
            0); // a model keeps its own, whatever the surface says
  EXPECT_EQ(materialBuild(p, 5).material.roughness, 0.4); // 2D layers have no material
}

TEST(SceneMaterials, EdgeAndExtrusion) {
  // Must outlive the builds below, which evaluate the bevel expression.
  const NumberExpressions expressions;
  Layer text = makeLayer(2, LayerKind::Text);
  text.threeD = true;
  setTransform(text, "transform.position", Vec2{960, 540});
  setContent(text, "text.source", std::string("Edge"));
  setContent(text, "geometry.depth", 40.0);
  text.contents.push_back(exprProp("geometry.bevelSegments", 4, "nan"));
  // Past the last profile, so it is held at 2; the edge roughness of -1 below is raised to 0.
  setContent(text, "geometry.bevelProfile", std::int64_t{7});
  setMaterial(text, "material.separateEdge", true);
  setMaterial(text, "material.edge.roughness", -1.0);
  setMaterial(text, "material.edge.surface", std::int64_t{2});
  setMaterial(text, "material.edge.preset", std::string("Gold"));
  setMaterial(text, "material.lit", false);
  Layer noDepth = text;
  noDepth.id = 3;
  // Without depth there is no edge to paint, so separateEdge comes back false although the
  // property is still on.
  setContent(noDepth, "geometry.depth", 0.0);
  const Project p = oneComp({text, noDepth});

  const SceneLayer sl = materialBuild(p, 2);
  EXPECT_TRUE(sl.separateEdge);
  EXPECT_FALSE(sl.edgeMaterial.lit); // the surface's
  EXPECT_EQ(sl.edgeMaterial.roughness, 0);
  EXPECT_EQ(sl.edgeMaterial.source, 3);
  EXPECT_EQ(sl.edgeMaterial.preset, "Gold");
  EXPECT_EQ(sl.depth, 40);
  EXPECT_EQ(sl.bevelSegments, 8); // a non-finite count reads as the default
  EXPECT_EQ(sl.bevelProfile, 2);
  EXPECT_FALSE(materialBuild(p, 3).separateEdge);
}

TEST(SceneMaterials, SlotsOfAModel) {
  Layer model = makeLayer(2, LayerKind::Model);
  model.threeD = true;
  setTransform(model, "transform.position", Vec2{960, 540});
  setContent(model, "model.file", std::string("/m/a.glb"));
  // Slot 0 has nothing but its base; slot 1 holds values of other kinds; slot 2 extremes.
  setMaterial(model, "material.slot.0.base", std::int64_t{9});
  // A text where a number belongs gives the default, 0.5 here and 1 for the tiling, whereas a
  // property that is missing altogether reads as 0 in slot 0.
  setMaterial(model, "material.slot.1.roughness", std::string("shiny"));
  setMaterial(model, "material.slot.1.presetTiling", std::string("x"));
  // An integer is not a flag, so this 0 does not turn the shadows off and the default of true
  // stays.
  setMaterial(model, "material.slot.1.emission.castShadows", std::int64_t{0});
  setMaterial(model, "material.slot.2.emission.shadowSoftness", 20.0);
  setMaterial(model, "material.slot.2.base", std::int64_t{3});
  setMaterial(model, "material.slot.2.preset", std::string("Glass"));
  setMaterial(model, "material.lit", false);
  const SceneLayer sl = materialBuild(oneComp({model}), 2);
  // No property states how many slots there are; the three follow from the indices 0 to 2 in the
  // names.
  ASSERT_EQ(sl.slotMaterials.size(), 3u);
  const SceneMaterial& s0 = sl.slotMaterials[0];
  // The base of 9 lies past the last choice and is held at 3.
  EXPECT_EQ(s0.source, 3);
  EXPECT_TRUE(s0.preset.empty()); // no preset property
  EXPECT_EQ(s0.roughness, 0);     // missing reads as 0
  // The missing tiling reads as 0 and is then raised to the lower limit.
  EXPECT_EQ(s0.presetTiling, 0.01);
  // The slot has no such value of its own; it follows the model's material.lit.
  EXPECT_FALSE(s0.lit);
  EXPECT_TRUE(s0.original);
  const SceneMaterial& s1 = sl.slotMaterials[1];
  EXPECT_EQ(s1.source, 0);
  EXPECT_EQ(s1.roughness, 0.5);
  EXPECT_EQ(s1.presetTiling, 1);
  EXPECT_TRUE(s1.emissionCastShadows);
  const SceneMaterial& s2 = sl.slotMaterials[2];
  EXPECT_EQ(s2.emissionShadowSoftness, 8);
  EXPECT_EQ(s2.preset, "Glass");
}

TEST(SceneMaterials, TextureLayers) {
  Layer a = solid3DAt(2);
  setMaterial(a, "material.surface", std::int64_t{1});
  setMaterial(a, "material.layer", std::int64_t{3});
  // Raised to the smallest size allowed, 0.1.
  setMaterial(a, "material.layerSize", 0.0);
  setMaterial(a, "material.layerPosition", Vec2{4, 5});
  Layer b = solid3DAt(3); // refers on to c, c to d, d to e
  setMaterial(b, "material.surface", std::int64_t{1});
  setMaterial(b, "material.layer", std::int64_t{4});
  Layer c = b;
  c.id = 4;
  setMaterial(c, "material.layer", std::int64_t{5});
  Layer d = b;
  d.id = 5;
  setMaterial(d, "material.layer", std::int64_t{6});
  Layer e = solid3DAt(6);
  Layer self = solid3DAt(7);
  setMaterial(self, "material.surface", std::int64_t{1});
  setMaterial(self, "material.layer", std::int64_t{7});
  Layer wrongSize = self;
  wrongSize.id = 8;
  // A text for the layer size is not replaced by a default as it would be in a slot: building this
  // layer throws.
  setMaterial(wrongSize, "material.layerSize", std::string("big"));
  const Project p = oneComp({a, b, c, d, e, self, wrongSize});

  const SceneLayer sa = materialBuild(p, 2);
  EXPECT_EQ(sa.material.source, 2);
  EXPECT_EQ(sa.material.layerSize, 0.1);
  EXPECT_EQ(sa.material.layerPosition, (Vec2{4, 5}));
  // From layer 2 the links lead to 3, 4 and 5. Layer 5 names layer 6, which exists, so the limit
  // ends the chain and not a missing target.
  int chain = 0;
  for (const SceneLayer* at = &sa; at->material.layer; at = at->material.layer.get())
    ++chain;
  EXPECT_EQ(chain, 3); // followed while the reference depth is below 3
  // A layer that names itself as its texture gets none.
  EXPECT_EQ(materialBuild(p, 7).material.layer, nullptr);
  EXPECT_THROW(materialBuild(p, 8), ValueKindError);
}

TEST(SceneMaterials, StrictReadsEndTheFrame) {
  Layer l = solid3DAt(2);
  // Emission is a flag, and the number 1.0 is not converted to one. The error passes through
  // sceneFrame, so no frame is returned at all.
  setMaterial(l, "material.emission", 1.0);
  EXPECT_THROW(sceneFrame(oneComp({l}), 1, 0), ValueKindError);
  Layer flat = solidLayer(2);
  setMaterial(flat, "material.emission", 1.0); // 2D layers read no material
  EXPECT_EQ(sceneFrame(oneComp({flat}), 1, 0).layers.size(), 1u);
}

TEST(SceneMaterials, EffectOverrides) {
  // The integer 500 is accepted as a number for the bloom radius. The shadow softness of 20 is cut
  // to 8, as in a slot.
  const std::vector<Property> emissionParams = {prop("emission3d.intensity", 3.0),
                                                prop("emission3d.shadowSoftness", 20.0),
                                                prop("emission3d.bloomRadius", std::int64_t{500})};
  // Both are expected back changed: a refraction of 9 as 2.5 and an aberration of 50 as 0.5.
  const std::vector<Property> glassParams = {prop("glass3d.refraction", 9.0),
                                             prop("glass3d.aberration", 50.0)};
  Layer glow = solid3DAt(2);
  EffectInstance off = materialEffect(10, "tarn.emission3d", {prop("emission3d.intensity", 7.0)});
  // Placed first in the list, so its 7 would win if disabled effects were not skipped. Of the two
  // enabled ones the earlier counts, which gives 3 and not 9.
  off.enabled = false;
  glow.effects = {off, materialEffect(11, "tarn.emission3d", emissionParams),
                  materialEffect(12, "tarn.emission3d", {prop("emission3d.intensity", 9.0)}),
                  materialEffect(13, "tarn.glass3d", glassParams)};
  Layer glass = solid3DAt(3);
  glass.effects = {materialEffect(14, "tarn.glass3d", glassParams)};
  Layer particles = makeLayer(4, LayerKind::Particles);
  particles.threeD = true;
  // The same effects as on the solid, to show that a particle layer does not take them into its
  // material.
  particles.effects = glow.effects;

  Project p = oneComp({glow, glass, particles});
  const SceneLayer g = materialBuild(p, 2);
  // The override reaches the edge material too, although no separate edge was asked for.
  for (const SceneMaterial* m : {&g.material, &g.edgeMaterial}) {
    EXPECT_TRUE(m->emission);
    EXPECT_EQ(m->emissionStrength, 3);
    EXPECT_EQ(m->emissionShadowSoftness, 8);
    EXPECT_EQ(m->bloomRadius, 500);
    EXPECT_EQ(m->emissionShadowStrength, 0.6);
    EXPECT_FALSE(m->glass); // emission wins
  }
  EXPECT_FALSE(materialBuild(p, 3).material.glass); // renderer engine 0
  EXPECT_FALSE(materialBuild(p, 4).material.emission);

  // Changes just the renderer in the same project, so the glass seen now is due to the engine
  // alone.
  setRenderer(compOf(p), "renderer.engine", std::int64_t{1});
  const SceneLayer s = materialBuild(p, 3);
  EXPECT_TRUE(s.material.glass);
  EXPECT_EQ(s.material.refraction, 2.5);
  EXPECT_EQ(s.material.aberration, 0.5);
  // Engine 1 allows glass, so here only the emission on the same layer keeps it off.
  EXPECT_FALSE(materialBuild(p, 2).material.glass);
}

} // namespace
} // namespace tarn::core
