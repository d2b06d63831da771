/*
 * Checks how a scene frame and its layers turn into the data for drawing balls, and then the drawn
 * picture itself. The view, card record and depth buffer tests only compare numbers, while the
 * fixture's tests render on a GPU context and look at the alpha around the picture's middle. Both
 * kinds use the camera of frameWithCamera(), so changing it shifts the expected numbers as well as
 * where the balls appear.
 */
#include "render/engine3d/ball_scatter_3d.h"

#include "gpu/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace tarn::render {
namespace {

// Only the size is set in info, so the bytes, four floats a pixel, have to fit the pixel format
// ImageInfo starts with.
gfx::ImageRef white(int w, int h) {
  gfx::ImageInfo info;
  info.width = w;
  info.height = h;
  std::vector<float> px(std::size_t(w) * h * 4, 1.0f);
  std::vector<std::byte> bytes(px.size() * sizeof(float));
  std::memcpy(bytes.data(), px.data(), bytes.size());
  return gfx::Image::make(info, std::move(bytes));
}

// The view moves (960, 540, 0) to (0, 0, 1000). The plane z = 0 is thus as far away as the zoom,
// and one unit on it covers one composition pixel.
core::SceneFrame frameWithCamera() {
  core::SceneFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1000;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
  return frame;
}

TEST(Engine3dBallScatter, ViewScalesTheCompositionAndKeepsDepthOfFieldOutOfTheViewport) {
  core::SceneFrame frame = frameWithCamera();
  frame.camera.dofEnabled = true;
  frame.camera.dofAmount = 20;
  frame.camera.dofFocus = 800;
  frame.camera.dofRange = 2;
  struct Case {
    const char* name;
    bool dof;
    double amount;
    bool viewport;
    double blur, focus, largest;
    int range;
  };
  // The target is half the composition's size, so an amount of 20 becomes a blur of 10, while
  // focus and range pass unscaled. Whenever the blur is off, for whichever reason, all four values
  // fall back to the same neutral set: 0, 1, 0, 0.
  const Case cases[] = {
      {"render", true, 20, false, 10, 800, 32, 2},
      {"viewport", true, 20, true, 0, 1, 0, 0},
      {"no amount", true, 0, false, 0, 1, 0, 0},
      {"off", false, 20, false, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    frame.camera.dofEnabled = c.dof;
    frame.camera.dofAmount = c.amount;
    const effects::BallDraw d = ballView(frame, 960, 540, c.viewport);
    EXPECT_EQ(d.width, 960) << c.name;
    EXPECT_DOUBLE_EQ(d.a, 0.5) << c.name;
    EXPECT_DOUBLE_EQ(d.d, 0.5) << c.name;
    EXPECT_EQ(d.b, 0) << c.name;
    EXPECT_EQ(d.zoom, 1000) << c.name;
    EXPECT_DOUBLE_EQ(d.dofAmount, c.blur) << c.name;
    EXPECT_DOUBLE_EQ(d.dofFocus, c.focus) << c.name;
    EXPECT_DOUBLE_EQ(d.dofLargest, c.largest) << c.name;
    EXPECT_EQ(d.dofRange, c.range) << c.name;
  }
}

TEST(Engine3dBallScatter, CardRecordMeasuresPixelsPerUnitAndPlacesTheLayer) {
  core::SceneLayer layer;
  layer.size = {900, 300};
  layer.origin = {-5, 7};
  layer.world.m[3] = 40;
  layer.opacity = 0.7;
  layer.ballScatter = core::SceneBallScatter{};
  layer.ballScatter->grid = 12;
  layer.ballScatter->axis = 1;
  const core::SceneFrame frame = frameWithCamera();
  // The padding lies on both sides of the card: (1000 - 2 * 50) / 900 = 1 pixel per unit. The last
  // check has no padding, which leaves 500 / 900.
  const auto ball = ballCardRecord(layer, frame.camera, wgpu::Texture{}, 1000, 50);
  EXPECT_DOUBLE_EQ(ball.cardScale, 1);
  EXPECT_EQ(ball.cardPad, 50);
  EXPECT_EQ(ball.originX, -5);
  EXPECT_EQ(ball.height, 300);
  EXPECT_EQ(ball.layerToCamera[3], 40 - 960); // camera after layer
  EXPECT_EQ(ball.layerToCamera[11], 1000);
  EXPECT_EQ(ball.opacity, 0.7);
  EXPECT_EQ(ball.grid, 12);
  EXPECT_EQ(ball.axis, 1);
  EXPECT_DOUBLE_EQ(ballCardRecord(layer, frame.camera, wgpu::Texture{}, 500, 0).cardScale,
                   500.0 / 900);
}

TEST(Engine3dBallScatter, OnlyWholeDepthBuffersAreUsed) {
  // Six floats fill 3 × 2 exactly and are more than 2 × 2 needs, which is accepted; 4 × 2 would
  // need eight. An empty width is refused although it needs no floats.
  const std::vector<float> six(6, 1.0f);
  EXPECT_TRUE(depthBufferUsable(&six, 3, 2));
  EXPECT_TRUE(depthBufferUsable(&six, 2, 2));
  EXPECT_FALSE(depthBufferUsable(&six, 4, 2));
  EXPECT_FALSE(depthBufferUsable(&six, 0, 2));
  EXPECT_FALSE(depthBufferUsable(nullptr, 3, 2));
}

class Engine3dBallScatterRender : public ::testing::Test {
protected:
  // Made on first use and then shared by the fixture's tests, as the static lives until the
  // program ends.
  static gpu::Context& context() {
    static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
    return *ctx;
  }
  void SetUp() override {
    frame = frameWithCamera();
    layer.id = 3;
    layer.threeD = true;
    layer.size = {200, 200};
    layer.world.m[3] = 860; // the layer's middle at the composition's middle
    layer.world.m[7] = 440;
    layer.ballScatter = core::SceneBallScatter{};
    layer.ballScatter->grid = 10;
    // The card is asked for at scale 1 although the target is half the composition's size. The
    // check runs only when a render calls back.
    callbacks.card = [](const core::SceneLayer&, double scale) {
      EXPECT_EQ(scale, 1);
      return Engine3D::Card{white(200, 200), 0};
    };
  }
  // The largest alpha around the picture's middle.
  static float middleAlpha(const gfx::ImageRef& picture) {
    // A missing picture counts as empty, so the checks for low alpha also pass when render returns
    // none.
    if (!picture) return 0;
    float most = 0;
    // The 40 × 40 pixels around (480, 270), the middle of a 960 × 540 target. Taking the largest
    // alpha keeps gaps between balls from mattering.
    for (int y = 250; y < 290; ++y)
      for (int x = 460; x < 500; ++x)
        most = std::max(most, picture->readPixel(x, y).a);
    return most;
  }
  core::SceneFrame frame;
  core::SceneLayer layer;
  Engine3D::Callbacks callbacks;
};

TEST_F(Engine3dBallScatterRender, BallsShowInFrontOfTheSceneAndHideBehindIt) {
  BallScatter3D balls(context());
  BallTarget target{960, 540};
  EXPECT_GT(middleAlpha(balls.render({&layer}, callbacks, frame, false, target)), 0.5f);

  // The balls are 10 scene units away: a scene at 5 hides them, one at 50
  // does not.
  std::vector<float> near(960 * 540, 5.0f), far(960 * 540, 50.0f);
  // The target only points at the depths, so the vectors must stay alive during each render.
  target.depth = &near;
  target.depthWidth = 960;
  target.depthHeight = 540;
  EXPECT_LT(middleAlpha(balls.render({&layer}, callbacks, frame, false, target)), 0.01f);
  target.depth = &far;
  EXPECT_GT(middleAlpha(balls.render({&layer}, callbacks, frame, false, target)), 0.5f);
  // A depth buffer too short for its size is left out.
  std::vector<float> shortNear(100, 5.0f);
  // The size still says 960 × 540. If the depths of 5 were used, they would hide the balls, so
  // visible balls show that the buffer was ignored.
  target.depth = &shortNear;
  EXPECT_GT(middleAlpha(balls.render({&layer}, callbacks, frame, false, target)), 0.5f);
}

TEST_F(Engine3dBallScatterRender, LayersWithoutPicturesAreSkipped) {
  BallScatter3D balls(context());
  const BallTarget target{960, 540};
  // With no card callback there is no picture for the layer, and the render must go on without it.
  Engine3D::Callbacks none;
  EXPECT_LT(middleAlpha(balls.render({&layer}, none, frame, false, target)), 0.01f);
  // No ball-scatter layers at all still runs.
  EXPECT_LT(middleAlpha(balls.render({}, callbacks, frame, false, target)), 0.01f);
}

} // namespace
} // namespace tarn::render
