/*
 * Runs plug-in effects from the tests' own libraries through the effect registry and compares
 * their pixels with expected values. A test loads a library with loadBundle, gets an effect from a
 * registry, describes its use with sceneEffect and draws it with render. What the plug-in itself
 * saw comes back through a probe record inside the library. That record lives as long as the
 * process and is shared between tests, so its counters are compared with values noted at a test's
 * start. The last test goes through the whole renderer instead.
 */
#include "core/base/time_key.h"
#include "effects/effect_fixture.h"
#include "effects/kernel.h"
#include "plugins/qlx/effect.h"
#include "plugins/qlx/entries.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/registry_state.h"
#include "render/frame/frame_fixtures.h"
#include "test_plugins.h"
#include "test_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace tarn::qlx {
namespace {

using effects::test::context;
using effects::test::picture;
using effects::test::texel;
using gpu::cpu::float4;
using testing::pluginPath;

// Loads one of the tests' libraries once per process and hands out its
// probe record (null for a library without the probe).
TqProbeState* loadBundle(const std::string& variant) {
  // Filled on first use and kept for the process, so tests asking for the same variant share one
  // installed library and one probe record.
  static std::map<std::string, TqProbeState*> loaded;
  if (const auto found = loaded.find(variant); found != loaded.end()) return found->second;
  testing::goodBundle();
  const std::vector<BundleInfo> infos = installWith({pluginPath(variant)}, {});
  // A failed install is reported here but does not stop the function; at(0) throws if no bundle
  // came back at all.
  EXPECT_EQ(infos.at(0).error, "") << variant;
  TqProbeState* state = nullptr;
  // The same library again: dlopen hands back the loaded one.
  if (void* module = dlopen(pluginPath(variant).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    using Probe = TqProbeState* (*)();
    // The handle from dlopen is never closed, so it holds a reference that keeps the library
    // mapped and the probe pointer valid.
    if (auto probe = reinterpret_cast<Probe>(dlsym(module, "tq_probe_state"))) state = probe();
  }
  // Null is stored too, so a library without the probe is not installed a second time.
  loaded[variant] = state;
  return state;
}

const std::string kProbe = "qlx.com.tarn.effects.probe";

// Parameter names are given short and turned into full keys with `id`, so they match only the
// effect they were made for. `instanceId` tells apart two uses of the same effect.
core::SceneEffect sceneEffect(const std::string& id, std::int64_t instanceId,
                              std::vector<std::pair<std::string, core::Value>> params = {}) {
  core::SceneEffect e;
  e.id = instanceId;
  e.match = id;
  for (auto& [key, value] : params)
    e.params.emplace_back(paramKey(id, key.c_str()), std::move(value));
  return e;
}

wgpu::Texture solid(int w, int h, float4 colour) {
  return picture(w, h, [colour](int, int) { return colour; });
}

// Encodes the effect and runs it; the destination starts as marker pixels.
struct Rendered {
  wgpu::Texture out;
  // Set when the effect marked this frame as one that must not be cached.
  bool uncacheable = false;
};
Rendered render(effects::Effect& effect, const core::SceneEffect& scene,
                const wgpu::Texture& source, const effects::LayerTextures& layers = {}) {
  // The first call throws away a mark left by earlier work, so the second one, after encoding,
  // reports this render alone.
  effects::takeUncacheable();
  Rendered run;
  // 9 is a colour no test expects, so an effect that leaves the destination unwritten fails the
  // pixel checks.
  run.out = solid(source.width(), source.height(), {9, 9, 9, 9});
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, scene, 1.0, source, run.out, layers);
  context().queue().submit(encoder.finish());
  run.uncacheable = effects::takeUncacheable();
  return run;
}

// Each channel is compared on its own, and the pixel's position is printed on failure, since
// callers often loop over a picture.
void expectTexel(const wgpu::Texture& t, int x, int y, float4 want, float tolerance = 1e-5f) {
  const float4 got = texel(t, x, y);
  EXPECT_NEAR(got.x, want.x, tolerance) << x << "," << y;
  EXPECT_NEAR(got.y, want.y, tolerance) << x << "," << y;
  EXPECT_NEAR(got.z, want.z, tolerance) << x << "," << y;
  EXPECT_NEAR(got.w, want.w, tolerance) << x << "," << y;
}

// Adds up each record's count rather than counting records, so a message held once with a count of
// 3 gives 3.
std::size_t recordsContaining(const std::string& text) {
  std::size_t n = 0;
  for (const ConsoleMessage& m : messages())
    if (m.text.find(text) != std::string::npos) n += std::size_t(m.count);
  return n;
}

TEST(QlxEffect, TheRegistryMakesOneForARegisteredIdOnly) {
  loadBundle("effects");
  effects::Registry registry(context());
  effects::Effect* made = registry.get(kProbe);
  // dynamic_cast of null is null, so this one check covers both a missing effect and one of
  // another class.
  ASSERT_NE(dynamic_cast<QlxEffect*>(made), nullptr);
  EXPECT_TRUE(registry.isPlugin(made));
  EXPECT_TRUE(made->wantsLayerContext());
  EXPECT_EQ(registry.get("qlx.com.tarn.effects.absent"), nullptr);
  // A modifier's id is no effect.
  EXPECT_EQ(registry.get("qlx.com.tarn.effects.offset"), nullptr);
}

TEST(QlxEffect, TheInvertGivesTheExpectedPixelsWithAndWithoutDisplayValues) {
  testing::goodBundle();
  loadBundle("display");
  effects::Registry registry(context());
  // Linear 0.214 is display 0.5: inverted there it stays 0.5, so it comes
  // back as 0.214; in linear light the invert gives 0.786.
  const struct {
    const char* id;
    // Colours are premultiplied, so the invert is alpha minus colour: at alpha 0.5, 0.1 becomes
    // 0.4 and 0.3 becomes 0.2. A clear pixel therefore stays clear.
    float4 in, want;
  } cases[] = {
      {"qlx.com.tarn.test.invert", {0.214f, 0.214f, 0.214f, 1}, {0.786f, 0.786f, 0.786f, 1}},
      {"qlx.com.tarn.test.invert", {0.1f, 0.2f, 0.3f, 0.5f}, {0.4f, 0.3f, 0.2f, 0.5f}},
      {"qlx.com.tarn.display.invert", {0.214f, 0.214f, 0.214f, 1}, {0.214f, 0.214f, 0.214f, 1}},
      {"qlx.com.tarn.display.invert", {0, 0, 0, 1}, {1, 1, 1, 1}},
      {"qlx.com.tarn.display.invert", {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    effects::Effect* effect = registry.get(c.id);
    ASSERT_NE(effect, nullptr);
    const Rendered run = render(*effect, sceneEffect(c.id, 41), solid(3, 2, c.in));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        expectTexel(run.out, x, y, c.want, 2e-3f);
    EXPECT_FALSE(run.uncacheable);
  }
}

TEST(QlxEffect, ParametersReachThePluginThroughTheGetters) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(kProbe);
  ASSERT_NE(effect, nullptr);
  // Each value differs from the others, so a getter that reads the wrong parameter shows up in the
  // checks below.
  core::SceneEffect scene = sceneEffect(kProbe, 7,
                                        {{"number", 0.25},
                                         {"integer", std::int64_t{9}},
                                         {"angle", 90.0},
                                         {"percent", 50.0},
                                         {"checkbox", true},
                                         {"menu", std::int64_t{2}},
                                         {"color", core::Color{0.5, 1, 0, 1}},
                                         {"point", core::Vec2{1, 2}},
                                         {"matte", std::int64_t{42}}});
  // Scale 2 and 3, then an offset of 10 and 20: the point (1, 2) lands at 1*2+10 = 12 and 2*3+20 =
  // 26.
  scene.layerMatrix = {2, 0, 0, 3, 10, 20};
  render(*effect, scene, solid(4, 4, {0, 0, 0, 1}));
  EXPECT_EQ(probe->number, 0.25);
  EXPECT_EQ(probe->integer, 9);
  // Angles arrive in degrees and percentages as whole numbers: 90 is not turned into radians, nor
  // 50 into 0.5.
  EXPECT_EQ(probe->angle, 90.0);
  EXPECT_EQ(probe->percent, 50.0);
  EXPECT_EQ(probe->checkbox, 1);
  EXPECT_EQ(probe->menu, 2);
  // Colours reach a linear-light plug-in in linear light.
  EXPECT_NEAR(probe->color[0], 0.214f, 1e-3f);
  EXPECT_NEAR(probe->color[1], 1.0f, 1e-6f);
  EXPECT_EQ(probe->color[2], 0.0f);
  // Points are mapped into texture pixels by the layer's transform.
  EXPECT_EQ(probe->point[0], 12.0);
  EXPECT_EQ(probe->point[1], 26.0);
  // A layer parameter reads as the chosen layer's id.
  EXPECT_EQ(probe->layer, 42);
  EXPECT_EQ(probe->layerNumber, 42.0);
}

TEST(QlxEffect, TheContextCarriesTheLayerBoundsTimesAndSeed) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(kProbe);
  const struct {
    std::array<double, 6> matrix;
    // Left, top, width and height in the layer's own space, before the matrix. In the first case
    // the left edge is -5*2+30 = 20 and the width 10*2 = 20.
    std::array<double, 4> rect;
    // Expected bounds in texture pixels. Sizes are rounded by themselves, not taken from rounded
    // edges: in the last case the vertical edges -2.5 and 2.5 would round to -3 and 3, but the
    // height is 5.
    std::int32_t x, y, w, h, padding;
  } cases[] = {
      // Centred in a larger texture: the padding is the smaller margin.
      {{2, 0, 0, 2, 30, 20}, {-5, -5, 10, 10}, 20, 10, 20, 20, 10},
      // A mirrored layer: minima and absolute sizes.
      {{-1, 0, 0, 1, 30, 20}, {-5, -4, 10, 8}, 25, 16, 10, 8, 16},
      // Starting left of the texture: no padding.
      {{1, 0, 0, 1, 4, 20}, {-10, -5, 20, 10}, -6, 15, 20, 10, 0},
      // Half-pixel bounds round away from zero.
      {{1, 0, 0, 1, 0, 0}, {2.5, -2.5, 3, 5}, 3, -3, 3, 5, 0},
  };
  for (const auto& c : cases) {
    core::SceneEffect scene = sceneEffect(kProbe, 5);
    scene.layerMatrix = c.matrix;
    scene.layerRect = c.rect;
    scene.layerTime = 1.5;
    scene.frameRate = 25;
    scene.sinceIn = 0.5;
    scene.layerDuration = 4;
    // The 60 by 40 texture sets the margins. In the first case 20 are left at each side and 10
    // above and below, so the padding is 10; in the mirrored one they are 25 and 16, so it is 16.
    render(*effect, scene, solid(60, 40, {0, 0, 0, 1}));
    const TarnEffectContext& got = probe->context;
    // Written as a number so that a change in the size handed to plug-ins fails here.
    EXPECT_EQ(got.size, 104u);
    EXPECT_EQ(got.width, 60);
    EXPECT_EQ(got.height, 40);
    EXPECT_EQ(got.layerX, c.x);
    EXPECT_EQ(got.layerY, c.y);
    EXPECT_EQ(got.layerWidth, c.w);
    EXPECT_EQ(got.layerHeight, c.h);
    EXPECT_EQ(got.padding, c.padding);
    EXPECT_EQ(got.time, 1.5);
    EXPECT_EQ(got.frameRate, 25);
    // Taken from sinceIn, not from layerTime, which is 1.5 here; the two differ so that a mix-up
    // is seen.
    EXPECT_EQ(got.timeInLayer, 0.5);
    EXPECT_EQ(got.layerDuration, 4);
    // The seed follows from the effect's instance id, 5, so it repeats from render to render. The
    // product is unsigned and wraps at 64 bits.
    EXPECT_EQ(got.seed, 5u * 0x9E3779B97F4A7C15ull);
  }
}

TEST(QlxEffect, LayerAndFramePixelsComeFromTheRenderersInputs) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  effects::Registry registry(context());
  auto* effect = dynamic_cast<QlxEffect*>(registry.get(kProbe));
  ASSERT_NE(effect, nullptr);
  // Each pixel holds its own coordinates, so the values 2 and 1 read below show that the plug-in
  // saw pixel (2, 1), the middle of the picture.
  const wgpu::Texture matte = picture(5, 3, [](int x, int y) {
    return float4{float(x), float(y), 0.5f, 1};
  });
  const wgpu::Texture earlier = solid(4, 4, {0.25f, 0.5f, 0.75f, 1});
  // One map carries both kinds of input: a layer parameter's picture under its parameter key, and
  // the layer at another time under the key of its offset in seconds.
  const effects::LayerTextures layers = {{paramKey(kProbe, "matte"), matte},
                                         {core::timeKey(-0.04), earlier}};
  const struct {
    double offset0, offset1;
    // The frame must not be cached as soon as either requested time is missing, even when the
    // other was found.
    bool frame0, frame1, uncacheable;
  } cases[] = {
      {-0.04, -0.04, true, true, false},
      {-0.04, 0.04, true, false, true},       // one the renderer did not draw
      {-0.0400001, -0.04, true, true, false}, // the same six decimals
      {-0.08, -0.04, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset1);
    const Rendered run =
        render(*effect, sceneEffect(kProbe, 11, {{"offset0", c.offset0}, {"offset1", c.offset1}}),
               solid(4, 4, {0, 0, 0, 1}), layers);
    EXPECT_EQ(probe->matteOk, 1);
    EXPECT_EQ(probe->matteWidth, 5);
    EXPECT_EQ(probe->matte[0], 2.0f);
    EXPECT_EQ(probe->matte[1], 1.0f);
    EXPECT_EQ(probe->framesOk[0], c.frame0 ? 1 : 0);
    EXPECT_EQ(probe->framesOk[1], c.frame1 ? 1 : 0);
    // The pixel is compared only when the first frame was delivered; 0.75 is the blue of
    // `earlier`.
    if (c.frame0) {
      EXPECT_EQ(probe->frame[2], 0.75f);
    }
    EXPECT_EQ(run.uncacheable, c.uncacheable);
  }
  // Two layers were read; the cache keeps them between renders.
  EXPECT_EQ(effect->cachedLayers(), 2u);

  // A layer parameter with nothing chosen: false, and the frame stays cacheable.
  const Rendered run =
      render(*effect, sceneEffect(kProbe, 11, {{"offset0", -0.04}, {"offset1", -0.04}}),
             solid(4, 4, {0, 0, 0, 1}), {{core::timeKey(-0.04), earlier}});
  EXPECT_EQ(probe->matteOk, 0);
  EXPECT_FALSE(run.uncacheable);
}

TEST(QlxEffect, TheRenderStatusDecidesWhatIsShownAndCached) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(kProbe);
  // With both offsets at 0 the probe's picture is this colour plus 0.25 in red, green and blue,
  // which tells it apart from the untouched source.
  const float4 in{0.5f, 0.25f, 0, 1};
  const struct {
    std::int64_t status;
    float4 want;
    bool uncacheable;
  } cases[] = {
      {TARN_RENDER_DONE, {0.75f, 0.5f, 0.25f, 1}, false},
      {TARN_RENDER_NOTHING, in, false}, // the source, untouched
      {TARN_RENDER_UNCACHED, {0.75f, 0.5f, 0.25f, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The frame at offset 0 is supplied because a missing one would mark the render uncacheable by
    // itself and hide the effect of the status.
    const Rendered run =
        render(*effect,
               sceneEffect(kProbe, 12, {{"status", c.status}, {"offset0", 0.0}, {"offset1", 0.0}}),
               solid(3, 3, in), {{core::timeKey(0), solid(3, 3, in)}});
    expectTexel(run.out, 1, 1, c.want);
    EXPECT_EQ(run.uncacheable, c.uncacheable);
  }
}

TEST(QlxEffect, PaddingIsClampedAndAskedAtTheScale) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(kProbe);
  const struct {
    // The answer is held between 0 and 2048, both ends allowed.
    std::int64_t asked;
    int want;
  } cases[] = {{-5, 0}, {5000, 2048}, {12, 12}, {2048, 2048}};
  for (const auto& c : cases) {
    EXPECT_EQ(effect->padding(sceneEffect(kProbe, 3, {{"pad", c.asked}}), 0.5), c.want) << c.asked;
    // The scale is only passed on to the plug-in. Its answer is not multiplied by it: 12 asked at
    // 0.5 stays 12.
    EXPECT_EQ(probe->paddingScale, 0.5);
  }
  // An effect without a padding function needs none.
  EXPECT_EQ(registry.get("qlx.com.tarn.effects.bare")->padding(sceneEffect(kProbe, 3), 1), 0);
}

TEST(QlxEffect, InstancesAreMadeOncePerEffectAndDroppedAfterTheirGrace) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  // Other tests use the same library and raise these counters, so only the differences mean
  // anything.
  const std::int32_t createdBefore = probe->created, destroyedBefore = probe->destroyed;
  {
    // The registry lives in a block of its own so that its destruction, which destroys the
    // remaining instance, comes before the final check.
    effects::Registry registry(context());
    auto* effect = dynamic_cast<QlxEffect*>(registry.get(kProbe));
    ASSERT_NE(effect, nullptr);
    const wgpu::Texture source = solid(2, 2, {0, 0, 0, 1});
    // Asking for padding already makes the instance, and the render after it must reuse that one:
    // ids 1 and 2 give two creations, not three.
    effect->padding(sceneEffect(kProbe, 1), 1);
    render(*effect, sceneEffect(kProbe, 1), source);
    render(*effect, sceneEffect(kProbe, 2), source);
    EXPECT_EQ(probe->created - createdBefore, 2); // one per effect instance
    ASSERT_EQ(effect->instances().size(), 2u);
    EXPECT_NE(effect->instances().at(1).handle, nullptr);
    EXPECT_GT(effect->pixelCapacity(), 0u);

    // Within the grace the instances stay, but nothing was used since the
    // cut-off, so the processor buffers go.
    const double now = effects::nowSeconds();
    // The argument is the cut-off time. Ten seconds ahead makes everything look idle without a
    // wait, yet is still within the grace.
    effect->releaseCache(now + 10);
    EXPECT_EQ(effect->instances().size(), 2u);
    EXPECT_EQ(effect->pixelCapacity(), 0u);
    EXPECT_EQ(probe->destroyed, destroyedBefore);
    // An instance used after the cut-off keeps the buffers.
    render(*effect, sceneEffect(kProbe, 1), source);
    // This cut-off lies before the render just made, so the buffers count as in use.
    effect->releaseCache(now - 1);
    EXPECT_GT(effect->pixelCapacity(), 0u);
    // Past the grace every instance is destroyed; the next use makes it anew.
    effect->releaseCache(effects::nowSeconds() + 30);
    EXPECT_TRUE(effect->instances().empty());
    EXPECT_EQ(probe->destroyed - destroyedBefore, 2);
    render(*effect, sceneEffect(kProbe, 1), source);
    // The third creation is id 1 coming back after its first instance was destroyed.
    EXPECT_EQ(probe->created - createdBefore, 3);
  }
  // The registry's end destroys what is left.
  EXPECT_EQ(probe->destroyed - destroyedBefore, 3);
}

TEST(QlxEffect, WithoutCreateInstanceTheHandleIsNullAndStillDestroyed) {
  TqProbeState* probe = loadBundle("effects");
  ASSERT_NE(probe, nullptr);
  const std::int32_t nullBefore = probe->destroyedNull;
  {
    effects::Registry registry(context());
    effects::Effect* bare = registry.get("qlx.com.tarn.effects.bare");
    ASSERT_NE(bare, nullptr);
    // The plug-in fills the picture with 1 only when its instance is null.
    const Rendered run =
        render(*bare, sceneEffect("qlx.com.tarn.effects.bare", 4), solid(2, 2, {0, 0, 0, 1}));
    expectTexel(run.out, 0, 0, {1, 1, 1, 1});
  }
  // Checked after the block, since the null handle is handed back when the registry ends.
  EXPECT_EQ(probe->destroyedNull - nullBefore, 1);
}

TEST(QlxEffect, AGpuEffectShowsItsSourceAndSaysWhy) {
  loadBundle("effects");
  effects::Registry registry(context());
  effects::Effect* gpu = registry.get("qlx.com.tarn.effects.gpu");
  ASSERT_NE(gpu, nullptr);
  const float4 in{0.5f, 0.25f, 0.125f, 1};
  // Two frames, because one could not show that the issue is posted again after being cleared.
  for (int frame = 0; frame < 2; ++frame) {
    const Rendered run = render(*gpu, sceneEffect("qlx.com.tarn.effects.gpu", 77), solid(2, 2, in));
    expectTexel(run.out, 1, 1, in);
    // Posted again on every render, since each render clears the issues first.
    const HostMessage issue = issueFor(77);
    EXPECT_EQ(issue.kind, "Error");
    EXPECT_EQ(issue.text, kNoGpuText);
    EXPECT_EQ(issue.plugin, "Test Bundle");
  }
}

TEST(QlxEffect, AFaultInPaddingTurnsTheBundleOffInEveryRenderer) {
  TqProbeState* probe = loadBundle("pad_fault");
  ASSERT_NE(probe, nullptr);
  // Both effects are fetched before the fault, so `other` shows that an effect already made in
  // another registry notices it too.
  effects::Registry first(context()), second(context());
  effects::Effect* faulting = first.get("qlx.com.tarn.padfault.invert");
  effects::Effect* other = second.get("qlx.com.tarn.padfault.probe");
  ASSERT_NE(faulting, nullptr);
  ASSERT_NE(other, nullptr);
  const std::int32_t rendersBefore = probe->renders;

  EXPECT_EQ(faulting->padding(sceneEffect("qlx.com.tarn.padfault.invert", 8), 1), 0);
  // The flag sits on the bundle and is looked up here through the probe's entry, though it was the
  // invert that faulted.
  EXPECT_TRUE(findEffectEntry("qlx.com.tarn.padfault.probe")->bundle->crashed.load());
  // The same call again must give 0 without a second crash record; the count of 1 at the end
  // checks that.
  EXPECT_EQ(faulting->padding(sceneEffect("qlx.com.tarn.padfault.invert", 8), 1), 0);
  // Every effect of the bundle, in any renderer, shows its source now.
  const float4 in{0.5f, 0.25f, 0.125f, 1};
  for (effects::Effect* effect : {faulting, other}) {
    const Rendered run =
        render(*effect, sceneEffect("qlx.com.tarn.padfault.probe", 9), solid(2, 2, in));
    expectTexel(run.out, 0, 1, in);
  }
  // A working probe would answer 40; 0 shows that a bundle turned off gives no padding.
  EXPECT_EQ(other->padding(sceneEffect("qlx.com.tarn.padfault.probe", 9, {{"pad", 40}}), 1), 0);
  // The pictures above were right although the probe's render count did not move, so the source
  // was shown without running it.
  EXPECT_EQ(probe->renders, rendersBefore);
  EXPECT_EQ(recordsContaining("crashed (padding"), 1u);
}

TEST(QlxEffect, TheRendererRunsThePluginOnALayer) {
  testing::goodBundle();
  render::Renderer renderer(context());
  core::SceneLayer red = render::fixtures::solidLayer(4, 4, 6, 6, {1, 0, 0, 1});
  core::SceneEffect invert;
  invert.id = 31;
  invert.match = "qlx.com.tarn.test.invert";
  red.effects.push_back(invert);
  const core::SceneFrame frame = render::fixtures::frameWith(8, 8, {red});
  const render::FrameResult drawn = renderer.render(frame, render::fixtures::viewFor(8, 8));
  // Stops the test here when nothing was drawn, as the pixel reads below go through the image.
  ASSERT_TRUE(drawn.image);
  // The frame's result must also report that a plug-in took part, not just show its pixels.
  EXPECT_TRUE(drawn.usedPluginEffect);
  // Red turned cyan inside the layer; outside it stays clear.
  render::fixtures::expectRgba(drawn.image->readPixel(4, 4), {0, 1, 1, 1}, 1e-4f, "centre");
  render::fixtures::expectRgba(drawn.image->readPixel(0, 0), {0, 0, 0, 0}, 1e-4f, "corner");
}

} // namespace
} // namespace tarn::qlx
