#include "effects/displace_fields.h"
#include "effects/pattern_noise.h"
#include "pattern_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

constexpr int kDisplaceW = 64, kDisplaceH = 8;

// Display value x / 64 in column x: opaque, so shifts read straight off.
wgpu::Texture rampCard() {
  return picture(kDisplaceW, kDisplaceH, [](int x, int) {
    const float v = linear(float(x) / kDisplaceW);
    return float4{v, v, v, 1};
  });
}

float displayAt(const wgpu::Texture& t, int x, int y = 3) {
  const float4 p = texel(t, x, y);
  return p.w > 0 ? k::srgbEncode1(p.x / p.w) : 0.0f;
}

// Wave type Square at direction 0 and the default width: every sample moves
// 30 frame pixels to the right, then the sampler reads the frame's column
// (x + 30) × 64 / 63 − 0.5 (the normalised point is over w − 1, the read
// over w).
Params squareWave(std::int64_t pinning, std::int64_t edges) {
  return {{"wave.type", std::int64_t(1)},
          {"wave.direction", 0.0},
          {"displace.pinning", pinning},
          {"displace.edges", edges}};
}

float shiftedDisplay(double column) {
  return float((column * 64 / 63 - 0.5) / 64);
}

core::SceneEffect displaceLayer(Params p, double w = kDisplaceW, double h = kDisplaceH) {
  core::SceneEffect e;
  e.params = std::move(p);
  e.boundsWidth = w;
  e.boundsHeight = h;
  return e;
}

TEST(Displace, SquareWaveShiftsByItsHeight) {
  const wgpu::Texture out =
      render("tarn.displaceWave", displaceLayer(squareWave(0, 2)), rampCard());
  for (int x : {0, 10, 25})
    EXPECT_NEAR(displayAt(out, x), shiftedDisplay(x + 30), 2e-5) << x;
  EXPECT_EQ(texel(out, 10, 3).w, 1.0f);
}

TEST(Displace, EdgeModes) {
  struct Case {
    const char* name;
    std::int64_t edges;
    int x;
    float display, alpha;
  } cases[] = {
      // Past the frame's right edge Duplicate repeats the last column.
      {"duplicate", 2, 50, 63 / 64.0f, 1},
      // Wrap reads column 80 − 63 = 17 of the next copy.
      {"wrap", 1, 50, shiftedDisplay(17), 1},
      // Mirror folds 80 / 63 back to 2 − 80 / 63.
      {"mirror", 3, 50, float(((2 - 80.0 / 63) * 64 - 0.5) / 64), 1},
      // Canvas: outside is transparent; at x = 33 one of three columns of
      // samples falls past the edge.
      {"canvas outside", 0, 50, 0, 0},
      {"canvas edge", 0, 33, -1, 2 / 3.0f},
  };
  for (const Case& c : cases) {
    const wgpu::Texture out =
        render("tarn.displaceWave", displaceLayer(squareWave(0, c.edges)), rampCard());
    EXPECT_NEAR(texel(out, c.x, 3).w, c.alpha, 1e-5) << c.name;
    if (c.display >= 0 && c.alpha > 0) {
      EXPECT_NEAR(displayAt(out, c.x), c.display, 2e-5) << c.name;
    }
  }
}

TEST(Displace, PinningFadesTowardsTheFrameEdges) {
  const wgpu::Texture free =
      render("tarn.displaceWave", displaceLayer(squareWave(0, 2)), rampCard());
  const wgpu::Texture pinned =
      render("tarn.displaceWave", displaceLayer(squareWave(1, 2)), rampCard());
  // At the left edge the horizontal shift is all but gone; 30 % in it is full.
  EXPECT_NEAR(displayAt(pinned, 0), 0.0f, 0.01f);
  EXPECT_GT(displayAt(free, 0), 0.4f);
  for (int x : {20, 25, 32})
    EXPECT_NEAR(displayAt(pinned, x), displayAt(free, x), 1e-6) << x;
  // Pin All Locked also weighs it by the vertical ramps: an 8-pixel frame
  // has no row 30 % in, so the shift stays small everywhere.
  const wgpu::Texture locked =
      render("tarn.displaceWave", displaceLayer(squareWave(2, 2)), rampCard());
  EXPECT_LT(displayAt(locked, 20, 0), 22 / 64.0f);
}

TEST(Displace, NoOpsCopyTheSourceExactly) {
  const wgpu::Texture card = rampCard();
  struct Case {
    const char* id;
    Params params;
  } cases[] = {
      {"tarn.displaceTurbulence",
       {{"turbulence.amount", 0.0}, {"displace.pinning", std::int64_t(3)}}},
      {"tarn.displaceFisheye", {{"fisheye.bend", 0.0}}},
      {"tarn.displaceSwipe", {{"swipe.strength", 0.0}}},
      {"tarn.displaceGlitch", {{"glitchDisplace.strength", 0.0}, {"glitchDisplace.jitter", 0.0}}},
      {"tarn.displaceWobble", {{"wobble.strength", 0.0}}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(samePixels(render(c.id, displaceLayer(c.params), card), card)) << c.id;
}

TEST(Displace, ResizeLayerGrowsThePaddingAndActsAsPinAllInAdjustments) {
  Registry registry(context());
  Effect* turbulence = registry.get("tarn.displaceTurbulence");
  ASSERT_NE(turbulence, nullptr);
  EXPECT_TRUE(turbulence->wantsLayerContext());
  const core::SceneEffect resize = displaceLayer({{"displace.pinning", std::int64_t(3)}});
  EXPECT_EQ(turbulence->padding(resize, 1), 100); // |amount 50| × 2
  EXPECT_EQ(turbulence->padding(resize, 0.25), 25);
  EXPECT_EQ(turbulence->padding(displaceLayer({}), 1), 0);
  Effect* fisheye = registry.get("tarn.displaceFisheye");
  ASSERT_NE(fisheye, nullptr);
  EXPECT_EQ(fisheye->padding(displaceLayer({{"displace.pinning", std::int64_t(3)}}), 1), 0);

  // As an adjustment the frame is the layer rectangle and Resize Layer is
  // Pin All with Duplicate edges.
  const auto adjustment = [](std::int64_t pinning) {
    core::SceneEffect e = onLayer({{"displace.pinning", pinning}, {"turbulence.amount", 20.0}}, 0,
                                  0, kDisplaceW, kDisplaceH);
    e.isAdjustment = true;
    return e;
  };
  EXPECT_TRUE(samePixels(render("tarn.displaceTurbulence", adjustment(3), rampCard()),
                         render("tarn.displaceTurbulence", adjustment(1), rampCard())));
}

TEST(Displace, TexelsOutsideTheFrameAreCopied) {
  // A 16 × 4 layer centred in a 64 × 8 texture: columns 24 … 39, rows 2 … 5.
  const wgpu::Texture card = rampCard();
  const wgpu::Texture out =
      render("tarn.displaceWave", displaceLayer(squareWave(0, 2), 16, 4), card);
  EXPECT_NEAR(displayAt(out, 5, 0), 5 / 64.0f, 1e-5);
  EXPECT_NEAR(displayAt(out, 30, 0), 30 / 64.0f, 1e-5);
  // Inside, everything moved right past the frame's end: its last column.
  EXPECT_NEAR(displayAt(out, 30, 3), 39 / 64.0f, 1e-5);
}

TEST(Displace, InverseMapSettings) {
  const wgpu::Texture card = rampCard();
  const auto run = [&](const char* id, Params p) {
    return render(id, displaceLayer(std::move(p)), card);
  };
  EXPECT_TRUE(samePixels(run("tarn.displaceSqueeze", {{"squeeze.strength", 200.0}}),
                         run("tarn.displaceSqueeze", {{"squeeze.strength", 140.0}})));
  EXPECT_TRUE(
      samePixels(run("tarn.displaceFisheye", {{"fisheye.chroma", 0.5}, {"fisheye.samples", 0.0}}),
                 run("tarn.displaceFisheye", {{"fisheye.chroma", 0.5}, {"fisheye.samples", 2.0}})));
  EXPECT_FALSE(samePixels(run("tarn.displaceFisheye", {{"fisheye.chroma", 0.5}}),
                          run("tarn.displaceFisheye", {})));
  // Swipe right at strength 50 (s = 1): the frame's middle column reads the
  // point a' = (√3 − 1) / 2 of the way across.
  const wgpu::Texture swiped = run("tarn.displaceSwipe", {});
  const double a = (std::sqrt(1 + 4 * (31.5 / 63)) - 1) / 2;
  EXPECT_NEAR(displayAt(swiped, 31) + displayAt(swiped, 32), 2 * (a * 64 - 0.5) / 64, 1e-3);
}

TEST(Displace, SqueezeByHandAndTurbulenceBySeed) {
  const wgpu::Texture card = rampCard();
  // Squeeze at strength 50 (s = 1): the output column 21 (q = 1/3) reads
  // c = −1/3, h = 1/3 + 1/3 · (2/3)² = 13/27, u = 1/2 − 13/54.
  const wgpu::Texture squeezed = render("tarn.displaceSqueeze", displaceLayer({}), card);
  const double u = 0.5 - 13.0 / 54;
  EXPECT_NEAR(displayAt(squeezed, 21), (u * 64 - 0.5) / 64, 1e-3);
  // The frame's left edge stays at the edge.
  EXPECT_NEAR(displayAt(squeezed, 0), 0.0f, 1e-3);
  // Turbulence: the same seed gives the same picture, another seed another.
  const auto turbulence = [&](double seed) {
    return render("tarn.displaceTurbulence",
                  displaceLayer({{"turbulence.seed", seed}, {"turbulence.size", 2.0}}), card);
  };
  EXPECT_TRUE(samePixels(turbulence(0), turbulence(0)));
  EXPECT_TRUE(samePixels(turbulence(0), turbulence(0.4))); // rounds to the same seed
  EXPECT_FALSE(samePixels(turbulence(0), turbulence(1)));
}

TEST(Displace, GlitchMovesWholeRowsSideways) {
  const wgpu::Texture card = rampCard();
  const Params still = {{"glitchDisplace.jitter", 0.0}, {"glitchDisplace.density", 0.0}};
  // No band moves and no jitter: only the sampler's stretch of 64 / 63.
  const wgpu::Texture resampled = render("tarn.displaceGlitch", displaceLayer(still), card);
  for (int x : {5, 30, 60})
    EXPECT_NEAR(displayAt(resampled, x), shiftedDisplay(x), 2e-5) << x;
  // Every band moves: each row shifts by one amount, so the ramp keeps its
  // slope (the sampler's 64 / 63 per column) and only its offset changes.
  const wgpu::Texture moved = render("tarn.displaceGlitch",
                                     displaceLayer({{"glitchDisplace.strength", 3.0},
                                                    {"glitchDisplace.jitter", 0.0},
                                                    {"glitchDisplace.density", 1.0},
                                                    {"displace.pinning", std::int64_t(0)}}),
                                     card);
  float largest = 0;
  for (int y = 0; y < kDisplaceH; ++y) {
    for (int x = 10; x < 50; ++x)
      EXPECT_NEAR(displayAt(moved, x + 1, y) - displayAt(moved, x, y), 1 / 63.0f, 2e-5)
          << x << ", " << y;
    largest = std::max(largest, std::fabs(displayAt(moved, 30, y) - shiftedDisplay(30)));
  }
  EXPECT_GT(largest, 0.5f / 64);
}

TEST(Displace, SamplesNeverLeaveTheSource) {
  // A layer rectangle that reaches far past the texture, huge and non-finite
  // amounts, every edge mode: the picture stays finite and within 0 … 1.
  const wgpu::Texture card = rampCard();
  for (std::int64_t edges = 0; edges < 4; ++edges)
    for (double amount : {1e6, 1e30, std::nan("")}) {
      core::SceneEffect e = onLayer({{"displace.pinning", std::int64_t(0)},
                                     {"displace.edges", edges},
                                     {"turbulence.amount", amount},
                                     {"turbulence.size", 0.0}},
                                    -40, -20, 200, 50);
      const wgpu::Texture out = render("tarn.displaceTurbulence", e, card);
      for (const float4& p : pixels(out)) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.w)) << edges << " " << amount;
        ASSERT_LE(p.w, 1.0f + 1e-6f);
      }
    }
}

TEST(Displace, PatternsByHand) {
  using displace::Block;
  // Ripple: past a quarter wavelength from the centre the shift is
  // amt · sin(τ q / λ) radially, with no falloff.
  Block ripple;
  ripple.mode = 2;
  ripple.amt = 10;
  ripple.size = 40;
  const displace::Vec r = displace::patternDisplacement(ripple, 10, 0, 100, 100);
  EXPECT_NEAR(r.x, 10, 1e-4); // q = 10 = λ / 4: sin(π / 2), ramp 1
  EXPECT_NEAR(r.y, 0, 1e-6);
  // Smear with Start equal to End pulls nothing.
  Block smear;
  smear.mode = 6;
  smear.amt = 100;
  smear.size = 150;
  smear.cx = smear.endX = 5;
  smear.cy = smear.endY = 5;
  const displace::Vec s = displace::patternDisplacement(smear, 7, 5, 63, 7);
  EXPECT_EQ(s.x, 0.0f);
  // Wobble Jello has no lag at the centre: Stretch there is zero anyway, so
  // look one pixel right, where the lag is 1 / 50 · 2.5 of a turn's radians.
  Block wobble;
  wobble.mode = 9;
  wobble.sub = 3;
  wobble.amt = 0.5f;
  const displace::Vec w = displace::patternDisplacement(wobble, 51, 50, 100, 100);
  EXPECT_NEAR(w.x, 0.5f * std::sin(-2.5f / 50), 1e-6);
  // Glitch with density 0 keeps only the fine jitter, within its strength.
  Block glitch;
  glitch.mode = 3;
  glitch.amt = 1000;
  glitch.size = 50;
  glitch.fineJitter = 2;
  glitch.jitterSize = 3;
  glitch.density = 0;
  for (float y = 0; y < 40; y += 1.5f)
    EXPECT_LE(std::fabs(displace::patternDisplacement(glitch, 0, y, 63, 63).x), 2.0f);
}

TEST(Displace, FractionalOctaves) {
  const auto octave = [](int o) {
    const float f = float(1 << o);
    return std::clamp(pattern::simplex3(0.3f * f + 19.19f * o, 0.7f * f + 7.77f * o,
                                        0.2f * (1 + 0.35f * o), 11 + 17.0f * o),
                      -1.0f, 1.0f);
  };
  // 1.5 octaves: the second at half weight and half amplitude.
  EXPECT_NEAR(displace::fbmS(0.3f, 0.7f, 0.2f, 11, 1.5f, false),
              (octave(0) + 0.25f * octave(1)) / 1.25f, 1e-6);
  EXPECT_NEAR(displace::fbmS(0.3f, 0.7f, 0.2f, 11, 1, false), octave(0), 1e-6);
  // No more than ten octaves.
  EXPECT_EQ(displace::fbmS(0.3f, 0.7f, 0.2f, 11, 12, true),
            displace::fbmS(0.3f, 0.7f, 0.2f, 11, 10, true));
  // The hash is the same for the same inputs, and differs across seeds.
  EXPECT_EQ(pattern::hash3(1, 2, 3, 11), pattern::hash3(1, 2, 3, 11));
  EXPECT_NE(pattern::hash3(1, 2, 3, 11), pattern::hash3(1, 2, 3, 68.31f));
}

// The batched Turbulence field gives each sample the very bits of the
// single-point one, for every kind, whole and fractional octaves, and points
// far out, negative or not a number, or packed a third of a pixel apart
// across lattice cells as the gather asks for them; the bubble kinds have no
// batched form.
TEST(Displace, BatchedTurbulenceMatchesSinglePoints) {
  std::vector<float> scattered = {0.0f, -0.3333f, 17.6667f, 1e-8f, -250.5f, 4093.25f,
                                  1e7f, -3e9f,    NAN,      95.0f, 96.0f};
  std::vector<float> packed;
  for (int i = 0; i < 200; ++i)
    packed.push_back(-40.0f + float(i) / 3.0f);
  for (const std::vector<float>& set : {scattered, packed})
    for (int sub = 0; sub < 12; ++sub)
      for (float octaves : {1.0f, 2.5f, 10.0f})
        for (float py : {0.0f, -7.25f, 512.6667f}) {
          displace::Block u;
          u.mode = 0;
          u.sub = sub;
          u.amt = 50;
          u.size = 37;
          u.cx = 12.5f;
          u.cy = -3;
          u.octf = octaves;
          u.z = 0.4f;
          u.sb = 68.31f;
          u.direction = 0.7f;
          const float* columns = set.data();
          const int n = int(set.size());
          std::vector<displace::Vec> rows(set.size());
          const bool batched =
              displace::patternDisplacementRow(u, columns, py, n, 99, 99, rows.data());
          EXPECT_EQ(batched, sub % 6 != 3 && sub % 6 != 4) << sub;
          if (!batched) continue;
          for (int i = 0; i < n; ++i) {
            const displace::Vec one = displace::patternDisplacement(u, columns[i], py, 99, 99);
            EXPECT_TRUE(std::memcmp(&one, &rows[i], sizeof one) == 0)
                << "sub " << sub << " octaves " << octaves << " at (" << columns[i] << ", " << py
                << "): " << one.x << "," << one.y << " vs " << rows[i].x << "," << rows[i].y;
          }
        }
}

// Wave finds its direction once per row: each of its nine shapes still gives
// the single-point bits.
TEST(Displace, BatchedWaveMatchesSinglePoints) {
  const float columns[] = {0.0f, -0.3333f, 17.6667f, 1e-8f, -250.5f, 4093.25f, 1e7f, NAN, 95.0f};
  const int n = int(std::size(columns));
  for (int type = 0; type < 9; ++type) {
    displace::Block u;
    u.mode = 4;
    u.sub = type;
    u.amt = 30;
    u.size = 40;
    u.direction = 1.2f;
    u.z = 0.3f;
    displace::Vec rows[std::size(columns)];
    ASSERT_TRUE(displace::patternDisplacementRow(u, columns, 12.3333f, n, 99, 99, rows));
    for (int i = 0; i < n; ++i) {
      const displace::Vec one = displace::patternDisplacement(u, columns[i], 12.3333f, 99, 99);
      EXPECT_TRUE(std::memcmp(&one, &rows[i], sizeof one) == 0) << type << " at " << columns[i];
    }
  }
}

// Ripple, Shatter, Smear and every Wobble type also run a whole row at a time
// (Wobble's steady angle turned once): each point keeps the single-point
// bits, near the centre, far out, negative or not a number.
TEST(Displace, BatchedRippleShatterSmearAndWobbleMatchSinglePoints) {
  const float columns[] = {0.0f,  -0.3333f, 17.6667f, 1e-8f, -250.5f,
                           49.5f, 50.0f,    4093.25f, 1e7f,  NAN};
  const int n = int(std::size(columns));
  struct Case {
    int mode, sub, dir;
  };
  const Case cases[] = {{2, 0, 0}, {5, 0, 0}, {6, 0, 0}, {9, 0, 0}, {9, 0, 1},
                        {9, 1, 0}, {9, 1, 1}, {9, 2, 0}, {9, 3, 0}, {9, 3, 1}};
  for (const Case& c : cases)
    for (float py : {0.0f, 30.3333f, -12.0f}) {
      displace::Block u;
      u.mode = c.mode;
      u.sub = c.sub;
      u.dir = c.dir;
      u.amt = c.mode == 9 ? 0.15f : 25;
      u.size = 80;
      u.cx = 40;
      u.cy = 30;
      u.endX = 90;
      u.endY = 45;
      u.z = 0.37f;
      u.falloff = 1.5f;
      u.softness = 0.4f;
      u.zDist = 0.3f;
      u.sb = 68.31f;
      displace::Vec rows[std::size(columns)];
      ASSERT_TRUE(displace::patternDisplacementRow(u, columns, py, n, 99, 59, rows)) << c.mode;
      for (int i = 0; i < n; ++i) {
        const displace::Vec one = displace::patternDisplacement(u, columns[i], py, 99, 59);
        EXPECT_TRUE(std::memcmp(&one, &rows[i], sizeof one) == 0)
            << "mode " << c.mode << " sub " << c.sub << " dir " << c.dir << " at (" << columns[i]
            << ", " << py << ")";
      }
    }
}

} // namespace
} // namespace tarn::effects
