#include "image_fixture.h"

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

// Straight white lines 10 apart with nothing random in them.
Params calmLines(Params more = {}) {
  Params p{{"mod.jitter", 0.0},
           {"mod.noise", 0.0},
           {"mod.flow", 0.0},
           {"mod.brightnessByImage", 0.0},
           {"mod.fringe", 0.0},
           {"mod.exposure", 100.0},
           {"mod.color", core::Color{1, 1, 1, 1}}};
  for (auto& m : more)
    p.push_back(std::move(m));
  return p;
}

TEST(Modulation, FlatGreyGivesEvenlySpacedLinesByHand) {
  // Phase = (y + 0.5) / 10 (+ 0.5 × 80 / 10, a whole number of lines). Row 9
  // is half a texel from the line at 10: d = 0.5, so the profile is
  // clamp(0.5 + 0.5 − 0.5) × 2 + 0.35 e^(−0.25) (the other lines are 10 away).
  const wgpu::Texture card = flat(12, 40, grey(0.5f));
  const wgpu::Texture out = runEffect(effectOf("tarn.modulation", calmLines(), 12, 40), card);
  const double profile = 1 + 0.35 * std::exp(-0.25);
  const double shown0 = 1 - std::exp(-profile);
  const double mixBy = 1 - std::exp(-0.45 * (profile - 1));
  const float shown = float(shown0 + (1 - shown0) * mixBy);
  expectNear(texel(out, 5, 9), float4{shown, shown, shown, 1}, 1e-4f, "beside a line");
  expectNear(texel(out, 5, 10), float4{shown, shown, shown, 1}, 1e-4f, "other side");
  expectNear(texel(out, 5, 29), texel(out, 5, 9), 1e-5f, "two lines on");
  // Halfway between lines: black where the layer is.
  expectNear(texel(out, 5, 14), float4{0, 0, 0, 1}, 1e-4f, "between lines");
}

TEST(Modulation, DisplacementZeroIgnoresThePicture) {
  const wgpu::Texture a =
      picture(16, 24, [](int x, int y) { return grey(float((x + y) % 5) / 4); });
  const wgpu::Texture b = flat(16, 24, display(0.9f, 0.1f, 0.4f));
  const core::SceneEffect e =
      effectOf("tarn.modulation", calmLines({{"mod.displacement", 0.0}}), 16, 24);
  EXPECT_LT(maxDifference(runEffect(e, a), runEffect(e, b)), 1e-5f);
}

TEST(Modulation, LineSpeedMovesOneSpacingPerSecondDown) {
  const wgpu::Texture card = flat(8, 48, grey(0.5f));
  core::SceneEffect later = effectOf("tarn.modulation", calmLines(), 8, 48);
  later.layerTime = 0.5; // half a spacing: 5 texels down
  const wgpu::Texture before = runEffect(effectOf("tarn.modulation", calmLines(), 8, 48), card);
  const wgpu::Texture after = runEffect(later, card);
  for (int y = 5; y < 40; ++y)
    expectNear(texel(after, 3, y), texel(before, 3, y - 5), 1e-4f, "row " + std::to_string(y));
}

TEST(Modulation, GradientByLineRepeatsEveryCycle) {
  // Lines 10 apart, coloured red to blue by line with 12 lines per cycle:
  // the line at row 9 (line 5 with the displacement's 4 lines) and the one 12
  // lines further (row 129) share a colour; 6 lines on, the colour differs.
  const wgpu::Texture card = flat(6, 150, grey(0.5f));
  const core::SceneEffect e =
      effectOf("tarn.modulation",
               calmLines({{"mod.colorMode", std::int64_t(2)},
                          {"mod.gradient", std::string("0 1 0 0 1;1 0 0 1 1")}}),
               6, 150);
  const wgpu::Texture out = runEffect(e, card);
  expectNear(texel(out, 3, 129), texel(out, 3, 9), 1e-5f, "12 lines on");
  EXPECT_GT(std::fabs(texel(out, 3, 69).x - texel(out, 3, 9).x), 0.05f) << "6 lines on";
}

TEST(Modulation, TransparentLayerStaysTransparentAndPadding) {
  const wgpu::Texture clear = flat(10, 10, float4{});
  for (const float4& p : pixels(runEffect(effectOf("tarn.modulation", {}, 10, 10), clear)))
    ASSERT_EQ(p.w, 0.0f);
  struct Case {
    Params params;
    double scale;
    int want;
  } cases[] = {
      {{}, 1, 6},
      {{}, 0.5, 4},
      {{{"mod.fringe", -3.0}, {"mod.softness", 2.0}}, 1, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.modulation", c.params), c.scale), c.want);
}

} // namespace
} // namespace tarn::effects
