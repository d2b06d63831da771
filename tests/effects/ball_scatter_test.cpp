/*
 * Renders flat, camera-facing layers through BallScatter and checks the result two ways: by the
 * pixels of the output texture, and by the balls that placed(i) lists for layer i of the latest
 * render. flatLayer builds a layer with a matching draw, and each test that uses it then changes
 * the fields it is about. In a placed Ball the tests take pos[0] and pos[1] as the position,
 * pos[2] as the radius, with 0 for a dropped ball, and col[3] as the alpha. Tests that compare
 * renders copy placed() before rendering again.
 */
#include "effects/ball_scatter.h"

#include "core/base/half.h"
#include "effect_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::effects {
namespace {

using test::context;
using test::float4;
using test::picture;

// A w × h layer of one colour, facing a camera at the origin at depth z,
// drawn pixel for pixel around the output's centre.
struct BallCase {
  BallLayer layer;
  BallDraw draw;
};

// The layer's centre lands on output (32, 32), so a 32 × 32 layer covers output pixels 16 to 48.
// The sample points in the tests rely on this.
BallCase flatLayer(double w, double h, float4 colour, double z = 500) {
  BallCase s;
  s.layer.card = picture(int(w), int(h), [&](int, int) { return colour; });
  s.layer.width = w;
  s.layer.height = h;
  s.layer.grid = 4;
  s.layer.size = 1;
  // Layer pixel (x, y) → camera (x − w/2, y − h/2, z).
  s.layer.layerToCamera = {1, 0, 0, -w / 2, 0, 1, 0, -h / 2, 0, 0, 1, z, 0, 0, 0, 1};
  s.draw.width = 64;
  s.draw.height = 64;
  s.draw.zoom = z; // one layer pixel to one output pixel at depth z
  s.draw.cx = s.draw.cy = 32;
  return s;
}

float4 pixel(const wgpu::Texture& t, int x, int y) {
  // Four half floats make a texel, hence the step of 4 * x.
  const std::uint16_t* p = t.row<const std::uint16_t>(y) + 4 * x;
  return {core::halfToFloat(p[0]), core::halfToFloat(p[1]), core::halfToFloat(p[2]),
          core::halfToFloat(p[3])};
}

double totalAlpha(const wgpu::Texture& t) {
  double sum = 0;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      sum += pixel(t, x, y).w;
  return sum;
}

TEST(BallScatterTest, GridCellsAreBoundedToAboutFourMillion) {
  struct Case {
    double w, h, grid, size;
    double cell;
    // Counts round up so that a partial cell still gets a ball: 100 / 8 = 12.5 gives 13, and 50 /
    // 8 = 6.25 gives 7.
    std::uint32_t across, down;
    // Half the cell's diagonal times size, so at size 1 a ball reaches the corners of its cell.
    double radius;
  } cases[] = {
      {4000, 4000, 1, 1, 2, 2000, 2000, 2 * 0.70710678},
      {100, 50, 8, 0.5, 8, 13, 7, 8 * 0.5 * 0.70710678},
      {100, 50, 0, 1, 1, 100, 50, 0.70710678}, // grid below 1 counts as 1
      {0, 50, 8, 1, 8, 0, 0, 0},               // nothing to place
  };
  for (const Case& c : cases) {
    BallLayer l;
    l.width = c.w;
    l.height = c.h;
    l.grid = c.grid;
    l.size = c.size;
    const BallGrid g = ballGrid(l);
    EXPECT_DOUBLE_EQ(g.cell, c.cell) << c.w << "x" << c.h;
    EXPECT_EQ(g.across, c.across) << c.w << "x" << c.h;
    EXPECT_EQ(g.down, c.down) << c.w << "x" << c.h;
    EXPECT_NEAR(g.radius, c.radius, 1e-9) << c.w << "x" << c.h;
  }
}

TEST(BallScatterTest, VanishKeepsFadesOrDropsBalls) {
  BallScatter balls(context());
  struct Case {
    double vanish;
    double whole, gone; // fractions of the balls
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {0.5, 0.45, 0.45}};
  // The fading band runs from 1.1 × vanish − 0.1 to 1.1 × vanish. At 0.5 that is 0.45 to 0.55,
  // leaving 0.45 of the balls on either side; at 0 and 1 the band falls outside the range 0 to 1.
  for (const Case& c : cases) {
    BallCase s = flatLayer(200, 200, {1, 1, 1, 1});
    s.layer.grid = 2;
    s.layer.vanish = c.vanish;
    balls.render({s.layer}, s.draw);
    const std::vector<Ball> placed = balls.placed(0);
    // Dropped balls stay in the list, so the count is that of the grid: 200 / 2 = 100 each way.
    ASSERT_EQ(placed.size(), 100u * 100u);
    int whole = 0, gone = 0;
    for (const Ball& b : placed) {
      whole += b.pos[2] > 0 && b.col[3] == 1;
      gone += b.pos[2] == 0;
    }
    EXPECT_NEAR(whole / 10000.0, c.whole, 0.03) << c.vanish;
    EXPECT_NEAR(gone / 10000.0, c.gone, 0.03) << c.vanish;
    // What is left between lies in the band of 0.1 below 1.1 × vanish.
    EXPECT_NEAR((10000 - whole - gone) / 10000.0, c.vanish == 0.5 ? 0.1 : 0, 0.03) << c.vanish;
  }
}

TEST(BallScatterTest, TheSameSeedRepeatsItsPattern) {
  BallScatter balls(context());
  BallCase s = flatLayer(64, 64, {0.5f, 0.2f, 0.1f, 1});
  s.layer.scatter = 6;
  s.layer.seed = 0;
  balls.render({s.layer}, s.draw);
  const std::vector<Ball> first = balls.placed(0);
  // The same object renders again, so state carried over between renders would show as a
  // difference.
  balls.render({s.layer}, s.draw);
  const std::vector<Ball> again = balls.placed(0);
  s.layer.seed = 7;
  balls.render({s.layer}, s.draw);
  const std::vector<Ball> other = balls.placed(0);
  ASSERT_EQ(first.size(), again.size());
  int moved = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].pos[0], again[i].pos[0]);
    ASSERT_EQ(first[i].pos[1], again[i].pos[1]);
    moved += first[i].pos[0] != other[i].pos[0];
  }
  // 64 / 4 = 16 cells each way make 256 balls, of which more than 128 must move.
  EXPECT_GT(moved, int(first.size()) / 2);
  // Negative seeds count as 0.
  s.layer.seed = -3;
  balls.render({s.layer}, s.draw);
  EXPECT_EQ(balls.placed(0)[5].pos[0], first[5].pos[0]);
}

TEST(BallScatterTest, AtEqualDepthTheHigherPriorityIsInFront) {
  BallScatter balls(context());
  // Luminance priority: white (1) beats dark blue, whichever comes first.
  const BallCase white = flatLayer(32, 32, {1, 1, 1, 1});
  const BallCase blue = flatLayer(32, 32, {0, 0, 0.3f, 1});
  for (bool whiteFirst : {true, false}) {
    std::vector<BallLayer> layers{white.layer, blue.layer};
    if (!whiteFirst) std::swap(layers[0], layers[1]);
    const wgpu::Texture out = balls.render(layers, white.draw);
    // Pixel 34 is the middle of a cell: 16 + 4 × 4 + 2.
    const float4 centre = pixel(out, 34, 34);
    EXPECT_NEAR(centre.x, 1, 1e-3) << whiteFirst;
    EXPECT_NEAR(centre.z, 1, 1e-3) << whiteFirst;
  }
  // A nearer ball still wins over a higher priority.
  BallCase nearBlue = flatLayer(32, 32, {0, 0, 0.3f, 1}, 400);
  // At depth 400 the layer is magnified by 500 / 400, so an offset of −12.8 still projects to −16
  // and both layers keep the same top left corner.
  nearBlue.layer.layerToCamera[3] = -16 * 400.0 / 500;
  nearBlue.layer.layerToCamera[7] = -16 * 400.0 / 500;
  const wgpu::Texture out = balls.render({white.layer, nearBlue.layer}, white.draw);
  EXPECT_LT(pixel(out, 32, 32).x, 0.01f);
}

TEST(BallScatterTest, DepthOfFieldSpreadsABallWithoutBrighteningIt) {
  BallScatter balls(context());
  BallCase s = flatLayer(8, 8, {1, 1, 1, 1});
  s.layer.grid = 8; // one ball
  const wgpu::Texture sharp = balls.render({s.layer}, s.draw);
  const double sharpTotal = totalAlpha(sharp);
  s.draw.dofAmount = 12;
  s.draw.dofFocus = 250; // |1 − 250 / 500| × 12 = 6 pixels
  s.draw.dofLargest = 20;
  const wgpu::Texture spread = balls.render({s.layer}, s.draw);
  const Ball b = balls.placed(0)[0];
  EXPECT_NEAR(b.ext[1], 6, 1e-4);
  EXPECT_GT(b.pos[2], 6);
  EXPECT_LT(b.col[3], 0.5f);
  EXPECT_NEAR(totalAlpha(spread), sharpTotal, 0.08 * sharpTotal);
  // The spread ball reaches further than the sharp one.
  EXPECT_EQ(pixel(sharp, 32 + 9, 32).w, 0);
  EXPECT_GT(pixel(spread, 32 + 9, 32).w, 0);
}

TEST(BallScatterTest, CardColoursAndTransparency) {
  BallScatter balls(context());
  // Left half red, right half transparent: balls only on the left, red.
  BallCase s = flatLayer(32, 32, {0, 0, 0, 0});
  s.layer.card = picture(32, 32, [](int x, int) {
    return x < 16 ? float4{1, 0, 0, 1} : float4{0, 0, 0, 0};
  });
  const wgpu::Texture out = balls.render({s.layer}, s.draw);
  // Both points are cell middles, 16 + 4 + 2 = 22 and 16 + 24 + 2 = 42, one in each half of the
  // card.
  const float4 left = pixel(out, 22, 34), right = pixel(out, 42, 34);
  EXPECT_NEAR(left.x, 1, 1e-3);
  EXPECT_NEAR(left.y, 0, 1e-3);
  EXPECT_EQ(right.w, 0);
  for (const Ball& b : balls.placed(0))
    if (b.pos[2] > 0) {
      // The card's red half ends at layer x = 16, which is output x = 32.
      EXPECT_LT(b.pos[0], 32);
    }
}

} // namespace
} // namespace tarn::effects
