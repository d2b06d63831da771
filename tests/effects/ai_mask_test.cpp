#include "effects/ai_mask.h"

#include "effects/registry.h"
#include "core/scene/mask_cache.h"

#include "effect_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::effects {
namespace {

using test::context;
using test::float4;
using test::picture;
using test::texel;

constexpr int kW = 32, kH = 16;

// A mask frame whose left half holds the object (logit +10) and whose right
// half does not (−10).
std::string putHalfMask(const std::string& key, std::int64_t frame) {
  core::aimask::MaskFrame mask;
  mask.mask.resize(core::aimask::kMaskBytes);
  for (std::size_t y = 0; y < 256; ++y)
    for (std::size_t x = 0; x < 256; ++x)
      mask.mask[y * 256 + x] = std::int8_t(x < 128 ? 80 : -80);
  mask.score = 1;
  core::aimask::putFrame(key, frame, mask);
  return key;
}

core::SceneEffect masked(const std::string& key, std::int64_t frame, bool picked = true) {
  core::SceneEffect e;
  e.params = {{"aiMask.@picked", picked},
              {"aiMask.@key", key},
              {"aiMask.@frame", double(frame)},
              {"aiMask.@ready", true}};
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  return e;
}

template <class T> void set(core::SceneEffect& e, const char* key, T value) {
  e.params.emplace_back(key, value);
}

wgpu::Texture layer() {
  return picture(kW, kH, [](int x, int y) {
    return float4{0.2f + 0.01f * float(x), 0.3f, 0.1f * float(y % 3), 1.0f};
  });
}

wgpu::Texture run(Effect& effect, const core::SceneEffect& e, const wgpu::Texture& source,
                  double scale = 1.0) {
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, e, scale, source, out, {});
  test::submit(encoder);
  return out;
}

const std::string kKey = putHalfMask("am00000000000000a1", 3);

TEST(AiMask, PassesTheLayerUntilAnObjectIsPicked) {
  AiMask mask(context());
  const wgpu::Texture source = layer();
  EXPECT_TRUE(test::samePixels(run(mask, masked(kKey, 3, false), source), source));
}

TEST(AiMask, CutsAlongTheMask) {
  AiMask mask(context());
  const wgpu::Texture source = layer();
  const wgpu::Texture out = run(mask, masked(kKey, 3), source);
  EXPECT_FLOAT_EQ(texel(out, 2, 5).w, 1.0f);
  EXPECT_FLOAT_EQ(texel(out, 2, 5).x, texel(source, 2, 5).x);
  EXPECT_EQ(texel(out, 29, 5).w, 0.0f);
  // A missing frame leaves nothing once picked.
  const wgpu::Texture none = run(mask, masked(kKey, 4), source);
  EXPECT_EQ(texel(none, 2, 5).w, 0.0f);
}

TEST(AiMask, ViewsAndOverlay) {
  AiMask mask(context());
  const wgpu::Texture source = layer();
  core::SceneEffect inverted = masked(kKey, 3);
  set(inverted, "aiMask.view", std::int64_t{1});
  set(inverted, "aiMask.invert", true);
  const wgpu::Texture view = run(mask, inverted, source);
  EXPECT_EQ(texel(view, 2, 5).x, 0.0f);  // the object black
  EXPECT_EQ(texel(view, 29, 5).x, 1.0f); // the background white
  EXPECT_EQ(texel(view, 29, 5).w, 1.0f);

  core::SceneEffect overlay = masked(kKey, 3);
  set(overlay, "aiMask.@overlay", true);
  const wgpu::Texture tinted = run(mask, overlay, source);
  EXPECT_FLOAT_EQ(texel(tinted, 29, 5).x, texel(source, 29, 5).x * 0.35f);
  EXPECT_FLOAT_EQ(texel(tinted, 29, 5).w, 1.0f);
  EXPECT_FLOAT_EQ(texel(tinted, 2, 5).x, texel(source, 2, 5).x * 0.55f + 0.45f);
}

TEST(AiMask, ExpandShrinkAndFeatherThresholds) {
  // Coverage along a row crossing the edge at x = 16, for each setting.
  AiMask mask(context());
  const wgpu::Texture source = layer();
  const auto alphaAt = [&](const char* key, double value, double scale, int x) {
    core::SceneEffect e = masked(kKey, 3);
    set(e, key, value);
    return texel(run(mask, e, source, scale), x, 8).w;
  };
  const float plain = alphaAt("aiMask.expand", 0, 1, 17);
  EXPECT_LT(plain, 0.01f);
  EXPECT_EQ(alphaAt("aiMask.expand", 0.2, 1, 17), plain);
  EXPECT_GT(alphaAt("aiMask.expand", 3, 1, 17), 0.9f);  // grown past the edge
  EXPECT_LT(alphaAt("aiMask.expand", -3, 1, 14), 0.1f); // pulled inside it
  EXPECT_EQ(alphaAt("aiMask.feather", 0.4, 0.5, 17), alphaAt("aiMask.feather", 0, 0.5, 17));
  const float feathered = alphaAt("aiMask.feather", 4, 1, 17);
  EXPECT_GT(feathered, 0.1f);
  EXPECT_LT(feathered, 0.6f);
}

TEST(AiMask, FeatherWiderThanTheLayerSpreadsTheCutEvenly) {
  // A feather or expand far past the sliders (a damaged file, an
  // expression) blurs across the whole layer: every tap past an edge
  // repeats the edge, so the half-covered row settles at one half, and
  // the blur's work stays that of the layer's width, not of the radius.
  AiMask mask(context());
  const wgpu::Texture source = layer();
  for (double feather : {1e30, double(INFINITY), 4e6}) {
    core::SceneEffect e = masked(kKey, 3);
    set(e, "aiMask.feather", feather);
    set(e, "aiMask.view", std::int64_t{1});
    const wgpu::Texture out = run(mask, e, source);
    for (int x = 0; x < kW; x += 5)
      EXPECT_NEAR(texel(out, x, 8).x, 0.5f, 0.01f) << feather << " at " << x;
  }
}

TEST(AiMask, UploadsEachFrameOnceWhileItStaysInTheRing) {
  AiMask mask(context());
  const wgpu::Texture source = layer();
  const std::string key = "am00000000000000b2";
  for (int f = 0; f < 10; ++f)
    putHalfMask(key, f);
  for (int f = 0; f < 10; ++f)
    run(mask, masked(key, f), source);
  EXPECT_EQ(mask.uploads(), 10u);
  run(mask, masked(key, 3), source); // among the last eight
  EXPECT_EQ(mask.uploads(), 10u);
  run(mask, masked(key, 0), source); // pushed out by the ninth
  EXPECT_EQ(mask.uploads(), 11u);
}

TEST(AiMask, PurgedSlotsAreUploadedAgain) {
  // Once the pool frees the uploaded logits, the frame must be uploaded
  // anew rather than read from an empty slot (which would show a
  // half-transparent mask everywhere).
  Registry registry(context());
  registry.addBuiltin("tarn.aiMask", [] { return makeAiMask(context()); });
  auto* mask = dynamic_cast<AiMask*>(registry.get("tarn.aiMask"));
  ASSERT_NE(mask, nullptr);
  const wgpu::Texture source = layer();
  run(*mask, masked(kKey, 3), source);
  EXPECT_EQ(mask->uploads(), 1u);
  registry.purge(-1.0); // everything counts as idle
  const wgpu::Texture out = run(*mask, masked(kKey, 3), source);
  EXPECT_EQ(mask->uploads(), 2u);
  EXPECT_FLOAT_EQ(texel(out, 2, 5).w, 1.0f);
  EXPECT_EQ(texel(out, 29, 5).w, 0.0f);
}

} // namespace
} // namespace tarn::effects
