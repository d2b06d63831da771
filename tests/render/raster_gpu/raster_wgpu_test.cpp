// The GPU rasterizer's object: its pipelines and what a missing one does,
// its log switch, its buffers, and the fallbacks the device's limits force.
#include "render/raster_gpu/raster_wgpu.h"

#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"
#include "q3d/shadow_cache.h"
#include "render/context.h"
#include "render/raster_gpu/raster_kernels.h"

#include "render/raster_gpu/road_scenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

namespace BU = wgpu::BufferUsage;

std::unique_ptr<gpu::Context> makeContext() {
  auto context = gpu::Context::create(nullptr);
  EXPECT_TRUE(context);
  return context;
}

// Draws a small cube scene through `gpu` as the thread's raster hook.
std::string drawThrough(RasterWgpu& gpu, std::vector<float>& picture) {
  q3d::threadRenderState() = q3d::ThreadRenderState{};
  q3d::clearProcessorShadowCache();
  q3d::setRasterHook([&gpu](const q3d::RasterWork& work, float* colour, float* depth) {
    return gpu.render(work, colour, depth);
  });
  q3d::RenderOptions o;
  o.width = 64;
  o.height = 36;
  o.allowGpu = true;
  picture.assign(std::size_t(o.width) * o.height * 4, 0.0f);
  q3d::RenderStats stats;
  EXPECT_TRUE(q3d::renderScene(road_scenes::cubeScene(), o, picture.data(), &stats));
  q3d::setRasterHook({});
  return stats.backend;
}

TEST(RasterWgpu, EveryConstructorPipelineIsNeededAndAMissingOneSendsFramesToTheProcessor) {
  auto context = makeContext();
  RasterWgpu whole(*context);
  ASSERT_TRUE(whole.ok());
  std::vector<float> onGpu;
  EXPECT_EQ(drawThrough(whole, onGpu), "WebGPU");

  for (const char* label : {raster_gpu::kSetup, raster_gpu::kVisibility, raster_gpu::kShade,
                            raster_gpu::kResolve, raster_gpu::kFadeCompose, raster_gpu::kCard}) {
    SCOPED_TRACE(label);
    RasterWgpu gpu(*context, {label});
    EXPECT_FALSE(gpu.ok());
    std::vector<float> picture;
    EXPECT_EQ(drawThrough(gpu, picture), "WebGPU could not take the frame -> CPU");
    // The processor drew it instead, the same picture.
    EXPECT_EQ(picture.size(), onGpu.size());
    float worst = 0;
    for (std::size_t i = 0; i < picture.size(); ++i)
      worst = std::max(worst, std::abs(picture[i] - onGpu[i]));
    EXPECT_LE(worst, 2.0f / 255);
    int levels = 0;
    EXPECT_FALSE(gpu.uploadCard(1, context->makeTexture(4, 4, "card"), &levels));
    EXPECT_FALSE(gpu.render(q3d::RasterWork{}, picture.data(), nullptr));
  }
}

TEST(RasterWgpu, TheLogSwitchCountsWhenSetToNothing) {
  auto context = makeContext();
  struct Case {
    const char* value; // null: unset
    bool logs;
  };
  for (const Case c : {Case{nullptr, false}, Case{"", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("TARN_NATIVE_RASTER_LOG", c.value, 1);
    else
      ::unsetenv("TARN_NATIVE_RASTER_LOG");
    ::testing::internal::CaptureStderr();
    { RasterWgpu gpu(*context); }
    const std::string text = ::testing::internal::GetCapturedStderr();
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
  const Step steps[] = {{0, 16, false}, {17, 32, false}, {20, 32, true},
                        {1, 32, true},  {32, 32, true},  {33, 48, false}};
  wgpu::Buffer buffer;
  std::uint64_t capacity = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.asked);
    const wgpu::Buffer before = buffer;
    const wgpu::Buffer got = gpu.ensureBuffer(buffer, capacity, s.asked, BU::Storage);
    EXPECT_EQ(capacity, s.capacity);
    EXPECT_EQ(buffer.size(), s.capacity);
    EXPECT_TRUE(got == buffer);
    EXPECT_EQ(before == buffer, s.sameBuffer);
  }
}

TEST(RasterWgpu, AStorageLimitTooLowForTheFrameSendsItToTheProcessor) {
  auto context = makeContext();
  RasterWgpu gpu(*context);
  wgpu::Limits limits = context->device().limits();
  // The packed scene alone holds the 2048-word BRDF table.
  limits.maxStorageBufferBindingSize = 4096;
  context->device().setLimits(limits);
  std::vector<float> picture;
  EXPECT_EQ(drawThrough(gpu, picture), "WebGPU could not take the frame -> CPU");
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
    const double rx = double(c.w) / c.outW, ry = double(c.h) / c.outH;
    for (int y = 0; y < c.outH; ++y)
      for (int x = 0; x < c.outW; ++x) {
        const float* p = t.row<const float>(y) + std::size_t(x) * 4;
        // The mean column and the mean bottom-up row of the block.
        const double column = (x + 0.5) * rx - 0.5;
        const double row = c.h - 1 - ((y + 0.5) * ry - 0.5);
        EXPECT_NEAR(p[0], column, 1e-4) << x << "," << y;
        EXPECT_NEAR(p[1], row, 1e-4) << x << "," << y;
        EXPECT_NEAR(p[2], 0.5f, 1e-6);
        EXPECT_NEAR(p[3], 1.0f, 1e-6);
      }
  }
}

} // namespace
} // namespace tarn::render
