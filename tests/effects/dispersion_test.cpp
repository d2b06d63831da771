#include "image_fixture.h"

namespace tarn::effects {
namespace {

using namespace test;

wgpu::Texture varied(int w, int h) {
  return picture(w, h, [](int x, int y) {
    return display(float((x * 5 + y * 3) % 11) / 10, float((x + 2 * y) % 7) / 6, 0.3f, 1);
  });
}

TEST(Dispersion, NoShiftKeepsTheWorld) {
  // A 30 × 30 texture around a 10 × 10 layer: separation 0 pads 2, so the
  // input world is texels 8 … 21; outside it everything is transparent.
  const wgpu::Texture card = varied(30, 30);
  const struct {
    const char* name;
    Params params;
    LayerTextures layers;
  } cases[] = {
      {"separation 0", {{"dispersion.separation", 0.0}}, {}},
      {"black strength map", {}, {{"dispersion.strengthMap", flat(30, 30, grey(0))}}},
  };
  for (const auto& c : cases) {
    const wgpu::Texture out =
        runEffect(effectOf("tarn.dispersion", c.params, 10, 10), card, c.layers);
    expectNear(texel(out, 15, 15), texel(card, 15, 15), 1e-5f, c.name);
    expectNear(texel(out, 8, 21), texel(card, 8, 21), 1e-5f, c.name);
    if (c.params.empty()) continue; // the map's world is wider
    expectNear(texel(out, 7, 15), float4{}, 0, c.name);
    expectNear(texel(out, 22, 22), float4{}, 0, c.name);
  }
  // Radial at the exact centre: no direction, no shift.
  const core::SceneEffect centred =
      effectOf("tarn.dispersion", {{"dispersion.center", core::Vec2{4.5, 4.5}}}, 10, 10);
  expectNear(texel(runEffect(centred, card), 14, 14), texel(card, 14, 14), 1e-5f, "centre");
}

TEST(Dispersion, DirectionalTwoTapsByHand) {
  // Samples 2: the first tap (hue 0, pure red) at px + shift / 2, the second
  // (hue 0.8: red 0.8, blue 1) at px − shift / 2; green gets no weight. On a
  // display ramp x / 32 with separation 4 at texel 14: red (1 × 16 + 0.8 × 12)
  // / 32 / 1.8, blue 12 / 32.
  const wgpu::Texture ramp = picture(33, 5, [](int x, int) { return grey(float(x) / 32); });
  const core::SceneEffect e = effectOf("tarn.dispersion",
                                       {{"dispersion.type", std::int64_t(1)},
                                        {"dispersion.separation", 4.0},
                                        {"dispersion.samples", 2.0}},
                                       21, 1);
  const float red = (16.0f + 0.8f * 12.0f) / 32.0f / 1.8f;
  expectNear(texel(runEffect(e, ramp), 14, 2), display(red, 0, 12.0f / 32.0f), 1e-4f, "two taps");
}

TEST(Dispersion, WhiteStaysWhite) {
  // Every tap the same colour: each channel normalised on its own.
  const wgpu::Texture white = flat(24, 24, grey(1));
  const core::SceneEffect e = effectOf("tarn.dispersion", {{"dispersion.separation", 6.0}}, 24, 24);
  expectNear(texel(runEffect(e, white), 3, 5), grey(1), 1e-5f, "white");
}

TEST(Dispersion, SampleBoundsAndShowMap) {
  const wgpu::Texture card = varied(20, 20);
  const auto run = [&](Params params) {
    params.emplace_back("dispersion.separation", 5.0);
    return runEffect(effectOf("tarn.dispersion", std::move(params), 12, 12), card);
  };
  EXPECT_TRUE(samePixels(run({{"dispersion.samples", 1.0}}), run({{"dispersion.samples", 2.0}})));
  EXPECT_TRUE(
      samePixels(run({{"dispersion.samples", 9999.0}}), run({{"dispersion.samples", 256.0}})));
  EXPECT_TRUE(
      samePixels(run({{"dispersion.samples", std::nan("")}}), run({{"dispersion.samples", 2.0}})));
  // Show Map: the attraction map, 1 at the layer's corners, 0 at its centre;
  // ignored for Directional.
  const wgpu::Texture map = run({{"dispersion.showMap", true}, {"dispersion.attraction", 1.0}});
  const int pad = 4; // (20 − 12) / 2
  expectNear(texel(map, pad, pad), grey(1), 1e-5f, "corner");
  const core::SceneEffect centred =
      effectOf("tarn.dispersion",
               {{"dispersion.showMap", true}, {"dispersion.center", core::Vec2{5.5, 5.5}}}, 12, 12);
  expectNear(texel(runEffect(centred, card), pad + 5, pad + 5), grey(0), 1e-6f, "centre");
  EXPECT_TRUE(samePixels(run({{"dispersion.showMap", true}, {"dispersion.type", std::int64_t(1)}}),
                         run({{"dispersion.type", std::int64_t(1)}})));
}

TEST(Dispersion, Padding) {
  struct Case {
    Params params;
    double scale;
    int want;
  } cases[] = {
      {{}, 1, 102},
      {{{"dispersion.type", std::int64_t(1)}}, 1, 52},
      {{{"dispersion.separation", -5.0}}, 1, 2},
      {{{"dispersion.separation", 1e9}}, 1, 4000},
      {{{"dispersion.separation", 10.0}}, 0.25, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.dispersion", c.params, 10, 10), c.scale), c.want);
}

} // namespace
} // namespace tarn::effects
