#include "effect_fixture.h"
#include "effects/prelude.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

// A grey picture, half transparent in its left column, fully transparent in
// its top row.
wgpu::Texture greyCard(int w, int h) {
  return picture(w, h, [](int x, int y) {
    if (y == 0) return float4{};
    return x == 0 ? solid(0.5f, 0.5f) : solid(0.5f);
  });
}

TEST(Vignette, AmountZeroLeavesThePictureAndAlphaNeverChanges) {
  const wgpu::Texture card = greyCard(32, 20);
  const wgpu::Texture same =
      runEffect(effectOf("tarn.vignette", {{"vignette.amount", 0.0}}, 32, 20), card);
  EXPECT_TRUE(samePixels(same, card));

  const wgpu::Texture faded = runEffect(
      effectOf("tarn.vignette",
               {{"vignette.amount", 100.0}, {"vignette.color", core::Color{1, 0, 0, 1}}}, 32, 20),
      card);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(texel(faded, x, y).w, texel(card, x, y).w) << x << "," << y;
  // The transparent row stays transparent although the colour is red.
  EXPECT_EQ(texel(faded, 0, 0).x, 0.0f);
  // The corner is moved to red; the centre keeps its grey.
  EXPECT_GT(texel(faded, 31, 19).x, 0.9f);
  EXPECT_LT(texel(faded, 31, 19).y, 0.05f);
  EXPECT_FLOAT_EQ(texel(faded, 16, 10).x, 0.5f);
}

TEST(Vignette, MidpointZeroPutsTheEdgeAtAThirdOfTheHalfAxes) {
  // Feather 0 and midpoint 0: fully faded from 0.35 of the half axes on.
  const core::SceneEffect e =
      effectOf("tarn.vignette",
               {{"vignette.amount", 100.0}, {"vignette.midpoint", 0.0}, {"vignette.feather", -5.0}},
               100, 100);
  const wgpu::Texture out = runEffect(e, picture(100, 100, [](int, int) { return solid(1); }));
  // Texel 50 + 15 lies 0.31 of the half axis out (inside), texel 50 + 19 0.39 (outside).
  EXPECT_FLOAT_EQ(texel(out, 65, 50).x, 1.0f);
  EXPECT_FLOAT_EQ(texel(out, 69, 50).x, 0.0f);
}

TEST(Vignette, RoundnessShapesTheFade) {
  const wgpu::Texture white = picture(80, 40, [](int, int) { return solid(1); });
  const auto at = [&](double roundness, int x, int y) {
    const core::SceneEffect e = effectOf(
        "tarn.vignette", {{"vignette.amount", 100.0}, {"vignette.roundness", roundness}}, 80, 40);
    return texel(runEffect(e, white), x, y).x;
  };
  // +100: a circle, so equal distances across and down fade alike although
  // the layer is twice as wide as it is high.
  EXPECT_NEAR(at(100, 40 + 12, 20), at(100, 40, 20 + 12), 1e-5f);
  EXPECT_NE(at(0, 40 + 12, 20), at(0, 40, 20 + 12));
  // −100: nearly a rectangle, so the diagonal keeps more light than an ellipse.
  EXPECT_GT(at(-100, 40 + 26, 20 + 13), at(0, 40 + 26, 20 + 13) + 0.1f);
}

// A bright square on an opaque black ground.
wgpu::Texture brightSquare(int size, int from, int to, float value) {
  return picture(size, size, [=](int x, int y) {
    return x >= from && x < to && y >= from && y < to ? solid(value) : solid(0);
  });
}

TEST(Halation, KeepHighlightsGlowsOnlyAroundABrightArea) {
  const wgpu::Texture card = brightSquare(96, 28, 68, 1.0f);
  const core::SceneEffect e = effectOf("tarn.halation", {{"halation.size", 4.0}}, 96, 96);
  const wgpu::Texture out = runEffect(e, card);
  // Inside, far from the border, the halo gives back what was taken out.
  const float4 inside = texel(out, 48, 48);
  EXPECT_NEAR(inside.x, 1.0f, 2e-3f);
  EXPECT_NEAR(inside.z, 1.0f, 2e-3f);
  // Just outside the border the black ground glows red-orange.
  const float4 rim = texel(out, 70, 48);
  EXPECT_GT(rim.x, 0.01f);
  EXPECT_GT(rim.x, rim.y);
  EXPECT_GT(rim.y, rim.z);
  // Far away nothing arrives.
  EXPECT_LT(texel(out, 2, 2).x, 1e-4f);
}

TEST(Halation, ViewShowsTheHalationAloneOverBlack) {
  const wgpu::Texture card = brightSquare(64, 24, 40, 2.0f);
  const wgpu::Texture out =
      runEffect(effectOf("tarn.halation", {{"halation.view", std::int64_t(1)}}, 64, 64), card);
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; x += 7)
      ASSERT_EQ(texel(out, x, y).w, 1.0f);
  EXPECT_GT(texel(out, 32, 32).x, 0.1f);
}

TEST(Halation, TransparentPictureTakesAlphaOnlyWhereTheHaloReaches) {
  const wgpu::Texture card = picture(64, 64, [](int x, int y) {
    return x >= 28 && x < 36 && y >= 28 && y < 36 ? solid(3.0f) : float4{};
  });
  const wgpu::Texture out =
      runEffect(effectOf("tarn.halation",
                         {{"halation.size", 4.0}, {"halation.keepHighlights", false}}, 64, 64),
                card);
  EXPECT_EQ(texel(out, 0, 0).w, 0.0f);
  EXPECT_GT(texel(out, 38, 32).w, 0.0f);
  EXPECT_LT(texel(out, 38, 32).w, 1.0f);
}

TEST(Halation, ThresholdOneWithoutSoftnessIgnoresGrey) {
  // Display grey 0.9 stays below a linear threshold of 1; light at 2 passes.
  const Params p{{"halation.threshold", 1.0},
                 {"halation.softness", 0.0},
                 {"halation.view", std::int64_t(1)},
                 {"halation.size", 2.0}};
  const float grey = k::srgbDecode1(0.9f);
  const wgpu::Texture dim =
      runEffect(effectOf("tarn.halation", p, 32, 32), brightSquare(32, 8, 24, grey));
  const wgpu::Texture hot =
      runEffect(effectOf("tarn.halation", p, 32, 32), brightSquare(32, 8, 24, 2.0f));
  EXPECT_EQ(texel(dim, 16, 16).x, 0.0f);
  EXPECT_GT(texel(hot, 16, 16).x, 0.5f);
}

TEST(Halation, HugeSizesStillGiveAPicture) {
  // Sizes far past the slider (a damaged file, an expression) once made a
  // blur radius past the largest int.
  const wgpu::Texture card = brightSquare(24, 8, 16, 2.0f);
  for (double size : {1e9, 3e9, 1e30, double(INFINITY)}) {
    const wgpu::Texture out =
        runEffect(effectOf("tarn.halation", {{"halation.size", size}}, 24, 24), card);
    for (const float4& p : pixels(out))
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                  std::isfinite(p.w))
          << size;
  }
}

TEST(Halation, PaddingReachesTwoAndAHalfWidestSigmasAndStopsAt1000) {
  Effect* h = registry().get("tarn.halation");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->padding(effectOf("tarn.halation", {}), 1), 55);
  EXPECT_EQ(h->padding(effectOf("tarn.halation", {{"halation.size", -3.0}}), 1), 0);
  EXPECT_EQ(h->padding(effectOf("tarn.halation", {{"halation.size", 1e6}}), 1), 1000);
}

} // namespace
} // namespace tarn::effects
