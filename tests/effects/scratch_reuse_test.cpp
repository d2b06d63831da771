// Scratch memory that stays: a slot serves pictures of several sizes from one
// block, a warm frame takes no image memory at all, and reuse never lets one
// texture's texels show through another's.
#include "core/base/thread_pool.h"
#include "effect_fixture.h"
#include "effects/kernel.h"
#include "gpu/image_pool.h"

#include <gtest/gtest.h>

namespace tarn::effects {
namespace {

using namespace test;

std::uint64_t imageAcquisitions() {
  const gpu::cpu::ImagePoolStats s = gpu::cpu::imagePoolStats();
  return s.fresh + s.reused;
}

void fill(const wgpu::Texture& t, float v) {
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      t.row<float4>(y)[x] = {v, v, v, v};
}

bool allEqual(const wgpu::Texture& t, float v) {
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      if (!(texel(t, x, y) == float4{v, v, v, v})) return false;
  return true;
}

TEST(ScratchTextures, ASlotServesSeveralSizesFromOneBlock) {
  WorkTextures pool(context());
  const std::uint64_t before = scratchStats().blocksTaken;
  pool.get(1, 64, 48);
  pool.get(1, 30, 90); // smaller: laid over the same block
  pool.get(1, 64, 48);
  pool.get(1, 1, 1);
  EXPECT_EQ(scratchStats().blocksTaken - before, 1u);
  pool.get(1, 200, 200); // larger: a block of the next class
  pool.get(1, 64, 48);
  EXPECT_EQ(scratchStats().blocksTaken - before, 2u);
  EXPECT_EQ(pool.get(1, 64, 48).width(), 64);
  EXPECT_EQ(pool.get(1, 0, 3).width(), 1);
}

TEST(ScratchTextures, AnOutgrownBlockIsNotKeptIdle) {
  WorkTextures pool(context());
  pool.get(2, 200, 200);
  const std::size_t idleBefore = gpu::cpu::imagePoolStats().idleBytes;
  // The slot grows: its old block is no longer of use to it, and slots only
  // grow, so the old block must leave the process instead of waiting idle.
  pool.get(2, 400, 400);
  EXPECT_EQ(gpu::cpu::imagePoolStats().idleBytes, idleBefore);
  EXPECT_TRUE(allEqual(pool.get(2, 400, 400), 0));
}

TEST(ScratchTextures, ATextureStillInUseKeepsItsTexels) {
  WorkTextures pool(context());
  // The caller (or a recorded pass) still holds the first shape when the
  // slot is asked for another: the two must not share texels.
  const wgpu::Texture held = pool.get(0, 32, 32);
  fill(held, 7);
  const wgpu::Texture other = pool.get(0, 16, 16);
  fill(other, 3);
  EXPECT_TRUE(allEqual(held, 7));
  EXPECT_TRUE(allEqual(other, 3));
}

TEST(ScratchTextures, ABlockNewToASlotReadsAsZero) {
  std::size_t freed = 0;
  {
    WorkTextures first(context());
    fill(first.get(0, 40, 40), 9);
    freed = first.purge(nowSeconds() + 1);
  }
  EXPECT_EQ(freed, std::size_t(40 * 40 * 16));
  // The memory went back to the image pool; whoever takes it next sees zeros.
  WorkTextures second(context());
  EXPECT_TRUE(allEqual(second.get(3, 40, 40), 0));
}

struct Layer {
  wgpu::Texture source, out;
};

Layer layerOf(int w, int h) {
  // A lit rounded card with a soft edge, transparent around it.
  const auto card = [=](int x, int y) {
    const float dx = std::fabs(float(x) - w / 2.0f) - w / 4.0f;
    const float dy = std::fabs(float(y) - h / 2.0f) - h / 4.0f;
    const float a = std::clamp(0.5f - std::max(dx, dy) / 3.0f, 0.0f, 1.0f);
    return float4{0.9f * a, 0.7f * a * float(x) / float(w), 0.3f * a, a};
  };
  return {picture(w, h, card), context().makeTexture(w, h, "out")};
}

void encodeOnce(Effect& effect, const core::SceneEffect& e, const Layer& l) {
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, e, 1.0, l.source, l.out, {{"@backdrop", l.source}});
  submit(encoder);
}

TEST(ScratchTextures, WarmFramesOfLayersOfSeveralSizesTakeNoMemory) {
  const struct {
    const char* id;
    Params params;
  } cases[] = {
      {"tarn.glow", {{"glow.size", 2.0}}},
      {"tarn.glow", {{"glow.size", 2.0}, {"glow.shadow", true}, {"glow.deband", true}}},
      {"tarn.gaussianBlur", {{"amount", 12.0}}},
      {"tarn.layerGlow", {{"layerGlow.size", 3.0}}},
      {"tarn.dropShadow", {{"dropShadow.softness", 6.0}}},
      {"tarn.liquidGlass", {}},
      {"tarn.halation", {}},
  };
  // One instance of each effect serves every layer, as in a renderer's frame.
  const Layer layers[] = {layerOf(96, 64), layerOf(70, 110), layerOf(40, 40)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Effect* effect = registry().get(c.id);
    ASSERT_NE(effect, nullptr);
    const core::SceneEffect e = effectOf(c.id, c.params, 40, 30);
    std::vector<std::vector<std::uint32_t>> first;
    for (const Layer& l : layers) {
      encodeOnce(*effect, e, l);
      first.push_back(textureBits(l.out));
    }
    const std::uint64_t blocks = scratchStats().blocksTaken, images = imageAcquisitions();
    for (int frame = 0; frame < 2; ++frame)
      for (const Layer& l : layers)
        encodeOnce(*effect, e, l);
    EXPECT_EQ(scratchStats().blocksTaken, blocks);
    EXPECT_EQ(imageAcquisitions(), images);
    // Reshaped scratch gives the same pictures as the first frame did.
    for (std::size_t i = 0; i < std::size(layers); ++i)
      EXPECT_EQ(textureBits(layers[i].out), first[i]) << i;
  }
}

TEST(ScratchTextures, ReworkedEffectsGiveTheSameBitsOnAnyThreadCount) {
  const struct {
    const char* id;
    Params params;
  } cases[] = {
      {"tarn.glow", {}},
      {"tarn.glow", {{"glow.shadow", true}, {"glow.shadowSoftness", 0.03}}},
      {"tarn.layerGlow", {{"layerGlow.size", 10.0}}},
      {"tarn.layerGlow", {{"layerGlow.size", 10.0}, {"layerGlow.type", std::int64_t(1)}}},
  };
  const Layer layer = layerOf(330, 250);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Effect* effect = registry().get(c.id);
    ASSERT_NE(effect, nullptr);
    const core::SceneEffect e = effectOf(c.id, c.params, 165, 125);
    std::vector<std::uint32_t> first;
    for (int threads : {1, 3, 8}) {
      core::setParallelThreadCount(threads);
      encodeOnce(*effect, e, layer);
      core::setParallelThreadCount(0);
      if (first.empty())
        first = textureBits(layer.out);
      else
        EXPECT_EQ(textureBits(layer.out), first) << threads << " threads";
    }
  }
}

} // namespace
} // namespace tarn::effects
