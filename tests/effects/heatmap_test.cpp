#include "pattern_fixture.h"

#include <gtest/gtest.h>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

// No glows, no wavering and no blur of the palette: the field and the
// palette rows read straight off.
Params plainHeat(Params more) {
  Params p = std::move(more);
  const Params base = {{"heatmap.innerSize", 0.0},      {"heatmap.outerStrength", 0.0},
                       {"heatmap.displaceAmount", 0.0}, {"heatmap.blurSize", 0.0},
                       {"heatmap.speed", 0.0},          {"heatmap.palette", std::int64_t(5)}};
  p.insert(p.end(), base.begin(), base.end());
  return p;
}

// An opaque 20 × 20 layer filling the texture.
wgpu::Texture opaque() {
  return solid(20, 20, {0.3f, 0.3f, 0.3f, 1});
}

wgpu::Texture heat(Params p, const wgpu::Texture& card = opaque()) {
  return render("tarn.heatmap", onLayer(plainHeat(std::move(p)), 0, 0, 20, 20), card);
}

TEST(Heatmap, FieldIsARampAroundTheCentre) {
  // Centre at 30 % of the layer, (6, 6); radius 0.5 of 20 = 10 texels.
  const wgpu::Texture field = heat({{"heatmap.showField", true}});
  EXPECT_NEAR(texel(field, 6, 6).x, 1.0f, 1e-6);
  EXPECT_NEAR(texel(field, 11, 6).x, linear(0.5f), 1e-6);
  EXPECT_NEAR(texel(field, 16, 6).x, 0.0f, 1e-6);
  EXPECT_NEAR(texel(field, 19, 19).x, 0.0f, 1e-6);
  EXPECT_EQ(texel(field, 11, 6).w, 1.0f);
  // Radius 0 or below acts as 0.01 of the shorter side, here one texel.
  EXPECT_TRUE(samePixels(heat({{"heatmap.showField", true}, {"heatmap.radius", -3.0}}),
                         heat({{"heatmap.showField", true}, {"heatmap.radius", 0.01}})));
  EXPECT_NEAR(texel(heat({{"heatmap.showField", true}, {"heatmap.radius", 0.0}}), 7, 6).x, 0.0f,
              1e-6);
}

TEST(Heatmap, ShowTextureShowsTheOpaquePaletteRamp) {
  // White Hot over 20 rows: row y reads t = y / 19; black, white at 0.5,
  // black again.
  const wgpu::Texture ramp = heat({{"heatmap.showTexture", true}});
  EXPECT_NEAR(texel(ramp, 3, 0).x, 0.0f, 1e-6);
  EXPECT_NEAR(texel(ramp, 3, 5).x, linear(5 / 19.0f / 0.5f), 1e-6);
  EXPECT_NEAR(texel(ramp, 3, 14).x, linear(1 - (14 / 19.0f - 0.5f) / 0.5f), 1e-6);
  EXPECT_NEAR(texel(ramp, 3, 19).x, 0.0f, 1e-6);
  EXPECT_EQ(texel(ramp, 3, 5).w, 1.0f);
  // Over the whole texture, transparent texels included.
  const wgpu::Texture hole = picture(20, 20, [](int x, int) {
    return x < 10 ? float4{} : float4{1, 1, 1, 1};
  });
  EXPECT_EQ(texel(heat({{"heatmap.showTexture", true}}, hole), 2, 5).w, 1.0f);
}

TEST(Heatmap, ColoursComeFromThePaletteRowOfTheField) {
  // Field 0.5 at (11, 6): row 0.5 × 19 = 9.5, between rows 9 and 10, both
  // 18/19 of the way to white.
  const wgpu::Texture out = heat({});
  EXPECT_NEAR(texel(out, 11, 6).x, linear(18 / 19.0f), 1e-5);
  EXPECT_EQ(texel(out, 11, 6).w, 1.0f);
  // Field 1 reads the last row: t = 1, black again.
  EXPECT_NEAR(texel(out, 6, 6).x, 0.0f, 1e-6);
  // A transparent texel with no outer glow stays transparent.
  const wgpu::Texture hole = picture(20, 20, [](int x, int) {
    return x < 10 ? float4{} : float4{1, 1, 1, 1};
  });
  const float4 clear = texel(heat({}, hole), 3, 3);
  EXPECT_EQ(clear.w, 0.0f);
  EXPECT_EQ(clear.x, 0.0f);
}

TEST(Heatmap, CustomPaletteRepeatsWithTheCycles) {
  // No gradient text: black at 0 to white at 1, repeated twice over 20 rows.
  const wgpu::Texture ramp = heat({{"heatmap.palette", std::int64_t(7)},
                                   {"heatmap.cycles", 2.0},
                                   {"heatmap.showTexture", true}});
  EXPECT_NEAR(texel(ramp, 0, 5).x, linear(10 / 19.0f), 1e-5);
  EXPECT_NEAR(texel(ramp, 0, 14).x, linear(28 / 19.0f - 1), 1e-5);
}

TEST(Heatmap, OuterGlowPaddingAndReach) {
  Registry registry(context());
  Effect* fx = registry.get("tarn.heatmap");
  ASSERT_NE(fx, nullptr);
  core::SceneEffect e;
  EXPECT_EQ(fx->padding(e, 1), 354); // 3.5 × 100 + 2, + 2
  EXPECT_EQ(fx->extraExtent(e), 352.0);
  EXPECT_EQ(fx->padding(e, 100), 4002); // at most 4000
  e.params = {{"heatmap.outerStrength", 0.0}};
  EXPECT_EQ(fx->padding(e, 1), 2);
  EXPECT_EQ(fx->extraExtent(e), 0.0);
  // With the glow on, a transparent texel near the shape picks up its level.
  const wgpu::Texture card = picture(30, 30, [](int x, int y) {
    return x >= 10 && x < 20 && y >= 10 && y < 20 ? float4{1, 1, 1, 1} : float4{};
  });
  const Params glow = {{"heatmap.outerStrength", 1.0},  {"heatmap.outerSize", 3.0},
                       {"heatmap.showField", true},     {"heatmap.innerSize", 0.0},
                       {"heatmap.displaceAmount", 0.0}, {"heatmap.blurSize", 0.0}};
  const wgpu::Texture field = render("tarn.heatmap", onLayer(glow, 10, 10, 10, 10), card);
  EXPECT_GT(texel(field, 8, 15).x, 0.01f);
  EXPECT_NEAR(texel(field, 0, 0).x, 0.0f, 1e-4);
}

TEST(Heatmap, ComplexityRoundsHalfUpWithinOneToEight) {
  const auto wavering = [](double complexity) {
    return heat({{"heatmap.showTexture", true},
                 {"heatmap.displaceAmount", 0.5},
                 {"heatmap.displaceSize", 0.01},
                 {"heatmap.displaceComplexity", complexity}});
  };
  EXPECT_TRUE(samePixels(wavering(0.4), wavering(1)));
  EXPECT_TRUE(samePixels(wavering(8.6), wavering(8)));
  EXPECT_FALSE(samePixels(wavering(1), wavering(2)));
  EXPECT_FALSE(samePixels(wavering(1), heat({{"heatmap.showTexture", true}})));
}

} // namespace
} // namespace tarn::effects
