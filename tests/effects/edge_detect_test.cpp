#include "pattern_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "cpu_time.h"
#include "effects/kernel.h"

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

constexpr std::int64_t kGradient = 0, kCanny = 1, kLineArt = 2;
constexpr std::int64_t kLinesOnly = 0, kOverImage = 1, kTransparent = 2;

// Opaque black left of column 5, display grey `right` from column 5 on.
wgpu::Texture edgeStepCard(int w, int h, float right) {
  const float level = linear(right);
  return picture(w, h, [level](int x, int) {
    return x < 5 ? float4{0, 0, 0, 1} : float4{level, level, level, 1};
  });
}

core::SceneEffect edge(Params params, int w, int h) {
  return onLayer(std::move(params), 0, 0, w, h);
}

TEST(EdgeDetect, GradientOfAStepByHand) {
  // Smoothing 0: gain 1 and no blur. A step of 0.5 gives a Scharr magnitude
  // of 0.5 on both sides of it, so the line is (0.5 − 0.08) × 2 / 0.92.
  const Params p = {
      {"edge.mode", kGradient}, {"edge.smoothing", 0.0}, {"edge.output", kTransparent}};
  const wgpu::Texture out = render("tarn.edgeDetect", edge(p, 10, 6), edgeStepCard(10, 6, 0.5f));
  const float line = (0.5f - 0.08f) * 2 / 0.92f;
  EXPECT_NEAR(texel(out, 4, 2).w, line, 1e-5);
  EXPECT_NEAR(texel(out, 5, 2).w, line, 1e-5);
  EXPECT_EQ(texel(out, 3, 2).w, 0.0f);
  EXPECT_EQ(texel(out, 7, 0).w, 0.0f);
  // Lines Only: black lines on the white background over the layer's shape.
  const Params lines = {{"edge.mode", kGradient}, {"edge.smoothing", 0.0}};
  const wgpu::Texture drawn = render("tarn.edgeDetect", edge(lines, 10, 6), edgeStepCard(10, 6, 1));
  EXPECT_NEAR(texel(drawn, 4, 3).x, 0.0f, 1e-6);
  EXPECT_EQ(texel(drawn, 4, 3).w, 1.0f);
  EXPECT_NEAR(texel(drawn, 1, 3).x, 1.0f, 1e-6);
  EXPECT_NEAR(texel(drawn, 8, 3).z, 1.0f, 1e-6);
}

TEST(EdgeDetect, PictureLayersHaveNoEdgeAlongTheirBounds) {
  // A white 6 × 6 layer at (3, 3) of a 12 × 12 texture.
  const wgpu::Texture card = picture(12, 12, [](int x, int y) {
    const bool inside = x >= 3 && x < 9 && y >= 3 && y < 9;
    return inside ? float4{1, 1, 1, 1} : float4{};
  });
  for (bool picture : {false, true}) {
    for (double thickness : {1.0, 5.0}) {
      core::SceneEffect e = onLayer(
          {{"edge.mode", kGradient}, {"edge.smoothing", 0.0}, {"edge.thickness", thickness}}, 3, 3,
          6, 6);
      e.hasFrame = picture;
      const wgpu::Texture out = render("tarn.edgeDetect", e, card);
      const std::string name =
          std::string(picture ? "picture" : "shape") + " " + std::to_string(thickness);
      if (picture) {
        // White background inside, nothing outside, however thick.
        EXPECT_NEAR(texel(out, 3, 6).x, 1.0f, 1e-6) << name;
        EXPECT_EQ(texel(out, 2, 6).w, 0.0f) << name;
        EXPECT_EQ(texel(out, 0, 6).w, 0.0f) << name;
      } else {
        // The outline is an edge, drawn on both sides of the bounds.
        EXPECT_NEAR(texel(out, 3, 6).x, 0.0f, 1e-6) << name;
        EXPECT_EQ(texel(out, 2, 6).w, 1.0f) << name;
      }
    }
  }
}

TEST(EdgeDetect, ThicknessDilatesWithARoundRim) {
  const auto alphaAt = [](double thickness, int x) {
    const Params p = {{"edge.mode", kGradient},
                      {"edge.smoothing", 0.0},
                      {"edge.output", kTransparent},
                      {"edge.thickness", thickness}};
    return texel(render("tarn.edgeDetect", edge(p, 12, 6), edgeStepCard(12, 6, 1)), x, 2).w;
  };
  // The step's line covers columns 4 and 5. Thickness 3 is a disc of radius
  // 1: the next column is one texel away, weight 1.5 − 1.
  EXPECT_EQ(alphaAt(1, 3), 0.0f);
  EXPECT_EQ(alphaAt(3, 4), 1.0f);
  EXPECT_NEAR(alphaAt(3, 3), 0.5f, 1e-6);
  EXPECT_NEAR(alphaAt(3, 6), 0.5f, 1e-6);
  EXPECT_EQ(alphaAt(3, 2), 0.0f);
  // Thickness 6: radius 2.5, full weight up to 2 texels, 0.5 wide rim beyond.
  EXPECT_EQ(alphaAt(6, 2), 1.0f);
  EXPECT_NEAR(alphaAt(6, 1), 0.0f, 1e-6);
}

TEST(EdgeDetect, HugeThicknessIsCappedAndFinishes) {
  Registry registry(context());
  Effect* fx = registry.get("tarn.edgeDetect");
  ASSERT_NE(fx, nullptr);
  const Params p = {{"edge.mode", kGradient},
                    {"edge.smoothing", 0.0},
                    {"edge.output", kTransparent},
                    {"edge.thickness", 1e9}};
  // The dilation stops at 256 texels, and so does the padding it asks for.
  EXPECT_EQ(fx->padding(edge(p, 40, 40), 1), 259);
  EXPECT_EQ(fx->padding(edge({{"edge.thickness", 3.0}}, 40, 40), 2), 5);
  // CPU time of the whole process (the work runs on the pool), which other
  // programs on the machine do not stretch.
  const auto started = tarn::testing::processCpuTime();
  const wgpu::Texture out = render("tarn.edgeDetect", edge(p, 40, 40), edgeStepCard(40, 40, 1));
  EXPECT_LT(tarn::testing::processCpuTime() - started, std::chrono::seconds(20));
  for (int x : {0, 20, 39})
    EXPECT_EQ(texel(out, x, 39).w, 1.0f) << x;
}

TEST(EdgeDetect, CannyFindsThinLinesAndRaisesHighToLow) {
  const wgpu::Texture card = edgeStepCard(16, 8, 1);
  const wgpu::Texture out =
      render("tarn.edgeDetect", edge({{"edge.output", kTransparent}}, 16, 8), card);
  // One line along the step, nothing away from it.
  EXPECT_GT(std::max(texel(out, 4, 4).w, texel(out, 5, 4).w), 0.5f);
  EXPECT_EQ(texel(out, 1, 4).w, 0.0f);
  EXPECT_EQ(texel(out, 10, 4).w, 0.0f);
  const auto canny = [&](double low, double high) {
    return render(
        "tarn.edgeDetect",
        edge({{"edge.low", low}, {"edge.high", high}, {"edge.output", kTransparent}}, 16, 8),
        edgeStepCard(16, 8, 0.3f));
  };
  EXPECT_TRUE(samePixels(canny(0.2, 0.01), canny(0.2, 0.2)));
}

TEST(EdgeDetect, LineArtTakesOnlyItsOwnParameters) {
  const wgpu::Texture card = edgeStepCard(16, 8, 0.8f);
  const auto lineArt = [&](Params more) {
    Params p = {{"edge.mode", kLineArt}};
    p.insert(p.end(), more.begin(), more.end());
    return render("tarn.edgeDetect", edge(p, 16, 8), card);
  };
  const wgpu::Texture base = lineArt({{"edge.smoothing", 0.5}, {"edge.detail", 1.0}});
  // The smoothing only adds to the fine sigma.
  EXPECT_TRUE(samePixels(base, lineArt({{"edge.smoothing", 0.0}, {"edge.detail", 1.5}})));
  EXPECT_TRUE(samePixels(base, lineArt({{"edge.smoothing", 0.5},
                                        {"edge.detail", 1.0},
                                        {"edge.threshold", 0.9},
                                        {"edge.low", 0.9},
                                        {"edge.high", 0.95},
                                        {"edge.strength", 0.0}})));
  // Ink on the dark side of the step, paper far from it.
  EXPECT_LT(texel(base, 4, 4).x, 0.1f);
  EXPECT_NEAR(texel(base, 12, 4).x, 1.0f, 1e-5);
}

TEST(EdgeDetect, InvertBlendAndTransparentLayers) {
  // A 10 × 6 step with a transparent column at the right end.
  const wgpu::Texture card = picture(10, 6, [](int x, int) {
    if (x == 9) return float4{};
    return x < 5 ? float4{0, 0, 0, 1} : float4{1, 1, 1, 1};
  });
  const Params invert = {{"edge.mode", kGradient},
                         {"edge.smoothing", 0.0},
                         {"edge.output", kOverImage},
                         {"edge.invert", true},
                         {"edge.lineColor", core::Color{1, 0, 0, 1}}};
  const wgpu::Texture out = render("tarn.edgeDetect", edge(invert, 10, 6), card);
  // No edge where the layer is opaque: the line colour.
  EXPECT_NEAR(texel(out, 1, 2).x, 1.0f, 1e-6);
  EXPECT_NEAR(texel(out, 1, 2).y, 0.0f, 1e-6);
  // On the edge the image shows through.
  EXPECT_NEAR(texel(out, 4, 2).x, 0.0f, 1e-6);
  EXPECT_EQ(texel(out, 4, 2).w, 1.0f);
  // Where the layer is transparent nothing is drawn.
  EXPECT_EQ(texel(out, 9, 2).w, 0.0f);
  // Blend 100 gives back the layer.
  EXPECT_TRUE(
      samePixels(render("tarn.edgeDetect", edge({{"edge.blend", 100.0}}, 10, 6), card), card));
}

// White with varying coverage: the colour source's three channels then all
// equal the alpha, so the colour and alpha sources must find the same lines
// in every mode, across many rows and columns.
TEST(EdgeDetect, ColourSourceOfEqualChannelsMatchesAlphaSource) {
  const wgpu::Texture card = picture(90, 150, [](int x, int y) {
    const unsigned bits = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const float ring = std::fabs(std::hypot(x - 40.0f, y - 70.0f) - 30.0f) < 6 ? 0.9f : 0.2f;
    const float a = std::min(1.0f, ring + float((bits >> 9) % 64) / 400.0f);
    return float4{a, a, a, a};
  });
  for (std::int64_t mode : {kGradient, kCanny, kLineArt}) {
    const auto lines = [&](std::int64_t source) {
      return render("tarn.edgeDetect",
                    edge({{"edge.mode", mode},
                          {"edge.source", source},
                          {"edge.low", 0.02},
                          {"edge.high", 0.2},
                          {"edge.output", kTransparent}},
                         90, 150),
                    card);
    };
    const wgpu::Texture alpha = lines(2);
    EXPECT_TRUE(samePixels(lines(1), alpha)) << mode;
    float most = 0;
    for (const float4& p : pixels(alpha))
      most = std::max(most, p.w);
    EXPECT_GT(most, 0.5f) << mode; // lines were found
  }
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

// The hysteresis pass against 24 rounds of the one-step rule, on a pattern
// of strong, weak and empty texels wider than several of its tiles.
TEST(EdgeDetect, HysteresisPassEqualsTwentyFourRounds) {
  Registry registry(context());
  ASSERT_NE(registry.get("tarn.edgeDetect"), nullptr); // registers the kernels
  const int w = 150, h = 97;
  std::vector<float> v(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned bits = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
      // Mostly weak, with rare strong seeds and gaps that cut chains.
      const unsigned r = (bits >> 7) % 100;
      v[std::size_t(y) * w + x] = r < 1 ? 1.0f : (r < 75 ? 0.5f : 0.0f);
    }
  const wgpu::Texture in = picture(w, h, [&](int x, int y) {
    return float4{v[std::size_t(y) * w + x], 0, 0, 1};
  });
  std::vector<float> expected = v;
  for (int round = 0; round < 24; ++round) {
    std::vector<float> next = expected;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float c = expected[std::size_t(y) * w + x];
        if (!(c > 0.25f && c < 0.75f)) continue;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < w && ny < h &&
                expected[std::size_t(ny) * w + nx] > 0.75f)
              next[std::size_t(y) * w + x] = 1;
          }
      }
    expected = next;
  }
  const wgpu::Texture out = context().makeTexture(w, h, "out");
  const std::int32_t block[4] = {24, 1, 0, 0};
  wgpu::ComputePipeline pipeline = kernelPipeline(context(), "// test", "edge-hysteresis");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  dispatch(context(), encoder, pipeline,
           {Binding(in), Binding(out), Binding(uniformBuffer(context(), block, 16), 16)},
           groupsFor(w, 64), groupsFor(h, 64));
  submit(encoder);
  int grown = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float want = expected[std::size_t(y) * w + x] > 0.75f ? 1.0f : 0.0f;
      ASSERT_EQ(texel(out, x, y).x, want) << x << ", " << y;
      grown += want == 1.0f && v[std::size_t(y) * w + x] < 0.75f;
    }
  EXPECT_GT(grown, 100); // chains did grow
}

} // namespace
} // namespace tarn::effects
