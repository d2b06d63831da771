#include "pattern_fixture.h"

#include <gtest/gtest.h>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

core::SceneEffect plain(Params params) {
  core::SceneEffect e;
  e.params = std::move(params);
  e.frameRate = 25;
  return e;
}

// Black on the left half, white on the right.
wgpu::Texture stepCard() {
  return picture(48, 8, [](int x, int) {
    return x < 24 ? float4{0, 0, 0, 1} : float4{1, 1, 1, 1};
  });
}

// A ramp broken into steps of one 8-bit level every 8 columns.
wgpu::Texture bandedCard() {
  return picture(64, 8, [](int x, int) {
    const float level = linear(float(100 + x / 8) / 255.0f);
    return float4{level, level, level, 1};
  });
}

TEST(Deband, MaskIsWhiteOnFlatAreasAndBlackOnEdges) {
  const wgpu::Texture out =
      render("tarn.deband", plain({{"deband.output", std::int64_t(1)}, {"deband.grain", 0.0}}),
             stepCard());
  // Far from the step every sample reads the same colour: smoothed fully.
  EXPECT_EQ(texel(out, 3, 4).x, 1.0f);
  EXPECT_EQ(texel(out, 3, 4).w, 1.0f);
  // Beside the step one of the four samples always reaches across it.
  EXPECT_EQ(texel(out, 23, 4).x, 0.0f);
  EXPECT_EQ(texel(out, 24, 4).x, 0.0f);
  // Transparent texels pass unchanged, in both outputs.
  const wgpu::Texture hole = solid(3, 3, {0.4f, 0.1f, 0.2f, 0});
  EXPECT_TRUE(samePixels(render("tarn.deband", plain({}), hole), hole));
  EXPECT_TRUE(
      samePixels(render("tarn.deband", plain({{"deband.output", std::int64_t(1)}}), hole), hole));
}

TEST(Deband, SmoothsSmallStepsKeepsEdgesAndAlpha) {
  // Display levels 100/255 and 101/255, half transparent: a one-level step.
  const wgpu::Texture card = picture(64, 4, [](int x, int) {
    const float level = linear((x < 32 ? 100 : 101) / 255.0f);
    return float4{level * 0.5f, level * 0.5f, level * 0.5f, 0.5f};
  });
  const wgpu::Texture out = render("tarn.deband", plain({{"deband.grain", 0.0}}), card);
  for (int x = 0; x < 64; ++x)
    EXPECT_EQ(texel(out, x, 1).w, 0.5f) << x;
  // At the step the pixel moved part of the way towards its neighbour level.
  const float display = k::srgbEncode1(texel(out, 31, 1).x / 0.5f);
  EXPECT_GT(display, 100.05f / 255);
  EXPECT_LT(display, 101 / 255.0f);
  // Threshold 0 and grain 0 leave colours as they were.
  const wgpu::Texture same =
      render("tarn.deband", plain({{"deband.threshold", 0.0}, {"deband.grain", 0.0}}), stepCard());
  EXPECT_LT(maxDifference(same, stepCard()), 1e-6);
}

TEST(Deband, IterationsAndGrain) {
  const wgpu::Texture card = bandedCard();
  const auto with = [&](Params p, double time = 0) {
    core::SceneEffect e = plain(std::move(p));
    e.layerTime = time;
    return render("tarn.deband", e, card);
  };
  EXPECT_TRUE(samePixels(with({{"deband.iterations", 0.0}}), with({{"deband.iterations", 1.0}})));
  EXPECT_TRUE(samePixels(with({{"deband.iterations", 7.0}}), with({{"deband.iterations", 4.0}})));
  EXPECT_FALSE(samePixels(with({{"deband.iterations", 1.0}}), with({{"deband.iterations", 4.0}})));
  // Animated grain changes every frame; still grain does not; before the
  // layer's start the seed is 0, as at its first frame.
  EXPECT_FALSE(samePixels(with({}, 0), with({}, 1)));
  EXPECT_TRUE(samePixels(with({{"deband.animatedGrain", false}}, 0),
                         with({{"deband.animatedGrain", false}}, 1)));
  EXPECT_TRUE(samePixels(with({}, -2), with({}, 0)));
  // Grain stays within one grain step of the smoothed value: on white the
  // triangular noise of grain 10 lies within ±10/255.
  const wgpu::Texture grainy = render("tarn.deband", plain({{"deband.grain", 10.0}}), stepCard());
  float lo = 1;
  for (int x = 30; x < 48; ++x)
    lo = std::min(lo, k::srgbEncode1(texel(grainy, x, 4).x));
  EXPECT_GE(lo, 1 - 10 / 255.0f - 1e-5f);
  EXPECT_LT(lo, 1 - 1 / 255.0f); // some grain went down
}

// Particles all at texel (4, 4)'s centre: a region of size 0 around it. The
// first parameter of a key counts, so `more` overrides these.
Params atCentre(Params more) {
  Params p = std::move(more);
  const Params base = {{"mp.count", 3.0},   {"mp.size", 4.0},
                       {"mp.sizeVar", 0.0}, {"mp.regionW", 0.0},
                       {"mp.regionH", 0.0}, {"mp.regionCenter", core::Vec2{4.5, 4.5}}};
  p.insert(p.end(), base.begin(), base.end());
  return p;
}

TEST(MagicParticles, ShapesByHand) {
  const wgpu::Texture card = solid(10, 10, {0.8f, 0.6f, 0.4f, 1});
  struct Case {
    const char* name;
    Params shapes;
    int x, y;
    float mask;
  } cases[] = {
      // Circle of radius 2: the texel 2 away sits on the rim, half covered.
      {"circle centre", {{"mp.squares", false}, {"mp.triangles", false}}, 4, 4, 1},
      {"circle rim", {{"mp.squares", false}, {"mp.triangles", false}}, 6, 4, 0.5f},
      {"circle diagonal", {{"mp.squares", false}, {"mp.triangles", false}}, 6, 6, 0},
      {"square corner", {{"mp.circles", false}, {"mp.triangles", false}}, 6, 6, 0.5f},
      // The triangle's base lies r/√3 below the centre: texel (4, 5) is
      // 2/√3 − 1 inside it, texel (4, 6) a whole texel past it.
      {"triangle inside base", {{"mp.circles", false}, {"mp.squares", false}}, 4, 5, 0.6547005f},
      {"triangle below", {{"mp.circles", false}, {"mp.squares", false}}, 4, 6, 0},
      {"outline rim",
       {{"mp.squares", false},
        {"mp.triangles", false},
        {"mp.style", std::int64_t(1)},
        {"mp.thickness", 1.0}},
       6,
       4,
       1},
      {"outline middle",
       {{"mp.squares", false},
        {"mp.triangles", false},
        {"mp.style", std::int64_t(1)},
        {"mp.thickness", 1.0}},
       4,
       4,
       0},
  };
  for (const Case& c : cases) {
    const wgpu::Texture out =
        render("tarn.magicParticles", onLayer(atCentre(c.shapes), 0, 0, 10, 10), card);
    const float4 p = texel(out, c.x, c.y);
    EXPECT_NEAR(p.w, c.mask, 1e-5) << c.name;
    EXPECT_NEAR(p.x, 0.8f * c.mask, 1e-5) << c.name;
  }
}

TEST(MagicParticles, NothingToShowMakesTheLayerTransparent) {
  const wgpu::Texture card = solid(8, 8, {1, 1, 1, 1});
  const Params noShapes = {{"mp.circles", false}, {"mp.squares", false}, {"mp.triangles", false}};
  for (const Params& p : {noShapes, Params{{"mp.count", 0.0}}}) {
    const wgpu::Texture out = render("tarn.magicParticles", onLayer(p, 0, 0, 8, 8), card);
    EXPECT_LT(maxDifference(out, solid(8, 8, {})), 1e-9);
  }
}

TEST(MagicParticles, ThinnestOutlineAndSmallestSize) {
  const wgpu::Texture card = solid(10, 10, {1, 1, 1, 1});
  // Thickness 0 draws 0.1 layer pixel thick: half 0.05 around the rim.
  for (double thickness : {0.0, 0.01}) {
    const wgpu::Texture out = render("tarn.magicParticles",
                                     onLayer(atCentre({{"mp.squares", false},
                                                       {"mp.triangles", false},
                                                       {"mp.style", std::int64_t(1)},
                                                       {"mp.thickness", thickness}}),
                                             0, 0, 10, 10),
                                     card);
    EXPECT_NEAR(texel(out, 6, 4).w, 0.55f, 1e-5) << thickness;
  }
  // Size 0 still leaves a circle of radius 0.25 texels: 0.5 + 0.25 at its centre.
  const wgpu::Texture dot =
      render("tarn.magicParticles",
             onLayer(atCentre({{"mp.size", 0.0}, {"mp.squares", false}, {"mp.triangles", false}}),
                     0, 0, 10, 10),
             card);
  EXPECT_NEAR(texel(dot, 4, 4).w, 0.75f, 1e-6);
  EXPECT_EQ(texel(dot, 5, 4).w, 0.0f);
}

TEST(MagicParticles, ParticlesChangeEveryFewFramesAtTheirOwnPhase) {
  const wgpu::Texture card = solid(32, 32, {1, 1, 1, 1});
  const auto frameAt = [&](int frame, Params p) {
    core::SceneEffect e = onLayer(std::move(p), 0, 0, 32, 32);
    e.frameRate = 10;
    e.layerTime = frame / 10.0;
    return render("tarn.magicParticles", e, card);
  };
  const Params one = {{"mp.count", 1.0}, {"mp.size", 3.0}, {"mp.seed", 4.0}};
  std::vector<int> changes;
  wgpu::Texture last = frameAt(0, one);
  for (int f = 1; f < 21; ++f) {
    wgpu::Texture now = frameAt(f, one);
    EXPECT_TRUE(samePixels(now, frameAt(f, one))) << "frame " << f << " renders the same";
    if (!samePixels(now, last)) changes.push_back(f);
    last = now;
  }
  ASSERT_GE(changes.size(), 3u);
  for (std::size_t i = 1; i < changes.size(); ++i)
    EXPECT_EQ(changes[i] - changes[i - 1], 5);
  // A frame number past 64 bits still rolls a field (saturated), not garbage.
  core::SceneEffect far = onLayer(one, 0, 0, 32, 32);
  far.frameRate = 25;
  far.layerTime = 1e300;
  const wgpu::Texture late = render("tarn.magicParticles", far, card);
  float covered = 0;
  for (const float4& p : pixels(late))
    covered += p.w;
  EXPECT_GT(covered, 0.0f);
  // Another seed gives another field.
  EXPECT_FALSE(samePixels(frameAt(0, one), frameAt(0, {{"mp.count", 1.0}, {"mp.size", 3.0}})));
}

} // namespace
} // namespace tarn::effects
