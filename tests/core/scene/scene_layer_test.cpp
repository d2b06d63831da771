/*
 * Checks how a single project layer becomes the SceneLayer that describes it for drawing: its kind
 * number, size, origin, matrices, paint and links to other layers. The tests put layers into a
 * one-comp project and read them back through layerBuild, which works out the camera first and
 * hands it to sceneLayer. Many inputs lie outside their range or have the wrong kind, so that the
 * expected number shows a limit or a default at work. Kind 0 stands for a layer that draws
 * nothing. The rope test also depends on a shared physics simulation, which it installs before
 * building and removes before its checks.
 */
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/physics.h"
#include "core/scene/scene_frame.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using namespace test;

// The layer of that id built as the frame builder would, at t.
SceneLayer layerBuild(const Project& p, ObjectId layerId, Time t = 0) {
  // Created before the camera and alive until the layer is returned, so that both are evaluated
  // under the same current project.
  const CurrentProjectScope scope(&p);
  // The lookups are dereferenced unchecked: the project must hold comp 1, and the layer asked for
  // must be in it.
  const CompData& comp = *p.findComp(1);
  const SceneCamera camera = sceneCamera(p, comp, t);
  return sceneLayer(p, comp, *p.findLayer(1, layerId), t, 0, camera);
}

Item footageItem(ObjectId id, bool video) {
  Item item;
  item.id = id;
  FootageData f;
  f.path = "/media/a.mp4";
  f.video = video;
  // The rate is a fraction, 25/1. Over four seconds the frames are numbered 0 to 99, which is
  // where the expected last frame comes from.
  f.rate = {25, 1};
  f.duration = sec(4); // 100 frames
  item.data = f;
  return item;
}

TEST(SceneLayerFootage, FrameAndBlend) {
  Layer l = makeLayer(2, LayerKind::Footage, 20);
  l.source = 50;
  l.sourceOut = sec(20); // the source plays at its own speed over the layer
  Project p = oneComp({l});
  p.items.push_back(footageItem(50, true));
  struct Case {
    Time t;
    std::int64_t frame;
    double blend;
  };
  // Times are in ticks, and at 25 frames a second one frame lasts 28224000 of them. So 296352000 /
  // 28224000 = 10.5 gives frame 10 with a blend of 0.5. Ten seconds would be frame 250, which is
  // held at 99.
  const Case cases[] = {
      {sec(10), 99, 0},     // past the last frame: the last, unblended
      {282254112, 10, 0},   // 10.0005 frames: a blend below 0.001 is none
      {296352000, 10, 0.5}, // 10.5 frames
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    const SceneLayer sl = layerBuild(p, 2, c.t);
    EXPECT_EQ(sl.kind, 1);
    EXPECT_EQ(sl.frame, c.frame) << c.t;
    // The blend is a computed fraction, hence a tolerance instead of an exact comparison.
    EXPECT_NEAR(sl.frameBlend, c.blend, 1e-9) << c.t;
    EXPECT_EQ(sl.footagePath, "/media/a.mp4");
    EXPECT_TRUE(sl.video);
    EXPECT_EQ(sl.firstFrame, 0);
    EXPECT_EQ(sl.lastFrame, 99);
  }
}

TEST(SceneLayerFootage, MissingOrSoundOnlySourcesDrawNothing) {
  Layer missing = makeLayer(2, LayerKind::Footage);
  // No item has the id 77, so this source cannot be found.
  missing.source = 77;
  Layer soundOnly = makeLayer(3, LayerKind::Footage);
  soundOnly.source = 51;
  Layer vector = makeLayer(4, LayerKind::Footage);
  vector.source = 52;
  // Switching the original colours off is what sets svgRecolor. The item's path ends in .mp4, so
  // the flag does not hang on the file name here.
  setContent(vector, "svg.originalColor", false);
  setContent(vector, "shape.fillColor", Color{0, 1, 0, 1});
  setContent(vector, "shape.roundness", 50.0);
  Project p = oneComp({missing, soundOnly, vector});
  Item sound = footageItem(51, false);
  // Item 52 is built the same way but without this flag, and it is drawn as kind 1; the flag alone
  // makes the difference.
  std::get<FootageData>(sound.data).audioOnly = true;
  p.items.push_back(sound);
  p.items.push_back(footageItem(52, false));
  EXPECT_EQ(layerBuild(p, 2).kind, 0);
  EXPECT_EQ(layerBuild(p, 3).kind, 0);
  const SceneLayer v = layerBuild(p, 4);
  EXPECT_EQ(v.kind, 1);
  EXPECT_TRUE(v.svgRecolor);
  EXPECT_EQ(v.paint.fillColor, (Color{0, 1, 0, 1}));
  EXPECT_EQ(v.paint.roundness, 0); // vector pictures read the paint only
}

TEST(SceneLayerParticles, CountsClampsAndNonFiniteValues) {
  // Not referred to again, but kept alive for the whole test, because the expression properties
  // below are evaluated while the layers are built.
  const NumberExpressions expressions;
  Layer a = makeLayer(2, LayerKind::Particles);
  // The layer starts two seconds before the comp, so at one second its local time is 1 - (-2) = 3.
  a.start = -sec(2);
  // 250000 is cut to 100000, a turbulence size of 0.2 is raised to 1 and a seed of -4 to 0. The
  // glow intensity is in range but reads as 0, because this layer does not switch the glow on as b
  // does.
  setContent(a, "particles.count", 250000.0);
  setContent(a, "particles.glowIntensity", 5.0);
  setContent(a, "particles.turbulence.size", 0.2);
  setContent(a, "particles.seed", -4.0);
  Layer b = makeLayer(3, LayerKind::Particles);
  // The 10 given along with the expression is not the fallback: the count comes back as 300 and
  // the seed as 1.
  b.contents.push_back(exprProp("particles.count", 10, "nan"));
  b.contents.push_back(exprProp("particles.seed", 10, "inf"));
  setContent(b, "particles.glow", true);
  setContent(b, "particles.glowIntensity", 5.0);
  const Project p = oneComp({a, b});
  const SceneLayer sa = layerBuild(p, 2, sec(1));
  EXPECT_EQ(sa.kind, 11);
  EXPECT_EQ(sa.particleCount, 100000);
  EXPECT_EQ(sa.glowIntensity, 0); // glow off
  EXPECT_EQ(sa.turbulenceSize, 1);
  EXPECT_EQ(sa.seed, 0);
  // Not set on the layer, so this is the default.
  EXPECT_EQ(sa.sizeRandom, 0.5);
  EXPECT_EQ(sa.localTime, 3);
  EXPECT_EQ(sa.size, (Vec2{1920, 1080}));
  const SceneLayer sb = layerBuild(p, 3);
  EXPECT_EQ(sb.particleCount, 300); // a non-finite count reads as the default
  EXPECT_EQ(sb.seed, 1);
  EXPECT_EQ(sb.glowIntensity, 5);
}

TEST(SceneLayerPrimitive, Segments) {
  const NumberExpressions expressions;
  struct Case {
    Property segments;
    std::int32_t expected;
  };
  // Finite counts lose their fraction and are held between 3 and 256: 17.8 gives 17, so the 3 for
  // 2.9 comes from the lower limit and not from rounding. Minus infinity is not held at 3 but
  // reads as the default of 48, as do NaN and a text.
  const Case cases[] = {{prop("geometry.segments", 2.9), 3},
                        {prop("geometry.segments", 300.0), 256},
                        {prop("geometry.segments", 17.8), 17},
                        {exprProp("geometry.segments", 10, "nan"), 48},
                        {exprProp("geometry.segments", 10, "-inf"), 48},
                        {prop("geometry.segments", std::string("many")), 48}};
  for (const Case& c : cases) {
    Layer l = makeLayer(2, LayerKind::Primitive);
    l.contents.push_back(c.segments);
    // A shape number past the last one is held at 6 and a negative radius at 0, whatever the
    // segments are.
    setContent(l, "geometry.shape", std::int64_t{9});
    setContent(l, "geometry.radius", -5.0);
    const SceneLayer sl = layerBuild(oneComp({l}), 2);
    EXPECT_EQ(sl.kind, 10);
    EXPECT_EQ(sl.segments, c.expected);
    EXPECT_EQ(sl.geometryShape, 6);
    EXPECT_EQ(sl.radius, 0);
  }
}

TEST(SceneLayerShapes, PaintAndTrim) {
  Layer rect = makeLayer(2, LayerKind::Rectangle);
  setContent(rect, "shape.size", Vec2{200, 100});
  // The paint does not take this number as it stands: on a 200 by 100 rectangle it comes out as
  // 25.
  setContent(rect, "shape.roundness", 50.0);
  // Percentages become fractions and stop at 1, so 150 gives 1. The offset goes from degrees to
  // turns without being wrapped: 720 / 360 = 2.
  setContent(rect, "trim.start", 150.0);
  setContent(rect, "trim.offset", 720.0);
  // A cap number past the last one is held at 2, and a negative dash length at 0. The gap is not
  // set and shows its default of 15.
  setContent(rect, "shape.lineCap", std::int64_t{5});
  setContent(rect, "shape.dashLength", -3.0);
  setContent(rect, "shape.strokeColorMode", std::int64_t{1});
  setContent(rect, "shape.strokeGradient", std::string("0 1 0 0 1;1 0 0 1 1"));
  setContent(rect, "shape.stroke", true);
  // A negative width becomes 0 but leaves the stroke switched on.
  setContent(rect, "shape.strokeWidth", -2.0);
  Layer shape = makeLayer(3, LayerKind::Shape);
  Path path;
  path.closed = true;
  // The corners span x from 10 to 110 and y from 20 to 70. That gives a size of 100 by 50 with the
  // origin at the smallest corner, (10, 20).
  path.vertices = {{10, 20}, {110, 20}, {110, 70}};
  setContent(shape, "shape.path", path);
  setContent(shape, "shape.strokeColorMode", std::int64_t{1});
  // The same text as on the rectangle; here its two stops, parted by the semicolon, do come
  // through.
  setContent(shape, "shape.strokeGradient", std::string("0 1 0 0 1;1 0 0 1 1"));
  setContent(shape, "shape.fill", false);
  const Project p = oneComp({rect, shape});

  const SceneLayer r = layerBuild(p, 2);
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.size, (Vec2{200, 100}));
  // Minus half the size, so a rectangle lies centred on its own zero point, unlike a shape, whose
  // origin follows its vertices.
  EXPECT_EQ(r.origin, (Vec2{-100, -50}));
  EXPECT_EQ(r.paint.roundness, 25);
  EXPECT_EQ(r.trimStart, 1);
  EXPECT_EQ(r.trimEnd, 1);
  EXPECT_EQ(r.trimOffset, 2);
  EXPECT_EQ(r.paint.lineCap, 2);
  EXPECT_EQ(r.paint.dashLength, 0);
  EXPECT_EQ(r.paint.gapLength, 15);
  EXPECT_TRUE(r.paint.stroke);
  EXPECT_EQ(r.paint.strokeWidth, 0);
  EXPECT_TRUE(r.paint.strokeGradient.empty()); // gradients stroke shape layers only

  const SceneLayer s = layerBuild(p, 3);
  EXPECT_EQ(s.kind, 8);
  EXPECT_EQ(s.path, path);
  EXPECT_EQ(s.size, (Vec2{100, 50}));
  EXPECT_EQ(s.origin, (Vec2{10, 20}));
  EXPECT_FALSE(s.paint.fill);
  EXPECT_EQ(s.paint.strokeGradient.size(), 2u);
}

TEST(SceneLayerPlacement, MatricesOf2DAnd3DLayers) {
  Layer flat = solidLayer(2);
  setTransform(flat, "transform.position", Vec2{300, 200});
  setTransform(flat, "transform.rotation", 30.0);
  setTransform(flat, "transform.positionZ", 500.0); // ignored on a 2D layer
  // Copies the Z position as well, so the switch to 3D is all that makes the 500 count.
  Layer deep = flat;
  deep.id = 3;
  deep.threeD = true;
  Layer baked = deep;
  baked.id = 4;
  // Rows in order: a scale of 2 and a move by (5, 6). It is expected back unchanged as flatMatrix,
  // in place of one computed from the transform.
  baked.bakedPlace = Mat3{{2, 0, 5, 0, 2, 6, 0, 0, 1}};
  Layer text3D = makeLayer(5, LayerKind::Text);
  text3D.threeD = true;
  setContent(text3D, "text.source", std::string("Hi"));
  const Project p = oneComp({flat, deep, baked, text3D});

  const SceneLayer f = layerBuild(p, 2);
  // Element 11 holds the move along Z, the last entry of the third row.
  EXPECT_EQ(f.world.m[11], 0);
  EXPECT_EQ(f.matrix, flatten(f.world));
  EXPECT_EQ(f.flatMatrix, f.matrix);
  EXPECT_EQ(f.text.camera, nullptr);

  const SceneLayer d = layerBuild(p, 3);
  EXPECT_EQ(d.world.m[11], 500);
  // The lambda ends the project scope as soon as the camera is known, and layerBuild then opens
  // its own.
  const SceneCamera cam = [&] {
    const CurrentProjectScope scope(&p);
    return sceneCamera(p, *p.findComp(1), 0);
  }();
  // A 3D layer is drawn where the camera projects its plane, while flatMatrix below is worked out
  // without the camera.
  EXPECT_EQ(d.matrix, cam.planeHomography(d.world));
  EXPECT_EQ(d.flatMatrix, flatten(worldMatrix(*p.findComp(1), *p.findLayer(1, 3), 0, 0, true)));
  EXPECT_EQ(layerBuild(p, 4).flatMatrix, *baked.bakedPlace);
  const SceneLayer t = layerBuild(p, 5);
  // Stops the test here on a null pointer, which the next line would dereference.
  ASSERT_NE(t.text.camera, nullptr);
  EXPECT_EQ(t.text.camera->position, cam.position);
}

TEST(SceneLayerPlacement, CullingBehindTheCamera) {
  Layer solid = solidLayer(2);
  solid.threeD = true;
  setTransform(solid, "transform.positionZ", -10000.0);
  Layer particles = makeLayer(3, LayerKind::Particles);
  particles.threeD = true;
  // Shares the solid's place behind the camera, yet keeps its kind: a particle layer is not
  // dropped for its position.
  particles.transform = solid.transform;
  Layer front = solid;
  // Differs from the dropped solid only in its id and its depth, so the depth and not the 3D
  // switch decides.
  front.id = 4;
  setTransform(front, "transform.positionZ", 0.0);
  const Project p = oneComp({solid, particles, front});
  EXPECT_EQ(layerBuild(p, 2).kind, 0);
  EXPECT_EQ(layerBuild(p, 3).kind, 11);
  EXPECT_EQ(layerBuild(p, 4).kind, 2);
}

TEST(SceneLayerReferences, MattesAndParticleSources) {
  std::vector<Layer> layers;
  // A matte chain 1 → 2 → … → 7.
  for (ObjectId id = 1; id <= 7; ++id) {
    Layer l = solidLayer(id);
    // Zero means no matte, so the chain has six links. That is more than are followed, which makes
    // the count below show the limit and not the end of the chain.
    l.matte = id < 7 ? id + 1 : 0;
    l.matteMode = MatteMode::Luma;
    layers.push_back(l);
  }
  Layer selfMatte = solidLayer(20);
  // A layer that names itself gets no matte; following the reference would lead back to the same
  // layer.
  selfMatte.matte = 20;
  Layer missingMatte = solidLayer(21);
  missingMatte.matte = 999;
  // The mode is dropped together with the matte that cannot be found, so it must come back as 0.
  missingMatte.matteMode = MatteMode::LumaInverted;
  Layer selfSource = makeLayer(22, LayerKind::Particles);
  setContent(selfSource, "particles.layer", std::int64_t{22});
  Layer sourced = makeLayer(23, LayerKind::Particles);
  setContent(sourced, "particles.layer", std::int64_t{1});
  Layer nullSource = makeLayer(24, LayerKind::Particles);
  setContent(nullSource, "particles.layer", std::int64_t{25});
  layers.insert(layers.end(), {selfMatte, missingMatte, selfSource, sourced, nullSource,
                               makeLayer(25, LayerKind::Null)});
  const Project p = oneComp(layers);

  int mattes = 0;
  const SceneLayer top = layerBuild(p, 1);
  // Layer 1 is the top, so the mattes met are layers 2, 3, 4 and 5, and 5 carries none.
  for (const SceneLayer* at = &top; at->matte; at = at->matte.get())
    ++mattes;
  EXPECT_EQ(mattes, 4); // followed while the reference depth is below 4
  EXPECT_EQ(top.matteMode, 2);
  EXPECT_EQ(layerBuild(p, 20).matte, nullptr);
  const SceneLayer missing = layerBuild(p, 21);
  EXPECT_EQ(missing.matte, nullptr);
  EXPECT_EQ(missing.matteMode, 0);
  EXPECT_EQ(layerBuild(p, 22).particleSource, nullptr);
  const SceneLayer s = layerBuild(p, 23);
  ASSERT_NE(s.particleSource, nullptr);
  EXPECT_EQ(s.particleSource->id, 1);
  EXPECT_EQ(layerBuild(p, 24).particleSource, nullptr); // nulls show nothing
}

TEST(SceneLayerKinds, ModelsNullsCompsAndPolylines) {
  Layer model = makeLayer(2, LayerKind::Model);
  Layer namedModel = makeLayer(3, LayerKind::Model);
  setContent(namedModel, "model.file", std::string("/m/ship.glb"));
  Layer nested = makeLayer(4, LayerKind::Comp);
  nested.source = 1; // itself
  // Set on the comp layer and on the null below; only the null keeps it.
  nested.adjustment = true;
  Layer poly = makeLayer(5, LayerKind::Polyline3D);
  Layer null = makeLayer(6, LayerKind::Null);
  null.adjustment = true;
  const Project p = oneComp({model, namedModel, nested, poly, null});
  // A model layer without a file draws nothing.
  EXPECT_EQ(layerBuild(p, 2).kind, 0);
  const SceneLayer m = layerBuild(p, 3);
  EXPECT_EQ(m.kind, 9);
  EXPECT_EQ(m.modelFile, "/m/ship.glb");
  // Neither this size nor the polyline's cap is set above, so both are defaults.
  EXPECT_EQ(m.modelSize, 600);
  EXPECT_FALSE(layerBuild(p, 4).adjustment); // never on comp layers
  EXPECT_EQ(layerBuild(p, 5).polylineCap, 1);
  const SceneLayer n = layerBuild(p, 6);
  EXPECT_EQ(n.kind, 4);
  EXPECT_TRUE(n.adjustment);
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

using namespace test;

TEST(SceneLayerPhysics, JointLinesAreDrawnInTheLineLayersSpace) {
  Layer owner = solidLayer(2);
  setTransform(owner, "transform.position", Vec2{100, 100});
  EffectInstance spring;
  spring.id = 30;
  spring.effect = "tarn.physicsSpring";
  // With 0 here the spring leads to the target point (500, 100) and not to another layer.
  spring.params = {prop("joint.spring.to", std::int64_t{0}),
                   prop("joint.spring.target", Vec2{500, 100}),
                   prop("joint.spring.line", std::int64_t{1})};
  owner.effects.push_back(spring);
  Layer line = makeLayer(3, LayerKind::Shape);
  // The line layer finds its joint through the pair of owner id and effect id. The copies below
  // change only the effect id.
  line.lineOf = 2;
  line.lineEffect = 30;
  setTransform(line, "transform.position", Vec2{50, 0});
  Path leftover;
  // Three vertices, so the stored path cannot pass for the 2, 99 or 0 vertices expected below.
  leftover.vertices = {{0, 0}, {9, 9}, {3, 7}};
  setContent(line, "shape.path", leftover);
  Layer zigzag = line;
  zigzag.id = 4;
  Layer hidden = line;
  hidden.id = 5;
  owner.effects.push_back(spring);
  owner.effects.back().id = 31;
  // Index 2 is joint.spring.line, so the order of the list above matters. 1 draws a straight line,
  // 2 a zigzag and 0 nothing.
  owner.effects.back().params[2].value = std::int64_t{2};
  owner.effects.push_back(spring);
  owner.effects.back().id = 32;
  owner.effects.back().params[2].value = std::int64_t{0};
  zigzag.lineEffect = 31;
  hidden.lineEffect = 32;
  const Project p = oneComp({owner, line, zigzag, hidden});

  const SceneLayer straight = layerBuild(p, 3);
  ASSERT_EQ(straight.path.vertices.size(), 2u);
  EXPECT_EQ(straight.path.vertices[0].x, 50); // (100, 100) less the line layer's own position
  EXPECT_EQ(straight.path.vertices[1].x, 450);
  EXPECT_EQ(straight.origin, (Vec2{50, 100}));
  // Both ends lie at y = 100, so the height is 0, and the width is 450 - 50 = 400.
  EXPECT_EQ(straight.size, (Vec2{400, 0}));
  EXPECT_EQ(layerBuild(p, 4).path.vertices.size(), 99u); // a spring's zigzag
  EXPECT_TRUE(layerBuild(p, 5).path.vertices.empty());   // line off: nothing, not the stored path
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

using namespace test;

TEST(SceneLayerText, StyleSizeAndBoxAgreeWithTheModel) {
  Layer text = makeLayer(2, LayerKind::Text);
  setContent(text, "text.source", std::string("Scene\nframes"));
  setContent(text, "text.size", 40.0);
  setContent(text, "text.color", Color{0, 1, 0, 1});
  Layer right = text;
  right.id = 3;
  // A different alignment for the copy, so the origin is compared for two settings.
  setContent(right, "text.align", std::int64_t{2});
  const Project p = oneComp({text, right});
  for (ObjectId id : {2, 3}) {
    const SceneLayer sl = layerBuild(p, id);
    // layerBuild has closed its scope by now, and the model functions called below need the
    // project to be current again.
    const CurrentProjectScope scope(&p);
    const Layer& l = *p.findLayer(1, id);
    EXPECT_EQ(sl.kind, 7);
    EXPECT_EQ(sl.text.text, "Scene\nframes");
    EXPECT_EQ(sl.text.color, (Color{0, 1, 0, 1}));
    // Compared with the model's own answer instead of fixed numbers, since text measures depend on
    // the font.
    EXPECT_EQ(sl.size, layerSize(p, l, 0));
    EXPECT_EQ(sl.origin, contentOrigin(p, l, 0));
    // Keeps the comparison above from passing on two empty sizes.
    EXPECT_GT(sl.size.x, 0);
  }
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

using namespace test;

TEST(SceneLayerPhysics, RopePathsComeFromTheSimulationInLayerSpace) {
  auto simulation = std::make_shared<PhysicsSimulation>();
  simulation->ropePoints = [](ObjectId layer, Time) -> std::optional<std::vector<Vec2>> {
    // Layer 3 gets no points, which sends it back to its stored path.
    if (layer != 2) return std::nullopt;
    return std::vector<Vec2>{{100, 100}, {300, 150}};
  };
  simulation->ropePath = [](const std::vector<Vec2>& points, const Mat3& inverse) {
    Path path;
    for (const Vec2& p : points) {
      // The points are given in comp space; the inverse of the layer's matrix brings them into its
      // own.
      const Vec2 q = inverse.map(p);
      path.vertices.push_back({q.x, q.y});
    }
    return path;
  };
  setPhysicsSimulation(simulation);
  Layer rope = makeLayer(2, LayerKind::Shape);
  rope.physics = true;
  setContent(rope, "physics.rope", true);
  setTransform(rope, "transform.position", Vec2{100, 0});
  // Also marked as a rope, so only the simulation's answer sets the two layers apart.
  Layer still = rope;
  still.id = 3;
  Path stored;
  stored.vertices = {{0, 0}, {10, 10}};
  setContent(still, "shape.path", stored);
  const Project p = oneComp({rope, still});
  const SceneLayer r = layerBuild(p, 2);
  const SceneLayer s = layerBuild(p, 3);
  // Reset before the checks, because a failing ASSERT leaves the test at once and would keep the
  // simulation installed for later tests.
  setPhysicsSimulation(nullptr);
  ASSERT_EQ(r.path.vertices.size(), 2u);
  EXPECT_EQ(r.path.vertices[0].x, 0);
  // The layer sits at (100, 0), so the point (300, 150) becomes (200, 150) and (100, 100) becomes
  // (0, 100).
  EXPECT_EQ(r.path.vertices[1].x, 200);
  EXPECT_EQ(r.origin, (Vec2{0, 100}));
  EXPECT_EQ(r.size, (Vec2{200, 50}));
  EXPECT_EQ(s.path, stored); // no rope from the world: the layer's own path
}

} // namespace
} // namespace tarn::core
