#include "core/base/isa.h"
#include "effect_fixture.h"
#include "effects/image_kernels.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "effects/style_factories.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;

// A display-encoded grey, opaque, as a work texel.
float4 displayGrey(float v) {
  return solid(k::srgbDecode1(v));
}

wgpu::Texture spot(int w, int h, int cx, int cy, int r) {
  return picture(w, h, [=](int x, int y) {
    return std::abs(x - cx) <= r && std::abs(y - cy) <= r ? solid(1) : solid(0);
  });
}

TEST(Glow, OffCopiesTheSource) {
  const wgpu::Texture card = spot(20, 20, 10, 10, 3);
  const wgpu::Texture out = runEffect(effectOf("tarn.glow", {{"glow.enable", false}}), card);
  EXPECT_TRUE(samePixels(out, card));
  EXPECT_EQ(
      registry().get("tarn.glow")->padding(effectOf("tarn.glow", {{"glow.enable", false}}), 1), 0);
}

TEST(Glow, ShadowOnlyLaysABlackShadowUnderTheLayer) {
  const Params params{{"glow.enable", false}, {"glow.shadow", true}};
  Effect* glow = registry().get("tarn.glow");
  // Twice the softness (0.4 × 1000 texels at scale 1).
  EXPECT_EQ(glow->padding(effectOf("tarn.glow", params), 1), 800);
  EXPECT_EQ(glow->padding(effectOf("tarn.glow", params), 0.5), 400);

  Params small = params;
  small.push_back({"glow.shadowSoftness", 0.004});
  const wgpu::Texture card = picture(40, 40, [](int x, int y) {
    return x >= 16 && x < 24 && y >= 16 && y < 24 ? solid(1) : float4{};
  });
  const wgpu::Texture out = runEffect(effectOf("tarn.glow", small), card);
  EXPECT_NEAR(texel(out, 20, 20).x, 1.0f, 1e-5f);
  EXPECT_NEAR(texel(out, 20, 20).w, 1.0f, 1e-6f);
  const float4 beside = texel(out, 26, 20);
  EXPECT_GT(beside.w, 0.1f);
  EXPECT_EQ(beside.x, 0.0f);
  EXPECT_LT(texel(out, 0, 0).w, beside.w);
}

// One glow of the smallest radius: the halo is the emission itself.
Params tinyGlow() {
  return {{"glow.samples", 1.0}, {"glow.size", 0.01}};
}

TEST(Glow, LumaThresholdRampsOverHalfAUnitEachSide) {
  const struct {
    float grey;
    float emitted; // share of the colour that glows
  } cases[] = {{0.25f, 0.84375f}, {0.5f, 1.0f}, {0.6f, 1.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    const wgpu::Texture out =
        runEffect(effectOf("tarn.glow", tinyGlow()),
                  picture(16, 16, [&](int, int) { return displayGrey(c.grey); }));
    // The halo is screened onto the layer in display-encoded values.
    const float glow = c.grey * c.emitted;
    const float expected = 1 - (1 - c.grey) * (1 - glow);
    EXPECT_NEAR(k::srgbEncode1(texel(out, 8, 8).x), expected, 2e-4f) << c.grey;
  }
  // Without the threshold every pixel emits its full colour.
  Params off = tinyGlow();
  off.push_back({"glow.lumaThreshold", false});
  const wgpu::Texture out = runEffect(effectOf("tarn.glow", off),
                                      picture(16, 16, [](int, int) { return displayGrey(0.25f); }));
  EXPECT_NEAR(k::srgbEncode1(texel(out, 8, 8).x), 1 - 0.75f * 0.75f, 2e-4f);
}

TEST(Glow, TinyGammaGivesAnInverseOfHundred) {
  const wgpu::Texture grey = picture(16, 16, [](int, int) { return displayGrey(0.5f); });
  const auto run = [&](double gamma) {
    Params p = tinyGlow();
    p.push_back({"glow.gain", 1.98});
    p.push_back({"glow.gamma", gamma});
    return runEffect(effectOf("tarn.glow", p), grey);
  };
  const wgpu::Texture at001 = run(0.01), at0001 = run(0.001);
  EXPECT_TRUE(samePixels(at001, at0001));
  // Emission 0.99 raised to 100, screened over 0.5.
  const float halo = std::pow(0.99f, 100.0f);
  EXPECT_NEAR(k::srgbEncode1(texel(at001, 8, 8).x), 1 - 0.5f * (1 - halo), 5e-4f);
}

TEST(Glow, SpeedModeWithoutAPyramidMatchesTheFullSizePath) {
  // 12 texels wide: too narrow for a pyramid.
  const wgpu::Texture narrow = spot(12, 40, 6, 20, 2);
  const Params base{{"glow.samples", 4.0}};
  Params slow = base;
  slow.push_back({"glow.speedMode", false});
  EXPECT_TRUE(samePixels(runEffect(effectOf("tarn.glow", base), narrow),
                         runEffect(effectOf("tarn.glow", slow), narrow)));

  // With a pyramid the wide glows run on halved copies and stay close.
  const wgpu::Texture wide = spot(96, 96, 48, 48, 3);
  const float difference = maxDifference(runEffect(effectOf("tarn.glow", base), wide),
                                         runEffect(effectOf("tarn.glow", slow), wide));
  EXPECT_GT(difference, 0.0f);
  EXPECT_LT(difference, 0.05f);
}

TEST(Glow, EveryInstructionSetDrawsTheSameBits) {
  // An odd size, so rows end off the vector width; values above one, below
  // zero and half transparent, and a pyramid of two levels to fold.
  const wgpu::Texture card = picture(67, 45, [](int x, int y) {
    const unsigned v = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const float a = (x / 7 + y / 5) % 3 == 0 ? 1.0f : 0.35f;
    return float4{float((v >> 8) % 1500) / 1000.0f * a, (float(x) / 33 - 0.2f) * a, 0.6f * a, a};
  });
  const Params settings[] = {
      {{"glow.samples", 4.0}, {"glow.size", 3.0}},
      {{"glow.samples", 4.0},
       {"glow.size", 3.0},
       {"glow.colorEnable", true},
       {"glow.color", core::Color{0.3, 1.4, 0.7, 1}},
       {"glow.gain", 2.5}},
  };
  for (const Params& params : settings) {
    const core::SceneEffect e = effectOf("tarn.glow", params);
    // The shared passes' portable forms round on their own (as their own
    // tests allow), so the glow's wide forms are held to the AVX2 run.
    wgpu::Texture reference;
    {
      core::IsaForTesting use(core::Isa::Avx2);
      reference = runEffect(e, card);
    }
    for (const core::Isa form : core::availableIsas()) {
      if (form == core::Isa::Portable) continue;
      core::IsaForTesting use(form);
      EXPECT_TRUE(samePixels(runEffect(e, card), reference)) << core::isaName(form);
    }
  }
}

TEST(Glow, SteppedWideBlursStayWithinAThousandthOfTheDirectSums) {
  // Structure at every scale, half transparent in places.
  const wgpu::Texture card = picture(200, 120, [](int x, int y) {
    const unsigned v = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const float a = (x / 20 + y / 15) % 3 == 0 ? 1.0f : 0.4f;
    return float4{float((v >> 8) % 1000) / 1000.0f * a, float(x) / 200 * a, 0.5f * a, a};
  });
  const core::SceneEffect e = effectOf(
      "tarn.glow",
      {{"glow.speedMode", false}, {"glow.samples", 4.0}, {"glow.size", 16.0}, {"glow.gain", 0.7}});
  const std::unique_ptr<Effect> summingEveryTexel = makeGlow(context(), {.largestStep = 1});
  const wgpu::Texture direct = runEffect(*summingEveryTexel, e, card);
  const wgpu::Texture stepped = runEffect(e, card);
  const float difference = maxDifference(direct, stepped);
  EXPECT_GT(difference, 0.0f); // the wide glows did take the stepped path
  EXPECT_LT(difference, 1e-3f);
}

TEST(Glow, DebandingKeepsAlphaAndLeavesPixelsWithoutHalo) {
  const wgpu::Texture card = spot(48, 48, 12, 12, 2);
  Params plain{{"glow.samples", 2.0}, {"glow.size", 1.0}};
  Params dithered = plain;
  dithered.push_back({"glow.deband", true});
  dithered.push_back({"glow.debandStrength", 5.0});
  const wgpu::Texture a = runEffect(effectOf("tarn.glow", plain), card);
  const wgpu::Texture b = runEffect(effectOf("tarn.glow", dithered), card);
  bool changed = false;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      ASSERT_EQ(texel(a, x, y).w, texel(b, x, y).w);
      changed = changed || !(texel(a, x, y) == texel(b, x, y));
    }
  EXPECT_TRUE(changed);
  EXPECT_EQ(texel(a, 40, 40), texel(b, 40, 40));
}

TEST(Glow, BehindShowsTheHaloOnlyWhereTheLayerIsNotOpaque) {
  const wgpu::Texture card =
      picture(32, 32, [](int x, int) { return x < 16 ? displayGrey(0.9f) : float4{}; });
  Params p{{"glow.behind", true}, {"glow.samples", 2.0}, {"glow.size", 2.0}};
  const wgpu::Texture out = runEffect(effectOf("tarn.glow", p), card);
  EXPECT_NEAR(texel(out, 8, 8).x, texel(card, 8, 8).x, 1e-5f);
  EXPECT_GT(texel(out, 18, 8).w, 0.0f);
}

// A lit card in the middle of transparent padding, as the renderer hands a
// Glow layer over; values above one and half transparent texels inside.
wgpu::Texture paddedCard(int w, int h, int pad) {
  return picture(w, h, [=](int x, int y) {
    if (x < pad || y < pad || x >= w - pad || y >= h - pad) return float4{};
    const unsigned v = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const float a = (x / 9 + y / 7) % 4 == 0 ? 0.4f : 1.0f;
    return float4{float((v >> 8) % 1400) / 1000.0f * a, 0.5f * a, float(x % 23) / 23.0f * a, a};
  });
}

// FNV-1a over a texture's float bits.
std::uint64_t digestOf(const wgpu::Texture& t) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t bits : textureBits(t)) {
    h ^= bits;
    h *= 1099511628211ull;
  }
  return h;
}

// A 301 x 333 card with blank rows between lit ones, holes, lone texels
// far out in the padding, a -0 (a bit set, no light), rows lit only at
// their ends and half transparent texels.
wgpu::Texture holedCard() {
  return picture(301, 333, [](int x, int y) {
    if (y == 3 && x == 290) return float4{0.7f, 0.2f, 0.1f, 1};
    if (y == 200 && (x == 0 || x == 300)) return float4{1.5f, 1.2f, 0.9f, 1};
    if (y == 150 && x == 20) return float4{-0.0f, 0, 0, 0};
    if (x < 60 || y < 40 || x >= 240 || y >= 170 || y % 13 == 5 || (x >= 110 && x < 150))
      return float4{};
    const float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
    return float4{float((x * 7 + y * 3) % 140) / 100.0f * a, 0.6f * a, 0.3f * a, a};
  });
}

// A Glow's settings over one of a test's cards, and the digest of what an
// earlier form of the Glow drew for them.
struct Recorded {
  int card;
  Params params;
  std::uint64_t digest;
};

// Each case drawn by the Glow against its recorded digest, on every
// instruction-set form but the portable one, whose shared passes round on
// their own (the digests are the same on the AVX2 and AVX-512 forms).
void expectRecordedDigests(std::span<const wgpu::Texture> cards, std::span<const Recorded> cases) {
  for (const core::Isa form : core::availableIsas()) {
    if (form == core::Isa::Portable) continue;
    core::IsaForTesting use(form);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Recorded& c = cases[i];
      const std::uint64_t digest =
          digestOf(runEffect(effectOf("tarn.glow", c.params), cards[std::size_t(c.card)]));
      EXPECT_EQ(digest, c.digest) << core::isaName(form) << ", case " << i << ", digest 0x"
                                  << std::hex << digest;
    }
  }
}

TEST(Glow, KeepsTheBitsItWasRecordedWith) {
  // Any change of the arithmetic (a blur's taps, the pyramid, the order of
  // the screens, the display curves) changes these digests; work skipped or
  // passes joined must not. Recorded from the Glow's output at the time: a
  // change meant to alter its pictures records anew. The cards: lit ones
  // in padding of several widths (odd sizes, values above one, half
  // transparent texels), and one with blank rows, holes and lone texels.
  const wgpu::Texture holed = holedCard();
  const wgpu::Texture cards[] = {paddedCard(301, 203, 40), paddedCard(67, 45, 5),
                                 paddedCard(513, 401, 150), holed};
  struct Case {
    int card;
    Params params;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {0, {}, 0xf543b0d888f269d2},
      {1, {}, 0xc24a7a25953e1fa3},
      {2, {}, 0x73f34524782f7a2b},
      {3, {}, 0xce5fd069c0536a0f},
      {3, {{"glow.samples", 3.0}, {"glow.size", 40.0}}, 0xcfc512bfde9bb9a6},
      {0,
       {{"glow.algorithm", std::int64_t(1)}, {"glow.samples", 6.0}, {"glow.size", 3.0}},
       0xb9ff6541ece1935f},
      {0,
       {{"glow.speedMode", false}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
       0x86930a8ce86676f8},
      {3, {{"glow.gain", -0.5}, {"glow.threshold", 0.3}}, 0xad09be0f187f582},
      {0, {{"glow.gamma", 2.5}, {"glow.samples", 5.0}, {"glow.size", 3.0}}, 0x152d9f94a736483},
      {3, {{"glow.shadow", true}, {"glow.samples", 3.0}, {"glow.size", 4.0}}, 0x2fac2aceb3e26a98},
      {0, {{"glow.deband", true}, {"glow.behind", true}}, 0x40b786e4c779f433},
      {2,
       {{"glow.colorEnable", true},
        {"glow.color", core::Color{0.3, 1.4, 0.7, 1}},
        {"glow.gain", 2.5}},
       0x4e0f4b4eebacc1c4},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::uint64_t digest =
        digestOf(runEffect(effectOf("tarn.glow", c.params), cards[std::size_t(c.card)]));
    EXPECT_EQ(digest, c.digest) << "case " << i << ", digest 0x" << std::hex << digest;
  }
}

TEST(Glow, NarrowBlursInOnePassDrawTheSameBitsAsAcrossThenDown) {
  // The default (one narrow glow at full size, blurred inside the
  // composite, the emission made where it is read), several narrow
  // full-size glows onto one halo, glows of several radii per level, no
  // glow at full size, a negative gain, a wider reach under gamma, and the
  // shadow and debanding passes around them. Besides a padded card, lone
  // texels on rows blank elsewhere, one every third row and each further
  // across, so that within the texels a strip reads they fall early, late
  // and at every offset of the blocks the one-pass blur tests for blank rows
  // at a time; a -0 among them. The digests are of the earlier form's
  // output, which blurred across and down in two passes through a texture
  // and extracted the emission whole first.
  const wgpu::Texture lone = picture(301, 203, [](int x, int y) {
    if (y == 100 && x == 150) return float4{-0.0f, 0, 0, 0};
    return y % 3 == 0 && x == (y * 37) % 301 ? float4{0.9f, 0.5f, 1.3f, 1} : float4{};
  });
  const wgpu::Texture cards[] = {paddedCard(301, 203, 40), lone};
  const Params settings[] = {
      {},
      {{"glow.algorithm", std::int64_t(1)}, {"glow.samples", 6.0}, {"glow.size", 3.0}},
      {{"glow.speedMode", false}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
      {{"glow.samples", 1.0}, {"glow.size", 6.0}},
      {{"glow.samples", 3.0}, {"glow.size", 40.0}},
      {{"glow.gain", -0.5}, {"glow.threshold", 0.3}},
      {{"glow.gamma", 2.5}, {"glow.samples", 5.0}, {"glow.size", 3.0}},
      {{"glow.shadow", true}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
      {{"glow.deband", true}, {"glow.behind", true}},
  };
  // By card, in the order of the settings.
  const std::uint64_t digests[2][std::size(settings)] = {
      {0xf543b0d888f269d2, 0xb9ff6541ece1935f, 0x86930a8ce86676f8, 0xac448f5722922189,
       0x79510d388aef806c, 0x8be940372b9d9c73, 0x0152d9f94a736483, 0x9aeb5a24fb11e0a9,
       0x40b786e4c779f433},
      {0x7fed6de164b70a42, 0xf148bac9d00b74ca, 0xc2a3786ae5db4506, 0x730b8bd3191ef677,
       0xbad5c6f2d777eb0d, 0xea9d3757ec80c2a3, 0x8c7edae63aa160b5, 0xe410be840bf4648a,
       0x11bae7fd956aa6ab},
  };
  std::vector<Recorded> cases;
  for (int card = 0; card < 2; ++card)
    for (std::size_t i = 0; i < std::size(settings); ++i)
      cases.push_back({card, settings[i], digests[card][i]});
  expectRecordedDigests(cards, cases);
}

TEST(Glow, WideRowSamplesMadeInOnePassDrawTheSameBitsAsOnePassPerGlow) {
  // Without Speed Mode: sixteen quadratic glows (several of one step, the
  // widest clamped to the diagonal), doubling glows, a wider reach under
  // gamma, the shadow reading the emission after the glows, debanding, a
  // negative gain, and a lone wide glow (nothing to join). The digests are
  // of the earlier form's output, where each wide glow's pass read the
  // whole emission itself.
  const wgpu::Texture cards[] = {paddedCard(301, 203, 40)};
  const Recorded cases[] = {
      {0, {{"glow.speedMode", false}, {"glow.samples", 16.0}}, 0x091895a020a4e7bf},
      {0,
       {{"glow.speedMode", false}, {"glow.algorithm", std::int64_t(1)}, {"glow.samples", 9.0}},
       0x8e3c46cc91b30ea9},
      {0,
       {{"glow.speedMode", false}, {"glow.gamma", 2.5}, {"glow.samples", 6.0}},
       0xbb834ebc8b1140c6},
      {0,
       {{"glow.speedMode", false}, {"glow.shadow", true}, {"glow.samples", 5.0}},
       0xd373cbdfa053e5d6},
      {0,
       {{"glow.speedMode", false}, {"glow.deband", true}, {"glow.samples", 7.0}},
       0x9b5ef97795a76b4a},
      {0,
       {{"glow.speedMode", false}, {"glow.gain", -0.5}, {"glow.samples", 4.0}},
       0x8be940372b9d9c73},
      {0, {{"glow.speedMode", false}, {"glow.samples", 3.0}}, 0xd17a86d1651492da},
  };
  expectRecordedDigests(cards, cases);
}

TEST(Glow, RowSpansNotedOnceDrawTheSameBitsAsSpansSearchedAtEveryRead) {
  // A layer whose rows hold blank stretches inside their lit spans, blank
  // rows between lit ones, lone texels far out in the padding, a -0 (a bit
  // set, no light), rows lit only at their ends, and bands of rows blank as
  // far as the narrow glow reaches; an odd height, so the last row has no
  // pair below it. The digests are of the earlier form's output, where
  // every pass searched the rows itself.
  const wgpu::Texture cards[] = {holedCard()};
  const Recorded cases[] = {
      {0, {}, 0xce5fd069c0536a0f},
      {0, {{"glow.samples", 3.0}, {"glow.size", 40.0}}, 0xcfc512bfde9bb9a6},
      {0, {{"glow.gain", -0.5}, {"glow.threshold", 0.3}}, 0x0ad09be0f187f582},
      {0, {{"glow.gamma", 2.5}, {"glow.samples", 5.0}, {"glow.size", 3.0}}, 0x1b35af454c2c2797},
      {0, {{"glow.deband", true}, {"glow.behind", true}}, 0xb9feaed01b2aa7c0},
  };
  expectRecordedDigests(cards, cases);
}

TEST(Glow, LevelRowsFoldedOnceDrawTheSameBitsAsRowsFoldedForEveryHaloRow) {
  // The composite and the sums of the levels both fold the level below; a
  // layer two strips wide with an odd height, and levels of several sizes.
  // The composite is made band by band, or row by row where the shadow has
  // the emission made whole first. The digests are of the earlier form's
  // output, where every row of the halo folded its two level rows afresh.
  const wgpu::Texture cards[] = {paddedCard(301, 203, 40)};
  const Recorded cases[] = {
      {0, {}, 0xf543b0d888f269d2},
      {0, {{"glow.samples", 3.0}, {"glow.size", 40.0}}, 0x79510d388aef806c},
      {0,
       {{"glow.algorithm", std::int64_t(1)}, {"glow.samples", 6.0}, {"glow.size", 3.0}},
       0xb9ff6541ece1935f},
      {0, {{"glow.deband", true}}, 0x3c0eb86272c3c659},
      {0, {{"glow.shadow", true}, {"glow.samples", 3.0}, {"glow.size", 4.0}}, 0x9aeb5a24fb11e0a9},
      {0,
       {{"glow.speedMode", false}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
       0x86930a8ce86676f8},
  };
  expectRecordedDigests(cards, cases);
}

TEST(Glow, CroppedToTheTexelsReadKeepsTheirBitsAndLeavesTheRestTransparent) {
  // Glows on the pyramid made from the layer keep to the rectangle; the
  // shadow, debanding and the full-size path work the whole texture. The
  // rectangles: inside, off the 16-texel grid; at a corner; one texel; a
  // thin band across; none at all.
  const Params settings[] = {
      {},
      {{"glow.samples", 3.0}, {"glow.size", 40.0}},
      {{"glow.algorithm", std::int64_t(1)}, {"glow.samples", 6.0}, {"glow.size", 3.0}},
      {{"glow.gamma", 2.5}, {"glow.samples", 5.0}, {"glow.size", 3.0}},
      {{"glow.gain", -0.5}, {"glow.threshold", 0.3}},
      {{"glow.shadow", true}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
      {{"glow.deband", true}},
      {{"glow.speedMode", false}, {"glow.samples", 3.0}, {"glow.size", 4.0}},
  };
  const std::array<int, 4> rects[] = {
      {37, 21, 190, 150}, {0, 0, 70, 45},    {250, 180, 301, 203},
      {123, 77, 124, 78}, {0, 99, 301, 110}, {60, 60, 60, 60},
  };
  const int w = 301, h = 203;
  const wgpu::Texture card = paddedCard(w, h, 40);
  // Another layer of the same size first leaves its sums in the scratch
  // textures, and the output starts as something other than zero: a pass
  // that reads past what was made, or an output left as it was, shows.
  const wgpu::Texture other = picture(w, h, [](int x, int y) {
    return float4{float(x % 7) * 0.3f, float(y % 5) * 0.4f, 0.9f, 1};
  });
  for (std::size_t setting = 0; setting < std::size(settings); ++setting) {
    const Params& params = settings[setting];
    const bool crops = setting < 5;
    const core::SceneEffect whole = effectOf("tarn.glow", params);
    const std::vector<std::uint32_t> expected = textureBits(runEffect(whole, card));
    for (const auto& rect : rects) {
      runEffect(whole, other);
      core::SceneEffect cropped = whole;
      cropped.neededRect = rect;
      const wgpu::Texture out = picture(w, h, [](int, int) { return float4{0.5f, 2, -1, 3}; });
      wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
      registry().get("tarn.glow")->encode(encoder, cropped, 1, card, out, {});
      context().queue().submit(encoder.finish());
      const std::vector<std::uint32_t> bits = textureBits(out);
      ASSERT_EQ(bits.size(), expected.size());
      int wrongInside = 0, leftOutside = 0, cleared = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) {
            const std::size_t i = (std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(c);
            const bool inside = x >= rect[0] && x < rect[2] && y >= rect[1] && y < rect[3];
            if (inside && bits[i] != expected[i]) ++wrongInside;
            // Outside, a texel is either made as before or transparent.
            if (!inside && bits[i] != expected[i] && bits[i] != 0) ++leftOutside;
            if (!inside && bits[i] != expected[i] && bits[i] == 0) ++cleared;
          }
      EXPECT_EQ(wrongInside, 0) << params.size() << " " << rect[0] << "," << rect[1];
      EXPECT_EQ(leftOutside, 0) << params.size() << " " << rect[0] << "," << rect[1];
      EXPECT_EQ(cleared > 0, crops) << params.size() << " " << rect[0] << "," << rect[1];
    }
  }
}

TEST(Glow, CroppedWithTheOutsideUnreadLeavesItAsItWas) {
  // The renderer draws the output clipped to the rectangle and says so: the
  // texels inside keep their bits, those outside are made as before or left
  // as the output held them, never cleared. Debanding makes every texel.
  const Params settings[] = {
      {},
      {{"glow.samples", 3.0}, {"glow.size", 40.0}},
      {{"glow.algorithm", std::int64_t(1)}, {"glow.samples", 6.0}, {"glow.size", 3.0}},
      {{"glow.deband", true}},
  };
  const std::array<int, 4> rects[] = {{37, 21, 190, 150}, {250, 180, 301, 203}, {0, 99, 301, 110}};
  const int w = 301, h = 203;
  const wgpu::Texture card = paddedCard(w, h, 40);
  const float4 before{0.5f, 2, -1, 3};
  const std::vector<std::uint32_t> held =
      textureBits(picture(1, 1, [&](int, int) { return before; }));
  for (const Params& params : settings) {
    const core::SceneEffect whole = effectOf("tarn.glow", params);
    const std::vector<std::uint32_t> expected = textureBits(runEffect(whole, card));
    int leftAsItWas = 0;
    for (const auto& rect : rects) {
      core::SceneEffect cropped = whole;
      cropped.neededRect = rect;
      cropped.outsideUnread = true;
      const wgpu::Texture out = picture(w, h, [&](int, int) { return before; });
      wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
      registry().get("tarn.glow")->encode(encoder, cropped, 1, card, out, {});
      context().queue().submit(encoder.finish());
      const std::vector<std::uint32_t> bits = textureBits(out);
      ASSERT_EQ(bits.size(), expected.size());
      int wrongInside = 0, wrongOutside = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (std::size_t c = 0; c < 4; ++c) {
            const std::size_t i = (std::size_t(y) * w + std::size_t(x)) * 4 + c;
            const bool inside = x >= rect[0] && x < rect[2] && y >= rect[1] && y < rect[3];
            if (inside && bits[i] != expected[i]) ++wrongInside;
            if (!inside && bits[i] != expected[i] && bits[i] != held[c]) ++wrongOutside;
            if (!inside && bits[i] == held[c] && bits[i] != expected[i]) ++leftAsItWas;
          }
      EXPECT_EQ(wrongInside, 0) << params.size() << " " << rect[0] << "," << rect[1];
      EXPECT_EQ(wrongOutside, 0) << params.size() << " " << rect[0] << "," << rect[1];
    }
    const bool deband = params.size() == 1 && params[0].first == "glow.deband";
    EXPECT_EQ(leftAsItWas > 0, !deband) << params.size();
  }
}

TEST(Glow, TransparentBlackShowsAsZeroBitsOnEveryInstructionSet) {
  // The Glow converts only the texels between a row's first and last with a
  // bit set, and takes the padding around them as zero bits.
  const std::vector<float4> black(37, float4{0, 0, 0, 0});
  for (const core::Isa form : core::availableIsas()) {
    core::IsaForTesting use(form);
    std::vector<float4> shown(black.size(), float4{1, 1, 1, 1});
    img::displayPremultipliedRow(black.data(), shown.data(), int(black.size()));
    EXPECT_EQ(std::memcmp(shown.data(), black.data(), black.size() * sizeof(float4)), 0)
        << core::isaName(form);
  }
}

TEST(Glow, HoldsAboutOneLayerOfScratchForTheDefaultSettings) {
  // The speed pyramid's levels with their sums; no display copy, emission,
  // middle or halo texture of the layer's size.
  const int w = 512, h = 384;
  const std::unique_ptr<Effect> glow = makeGlow(context());
  const std::size_t before = scratchStats().heldBytes;
  const wgpu::Texture card = paddedCard(w, h, 96);
  const wgpu::Texture out = context().makeTexture(w, h, "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  glow->encode(encoder, effectOf("tarn.glow", {}), 1.0, card, out, {});
  submit(encoder);
  const double layers = double(scratchStats().heldBytes - before) / (double(w) * h * 16);
  EXPECT_GT(layers, 0.25);
  EXPECT_LT(layers, 1.5);
}

TEST(Glow, LetsGoOfTheLayerOnceItsCommandsHaveRun) {
  // The renderer draws the next layer into the same storage once no one
  // holds this one's: the glow must not keep it until the next layer's glow.
  const int w = 256, h = 192;
  const std::unique_ptr<Effect> glow = makeGlow(context());
  const wgpu::Texture card = paddedCard(w, h, 48);
  auto texels = std::make_shared<std::vector<float>>(readTexture(context(), card));
  const std::weak_ptr<std::vector<float>> watched = texels;
  wgpu::TextureDescriptor descriptor;
  descriptor.label = "layer";
  descriptor.usage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::TextureBinding;
  descriptor.size = {std::uint32_t(w), std::uint32_t(h), 1};
  descriptor.format = wgpu::TextureFormat::RGBA32Float;
  wgpu::Texture layer =
      context().device().wrapTexture(descriptor, reinterpret_cast<std::byte*>(texels->data()),
                                     texels->size() * sizeof(float), texels);
  texels.reset();
  const wgpu::Texture out = context().makeTexture(w, h, "out");
  for (const bool speed : {true, false}) {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    glow->encode(encoder, effectOf("tarn.glow", {{"glow.speedMode", speed}}), 1.0, layer, out, {});
    submit(encoder);
  }
  // The glow drew something: the layer was read.
  EXPECT_GT(texel(out, 20, h / 2).w, 0.0f);
  layer = {};
  EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace tarn::effects
