#include "effects/registry.h"
#include "image_fixture.h"

namespace tarn::effects {
namespace {

using namespace test;

TEST(ImageEffects, EveryIdIsMadeByTheRegistryAndDrawsEveryTexel) {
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
    EXPECT_EQ(registry.get(id), effect) << id;
    // Ordinary bounds, then bounds and times that are not numbers at all.
    const double nanBounds = std::nan("");
    for (const double bounds : {16.0, nanBounds}) {
      core::SceneEffect e = effectOf(id, {}, bounds, bounds * 0.6);
      e.frameRate = 24;
      e.layerTime = std::isnan(bounds) ? bounds : 0.5;
      e.compWidth = 1920;
      const float nan = std::nanf("");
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
