#include "pattern_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

core::SceneEffect bounds(Params params, double w, double h) {
  core::SceneEffect e;
  e.params = std::move(params);
  e.boundsWidth = w;
  e.boundsHeight = h;
  return e;
}

TEST(LiquidFlow, PlainBandsByHand) {
  // No warp, contrast 1 and no spread: the three bands are equal, so Kinetic
  // Metal gives white scaled by sin(f.x · density) / 2 + 1/2, and with the
  // position at the centre f.x is the column's fraction u.
  const Params params = {{"liquidFlow.distortion", 0.0},
                         {"liquidFlow.contrast", 1.0},
                         {"liquidFlow.spread", 0.0},
                         {"liquidFlow.density", std::numbers::pi / 2}};
  const wgpu::Texture card = solid(6, 6, {0.2f, 0.4f, 0.6f, 0.5f}); // never read
  const wgpu::Texture out = render("tarn.liquidFlow", bounds(params, 4, 4), card);
  // The 4 × 4 frame sits at (1, 1); the border is transparent.
  EXPECT_EQ(texel(out, 0, 2).w, 0.0f);
  EXPECT_EQ(texel(out, 5, 5).w, 0.0f);
  EXPECT_EQ(texel(out, 0, 2).x, 0.0f);
  EXPECT_NEAR(texel(out, 4, 2).x, 1.0f, 1e-5);         // u = 1
  EXPECT_NEAR(texel(out, 1, 2).x, linear(0.5f), 1e-5); // u = 0
  EXPECT_NEAR(texel(out, 2, 3).y, linear(float(std::sin(std::numbers::pi / 6) * 0.5 + 0.5)),
              1e-5); // u = 1/3
  EXPECT_EQ(texel(out, 2, 3).w, 1.0f);
}

TEST(LiquidFlow, MixZeroShowsTheBaseAndPresetsClamp) {
  const wgpu::Texture card = solid(4, 4, {});
  const wgpu::Texture base = render(
      "tarn.liquidFlow",
      bounds({{"liquidFlow.mix", 0.0}, {"liquidFlow.baseColor", core::Color{0.5, 0.25, 1, 0.3}}}, 4,
             4),
      card);
  // 8-bit quantised: 0.5 → 128/255, 0.25 → 64/255; opaque whatever the alpha.
  EXPECT_NEAR(texel(base, 1, 1).x, linear(128 / 255.0f), 1e-6);
  EXPECT_NEAR(texel(base, 1, 1).y, linear(64 / 255.0f), 1e-6);
  EXPECT_NEAR(texel(base, 1, 1).z, 1.0f, 1e-6);
  EXPECT_EQ(texel(base, 1, 1).w, 1.0f);

  const auto withPreset = [&](std::int64_t preset) {
    return render("tarn.liquidFlow", bounds({{"liquidFlow.preset", preset}}, 4, 4), card);
  };
  EXPECT_TRUE(samePixels(withPreset(12), withPreset(9)));
  EXPECT_TRUE(samePixels(withPreset(-3), withPreset(0)));
  EXPECT_FALSE(samePixels(withPreset(1), withPreset(0)));
}

TEST(LiquidFlow, DetailRoundsHalfUpAndKeepsOneStep) {
  const wgpu::Texture card = solid(8, 8, {});
  const auto withDetail = [&](double detail) {
    return render("tarn.liquidFlow", bounds({{"liquidFlow.detail", detail}}, 8, 8), card);
  };
  EXPECT_TRUE(samePixels(withDetail(2.4), withDetail(2)));
  EXPECT_TRUE(samePixels(withDetail(2.5), withDetail(3)));
  EXPECT_FALSE(samePixels(withDetail(2), withDetail(3)));
  EXPECT_TRUE(samePixels(withDetail(-1), withDetail(1)));
  // A huge Detail from a file or an expression takes the most steps there
  // are (64) instead of looping for ever.
  const wgpu::Texture most = withDetail(64);
  EXPECT_FALSE(samePixels(most, withDetail(63)));
  for (double detail : {1e30, double(INFINITY), 1e12})
    EXPECT_TRUE(samePixels(withDetail(detail), most)) << detail;
}

// An opaque card of display grey 0.5, the layer filling the texture.
wgpu::Texture flowGreyCard(int w, int h) {
  const float g = linear(0.5f);
  return solid(w, h, {g, g, g, 1});
}

TEST(LightSweep, SurfaceBandFollowsAngleAndPosition) {
  const Params surfaceOnly = {{"lightSweep.edge", false}, {"lightSweep.surfaceIntensity", 1.0}};
  // Angle 0: a horizontal band through the middle row, whatever the position.
  Params flat = surfaceOnly;
  flat.push_back({"lightSweep.angle", 0.0});
  flat.push_back({"lightSweep.position", 0.3});
  const wgpu::Texture across = render("tarn.lightSweep", bounds(flat, 5, 5), flowGreyCard(5, 5));
  EXPECT_NEAR(texel(across, 1, 2).x, 1.0f, 1e-5);
  EXPECT_NEAR(texel(across, 1, 0).x, linear(0.5f), 1e-5);
  // Angle 90 and position 0.5: a vertical band on the right edge.
  Params upright = surfaceOnly;
  upright.push_back({"lightSweep.angle", 90.0});
  upright.push_back({"lightSweep.position", 0.5});
  const wgpu::Texture right = render("tarn.lightSweep", bounds(upright, 5, 5), flowGreyCard(5, 5));
  EXPECT_NEAR(texel(right, 4, 1).x, 1.0f, 1e-5);
  EXPECT_NEAR(texel(right, 0, 1).x, linear(0.5f), 1e-5);
  EXPECT_EQ(texel(right, 4, 1).w, 1.0f);
  // Linear curve, spread 1 (radius 0.501): halfway out it brightens by half.
  Params linearCurve = flat;
  linearCurve.push_back({"lightSweep.curve", std::int64_t(1)});
  linearCurve.push_back({"lightSweep.surfaceSpread", 1.0});
  const wgpu::Texture ramp =
      render("tarn.lightSweep", bounds(linearCurve, 5, 5), flowGreyCard(5, 5));
  // Row 1: v = 0.75, distance 0.25, falloff 1 − 0.25 / 0.501.
  const float w = 1 - 0.25f / 0.501f;
  EXPECT_NEAR(texel(ramp, 0, 1).x, linear(0.5f + 0.5f * w), 1e-5);
}

TEST(LightSweep, EdgeSweepLightsTheRimOnly) {
  // A 21 × 21 opaque square in a 27 × 27 texture.
  const float g = linear(0.5f);
  const wgpu::Texture card = picture(27, 27, [g](int x, int y) {
    const bool inside = x >= 3 && x < 24 && y >= 3 && y < 24;
    return inside ? float4{g, g, g, 1} : float4{0.7f, 0, 0, 0};
  });
  const Params edgeOnly = {{"lightSweep.surface", false}, {"lightSweep.edgeSpread", 20.0}};
  const wgpu::Texture out = render("tarn.lightSweep", bounds(edgeOnly, 27, 27), card);
  EXPECT_GT(texel(out, 3, 13).x, g + 0.2f);   // the rim
  EXPECT_NEAR(texel(out, 13, 13).x, g, 1e-5); // the middle
  EXPECT_EQ(texel(out, 0, 0).x, 0.7f);        // transparent passes as it is
  EXPECT_EQ(texel(out, 3, 13).w, 1.0f);
  // Both sweeps off: a display round trip.
  const wgpu::Texture off =
      render("tarn.lightSweep",
             bounds({{"lightSweep.surface", false}, {"lightSweep.edge", false}}, 27, 27), card);
  EXPECT_LT(maxDifference(off, card), 1e-5);
}

TEST(LightSweep, CurvesAboveTheMenuActAsEaseIn) {
  const Params a = {{"lightSweep.curve", std::int64_t(7)}, {"lightSweep.surfaceSpread", 1.0}};
  const Params b = {{"lightSweep.curve", std::int64_t(3)}, {"lightSweep.surfaceSpread", 1.0}};
  EXPECT_TRUE(samePixels(render("tarn.lightSweep", bounds(a, 6, 6), flowGreyCard(6, 6)),
                         render("tarn.lightSweep", bounds(b, 6, 6), flowGreyCard(6, 6))));
}

} // namespace
} // namespace tarn::effects
