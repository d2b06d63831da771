#include "effect_fixture.h"
#include "effects/gradient_prelude.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::effects {
namespace {

using namespace test;
using gpu::cpu::float2;
using gpu::cpu::float3;

TEST(Prelude, MirrorIndex) {
  struct Case {
    int i, n, expected;
  } cases[] = {{-1, 4, 0}, {4, 4, 3},  {8, 4, 0}, {0, 4, 0},  {3, 4, 3},
               {5, 4, 2},  {-5, 4, 3}, {7, 1, 0}, {-3, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(k::mirrorIndex(c.i, c.n), c.expected) << "i=" << c.i << " n=" << c.n;
}

TEST(Prelude, FloorFastAgreesWithFloor) {
  for (float v :
       {-2.5f, -1.0f, -0.75f, -0.0f, 0.0f, 0.25f, 3.0f, 16383.5f, -8388607.5f, 1e9f, -1e9f, 3e38f})
    EXPECT_EQ(k::floorFast(v), std::floor(v)) << v;
  EXPECT_TRUE(std::isnan(k::floorFast(std::nanf(""))));
}

TEST(Prelude, SampleEdgeReadsTexelCentresAndEdges) {
  const wgpu::Texture t = picture(3, 2, [](int x, int y) {
    return float4{float(x + 1), float(y + 1), 2, 4};
  });
  const k::Tex tex = k::Tex::of(t);
  EXPECT_EQ(k::sampleEdge(tex, {0.5f, 0.5f}, k::EDGE_TRANSPARENT), (float4{1, 1, 2, 4}));
  // Three of the four texels lie outside: a quarter of texel (0, 0).
  EXPECT_EQ(k::sampleEdge(tex, {0, 0}, k::EDGE_TRANSPARENT), (float4{0.25f, 0.25f, 0.5f, 1}));
  EXPECT_EQ(k::sampleEdge(tex, {0, 0}, k::EDGE_REPEAT), (float4{1, 1, 2, 4}));
  // Halfway between columns 0 and 1 of row 1.
  EXPECT_EQ(k::sampleEdge(tex, {1, 1.5f}, k::EDGE_REPEAT), (float4{1.5f, 2, 2, 4}));
  // Mirror repeats the edge texel once, so -1 reads column 0 and row 2 reads row 1.
  EXPECT_EQ(k::loadEdge(tex, -1, 2, k::EDGE_MIRROR), (float4{1, 2, 2, 4}));
  EXPECT_EQ(k::loadEdge(tex, 5, 0, 7), (float4{})); // an unknown mode is transparent
}

TEST(Prelude, DisplayConversion) {
  // Alpha 0 gives all zero even with colour in the channels.
  EXPECT_EQ(k::toDisplay({0.5f, 0.2f, 0.1f, 0}), (float4{}));
  // 50 % grey (linear 0.214) at half alpha shows as display 0.5, straight.
  const float4 d = k::toDisplay({0.214041f * 0.5f, 0.214041f * 0.5f, 0.214041f * 0.5f, 0.5f});
  EXPECT_NEAR(d.x, 0.5f, 1e-5f);
  EXPECT_EQ(d.w, 0.5f);
  const float4 back = k::fromDisplay(d);
  EXPECT_NEAR(back.x, 0.107021f, 1e-6f);
  // Values above 1 keep rising through the HDR encoding; fromDisplay clamps alpha.
  EXPECT_GT(k::toDisplay({2, 2, 2, 1}).x, 1.0f);
  EXPECT_EQ(k::fromDisplay({1, 1, 1, 3}).w, 1.0f);
  EXPECT_FLOAT_EQ(k::srgbEncode1(2.0f), 1.0f); // clamped to 1 first
  EXPECT_FLOAT_EQ(k::srgbEncode1(0.001f), 0.01292f);
  EXPECT_FLOAT_EQ(k::luma709({1, 1, 1}), 1.0f);
  EXPECT_FLOAT_EQ(k::luma601({0, 1, 0}), 0.587f);
}

TEST(GradientPrelude, ColourSpaceRoundTrips) {
  const float3 colours[] = {{0.9f, 0.2f, 0.1f}, {0.1f, 0.8f, 0.3f}, {0.2f, 0.3f, 0.95f},
                            {0.5f, 0.5f, 0.5f}, {1, 1, 0},          {0.05f, 0.0f, 0.4f}};
  for (const float3& c : colours) {
    const float3 hsv = k::hsvToRgb(k::rgbToHsv(c));
    const float3 hls = k::hlsToRgb(k::rgbToHls(c));
    const float3 lab = k::labToRgb(k::rgbToLab(c));
    for (const float3& r : {hsv, hls, lab}) {
      EXPECT_NEAR(r.x, c.x, 2e-4f);
      EXPECT_NEAR(r.y, c.y, 2e-4f);
      EXPECT_NEAR(r.z, c.z, 2e-4f);
    }
  }
  // Pure red has hue 0, green a third, blue two thirds.
  EXPECT_FLOAT_EQ(k::rgbToHsv({0, 1, 0}).x, 1.0f / 3);
  EXPECT_FLOAT_EQ(k::rgbToHsv({0, 0, 1}).x, 2.0f / 3);
  // White in Lab is L 100, a and b near 0.
  const float3 white = k::rgbToLab({1, 1, 1});
  EXPECT_NEAR(white.x, 100, 0.05f);
  EXPECT_NEAR(white.y, 0, 0.05f);
}

TEST(GradientPrelude, HueTakesTheShortWayAndStopsAreSampled) {
  EXPECT_NEAR(k::lerpHue(0.9f, 0.1f, 0.5f), 0.0f, 1e-6f);
  EXPECT_NEAR(k::lerpHue(0.1f, 0.3f, 0.5f), 0.2f, 1e-6f);

  core::SceneEffect e;
  e.params.push_back({"g", std::string("0 1 0 0 1;1 0 0 1 1")});
  e.params.push_back({"space", std::int64_t{2}});
  GradientStops g = gradientStops(e, "g", "space");
  EXPECT_EQ(g.count, 2);
  EXPECT_EQ(g.space, 2);
  // Red to blue through HSV passes magenta (hue 5/6), not green.
  const float4 mid = k::sampleStops(g, 0.5f);
  EXPECT_NEAR(mid.x, 1, 1e-5f);
  EXPECT_NEAR(mid.y, 0, 1e-5f);
  EXPECT_NEAR(mid.z, 1, 1e-5f);
  EXPECT_EQ(k::sampleStops(g, -1).x, 1.0f);
  EXPECT_EQ(k::sampleStops(g, 2).z, 1.0f);
  g.space = 0;
  EXPECT_NEAR(k::sampleStops(g, 0.25f).x, 0.75f, 1e-6f);

  // Forty stops keep the first 32; a space beyond the menu is clamped.
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += std::to_string(i / 40.0) + " 0.5 0.5 0.5 1;";
  core::SceneEffect big;
  big.params.push_back({"g", many});
  big.params.push_back({"space", std::int64_t{9}});
  const GradientStops clipped = gradientStops(big, "g", "space");
  EXPECT_EQ(clipped.count, 32);
  EXPECT_EQ(clipped.space, 3);
  EXPECT_EQ(clipped.pos[31][0], 0.0f + float(31 / 40.0));
  // No text at all reads as black to white.
  const GradientStops plain = gradientStops(core::SceneEffect{}, "g", nullptr);
  EXPECT_EQ(plain.count, 2);
  EXPECT_EQ(plain.color[1][0], 1.0f);
}

TEST(KernelFramework, ParameterReaders) {
  core::SceneEffect e;
  e.params = {{"num", 2.5},
              {"menu", std::int64_t{3}},
              {"flag", true},
              {"col", core::Color{0.1, 0.2, 0.3, 0.4}},
              {"pt", core::Vec2{5, 6}},
              {"num", 9.0}};
  EXPECT_EQ(numberParam(e, "num", 0), 2.5); // the first of two equal keys
  EXPECT_EQ(numberParam(e, "menu", 0), 3.0);
  EXPECT_EQ(numberParam(e, "flag", 7), 7.0);
  EXPECT_EQ(numberParam(e, "missing", -1), -1.0);
  EXPECT_EQ(menuParam(e, "menu", 0), 3);
  EXPECT_EQ(menuParam(e, "num", 11), 11);
  EXPECT_TRUE(boolParam(e, "flag", false));
  EXPECT_TRUE(boolParam(e, "num", true));
  EXPECT_EQ(colorParam(e, "col", {}).b, 0.3);
  EXPECT_EQ(colorParam(e, "pt", core::Color{1, 1, 1, 1}).r, 1.0);
  EXPECT_EQ(pointParam(e, "pt", {}).y, 6.0);
  EXPECT_EQ(pointParam(e, "Pt", {1, 2}).x, 1.0); // keys match exactly
}

TEST(KernelFramework, BuffersAreRoundedAndWrittenOnlyWithBytes) {
  const wgpu::Buffer empty = storageBuffer(context(), nullptr, 0);
  EXPECT_EQ(empty.size(), 16u);
  const float data[5] = {1, 2, 3, 4, 5};
  const wgpu::Buffer storage = storageBuffer(context(), data, sizeof data);
  EXPECT_EQ(storage.size(), 32u);
  EXPECT_EQ(reinterpret_cast<const float*>(storage.data())[4], 5.0f);
  const wgpu::Buffer uniform = uniformBuffer(context(), data, 4);
  EXPECT_EQ(uniform.size(), 16u);
  EXPECT_TRUE(uniform.usage() & wgpu::BufferUsage::Uniform);
  EXPECT_EQ(reinterpret_cast<const float*>(uniform.data())[0], 1.0f);
}

TEST(KernelFramework, WorkTexturesReuseBySlotAndPurge) {
  std::vector<WorkTextures*> pools;
  currentPools() = &pools;
  auto pool = std::make_unique<WorkTextures>(context());
  currentPools() = nullptr;
  ASSERT_EQ(pools.size(), 1u);

  const wgpu::Texture thin = pool->get(2, 0, 5);
  EXPECT_EQ(thin.width(), 1);
  EXPECT_EQ(thin.height(), 5);
  EXPECT_EQ(thin.label(), "effect-work");
  EXPECT_TRUE(pool->get(2, 1, 5) == thin);  // same size: the same texture
  EXPECT_FALSE(pool->get(2, 3, 5) == thin); // another size: a new one
  pool->get(0, 4, 4);
  // Nothing was used before a cut-off in the past; everything before now.
  EXPECT_EQ(pool->purge(nowSeconds() - 3600), 0u);
  EXPECT_EQ(pool->purge(nowSeconds() + 1), std::size_t(3 * 5 * 16 + 4 * 4 * 16));
  EXPECT_EQ(pool->purge(nowSeconds() + 1), 0u);
  pool.reset();
  EXPECT_TRUE(pools.empty()); // unregistered on destruction
}

void paintSeven(const gpu::cpu::KernelArgs& args, int y, int x0, int x1) {
  for (int x = x0; x < x1; ++x)
    args.row<float4>(0, y)[x] = {7, 7, 7, 7};
}

TEST(KernelFramework, DispatchRecordsNothingForEmptyWork) {
  gpu::cpu::KernelDef def;
  def.label = "test-paint-seven";
  def.bindings = {{gpu::cpu::BindingKind::StorageTexture, wgpu::TextureFormat::RGBA32Float, 0}};
  def.pixel = paintSeven;
  gpu::cpu::registerKernel(def);
  const wgpu::ComputePipeline pipeline = kernelPipeline(context(), "// paint", "test-paint-seven");
  ASSERT_TRUE(pipeline.valid());

  wgpu::Texture target = picture(2, 2, [](int, int) { return float4{1, 1, 1, 1}; });
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  // A null pipeline and zero groups either way record nothing.
  dispatch(context(), encoder, {}, {Binding(target)}, 1, 1);
  dispatch(context(), encoder, pipeline, {Binding(target)}, 0, 1);
  dispatch(context(), encoder, pipeline, {Binding(target)}, 1, 0);
  submit(encoder);
  EXPECT_EQ(texel(target, 1, 1), (float4{1, 1, 1, 1}));

  encoder = context().device().createCommandEncoder();
  dispatch(context(), encoder, pipeline, {Binding(target)}, groupsFor(2), groupsFor(2));
  submit(encoder);
  EXPECT_EQ(texel(target, 1, 1), (float4{7, 7, 7, 7}));
  EXPECT_GT(nowSeconds(), 0.0);
}

// Adds one to each texel of binding 0, read where it is written (binding 1).
void addOne(const gpu::cpu::KernelArgs& args, int y, int x0, int x1) {
  const k::Tex from = k::Tex::of(args, 0);
  for (int x = x0; x < x1; ++x)
    args.row<float4>(1, y)[x] = from.at(x, y) + 1.0f;
}

TEST(KernelFramework, SameMemoryUpdatesASlotInPlace) {
  gpu::cpu::KernelDef def;
  def.label = "test-add-one";
  def.bindings = {{gpu::cpu::BindingKind::SampledTexture, wgpu::TextureFormat::RGBA32Float, 0},
                  {gpu::cpu::BindingKind::StorageTexture, wgpu::TextureFormat::RGBA32Float, 0}};
  def.pixel = addOne;
  gpu::cpu::registerKernel(def);
  const wgpu::ComputePipeline pipeline = kernelPipeline(context(), "// add one", "test-add-one");
  ASSERT_TRUE(pipeline.valid());

  WorkTextures pool(context());
  EXPECT_FALSE(pool.sameMemory(3)); // a slot never taken has no memory to share
  const wgpu::Texture sum = pool.get(3, 37, 29);
  const wgpu::Texture other = pool.get(4, 37, 29);
  const wgpu::Texture alias = pool.sameMemory(3);
  ASSERT_TRUE(alias);
  EXPECT_FALSE(alias == sum); // another name, so the device takes the pair of bindings
  EXPECT_EQ(alias.width(), 37);
  EXPECT_EQ(alias.height(), 29);

  // Three sums, each reading the last under one name and writing under the
  // other: each texel gains exactly three, and the slot beside is untouched.
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  for (int i = 0; i < 3; ++i) {
    const wgpu::Texture& from = i % 2 ? alias : sum;
    const wgpu::Texture& into = i % 2 ? sum : alias;
    dispatch(context(), encoder, pipeline, {Binding(from), Binding(into)}, groupsFor(37),
             groupsFor(29));
  }
  submit(encoder);
  for (const float4& v : pixels(sum))
    ASSERT_EQ(v, (float4{3, 3, 3, 3}));
  for (const float4& v : pixels(other))
    ASSERT_EQ(v, (float4{}));
}

} // namespace
} // namespace tarn::effects
