/*
 * Checks how a layer's stored effects are turned into what the scene carries for drawing. Each
 * test makes a small project, evaluates one layer or a whole frame at a given time, and looks at
 * the result: the effect list, linked layers, deformers, ball scatter and instances. Some effects
 * stay in the list with their values at that time, some are turned into other parts of the layer,
 * and others are dropped. Parameters with an @ in their name are added during evaluation and are
 * not stored in the project. Plug-in hooks, mask frames and the mask overlay live outside the
 * project, so tests that switch a hook or the overlay on put it back.
 */
#include "core/base/time_key.h"
#include "core/scene/mask_cache.h"
#include "core/scene/scene_eval.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace tarn::core {
namespace {

using namespace test;

// The catalogue is installed once, before the suite's first test, and shared by all of them; tests
// outside this fixture cannot rely on it.
class LayerEffects : public ::testing::Test {
protected:
  static void SetUpTestSuite() { effects::installCatalogue(); }
};

EffectInstance effect(ObjectId id, std::string match, std::vector<Property> params = {},
                      bool enabled = true) {
  EffectInstance e;
  e.id = id;
  e.effect = std::move(match);
  e.enabled = enabled;
  e.params = std::move(params);
  return e;
}

// Evaluates one layer of composition 1 without the rest of the frame. Both the composition and the
// layer must exist, since the lookups are dereferenced unchecked. The scope is a named local so
// that the project stays current until the layer has been returned.
SceneLayer build(const Project& p, ObjectId layerId, Time t = 0) {
  const CurrentProjectScope scope(&p);
  const CompData& comp = *p.findComp(1);
  const SceneCamera camera = sceneCamera(p, comp, t);
  return sceneLayer(p, comp, *p.findLayer(1, layerId), t, 0, camera);
}

// Of six effects two remain. The disabled one, the voice effect, the rigging effect and the 3D
// effect on a flat layer leave nothing, while an effect with an unknown name is kept, with its
// order unchanged.
TEST_F(LayerEffects, WhichEffectsReachTheScene) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.gaussianBlur", {prop("blur.radius", 12.0)}),
               effect(11, "tarn.gaussianBlur", {}, false),
               effect(12, "tarn.voiceIsolation"),
               effect(13, "tarn.rigging"),
               effect(14, "vendor.unknown", {prop("x", 3.0)}),
               effect(15, "tarn.sphere")}; // 3D effect on a 2D layer: nothing
  setTransform(l, "transform.position", Vec2{300, 200});
  const SceneLayer sl = build(oneComp({l}), 2, sec(1));
  ASSERT_EQ(sl.effects.size(), 2u);
  EXPECT_EQ(sl.effects[0].id, 10);
  EXPECT_EQ(std::get<double>(*sl.effects[0].param("blur.radius")), 12);
  EXPECT_NEAR(sl.effects[0].layerTime, 1, 1e-9);
  EXPECT_NEAR(sl.effects[0].sinceIn, 1, 1e-9);
  EXPECT_NEAR(sl.effects[0].layerDuration, 10, 1e-9);
  EXPECT_EQ(sl.effects[0].boundsWidth, 100);
  EXPECT_EQ(sl.effects[1].match, "vendor.unknown");
  EXPECT_TRUE(sl.deformers.empty());
  // The composition-to-layer matrix undoes the layer's placement.
  const auto& m = sl.effects[0].compToLayer;
  // Sends a layer point to the composition and back. The six numbers are stored as a, b, c, d, e,
  // f, so x uses entries 0, 2 and 4 and y uses 1, 3 and 5.
  const Vec2 q = sl.matrix.map({10, 20});
  EXPECT_NEAR(m[0] * q.x + m[2] * q.y + m[4], 10, 1e-9);
  EXPECT_NEAR(m[1] * q.x + m[3] * q.y + m[5], 20, 1e-9);
  EXPECT_EQ(sl.effects[0].compWidth, 1920);
}

// A damaged file can put a layer's start, in and out points at the ends of the
// time range: the times effects see must not wrap in 64 bits.
TEST_F(LayerEffects, TimesAtTheEndsOfTheRangeDoNotWrap) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.gaussianBlur", {prop("blur.radius", 12.0)})};
  l.start = l.in = std::numeric_limits<Time>::min();
  l.out = std::numeric_limits<Time>::max();
  const Time t = sec(1);
  const SceneLayer sl = build(oneComp({l}), 2, t);
  ASSERT_EQ(sl.effects.size(), 1u);
  // The expected values are converted to double before subtracting, because t minus the smallest
  // Time overflows in integers. Values this large exceed the 53 bits a double holds exactly, so
  // the tolerances are relative.
  const double tick = static_cast<double>(kTicksPerSecond);
  const double since = (static_cast<double>(t) - static_cast<double>(l.in)) / tick;
  const double length = (static_cast<double>(l.out) - static_cast<double>(l.in)) / tick;
  EXPECT_NEAR(sl.effects[0].layerTime, since, since * 1e-9);
  EXPECT_NEAR(sl.effects[0].sinceIn, since, since * 1e-9);
  EXPECT_NEAR(sl.effects[0].layerDuration, length, length * 1e-9);
}
// The parameter's integer is read as a layer id. Id 3 resolves to an evaluated layer stored under
// the parameter's name; the layer's own id and an unknown id leave no link, so a layer cannot lead
// back into itself here.
TEST_F(LayerEffects, LayerPickerReferencesOtherLayersOnly) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.gaussianBlur", {prop("blur.map", std::int64_t(3))}),
               effect(11, "tarn.gaussianBlur", {prop("blur.map", std::int64_t(2))}),
               effect(12, "tarn.gaussianBlur", {prop("blur.map", std::int64_t(99))})};
  const SceneLayer sl = build(oneComp({l, solidLayer(3, 40, 30)}), 2);
  ASSERT_EQ(sl.effects.size(), 3u);
  ASSERT_EQ(sl.effects[0].links.size(), 1u);
  EXPECT_EQ(sl.effects[0].links[0].first, "blur.map");
  EXPECT_EQ(sl.effects[0].links[0].second->id, 3);
  EXPECT_EQ(sl.effects[0].links[0].second->size.x, 40);
  EXPECT_TRUE(sl.effects[1].links.empty()); // itself
  EXPECT_TRUE(sl.effects[2].links.empty()); // no such layer
}

// On a 3D layer none of these seven effects stays in the effect list. They come down to two
// deformers and a single ball scatter, so effects with a zero or tiny amount cost nothing later.
TEST_F(LayerEffects, ThreeDEffectsBecomeDeformersAndBallScatter) {
  Layer l = makeLayer(2, LayerKind::Primitive);
  l.threeD = true;
  l.effects = {effect(10, "tarn.sphere", {prop("sphere.amount", 0.0)}),
               effect(11, "tarn.displace3d", {prop("displace3d.amount", 0.002)}),
               effect(12, "tarn.motionDisplace3d"),
               effect(13, "tarn.bender3d", {prop("bender3d.mode", 1.0)}),
               effect(14, "tarn.displace3d", {prop("displace3d.speed", 2.0)}),
               effect(15, "tarn.ballScatter", {prop("ballScatter.grid", 500.0)}),
               effect(16, "tarn.ballScatter", {prop("ballScatter.grid", 4.0)})};
  const SceneLayer sl = build(oneComp({l}), 2, sec(2));
  EXPECT_TRUE(sl.effects.empty());
  ASSERT_EQ(sl.deformers.size(), 2u);
  EXPECT_EQ(sl.deformers[0].mode, 1);
  EXPECT_EQ(sl.deformers[0].amount, 90);
  EXPECT_EQ(sl.deformers[1].mode, 2);
  EXPECT_NEAR(sl.deformers[1].amount, 54, 1e-12);
  // The displacement with speed 2 is evaluated at 2 s, and 2 × 2 gives 4.
  EXPECT_NEAR(sl.deformers[1].evolution, 4, 1e-9);
  ASSERT_TRUE(sl.ballScatter);
  EXPECT_EQ(sl.ballScatter->grid, 200); // the first one, clamped
}

// The first mask of a run carries the masks that follow it directly. Those also stay in the list,
// so all six effects are present, but they are flagged so a reader of the list can tell they are
// already covered. The blur ends the run, and the lone mask after it has neither followers nor
// flag.
TEST_F(LayerEffects, ConsecutiveMasksFormOneRun) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.rectMask"),   effect(11, "tarn.rectMask"),
               effect(12, "tarn.rectMask"),   effect(13, "tarn.gaussianBlur"),
               effect(14, "tarn.circleMask"), effect(15, "tarn.gaussianBlur")};
  const SceneLayer sl = build(oneComp({l}), 2);
  ASSERT_EQ(sl.effects.size(), 6u);
  ASSERT_EQ(sl.effects[0].maskRun.size(), 2u);
  EXPECT_EQ(sl.effects[0].maskRun[0].id, 11);
  EXPECT_EQ(sl.effects[0].maskRun[1].id, 12);
  EXPECT_FALSE(sl.effects[0].param("masks.@inRun"));
  for (int i : {1, 2}) {
    const Value* in = sl.effects[std::size_t(i)].param("masks.@inRun");
    ASSERT_TRUE(in);
    EXPECT_TRUE(std::get<bool>(*in));
  }
  EXPECT_TRUE(sl.effects[4].maskRun.empty());
  EXPECT_FALSE(sl.effects[4].param("masks.@inRun"));
}

TEST_F(LayerEffects, StopMotionSamplesTheHeldFrame) {
  Layer l = solidLayer(2);
  Property x = prop("transform.position", Vec2{0, 0});
  // 300 pixels in one second is 10 pixels a frame at 30 fps, the distance expected further down.
  x.keys = {{0, Vec2{0, 0}}, {sec(1), Vec2{300, 0}}};
  l.transform.push_back(x);
  l.effects = {effect(10, "tarn.gaussianBlur"),
               effect(11, "tarn.stopMotion", {prop("stopMotion.hold", 2.0)}),
               effect(12, "tarn.gaussianBlur")};
  Project p = oneComp({l});
  // The hold is counted in composition frames, so the rate has to be fixed for the sample times to
  // be known.
  compOf(p).frameRate = {30, 1};
  // Frame 0 is held: no sample.
  SceneLayer held = build(p, 2, 0);
  ASSERT_EQ(held.effects.size(), 3u);
  EXPECT_TRUE(held.effects[1].links.empty());
  EXPECT_EQ(std::get<double>(*held.effects[1].param("stopMotion.@reach")), 0);
  // Frame 1 shows frame 0: one copy under its time key, with only the
  // effects before the Stop Motion effect, moved 10 pixels to the left.
  SceneLayer moving = build(p, 2, sec(1.0 / 30));
  const SceneEffect& fx = moving.effects[1];
  ASSERT_EQ(fx.links.size(), 1u);
  EXPECT_EQ(fx.links[0].first, timeKey(-1.0 / 30));
  const SceneLayer& copy = *fx.links[0].second;
  ASSERT_EQ(copy.effects.size(), 1u);
  EXPECT_EQ(copy.effects[0].id, 10);
  EXPECT_EQ(copy.opacity, 1);
  // The reach is how far the held picture lies from the current place: one frame back, so 10
  // pixels. It is 0 when no sample is needed.
  EXPECT_NEAR(std::get<double>(*fx.param("stopMotion.@reach")), 10, 1e-6);
}

TEST_F(LayerEffects, PluginHookOffsetsTakeSamplesInPlace) {
  // The hook is registered for a name prefix and so applies to qlx.echo. It returns offsets in
  // seconds; only -0.5 leads to a usable time.
  registerPluginEffectHook("qlx.", [](const SceneEffect&) {
    return std::vector<double>{-0.5, 1e300, std::nan("")};
  });
  Layer l = solidLayer(2);
  Property x = prop("transform.position", Vec2{0, 0});
  x.keys = {{0, Vec2{0, 0}}, {sec(1), Vec2{300, 0}}};
  l.transform.push_back(x);
  l.effects = {effect(10, "qlx.echo")};
  const SceneLayer sl = build(oneComp({l}), 2, sec(1));
  // Hooks are kept globally, so an empty one replaces this before the checks: a failing ASSERT
  // returns at once and would otherwise leave the hook to later tests.
  registerPluginEffectHook("qlx.", {});
  ASSERT_EQ(sl.effects.size(), 1u);
  // Offsets no time can reach take no sample.
  ASSERT_EQ(sl.effects[0].links.size(), 1u);
  EXPECT_EQ(sl.effects[0].links[0].first, timeKey(-0.5));
  // The layer moves 150 pixels in that half second, so equal matrices show that the sample took
  // its content from the earlier time but its placement from now.
  EXPECT_EQ(sl.effects[0].links[0].second->matrix, sl.matrix); // the other time, in this place
  EXPECT_TRUE(sl.effects[0].links[0].second->effects.empty());
}

TEST_F(LayerEffects, AdjustmentLayersSampleThePictureBeneath) {
  Layer below = solidLayer(3);
  Layer adjust = solidLayer(2);
  adjust.adjustment = true;
  adjust.effects = {effect(10, "tarn.stopMotion", {prop("stopMotion.hold", 2.0)})};
  Project p = oneComp({adjust, below});
  compOf(p).frameRate = {30, 1};
  // A whole frame is evaluated because the adjustment layer's sample is made from other layers. At
  // frame 1 a hold of 2 shows frame 0, so one sample is due.
  const SceneFrame f = sceneFrame(p, 1, sec(1.0 / 30));
  ASSERT_EQ(f.layers.size(), 2u);
  // The project lists the top layer first and the frame lists the bottom one first, which puts the
  // adjustment layer at index 1.
  const SceneLayer& sl = f.layers[1];
  ASSERT_EQ(sl.id, 2);
  ASSERT_EQ(sl.effects.size(), 1u);
  ASSERT_EQ(sl.effects[0].links.size(), 1u);
  const SceneLayer& sample = *sl.effects[0].links[0].second;
  EXPECT_EQ(sample.kind, 3);
  ASSERT_TRUE(sample.nested);
  ASSERT_EQ(sample.nested->layers.size(), 1u); // only what lies beneath
  EXPECT_EQ(sample.nested->layers[0].id, 3);
}

// Stacked Duplicate effects multiply: 40 × 40 would be 1600 instances, cut to 1000. The limit is
// on the product, not just on each effect. An adjustment layer gets no instances from the same
// effects.
TEST_F(LayerEffects, DuplicatesMultiplyIntoAtMostAThousandInstances) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.duplicate", {prop("duplicate.copies", 40.0)}),
               effect(11, "tarn.duplicate", {prop("duplicate.copies", 40.0)})};
  const SceneLayer sl = build(oneComp({l}), 2);
  EXPECT_TRUE(sl.effects.empty());
  EXPECT_EQ(sl.instances.size(), 1000u);

  Layer adjust = solidLayer(3);
  adjust.adjustment = true;
  adjust.effects = l.effects;
  EXPECT_TRUE(build(oneComp({adjust}), 3).instances.empty());
}

// Three frames at 30 fps are 0.1 s, so the first effect asks for the layer now, 0.1 s and 0.2 s
// earlier. The second effect doubles that to six instances, which share one evaluated copy per
// earlier time.
TEST_F(LayerEffects, TimeOffsetCopiesAreCachedPerOffset) {
  Layer l = solidLayer(2);
  Property op = prop("transform.opacity", 100.0);
  op.keys = {{0, 0.0}, {sec(1), 100.0}};
  l.transform.push_back(op);
  l.effects = {effect(10, "tarn.duplicate",
                      {prop("duplicate.copies", 3.0), prop("duplicate.timeOffset", 3.0)}),
               effect(11, "tarn.duplicate", {prop("duplicate.copies", 2.0)})};
  Project p = oneComp({l});
  compOf(p).frameRate = {30, 1};
  const SceneLayer sl = build(p, 2, sec(0.5));
  ASSERT_EQ(sl.instances.size(), 6u);
  // Holds pointers, so it counts separate objects; equal layers evaluated twice would make it
  // larger than 2.
  std::set<const SceneLayer*> copies;
  int withoutCopy = 0;
  for (const SceneInstance& in : sl.instances) {
    if (in.copy) {
      copies.insert(in.copy.get());
      // A copy must not carry instances of its own, or the duplication would be applied again
      // inside it.
      EXPECT_TRUE(in.copy->instances.empty());
      EXPECT_LT(in.opacity, 1); // earlier times are fainter
    } else {
      // An offset of zero needs no other time, so the pointer stays empty and the layer itself is
      // drawn, once for each copy of the second effect.
      ++withoutCopy;
    }
  }
  EXPECT_EQ(copies.size(), 2u); // 0.1 s and 0.2 s earlier
  EXPECT_EQ(withoutCopy, 2);
}

// A solid has no footage frame to look a mask up for, so the frame is -1 and ready is false. The
// prompt text is taken out of the parameters, and picked still records that the effect has been
// given something to select.
TEST_F(LayerEffects, AiMaskOnASolidHasNoFrame) {
  Layer l = solidLayer(2);
  l.effects = {effect(10, "tarn.aiMask", {prop("aiMask.prompts", std::string("a dog"))})};
  const SceneLayer sl = build(oneComp({l}), 2);
  ASSERT_EQ(sl.effects.size(), 1u);
  EXPECT_FALSE(sl.effects[0].param("aiMask.prompts"));
  EXPECT_EQ(std::get<std::int64_t>(*sl.effects[0].param("aiMask.@frame")), -1);
  EXPECT_FALSE(std::get<bool>(*sl.effects[0].param("aiMask.@ready")));
  EXPECT_TRUE(std::get<bool>(*sl.effects[0].param("aiMask.@picked")));
}

// A composition with one 25 fps video layer (id 2) carrying the effects.
Project videoComp(std::vector<EffectInstance> effects) {
  Item footage;
  footage.id = 50;
  FootageData f;
  f.path = "/media/a.mp4";
  f.video = true;
  f.rate = {25, 1};
  f.duration = sec(4);
  f.bitDepth = 0;
  footage.data = f;
  Layer l = makeLayer(2, LayerKind::Footage);
  // Must match the footage item's id above, through which the layer finds its source.
  l.source = 50;
  l.sourceOut = sec(4);
  l.effects = std::move(effects);
  Project p = oneComp({l});
  // The footage has to be the last item: later tests reach it with items.back() to change its
  // colour profile.
  p.items.push_back(footage);
  return p;
}

TEST_F(LayerEffects, AiMaskFindsTheLatestTrackWithAMaskForTheFrame) {
  // Mask frames are kept in a store outside the project, so fresh keys keep this test apart from
  // others.
  const std::string early = aimask::newKey(), late = aimask::newKey();
  aimask::MaskFrame mask;
  mask.score = 1;
  aimask::putFrame(early, 3, mask);
  aimask::putFrame(early, 7, mask);
  aimask::putFrame(late, 7, mask);
  const Project p = videoComp(
      {effect(10, "tarn.aiMask", {prop("aiMask.ops", early + ",0,10;" + late + ",5,20")})});
  // The first time whose layer shows the footage frame (the layer's own
  // timing decides which frame that is).
  const auto at = [&](std::int64_t f) {
    // A frame at 25 fps lasts 40 ms and the scan steps by 10 ms, so it does not jump over one.
    for (Time t = 0; t < sec(4); t += sec(1) / 100)
      if (build(p, 2, t).frame == f) return t;
    // A fatal check needs a function that returns nothing, so this records the failure and lets
    // the lambda return a time.
    ADD_FAILURE() << "no time shows frame " << f;
    return Time(0);
  };
  struct Case {
    std::int64_t frame;
    std::string key; // empty: no mask ready
  };
  // Frame 7 has a mask under both keys and the later entry in the list wins. Frame 3 has one under
  // the first key only. Frames 4 and 12 have none, which gives an empty key, frame -1 and not
  // ready, although the effect still counts as picked.
  for (const Case& c : {Case{7, late}, Case{3, early}, Case{4, ""}, Case{12, ""}}) {
    SCOPED_TRACE(c.frame);
    const SceneLayer sl = build(p, 2, at(c.frame));
    ASSERT_EQ(sl.effects.size(), 1u);
    const SceneEffect& fx = sl.effects[0];
    EXPECT_FALSE(fx.param("aiMask.ops"));
    EXPECT_EQ(std::get<std::string>(*fx.param("aiMask.@key")), c.key);
    EXPECT_EQ(std::get<std::int64_t>(*fx.param("aiMask.@frame")), c.key.empty() ? -1 : c.frame);
    EXPECT_EQ(std::get<bool>(*fx.param("aiMask.@ready")), !c.key.empty());
    EXPECT_FALSE(std::get<bool>(*fx.param("aiMask.@overlay")));
    EXPECT_TRUE(std::get<bool>(*fx.param("aiMask.@picked")));
  }
  aimask::setOverlay(2);
  const SceneLayer shown = build(p, 2, at(7));
  // The overlay setting is global, so it is cleared straight after the build; the evaluated layer
  // keeps the value it was built with.
  aimask::setOverlay(0);
  EXPECT_TRUE(std::get<bool>(*shown.effects[0].param("aiMask.@overlay")));
}

// A default grade on rec709 footage adds nothing to the list. With a log profile the same default
// grade does, because the input has to be converted, and it is placed ahead of the layer's own
// effects.
TEST_F(LayerEffects, GradeComesFirstWhenItChangesSomething) {
  Project p = videoComp({effect(10, "tarn.gaussianBlur")});
  EXPECT_EQ(build(p, 2).effects.size(), 1u); // default grade, rec709 input

  std::get<FootageData>(p.items.back().data).colorProfile = "slog3";
  SceneLayer sl = build(p, 2);
  ASSERT_EQ(sl.effects.size(), 2u);
  const SceneEffect& g = sl.effects[0];
  EXPECT_EQ(g.match, "tarn.grade");
  // The grade is not a stored effect and has no id of its own, so one is made from the layer's id.
  // The constant's low 24 bits are zero, so small layer ids stay distinct.
  EXPECT_EQ(g.id, 2 ^ 0x4752414445000000);
  EXPECT_EQ(std::get<std::string>(*g.param("grade.input")), "slog3");
  // videoComp stores a bit depth of 0, yet the effect receives 10.
  EXPECT_EQ(std::get<std::int64_t>(*g.param("grade.bitDepth")), 10);
  EXPECT_EQ(g.params.size(), 15u + 12u); // no warp points moved
  EXPECT_EQ(g.params.back().first, "grade.offsetM");
}

TEST_F(LayerEffects, TheBeforeViewCarriedByTheRequestDropsTheCorrections) {
  Project p = videoComp({});
  grade::Grade g;
  g.exposure = 1.5;
  // Not treated as a correction: it survives the before view on log footage below, but it does not
  // by itself earn a rec709 layer a pass there.
  g.toneMapping = 1;
  // Point 3 is the one that shows up as grade.warpH3; points left alone add no parameter.
  g.mesh.points[3] = {20, 1.5};
  p.findLayer(1, 2)->grade = g;
  // Returns a pointer into the frame it is given, so the frame must outlive its use. The frames
  // below are therefore named, and the temporary in the last check lives until its comparison is
  // done.
  const auto gradeOf = [](const SceneFrame& frame) -> const SceneEffect* {
    for (const SceneLayer& l : frame.layers)
      for (const SceneEffect& e : l.effects)
        if (e.match == "tarn.grade") return &e;
    return nullptr;
  };
  const SceneFrame after = sceneFrame(p, 1, 0);
  // The last argument asks for the before view. It belongs to the call and the project is left as
  // it is.
  const SceneFrame before = sceneFrame(p, 1, 0, true);
  ASSERT_TRUE(gradeOf(after));
  EXPECT_EQ(std::get<double>(*gradeOf(after)->param("grade.exposure")), 1.5);
  EXPECT_TRUE(gradeOf(after)->param("grade.warpH3"));
  // A rec709 layer whose grade is only corrections needs no pass at all then.
  EXPECT_FALSE(gradeOf(before));
  // A log layer keeps its pass, with the tone mapping and without the rest.
  std::get<FootageData>(p.items.back().data).colorProfile = "slog3-sgamut3cine";
  const SceneFrame logBefore = sceneFrame(p, 1, 0, true);
  ASSERT_TRUE(gradeOf(logBefore));
  EXPECT_EQ(std::get<double>(*gradeOf(logBefore)->param("grade.exposure")), 0);
  EXPECT_EQ(std::get<std::int64_t>(*gradeOf(logBefore)->param("grade.toneMapping")), 1);
  EXPECT_FALSE(gradeOf(logBefore)->param("grade.warpH3"));
  // The flag lasts for its request only.
  EXPECT_EQ(std::get<double>(*gradeOf(sceneFrame(p, 1, 0))->param("grade.exposure")), 1.5);
}

} // namespace
} // namespace tarn::core
