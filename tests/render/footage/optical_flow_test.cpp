/*
 * Checks the optical flow's pyramid geometry and the in-between frames it produces, on small
 * synthetic pictures written texel by texel. One helper fills a texture from a function of x and
 * y, another draws a soft disc with it, and a third compares two textures exactly. The
 * interpolation tests pass two such frames and a time from 0 to 1, then read the output texture's
 * rows directly. Each test builds its own flow object on the shared test context.
 */
#include "render/footage/optical_flow.h"

#include "footage_fixture.h"
#include "gpu/shader_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace tarn::render {
namespace {

using gpu::cpu::float4;
using test::context;

wgpu::Texture frame(int w, int h, const std::function<float4(int, int)>& f) {
  wgpu::Texture t = context().makeTexture(w, h, "frame");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.row<float4>(y)[x] = f(x, y);
  return t;
}

// A soft bright disc centred at (cx, cy) on grey.
wgpu::Texture disc(int w, int h, float cx, float cy) {
  return frame(w, h, [=](int x, int y) {
    // The half texel measures from texel centres, so a whole-number centre lies on a corner
    // between four texels. Brightness falls smoothly from 0.8 at the centre towards 0.2; at
    // distance 3 it is about 0.56.
    const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
    const float v = 0.2f + 0.6f * std::exp(-d * d / 18.0f);
    return float4{v, v, v, 1.0f};
  });
}

// Compares with no tolerance and loops over the size of a, so b must be at least as large.
bool same(const wgpu::Texture& a, const wgpu::Texture& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const float4 p = a.row<float4>(y)[x], q = b.row<float4>(y)[x];
      if (!(p == q)) return false;
    }
  return true;
}

TEST(OpticalFlow, PyramidSizes) {
  struct Case {
    int width, height;
    double scale;
    std::vector<std::pair<int, int>> levels;
  };
  // Each level halves the one before, rounding up: 135 gives 68 and 17 gives 9. The lists end
  // where another halving would take the short side from 9 or 8 down to 5 or 4.
  const Case cases[] = {
      {1920,
       1080,
       2.0,
       {{960, 540}, {480, 270}, {240, 135}, {120, 68}, {60, 34}, {30, 17}, {15, 9}}},
      {10, 10, 1.0, {{10, 10}}},
      {640, 64, 1.0, {{640, 64}, {320, 32}, {160, 16}, {80, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    OpticalFlow flow(context());
    const wgpu::Texture a = context().makeTexture(c.width, c.height, "a");
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    // The texture is never filled, since only the sizes are checked, and they are read without
    // submitting the encoder.
    flow.computeFlow(encoder, a, a);
    EXPECT_EQ(flow.scale(), c.scale);
    std::vector<std::pair<int, int>> sizes;
    for (const auto& level : flow.levels())
      sizes.emplace_back(level.width, level.height);
    EXPECT_EQ(sizes, c.levels);
  }
}

TEST(OpticalFlow, EndsAreTheFramesExactly) {
  OpticalFlow flow(context());
  const wgpu::Texture a = disc(48, 32, 18, 16), b = disc(48, 32, 22, 15);
  const wgpu::Texture out = context().makeTexture(48, 32, "out");
  flow.interpolate(a, b, 0.0f, out);
  EXPECT_TRUE(same(out, a));
  flow.interpolate(a, b, 1.0f, out);
  EXPECT_TRUE(same(out, b));
}

TEST(OpticalFlow, FollowsAMovingDisc) {
  // The disc moves 4 texels right: half way it lies 2 texels right of A's.
  OpticalFlow flow(context());
  const wgpu::Texture a = disc(48, 32, 20, 16), b = disc(48, 32, 24, 16);
  const wgpu::Texture out = context().makeTexture(48, 32, "out");
  flow.interpolate(a, b, 0.5f, out);
  const wgpu::Texture expected = disc(48, 32, 22, 16);
  float worst = 0, blend = 0;
  // Columns 10 to 33 lie symmetrically about the expected centre at 22.
  for (int x = 10; x < 34; ++x) {
    const float got = out.row<float4>(16)[x].x;
    worst = std::max(worst, std::fabs(got - expected.row<float4>(16)[x].x));
    blend = std::max(blend, std::fabs(0.5f * (a.row<float4>(16)[x].x + b.row<float4>(16)[x].x) -
                                      expected.row<float4>(16)[x].x));
  }
  // The cross-fade is off by about 0.113 at columns 21 and 22, so this limit is the stricter of
  // the two.
  EXPECT_LT(worst, 0.04f);
  EXPECT_LT(worst, blend / 2); // far closer than a plain cross-fade
}

TEST(OpticalFlow, WhereFramesDisagreeTheNearerOneWins) {
  // Flat frames have no motion to find; a colour difference of 0.5 makes
  // t = 0.49 show A alone and t = 0.5 show B alone.
  OpticalFlow flow(context());
  const wgpu::Texture a = frame(20, 20, [](int, int) { return float4{0.1f, 0.1f, 0.1f, 1}; });
  const wgpu::Texture b = frame(20, 20, [](int, int) { return float4{0.6f, 0.1f, 0.1f, 1}; });
  const wgpu::Texture out = context().makeTexture(20, 20, "out");
  flow.interpolate(a, b, 0.49f, out);
  EXPECT_TRUE(same(out, a));
  flow.interpolate(a, b, 0.5f, out);
  EXPECT_TRUE(same(out, b));
}

} // namespace
} // namespace tarn::render
