/*
 * Renders small float pictures through image effects looked up by id and checks the pixels that
 * come back. One test drives the registry and encoder directly, to see that a listed effect is
 * created and overwrites its whole destination with finite numbers. The other two go through
 * runEffect and compare renders with each other rather than with stored images, so they pin
 * relations between parameter values, not an exact look.
 */
#include "effects/registry.h"
#include "image_fixture.h"

namespace tarn::effects {
namespace {

using namespace test;

TEST(ImageEffects, EveryIdIsMadeByTheRegistryAndDrawsEveryTexel) {
  // The list is kept by hand: an effect is covered here only once its id is added.
  const char* ids[] = {"tarn.zoomBlur",
                       "tarn.mosaic",
                       "tarn.sharpen",
                       "tarn.invert",
                       "tarn.minMax",
                       "tarn.grid",
                       "tarn.keyer",
                       "tarn.colorama",
                       "tarn.filmGrain",
                       "tarn.flicker",
                       "tarn.shake",
                       "tarn.dirt",
                       "tarn.brightnessContrast",
                       "tarn.stopMotion",
                       "tarn.noiseField",
                       "tarn.lensBlur",
                       "tarn.modulation",
                       "tarn.dispersion",
                       "tarn.lightrays"};
  Registry registry(context());
  const wgpu::Texture card = picture(
      20, 14, [](int x, int y) { return display(float(x) / 19, float(y) / 13, 0.5f, 0.9f); });
  // A destination full of NaN: every texel must be written with a number.
  for (const char* id : ids) {
    Effect* effect = registry.get(id);
    ASSERT_NE(effect, nullptr) << id;
    // A second lookup must hand back the same object, not build another.
    EXPECT_EQ(registry.get(id), effect) << id;
    // Ordinary bounds, then bounds and times that are not numbers at all.
    const double nanBounds = std::nan("");
    for (const double bounds : {16.0, nanBounds}) {
      // The height is derived from the width, 9.6 for 16, and NaN carries through the product, so
      // the second pass has neither bound as a number.
      core::SceneEffect e = effectOf(id, {}, bounds, bounds * 0.6);
      e.frameRate = 24;
      e.layerTime = std::isnan(bounds) ? bounds : 0.5;
      e.compWidth = 1920;
      const float nan = std::nanf("");
      // The destination is made anew in each pass; reusing it would let finite texels from the
      // first pass hide ones the second left unwritten.
      wgpu::Texture out = picture(20, 14, [&](int, int) { return float4{nan, nan, nan, nan}; });
      wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
      effect->encode(encoder, e, 1.0, card, out, {});
      submit(encoder);
      for (const float4& p : pixels(out))
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                    std::isfinite(p.w))
            << id << " bounds " << bounds;
      EXPECT_GE(effect->padding(e, 1.0), 0) << id;
    }
  }
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

using namespace test;

TEST(ImageEffects, MenusAndCountsReadWithinTheirRanges) {
  // Neighbouring texels differ strongly: along row 0 the first channel runs 0, 0.5, 1, 0.4, so a
  // change in how an effect samples or filters has something to act on.
  const wgpu::Texture card = picture(24, 16, [](int x, int y) {
    return display(float((x * 5 + y * 3) % 11) / 10, float((x + 2 * y) % 7) / 6, 0.4f, 0.9f);
  });
  // Both parameter sets must draw the same pixels. They differ in one value only, as with
  // shake.quality, where 1 must draw like 2 and 1000 like 256.
  struct Case {
    const char* id;
    Params given, same;
  } cases[] = {
      {"tarn.zoomBlur",
       {{"zoomBlur.strength", 2.0}, {"zoomBlur.direction", std::int64_t(5)}},
       {{"zoomBlur.strength", 2.0}, {"zoomBlur.direction", std::int64_t(1)}}},
      {"tarn.shake", {{"shake.quality", 1.0}}, {{"shake.quality", 2.0}}},
      {"tarn.shake", {{"shake.quality", 1000.0}}, {{"shake.quality", 256.0}}},
      {"tarn.lightrays",
       {{"lightrays.shimmer", true}, {"lightrays.shimmerFrequency", 1.0}},
       {{"lightrays.shimmer", true}, {"lightrays.shimmerFrequency", 2.0}}},
      {"tarn.keyer", {{"keyer.type", std::int64_t(7)}}, {{"keyer.type", std::int64_t(1)}}},
      {"tarn.colorama",
       {{"colorama.phaseFrom", std::int64_t(12)}},
       {{"colorama.phaseFrom", std::int64_t(8)}}},
      {"tarn.filmGrain", {{"grain.stock", std::int64_t(99)}}, {{"grain.stock", std::int64_t(6)}}},
      {"tarn.filmGrain", {{"grain.format", std::int64_t(-3)}}, {{"grain.format", std::int64_t(0)}}},
      {"tarn.noiseField", {{"noiseField.detail", 20.0}}, {{"noiseField.detail", 10.0}}},
      {"tarn.minMax",
       {{"minMax.amount", 2.0}, {"minMax.filter", std::int64_t(9)}},
       {{"minMax.amount", 2.0}, {"minMax.filter", std::int64_t(3)}}},
  };
  for (const Case& c : cases) {
    const auto run = [&](const Params& p) {
      // Time, frame rate and composition width are fixed for both runs, leaving the parameters as
      // the only difference.
      core::SceneEffect e = effectOf(c.id, p, 20, 12);
      e.frameRate = 24;
      e.layerTime = 0.75;
      e.compWidth = 1920;
      return runEffect(e, card);
    };
    EXPECT_TRUE(samePixels(run(c.given), run(c.same))) << c.id;
  }
}

TEST(ImageEffects, NoiseFieldFadesTheLastOctaveIn) {
  // Detail 2.5 adds the third octave at half strength, so in display values
  // (black to white) the field lies halfway between Detail 2 and Detail 3.
  const wgpu::Texture card = flat(16, 16, grey(0));
  const auto field = [&](double detail) {
    return pixels(runEffect(effectOf("tarn.noiseField",
                                     {{"noiseField.detail", detail},
                                      {"noiseField.contrast", 0.5},
                                      {"noiseField.colors", std::string("0 0 0 0 1;1 1 1 1 1")}},
                                     16, 16),
                            card));
  };
  const std::vector<float4> two = field(2), half = field(2.5), three = field(3);
  float worst = 0;
  for (std::size_t i = 0; i < half.size(); ++i) {
    // The average is taken after encoding because the pixels are linear. Display values 0.2 and
    // 0.6 should meet at 0.4, but averaging their linear values would encode to about 0.46. The
    // ramp is grey, so one channel is enough.
    const float want = (k::srgbEncode1(two[i].x) + k::srgbEncode1(three[i].x)) / 2;
    worst = std::max(worst, std::fabs(k::srgbEncode1(half[i].x) - want));
  }
  EXPECT_LT(worst, 1e-4f);
  // If Detail were ignored, all three fields would match and the halfway check would pass, so 2
  // and 3 must also be shown to differ.
  EXPECT_FALSE(samePixels(
      runEffect(effectOf("tarn.noiseField", {{"noiseField.detail", 2.0}}, 16, 16), card),
      runEffect(effectOf("tarn.noiseField", {{"noiseField.detail", 3.0}}, 16, 16), card)));
}

} // namespace
} // namespace tarn::effects
