// A small 2.5D composition drawn through the renderer and written as
// "scene-25d.png" for a person to look at: two textured planes crossing, a
// particle cloud with glow under depth of field, and a Ball Scatter layer.
#include "gfx/colour.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneFrame;
using core::SceneKind;
using core::SceneLayer;

constexpr int kW = 320, kH = 180;
constexpr double kZoom = 300;

// translate(x, y, z) × Ry(degrees) × translate(−w/2, −h/2, 0)
core::Mat4 placed(double w, double h, double degrees, double x, double y, double z) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  core::Mat4 m;
  m.m = {c, 0, s, x - c * w / 2, 0, 1, 0, y - h / 2, -s, 0, c, z + s * w / 2, 0, 0, 0, 1};
  return m;
}

core::Mat3 throughCamera(const core::Mat4& M) {
  const auto& m = M.m;
  const double cx = kW / 2.0, cy = kH / 2.0;
  core::Mat3 h;
  h.m = {kZoom * m[0] + cx * m[8],
         kZoom * m[1] + cx * m[9],
         kZoom * m[3] + cx * m[11],
         kZoom * m[4] + cy * m[8],
         kZoom * m[5] + cy * m[9],
         kZoom * m[7] + cy * m[11],
         m[8],
         m[9],
         m[11]};
  return h;
}

// A 160 × 160 checker of two colours as a nested composition.
SceneLayer checker(core::Color a, core::Color b) {
  auto nested = std::make_shared<SceneFrame>(frameWith(160, 160, {}));
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      nested->layers.push_back(solidLayer(i * 40, j * 40, 40, 40, (i + j) % 2 ? a : b));
  SceneLayer l = layerOf(SceneKind::Comp, 160, 160);
  l.nested = nested;
  return l;
}

SceneLayer inSpace(SceneLayer l, double degrees, double x, double y, double z) {
  l.threeD = true;
  l.world = placed(l.size.x, l.size.y, degrees, x, y, z);
  l.matrix = throughCamera(l.world);
  return l;
}

SceneFrame scene() {
  SceneFrame f = frameWith(kW, kH, {});
  f.background = {0.05, 0.05, 0.08, 1};
  f.render.engine = 2;
  f.camera.zoom = kZoom;
  f.camera.centerX = kW / 2.0;
  f.camera.centerY = kH / 2.0;
  f.camera.dofEnabled = true;
  f.camera.dofTypeFlag = false;
  f.camera.dofFocus = 600;
  f.camera.dofAmount = 30;
  // Ball Scatter layer far behind, left.
  SceneLayer balls = inSpace(checker({1, 0.8, 0.1, 1}, {0.1, 0.6, 1, 1}), 20, -260, -10, 900);
  balls.ballScatter = core::SceneBallScatter{};
  balls.ballScatter->grid = 10;
  balls.ballScatter->size = 0.9;
  f.layers.push_back(balls);
  // Two checkers crossing at the focus distance.
  f.layers.push_back(inSpace(checker({0.9, 0.2, 0.2, 1}, {1, 1, 1, 1}), 40, 40, 0, 600));
  f.layers.push_back(inSpace(checker({0.2, 0.8, 0.3, 1}, {0.1, 0.1, 0.1, 1}), -40, 40, 0, 600));
  // A particle cloud, partly in front of the focus.
  SceneLayer cloud = layerOf(SceneKind::Particles, 0, 0);
  cloud.threeD = true;
  cloud.particleCount = 600;
  cloud.particleSize = 10;
  cloud.spaceWidth = 700;
  cloud.spaceHeight = 350;
  cloud.spaceDepth = 500;
  cloud.particleColor = {1, 0.7, 0.3, 0.9};
  cloud.particleSoftEdge = 0.5;
  cloud.glowIntensity = 1.5;
  cloud.glowSize = 30;
  cloud.world.m[3] = 0;
  cloud.world.m[11] = 650;
  cloud.matrix = throughCamera(cloud.world);
  f.layers.push_back(cloud);
  return f;
}

std::string save(const gfx::ImageRef& image, const std::string& name, std::string* error) {
  media::VideoFrame frame;
  frame.width = image->width();
  frame.height = image->height();
  frame.pixels8.resize(std::size_t(frame.width) * std::size_t(frame.height) * 4);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const gfx::Color4f p = image->readPixel(x, y);
      const float c[3] = {p.r, p.g, p.b};
      std::uint8_t* o = &frame.pixels8[(std::size_t(y) * std::size_t(frame.width) + x) * 4];
      for (int k = 0; k < 3; ++k)
        o[k] = std::uint8_t(std::lround(
            std::min(std::max(core::linearToSrgb(std::max(c[k], 0.0f)), 0.0), 1.0) * 255));
      o[3] = 255;
    }
  const std::filesystem::path folder = tarn::testing::keptFolder("render-pictures");
  const std::string file = (folder / name).string();
  if (!media::savePng(file, frame, error)) return {};
  return file;
}

TEST(Scene25DPictureTest, CrossingPlanesParticlesAndBalls) {
  Renderer renderer(sharedContext());
  const SceneFrame f = scene();
  View v = viewFor(kW, kH);
  v.background = true;
  const FrameResult result = renderer.render(f, v);
  ASSERT_TRUE(result.image);
  std::string error;
  const std::string file = save(result.image, "scene-25d.png", &error);
  ASSERT_FALSE(file.empty()) << error;
  std::printf("2.5D scene written to %s\n", file.c_str());

  // The crossing: the two checkers meet at x = 40 (screen 160 + 300 × 40 / 600
  // = 180). Left of it the green-black checker is in front, right of it the
  // red-white one; sample a row a few pixels each side.
  auto dominant = [&](int x, int y) {
    const gfx::Color4f p = result.image->readPixel(x, y);
    return std::pair{p.r, p.g};
  };
  int greenLeft = 0, redRight = 0;
  for (int y = 60; y < 120; y += 4) {
    const auto [lr, lg] = dominant(172, y);
    const auto [rr, rg] = dominant(188, y);
    greenLeft += lg > lr + 0.05f || (lr < 0.05f && lg < 0.05f); // green or black squares
    redRight += rr > rg + 0.05f || (rr > 0.5f && rg > 0.5f);    // red or white squares
  }
  EXPECT_GE(greenLeft, 12);
  EXPECT_GE(redRight, 12);

  // The Ball Scatter layer, far left: balls with gaps of background between.
  int lit = 0, dark = 0;
  for (int x = 20; x < 90; ++x) {
    const gfx::Color4f p = result.image->readPixel(x, 90);
    lit += (p.r + p.g + p.b) > 0.3f;
    dark += (p.r + p.g + p.b) < 0.05f;
  }
  EXPECT_GT(lit, 5);
  EXPECT_GT(dark, 2);

  // Without the particle layer the picture loses warm light somewhere.
  SceneFrame noCloud = f;
  noCloud.layers.pop_back();
  const gfx::ImageRef plain = renderer.render(noCloud, v).image;
  double difference = 0;
  for (int y = 0; y < kH; y += 2)
    for (int x = 0; x < kW; x += 2)
      difference += std::abs(result.image->readPixel(x, y).r - plain->readPixel(x, y).r);
  EXPECT_GT(difference, 10);
}

} // namespace
} // namespace tarn::render
