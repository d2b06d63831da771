/*
 * Builds whole frames from small projects and checks what ends up in them: the chosen camera,
 * clamped lights and settings, draw order, omitted layers, nesting and parent chains. The stack is
 * written top first while a frame lists its layers bottom first, so expected id lists run the
 * other way round. Building uses per-thread state for the current project, nesting and subframe
 * offset, and several tests check that it is restored, even after an exception. The last tests
 * build on other threads, with and without a project snapshot, and expect the same result as on
 * the calling thread.
 */
#include "core/scene/scene_frame.h"

#include "core/model/layer_transform.h"
#include "core/scene/scene_camera.h"
#include "core/scene/scene_eval.h"
#include "core/scene/scene_hash.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tarn::core {
namespace {

using namespace test;

// Ids come in the frame's own order, bottom layer first, which is the order they are drawn in.
std::vector<ObjectId> idsOf(const SceneFrame& f) {
  std::vector<ObjectId> ids;
  for (const SceneLayer& l : f.layers)
    ids.push_back(l.id);
  return ids;
}

// Y is fixed at 540, the middle of the 1080 high composition, so tests vary the distance to the
// default camera with x and z alone.
Layer solid3D(ObjectId id, double x, double z) {
  Layer l = solidLayer(id);
  l.threeD = true;
  setTransform(l, "transform.position", Vec2{x, 540});
  setTransform(l, "transform.positionZ", z);
  return l;
}

// The point of interest sits 100 units further along +Z at the same x and y, so the camera looks
// straight ahead, whatever its position.
Layer cameraLayer(ObjectId id, Vec2 position, double z) {
  Layer c = makeLayer(id, LayerKind::Camera);
  setTransform(c, "transform.position", position);
  setTransform(c, "transform.positionZ", z);
  setTransform(c, "transform.pointOfInterest", position);
  setTransform(c, "transform.pointOfInterestZ", z + 100);
  return c;
}

// An unknown composition id is no error: the frame comes back with zero size and no content, but
// it still carries the requested time.
TEST(SceneFrame, MissingCompositionGivesAnEmptyFrameAtTheTime) {
  const Project p = oneComp({solidLayer(2)});
  const SceneFrame f = sceneFrame(p, 99, 1234);
  EXPECT_EQ(f.time, 1234);
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.height, 0);
  EXPECT_TRUE(f.layers.empty());
  EXPECT_TRUE(f.lights.empty());
}

TEST(SceneFrame, Cameras) {
  const double zoom0 = defaultCameraZoom(CompData{});
  {
    const SceneFrame f = sceneFrame(oneComp({solidLayer(2)}), 1, 0);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.camera.id, 0);
    EXPECT_DOUBLE_EQ(f.camera.zoom, zoom0);
    EXPECT_EQ(f.camera.position, (Vec3{960, 540, -zoom0}));
    // The default eye stands at z = -zoom0, so the view moves the plane z = 0 to depth zoom0,
    // where a layer keeps its size.
    EXPECT_EQ(f.camera.view.m[11], zoom0);
  }
  Layer hidden = cameraLayer(10, {1, 1}, -100);
  hidden.visible = false;
  Layer ended = cameraLayer(11, {2, 2}, -100);
  // One tick long, so it is over by the time the frame is built at 1 s. Both this layer and the
  // hidden one stand above the expected camera and have to be passed over.
  ended.out = 1;
  Layer top = cameraLayer(12, {300, 200}, -900);
  setContent(top, "camera.zoom", 0.25);
  Layer lower = cameraLayer(13, {3, 3}, -100);
  // The first visible, active camera from the top of the stack wins: 10 is hidden, 11 has ended,
  // so 12 is used and 13 is never reached.
  const SceneFrame f = sceneFrame(oneComp({hidden, ended, top, lower, solidLayer(2)}), 1, sec(1));
  EXPECT_EQ(f.camera.id, 12);
  EXPECT_EQ(f.camera.position, (Vec3{300, 200, -900}));
  EXPECT_EQ(f.camera.zoom, 1);     // at least 1
  EXPECT_EQ(f.camera.dofFocus, 1); // defaults to the zoom just read
  EXPECT_EQ(f.camera.dofRange, 0);
  EXPECT_TRUE(f.camera.dofTypeFlag);
}

// Light values are brought into range instead of being refused. Type goes from -1 to 0 and from 7
// to 3, softness 1.5 and shadow strength 3 become 1, range 0 becomes 1 and a negative intensity
// becomes 0.
TEST(SceneFrame, LightsAndTheirLimits) {
  Layer a = makeLayer(20, LayerKind::Light);
  setTransform(a, "transform.position", Vec2{100, 50});
  setTransform(a, "transform.pointOfInterest", Vec2{200, 50});
  setContent(a, "light.coneSoftness", 1.5);
  setContent(a, "light.range", 0.0);
  setContent(a, "light.type", std::int64_t{-1});
  setContent(a, "light.intensity", -2.0);
  Layer b = makeLayer(21, LayerKind::Light);
  setContent(b, "light.type", std::int64_t{7});
  setContent(b, "light.shadowStrength", 3.0);
  setContent(b, "light.color", Color{1, 0.5, 0, 1});
  Layer hidden = makeLayer(22, LayerKind::Light);
  hidden.visible = false;
  Layer ended = makeLayer(23, LayerKind::Light, 0.5);
  const SceneFrame f = sceneFrame(oneComp({a, b, hidden, ended}), 1, sec(1));
  ASSERT_EQ(f.lights.size(), 2u);
  const SceneLight& la = f.lights[0];
  EXPECT_EQ(la.id, 20);
  EXPECT_EQ(la.position, (Vec3{100, 50, 0}));
  // From (100, 50) towards (200, 50) is (100, 0, 0), which has length 1 along +X once normalised.
  EXPECT_NEAR(la.direction.x, 1, 1e-12);
  EXPECT_NEAR(la.direction.z, 0, 1e-12);
  EXPECT_EQ(la.coneSoftness, 1);
  EXPECT_EQ(la.range, 1);
  EXPECT_EQ(la.type, 0);
  EXPECT_EQ(la.intensity, 0);
  EXPECT_EQ(la.shadowStrength, 0.6); // a light without the property
  const SceneLight& lb = f.lights[1];
  EXPECT_EQ(lb.type, 3);
  EXPECT_EQ(lb.shadowStrength, 1);
  EXPECT_EQ(lb.color, (Color{1, 0.5, 0, 1}));
  EXPECT_EQ(lb.direction, (Vec3{0, 0, 1})); // aimed at itself: along +Z
  EXPECT_TRUE(f.layers.empty());            // lights are never scene layers
}

TEST(SceneFrame, RenderSettings) {
  struct Case {
    const char* key;
    Value value;
    // A member pointer lets one table check different integer fields of the settings through the
    // same loop.
    int SceneRenderSettings::*field;
    int expected;
  };
  // Numbers are truncated and limited, so 37.9 samples give 37, 0.5 gives 1 and 5000 gives 1024. A
  // text where a number belongs gives the default, tone map 1.
  const Case cases[] = {
      {"renderer.aa", std::int64_t{7}, &SceneRenderSettings::antialias, 8},
      {"renderer.aa", std::int64_t{0}, &SceneRenderSettings::antialias, 1},
      {"renderer.samples", 0.5, &SceneRenderSettings::samples, 1},
      {"renderer.samples", 5000.0, &SceneRenderSettings::samples, 1024},
      {"renderer.samples", 37.9, &SceneRenderSettings::samples, 37},
      {"renderer.bounces", 0.0, &SceneRenderSettings::bounces, 1},
      {"renderer.denoiser", std::int64_t{9}, &SceneRenderSettings::denoiser, 2},
      {"renderer.toneMap", std::string("x"), &SceneRenderSettings::toneMap, 1},
  };
  for (const Case& c : cases) {
    CompData comp;
    setRenderer(comp, c.key, c.value);
    EXPECT_EQ(renderSettings(comp, 0).*c.field, c.expected) << c.key;
  }
  CompData comp;
  // Removing the property checks the default for a setting that is absent, as opposed to one of
  // the wrong kind in the table above.
  std::erase_if(comp.renderer, [](const Property& p) { return p.match == "renderer.toneMap"; });
  setRenderer(comp, "renderer.quality", std::int64_t{1});
  setRenderer(comp, "renderer.denoise", 4.0);
  const SceneRenderSettings r = renderSettings(comp, 0);
  EXPECT_EQ(r.toneMap, 1);
  EXPECT_TRUE(r.highQuality);
  EXPECT_EQ(r.denoise, 1);
  EXPECT_FALSE(r.viewport);
}

// Neighbouring 3D layers form a run that is sorted far to near, and no layer is moved across a
// boundary between runs. With z 1000 on top and z 0 below, one run draws {1, 2}, but a 2D layer
// between them splits it in two and the stack order {2, 3, 1} stays. In the last pair of cases, a
// depth difference of 10 is enough to end the coplanar rule and let layer 1 be drawn first.
TEST(SceneFrame, DepthRunsSortWithinTwoDimensionalBounds) {
  Layer nullLayer = makeLayer(5, LayerKind::Null);
  Layer adjustmentNull = nullLayer;
  adjustmentNull.adjustment = true;
  struct Case {
    std::vector<Layer> layers;   // top of the stack first
    std::vector<ObjectId> drawn; // bottom first
  };
  const Case cases[] = {
      // The far layer A moves beneath B.
      {{solid3D(1, 960, 1000), solid3D(2, 960, 0)}, {1, 2}},
      // A plain null does not split the run (it is drawn where it was met).
      {{solid3D(1, 960, 1000), nullLayer, solid3D(2, 960, 0)}, {5, 1, 2}},
      // An adjustment null and a 2D layer do.
      {{solid3D(1, 960, 1000), adjustmentNull, solid3D(2, 960, 0)}, {2, 5, 1}},
      {{solid3D(1, 960, 1000), solidLayer(3), solid3D(2, 960, 0)}, {2, 3, 1}},
      // Coplanar layers keep their stack order whatever their distances.
      {{solid3D(1, 4000, 0), solid3D(2, 960, 0)}, {2, 1}},
      {{solid3D(1, 4000, 10), solid3D(2, 960, 0)}, {1, 2}},
  };
  for (const Case& c : cases) {
    const SceneFrame f = sceneFrame(oneComp(c.layers), 1, 0);
    EXPECT_EQ(idsOf(f), c.drawn);
  }
}

TEST(SceneFrame, LayersThatDrawNothingAreLeftOut) {
  // Has to live until the frame is built: without this evaluator the "nan" expression below would
  // have nothing to answer it.
  const NumberExpressions expressions;
  Layer transparent = solidLayer(2);
  setTransform(transparent, "transform.opacity", 0.0);
  Layer nanOpacity = solidLayer(3);
  nanOpacity.transform.push_back(exprProp("transform.opacity", 100, "nan"));
  Layer soundOnly = makeLayer(4, LayerKind::Footage);
  soundOnly.source = 50;
  soundOnly.streams = LayerStreams::Sound;
  Layer hidden = solidLayer(6);
  hidden.visible = false;
  Layer half = solidLayer(7);
  setTransform(half, "transform.opacity", 50.0);
  Project p = oneComp({transparent, nanOpacity, soundOnly, hidden, half});
  // The footage exists and has video, so the sound-only layer is left out because of its streams
  // and not for want of a source.
  Item footage;
  footage.id = 50;
  FootageData fd;
  fd.video = true;
  fd.duration = sec(10);
  footage.data = fd;
  p.items.push_back(footage);
  const SceneFrame f = sceneFrame(p, 1, 0);
  EXPECT_EQ(idsOf(f), std::vector<ObjectId>{7});
  // Opacity is a percentage in the model and a fraction in the frame: 50 becomes 0.5.
  EXPECT_EQ(f.layers[0].opacity, 0.5);
}

// Under an override camera the 2D solid is dropped, as it does not follow a camera. Lights are
// kept, because the 3D layers still need them.
TEST(SceneFrame, CameraOverrideShowsOnly3DLayers) {
  Layer light = makeLayer(9, LayerKind::Light);
  const Project p = oneComp({light, solidLayer(2), solid3D(3, 960, 0)});
  const SceneCamera orbit = orbitCamera(*p.findComp(1), {960, 540, 0}, 20, 10, 2000);
  const SceneFrame f = buildSceneFrame(p, 1, 0, orbit);
  EXPECT_EQ(idsOf(f), std::vector<ObjectId>{3});
  EXPECT_EQ(f.lights.size(), 1u);
  EXPECT_EQ(f.camera.position, orbit.position);
}

// Building goes from the bottom up and ends before the given layer. Stopping at 4, the bottom
// layer, leaves nothing; stopping at 3 leaves only 4. An id that is not in the stack, such as 77,
// stops nothing.
TEST(SceneFrame, StopAtLeavesOutTheLayerAndThoseAbove) {
  const Project p = oneComp({solidLayer(2), solidLayer(3), solidLayer(4)});
  const CompData& comp = *p.findComp(1);
  const CurrentProjectScope scope(&p);
  EXPECT_TRUE(compSceneFrame(p, comp, 0, std::nullopt, 4).layers.empty());
  EXPECT_EQ(idsOf(compSceneFrame(p, comp, 0, std::nullopt, 3)), std::vector<ObjectId>{4});
  EXPECT_EQ(idsOf(compSceneFrame(p, comp, 0, std::nullopt, 77)), (std::vector<ObjectId>{4, 3, 2}));
}

TEST(SceneFrame, MotionBlurSampleKeepsTheCentresLayersAtTheirLastTick) {
  Layer l = solidLayer(2);
  l.out = sec(1);
  Property position = prop("transform.position", Vec2{10, 0});
  // The hold key keeps x at 10 until the second key sets 500 at exactly 1 s, the out point. An
  // evaluation at the sample's own time would therefore read 500, so the value 10 below shows that
  // the time was held back.
  position.keys = {Keyframe{0, Vec2{10, 0}, Interpolation::Hold}, Keyframe{sec(1), Vec2{500, 0}}};
  l.transform.push_back(position);
  const Project p = oneComp({l});
  const SceneFrame f = sceneFrameSample(p, 1, sec(1) - 1, sec(1) + 1);
  ASSERT_EQ(f.layers.size(), 1u);
  EXPECT_EQ(f.layers[0].world.m[3], 10); // evaluated at out − 1 tick
  // Only the layer's evaluation is held back; the frame itself reports the sample time.
  EXPECT_EQ(f.time, sec(1) + 1);
  EXPECT_EQ(evalThreadState().subframeOffset, 0);
  EXPECT_TRUE(sceneFrame(p, 1, sec(1) + 1).layers.empty()); // no sample: past its out point
}

Layer compLayer(ObjectId id, ObjectId source) {
  Layer l = makeLayer(id, LayerKind::Comp);
  l.source = source;
  return l;
}

Item frameCompItem(ObjectId id, std::vector<Layer> layers) {
  Item item;
  item.id = id;
  CompData comp;
  comp.layers = std::move(layers);
  item.data = std::move(comp);
  return item;
}

// Follows the first nested layer of each level and counts the frames below the outermost one, so a
// frame without nested compositions has depth 0. It ends because a built frame is a finite tree.
int nestingDepth(const SceneFrame& f) {
  int depth = 0;
  const SceneFrame* at = &f;
  for (;;) {
    auto it = std::find_if(at->layers.begin(), at->layers.end(),
                           [](const SceneLayer& l) { return l.nested != nullptr; });
    if (it == at->layers.end()) return depth;
    at = it->nested.get();
    ++depth;
  }
}

// Composition n holds n + 1 for 20 levels, more than the limit. The outer frame is composition 1,
// so depth 16 means that compositions 2 to 17 were built and 18 was not. The solid in each keeps
// every level from being empty.
TEST(SceneFrame, NestedCompositionsStopAtSixteenLevels) {
  Project p;
  for (ObjectId id = 1; id <= 20; ++id)
    p.items.push_back(frameCompItem(id, {compLayer(100 + id, id + 1), solidLayer(200 + id)}));
  const SceneFrame f = sceneFrame(p, 1, 0);
  EXPECT_EQ(nestingDepth(f), 16);
  EXPECT_EQ(evalThreadState().precompDepth, 0);
  EXPECT_TRUE(evalThreadState().compStack.empty());
}

TEST(SceneFrame, CompositionsThatHoldThemselvesDrawNothingWhereTheyRecur) {
  Project p;
  // 1 holds itself three times and 2, which holds 1 again: without the guard
  // this would be 4^16 builds.
  p.items.push_back(frameCompItem(
      1, {compLayer(11, 1), compLayer(12, 1), compLayer(13, 1), compLayer(14, 2), solidLayer(15)}));
  p.items.push_back(frameCompItem(2, {compLayer(21, 1), compLayer(22, 2), solidLayer(23)}));
  const SceneFrame f = sceneFrame(p, 1, 0);
  // Layers 11, 12 and 13 point back at composition 1, which is being built, and vanish. Layer 14
  // stays because composition 2 is not yet on the stack at that point.
  ASSERT_EQ(idsOf(f), (std::vector<ObjectId>{15, 14}));
  const SceneFrame& inner = *f.layers[1].nested;
  // Inside composition 2, layer 21 leads back to 1 and layer 22 to 2 itself, both already being
  // built, so only the solid is left.
  EXPECT_EQ(idsOf(inner), std::vector<ObjectId>{23});
}

// The text value sits in a nested composition and the frame is built as a sample with an offset of
// 5. When the error is thrown, the offset, the nesting depth and the composition stack are thus
// all in use, and each has to be undone on the way out.
TEST(SceneFrame, ValueKindErrorsEndTheFrameAndRestoreTheThreadState) {
  Item footage;
  footage.id = 50;
  FootageData fd;
  fd.video = true;
  fd.duration = sec(10);
  footage.data = fd;
  Layer clip = makeLayer(31, LayerKind::Footage);
  clip.source = 50;
  EffectInstance retime;
  retime.id = 900;
  retime.effect = "tarn.retime";
  retime.params.push_back(prop("time.interpolation", std::string("fast")));
  clip.effects.push_back(retime);
  Project p = oneComp({compLayer(2, 3)});
  p.items.push_back(frameCompItem(3, {clip}));
  p.items.push_back(footage);

  // With another project current beforehand, the test can tell restoring the previous project from
  // merely clearing it.
  const Project other;
  const CurrentProjectScope outer(&other);
  EXPECT_THROW(sceneFrameSample(p, 1, 0, 5), ValueKindError);
  EXPECT_EQ(currentProject(), &other);
  const EvalThreadState& state = evalThreadState();
  EXPECT_EQ(state.subframeOffset, 0);
  EXPECT_EQ(state.precompDepth, 0);
  EXPECT_TRUE(state.compStack.empty());
  // The same layer with a menu value builds.
  std::get<CompData>(p.items[1].data).layers[0].effects[0].params[0].value = std::int64_t{5};
  const SceneFrame f = sceneFrame(p, 1, 0);
  ASSERT_EQ(f.layers.size(), 1u);
  EXPECT_EQ(f.layers[0].nested->layers.at(0).interpolation, 2);
}

// Every link has its own position and a turn of 1°, so following one parent more or fewer would
// change the matrix. The builder and worldMatrix must therefore cut the long chain, and break the
// cycle, at the same place; the comparison is exact.
TEST(SceneFrame, ParentChainsMatchTheModelsWorldMatrix) {
  // A chain of 70 parents (past the level limit) and a two-layer cycle.
  std::vector<Layer> layers;
  for (ObjectId id = 1; id <= 70; ++id) {
    Layer l = solidLayer(id);
    // The last layer's parent is 0, which ends the chain.
    l.parent = id < 70 ? id + 1 : 0;
    setTransform(l, "transform.position", Vec2{1.0 * id, 2.0});
    setTransform(l, "transform.rotation", 1.0);
    layers.push_back(l);
  }
  Layer a = solidLayer(201), b = solidLayer(202);
  a.parent = 202;
  b.parent = 201;
  setTransform(a, "transform.position", Vec2{3, 0});
  setTransform(b, "transform.scale", Vec2{101, 100});
  layers.push_back(a);
  layers.push_back(b);
  const Project p = oneComp(layers);
  const SceneFrame f = sceneFrame(p, 1, 0);
  const CompData& comp = *p.findComp(1);
  for (const SceneLayer& sl : f.layers) {
    const Layer& l = *p.findLayer(1, sl.id);
    const CurrentProjectScope scope(&p);
    EXPECT_EQ(sl.world, worldMatrix(comp, l, 0, 0, false)) << sl.id;
  }
}

// Each layer has an expression, or a parent with one, in a different part of the model, so a
// reader that depends on the caller's current project would show as a differing hash.
TEST(SceneFrame, BuiltOnAnotherThreadWithoutACurrentProjectEqualsOneBuiltWithIt) {
  const NumberExpressions expressions;
  Layer solid = solidLayer(2);
  solid.transform.push_back(exprProp("transform.opacity", 100, "40"));
  Layer particles = makeLayer(3, LayerKind::Particles);
  particles.contents.push_back(exprProp("particles.count", 300, "77"));
  Layer box = makeLayer(4, LayerKind::Primitive);
  box.threeD = true;
  box.material.push_back(exprProp("material.roughness", 0.4, "0.9"));
  // Values read by the model's own helpers: the text style, the parent chain
  // and a star's outline.
  solid.transform.push_back(exprProp("transform.rotation", 0, "30"));
  Layer text = makeLayer(5, LayerKind::Text);
  setContent(text, "text.source", std::string("Hello"));
  text.contents.push_back(exprProp("text.size", 32, "64"));
  Layer child = solidLayer(6);
  child.parent = 2;
  Layer star = makeLayer(7, LayerKind::Star);
  setContent(star, "shape.size", Vec2{100, 100});
  star.contents.push_back(exprProp("shape.starPoints", 5, "7"));
  const Project p = oneComp({solid, particles, box, text, child, star});
  const CompData& comp = *p.findComp(1);

  SceneFrame withScope;
  {
    // The reference frame is built with the project already current; the scope closes before the
    // worker starts.
    const CurrentProjectScope scope(&p);
    withScope = sceneFrame(p, 1, 0);
  }
  const auto byId = [](const SceneFrame& f, ObjectId id) -> const SceneLayer& {
    const auto it = std::find_if(f.layers.begin(), f.layers.end(),
                                 [id](const SceneLayer& l) { return l.id == id; });
    EXPECT_NE(it, f.layers.end()) << id;
    return *it;
  };
  // The expressions took effect, so equality below compares evaluated values.
  ASSERT_EQ(withScope.layers.size(), 6u);
  EXPECT_DOUBLE_EQ(byId(withScope, 2).opacity, 0.4);
  EXPECT_EQ(byId(withScope, 3).particleCount, 77);
  EXPECT_DOUBLE_EQ(byId(withScope, 4).material.roughness, 0.9);
  EXPECT_DOUBLE_EQ(byId(withScope, 5).text.size, 64);
  // Element 4 of the matrix is the sine of the turn, and sin 30° = 0.5; the child has no rotation
  // expression of its own.
  EXPECT_NEAR(std::fabs(byId(withScope, 6).world.m[4]), 0.5, 1e-12); // the parent turns 30°
  // A star has an outer and an inner vertex for each point, so 7 points give 14 where the stored 5
  // would give 10.
  EXPECT_EQ(byId(withScope, 7).path.vertices.size(), 14u);

  // The worker writes these through its captures and they are read only after join, so they need
  // no lock.
  SceneFrame elsewhere;
  std::vector<std::uint64_t> layersElsewhere;
  bool scopeless = false;
  std::thread worker([&] {
    scopeless = currentProject() == nullptr;
    elsewhere = sceneFrame(p, 1, 0);
    // Layers built one by one, outside any frame build, read the same values.
    const SceneCamera camera = sceneCamera(p, comp, 0);
    // Walking the reference frame's layers keeps the hashes in the same order, which the
    // index-by-index comparison at the end needs.
    for (const SceneLayer& sl : withScope.layers)
      layersElsewhere.push_back(
          sceneLayerHash(sceneLayer(p, comp, *p.findLayer(1, sl.id), 0, 0, camera)));
  });
  worker.join();
  EXPECT_TRUE(scopeless);
  EXPECT_EQ(sceneFrameHash(elsewhere), sceneFrameHash(withScope));
  ASSERT_EQ(layersElsewhere.size(), withScope.layers.size());
  for (std::size_t i = 0; i < layersElsewhere.size(); ++i)
    EXPECT_EQ(layersElsewhere[i], sceneLayerHash(withScope.layers[i])) << withScope.layers[i].id;
}

// The revision decides whether a new copy is made: two calls at revision 3 return the same
// pointer, and the call after the move to 4 returns another. Code that edits a project has to move
// the revision for a later snapshot to show the edit.
TEST(ProjectSnapshot, CopiesOnlyWhenTheRevisionMoves) {
  Project p = oneComp({solidLayer(2)});
  p.revision = 3;
  ProjectSnapshot snapshots;
  const auto first = snapshots.take(p);
  EXPECT_EQ(snapshots.take(p), first);
  compOf(p).layers.clear();
  p.revision = 4;
  const auto second = snapshots.take(p);
  EXPECT_NE(second, first);
  // A build from the earlier copy is untouched by the edit.
  EXPECT_EQ(sceneFrame(*first, 1, 0).layers.size(), 1u);
  EXPECT_TRUE(sceneFrame(*second, 1, 0).layers.empty());
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

using namespace test;

// Four threads read one constant copy at the same time. Composition 2 is nested twice, so each
// build enters and leaves the nesting state repeatedly, and state shared between threads would
// disturb the result.
TEST(ProjectSnapshot, ThreadsBuildFromOneCopyWithoutSharingState) {
  Project p;
  p.items.push_back(frameCompItem(1, {compLayer(11, 2), compLayer(12, 2), solid3D(13, 960, 300)}));
  p.items.push_back(frameCompItem(2, {compLayer(21, 3), solidLayer(22)}));
  p.items.push_back(frameCompItem(3, {solidLayer(31)}));
  p.revision = 1;
  ProjectSnapshot snapshots;
  const std::shared_ptr<const Project> copy = snapshots.take(p);
  const std::vector<ObjectId> expected = idsOf(sceneFrame(*copy, 1, 0));
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element.
  std::vector<std::vector<ObjectId>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        const SceneFrame f = sceneFrameSample(*copy, 1, 0, static_cast<Time>(i));
        seen[i] = idsOf(f);
        // Nesting state left over after a build empties the result, which then fails the
        // comparison with the expected list, as that one is not empty.
        if (evalThreadState().precompDepth != 0 || !evalThreadState().compStack.empty())
          seen[i].clear();
      }
    });
  // This changes the original while the builds run; they read the snapshot's copy, so their layers
  // stay.
  compOf(p).layers.clear(); // the editing thread goes on meanwhile
  for (std::thread& t : threads)
    t.join();
  for (const auto& ids : seen)
    EXPECT_EQ(ids, expected);
}

} // namespace
} // namespace tarn::core
