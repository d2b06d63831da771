#include "effect_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

constexpr int kMaskSize = 40;

// An opaque grey layer of 40 × 40 layer pixels drawn at scale 1 without margin.
wgpu::Texture maskLayer() {
  return picture(kMaskSize, kMaskSize, [](int, int) { return solid(0.5f); });
}

core::SceneEffect rect(Params params) {
  return effectOf("tarn.rectMask", std::move(params), kMaskSize, kMaskSize);
}
core::SceneEffect circle(Params params) {
  return effectOf("tarn.circleMask", std::move(params), kMaskSize, kMaskSize);
}

// A closed square path from (x0, y0) to (x1, y1) with straight sides.
core::Path squarePath(double x0, double y0, double x1, double y1, bool closed = true) {
  core::Path p;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    core::PathVertex v;
    v.x = x;
    v.y = y;
    p.vertices.push_back(v);
  }
  p.closed = closed;
  return p;
}

core::SceneEffect poly(core::Path path, Params more = {}) {
  more.push_back({"polyMask.path", std::move(path)});
  return effectOf("tarn.polyMask", std::move(more), kMaskSize, kMaskSize);
}

float alphaAt(const wgpu::Texture& t, int x, int y) {
  return texel(t, x, y).w;
}

// A 10 × 10 square in the middle: texels 15 … 24.
const Params kMiddle{{"rectMask.center", core::Vec2{20, 20}},
                     {"rectMask.size", core::Vec2{10, 10}}};

TEST(ShapeMask, ModesOfTheFirstMaskSetWhereTheRunStarts) {
  const struct {
    std::int64_t mode;
    float inside, outside;
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 0}, {7, 1, 0}};
  for (const auto& c : cases) {
    Params p = kMiddle;
    p.push_back({"rectMask.mode", c.mode});
    const wgpu::Texture out = runEffect(rect(p), maskLayer());
    EXPECT_FLOAT_EQ(alphaAt(out, 20, 20), c.inside) << c.mode;
    EXPECT_FLOAT_EQ(alphaAt(out, 5, 5), c.outside) << c.mode;
  }
}

TEST(ShapeMask, OpacityAndInvertWeakenTheMask) {
  Params half = kMiddle;
  half.push_back({"rectMask.opacity", 50.0});
  const wgpu::Texture out = runEffect(rect(half), maskLayer());
  EXPECT_FLOAT_EQ(alphaAt(out, 20, 20), 0.5f);
  EXPECT_FLOAT_EQ(texel(out, 20, 20).x, 0.25f);
  EXPECT_FLOAT_EQ(alphaAt(out, 5, 5), 0.0f);

  Params inverted = kMiddle;
  inverted.push_back({"rectMask.invert", true});
  const wgpu::Texture flipped = runEffect(rect(inverted), maskLayer());
  EXPECT_FLOAT_EQ(alphaAt(flipped, 20, 20), 0.0f);
  EXPECT_FLOAT_EQ(alphaAt(flipped, 5, 5), 1.0f);
}

TEST(ShapeMask, ZeroSizeCoversNothingWhateverTheExpansion) {
  for (const char* id : {"tarn.rectMask", "tarn.circleMask"}) {
    const std::string prefix = std::string(id) == "tarn.rectMask" ? "rectMask." : "circleMask.";
    const core::SceneEffect e = effectOf(id,
                                         {{prefix + "center", core::Vec2{20, 20}},
                                          {prefix + "size", core::Vec2{0, 12}},
                                          {prefix + "expansion", 8.0}},
                                         kMaskSize, kMaskSize);
    for (const float4& p : pixels(runEffect(e, maskLayer())))
      ASSERT_EQ(p.w, 0.0f) << id;
  }
}

TEST(ShapeMask, RoundnessIsKeptWithinZeroAndHundred) {
  const auto with = [&](double roundness) {
    Params p{{"rectMask.center", core::Vec2{20, 20}}, {"rectMask.size", core::Vec2{20, 20}}};
    p.push_back({"rectMask.roundness", roundness});
    return runEffect(rect(p), maskLayer());
  };
  const wgpu::Texture round = with(100);
  const wgpu::Texture disc = runEffect(
      circle({{"circleMask.center", core::Vec2{20, 20}}, {"circleMask.size", core::Vec2{20, 20}}}),
      maskLayer());
  EXPECT_LT(maxDifference(round, disc), 1e-5f);
  EXPECT_TRUE(samePixels(with(150), round));
  EXPECT_TRUE(samePixels(with(-5), with(0)));
  EXPECT_FLOAT_EQ(alphaAt(with(0), 10, 10), 1.0f); // a square keeps its corner
  EXPECT_FLOAT_EQ(alphaAt(round, 10, 10), 0.0f);
}

TEST(ShapeMask, NegativeSizeActsAsItsMagnitude) {
  const wgpu::Texture plus = runEffect(rect(kMiddle), maskLayer());
  const wgpu::Texture minus = runEffect(
      rect({{"rectMask.center", core::Vec2{20, 20}}, {"rectMask.size", core::Vec2{-10, -10}}}),
      maskLayer());
  EXPECT_TRUE(samePixels(plus, minus));
}

TEST(ShapeMask, FeatherAndExpansionThresholds) {
  // Analytic shapes: a feather of 0.4 layer pixel (sigma 0.2 texel) keeps the hard edge.
  Params tiny = kMiddle;
  tiny.push_back({"rectMask.feather", 0.4});
  EXPECT_TRUE(
      samePixels(runEffect(rect(tiny), maskLayer()), runEffect(rect(kMiddle), maskLayer())));
  Params soft = kMiddle;
  soft.push_back({"rectMask.feather", 4.0});
  const wgpu::Texture feathered = runEffect(rect(soft), maskLayer());
  EXPECT_GT(alphaAt(feathered, 25, 20), 0.05f);
  EXPECT_LT(alphaAt(feathered, 25, 20), 0.5f);
  EXPECT_NEAR(alphaAt(feathered, 20, 20), 1.0f, 0.02f);

  // Paths: expansion and feather below a quarter texel do nothing.
  const core::Path square = squarePath(15, 15, 25, 25);
  const wgpu::Texture plain = runEffect(poly(square), maskLayer());
  EXPECT_FLOAT_EQ(alphaAt(plain, 20, 20), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(plain, 27, 20), 0.0f);
  EXPECT_TRUE(
      samePixels(runEffect(poly(square, {{"polyMask.expansion", 0.2}}), maskLayer()), plain));
  EXPECT_TRUE(samePixels(runEffect(poly(square, {{"polyMask.feather", 0.2}}), maskLayer()), plain));
  // A growth of 3 covers texels 2 outside the edge; a shrink of 3 uncovers 2 inside.
  const wgpu::Texture grown = runEffect(poly(square, {{"polyMask.expansion", 3.0}}), maskLayer());
  EXPECT_GT(alphaAt(grown, 26, 20), 0.9f);
  EXPECT_LT(alphaAt(grown, 29, 20), 0.1f);
  const wgpu::Texture shrunk = runEffect(poly(square, {{"polyMask.expansion", -3.0}}), maskLayer());
  EXPECT_LT(alphaAt(shrunk, 16, 20), 0.1f);
  EXPECT_GT(alphaAt(shrunk, 20, 20), 0.9f);
}

// A feather far past any picture (or infinite) blurs as the widest blur
// does: the square spreads into a faint, even veil over the whole layer,
// every value finite, and both settings give the same pixels.
TEST(ShapeMask, HugeAndInfiniteFeathersBlurAsTheWidestBlur) {
  const core::Path square = squarePath(15, 15, 25, 25);
  const wgpu::Texture huge = runEffect(poly(square, {{"polyMask.feather", 1e7}}), maskLayer());
  const wgpu::Texture endless =
      runEffect(poly(square, {{"polyMask.feather", double(INFINITY)}}), maskLayer());
  EXPECT_TRUE(samePixels(huge, endless));
  float least = INFINITY, most = -INFINITY;
  for (int y = 0; y < kMaskSize; ++y)
    for (int x = 0; x < kMaskSize; ++x) {
      const float a = alphaAt(endless, x, y);
      ASSERT_TRUE(std::isfinite(a)) << x << "," << y;
      least = std::min(least, a);
      most = std::max(most, a);
    }
  EXPECT_GE(least, 0.0f);
  EXPECT_LT(most, 0.01f); // not the unfeathered square
  EXPECT_LT(most - least, 0.001f);
}

TEST(ShapeMask, UnusableRunsAndFurtherMasksPassTheLayer) {
  const wgpu::Texture card = maskLayer();
  // Open, or fewer than three vertices.
  core::Path twoPoints = squarePath(15, 15, 25, 25);
  twoPoints.vertices.resize(2);
  core::SceneEffect first = poly(squarePath(15, 15, 25, 25, false));
  first.maskRun.push_back(poly(twoPoints));
  EXPECT_TRUE(samePixels(runEffect(first, card), card));
  // A further mask of a run copies, even when it would cut everything away.
  Params further = kMiddle;
  further.push_back({"masks.@inRun", true});
  further.push_back({"rectMask.size", core::Vec2{0, 0}});
  EXPECT_TRUE(samePixels(runEffect(rect(further), card), card));
}

TEST(ShapeMask, PathRunDoesNotDependOnOrderUnderAdd) {
  core::SceneEffect ab = poly(squarePath(5, 5, 18, 18));
  ab.maskRun.push_back(poly(squarePath(12, 12, 30, 30), {{"polyMask.opacity", 60.0}}));
  core::SceneEffect ba = poly(squarePath(12, 12, 30, 30), {{"polyMask.opacity", 60.0}});
  ba.maskRun.push_back(poly(squarePath(5, 5, 18, 18)));
  const wgpu::Texture one = runEffect(ab, maskLayer()), two = runEffect(ba, maskLayer());
  EXPECT_LT(maxDifference(one, two), 1e-6f);
  EXPECT_FLOAT_EQ(alphaAt(one, 8, 8), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(one, 25, 25), 0.6f);
  EXPECT_FLOAT_EQ(alphaAt(one, 15, 15), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(one, 35, 5), 0.0f);
  // Subtract as the second mask cuts the overlap out of the first.
  core::SceneEffect cut = poly(squarePath(5, 5, 18, 18));
  cut.maskRun.push_back(poly(squarePath(12, 12, 30, 30), {{"polyMask.mode", std::int64_t(1)}}));
  const wgpu::Texture holed = runEffect(cut, maskLayer());
  EXPECT_FLOAT_EQ(alphaAt(holed, 8, 8), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(holed, 15, 15), 0.0f);
}

TEST(ShapeMask, LayerPointsMapIntoAPaddedTextureAtTheScale) {
  // A 20 × 20 layer at (100, 50), drawn at scale 2 into 60 × 60 texels: a
  // margin of 10 texels on every side.
  const wgpu::Texture card = picture(60, 60, [](int, int) { return solid(1); });
  const auto laid = [](core::SceneEffect e) {
    e.boundsX = 100;
    e.boundsY = 50;
    e.boundsWidth = e.boundsHeight = 20;
    return e;
  };
  // Layer (105 … 115, 55 … 65) is texels 20 … 39 both ways.
  const wgpu::Texture boxed = runEffect(
      laid(rect({{"rectMask.center", core::Vec2{110, 60}}, {"rectMask.size", core::Vec2{10, 10}}})),
      card, {}, 2);
  core::Path square = squarePath(105, 55, 115, 65);
  const wgpu::Texture traced = runEffect(laid(poly(square)), card, {}, 2);
  for (const wgpu::Texture* out : {&boxed, &traced}) {
    EXPECT_FLOAT_EQ(alphaAt(*out, 20, 20), 1.0f);
    EXPECT_FLOAT_EQ(alphaAt(*out, 39, 39), 1.0f);
    EXPECT_FLOAT_EQ(alphaAt(*out, 19, 30), 0.0f);
    EXPECT_FLOAT_EQ(alphaAt(*out, 40, 30), 0.0f);
    EXPECT_FLOAT_EQ(alphaAt(*out, 30, 41), 0.0f);
  }
  // The fallback centre is the middle of the bounds, the size half of them.
  const wgpu::Texture centred = runEffect(laid(rect({})), card, {}, 2);
  EXPECT_FLOAT_EQ(alphaAt(centred, 30, 30), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(centred, 20, 30), 1.0f);
  EXPECT_FLOAT_EQ(alphaAt(centred, 19, 30), 0.0f);
}

TEST(ShapeMask, MasksDoNotPad) {
  for (const char* id : {"tarn.rectMask", "tarn.circleMask", "tarn.polyMask"})
    EXPECT_EQ(registry().get(id)->padding(effectOf(id, {{"rectMask.expansion", 50.0}}), 2), 0);
  EXPECT_NE(registry().get("tarn.rectMask"), registry().get("tarn.polyMask"));
}

} // namespace
} // namespace tarn::effects
