#include "image_fixture.h"

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

wgpu::Texture varied(int w, int h) {
  return picture(w, h, [](int x, int y) {
    return display(float((x * 5 + y * 3) % 11) / 10, float((x + 2 * y) % 7) / 6, 0.3f, 1);
  });
}

TEST(LensBlur, NothingToBlurReturnsTheSource) {
  const wgpu::Texture card = varied(16, 12);
  EXPECT_TRUE(samePixels(
      runEffect(effectOf("tarn.lensBlur", {{"lensBlur.strength", 0.0}}, 16, 12), card), card));
  const core::SceneEffect strong = effectOf("tarn.lensBlur", {{"lensBlur.strength", 20.0}}, 16, 12);
  EXPECT_TRUE(samePixels(runEffect(strong, card, {{"lensBlur.mask", flat(16, 12, grey(0))}}), card))
      << "black mask";
  // One opaque colour with the taps mirrored inside: the weights cancel.
  const wgpu::Texture plain = flat(16, 12, display(0.7f, 0.2f, 0.4f));
  for (std::int64_t shape = 0; shape <= 4; ++shape) {
    const core::SceneEffect e =
        effectOf("tarn.lensBlur", {{"lensBlur.strength", 30.0}, {"lensBlur.shape", shape}}, 16, 12);
    EXPECT_LT(maxDifference(runEffect(e, plain), plain), 1e-5f) << "shape " << shape;
  }
}

TEST(LensBlur, AlphaAveragesTheTapsByTheirRing) {
  // One opaque texel in the middle of a transparent 21 × 21 layer, taps not
  // mirrored: every spiral tap but the first (at the pixel itself) lands at
  // least 13 texels away on transparency, which adds no colour. The colour
  // stays; the alpha is the first tap's share of the ring weights.
  const float4 colour = display(0.9f, 0.5f, 0.1f);
  const wgpu::Texture card =
      picture(21, 21, [&](int x, int y) { return x == 10 && y == 10 ? colour : float4{}; });
  struct Case {
    const char* name;
    double samples, ringStrength;
    double alpha;
  } cases[] = {
      {"10 taps", 1, 0, 0.1},
      {"samples 0.6 rounds to 1", 0.6, 0, 0.1},
      {"20 taps", 2, 0, 0.05},
      {"20 taps with a ring", 2, 1, 0},
  };
  double ringSum = 0;
  for (int i = 0; i < 20; ++i)
    ringSum += 1 + std::sqrt(i / 20.0);
  cases[3].alpha = 1 / ringSum;
  for (const Case& c : cases) {
    const core::SceneEffect e = effectOf("tarn.lensBlur",
                                         {{"lensBlur.strength", 100.0},
                                          {"lensBlur.samples", c.samples},
                                          {"lensBlur.ringStrength", c.ringStrength},
                                          {"lensBlur.repeatEdgePixels", false}},
                                         21, 21);
    const float a = float(c.alpha);
    expectNear(texel(runEffect(e, card), 10, 10),
               float4{colour.x * a, colour.y * a, colour.z * a, a}, 1e-5f, c.name);
  }
}

TEST(LensBlur, TapCountsAreBounded) {
  const wgpu::Texture card = varied(12, 12);
  const auto run = [&](double samples) {
    return runEffect(effectOf("tarn.lensBlur",
                              {{"lensBlur.strength", 5.0}, {"lensBlur.samples", samples}}, 12, 12),
                     card);
  };
  EXPECT_TRUE(samePixels(run(5000), run(200))) << "above 200";
  EXPECT_TRUE(samePixels(run(std::nan("")), run(1))) << "NaN";
  EXPECT_TRUE(samePixels(run(-3), run(1))) << "negative";
}

TEST(LensBlur, EdgesAndPadding) {
  // Without repeated edges the layer's edge softens into transparency.
  const wgpu::Texture plain = flat(16, 16, grey(0.5f));
  const core::SceneEffect soft = effectOf(
      "tarn.lensBlur", {{"lensBlur.strength", 20.0}, {"lensBlur.repeatEdgePixels", false}}, 16, 16);
  const wgpu::Texture out = runEffect(soft, plain);
  EXPECT_LT(texel(out, 0, 0).w, 0.9f);
  EXPECT_NEAR(texel(out, 8, 8).w, 1, 1e-5f);
  struct Case {
    Params params;
    double scale;
    int want;
  } cases[] = {
      {{{"lensBlur.strength", 10.0}}, 1, 0},
      {{{"lensBlur.strength", 10.0}, {"lensBlur.repeatEdgePixels", false}}, 1, 22},
      {{{"lensBlur.strength", 10.0},
        {"lensBlur.repeatEdgePixels", false},
        {"lensBlur.shape", std::int64_t(4)}},
       1,
       42},
      {{{"lensBlur.strength", 500.0}, {"lensBlur.repeatEdgePixels", false}}, 0.5, 102},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.lensBlur", c.params, 100, 50), c.scale), c.want);
}

} // namespace
} // namespace tarn::effects
