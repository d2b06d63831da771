/*
 * Runs the test binary's tint plug-in through OfxEffect and checks the pixels, rectangles and
 * frame requests that result. A test sets the plug-in's behaviour through its probe, encodes one
 * or more frames from a source texture, submits them, then reads back the output and what the
 * probe recorded. Probe settings have to be in place before the encode, because the plug-in
 * renders during it, while the GPU work that fills the output runs at the submit. Requests for
 * other frames outlive the encode and are read from the effect or by the scene effect's id. The
 * last test goes through describing, installing and the renderer instead.
 */
#include "effects/effect_fixture.h"
#include "effects/registry.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/effect.h"
#include "render/frame/frame_fixtures.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarn::ofx {
namespace {

using effects::test::context;
using effects::test::picture;
using effects::test::texel;
using gpu::cpu::float4;
using testing::FreshBinary;
using testing::TintProbe;

constexpr float4 kRed{1, 0, 0, 1};

// The tint plug-in of a fresh copy and its probe.
struct Tint {
  // A copy for each Tint means the probe's counters start anew and settings made in one test do
  // not carry over to the next.
  FreshBinary fresh;
  PluginInfo info;
  TintProbe* probe = nullptr;

  // The record is filled in by hand, without describing the binary, so these tests depend only on
  // the fields set here.
  Tint() {
    info.binary = fresh.path();
    info.index = testing::kTint;
    info.id = "com.tarn.test.tint";
    info.temporal = true;
    probe = fresh.exported<TintProbe* (*)()>("TestPluginTint")();
  }
  // The four numbers are two corners, x1, y1, x2, y2: {10, 10, 50, 30} is 40 wide and 20 high.
  void region(const double* r) { fresh.exported<void (*)(const double*)>("TestPluginRegion")(r); }
};

// The bounds are the layer's size, not the texture's. The default 2 seconds at 25 frames a second
// is frame 50.
core::SceneEffect tintEffect(double width, double height, double seconds = 2.0) {
  core::SceneEffect fx;
  fx.id = 11;
  fx.match = "ofx.com.tarn.test.tint";
  fx.boundsWidth = width;
  fx.boundsHeight = height;
  fx.frameRate = 25;
  fx.layerTime = seconds;
  return fx;
}

// A layer of w × h red pixels centred in a work texture of W × H.
wgpu::Texture layer(int W, int H, int w, int h, float4 colour = kRed) {
  // Integer division puts the spare pixel of an odd difference on the right or at the bottom: 100
  // in 101 starts at 0.
  const int x0 = (W - w) / 2, y0 = (H - h) / 2;
  return picture(W, H, [=](int x, int y) {
    return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h ? colour : float4{0, 0, 0, 0};
  });
}

struct Drawn {
  wgpu::Texture out;
  bool uncacheable = false;
};
// Encodes and submits one frame. Passing the same effect again keeps its buffers and requests,
// which the tests of several frames rely on.
Drawn draw(OfxEffect& effect, const core::SceneEffect& fx, const wgpu::Texture& source,
           const effects::LayerTextures& inputs = {}) {
  // Taking the flag also clears it. It lives outside the effect, so one left by an earlier draw
  // would otherwise be reported for this one.
  effects::takeUncacheable();
  Drawn drawn;
  // No expected picture contains 9, so a texel the effect fails to write shows up, even where
  // clear is expected.
  drawn.out = picture(source.width(), source.height(), [](int, int) { return float4{9, 9, 9, 9}; });
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, fx, 1.0, source, drawn.out, inputs);
  context().queue().submit(encoder.finish());
  drawn.uncacheable = effects::takeUncacheable();
  return drawn;
}

void expectTexel(const wgpu::Texture& t, int x, int y, float4 want, float tolerance = 1e-4f) {
  const float4 got = texel(t, x, y);
  EXPECT_NEAR(got.x, want.x, tolerance) << x << "," << y;
  EXPECT_NEAR(got.y, want.y, tolerance) << x << "," << y;
  EXPECT_NEAR(got.z, want.z, tolerance) << x << "," << y;
  EXPECT_NEAR(got.w, want.w, tolerance) << x << "," << y;
}

TEST(OfxRender, ThePluginsPixelsReplaceTheLayerAndPaddingStaysClear) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  // 10 pixels of padding on each side of a 100 × 60 layer.
  const Drawn drawn = draw(effect, tintEffect(100, 60), layer(120, 80, 100, 60));
  expectTexel(drawn.out, 60, 40, {0, 1, 0, 1}); // the tint's green
  expectTexel(drawn.out, 10, 10, {0, 1, 0, 1});
  // The padding must be written as clear, since the output started as nines.
  expectTexel(drawn.out, 5, 40, {0, 0, 0, 0});
  EXPECT_EQ(effect.sourceRect().x, 10);
  EXPECT_EQ(effect.sourceRect().y, 10);
  // The bounds are edges in the work texture's coordinates: 10 + 100 = 110 and 10 + 60 = 70.
  EXPECT_EQ((std::array<int, 4>{tint.probe->sourceBounds[0], tint.probe->sourceBounds[1],
                                tint.probe->sourceBounds[2], tint.probe->sourceBounds[3]}),
            (std::array<int, 4>{10, 10, 110, 70}));
  // Four floats make 16 bytes a pixel, and the row covers the layer's 100 pixels, not the
  // texture's 120.
  EXPECT_EQ(tint.probe->sourceRowBytes, 16 * 100);
}

TEST(OfxRender, AnOddSizeDifferenceRoundsTheSourceRectangleDown) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  // The differences are 1 across and 2 down, so the halves round to 0 and 1.
  draw(effect, tintEffect(100, 7), layer(101, 9, 100, 7));
  EXPECT_EQ(effect.sourceRect().x, 0);
  EXPECT_EQ(effect.sourceRect().y, 1);
  EXPECT_EQ(effect.sourceRect().width, 100);
}

TEST(OfxRender, RowsArriveBottomUpInTheDisplayEncoding) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  // The layer's bottom-left pixel in linear light 0.214, which displays as 0.5.
  const wgpu::Texture source = picture(20, 20, [](int x, int y) {
    return x == 2 && y == 17 ? float4{0.214f, 0.214f, 0.214f, 1} : kRed;
  });
  draw(effect, tintEffect(16, 16), source);
  EXPECT_NEAR(tint.probe->firstSource[0], 0.5f, 0.003f);
  EXPECT_NEAR(tint.probe->firstSource[1], 0.5f, 0.003f);
  EXPECT_FLOAT_EQ(tint.probe->firstSource[3], 1.0f);
}

TEST(OfxRender, TightRowsAreUsedInPlaceAndOthersRepacked) {
  struct Case {
    int width;
    bool repacked;
  };
  // At 16 bytes a pixel, 64 pixels are 1024 bytes, a multiple of the 256 that WebGPU asks of rows
  // in buffer-to-texture copies; 100 pixels are 1600 bytes, which is not.
  for (const Case c : {Case{64, false}, Case{100, true}}) {
    Tint tint;
    OfxEffect effect(context(), tint.info);
    const Drawn drawn = draw(effect, tintEffect(c.width, 8), layer(c.width, 8, c.width, 8));
    EXPECT_EQ(effect.repackCapacity() > 0, c.repacked) << c.width;
    // The last pixel of the last row is where a wrong row stride would show.
    expectTexel(drawn.out, c.width - 1, 7, {0, 1, 0, 1});
  }
}

TEST(OfxRender, TheRegionOfDefinitionSetsTheOutputRectangle) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::array<double, 4> region;
    PixelRegion output;
  };
  // An infinite edge gives the whole 60 × 40 texture, though the other three edges are finite. A
  // region that misses the texture falls back to the layer's own rectangle.
  const Case cases[] = {
      // Canonical coordinates are the work texture's: the layer sits at (10, 10).
      {"the layer", {10, 10, 50, 30}, {10, 10, 40, 20}},
      {"grown to the left", {0, 10, 50, 30}, {0, 10, 50, 20}},
      {"minus infinity", {-inf, 0, 40, 20}, {0, 0, 60, 40}},
      {"wholly outside", {500, 500, 600, 600}, {10, 10, 40, 20}},
  };
  for (const Case& c : cases) {
    Tint tint;
    // Set before the draw, as the effect asks for the region while encoding.
    tint.region(c.region.data());
    OfxEffect effect(context(), tint.info);
    const Drawn drawn = draw(effect, tintEffect(40, 20), layer(60, 40, 40, 20));
    const PixelRegion& o = effect.outputRect();
    EXPECT_EQ((std::array<int, 4>{o.x, o.y, o.width, o.height}),
              (std::array<int, 4>{c.output.x, c.output.y, c.output.width, c.output.height}))
        << c.what;
  }
}

TEST(OfxRender, AFailingRenderLeavesTheSource) {
  Tint tint;
  tint.probe->renderStatus = kOfxStatFailed;
  OfxEffect effect(context(), tint.info);
  const wgpu::Texture source = layer(30, 30, 20, 20);
  const Drawn drawn = draw(effect, tintEffect(20, 20), source);
  EXPECT_TRUE(effects::test::samePixels(drawn.out, source));
  // The plug-in was really called, and a failed render is not tried again within the frame.
  EXPECT_EQ(tint.probe->renders, 1);
}

TEST(OfxRender, PixelsThePluginLeavesAloneAreClearNotTheLastFrames) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  const core::SceneEffect fx = tintEffect(64, 32);
  // Leaves green in the effect's buffers; without it the second draw would have nothing old to
  // show.
  expectTexel(draw(effect, fx, layer(64, 32, 64, 32)).out, 10, 10, {0, 1, 0, 1});
  // The same buffers serve the next frame, in which the plug-in writes nothing.
  tint.probe->leavePixels = 1;
  const Drawn second = draw(effect, fx, layer(64, 32, 64, 32));
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 10}, std::pair{63, 31}})
    expectTexel(second.out, x, y, {0, 0, 0, 0});
}

TEST(OfxRender, FramesEncodedBeforeOneSubmitKeepTheirOwnOutput) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  const core::SceneEffect fx = tintEffect(64, 32);
  const auto nines = [](int, int) { return float4{9, 9, 9, 9}; };
  const wgpu::Texture first = picture(64, 32, nines), second = picture(64, 32, nines);
  // The conversion back runs at the submit, after the second frame's
  // render: the first frame's output must not be the buffer the second
  // one rendered into.
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, fx, 1.0, layer(64, 32, 64, 32), first, {});
  // Changes only the second frame, since the first render has already happened inside its encode.
  tint.probe->leavePixels = 1;
  effect.encode(encoder, fx, 1.0, layer(64, 32, 64, 32), second, {});
  context().queue().submit(encoder.finish());
  expectTexel(first, 10, 10, {0, 1, 0, 1});
  expectTexel(second, 10, 10, {0, 0, 0, 0});
}

TEST(OfxRender, TheFetcherCapsTheFramesItAsksFor) {
  Tint tint;
  OfxEffect effect(context(), tint.info);
  // The second argument is the current frame, so fetch(51) asks for offset 1.
  const std::function<float*(double)> fetch = effect.fetcher("CPU", 50);
  // Each asked time is a layer drawn at the next evaluation: past the cap
  // new ones are dropped, while one already held is still missed.
  for (int frame = 1; frame <= 300; ++frame)
    EXPECT_EQ(fetch(50 + frame), nullptr) << frame;
  // Offset 1 is already held, so asking again must not add to the set.
  EXPECT_EQ(fetch(51), nullptr);
  const std::set<double>& needed = effect.neededOffsets();
  // The earliest requests are the ones kept: offsets 1 up to the cap are held and the next one is
  // dropped.
  EXPECT_EQ(needed.size(), kMostNeededFrames);
  EXPECT_TRUE(needed.contains(1));
  EXPECT_TRUE(needed.contains(double(kMostNeededFrames)));
  EXPECT_FALSE(needed.contains(double(kMostNeededFrames + 1)));
}

TEST(OfxRender, FramesNeededAreWholeFramesAroundTheCurrentOneAndBounded) {
  struct Case {
    const char* what;
    double from, to;
    std::size_t offsets;
  };
  // The current frame is not counted. From -1 to 1 leaves -1 and 1, and half a frame either side
  // holds no whole frame but the current one. 200 either side would be 400 offsets, so the cap
  // applies. Near 1e18 neighbouring doubles are 128 apart, and adding 1 changes nothing.
  const Case cases[] = {
      {"one either side", -1, 1, 2},
      {"half a frame either side", -0.5, 0.5, 0},
      {"200 either side", -200, 200, kMostNeededFrames},
      // Whole frames that far out do not advance by one: one offset, no hang.
      {"unbounded", -1e18, 1e18, 1},
      {"far ahead", 1e18, 1e18 + 1e6, 1},
  };
  for (const Case& c : cases) {
    Tint tint;
    // Makes the plug-in answer with the range below, which is relative to the current frame.
    tint.probe->framesAsked = 1;
    tint.probe->framesNeeded[0] = c.from;
    tint.probe->framesNeeded[1] = c.to;
    OfxEffect effect(context(), tint.info);
    draw(effect, tintEffect(8, 8), layer(8, 8, 8, 8));
    EXPECT_EQ(effect.neededOffsets().size(), c.offsets) << c.what;
  }
}

TEST(OfxRender, AnotherFrameIsMissedThenFoundUnderItsTimeKey) {
  Tint tint;
  tint.probe->framesAsked = 1;
  tint.probe->framesNeeded[0] = -1;
  tint.probe->framesNeeded[1] = 1;
  tint.probe->fetch = 1;
  // Only the frame after the current one is fetched, though both neighbours are declared as
  // needed.
  tint.probe->fetchOffset = 1;
  OfxEffect effect(context(), tint.info);
  const core::SceneEffect fx = tintEffect(8, 8);

  // Frame n: the other frames are not drawn yet, so the current image
  // stands in and the frame is not cached.
  const Drawn first = draw(effect, fx, layer(8, 8, 8, 8));
  EXPECT_TRUE(first.uncacheable);
  EXPECT_FLOAT_EQ(tint.probe->fetchedPixel[0], 1.0f);
  // The requests are looked up by the scene effect's id, without the OfxEffect that made them.
  EXPECT_EQ(neededFrames(fx.id), (std::set<double>{-1, 1}));
  const std::vector<double> seconds = neededSeconds(fx);
  ASSERT_EQ(seconds.size(), 2u);
  // One frame at 25 a second lasts 0.04 seconds, so offsets -1 and 1 become -0.04 and 0.04.
  EXPECT_DOUBLE_EQ(seconds[0], -0.04);
  EXPECT_DOUBLE_EQ(seconds[1], 0.04);

  // The next evaluation draws them: "+0.040000" at 25 fps is frame + 1.
  const effects::LayerTextures inputs = {{"@time:-0.040000", layer(8, 8, 8, 8, {0, 0, 0, 1})},
                                         {"@time:+0.040000", layer(8, 8, 8, 8, {0, 0, 1, 1})}};
  const Drawn second = draw(effect, fx, layer(8, 8, 8, 8), inputs);
  EXPECT_FALSE(second.uncacheable);
  // The earlier frame is black and the later one blue, so no red with full blue can only be the
  // "+0.040000" layer.
  EXPECT_FLOAT_EQ(tint.probe->fetchedPixel[0], 0.0f);
  EXPECT_FLOAT_EQ(tint.probe->fetchedPixel[2], 1.0f);
}

TEST(OfxRender, AnUnloadablePluginPassesFramesThrough) {
  Tint tint;
  PluginInfo gone = tint.info;
  // Only the path differs from a working record, so the load is the step that fails.
  gone.binary += ".gone";
  OfxEffect effect(context(), gone);
  const wgpu::Texture source = layer(12, 12, 8, 8);
  EXPECT_TRUE(effects::test::samePixels(draw(effect, tintEffect(8, 8), source).out, source));
}

TEST(OfxRender, TheRendererRunsAnInstalledPluginOnALayer) {
  ::setenv("TARN_TEST_OFX_SLOW_MS", "0", 1);
  FreshBinary fresh;
  std::vector<PluginInfo> records = describeBinary(fresh.path());
  // Stops the test before the index below could run past the records.
  ASSERT_GT(records.size(), std::size_t(testing::kTint));
  PluginInfo tint = records[testing::kTint];
  tint.id = "com.tarn.test.tint.renderer"; // apart from other tests' installs
  ASSERT_TRUE(tint.usable()) << tint.error;
  // Has to come before the render, which finds the plug-in through the effect's match string.
  install({tint});

  render::Renderer renderer(context());
  core::SceneLayer red = render::fixtures::solidLayer(4, 4, 6, 6, {1, 0, 0, 1});
  core::SceneEffect fx;
  fx.id = 41;
  fx.match = effectId(tint.id);
  fx.boundsWidth = fx.boundsHeight = 6; // as scene evaluation fills them in
  red.effects.push_back(fx);
  const core::SceneFrame frame = render::fixtures::frameWith(8, 8, {red});
  const render::FrameResult drawn = renderer.render(frame, render::fixtures::viewFor(8, 8));
  ASSERT_TRUE(drawn.image);
  EXPECT_TRUE(drawn.usedPluginEffect);
  // Green shows that the plug-in ran; a frame passed through unchanged would be red here.
  render::fixtures::expectRgba(drawn.image->readPixel(4, 4), {0, 1, 0, 1}, 1e-4f, "centre");
  // The 6 × 6 layer does not reach the corner of the 8 × 8 frame, which must stay clear.
  render::fixtures::expectRgba(drawn.image->readPixel(0, 0), {0, 0, 0, 0}, 1e-4f, "corner");
}

} // namespace
} // namespace tarn::ofx
