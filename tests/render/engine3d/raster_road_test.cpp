// The engine's hold on the GPU rasterizer: built on another thread as the
// engine is made (and only while the road is on), waited for by an engine
// that goes at once, collected by the first frame, its hook gone with it;
// and an engine on the GPU road draws what it draws on the processor.
#include "render/engine3d/raster_road.h"

#include "gpu/context.h"
#include "q3d/render_hooks.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/lens_depth.h"
#include "render/engine3d/scene_engine.h"
#include "render/raster_gpu/raster_wgpu.h"
#include "solid_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Switches the road and the rasterizer's log for one test.
struct RoadSwitch {
  explicit RoadSwitch(bool on) {
    setNativeRaster(on);
    ::setenv("TARN_NATIVE_RASTER_LOG", "", 1);
  }
  ~RoadSwitch() {
    setNativeRaster(false);
    ::unsetenv("TARN_NATIVE_RASTER_LOG");
  }
};

TEST(Engine3dRasterRoad, BuiltOnlyWhileOnWaitedForAndItsHookGoesWithIt) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  const std::string built = "[native raster] limits:";
  struct Case {
    const char* name;
    bool on;
    bool collect;
  };
  for (const Case c : {Case{"off", false, false}, Case{"on, gone at once", true, false},
                       Case{"on, collected", true, true}}) {
    SCOPED_TRACE(c.name);
    RoadSwitch road(c.on);
    ::testing::internal::CaptureStderr();
    {
      RasterRoad holder(context.get());
      if (c.collect) {
        RasterWgpu* raster = holder.rasterizer();
        ASSERT_NE(raster, nullptr);
        EXPECT_TRUE(raster->ok());
        EXPECT_EQ(holder.rasterizer(), raster) << "built once";
        EXPECT_TRUE(holder.installHook());
        EXPECT_TRUE(bool(q3d::threadRenderState().rasterHook));
      } else if (!c.on) {
        EXPECT_EQ(holder.rasterizer(), nullptr);
        EXPECT_FALSE(holder.installHook());
      }
    }
    // The creation, when started, finished before the holder was gone.
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find(built) != std::string::npos, c.on) << text;
    EXPECT_FALSE(bool(q3d::threadRenderState().rasterHook));
  }
  RasterRoad noContext(nullptr);
  RoadSwitch on(true);
  EXPECT_EQ(noContext.rasterizer(), nullptr);
}

TEST(Engine3dRasterRoad, AnEngineOnTheGpuRoadDrawsWhatTheProcessorDraws) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  core::SceneFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1000;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1000, 0, 0, 0, 1};
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
  core::SceneLayer card;
  card.id = 2;
  card.kind = 2;
  card.threeD = true;
  card.size = {400, 400};
  card.world.m[3] = 760;
  card.world.m[7] = 240;
  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1, 0.5f, 0),
                          0};
  };

  SceneEngine processor;
  const auto expected = processor.render({&card}, frame, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(expected, nullptr);

  RoadSwitch road(true);
  {
    SceneEngine engine(context.get());
    const auto picture = engine.render({&card}, frame, 192, 108, false, callbacks, 0, 0);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(engine.rasterizer(), nullptr);
    EXPECT_EQ(engine.rasterizer()->frameCounter(), 1u) << "the GPU road drew the frame";
    ASSERT_EQ(picture->width(), expected->width());
    ASSERT_EQ(picture->height(), expected->height());
    float worst = 0, covered = 0;
    for (int y = 0; y < picture->height(); ++y)
      for (int x = 0; x < picture->width(); ++x) {
        const auto a = picture->readPixel(x, y), b = expected->readPixel(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                          std::abs(a.a - b.a)});
        covered += b.a;
      }
    EXPECT_LE(worst, 2.0f / 255);
    EXPECT_GT(covered, 100.0f);
  }
  EXPECT_FALSE(bool(q3d::threadRenderState().rasterHook));
}

TEST(Engine3dRasterRoad, TheEnginesLensIsTheProcessorsWithTheRoadOnOrOff) {
  constexpr int W = 40, H = 30;
  std::vector<float> picture(std::size_t(W) * H * 4, 0.0f);
  for (int y = 10; y < 20; ++y)
    for (int x = 12; x < 28; ++x)
      std::fill_n(picture.data() + (std::size_t(y) * W + x) * 4, 4, 1.0f);
  LensParams params;
  params.ix = 0.001f, params.iy = -0.0005f, params.i0 = 0.125f;
  params.focus = 4, params.amount = 6, params.maxRadius = 5, params.mode = 0;
  std::vector<float> expected(picture.size());
  ASSERT_TRUE(lensDepth(picture.data(), W, H, params, expected.data()));
  EXPECT_NE(expected, picture) << "the plane lies out of focus";
  auto context = gpu::Context::create(nullptr);
  for (const bool on : {false, true}) {
    RoadSwitch road(on);
    SceneEngine engine(context.get());
    std::vector<float> got(picture.size(), -1.0f);
    const double plane[3] = {params.ix, params.iy, params.i0};
    ASSERT_TRUE(engine.lensBlur(picture.data(), W, H, plane, 4, 6, 5, 0, got.data()));
    EXPECT_EQ(got, expected) << (on ? "on" : "off");
  }
}

} // namespace
} // namespace tarn::render
