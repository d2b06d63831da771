#include "image_fixture.h"

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

wgpu::Texture noiseCard(int w, int h) {
  return picture(w, h, [](int x, int y) {
    const unsigned v = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    return display(float((v >> 8) % 1000) / 1000.0f, float((x * 7 + y * 3) % 17) / 17.0f, 0.5f,
                   0.8f);
  });
}

TEST(ZoomBlur, StrengthZeroAndCountBounds) {
  const wgpu::Texture card = noiseCard(20, 14);
  EXPECT_LT(maxDifference(runEffect(effectOf("tarn.zoomBlur", {}, 20, 14), card), card), 1e-5f);
  struct Case {
    double samples, same;
  } cases[] = {{0, 1}, {1000, 500}, {std::nan(""), 1}, {2.4, 2}};
  for (const Case& c : cases) {
    const auto run = [&](double samples) {
      return runEffect(effectOf("tarn.zoomBlur",
                                {{"zoomBlur.strength", 1.5}, {"zoomBlur.samples", samples}}, 20,
                                14),
                       card);
    };
    EXPECT_TRUE(samePixels(run(c.samples), run(c.same))) << c.samples;
  }
}

TEST(ZoomBlur, StreaksAlongTheRayWithCosineWeights) {
  // A display ramp v = x / 32 along a 33 × 3 picture; the centre at texel
  // (0, 1), so the ray from the last texel runs the whole row. Strength 2.5
  // makes the reach 0.4 × 2.5 × 1 = 1 picture width, 4 samples: taps at
  // 1 − i / 4 weighted cos(i / 4 × 1.57).
  const wgpu::Texture card = picture(33, 3, [](int x, int) { return grey(float(x) / 32); });
  double w[5], sumW = 0, sumWV = 0;
  for (int i = 1; i <= 4; ++i) {
    w[i] = std::cos(i / 4.0 * 1.57);
    sumW += w[i];
    sumWV += w[i] * (1 - i / 4.0);
  }
  struct Case {
    const char* name;
    double strength;
    std::int64_t direction;
    double want;
  } cases[] = {
      {"directional, streaks away from the centre", 2.5, 1, (1 + sumWV) / (1 + sumW)},
      {"directional negative: the far side is clamped to the edge", -2.5, 1, 1},
      {"centered", 2.5, 0, (1 + sumWV + sumW) / (1 + 2 * sumW)},
  };
  for (const Case& c : cases) {
    const core::SceneEffect e = effectOf("tarn.zoomBlur",
                                         {{"zoomBlur.strength", c.strength},
                                          {"zoomBlur.samples", 4.0},
                                          {"zoomBlur.direction", c.direction},
                                          {"zoomBlur.center", core::Vec2{0.5, 1.5}}},
                                         33, 3);
    expectNear(texel(runEffect(e, card), 32, 1), grey(float(c.want)), 2e-5f, c.name);
  }
  // The centre texel barely moves (distance 1e-6).
  const core::SceneEffect e =
      effectOf("tarn.zoomBlur",
               {{"zoomBlur.strength", 10.0}, {"zoomBlur.center", core::Vec2{0.5, 1.5}}}, 33, 3);
  expectNear(texel(runEffect(e, card), 0, 1), texel(card, 0, 1), 1e-5f, "centre");
}

TEST(ZoomBlur, BlackMapKeepsThePicture) {
  const wgpu::Texture card = noiseCard(12, 12);
  const core::SceneEffect e = effectOf("tarn.zoomBlur", {{"zoomBlur.strength", 5.0}}, 12, 12);
  EXPECT_LT(maxDifference(runEffect(e, card, {{"zoomBlur.map", flat(12, 12, grey(0))}}), card),
            1e-5f);
  EXPECT_GT(maxDifference(runEffect(e, card, {{"zoomBlur.map", flat(12, 12, grey(1))}}), card),
            1e-2f);
}

// Red = (x + 10 y) / 100, opaque.
wgpu::Texture indexCard(int w, int h) {
  return picture(w, h, [](int x, int y) { return float4{float(x + 10 * y) / 100, 0, 0, 1}; });
}

TEST(Mosaic, BlocksFromTheCornerOfTheBounds) {
  // A 10 × 10 texture around an 8 × 8 layer (pad 1), blocks of 4: full blocks
  // cover texels 1 … 4 and 5 … 8; texel 0 and 9 are partial blocks.
  const wgpu::Texture card = indexCard(10, 10);
  struct Case {
    const char* name;
    bool sharp;
    int x, y;
    float want;
  } cases[] = {
      {"full block average", false, 2, 3, 0.275f},                   // x 1 … 4, y 1 … 4
      {"partial block averages what is inside", false, 0, 2, 0.25f}, // x 0, y 1 … 4
      {"last block", false, 9, 9, 0.99f},                            // x 9, y 9 (partial both ways)
      {"sharp takes the centre texel", true, 4, 1, 0.33f},           // (3, 3)
      {"sharp centre outside is clamped", true, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    const core::SceneEffect e =
        effectOf("tarn.mosaic", {{"mosaic.size", 4.0}, {"mosaic.sharp", c.sharp}}, 8, 8);
    EXPECT_NEAR(texel(runEffect(e, card), c.x, c.y).x, c.want, 1e-6f) << c.name;
  }
  // A block under one texel reads as one: the picture comes back.
  EXPECT_TRUE(
      samePixels(runEffect(effectOf("tarn.mosaic", {{"mosaic.size", 0.5}}, 8, 8), card), card));
}

TEST(Mosaic, NonSquareAndMapLevels) {
  const wgpu::Texture card = indexCard(12, 12);
  const core::SceneEffect wide =
      effectOf("tarn.mosaic",
               {{"mosaic.separate", true}, {"mosaic.width", 6.0}, {"mosaic.height", 1.0}}, 12, 12);
  const wgpu::Texture out = runEffect(wide, card);
  EXPECT_NEAR(texel(out, 0, 5).x, texel(card, 0, 5).x + 0.025f, 1e-6f) << "rows kept, 6 wide";
  // Mid grey on the map (brightness 0.5) picks level 2: half the block size.
  const core::SceneEffect big = effectOf("tarn.mosaic", {{"mosaic.size", 8.0}}, 12, 12);
  const core::SceneEffect half = effectOf("tarn.mosaic", {{"mosaic.size", 4.0}}, 12, 12);
  EXPECT_TRUE(samePixels(runEffect(big, card, {{"mosaic.map", flat(12, 12, grey(0.5f))}}),
                         runEffect(half, card)));
  EXPECT_TRUE(samePixels(runEffect(big, card, {{"mosaic.map", flat(12, 12, grey(0))}}), card));
}

} // namespace
} // namespace tarn::effects
