/*
 * Covers the small readers and lookups that a scene build rests on: default values, property reads
 * with fallbacks, layer timing, plug-in hooks and footage ranges. Most tests put a value that fits
 * beside ones that are missing, of another kind or out of range, and check which fallback comes
 * back. The thread's subframe offset and the hook table outlive a single call, so their tests also
 * check what is left after a change.
 */
#include "core/scene/scene_eval.h"

#include "core/scene/scene_frame.h"
#include "core/scene/scene_types.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using namespace test;

TEST(SceneTypes, DefaultsAndSharing) {
  const SceneFrame f;
  EXPECT_EQ(f.background, (Color{0, 0, 0, 1}));
  EXPECT_TRUE(f.layers.empty());
  EXPECT_EQ(f.camera.matrix, Mat4{});
  EXPECT_EQ(f.camera.view, Mat4{});
  EXPECT_EQ(f.camera.zoom, 1);
  EXPECT_EQ(f.render.engine, 0);
  EXPECT_EQ(f.render.antialias, 2);
  EXPECT_EQ(f.render.samples, 16);
  EXPECT_EQ(f.render.bounces, 4);
  EXPECT_EQ(f.render.denoise, 0.5);
  EXPECT_EQ(f.render.exposure, 1);
  EXPECT_FALSE(f.render.highQuality);
  EXPECT_EQ(f.render.toneMap, 1);
  EXPECT_FALSE(f.render.viewport);

  SceneLayer l;
  EXPECT_LT(l.lastFrame, l.firstFrame); // an empty source range
  l.nested = std::make_shared<const SceneFrame>();
  l.effects.push_back(SceneEffect{});
  l.effects[0].match = "tarn.gaussianBlur";
  // A copied layer shares its nested frame, the same pointer, but has its own effects, so renaming
  // the copy's effect must not show in the original.
  SceneLayer copy = l;
  EXPECT_EQ(copy.nested.get(), l.nested.get());
  copy.effects[0].match = "changed";
  EXPECT_EQ(l.effects[0].match, "tarn.gaussianBlur");
}

// A reader gives its fallback when the key is absent or the stored kind differs, and it does not
// convert between kinds: the number 2.5 read as an integer gives 9, not 2.
TEST(SceneReaders, DefaultsForMissingOrOtherKinds) {
  Layer l = makeLayer(1, LayerKind::Solid);
  setContent(l, "a.point", Vec2{3, 4});
  setContent(l, "a.number", 2.5);
  setContent(l, "a.text", std::string("hello"));
  EXPECT_EQ(contentNumber(l, "a.point", 0, 7), 7);
  EXPECT_EQ(contentNumber(l, "a.number", 0, 7), 2.5);
  EXPECT_EQ(contentNumber(l, "missing", 0, 7), 7);
  EXPECT_EQ(contentPoint(l, "a.point", 0, {}), (Vec2{3, 4}));
  EXPECT_EQ(contentText(l, "a.text", 0, "x"), "hello");
  EXPECT_EQ(contentText(l, "a.number", 0, "x"), "x");
  EXPECT_EQ(contentInt(l, "a.number", 0, 9), 9);
  EXPECT_EQ(contentBool(l, "a.number", 0, true), true);
}

// The same property reads as 64 through sceneValueAt, which runs the expression, and as 32 through
// the renderer readers, which take the stored value.
TEST(SceneReaders, RendererSettingsIgnoreExpressions) {
  const NumberExpressions expressions;
  Project p = oneComp({});
  setRenderer(compOf(p), "renderer.samples", 32.0).expression = "64";
  const CurrentProjectScope scope(&p);
  const CompData& comp = compOf(p);
  EXPECT_EQ(sceneValueAt(*comp.rendererProperty("renderer.samples"), 0), Value{64.0});
  EXPECT_EQ(compRendererNumber(comp, "renderer.samples", 0, 16), 32);
  EXPECT_EQ(renderSettings(comp, 0).samples, 32);
}

// Conversion clamps and drops the fraction: 7.9 gives 7, 2.9 is under the lower bound and gives 3,
// and NaN gives the lower bound as well.
TEST(SceneReaders, IntegerConversionsNeverSeeNonFiniteValues) {
  EXPECT_EQ(finiteOr(std::nan(""), 48), 48);
  EXPECT_EQ(finiteOr(-std::numeric_limits<double>::infinity(), 1), 1);
  EXPECT_EQ(clampedInt(2.9, 3, 256), 3);
  EXPECT_EQ(clampedInt(300, 3, 256), 256);
  EXPECT_EQ(clampedInt(7.9, 3, 256), 7);
  EXPECT_EQ(clampedInt(std::nan(""), 3, 256), 3);
}

// The span includes the in point and excludes the out point, so 100 is active and 200 is not.
TEST(LayerTiming, ActiveSpanAndMotionBlurSamples) {
  Layer l = makeLayer(1, LayerKind::Solid);
  l.in = 100;
  l.out = 200;
  EXPECT_TRUE(layerActiveAt(l, 100));
  EXPECT_FALSE(layerActiveAt(l, 200));
  EXPECT_EQ(layerSampleTime(l, 250), 250); // no sample: the time itself

  // The offset is per-thread state; the inner block ends its scope so that the last check can see
  // it back at 0.
  EvalThreadState& state = evalThreadState();
  {
    // The centre is 199, the sample 201: active as at the centre, evaluated at out − 1.
    const ScopedValue<Time> offset(state.subframeOffset, Time{2});
    EXPECT_TRUE(layerActiveAt(l, 201));
    EXPECT_EQ(layerSampleTime(l, 201), 199);
  }
  EXPECT_EQ(state.subframeOffset, 0);
}

TEST(PluginEffectHooks, PrefixLookup) {
  registerPluginEffectHook("ofx.", [](const SceneEffect&) { return std::vector<double>{0.5}; });
  registerPluginEffectHook("a.", PluginEffectHook{});
  // Lookup matches the registered prefix, dot included, so "ofx.blur" finds the hook while the
  // shorter "ofx" finds none.
  const PluginEffectHook* hook = findPluginEffectHook("ofx.blur");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ((*hook)(SceneEffect{}), std::vector<double>{0.5});
  EXPECT_EQ(findPluginEffectHook("ofx"), nullptr);
  EXPECT_EQ(findPluginEffectHook("a.blur"), nullptr); // an empty hook is skipped
  EXPECT_EQ(pluginEffectHooks().count("ofx."), 1u);
  // Replacing keeps a hook already handed out valid.
  registerPluginEffectHook("ofx.", [](const SceneEffect&) { return std::vector<double>{}; });
  // The pointer from before the replacement still calls the old hook and gets 0.5; only a new
  // lookup reaches the new one.
  EXPECT_EQ((*hook)(SceneEffect{}), std::vector<double>{0.5});
  EXPECT_TRUE((*findPluginEffectHook("ofx.blur"))(SceneEffect{}).empty());
}

TEST(FootageRanges, SourceInAndOut) {
  FootageData f;
  f.video = true;
  f.rate = {25, 1};
  f.duration = sec(4); // 100 frames
  Layer l = makeLayer(1, LayerKind::Footage);
  struct Case {
    double in, out;
    std::int64_t first, last;
  };
  // Ranges are inclusive at 25 frames a second: 1 s to 2 s is 25 to 49, as frame 50 starts at the
  // out point. An out of -1 means none is set, an out past the end stops at 99, and an out before
  // the in gives the whole source.
  const Case cases[] = {{0, -1, 0, 99}, {1, 2, 25, 49}, {1, 10, 25, 99}, {2, 1, 0, 99}};
  for (const Case& c : cases) {
    l.sourceIn = sec(c.in);
    l.sourceOut = c.out < 0 ? -1 : sec(c.out);
    const FrameRange r = footageFrameRange(l, f);
    EXPECT_EQ(r.first, c.first) << c.in << " " << c.out;
    EXPECT_EQ(r.last, c.last) << c.in << " " << c.out;
  }
}

TEST(FootageRanges, UpcomingStarts) {
  Project p = oneComp({});
  Item footage;
  footage.id = 50;
  FootageData f;
  f.path = "/media/clip.mp4";
  f.proxy = "/media/clip.proxy.mp4";
  f.video = true;
  f.rate = {25, 1};
  f.duration = sec(4);
  footage.data = f;
  p.items.push_back(footage);
  Item still = footage;
  still.id = 51;
  std::get<FootageData>(still.data).video = false;
  p.items.push_back(still);

  auto footageLayer = [](ObjectId id, ObjectId source, double in) {
    Layer l = makeLayer(id, LayerKind::Footage, in + 5);
    l.source = source;
    l.in = sec(in);
    l.start = sec(in);
    return l;
  };
  // The window leaves out its start and includes its end: the layer starting at 1 s is already
  // running and is not listed, the one starting at 2 s is.
  Layer atFrom = footageLayer(10, 50, 1);
  Layer atTo = footageLayer(11, 50, 2);
  atTo.sourceIn = sec(1);
  atTo.sourceOut = sec(2);
  // The layer comes in at 2 s with its source time zero at 1 s, so it opens 1 s into the source:
  // frame 25, which is also the first frame of its trimmed range.
  atTo.start = sec(1); // 1 s into the source at its in point
  Layer hidden = footageLayer(12, 50, 1.5);
  hidden.visible = false;
  Layer sound = footageLayer(13, 50, 1.5);
  sound.streams = LayerStreams::Sound;
  Layer stillLayer = footageLayer(14, 51, 1.5);
  Layer later = footageLayer(15, 50, 2.5);
  // Apart from atTo, each layer fails for one reason: atFrom starts too early, later too late, and
  // the others are hidden, sound only or a still.
  compOf(p).layers = {atFrom, atTo, hidden, sound, stillLayer, later};

  const auto starts = upcomingFootageStarts(p, 1, sec(1), sec(2));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].layerId, 11);
  EXPECT_EQ(starts[0].path, "/media/clip.mp4");
  EXPECT_EQ(starts[0].proxyPath, "/media/clip.proxy.mp4");
  EXPECT_EQ(starts[0].startFrame, 25);
  EXPECT_EQ(starts[0].firstFrame, 25);
  EXPECT_EQ(starts[0].lastFrame, 49);
  EXPECT_TRUE(upcomingFootageStarts(p, 99, 0, sec(10)).empty());
}

TEST(SceneTests, MaskEffectsAndAffineMatrices) {
  EXPECT_TRUE(isMaskEffect("tarn.rectMask"));
  EXPECT_TRUE(isMaskEffect("tarn.polyMask"));
  EXPECT_FALSE(isMaskEffect("tarn.rectMask2"));
  Mat3 m;
  EXPECT_TRUE(isAffine(m));
  // The check is exact with no tolerance, so even 1e-300 in the bottom row makes the matrix count
  // as not affine.
  m.m[7] = 1e-300;
  EXPECT_FALSE(isAffine(m));
}

} // namespace
} // namespace tarn::core
