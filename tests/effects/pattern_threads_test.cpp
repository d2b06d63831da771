#include "core/base/thread_pool.h"
#include "effects/pattern_common.h"
#include "pattern_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;
using namespace pattern_test;

// Every texel is written by one invocation and caches are per thread, so a
// frame is the same bits on one thread and on several.
TEST(PatternEffects, SameBitsOnAnyThreadCount) {
  const wgpu::Texture card = picture(150, 90, [](int x, int y) {
    const unsigned h = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const bool box = (x / 20 + y / 15) % 2 == 0;
    const float a = (x > 10 && x < 140 && y > 8 && y < 80) ? 1.0f : 0.0f;
    return float4{(box ? 0.6f : 0.1f) * a, float((h >> 9) % 256) / 400.0f * a, 0.3f * a, a};
  });
  const char* ids[] = {"tarn.heatmap",
                       "tarn.edgeDetect",
                       "tarn.scanlines",
                       "tarn.motionTile",
                       "tarn.displaceTurbulence",
                       "tarn.displaceShatter",
                       "tarn.displaceFisheye",
                       "tarn.liquidFlow",
                       "tarn.lightSweep",
                       "tarn.magicParticles",
                       "tarn.deband"};
  core::SceneEffect e = onLayer({{"edge.thickness", 4.0}, {"fisheye.chroma", 0.3}}, 0, 0, 150, 90);
  e.layerTime = 0.7;
  e.frameRate = 25;
  e.compWidth = 150;
  e.compHeight = 90;
  for (const char* id : ids) {
    core::setParallelThreadCount(1);
    const wgpu::Texture one = render(id, e, card);
    core::setParallelThreadCount(3);
    const wgpu::Texture three = render(id, e, card);
    core::setParallelThreadCount(0);
    EXPECT_TRUE(samePixels(one, three)) << id;
  }
}

// The span-wide curves give each value what the single-value curves give,
// bit for bit, whatever lane it falls in: zero, negatives, the knees, values
// above 1, tiny and huge ones, infinity and NaN, in runs of odd lengths.
TEST(PatternEffects, SpanCurvesMatchSingleValues) {
  std::vector<float> values = {0.0f, -0.0f, -0.5f,    0.0031308f, 0.04045f, 0.5f,
                               1.0f, 1.5f,  37.0f,    1e-30f,     1e30f,    INFINITY,
                               NAN,  1e-6f, 0.99999f, 2.0f / 3.0f};
  for (int i = 0; i < 257; ++i)
    values.push_back(float(i) / 200.0f - 0.1f);
  for (std::size_t count : {std::size_t(1), std::size_t(7), std::size_t(9), values.size()}) {
    std::vector<float> encoded(values.begin(), values.begin() + std::ptrdiff_t(count));
    std::vector<float> decoded = encoded;
    pattern::encodeDisplay(encoded.data(), count);
    pattern::decodeDisplay(decoded.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const float e = k::srgbEncodeHdr1(values[i]), d = k::srgbDecode1(values[i]);
      EXPECT_EQ(std::memcmp(&e, &encoded[i], sizeof e), 0) << values[i] << " " << count;
      EXPECT_EQ(std::memcmp(&d, &decoded[i], sizeof d), 0) << values[i] << " " << count;
    }
  }
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

using namespace test;

// Which of the effects ask the renderer for the layer context; none wants
// the backdrop or the "@rest" picture, and none marks a frame uncacheable.
TEST(PatternEffects, InterfaceFlags) {
  Registry registry(context());
  const std::pair<const char*, bool> cases[] = {
      {"tarn.heatmap", false},    {"tarn.edgeDetect", true},         {"tarn.scanlines", true},
      {"tarn.motionTile", true},  {"tarn.displaceTurbulence", true}, {"tarn.displaceWobble", true},
      {"tarn.liquidFlow", false}, {"tarn.lightSweep", false},        {"tarn.magicParticles", true},
      {"tarn.deband", false},
  };
  for (const auto& [id, layerContext] : cases) {
    Effect* effect = registry.get(id);
    ASSERT_NE(effect, nullptr) << id;
    EXPECT_EQ(effect->wantsLayerContext(), layerContext) << id;
    EXPECT_FALSE(effect->wantsBackdrop()) << id;
    EXPECT_FALSE(effect->wantsRest()) << id;
    EXPECT_FALSE(effect->uncacheable()) << id;
  }
  // The generators and the single-pass looks add no padding.
  const core::SceneEffect plain;
  for (const char* id : {"tarn.scanlines", "tarn.liquidFlow", "tarn.lightSweep",
                         "tarn.magicParticles", "tarn.deband", "tarn.displaceFisheye"})
    EXPECT_EQ(registry.get(id)->padding(plain, 2), 0) << id;
}

} // namespace
} // namespace tarn::effects
