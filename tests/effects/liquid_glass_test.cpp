#include "core/base/gaussian.h"
#include "effect_fixture.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "effects/style_factories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace tarn::effects {
namespace {

using namespace test;

constexpr int kSize = 48;

// An opaque disc of radius 14 in the middle: the glass.
wgpu::Texture disc(int size = kSize) {
  return picture(size, size, [=](int x, int y) {
    return std::hypot(x - size / 2, y - size / 2) <= 14 ? solid(1) : float4{};
  });
}

// A backdrop of coloured stripes.
wgpu::Texture stripes(int size = kSize) {
  return picture(size, size, [](int x, int y) {
    return (x / 4 + y / 6) % 2 ? float4{0.8f, 0.1f, 0.05f, 1} : float4{0.05f, 0.2f, 0.7f, 1};
  });
}

// The parameters with one set to a value, replacing an earlier entry.
Params with(Params params, const std::string& key, core::Value value) {
  for (auto& [k, v] : params)
    if (k == key) {
      v = std::move(value);
      return params;
    }
  params.push_back({key, std::move(value)});
  return params;
}

core::SceneEffect glass(Params params) {
  core::SceneEffect e = effectOf("tarn.liquidGlass", std::move(params), kSize, kSize);
  e.layerCenter = {24, 24};
  return e;
}

const Params kClear{{"liquidGlass.refraction", 0.0},    {"liquidGlass.zoom", 0.0},
                    {"liquidGlass.blur", 0.0},          {"liquidGlass.frostOpacity", 0.0},
                    {"liquidGlass.glowIntensity", 0.0}, {"liquidGlass.highlightIntensity", 0.0},
                    {"liquidGlass.shadowOpacity", 0.0}};

TEST(LiquidGlass, ClearGlassShowsTheBackdropUnchanged) {
  // Samples slow down within a quarter of the picture from its edges, so the
  // glass sits in the middle of a picture four times its size.
  constexpr int size = 96;
  const wgpu::Texture backdrop = stripes(size), shape = disc(size);
  core::SceneEffect e = glass(kClear);
  e.boundsWidth = e.boundsHeight = size;
  e.layerCenter = {48, 48};
  const wgpu::Texture out = runEffect(e, shape, {{"@backdrop", backdrop}});
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float4 shapeTexel = texel(shape, x, y);
      const float4 expected = shapeTexel.w > 0 ? texel(backdrop, x, y) : float4{};
      const float4 got = texel(out, x, y);
      ASSERT_NEAR(got.x, expected.x, 1e-5f) << x << "," << y;
      ASSERT_NEAR(got.z, expected.z, 1e-5f) << x << "," << y;
      ASSERT_NEAR(got.w, expected.w, 1e-6f) << x << "," << y;
    }
}

TEST(LiquidGlass, WithoutABackdropOnlyTintGlowHighlightsAndShadowRemain) {
  const wgpu::Texture shape = disc();
  // Nothing but clear glass over nothing: nothing at all.
  for (const float4& p : pixels(runEffect(glass(kClear), shape)))
    ASSERT_EQ(p, float4{});
  // A milky frost mixes the tint in at the frost opacity (display-encoded,
  // straight) and covers as much.
  Params milky = kClear;
  milky = with(milky, "liquidGlass.frostOpacity", 0.5);
  milky = with(milky, "liquidGlass.frostTint", core::Color{1, 0, 0, 1});
  const float4 p = texel(runEffect(glass(milky), shape), 24, 24);
  EXPECT_NEAR(p.w, 0.5f, 1e-6f);
  EXPECT_NEAR(p.x, k::srgbDecode1(0.5f) * 0.5f, 1e-5f);
  EXPECT_EQ(p.y, 0.0f);
}

TEST(LiquidGlass, OutsideTheShapeOnlyTheBlackShadowShows) {
  Params shadowed = kClear;
  shadowed = with(shadowed, "liquidGlass.shadowOpacity", 0.8);
  shadowed = with(shadowed, "liquidGlass.shadowDistance", 6.0);
  shadowed = with(shadowed, "liquidGlass.shadowSoftness", 2.0);
  const wgpu::Texture backdrop = stripes();
  const wgpu::Texture out = runEffect(glass(shadowed), disc(), {{"@backdrop", backdrop}});
  // The light comes from the upper left (−45°), so the shadow falls lower right.
  const float4 below = texel(out, 38, 38);
  EXPECT_GT(below.w, 0.3f);
  EXPECT_EQ(below.x, 0.0f);
  EXPECT_EQ(texel(out, 6, 6).w, 0.0f);
  // At a shadow opacity of 0.0005 or less nothing is drawn outside.
  Params faint = kClear;
  faint = with(faint, "liquidGlass.shadowOpacity", 0.0005);
  EXPECT_EQ(texel(runEffect(glass(faint), disc(), {{"@backdrop", backdrop}}), 38, 38), float4{});
}

TEST(LiquidGlass, ZoomIsClampedAndPaddingStaysWithin2048) {
  Effect* effect = registry().get("tarn.liquidGlass");
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->wantsBackdrop());
  const auto pad = [&](double zoom) {
    return effect->padding(glass({{"liquidGlass.zoom", zoom}}), 1);
  };
  EXPECT_EQ(pad(500), pad(180));
  EXPECT_EQ(pad(-700), pad(-600));
  EXPECT_NE(pad(-600), pad(0));
  EXPECT_EQ(effect->padding(glass({{"liquidGlass.refraction", 1e7}}), 1), 2048);
  EXPECT_EQ(effect->padding(glass({{"liquidGlass.refraction", 1e7}}), 0), 2);

  const wgpu::Texture backdrop = stripes();
  Params over = kClear, at = kClear;
  over = with(over, "liquidGlass.zoom", 500.0);
  at = with(at, "liquidGlass.zoom", 180.0);
  EXPECT_TRUE(samePixels(runEffect(glass(over), disc(), {{"@backdrop", backdrop}}),
                         runEffect(glass(at), disc(), {{"@backdrop", backdrop}})));
}

TEST(LiquidGlass, HugeBlurWidthsStillGiveAPicture) {
  // Widths far past the sliders (a damaged file, an expression) once made
  // a blur radius past the largest int, or gigabytes of weights.
  const wgpu::Texture backdrop = stripes();
  for (const char* key :
       {"liquidGlass.edgeWidth", "liquidGlass.glowThickness", "liquidGlass.highlightThickness",
        "liquidGlass.shadowSoftness", "liquidGlass.blur"})
    for (double width : {1e9, double(INFINITY)}) {
      const wgpu::Texture out = runEffect(glass({{key, width}}), disc(), {{"@backdrop", backdrop}});
      for (const float4& p : pixels(out))
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                    std::isfinite(p.w))
            << key << " " << width;
    }
}

TEST(LiquidGlass, ReducedWideBlursStayCloseToFullSize) {
  // A soft rounded slab over a smooth backdrop with stripes. All fields and
  // the frost wide (sigma 40 texels, reduced by 4), or a narrow bezel kept at
  // full size beside fields reduced by 8 (sigma 80).
  constexpr int size = 320;
  const wgpu::Texture shape = picture(size, size, [](int x, int y) {
    const float d = std::hypot(std::max(std::fabs(x - 160.0f) - 50, 0.0f),
                               std::max(std::fabs(y - 160.0f) - 30, 0.0f));
    return solid(1, std::clamp(20.0f - d, 0.0f, 1.0f));
  });
  const wgpu::Texture backdrop = picture(size, size, [](int x, int y) {
    const float stripe = (x / 24 + y / 32) % 2 ? 0.3f : 0.0f;
    return float4{0.2f + stripe + float(x) / 800, 0.3f + float(y) / 900, 0.6f - stripe, 1};
  });
  const struct { double edgeWidth, wide; } cases[] = {{80, 80}, {20, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edgeWidth);
    core::SceneEffect e = effectOf("tarn.liquidGlass",
                                   {{"liquidGlass.edgeWidth", c.edgeWidth},
                                    {"liquidGlass.refraction", 30.0},
                                    {"liquidGlass.blur", c.wide / 2},
                                    {"liquidGlass.frostOpacity", 0.2},
                                    {"liquidGlass.glowThickness", c.wide},
                                    {"liquidGlass.highlightThickness", c.wide},
                                    {"liquidGlass.shadowSoftness", c.wide},
                                    {"liquidGlass.shadowOpacity", 0.5}},
                                   size, size);
    e.layerCenter = {160, 160};
    const std::unique_ptr<Effect> fullSize = makeLiquidGlass(context(), {.largestReduction = 1});
    const wgpu::Texture full = runEffect(*fullSize, e, shape, {{"@backdrop", backdrop}});
    const wgpu::Texture reduced = runEffect(e, shape, {{"@backdrop", backdrop}});
    const float difference = maxDifference(full, reduced);
    EXPECT_GT(difference, 0.0f); // the reduced road was taken
    EXPECT_LT(difference, 1.0f / 255);
  }
}

TEST(LiquidGlass, BlurWiderThanThePictureMatchesTheDirectSum) {
  // The glass's Gaussian reads clamped into the picture; a window far wider
  // than the picture must still give the normalised sum over every tap (a
  // flat window at sigma = infinity), at the cost of the picture's size.
  struct Block {
    float sigma;
    std::int32_t horizontal, lo, hi;
  };
  ASSERT_NE(registry().get("tarn.liquidGlass"), nullptr); // registers its kernels
  const wgpu::ComputePipeline blur = kernelPipeline(context(), "// test", "liquid-glass-blur");
  constexpr int kW = 23, kH = 11;
  const auto value = [](int x, int y) {
    return float4{0.1f * float(x % 7), 0.05f * float(y), float((x + y) % 3), 1.0f};
  };
  const wgpu::Texture source = picture(kW, kH, value);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double sigma;
    bool horizontal;
  } cases[] = {{2, true}, {40, true}, {40, false}, {inf, true}, {inf, false}, {3000, false}};
  for (const Case& c : cases) {
    wgpu::Texture out = context().makeTexture(kW, kH, "out");
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    const Block block{float(c.sigma), c.horizontal ? 1 : 0, -1, -1};
    dispatch(context(), encoder, blur,
             {Binding(source), Binding(out), uniformBinding(context(), block)}, groupsFor(kW),
             groupsFor(kH));
    submit(encoder);
    const int radius = std::max(core::blurRadius(c.sigma, 3.5), 1);
    float worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        double sum[4] = {}, total = 0;
        for (int i = -radius; i <= radius; ++i) {
          const double w =
              std::isinf(c.sigma) ? 1.0 : std::exp(-double(i) * i / (2 * c.sigma * c.sigma));
          const float4 t = c.horizontal ? value(std::clamp(x + i, 0, kW - 1), y)
                                        : value(x, std::clamp(y + i, 0, kH - 1));
          sum[0] += w * t.x;
          sum[1] += w * t.y;
          sum[2] += w * t.z;
          sum[3] += w * t.w;
          total += w;
        }
        const float4 got = texel(out, x, y);
        const float g[4] = {got.x, got.y, got.z, got.w};
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, float(std::fabs(g[k] - sum[k] / total)));
      }
    EXPECT_LE(worst, 2e-4f) << "sigma " << c.sigma << (c.horizontal ? " across" : " down");
  }
}

TEST(LiquidGlass, RefractionNeverReadsPastThePicture) {
  // The backdrop holds a picture only inside its rectangle; outside it is empty.
  const wgpu::Texture backdrop = picture(kSize, kSize, [](int x, int y) {
    return x >= 8 && x < 40 && y >= 8 && y < 40 ? float4{0.5f, 0.5f, 0.5f, 1} : float4{};
  });
  Params bent = kClear;
  bent = with(bent, "liquidGlass.refraction", 60.0);
  bent = with(bent, "liquidGlass.zoom", -400.0);
  core::SceneEffect e = glass(bent);
  e.backdropRect = {8, 8, 39, 39};
  const wgpu::Texture out = runEffect(e, disc(), {{"@backdrop", backdrop}});
  const wgpu::Texture shape = disc();
  for (int y = 10; y < 38; ++y)
    for (int x = 10; x < 38; ++x) {
      if (texel(shape, x, y).w == 0) continue;
      ASSERT_NEAR(texel(out, x, y).w, 1.0f, 1e-5f) << x << "," << y;
    }
}

TEST(LiquidGlass, HighlightsBrightenTheEdgeFacingTheLight) {
  Params lit = kClear;
  lit = with(lit, "liquidGlass.highlightIntensity", 4.0);
  lit = with(lit, "liquidGlass.highlightThickness", 6.0);
  const wgpu::Texture backdrop = picture(kSize, kSize, [](int, int) { return solid(0.01f); });
  const wgpu::Texture out = runEffect(glass(lit), disc(), {{"@backdrop", backdrop}});
  // Upper-left rim (towards the light) against the middle.
  EXPECT_GT(texel(out, 15, 15).x, texel(out, 24, 24).x + 0.05f);
}

} // namespace
} // namespace tarn::effects
