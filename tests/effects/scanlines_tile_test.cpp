#include "pattern_fixture.h"

#include <gtest/gtest.h>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

const float kGrey = linear(0.5f); // display 0.5

TEST(Scanlines, LinesSitOnTheirRowsWithOpacity) {
  const wgpu::Texture card = solid(8, 8, {kGrey, kGrey, kGrey, 1});
  // Spacing 4, width 50 %, hard edges: half width 1 texel, edge 0.5, so rows
  // whose centres lie within 1.25 texels of a line's middle (rows 1 and 2,
  // 5 and 6) are covered fully and rows 0, 3, 4, 7 not at all.
  const Params base = {{"scanlines.softness", 0.0}, {"scanlines.opacity", 100.0}};
  const wgpu::Texture full = render("tarn.scanlines", onLayer(base, 0, 0, 8, 8), card);
  for (int y = 0; y < 8; ++y) {
    const bool covered = y % 4 == 1 || y % 4 == 2;
    EXPECT_NEAR(texel(full, 3, y).x, covered ? 0.0f : kGrey, 1e-5) << y;
    EXPECT_EQ(texel(full, 3, y).w, 1.0f);
  }
  // Half opacity mixes display values: 0.5 → 0.25.
  Params half = base;
  half[1].second = 50.0;
  const wgpu::Texture mixed = render("tarn.scanlines", onLayer(half, 0, 0, 8, 8), card);
  EXPECT_NEAR(texel(mixed, 0, 1).y, linear(0.25f), 1e-5);
  EXPECT_NEAR(texel(mixed, 0, 0).y, kGrey, 1e-5);
  // Vertical lines run down the columns.
  Params vertical = base;
  vertical.push_back({"scanlines.direction", std::int64_t(1)});
  const wgpu::Texture columns = render("tarn.scanlines", onLayer(vertical, 0, 0, 8, 8), card);
  EXPECT_NEAR(texel(columns, 1, 0).x, 0.0f, 1e-6);
  EXPECT_NEAR(texel(columns, 0, 1).x, kGrey, 1e-5);
}

TEST(Scanlines, WidthEdgesAndTransparency) {
  const wgpu::Texture white = picture(6, 8, [](int x, int) {
    // Column 5 is transparent but holds colour: it must pass untouched.
    return x == 5 ? float4{0.3f, 0.2f, 0.1f, 0} : float4{1, 1, 1, 1};
  });
  // Width 0 leaves the layer as it was.
  const wgpu::Texture none =
      render("tarn.scanlines",
             onLayer({{"scanlines.width", 0.0}, {"scanlines.opacity", 100.0}}, 0, 0, 6, 8), white);
  EXPECT_LT(maxDifference(none, white), 1e-6);
  // Width 100 makes neighbouring lines meet: an offset of half a texel puts
  // row 3's centre on the border between two periods, covered by half.
  const wgpu::Texture meet = render("tarn.scanlines",
                                    onLayer({{"scanlines.width", 100.0},
                                             {"scanlines.softness", 0.0},
                                             {"scanlines.opacity", 100.0},
                                             {"scanlines.offset", 0.5}},
                                            0, 0, 6, 8),
                                    white);
  EXPECT_NEAR(texel(meet, 0, 3).x, linear(0.5f), 1e-5);
  EXPECT_NEAR(texel(meet, 0, 1).x, 0.0f, 1e-6);
  const float4 clear = texel(meet, 5, 3);
  EXPECT_EQ(clear.x, 0.3f);
  EXPECT_EQ(clear.w, 0.0f);
}

TEST(Scanlines, SpeedAndOffsetScaleWithResolution) {
  const wgpu::Texture card = solid(4, 24, {1, 1, 1, 1});
  const Params hard = {{"scanlines.softness", 0.0}, {"scanlines.opacity", 100.0}};
  const wgpu::Texture still = render("tarn.scanlines", onLayer(hard, 0, 0, 2, 12), card, 2);
  // Speed 10 for half a second moves the lines 5 layer units, 10 texels at
  // scale 2; an offset of 5 does the same.
  Params moving = hard;
  moving.push_back({"scanlines.speed", 10.0});
  core::SceneEffect e = onLayer(moving, 0, 0, 2, 12);
  e.layerTime = 0.5;
  const wgpu::Texture rolled = render("tarn.scanlines", e, card, 2);
  Params shifted = hard;
  shifted.push_back({"scanlines.offset", 5.0});
  EXPECT_TRUE(samePixels(rolled, render("tarn.scanlines", onLayer(shifted, 0, 0, 2, 12), card, 2)));
  // Spacing 8 texels: a shift of 10 looks like a shift of 2 rows upwards.
  for (int y = 0; y + 2 < 24; ++y)
    EXPECT_EQ(texel(rolled, 0, y).x, texel(still, 0, y + 2).x) << y;
}

TEST(Scanlines, SpacingBelowHalfATexelIsRaised) {
  const wgpu::Texture card = solid(4, 4, {1, 1, 1, 1});
  const Params tiny = {{"scanlines.spacing", 0.01}, {"scanlines.opacity", 100.0}};
  const Params half = {{"scanlines.spacing", 0.5}, {"scanlines.opacity", 100.0}};
  EXPECT_TRUE(samePixels(render("tarn.scanlines", onLayer(tiny, 0, 0, 4, 4), card),
                         render("tarn.scanlines", onLayer(half, 0, 0, 4, 4), card)));
}

// A 4 × 4 layer at (4, 4) of a 12 × 12 texture; column c of the layer holds c.
wgpu::Texture tileCard() {
  return picture(12, 12, [](int x, int y) {
    const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
    return inside ? float4{float(x - 4), float(y - 4), 0, 1} : float4{};
  });
}

TEST(MotionTile, EdgeModes) {
  struct Case {
    const char* name;
    std::int64_t mode;
    float column[12]; // the layer column each texture column shows
  } cases[] = {
      {"mirror", 0, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},
      {"wrap", 1, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {"duplicate", 2, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    const wgpu::Texture out = render(
        "tarn.motionTile", onLayer({{"motionTile.edgeMode", c.mode}}, 4, 4, 4, 4), tileCard());
    for (int x = 0; x < 12; ++x) {
      EXPECT_NEAR(texel(out, x, 5).x, c.column[x], 1e-6) << c.name << " column " << x;
      EXPECT_EQ(texel(out, x, 5).w, 1.0f) << c.name;
    }
    // Rows fold the same way: the top row shows the layer row of column 0.
    EXPECT_NEAR(texel(out, 5, 0).y, c.column[0], 1e-6) << c.name;
  }
}

TEST(MotionTile, PaddingReachesTheCompositionCorners) {
  core::SceneEffect e;
  e.compWidth = 100;
  e.compHeight = 50;
  e.boundsWidth = 100;
  e.boundsHeight = 50;
  Registry registry(context());
  Effect* tile = registry.get("tarn.motionTile");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->padding(e, 1), 6); // the layer covers the composition
  // A 20-unit layer in the middle: the far corner lies 40 units past it.
  e.boundsX = 40;
  e.boundsY = 15;
  e.boundsWidth = 20;
  e.boundsHeight = 20;
  EXPECT_EQ(tile->padding(e, 1), 46);
  EXPECT_EQ(tile->padding(e, 0.5), 26);
  EXPECT_TRUE(tile->wantsLayerContext());
}

TEST(MotionTile, NarrowLayerStillGetsATexelWideTile) {
  const wgpu::Texture card = picture(6, 6, [](int x, int) {
    return x == 2 ? float4{1, 0.5f, 0, 1} : float4{};
  });
  const wgpu::Texture out = render(
      "tarn.motionTile", onLayer({{"motionTile.edgeMode", std::int64_t(1)}}, 2.2, 0, 0.3, 6), card);
  for (int x = 0; x < 6; ++x)
    EXPECT_NEAR(texel(out, x, 3).y, 0.5f, 1e-6) << x;
}

} // namespace
} // namespace tarn::effects
