#include "effect_fixture.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "effects/registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarn::effects {
namespace {

using namespace test;

// An effect that passes its source through, with a scratch pool of its own.
class PassThrough : public Effect {
public:
  explicit PassThrough(int tag = 0) : tag(tag), pool(context()) {}
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture&,
              const wgpu::Texture&, const LayerTextures&) override {}
  int tag;
  WorkTextures pool;
};

TEST(Registry, MakesOneObjectPerIdOnFirstUse) {
  Registry registry(context());
  int made = 0;
  registry.addBuiltin("test.a", [&] {
    ++made;
    return std::make_unique<PassThrough>();
  });
  // One factory under two ids, as the shape masks share theirs.
  const BuiltinFactory shared = [] { return std::make_unique<PassThrough>(); };
  registry.addBuiltin("test.rect", shared);
  registry.addBuiltin("test.poly", shared);

  Effect* first = registry.get("test.a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(registry.get("test.a"), first);
  EXPECT_EQ(made, 1);
  EXPECT_NE(registry.get("test.rect"), registry.get("test.poly"));
  EXPECT_EQ(registry.get("test.unknown"), nullptr);
  // The blur ids are built in, each its own object.
  EXPECT_NE(registry.get("tarn.gaussianBlur"), nullptr);
  EXPECT_NE(registry.get("tarn.gaussianBlur"), registry.get("tarn.fastBoxBlur"));
  // Without an installed tracer factory the tracer makes nothing.
  EXPECT_EQ(registry.get("tarn.tracer"), nullptr);
}

TEST(Registry, PluginFactories) {
  Registry before(context());
  Registry::addExternal("ofx.test.one", [](gpu::Context&, const std::string&) {
    return std::make_unique<PassThrough>(1);
  });
  Effect* early = before.get("ofx.test.one");
  ASSERT_NE(early, nullptr);
  Registry::addExternal("ofx.test.one", [](gpu::Context&, const std::string& id) {
    EXPECT_EQ(id, "ofx.test.one");
    return std::make_unique<PassThrough>(2);
  });
  Registry after(context());
  // A registry that made the object keeps it; a new one uses the later factory.
  EXPECT_EQ(static_cast<PassThrough*>(before.get("ofx.test.one"))->tag, 1);
  EXPECT_EQ(static_cast<PassThrough*>(after.get("ofx.test.one"))->tag, 2);

  // A plug-in cannot take over a built-in id.
  Registry::addExternal("tarn.spinBlur", [](gpu::Context&, const std::string&) {
    return std::make_unique<PassThrough>(3);
  });
  EXPECT_EQ(dynamic_cast<PassThrough*>(after.get("tarn.spinBlur")), nullptr);

  // A factory that makes nothing is asked again next time.
  int asked = 0;
  Registry::addExternal("qlx.test.late", [&](gpu::Context&, const std::string&) {
    return ++asked < 2 ? nullptr : std::make_unique<PassThrough>(4);
  });
  EXPECT_EQ(after.get("qlx.test.late"), nullptr);
  EXPECT_NE(after.get("qlx.test.late"), nullptr);
  EXPECT_EQ(asked, 2);
}

TEST(Registry, PluginFactoriesServeTheIdsTheirPrefixBegins) {
  std::vector<std::string> asked;
  Registry::addExternal("pfx.", [&](gpu::Context&, const std::string& id) {
    asked.push_back(id);
    return std::make_unique<PassThrough>(5);
  });
  Registry::addExternal("pfx.deep.", [](gpu::Context&, const std::string&) {
    return std::make_unique<PassThrough>(6);
  });
  Registry registry(context());
  const struct {
    const char* id;
    int tag; // 0: nothing made
  } cases[] = {
      {"pfx.com.vendor.glow", 5},  // the id itself reaches the factory
      {"pfx.deep.one", 6},         // the longer prefix wins
      {"pfx.", 5},                 // the prefix alone begins itself
      {"pf", 0},                   // shorter than every prefix
      {"xpfx.com.vendor.glow", 0}, // the prefix must begin the id
  };
  for (const auto& c : cases) {
    auto* made = static_cast<PassThrough*>(registry.get(c.id));
    if (c.tag == 0) {
      EXPECT_EQ(made, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(made, nullptr) << c.id;
    EXPECT_EQ(made->tag, c.tag) << c.id;
    EXPECT_TRUE(registry.isPlugin(made)) << c.id;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"pfx.com.vendor.glow", "pfx."}));
  // Made once per id: asking again hands back the same object.
  EXPECT_EQ(registry.get("pfx.com.vendor.glow"), registry.get("pfx.com.vendor.glow"));
  EXPECT_EQ(asked.size(), 2u);
}

TEST(Registry, PoolsMadeByFactoriesArePurged) {
  std::vector<WorkTextures*> outside;
  currentPools() = &outside; // whatever the thread had is restored after get
  {
    Registry registry(context());
    registry.addBuiltin("test.pool", [] { return std::make_unique<PassThrough>(); });
    auto* effect = static_cast<PassThrough*>(registry.get("test.pool"));
    EXPECT_EQ(currentPools(), &outside);
    EXPECT_TRUE(outside.empty());
    effect->pool.get(0, 10, 10);
    effect->pool.get(3, 2, 5);
    EXPECT_EQ(registry.purge(3600), 0u);
    EXPECT_EQ(registry.purge(0), std::size_t(10 * 10 * 16 + 2 * 5 * 16));
    EXPECT_EQ(registry.purge(0), 0u);
  }
  currentPools() = nullptr;
}

TEST(Registry, UncacheableFlagIsPerThreadAndClearedWhenTaken) {
  EXPECT_FALSE(takeUncacheable());
  markUncacheable();
  bool other = true;
  std::thread([&] { other = takeUncacheable(); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(takeUncacheable());
  EXPECT_FALSE(takeUncacheable());
}

core::SceneEffect withParams(std::vector<std::pair<std::string, core::Value>> params) {
  core::SceneEffect e;
  e.params = std::move(params);
  return e;
}

TEST(Registry, NeedsMix) {
  const wgpu::Texture mask = picture(1, 1, [](int, int) { return float4{}; });
  struct Case {
    const char* name;
    core::SceneEffect e;
    bool withMask, expected;
  } cases[] = {
      {"no opacity", withParams({}), false, false},
      {"99.999", withParams({{"effect.opacity", 99.999}}), false, false},
      {"99.998", withParams({{"effect.opacity", 99.998}}), false, true},
      {"opacity 0", withParams({{"effect.opacity", 0.0}}), false, true},
      {"a mask at full opacity", withParams({}), true, true},
  };
  for (const Case& c : cases) {
    LayerTextures layers;
    if (c.withMask) layers["effect.mask"] = mask;
    EXPECT_EQ(Registry::needsMix(c.e, layers), c.expected) << c.name;
  }
}

// Runs the mix over one-pixel pictures.
float4 mixOne(Registry& registry, const core::SceneEffect& e, float4 input, float4 effected,
              const float4* mask = nullptr) {
  const wgpu::Texture in = picture(1, 1, [&](int, int) { return input; });
  const wgpu::Texture fx = picture(1, 1, [&](int, int) { return effected; });
  const wgpu::Texture out = context().makeTexture(1, 1, "out");
  LayerTextures layers;
  if (mask) layers["effect.mask"] = picture(1, 1, [&](int, int) { return *mask; });
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  registry.mix(encoder, e, in, fx, out, layers);
  submit(encoder);
  return texel(out, 0, 0);
}

TEST(Registry, MixByOpacityAndMask) {
  Registry registry(context());
  const float4 input{0.2f, 0.4f, 0.1f, 1}, effected{0.6f, 0.05f, 0.3f, 1};
  const auto near = [](float4 a, float4 b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f &&
           std::fabs(a.z - b.z) < 1e-5f && std::fabs(a.w - b.w) < 1e-6f;
  };
  EXPECT_TRUE(
      near(mixOne(registry, withParams({{"effect.opacity", 100.0}}), input, effected), effected));
  EXPECT_TRUE(
      near(mixOne(registry, withParams({{"effect.opacity", 0.0}}), input, effected), input));
  // Nearly transparent pixels become fully transparent; negative channels 0.
  EXPECT_EQ(mixOne(registry, withParams({}), {0.5f, 0.5f, 0.5f, 1e-7f}, {0.5f, 0.5f, 0.5f, 1e-7f}),
            (float4{}));
  EXPECT_EQ(mixOne(registry, withParams({}), input, {-0.5f, 0.2f, 0.2f, 1}).x, 0.0f);

  // Half opacity mixes display-encoded premultiplied values: grey 0.5 and 0
  // meet at display 0.25, and two alphas mix linearly.
  const float4 half = mixOne(registry, withParams({{"effect.opacity", 50.0}}), {0, 0, 0, 0.5f},
                             {k::srgbDecode1(0.5f) * 1.0f, 0, 0, 1});
  EXPECT_NEAR(half.w, 0.75f, 1e-6f);
  // Premultiplied display red: (0 + 0.5) / 2 = 0.25 at alpha 0.75.
  EXPECT_NEAR(half.x, k::srgbDecode1(0.25f / 0.75f) * 0.75f, 1e-6f);

  // Masks: alpha by default; Luma reads the mask's look over black.
  const float4 clear{0.8f, 0.8f, 0.8f, 0};
  const float4 white{1, 1, 1, 1};
  const float4 halfAlpha{0, 0, 0, 0.5f};
  struct Case {
    const char* name;
    core::SceneEffect e;
    float4 mask;
    float4 expected;
  } cases[] = {
      {"luma, mask alpha 0", withParams({{"effect.maskChannel", std::int64_t{1}}}), clear, input},
      {"luma, mask alpha 0, inverted",
       withParams({{"effect.maskChannel", std::int64_t{1}}, {"effect.maskInvert", true}}), clear,
       effected},
      {"luma, white", withParams({{"effect.maskChannel", std::int64_t{1}}}), white, effected},
      {"alpha, white, inverted", withParams({{"effect.maskInvert", true}}), white, input},
      {"alpha 0.5 at opacity 0", withParams({{"effect.opacity", 0.0}}), halfAlpha, input},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(near(mixOne(registry, c.e, input, effected, &c.mask), c.expected)) << c.name;
}

} // namespace
} // namespace tarn::effects
