// The engine's hold on the GPU rasterizer: built on another thread as the
// engine is made (and only while the road is on), waited for by an engine
// that goes at once, collected by the first frame, its hook gone with it;
// and an engine on the GPU road draws what it draws on the processor.
#include "render/engine3d/raster_road.h"

#include "gpu/context.h"
#include "q3d/render_hooks.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/lens_depth.h"
#include "render/engine3d/scene_engine.h"
#include "render/raster_gpu/raster_wgpu.h"
#include "solid_picture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Switches the road and the rasterizer's log for one test.
struct RoadSwitch {
  // Construct this before the engine or RasterRoad under test, because the rasterizer is started
  // while they are being made.
  explicit RoadSwitch(bool on) {
    setNativeRaster(on);
    ::setenv("TARN_NATIVE_RASTER_LOG", "", 1);
  }
  // Turns the road off rather than back to an earlier state, so two switches must not be nested.
  ~RoadSwitch() {
    setNativeRaster(false);
    ::unsetenv("TARN_NATIVE_RASTER_LOG");
  }
};

// Reads the rasterizer's log to see whether it was built, since a holder destroyed at once offers
// nothing else to look at.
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
      // The capture starts before the holder is made and ends after it is gone, so a line logged
      // by the other thread falls inside it.
      RasterRoad holder(context.get());
      if (c.collect) {
        RasterWgpu* raster = holder.rasterizer();
        ASSERT_NE(raster, nullptr);
        EXPECT_TRUE(raster->ok());
        EXPECT_EQ(holder.rasterizer(), raster) << "built once";
        // The hook goes into the render state of this thread, and the holder's end takes it out
        // again, as the check after the scope shows.
        EXPECT_TRUE(holder.installHook());
        EXPECT_TRUE(bool(q3d::threadRenderState().rasterHook));
      } else if (!c.on) {
        EXPECT_EQ(holder.rasterizer(), nullptr);
        EXPECT_FALSE(holder.installHook());
      }
    }
    // The creation, when started, finished before the holder was gone.
    const std::string text = ::testing::internal::GetCapturedStderr();
    // In the "gone at once" case nobody asked for the rasterizer, so finding the line proves that
    // the destructor waited for the creation.
    EXPECT_EQ(text.find(built) != std::string::npos, c.on) << text;
    EXPECT_FALSE(bool(q3d::threadRenderState().rasterHook));
  }
  RasterRoad noContext(nullptr);
  RoadSwitch on(true);
  EXPECT_EQ(noContext.rasterizer(), nullptr);
}

// Renders one card on the processor, then on the GPU road, and compares pixel by pixel. The
// reference is drawn before the switch goes on, by an engine without a context.
TEST(Engine3dRasterRoad, AnEngineOnTheGpuRoadDrawsWhatTheProcessorDraws) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  core::SceneFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1000;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  // The camera stands at (960, 540, -1000), and view is the inverse of this matrix, with the
  // offsets negated; the two have to be changed together.
  frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1000, 0, 0, 0, 1};
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
  core::SceneLayer card;
  card.id = 2;
  card.kind = 2;
  card.threeD = true;
  card.size = {400, 400};
  // Entries 3 and 7 move the layer in x and y. The card spans 760 to 1160 by 240 to 640, which is
  // 40 × 40 pixels at a tenth of the size.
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
    // Rules out a quiet fall back to the processor, where the comparison below would pass without
    // testing the GPU.
    EXPECT_EQ(engine.rasterizer()->frameCounter(), 1u) << "the GPU road drew the frame";
    ASSERT_EQ(picture->width(), expected->width());
    ASSERT_EQ(picture->height(), expected->height());
    float worst = 0, covered = 0;
    for (int y = 0; y < picture->height(); ++y)
      for (int x = 0; x < picture->width(); ++x) {
        const auto a = picture->readPixel(x, y), b = expected->readPixel(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                          std::abs(a.a - b.a)});
        // The summed alpha shows that the card is in the picture, as two empty pictures would
        // agree too. 40 × 40 covered pixels give about 1600, well over the 100 asked for.
        covered += b.a;
      }
    EXPECT_LE(worst, 2.0f / 255);
    EXPECT_GT(covered, 100.0f);
  }
  EXPECT_FALSE(bool(q3d::threadRenderState().rasterHook));
}

// The test composition seen 1:1 at 1920 × 1080: a camera 1000 px in front.
core::SceneFrame roadFrame() {
  core::SceneFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1000;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1000, 0, 0, 0, 1};
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
  return frame;
}

// x and y place the top left corner. z stays at 0, where a camera 1000 px away with a zoom of 1000
// shows the card at full size.
core::SceneLayer roadCard(std::int64_t id, double w, double h, double x, double y) {
  core::SceneLayer card;
  card.id = id;
  card.kind = 2;
  card.threeD = true;
  card.size = {w, h};
  card.world.m[3] = x;
  card.world.m[7] = y;
  return card;
}

// A smooth ramp (red across, green down): samples of it average to the
// value at their centre, so shading every sample or each pixel's centre
// gives the same colour away from the card's outline.
gfx::ImageRef rampPicture(int w, int h) {
  gfx::ImageInfo info;
  // A size that rounds down to 0 still gives one pixel, so the divisions below do not meet a zero.
  info.width = std::max(w, 1);
  info.height = std::max(h, 1);
  std::vector<float> px(std::size_t(info.width) * info.height * 4);
  for (int y = 0; y < info.height; ++y)
    for (int x = 0; x < info.width; ++x) {
      float* p = px.data() + (std::size_t(y) * info.width + x) * 4;
      p[0] = float(x) / float(info.width);
      p[1] = float(y) / float(info.height);
      p[2] = 0.25f;
      p[3] = 1;
    }
  std::vector<std::byte> bytes(px.size() * sizeof(float));
  std::memcpy(bytes.data(), px.data(), bytes.size());
  return gfx::Image::make(info, std::move(bytes));
}

// Pixels of `a` and `b` off by more than 2/255, over the pixels whose 7 × 7
// neighbourhood in `b` is all covered or all empty (the outlines, where the
// two roads' shading parts, are left out); `compared` counts the others.
int pixelsOff(const gfx::Image& a, const gfx::Image& b, int& compared, float& worst) {
  // Sizes come from b, so a has to be at least as large. Callers also check compared, so that a
  // result of 0 is not taken from an empty comparison.
  compared = 0;
  worst = 0;
  int off = 0;
  // Three pixels at each edge are left out so that the 7 × 7 window stays inside the picture.
  for (int y = 3; y + 3 < b.height(); ++y)
    for (int x = 3; x + 3 < b.width(); ++x) {
      // The centre decides which kind of neighbourhood is asked for. A centre of alpha 0.6 counts
      // as covered, then fails the 0.999 test itself, so outline pixels drop out.
      const bool covered = b.readPixel(x, y).a > 0.5f;
      bool uniform = true;
      for (int dy = -3; dy <= 3 && uniform; ++dy)
        for (int dx = -3; dx <= 3 && uniform; ++dx) {
          const float alpha = b.readPixel(x + dx, y + dy).a;
          uniform = covered ? alpha >= 0.999f : alpha <= 0.001f;
        }
      if (!uniform) continue;
      ++compared;
      const auto p = a.readPixel(x, y), q = b.readPixel(x, y);
      const float d = std::max(
          {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
      worst = std::max(worst, d);
      off += d > 2.0f / 255;
    }
  return off;
}

TEST(Engine3dRasterRoad, CardsGoIntoTheGpuStoreAndThePictureIsPresentedFromTheGpu) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  const core::SceneFrame frame = roadFrame();
  const core::SceneLayer card = roadCard(7, 1400, 800, 260, 140);
  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    return Engine3D::Card{rampPicture(int(l.size.x * scale), int(l.size.y * scale)), 0};
  };
  // Half size: the card's picture is 700 × 400, past the processor copy's
  // 512 pixels.
  SceneEngine processor;
  const auto expected = processor.render({&card}, frame, 960, 540, false, callbacks, 0, 0);
  ASSERT_NE(expected, nullptr);

  RoadSwitch road(true);
  SceneEngine engine(context.get());
  const auto picture = engine.render({&card}, frame, 960, 540, false, callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  RasterWgpu* raster = engine.rasterizer();
  ASSERT_NE(raster, nullptr);
  // A reference into the engine's own map, so it follows later renders; the id is copied out
  // before the next one for that reason.
  const CardTex& entry = engine.cards().cards().at(7);
  EXPECT_NE(entry.gpuCardId, 0u);
  EXPECT_EQ(entry.key.substr(entry.key.size() - 4), "|gpu");
  EXPECT_EQ(raster->cardPlaces().count(entry.gpuCardId), 1u) << "the frame used the store";
  const auto texture = q3d::findTexture(entry.texKey);
  ASSERT_TRUE(texture);
  // gpuWidth is the width of the full picture, 1400 / 2 = 700, while level 0 is the copy capped at
  // 512.
  EXPECT_EQ(texture->gpuWidth, 700);
  EXPECT_EQ(texture->levels[0].width, 512) << "the processor keeps a reduced copy";
  // A frame held for presenting gives back the size asked for; one finished on the processor gives
  // (0, 0), as in the test of the balls.
  EXPECT_EQ(raster->presentSize(1, 1), std::make_pair(1, 1)) << "the frame stayed on the GPU";
  ASSERT_EQ(picture->width(), expected->width());
  ASSERT_EQ(picture->height(), expected->height());
  int compared = 0;
  float worst = 0;
  EXPECT_EQ(pixelsOff(*picture, *expected, compared, worst), 0);
  // More than half of the 518400 pixels must have been compared, so a picture of little but
  // outlines cannot pass.
  EXPECT_GT(compared, 960 * 540 / 2);
  std::printf("card from the store: %d pixels compared, within %.5f\n", compared, double(worst));
  // A new picture of the card replaces its place in the store.
  const std::uint64_t first = entry.gpuCardId;
  // The layer is the same as before; the halved output size is what makes its picture smaller, 350
  // × 200 instead of 700 × 400.
  const core::SceneLayer smaller = roadCard(7, 1400, 800, 260, 140);
  ASSERT_NE(engine.render({&smaller}, frame, 480, 270, false, callbacks, 0, 0), nullptr);
  // The new picture gets a new id and the old id leaves the store, so replaced pictures do not
  // pile up there.
  EXPECT_NE(engine.cards().cards().at(7).gpuCardId, first);
  EXPECT_EQ(raster->cardPlaces().count(first), 0u);
}

// A layer brighter than white keeps its brightness through the store on
// the GPU road: an unlit card of linear 3.0 comes out three times the card
// of 1.0, in the middle of the card and away from its outline.
TEST(Engine3dRasterRoad, ACardBrighterThanWhiteStaysSoOnTheGpuRoad) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  const core::SceneFrame frame = roadFrame();
  // The card is centred on the frame; at a quarter of the size it covers 200 × 200 pixels around
  // (240, 135), the pixel read below.
  const core::SceneLayer card = roadCard(7, 800, 800, 560, 140);
  RoadSwitch road(true);
  std::vector<gfx::Color4f> middles;
  for (const float value : {1.0f, 3.0f}) {
    SCOPED_TRACE(value);
    Engine3D::Callbacks callbacks;
    callbacks.card = [value](const core::SceneLayer& l, double scale) {
      return Engine3D::Card{
          solidPicture(int(l.size.x * scale), int(l.size.y * scale), value, value / 2, value / 4),
          0};
    };
    // A new engine for each brightness starts with no cards of its own, which is why exactly one
    // card place is expected.
    SceneEngine engine(context.get());
    const auto picture = engine.render({&card}, frame, 480, 270, false, callbacks, 0, 0);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(engine.rasterizer(), nullptr);
    EXPECT_EQ(engine.rasterizer()->cardPlaces().size(), 1u) << "the card came from the store";
    middles.push_back(picture->readPixel(240, 135));
    const gfx::Color4f m = middles.back();
    EXPECT_NEAR(m.r, value, value * 1e-3f);
    EXPECT_NEAR(m.g, value / 2, value * 1e-3f);
    EXPECT_NEAR(m.b, value / 4, value * 1e-3f);
    EXPECT_NEAR(m.a, 1.0f, 1e-5f);
  }
  ASSERT_EQ(middles.size(), 2u);
  // Clamping at white would make both reds 1 and the ratio 1.
  EXPECT_NEAR(middles[1].r / middles[0].r, 3.0f, 3e-3f);
}

TEST(Engine3dRasterRoad, GlassOfAPathTracedFrameTakesThePictureBehindAlongForOneRender) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  core::SceneFrame frame = roadFrame();
  frame.render.engine = 1;
  core::SceneLayer glass = roadCard(3, 800, 600, 560, 240);
  glass.material.glass = true;
  int handed = 0;
  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 0.2f, 0.6f, 1),
                          0};
  };
  // This number ends up in the frame's key after "|behind", so another picture behind gives
  // another key.
  callbacks.backdropKey = [] { return std::uint64_t{42}; };
  callbacks.backdropTexture = [&] {
    ++handed;
    return context->makeTexture(192, 108, "behind");
  };
  // This engine has a context as well, so the switch alone is what keeps it from taking the
  // backdrop.
  SceneEngine processor(context.get());
  const auto expected = processor.render({&glass}, frame, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(processor.lastKey().find("|behind"), std::string::npos) << "the road is off";
  EXPECT_EQ(handed, 0);

  RoadSwitch road(true);
  SceneEngine engine(context.get());
  const auto picture = engine.render({&glass}, frame, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_NE(engine.lastKey().find("|behind42"), std::string::npos);
  EXPECT_EQ(handed, 1);
  ASSERT_NE(engine.rasterizer(), nullptr);
  EXPECT_FALSE(engine.rasterizer()->behind()) << "handed back after the render";
  int compared = 0;
  float worst = 0;
  EXPECT_EQ(pixelsOff(*picture, *expected, compared, worst), 0);
  EXPECT_GT(compared, 192 * 108 / 2);
  // Without glass nothing is taken along.
  glass.material.glass = false;
  // The same engine renders again, and handed staying at 1 shows that the texture callback was not
  // called for a plain card.
  ASSERT_NE(engine.render({&glass}, frame, 192, 108, false, callbacks, 0, 0), nullptr);
  EXPECT_EQ(engine.lastKey().find("|behind"), std::string::npos);
  EXPECT_EQ(handed, 1);
}

TEST(Engine3dRasterRoad, PathTracedBallsTakeTheirDepthFromARasterizedPrePass) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  // White balls half behind a blue card 300 px nearer the camera: the card
  // hides those behind it only when the balls know its depth.
  core::SceneLayer card = roadCard(4, 600, 600, 960, 240);
  // At z = -300 the card is 700 px from the camera and appears 1000 / 700 times larger, reaching
  // from about x = 96 to 182 in the small picture.
  card.world.m[11] = -300;
  core::SceneLayer balls = roadCard(5, 800, 400, 560, 340);
  balls.ballScatter = core::SceneBallScatter{};
  balls.ballScatter->grid = 10;
  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    // The card has no red and the balls have full red, so the red channel tells which of the two
    // is in front.
    const bool white = l.ballScatter.has_value();
    return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), white ? 1 : 0,
                                       white ? 1 : 0.3f, 1),
                          0};
  };
  core::SceneFrame rasterized = roadFrame(), pathTraced = roadFrame();
  pathTraced.render.engine = 1;
  SceneEngine processor(context.get());
  const auto expected =
      processor.render({&card, &balls}, rasterized, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(expected, nullptr);
  const auto traced =
      processor.render({&card, &balls}, pathTraced, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(traced, nullptr);
  int hidden = 0;
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 192; ++x) {
      const auto a = traced->readPixel(x, y), b = expected->readPixel(x, y);
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << x << ", " << y;
      // Counts dark red values in a 20 × 20 block where card and balls overlap; 400 means the card
      // is in front in the whole block.
      hidden += x >= 100 && x < 120 && y >= 40 && y < 60 && b.r < 0.1f;
    }
  EXPECT_EQ(hidden, 400) << "the card covers the balls behind it";

  RoadSwitch road(true);
  for (const bool pathTracedFrame : {false, true}) {
    SceneEngine engine(context.get());
    ASSERT_NE(engine.render({&card, &balls}, pathTracedFrame ? pathTraced : rasterized, 192, 108,
                            false, callbacks, 0, 0),
              nullptr);
    ASSERT_NE(engine.rasterizer(), nullptr);
    // One pass for the depth and one for the picture make 2; the rasterized frame needs only 1.
    EXPECT_EQ(engine.rasterizer()->frameCounter(), pathTracedFrame ? 2u : 1u)
        << "the path-traced frame rasterizes its depth first";
    EXPECT_EQ(engine.rasterizer()->presentSize(1, 1), std::make_pair(0, 0))
        << "the balls are drawn over the picture on the processor";
  }
}

// One frame kept on the GPU with the timing file set: 0 when its render
// line says the picture was presented from the GPU.
int presentWithTiming() {
  bool presented = false;
  {
    testing::TempDir dir;
    const std::string file = (dir.path() / "timing.txt").string();
    setenv("TARN_3D_TIMING", file.c_str(), 1);
    auto context = gpu::Context::create(nullptr);
    RoadSwitch road(true);
    SceneEngine engine(context.get());
    const core::SceneLayer card = roadCard(2, 400, 400, 760, 240);
    Engine3D::Callbacks callbacks;
    callbacks.card = [](const core::SceneLayer& l, double scale) {
      return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1, 0.5f, 0),
                            0};
    };
    engine.render({&card}, roadFrame(), 96, 54, false, callbacks, 0, 0);
    // The engine is still alive here, so the line must have reached the file by the time render
    // returns.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    const std::string tail = " ms (on the GPU)";
    // Start, middle and end of the line are compared, leaving out the measured times. The size
    // test keeps the subtraction of unsigned sizes from wrapping on a short line.
    presented = line.rfind("3d 96x54: card ", 0) == 0 &&
                line.find(", gpu), shrink 0.0, upload + upright ") != std::string::npos &&
                line.size() > tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
  return presented ? 0 : 1;
}

// The timing switch is read once a process, so the frame runs in a fresh
// one.
TEST(Engine3dRasterRoadDeathTest, APresentedFrameIsNotedAsOnTheGpu) {
  // The threadsafe style starts the test program anew instead of only forking, so a switch already
  // read by another test does not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(presentWithTiming()), ::testing::ExitedWithCode(0), "");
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
  // Guards against parameters that leave the picture as it was, where equal results would prove
  // little.
  EXPECT_NE(expected, picture) << "the plane lies out of focus";
  auto context = gpu::Context::create(nullptr);
  for (const bool on : {false, true}) {
    RoadSwitch road(on);
    SceneEngine engine(context.get());
    // Filled with -1, so a pixel the blur leaves unwritten would differ from the reference.
    std::vector<float> got(picture.size(), -1.0f);
    // The same plane as in params, now as doubles. The 4, 6, 5, 0 in the call repeat focus,
    // amount, maxRadius and mode, and must follow a change made there.
    const double plane[3] = {params.ix, params.iy, params.i0};
    ASSERT_TRUE(engine.lensBlur(picture.data(), W, H, plane, 4, 6, 5, 0, got.data()));
    EXPECT_EQ(got, expected) << (on ? "on" : "off");
  }
}

} // namespace
} // namespace tarn::render
