#include "image_fixture.h"

namespace tarn::effects {
namespace {

using namespace test;

TEST(Lightrays, StrengthZeroAndOutsideTheFrame) {
  // A 20 × 20 texture around a 12 × 12 layer: the padding passes unchanged.
  const wgpu::Texture card = picture(20, 20, [](int x, int y) {
    return display(float(x) / 19, float(y) / 19, 0.5f, x < 4 ? 0.5f : 1.0f);
  });
  // Strength 0 on a flat layer returns it (the frame read scales the layer
  // slightly about its centre, which shows only on a varied picture).
  const wgpu::Texture plain = flat(20, 20, display(0.3f, 0.6f, 0.9f));
  const core::SceneEffect off = effectOf("tarn.lightrays", {{"lightrays.strength", 0.0}}, 12, 12);
  EXPECT_LT(maxDifference(runEffect(off, plain), plain), 1e-5f);
  const wgpu::Texture out = runEffect(effectOf("tarn.lightrays", {}, 12, 12), card);
  for (int y = 0; y < 20; ++y) {
    expectNear(texel(out, 1, y), texel(card, 1, y), 1e-5f, "left padding");
    expectNear(texel(out, 17, y), texel(card, 17, y), 1e-5f, "right padding");
  }
}

TEST(Lightrays, ApplyModesOnAFlatLayerByHand) {
  // Flat display grey 0.5, threshold 0: every texel emits its own chroma
  // (1, 1, 1) × e with e = smoothstep(0, 1.0001, 0.5). Falloff 0 weighs
  // all taps alike, so the rays are e wherever they come from.
  const float t = 0.5f / 1.0001f;
  const float e = t * t * (3 - 2 * t);
  const wgpu::Texture card = flat(12, 12, grey(0.5f));
  struct Case {
    const char* name;
    std::int64_t apply;
    float4 want;
  } cases[] = {
      {"add", 0, grey(0.5f + e)},
      {"screen", 1, grey(0.5f + e * 0.5f)},
      {"rays only: alpha from the rays", 2, float4{e, e, e, e}},
      {"show pre-pass", 3, grey(e)},
  };
  for (const Case& c : cases) {
    const core::SceneEffect fx = effectOf(
        "tarn.lightrays", {{"lightrays.falloff", 0.0}, {"lightrays.apply", c.apply}}, 12, 12);
    expectNear(texel(runEffect(fx, card), 3, 8), c.want, 1e-4f, c.name);
  }
}

TEST(Lightrays, RaysOverTransparencyAndTheirColour) {
  // An opaque white square in a transparent layer, the light at the layer's
  // top-left corner: each pixel gathers on its way towards the light, so Rays
  // Only shows coloured light behind the square, with alpha from the rays
  // alone, and none between the square and the light.
  const wgpu::Texture card = picture(16, 16, [](int x, int y) {
    return x >= 8 && x < 12 && y >= 8 && y < 12 ? grey(1) : float4{};
  });
  const core::SceneEffect fx = effectOf("tarn.lightrays",
                                        {{"lightrays.apply", std::int64_t(2)},
                                         {"lightrays.falloff", 0.0},
                                         {"lightrays.length", 5.0},
                                         {"lightrays.position", core::Vec2{0, 0}},
                                         {"lightrays.color", core::Color{1, 0, 0, 1}}},
                                        16, 16);
  const wgpu::Texture out = runEffect(fx, card);
  const float4 behind = texel(out, 14, 14);
  EXPECT_GT(behind.w, 0.01f);
  EXPECT_GT(behind.x, 0.01f);
  EXPECT_EQ(behind.y, 0.0f);
  EXPECT_EQ(behind.z, 0.0f);
  expectNear(texel(out, 5, 5), float4{}, 1e-6f, "between the square and the light");
}

TEST(Lightrays, LargeValuesAreBounded) {
  // Dispersion reads within 0 … 1 and length within 0 … 5, so huge values
  // neither hang the renderer nor change the look beyond those.
  const wgpu::Texture card = picture(24, 24, [](int x, int y) {
    return display(float((x * 3 + y) % 7) / 6, float(y) / 23, 0.2f);
  });
  const auto run = [&](double dispersion, double length) {
    return runEffect(effectOf("tarn.lightrays",
                              {{"lightrays.dispersion", dispersion},
                               {"lightrays.length", length},
                               {"lightrays.position", core::Vec2{0, 0}}},
                              24, 24),
                     card);
  };
  EXPECT_TRUE(samePixels(run(1e9, 1), run(1, 1))) << "dispersion";
  EXPECT_TRUE(samePixels(run(std::nan(""), 1), run(0, 1))) << "dispersion NaN";
  EXPECT_TRUE(samePixels(run(0, 7), run(0, 5))) << "length";
  EXPECT_FALSE(samePixels(run(0.5, 1), run(0, 1))) << "dispersion shows";
}

} // namespace
} // namespace tarn::effects
