// The GPU rasterizer's object: its pipelines and what a missing one does,
// its log switch, its buffers, and the fallbacks the device's limits force.
#include "render/raster_gpu/raster_wgpu.h"

#include "gpu/context.h"
#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"
#include "q3d/shadow_cache.h"
#include "render/raster_gpu/raster_kernels.h"

#include "render/raster_gpu/road_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

namespace BU = wgpu::BufferUsage;

// Each test makes its own context, because two of them lower the limits of its device and must not
// disturb the others.
std::unique_ptr<gpu::Context> makeContext() {
  auto context = gpu::Context::create(nullptr);
  EXPECT_TRUE(context);
  return context;
}

// Draws a small cube scene through `gpu` as the thread's raster hook, or
// on the processor without one.
std::string drawThrough(RasterWgpu* gpu, std::vector<float>& picture) {
  // Resets the thread's render state and empties the processor's shadow cache first, so that
  // pictures compared for exact equality do not depend on what was drawn before them.
  q3d::threadRenderState() = q3d::ThreadRenderState{};
  q3d::clearProcessorShadowCache();
  if (gpu)
    q3d::setRasterHook([gpu](const q3d::RasterWork& work, float* colour, float* depth) {
      // A false result here refuses the frame. renderScene then draws it on the processor and says
      // so in the backend text that this helper returns.
      return gpu->render(work, colour, depth);
    });
  q3d::RenderOptions o;
  o.width = 64;
  o.height = 36;
  // Stays on even without a rasterizer, so the presence of the hook is the only difference between
  // the two roads.
  o.allowGpu = true;
  picture.assign(std::size_t(o.width) * o.height * 4, 0.0f);
  q3d::RenderStats stats;
  EXPECT_TRUE(q3d::renderScene(road_scenes::cubeScene(), o, picture.data(), &stats));
  // The hook holds a bare pointer to the caller's rasterizer, so it is removed before returning
  // and cannot outlive that object.
  q3d::setRasterHook({});
  return stats.backend;
}

// A complete rasterizer is checked first as the control. Then one is built for each label, with
// that pipeline named as missing, and its frames must come out exactly as the processor draws
// them.
TEST(RasterWgpu, EveryConstructorPipelineIsNeededAndAMissingOneSendsFramesToTheProcessor) {
  auto context = makeContext();
  RasterWgpu whole(*context);
  ASSERT_TRUE(whole.ok());
  std::vector<float> onGpu, onProcessor;
  EXPECT_EQ(drawThrough(&whole, onGpu), "WebGPU");
  // This picture is the reference for every label below; the comparison is exact, as both sides
  // are drawn by the processor.
  drawThrough(nullptr, onProcessor);

  for (const char* label : {raster_gpu::kSetup, raster_gpu::kVisibility, raster_gpu::kShade,
                            raster_gpu::kResolve, raster_gpu::kFadeCompose, raster_gpu::kCard}) {
    SCOPED_TRACE(label);
    RasterWgpu gpu(*context, {label});
    EXPECT_FALSE(gpu.ok());
    std::vector<float> picture;
    EXPECT_EQ(drawThrough(&gpu, picture), "WebGPU could not take the frame -> CPU");
    // The processor drew it instead.
    EXPECT_EQ(picture, onProcessor);
    int levels = 0;
    // Direct calls, without renderScene in between, must be refused as well: a rasterizer that is
    // not ok takes neither cards nor frames.
    EXPECT_FALSE(gpu.uploadCard(1, context->makeTexture(4, 4, "card"), &levels));
    EXPECT_FALSE(gpu.render(q3d::RasterWork{}, picture.data(), nullptr));
  }
}

// What counts is whether the variable is set, not what it holds: an empty value turns the log on
// just as "1" does.
TEST(RasterWgpu, TheLogSwitchCountsWhenSetToNothing) {
  auto context = makeContext();
  struct Case {
    const char* value; // null: unset
    bool logs;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The variable has to be in place before the rasterizer is built, since the captured text
    // comes from its construction. The overwrite flag replaces the value left by the case before.
    if (c.value)
      ::setenv("TARN_NATIVE_RASTER_LOG", c.value, 1);
    else
      ::unsetenv("TARN_NATIVE_RASTER_LOG");
    ::testing::internal::CaptureStderr();
    { RasterWgpu gpu(*context); }
    const std::string text = ::testing::internal::GetCapturedStderr();
    // Comparing "found" with the expected flag checks both ways: the text is there when logging is
    // on and absent when it is off.
    EXPECT_EQ(text.find("[native raster] compiled q3d visibility: ") != std::string::npos, c.logs);
    EXPECT_EQ(text.find("[native raster] limits: storage binding 2048 MB, buffer 2048 MB, "
                        "storage buffers per stage 32\n") != std::string::npos,
              c.logs);
  }
  ::unsetenv("TARN_NATIVE_RASTER_LOG");
}

TEST(RasterWgpu, BuffersRoundUpToSixteenBytesAndNeverShrink) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  struct Step {
    std::uint64_t asked, capacity;
    bool sameBuffer;
  };
  // The steps build on one another, as buffer and capacity carry over. Asking for 0 still gives 16
  // bytes, 17 rounds up to 32, 20 and 1 then fit in what is there, and 33 grows to 48, the next
  // multiple of 16 and not a doubling.
  const Step steps[] = {{0, 16, false}, {17, 32, false}, {20, 32, true},
                        {1, 32, true},  {32, 32, true},  {33, 48, false}};
  wgpu::Buffer buffer;
  std::uint64_t capacity = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.asked);
    // Keeps the handle from before the call, so that a reused buffer can be told from a new one.
    // In the first step it is empty and so differs from the buffer made.
    const wgpu::Buffer before = buffer;
    const wgpu::Buffer got = gpu.ensureBuffer(buffer, capacity, s.asked, BU::Storage);
    EXPECT_EQ(capacity, s.capacity);
    EXPECT_EQ(buffer.size(), s.capacity);
    EXPECT_TRUE(got == buffer);
    EXPECT_EQ(before == buffer, s.sameBuffer);
  }
}

// The rasterizer is built while the limits are still high, so the refusal has to come when the
// frame is drawn and not from construction.
TEST(RasterWgpu, AStorageLimitTooLowForTheFrameSendsItToTheProcessor) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  // The current limits are read, changed in one field and set again, which leaves the other limits
  // as they were. 2048 words take 8192 bytes, twice the 4096 allowed here.
  wgpu::Limits limits = context->device().limits();
  // The packed scene alone holds the 2048-word BRDF table.
  limits.maxStorageBufferBindingSize = 4096;
  context->device().setLimits(limits);
  std::vector<float> picture;
  EXPECT_EQ(drawThrough(&gpu, picture), "WebGPU could not take the frame -> CPU");
  // Adds up every fourth float, the alpha. The picture starts as zeros, so an undrawn frame would
  // sum to 0.
  float alpha = 0;
  for (std::size_t i = 3; i < picture.size(); i += 4)
    alpha += picture[i];
  EXPECT_GT(alpha, 100.0f); // the processor drew the frame
}

TEST(RasterWgpu, PresentAveragesAreasAndTurnsThePictureUpright) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  EXPECT_FALSE(gpu.present(8, 8)) << "nothing is kept yet";
  struct Case {
    int w, h, askW, askH, outW, outH;
  };
  // The first case asks for more than the picture has and gets 8 × 6, as present does not enlarge.
  // The second averages 2 × 2 blocks, the third blocks one pixel wide and two high.
  for (const Case c : {Case{8, 6, 16, 12, 8, 6}, Case{8, 6, 4, 3, 4, 3}, Case{8, 6, 8, 3, 8, 3}}) {
    SCOPED_TRACE(std::to_string(c.askW) + " x " + std::to_string(c.askH));
    // Each pixel's red holds its column, green its row (from the bottom).
    std::vector<float> picture(std::size_t(c.w) * c.h * 4);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        float* p = picture.data() + (std::size_t(y) * c.w + x) * 4;
        p[0] = float(x), p[1] = float(y), p[2] = 0.5f, p[3] = 1;
      }
    ASSERT_TRUE(gpu.keep(picture.data(), c.w, c.h));
    const wgpu::Texture t = gpu.present(c.askW, c.askH);
    ASSERT_TRUE(t);
    ASSERT_EQ(t.width(), c.outW);
    ASSERT_EQ(t.height(), c.outH);
    // Picture pixels per output pixel along each axis: 2 and 2 for 8 × 6 shown at 4 × 3, 1 and 2
    // at 8 × 3.
    const double rx = double(c.w) / c.outW, ry = double(c.h) / c.outH;
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        const float* p = t.row<const float>(y) + std::size_t(x) * 4;
        // The mean column and the mean bottom-up row of the block.
        const double column = (x + 0.5) * rx - 0.5;
        // The output's rows run from the top, the picture's from the bottom. For 8 × 6 at 4 × 3,
        // output pixel (0, 0) expects column 0.5 and row 6 - 1 - 0.5 = 4.5, the mean of the two
        // top rows 4 and 5.
        const double row = c.h - 1 - ((y + 0.5) * ry - 0.5);
        EXPECT_NEAR(p[0], column, 1e-4) << x << "," << y;
        EXPECT_NEAR(p[1], row, 1e-4) << x << "," << y;
        EXPECT_NEAR(p[2], 0.5f, 1e-6);
        EXPECT_NEAR(p[3], 1.0f, 1e-6);
      }
  }
}

// A frame of nothing but what a test gives it: no triangles, one tile.
q3d::RasterWork emptyWork(int w, int h, int ss = 1) {
  // Sizes are stored twice, as integer fields and as floats in `p`, and the two must agree. The
  // tile's side is the longer side in samples, so one tile covers the frame: 4 × 12 at ss 2 has 8
  // × 24 samples and a tile of 24.
  q3d::RasterWork k;
  k.width = w, k.height = h, k.ss = ss;
  k.sampleWidth = w * ss, k.sampleHeight = h * ss;
  k.filterMargin = ss;
  k.bandRows = h;
  k.p[q3d::P_SW] = float(w * ss), k.p[q3d::P_SH] = float(h * ss), k.p[q3d::P_SS] = float(ss);
  k.p[q3d::P_TILE] = float(std::max(w, h) * ss), k.p[q3d::P_TILESX] = 1;
  k.p[q3d::P_W] = float(w), k.p[q3d::P_H] = float(h), k.p[q3d::P_EXPOSURE] = 1;
  // Two equal offsets give the single tile an empty range.
  k.binOff = {0, 0};
  return k;
}

// A shadow map drawn on the processor: `size` × `size` depths.
q3d::RasterWork::ShadowJob uploadedMap(std::uint64_t key, int size, int offset,
                                       const std::vector<float>& depth) {
  q3d::RasterWork::ShadowJob job;
  job.key = key;
  job.size = size;
  job.offset = offset;
  // Only the pointer is stored, so the caller's vector must live until the job has been rendered.
  job.depth = depth.data();
  return job;
}

TEST(RasterWgpu, ShadowMapsStayCachedFor120UnusedFramesAndARebuildFollowsTheirLayout) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  const std::vector<float> depth(16, 0.5f);
  std::vector<float> picture(4);
  q3d::RasterWork both = emptyWork(1, 1);
  // Offsets count depths, not bytes: the first 4 × 4 map fills 0 to 15, the second starts at 16,
  // and the two need 32 in all.
  both.shadowJobs = {uploadedMap(1, 4, 0, depth), uploadedMap(2, 4, 16, depth)};
  both.shadowDepthSize = 32;
  ASSERT_TRUE(gpu.render(both, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().shadowDraws, 2u);
  EXPECT_EQ(gpu.cacheCounts().shadowRebuilds, 1u);
  ASSERT_TRUE(gpu.render(both, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().shadowDraws, 2u) << "unchanged maps are not drawn again";
  EXPECT_EQ(gpu.cacheCounts().shadowRebuilds, 1u) << "nor laid out again";
  // The same two keys with their offsets exchanged: the cached maps remain valid, but their places
  // in the shared buffer do not.
  q3d::RasterWork swapped = both;
  swapped.shadowJobs = {uploadedMap(2, 4, 0, depth), uploadedMap(1, 4, 16, depth)};
  ASSERT_TRUE(gpu.render(swapped, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().shadowDraws, 2u);
  EXPECT_EQ(gpu.cacheCounts().shadowRebuilds, 2u) << "swapped places lay the buffer out again";

  // Map 1 alone, then frames without it.
  q3d::RasterWork one = emptyWork(1, 1);
  one.shadowJobs = {uploadedMap(1, 4, 0, depth)};
  one.shadowDepthSize = 16;
  ASSERT_TRUE(gpu.render(one, picture.data(), nullptr));
  const q3d::RasterWork none = emptyWork(1, 1);
  // Map 2 was last used one frame earlier than map 1, by `swapped`. After these 120 frames it has
  // been unused for 121 and is gone, while map 1 is at 120, so the count below is 1.
  for (int i = 0; i < 120; ++i)
    ASSERT_TRUE(gpu.render(none, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().shadowMaps, 1u) << "unused for 120 frames: still cached";
  ASSERT_TRUE(gpu.render(none, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().shadowMaps, 0u) << "unused for 121 frames: gone";
}

TEST(RasterWgpu, AShadowMapOverTheStorageLimitEndsTheFrameOnTheProcessor) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  std::vector<float> picture;
  // Shows that the scene fits under the normal limits, so the refusal at the end comes from the
  // lowered one. It also sizes `picture` for the direct call below.
  EXPECT_EQ(drawThrough(&gpu, picture), "WebGPU");
  // Room for the packed scene and the samples, not for the spot light's map.
  wgpu::Limits limits = context->device().limits();
  // 1 MiB, while a map of 1024 × 1024 floats takes 4 MiB.
  limits.maxStorageBufferBindingSize = 1 << 20;
  context->device().setLimits(limits);
  // A new rasterizer, so no shadow map cached by the first one can hide the limit.
  RasterWgpu small(*context);
  q3d::RasterWork k = emptyWork(1, 1);
  const std::vector<float> depth(1024 * 1024, 1.0f);
  k.shadowJobs = {uploadedMap(7, 1024, 0, depth)};
  k.shadowDepthSize = 1024 * 1024;
  EXPECT_FALSE(small.render(k, picture.data(), nullptr));
  EXPECT_EQ(drawThrough(&small, picture), "WebGPU could not take the frame -> CPU");
}

TEST(RasterWgpu, CardsKeepTheirLevelsAndTheStoreIsLaidOutOnlyWhenTheirListChanges) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  struct Size {
    int w, h, levels;
  };
  // Levels follow the longer side, halved and rounded down until it is 1: 300, 150, 75, 37, 18, 9,
  // 4, 2, 1 makes nine. The same id is uploaded each time, so a later card may replace one of
  // another size.
  for (const Size s : {Size{1, 1, 1}, Size{300, 20, 9}, Size{2, 1, 2}, Size{16, 16, 5}}) {
    int levels = 0;
    ASSERT_TRUE(gpu.uploadCard(100, context->makeTexture(s.w, s.h, "card"), &levels));
    EXPECT_EQ(levels, s.levels) << s.w << " x " << s.h;
  }
  ASSERT_TRUE(gpu.uploadCard(1, context->makeTexture(4, 4, "a"), nullptr));
  ASSERT_TRUE(gpu.uploadCard(2, context->makeTexture(2, 2, "b"), nullptr));
  // Builds a frame that lists the given cards in order. Entry i of the cards, of `texInfo` and of
  // `texLevels` belong together, with four integers per card in each of the latter two.
  auto withCards = [](std::vector<std::uint64_t> ids) {
    q3d::RasterWork k = emptyWork(1, 1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      k.cards.push_back({std::int32_t(i), ids[i]});
      k.texInfo.insert(k.texInfo.end(), {std::int32_t(i), 1, 2, 1});
      k.texLevels.insert(k.texLevels.end(), {0, 1, 1, 0});
    }
    return k;
  };
  std::vector<float> picture(4);
  // Builds are counted from here, so the checks do not depend on the count the uploads above left
  // behind.
  const std::uint64_t before = gpu.cacheCounts().cardStoreBuilds;
  ASSERT_TRUE(gpu.render(withCards({1, 2}), picture.data(), nullptr));
  ASSERT_TRUE(gpu.render(withCards({1, 2}), picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().cardStoreBuilds, before + 1);
  // Cards are laid end to end: 4 × 4 has 21 texels in its three levels.
  EXPECT_EQ(gpu.cardPlaces().at(1), 0u);
  // 16 + 4 + 1 texels of card 1 come before it.
  EXPECT_EQ(gpu.cardPlaces().at(2), 21u);
  ASSERT_TRUE(gpu.render(withCards({2, 1}), picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().cardStoreBuilds, before + 2) << "a new order";
  EXPECT_EQ(gpu.cardPlaces().at(2), 0u);
  // The id, the size and the list stay the same, so only the upload itself can cause the next
  // rebuild.
  ASSERT_TRUE(gpu.uploadCard(2, context->makeTexture(2, 2, "b again"), nullptr));
  ASSERT_TRUE(gpu.render(withCards({2, 1}), picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().cardStoreBuilds, before + 3) << "an upload forces a rebuild";
  EXPECT_FALSE(gpu.render(withCards({2, 3}), picture.data(), nullptr)) << "card 3 is unknown";
  gpu.dropCard(1);
  EXPECT_FALSE(gpu.render(withCards({2, 1}), picture.data(), nullptr)) << "card 1 was dropped";
}

TEST(RasterWgpu, FramesRunTheirBandsAndKeepOrReadWhatIsAsked) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  struct Case {
    const char* name;
    int height, bandRows;
    std::uint64_t bands;
  };
  // The band count is the height divided by the band's rows, rounded up: 5 / 8 gives 1, 12 / 8
  // gives 2, 8 / 8 gives 1. Rows are pixels: at ss 2, counting the 24 sample rows would give 3
  // bands for the second case.
  for (const Case c : {Case{"lower than a band", 5, 8, 1}, Case{"two bands", 12, 8, 2},
                       Case{"exactly a band", 8, 8, 1}}) {
    SCOPED_TRACE(c.name);
    q3d::RasterWork k = emptyWork(4, c.height, 2);
    k.bandRows = c.bandRows;
    // Both targets start at -1, a value the frame does not produce, so a pixel left unwritten
    // fails the checks.
    std::vector<float> picture(std::size_t(4) * c.height * 4, -1.0f);
    std::vector<float> depth(std::size_t(4) * c.height, -1.0f);
    const std::uint64_t before = gpu.cacheCounts().bands;
    ASSERT_TRUE(gpu.render(k, picture.data(), depth.data()));
    EXPECT_EQ(gpu.cacheCounts().bands - before, c.bands);
    // Nothing covers a pixel: transparent and no depth.
    EXPECT_EQ(picture, std::vector<float>(picture.size(), 0.0f));
    EXPECT_EQ(depth, std::vector<float>(depth.size(), 1e30f));
  }
  // No picture target: the picture is kept for present, the depth read.
  std::vector<float> depth(12, -1.0f);
  ASSERT_TRUE(gpu.render(emptyWork(4, 3), nullptr, depth.data()));
  EXPECT_EQ(depth, std::vector<float>(12, 1e30f));
  const wgpu::Texture kept = gpu.present(4, 3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.width(), 4);
  EXPECT_EQ(kept.height(), 3);

  // Fade passes and the depth-of-field flag together: no depth of field.
  q3d::RasterWork fading = emptyWork(4, 3);
  fading.dof = true;
  fading.p[q3d::P_DOF] = 1;
  q3d::RasterWork::FadePass pass;
  pass.binOff = {0, 0};
  // Both row bounds are inclusive: 0 to 2 is the whole height of 3.
  pass.rowFirst = 0, pass.rowLast = 2;
  q3d::RasterWork::FadePass nothing = pass;
  // A last row before the first marks a pass without rows.
  nothing.rowLast = -1;
  fading.passes = {pass, nothing};
  std::vector<float> picture(48);
  const std::uint64_t blurred = gpu.cacheCounts().depthOfField;
  const std::uint64_t bands = gpu.cacheCounts().bands;
  ASSERT_TRUE(gpu.render(fading, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().depthOfField, blurred);
  EXPECT_EQ(gpu.cacheCounts().bands - bands, 1u) << "the pass of no rows draws nothing";
  // The depth-of-field flag stays set, so removing the passes is the only change, and the blur
  // must now run once.
  fading.passes.clear();
  ASSERT_TRUE(gpu.render(fading, picture.data(), nullptr));
  EXPECT_EQ(gpu.cacheCounts().depthOfField, blurred + 1);
}

} // namespace
} // namespace tarn::render
