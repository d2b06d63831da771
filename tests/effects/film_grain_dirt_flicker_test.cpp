#include "effects/image_effects.h"
#include "image_fixture.h"

#include <cmath>

namespace tarn::effects {
namespace {

using namespace test;

core::SceneEffect timed(const std::string& id, Params params, double seconds, double w = 0,
                        double h = 0) {
  core::SceneEffect e = effectOf(id, std::move(params), w, h);
  e.frameRate = 24;
  e.layerTime = seconds;
  e.compWidth = 1920;
  return e;
}

TEST(FilmGrain, PassesWhatItMustNotTouch) {
  const wgpu::Texture card = picture(12, 10, [](int x, int y) {
    if (x < 3) return float4{0.4f, 0.1f, 0.2f, 0};  // transparent, colour kept
    if (y < 2) return float4{-0.2f, 0.3f, 0.3f, 1}; // negative red
    return grey(0.1f * float(x % 8) + 0.1f);
  });
  EXPECT_TRUE(
      samePixels(runEffect(timed("tarn.filmGrain", {{"grain.amount", 0.0}}, 0), card), card))
      << "amount 0";
  const wgpu::Texture out = runEffect(timed("tarn.filmGrain", {}, 0), card);
  for (int y = 0; y < 10; ++y)
    EXPECT_TRUE(texel(out, 1, y) == texel(card, 1, y)) << "transparent texel " << y;
  EXPECT_EQ(texel(out, 5, 0).x, -0.2f) << "negative light passes";
  EXPECT_NE(texel(out, 5, 0).y, 0.3f) << "the other channels get grain";
}

TEST(FilmGrain, HugeSizesStillGiveAPicture) {
  // Sizes far past the slider (a damaged file, an expression) once made the
  // cells' count overflow, and the render threw.
  const wgpu::Texture card = flat(16, 16, grey(0.5f));
  for (double size : {1e20, 1e30, 1e300, double(INFINITY)}) {
    const wgpu::Texture out = runEffect(timed("tarn.filmGrain", {{"grain.size", size}}, 0), card);
    for (const float4& p : pixels(out))
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                  std::isfinite(p.w))
          << size;
  }
}

TEST(FilmGrain, SameFrameSameGrainAndFrameZeroWhenStill) {
  const wgpu::Texture card = flat(16, 16, grey(0.5f));
  const auto at = [&](double seconds, bool animated) {
    return runEffect(timed("tarn.filmGrain", {{"grain.animated", animated}}, seconds), card);
  };
  EXPECT_TRUE(samePixels(at(1.0, true), at(1.0, true)));
  EXPECT_FALSE(samePixels(at(1.0, true), at(1.5, true)));
  EXPECT_TRUE(samePixels(at(1.0, false), at(0.0, true))) << "still: the pattern of frame 0";
}

TEST(FilmGrain, OneNoiseForAllChannelsWhenMonochrome) {
  // The same noise in every channel orders neighbouring texels alike in red,
  // green and blue (each channel's response falls with the noise), even where
  // the channels' strengths differ.
  const wgpu::Texture card = flat(16, 16, grey(0.4f));
  struct Case {
    const char* name;
    Params params;
    bool same;
  } cases[] = {
      {"black and white stock", {{"grain.stock", std::int64_t(6)}}, true},
      {"colour grain 0", {{"grain.color", 0.0}}, true},
      {"colour stock with colour grain", {}, false},
  };
  for (const Case& c : cases) {
    const std::vector<float4> out = pixels(runEffect(timed("tarn.filmGrain", c.params, 0), card));
    int disagreeing = 0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      const bool r = out[i].x > out[i + 1].x, g = out[i].y > out[i + 1].y,
                 b = out[i].z > out[i + 1].z;
      disagreeing += r != g || g != b;
    }
    EXPECT_EQ(disagreeing == 0, c.same) << c.name << ": " << disagreeing;
  }
  const std::vector<float4> mono =
      pixels(runEffect(timed("tarn.filmGrain", {{"grain.stock", std::int64_t(5)}}, 0), card));
  for (const float4& p : mono)
    ASSERT_TRUE(p.x == p.y && p.y == p.z) << "a black-and-white stock greys alike";
}

TEST(FilmGrain, KeepsTheAverageBrightness) {
  // The log-normal's brightening is taken back: over a flat mid grey the
  // mean stays within a few percent while single texels vary.
  const wgpu::Texture card = flat(64, 64, grey(0.5f));
  const wgpu::Texture out = runEffect(timed("tarn.filmGrain", {}, 0), card);
  double sum = 0, lo = 1, hi = 0;
  for (const float4& p : pixels(out)) {
    sum += p.y;
    lo = std::min<double>(lo, p.y);
    hi = std::max<double>(hi, p.y);
  }
  const double mean = sum / (64 * 64);
  EXPECT_NEAR(mean, grey(0.5f).y, 0.03 * grey(0.5f).y);
  EXPECT_GT(hi - lo, 0.02);
}

TEST(FilmGrain, KeepsItsSizeInTheComposition) {
  // A layer scaled up 2× (a layer unit is 2 composition pixels) drawn at scale
  // 1 sees the film as an unscaled layer drawn at half resolution does.
  const wgpu::Texture card = flat(24, 24, grey(0.45f));
  core::SceneEffect scaled = timed("tarn.filmGrain", {}, 0);
  scaled.compToLayer = {0.5, 0, 0, 0.5, 0, 0};
  const core::SceneEffect plain = timed("tarn.filmGrain", {}, 0);
  EXPECT_TRUE(samePixels(runEffect(scaled, card, {}, 1.0), runEffect(plain, card, {}, 0.5)));
  EXPECT_FALSE(samePixels(runEffect(scaled, card, {}, 1.0), runEffect(plain, card, {}, 1.0)));
}

TEST(Dirt, SpecksInLayerPixels) {
  // A 1920 × 1080 layer holds a handful of specks per frame at Amount 1.
  const Params black{{"dirt.amount", 1.0}, {"dirt.color", core::Color{0, 0, 0, 1}}};
  const wgpu::Texture white = flat(1920, 1080, grey(1));
  EXPECT_TRUE(samePixels(
      runEffect(timed("tarn.dirt", {{"dirt.amount", 0.0}}, 0, 1920, 1080), white), white));
  const wgpu::Texture full = runEffect(timed("tarn.dirt", black, 0, 1920, 1080), white);
  int darkened = 0;
  for (const float4& p : pixels(full))
    darkened += p.x < 0.99f;
  EXPECT_GT(darkened, 0) << "amount 1 leaves specks";
  EXPECT_FALSE(samePixels(runEffect(timed("tarn.dirt", black, 1.0, 1920, 1080), white), full))
      << "new specks every frame";
  // At a third of the resolution texel x lies where full-size texel 3x + 1
  // lies: the specks stay in place.
  const wgpu::Texture small =
      runEffect(timed("tarn.dirt", black, 0, 1920, 1080), flat(640, 360, grey(1)), {}, 1.0 / 3);
  int mismatched = 0, speckled = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      const float a = texel(small, x, y).x, b = texel(full, 3 * x + 1, 3 * y + 1).x;
      mismatched += std::fabs(a - b) > 1e-3f;
      speckled += b < 0.99f;
    }
  EXPECT_GT(speckled, 0);
  EXPECT_LE(mismatched, 2);
}

TEST(Flicker, ValuesPerFrame) {
  // Randomness 0: a pure sine at Speed per second; 10 per second at 0.025 s
  // is a quarter turn (sine 1), at 0.075 s three quarters (−1).
  const auto value = [](Params params, double seconds) {
    params.emplace_back("flicker.randomness", 0.0);
    return flickerValue(timed("tarn.flicker", std::move(params), seconds));
  };
  struct Case {
    const char* name;
    Params params;
    double seconds, want;
  } cases[] = {
      {"gamma 100 %", {{"flicker.intensity", 100.0}}, 0.025, 2},
      {"gamma at the trough", {{"flicker.intensity", 100.0}}, 0.075, 0.5},
      {"brightness 50 %",
       {{"flicker.type", std::int64_t(1)}, {"flicker.intensity", 50.0}},
       0.025,
       1.5},
      {"brightness never negative",
       {{"flicker.type", std::int64_t(1)}, {"flicker.intensity", 1000.0}},
       0.075,
       0},
      {"opacity 100 % at the crest",
       {{"flicker.type", std::int64_t(2)}, {"flicker.intensity", 100.0}},
       0.025,
       0},
      {"opacity 100 % at the trough",
       {{"flicker.type", std::int64_t(2)}, {"flicker.intensity", 100.0}},
       0.075,
       1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(value(c.params, c.seconds), c.want, 1e-9) << c.name;
  // Smoothness 0 holds each random value for a whole step.
  const Params held{{"flicker.randomness", 100.0}, {"flicker.smoothness", 0.0}};
  EXPECT_EQ(flickerValue(timed("tarn.flicker", held, 0.01)),
            flickerValue(timed("tarn.flicker", held, 0.09)));
  EXPECT_NE(flickerValue(timed("tarn.flicker", held, 0.09)),
            flickerValue(timed("tarn.flicker", held, 0.11)));
}

TEST(Flicker, AppliesTheValueToEveryPixel) {
  const wgpu::Texture card = flat(3, 3, grey(0.5f));
  const Params gamma{{"flicker.randomness", 0.0}, {"flicker.intensity", 100.0}};
  expectNear(texel(runEffect(timed("tarn.flicker", gamma, 0.025), card), 1, 1), grey(0.25f), 1e-5f,
             "gamma 2 on display 0.5");
  Params brightness = gamma;
  brightness.emplace_back("flicker.type", std::int64_t(1));
  expectNear(texel(runEffect(timed("tarn.flicker", brightness, 0.075), card), 1, 1), grey(0), 1e-6f,
             "brightness 0");
  Params opacity = gamma;
  opacity.emplace_back("flicker.type", std::int64_t(2));
  expectNear(texel(runEffect(timed("tarn.flicker", opacity, 0.025), card), 1, 1), float4{}, 0,
             "opacity 0");
}

} // namespace
} // namespace tarn::effects
