/*
 * Runs the layer style effects on small synthetic pictures and checks the texels that come back
 * against values worked out by hand or by a slow direct sum. Most tests follow one path: build a
 * source texture, describe an effect with effectOf and its parameters, render it with runEffect,
 * then read texels back. Others go to one stage directly, such as the padding rule, the stroke's
 * flood steps or the alpha blur kernel. Colours are stored multiplied by alpha, so expected
 * channel values carry the coverage. Exact comparisons stand where nothing may change, and
 * tolerances where arithmetic is involved.
 */
#include "core/base/gaussian.h"
#include "cpu_time.h"
#include "effect_fixture.h"
#include "effects/kernel.h"
#include "effects/layer_styles.h"
#include "effects/prelude.h"
#include "effects/style_factories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>

namespace tarn::effects {
namespace {

using namespace test;

// The padding test looks up each id in the registry and stops on a null result, so a renamed style
// fails there by name.
const char* const kStyles[] = {"tarn.dropShadow",    "tarn.layerGlow", "tarn.realShadow",
                               "tarn.backgroundBox", "tarn.stroke",    "tarn.bevelEmboss",
                               "tarn.gradient"};

// An opaque white square [from, to) on a transparent ground.
wgpu::Texture square(int size, int from, int to) {
  // The range is half open: square(16, 4, 12) fills texels 4 to 11 on both axes. Tests below count
  // distances from those edges, so including the upper bound would shift their expected values by
  // one texel.
  return picture(size, size, [=](int x, int y) {
    return x >= from && x < to && y >= from && y < to ? solid(1) : float4{};
  });
}

// Texels hold linear light. Encoding a channel again lets the gradient test write its expected
// values as plain fractions of the ramp.
float encoded(float linear) {
  return k::srgbEncode1(linear);
}

TEST(LayerStyles, EveryPaddingIsAtLeastTwo) {
  // The empty set checks the defaults, the second drives extents negative, and the third overflows
  // them. Choices such as a type or position are given as 64-bit integers, sizes as doubles.
  const Params cases[] = {{},
                          {{"dropShadow.distance", -50.0},
                           {"dropShadow.softness", -3.0},
                           {"layerGlow.type", std::int64_t(1)},
                           {"realShadow.blur", -4.0},
                           {"realShadow.length", -1.0},
                           {"box.paddingX", -30.0},
                           {"box.paddingY", -30.0},
                           {"stroke.position", std::int64_t(2)},
                           {"stroke.size", -9.0}},
                          // Reaches past the largest int must not wrap round.
                          {{"dropShadow.distance", 1e30},
                           {"dropShadow.softness", std::numeric_limits<double>::infinity()},
                           {"realShadow.blur", 1e300},
                           {"stroke.size", 1e30},
                           {"box.paddingX", 1e300}}};
  for (const Params& params : cases)
    for (const char* id : kStyles) {
      Effect* style = registry().get(id);
      ASSERT_NE(style, nullptr) << id;
      // At scale 0.01 an ordinary extent shrinks to almost nothing, which leaves little more than
      // the constant 2. A negative extent that was not held at zero would show here as a result
      // below 2.
      for (double scale : {0.01, 1.0, 3.0})
        EXPECT_GE(style->padding(effectOf(id, params, 10, 10), scale), 2) << id;
    }
  // The rule: ceil(extent × scale) + 2.
  Effect* shadow = registry().get("tarn.dropShadow");
  // 9 is 7 + 2, so the default reach lies above 6 and at most 7. At scale 0.5 the result 7 is 5 +
  // 2, so with softness 3 the unscaled reach lies above 8 and at most 10. The scale is applied
  // before rounding up.
  EXPECT_EQ(shadow->padding(effectOf("tarn.dropShadow", {}), 1), 9);
  EXPECT_EQ(shadow->padding(effectOf("tarn.dropShadow", {{"dropShadow.softness", 3.0}}), 0.5), 7);
  Effect* stroke = registry().get("tarn.stroke");
  // 6 is 4 + 2: this stroke position with the default size reaches at most 4 texels beyond the
  // layer.
  EXPECT_EQ(stroke->padding(effectOf("tarn.stroke", {{"stroke.position", std::int64_t(1)}}), 1), 6);
}

TEST(LayerStyles, HugeSoftnessesStillGiveAPicture) {
  // Softness far past the sliders (a damaged file, an expression): the
  // blur's window must still fit, and the result stay a picture.
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, Params> cases[] = {
      {"tarn.dropShadow", {{"dropShadow.softness", inf}}},
      {"tarn.dropShadow", {{"dropShadow.softness", 1e30}, {"dropShadow.shadowOnly", true}}},
      {"tarn.realShadow", {{"realShadow.blur", 1e12}}},
      {"tarn.bevelEmboss", {{"bevel.soften", inf}}},
      {"tarn.bevelEmboss", {{"bevel.size", 1e30}}},
  };
  const wgpu::Texture card = square(16, 4, 12);
  for (const auto& [id, params] : cases) {
    const wgpu::Texture out = runEffect(effectOf(id, params, 16, 16), card);
    // Colour needs the explicit finite check, but alpha does not: a NaN fails both comparisons and
    // an infinity fails one of them.
    for (const float4& p : pixels(out)) {
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << id;
      ASSERT_GE(p.w, 0.0f) << id;
      ASSERT_LE(p.w, 1.0f) << id;
    }
  }
}

TEST(LayerStyles, AlphaBlurWiderThanThePictureMatchesTheDirectSum) {
  // The styles' alpha blur: across rows (offset, maybe inverted, transparent
  // outside, packed four texels to a texel) and down columns (rows clamped
  // into the picture). Taps beyond the picture are folded; the result must
  // stay the normalised sum over every tap of the window.
  struct Block {
    // Copied as it stands into the kernel's uniform, so field order and sizes must match what the
    // kernel reads. Eight four-byte fields make 32 bytes, with the two pads filling the second
    // group of 16.
    float sigma;
    std::int32_t horizontal, invert, width;
    float offX, offY, pad1, pad2;
  };
  ASSERT_NE(registry().get("tarn.dropShadow"), nullptr); // registers the styles' kernels
  const wgpu::ComputePipeline blur = kernelPipeline(context(), "// test", "style-alpha-blur");
  // Rounds up: (14 + 3) / 4 gives 4 packed texels. They have 16 channels for 14 columns, so the
  // last two channels lie beyond the picture and are not compared.
  constexpr int kW = 14, kH = 9, kPacked = (kW + 3) / 4;
  // Values run from 0 to 1 in tenths and change along both axes, so a tap taken from the wrong row
  // or column alters the sum.
  const auto alpha = [](int x, int y) { return 0.1f * float((x * 3 + y) % 11); };
  const wgpu::Texture layer = picture(kW, kH, [&](int x, int y) { return solid(1, alpha(x, y)); });
  // The down pass reads packed input, so this texture stands in for the output of an across pass.
  // Column x sits in texel x / 4, channel x % 4.
  const wgpu::Texture packed = picture(kPacked, kH, [&](int p, int y) {
    return float4{alpha(4 * p, y), alpha(4 * p + 1, y), alpha(4 * p + 2, y), alpha(4 * p + 3, y)};
  });
  const float inf = std::numeric_limits<float>::infinity();
  // Sigma 1.5 is the ordinary case. Sigma 25 spreads well past a 14 × 9 picture, and infinity
  // makes the weights equal, so folding has to account for the many taps outside.
  struct Case {
    float sigma;
    bool horizontal, invert;
    int offX, offY;
  } cases[] = {{1.5f, true, false, 0, 0}, {25, true, false, 3, -2}, {25, true, true, -4, 1},
               {inf, true, true, 2, 0},   {inf, true, false, 0, 0}, {25, false, false, 0, 0},
               {inf, false, false, 0, 0}};
  for (const Case& c : cases) {
    const Block block{c.sigma, c.horizontal, c.invert, kW, float(c.offX), float(c.offY), 0, 0};
    // The two directions have opposite shapes: across reads the full-width layer and writes packed
    // texels, down reads packed texels and writes full width. The dispatch size follows the output
    // for that reason.
    wgpu::Texture out = context().makeTexture(c.horizontal ? kPacked : kW, kH, "out");
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    dispatch(
        context(), encoder, blur,
        {Binding(c.horizontal ? layer : packed), Binding(out), uniformBinding(context(), block)},
        groupsFor(out.width()), groupsFor(kH));
    submit(encoder);
    // The reference takes its window from the shared radius function. A different cut-off would
    // change both the sum and the total it is divided by.
    const int radius = core::blurRadius(c.sigma);
    float worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        double sum = 0, total = 0;
        for (int i = -radius; i <= radius; ++i) {
          // For infinite sigma the exponential could not be relied on, since squaring and dividing
          // by infinity is only a limit; the weight is set to 1, which turns the sum into a plain
          // mean over the window.
          const double w =
              std::isinf(c.sigma) ? 1.0 : std::exp(-double(i) * i / (2.0 * c.sigma * c.sigma));
          double a = 0;
          if (c.horizontal) {
            // The offset moves the picture, so it is subtracted when reading. With offsets 3 and
            // −2, the centre tap for texel (5, 4) reads (2, 6), which shifts the result right and
            // up.
            const int sx = x + i - c.offX, sy = y - c.offY;
            a = sx >= 0 && sy >= 0 && sx < kW && sy < kH ? alpha(sx, sy) : 0.0;
            // Inversion comes after the bounds test, so the transparent outside counts as 1.
            // Inverting only the stored alpha would leave the outside at 0 and darken the borders.
            if (c.invert) a = 1 - a;
          } else {
            // Here taps beyond the top or bottom repeat the nearest row instead of reading zero.
            a = alpha(x, std::clamp(y + i, 0, kH - 1));
          }
          sum += w * a;
          total += w;
        }
        const float4 t = texel(out, c.horizontal ? x / 4 : x, y);
        // Picks the packed channel by stepping from x through the four adjacent floats: column 6
        // is texel 1, channel 2, which is z. The down pass leaves its result in w.
        const float got = c.horizontal ? (&t.x)[x % 4] : t.w;
        worst = std::max(worst, float(std::fabs(got - sum / total)));
      }
    EXPECT_LE(worst, 2e-4f) << "sigma " << c.sigma << (c.horizontal ? " across" : " down")
                            << (c.invert ? " inverted" : "");
  }
}

TEST(RealShadow, InfiniteBlurCostsWhatThePictureDoes) {
  // The sigma bound alone leaves a window of ±98,304 taps; on a 640 × 360
  // layer that was minutes of work for a shadow spread thinner than a texel.
  const wgpu::Texture card = picture(640, 360, [](int x, int y) {
    return x > 100 && x < 400 && y > 60 && y < 300 ? solid(1) : float4{};
  });
  // Processor time leaves out the time other processes take, so a busy machine disturbs the limit
  // less than a wall clock would. The readback and checks of the pixels fall outside the measured
  // span.
  const auto before = testing::processCpuTime();
  const wgpu::Texture out =
      runEffect(effectOf("tarn.realShadow",
                         {{"realShadow.blur", std::numeric_limits<double>::infinity()}}, 640, 360),
                card);
  const auto spent = testing::processCpuTime() - before;
  // About half a second of processor time here; the unfolded window took 14.
  EXPECT_LT(spent, std::chrono::seconds(5));
  for (const float4& p : pixels(out))
    ASSERT_TRUE(std::isfinite(p.w) && p.w >= 0 && p.w <= 1);
}

TEST(LayerStyles, NothingToDrawCopiesTheSourceExactly) {
  // The colour is partly covered on purpose: dividing by 0.8 and multiplying back could change the
  // last bits. Only a real copy of the source survives the exact comparison below.
  const wgpu::Texture card = picture(24, 24, [](int x, int y) {
    return x > 4 && x < 18 && y > 6 ? float4{0.3f, 0.6f, 0.1f, 0.8f} : float4{};
  });
  const std::pair<const char*, Params> cases[] = {
      {"tarn.dropShadow", {{"dropShadow.opacity", 0.0}}},
      {"tarn.realShadow", {{"realShadow.opacity", 0.0}}},
      {"tarn.backgroundBox", {{"box.opacity", 0.0}}},
      {"tarn.stroke", {{"stroke.size", 0.0}}},
      {"tarn.stroke", {{"stroke.opacity", 0.0}}},
      {"tarn.layerGlow", {{"layerGlow.strength", 0.0}}},
      {"tarn.bevelEmboss", {{"bevel.highlight", false}, {"bevel.shadow", false}}},
  };
  // A bevel draws two parts, so both its highlight and its shadow are switched off, while each
  // other style needs just one zero.
  for (const auto& [id, params] : cases)
    EXPECT_TRUE(samePixels(runEffect(effectOf(id, params, 24, 24), card), card)) << id;
}

TEST(DropShadow, ShadowOnlyAtOpacityZeroIsEmpty) {
  // Shadow-only drops the layer and zero opacity drops the shadow, so the shortcut that copies the
  // source must not apply here.
  const wgpu::Texture out = runEffect(
      effectOf("tarn.dropShadow", {{"dropShadow.shadowOnly", true}, {"dropShadow.opacity", 0.0}}),
      square(16, 4, 12));
  for (const float4& p : pixels(out))
    ASSERT_EQ(p, float4{});
}

TEST(DropShadow, DirectionFollowsTheCompositionOrTheLayer) {
  // The layer is turned clockwise by 90°; direction 90 points right.
  const wgpu::Texture card = square(32, 12, 16);
  const auto shadowAt = [&](std::int64_t light, int x, int y) {
    core::SceneEffect e = effectOf(
        "tarn.dropShadow",
        {{"dropShadow.direction", 90.0}, {"dropShadow.distance", 5.0}, {"dropShadow.light", light}},
        32, 32);
    // The rotation is set on the effect's description only; the card's texels are not turned. The
    // style must undo the angle itself to find a composition direction in layer space.
    e.layerRotation = std::numbers::pi / 2;
    return texel(runEffect(e, card), x, y);
  };
  // Fixed in Comp: right in the composition is the layer's own top.
  EXPECT_NEAR(shadowAt(0, 13, 8).w, 0.5f, 1e-5f);
  EXPECT_EQ(shadowAt(0, 13, 8).x, 0.0f);
  EXPECT_EQ(shadowAt(0, 18, 13).w, 0.0f);
  // Moves with Layer: towards the layer's own right.
  EXPECT_NEAR(shadowAt(1, 18, 13).w, 0.5f, 1e-5f);
  EXPECT_EQ(shadowAt(1, 13, 8).w, 0.0f);
  // The layer itself stays on top.
  EXPECT_NEAR(shadowAt(0, 13, 13).x, 1.0f, 1e-5f);
}

TEST(LayerGlow, GlowOnlyAtSizeZeroUsesTheUnblurredAlpha) {
  const wgpu::Texture card = picture(8, 8, [](int, int) { return solid(0.5f, 0.5f); });
  const wgpu::Texture out = runEffect(effectOf("tarn.layerGlow", {{"layerGlow.glowOnly", true},
                                                                  {"layerGlow.size", 0.0},
                                                                  {"layerGlow.strength", 2.0}}),
                                      card);
  // clamp(0.4 × 2 × 0.5) × (1 − 0.5) = 0.2, white.
  const float4 p = texel(out, 3, 3);
  // White multiplied by its alpha reads the same as that alpha, hence 0.2 in both channels.
  EXPECT_NEAR(p.w, 0.2f, 1e-6f);
  EXPECT_NEAR(p.x, 0.2f, 1e-5f);
  // An inner glow keeps the glow where the layer is: 0.4 × 2 × (1 − 0.5) × 0.5.
  const wgpu::Texture inner =
      runEffect(effectOf("tarn.layerGlow", {{"layerGlow.glowOnly", true},
                                            {"layerGlow.size", 0.0},
                                            {"layerGlow.strength", 2.0},
                                            {"layerGlow.type", std::int64_t(1)}}),
                card);
  EXPECT_NEAR(texel(inner, 3, 3).w, 0.2f, 1e-6f);
}

TEST(LayerGlow, OuterGlowSurroundsTheLayer) {
  const wgpu::Texture out =
      runEffect(effectOf("tarn.layerGlow", {{"layerGlow.color", core::Color{1, 0, 0, 1}}}, 40, 40),
                square(40, 16, 24));
  // The square ends at column 23, so the probes lie 3 and 15 texels beyond it. The glow must be
  // red near the edge and weaker further out.
  const float4 near = texel(out, 26, 20), far = texel(out, 38, 20);
  EXPECT_GT(near.w, 0.1f);
  EXPECT_GT(near.x, near.y);
  EXPECT_LT(far.w, near.w);
  EXPECT_NEAR(texel(out, 20, 20).x, 1.0f, 1e-5f);
}

TEST(LayerGlow, ReducedLevelsStayWithinAnEightBitStepOfFullSize) {
  // A rounded card with a soft rim: levels of sigma 5, 15, 40 and 105 texels,
  // the two widest blurred reduced four and eight times.
  const wgpu::Texture card = picture(300, 260, [](int x, int y) {
    // Distance from a core reaching 40 by 25 texels either way; alpha is 1 up to distance 11 and 0
    // from 12. At (198, 163) both excesses are 8, the distance is about 11.31 and alpha about
    // 0.69, so the soft texels lie round the corners.
    const float d = std::hypot(std::max(std::fabs(x - 150.0f) - 40, 0.0f),
                               std::max(std::fabs(y - 130.0f) - 25, 0.0f));
    return solid(0.8f, std::clamp(12.0f - d, 0.0f, 1.0f));
  });
  for (std::int64_t type : {0, 1}) {
    SCOPED_TRACE(type);
    const core::SceneEffect e =
        effectOf("tarn.layerGlow",
                 {{"layerGlow.size", 10.0}, {"layerGlow.strength", 1.5}, {"layerGlow.type", type}},
                 300, 260);
    // With the largest reduction held at 1, each level is blurred at full size and serves as the
    // reference. The second run takes the registered effect with its own reduction.
    const std::unique_ptr<Effect> fullSize = makeLayerGlow(context(), {.largestReduction = 1});
    const wgpu::Texture full = runEffect(*fullSize, e, card);
    const wgpu::Texture reduced = runEffect(e, card);
    const float difference = maxDifference(full, reduced);
    EXPECT_GT(difference, 0.0f); // the reduced road was taken
    EXPECT_LT(difference, 1.0f / 255);
  }
}

TEST(RealShadow, LengthZeroLeavesTheSilhouetteUnderTheLayer) {
  const wgpu::Texture card =
      picture(8, 8, [](int x, int) { return x < 4 ? solid(1, 0.5f) : float4{}; });
  // With neither length nor blur the shadow stays under its own texels, so the empty half at
  // column 6 must read exactly zero.
  const wgpu::Texture out = runEffect(
      effectOf("tarn.realShadow", {{"realShadow.length", 0.0}, {"realShadow.blur", 0.0}}, 8, 8),
      card);
  // The half-covered pixel gets a shadow of 0.5 × 0.5 under it: 0.5 + 0.25 × 0.5.
  EXPECT_NEAR(texel(out, 1, 3).w, 0.625f, 1e-6f);
  EXPECT_EQ(texel(out, 6, 3).w, 0.0f);
}

TEST(RealShadow, ShadowFallsAwayFromTheLight) {
  // The light is level with the card's middle, since rows 12 to 19 centre on 16, so the shadow
  // runs straight to the right along the probed row.
  core::SceneEffect e = effectOf("tarn.realShadow",
                                 {{"realShadow.light", std::int64_t(1)},
                                  {"realShadow.position", core::Vec2{-100, 16}},
                                  {"realShadow.length", 1.0},
                                  {"realShadow.blur", 0.0},
                                  {"realShadow.opacity", 1.0}},
                                 48, 32);
  const wgpu::Texture card = picture(48, 32, [](int x, int y) {
    return x >= 8 && x < 14 && y >= 12 && y < 20 ? solid(1) : float4{};
  });
  const wgpu::Texture out = runEffect(e, card);
  EXPECT_GT(texel(out, 18, 16).w, 0.05f); // right of the layer, away from the light
  EXPECT_EQ(texel(out, 4, 16).w, 0.0f);   // between the light and the layer
}

TEST(RealShadow, LongShadowMatchesTheDirectSumOfItsSamples) {
  // A small card near one end of a wide picture, lit from beyond that end:
  // its shadow crosses runs of texels whose taps read only transparency.
  constexpr int kW = 320, kH = 24;
  struct Case {
    int cardX;
    double lightX;
  };
  // The second case mirrors the first, with the card at columns 306 to 311 and the light at 420,
  // so runs of empty texels are met from both directions.
  for (const Case c : {Case{8, -100}, Case{306, kW + 100}}) {
    const auto inCard = [&](int x, int y) {
      return x >= c.cardX && x < c.cardX + 6 && y >= 8 && y < 16;
    };
    core::SceneEffect e = effectOf("tarn.realShadow",
                                   {{"realShadow.light", std::int64_t(1)},
                                    {"realShadow.position", core::Vec2{c.lightX, 12}},
                                    {"realShadow.length", 1.0},
                                    {"realShadow.blur", 0.0},
                                    {"realShadow.opacity", 1.0}},
                                   kW, kH);
    const wgpu::Texture out = runEffect(
        e, picture(kW, kH, [&](int x, int y) { return inCard(x, y) ? solid(1) : float4{}; }));
    const auto alpha = [&](int x, int y) { return inCard(x, y) ? 1.0 : 0.0; };
    // Texel centres lie at half coordinates, hence the shift by 0.5. With the card at 8, u = 14
    // gives x = 13 and wx = 0.5: half of covered column 13 and half of empty column 14, so 0.5
    // inside the card's rows.
    const auto bilinear = [&](double u, double v) {
      const double fx = u - 0.5, fy = v - 0.5;
      const int x = int(std::floor(fx)), y = int(std::floor(fy));
      const double wx = fx - x, wy = fy - y;
      return (alpha(x, y) * (1 - wx) + alpha(x + 1, y) * wx) * (1 - wy) +
             (alpha(x, y + 1) * (1 - wx) + alpha(x + 1, y + 1) * wx) * wy;
    };
    int shaded = 0;
    for (int y : {9, 12, 15})
      for (int x = 0; x < kW; ++x) {
        // On the card the layer covers its own shadow, so the shadow sum alone would not describe
        // the result.
        if (inCard(x, y)) continue;
        const double cx = x + 0.5, cy = y + 0.5;
        // Weights start at 1 for the sample on the texel itself: its cosine weight is 1, and its
        // alpha is 0 because card texels were skipped.
        double sum = 0, weights = 1;
        for (int i = 1; i <= 100; ++i) {
          // Samples walk up to 0.4 of the way to the light, with weights falling from about 1 to
          // almost 0. For a light at −100, a texel centred at 50.5 is 150.5 away, so its last
          // sample lies 60.2 back at −9.7, having crossed the card between 8 and 14.
          const double f = i / 100.0, w = std::cos(1.57 * f), k = 0.4 * f;
          sum += w * bilinear(cx - (cx - c.lightX) * k, cy - (cy - 12) * k);
          weights += w;
        }
        const double expected = sum / weights;
        // Counts texels with a visible shadow over the three rows, so that agreement on empty
        // texels alone cannot pass the test.
        shaded += expected > 0.01;
        ASSERT_NEAR(texel(out, x, y).w, expected, 2e-5) << c.cardX << ": " << x << ", " << y;
      }
    EXPECT_GT(shaded, 100) << c.cardX; // past the first run of texels
  }
}

TEST(BackgroundBox, RoundnessHundredGivesEndCapsOfHalfTheHeight) {
  core::SceneEffect e = effectOf("tarn.backgroundBox",
                                 {{"box.paddingX", 0.0},
                                  {"box.paddingY", 0.0},
                                  {"box.roundness", 100.0},
                                  {"box.color", core::Color{1, 0, 0, 1}}},
                                 40, 10);
  // The last two entries move the 40 × 10 layer to (10, 10), so the box covers columns 10 to 49
  // and rows 10 to 19. Its caps have radius 5 and the left one is centred on (15, 15). Corner
  // texel (10, 10) lies about 6.4 from there and is cut; (11, 15) lies about 3.5 away and is
  // filled.
  e.layerMatrix = {1, 0, 0, 1, 10, 10};
  const wgpu::Texture out = runEffect(e, picture(60, 30, [](int, int) { return float4{}; }));
  EXPECT_EQ(texel(out, 10, 10).w, 0.0f); // the corner is cut by the cap
  EXPECT_EQ(texel(out, 11, 15).w, 1.0f); // inside the cap
  EXPECT_EQ(texel(out, 30, 10).w, 1.0f); // the straight top edge
  EXPECT_EQ(texel(out, 49, 10).w, 0.0f); // the other corner
  EXPECT_FLOAT_EQ(texel(out, 30, 15).x, 1.0f);
  EXPECT_EQ(texel(out, 30, 15).y, 0.0f);
}

TEST(BackgroundBox, LayerSqueezedFlatGetsNoBox) {
  core::SceneEffect e = effectOf("tarn.backgroundBox", {}, 40, 10);
  // The first pair of zeros puts every layer x on the same column. The determinant is 0, so the
  // matrix has no inverse to map texels back into the layer.
  e.layerMatrix = {0, 0, 0, 1, 10, 10};
  const wgpu::Texture empty = picture(60, 30, [](int, int) { return float4{}; });
  EXPECT_TRUE(samePixels(runEffect(e, empty), empty));
}

TEST(Stroke, FloodStepsStartAtAPowerOfTwoAboveTheWidth) {
  // The cases fit a first step that is the smallest power of two not below width + 2: width 6
  // gives 8, width 7 needs 9 and gives 16. Steps halve down to 1 and then repeat 1, the usual
  // extra pass of a jump flood, which corrects some texels that kept a seed other than their
  // nearest.
  const std::pair<double, std::vector<int>> cases[] = {
      {3, {8, 4, 2, 1, 1}}, {0.5, {4, 2, 1, 1}}, {6, {8, 4, 2, 1, 1}}, {7, {16, 8, 4, 2, 1, 1}}};
  for (const auto& [width, steps] : cases)
    EXPECT_EQ(strokeFloodSteps(width), steps) << width;
}

TEST(Stroke, OutsideBandIsTheWidthWithAOneTexelRamp) {
  const core::SceneEffect e = effectOf("tarn.stroke", {{"stroke.size", 3.0}}, 40, 40);
  const wgpu::Texture out = runEffect(e, square(40, 8, 24));
  // Texel 24 + i has its centre i + 0.5 beyond the square's edge. The values fit 3 + 1 − distance
  // held between 0 and 1: i = 2 gives 1.5 and so 1, i = 3 gives 0.5, and i = 4 gives −0.5 and so
  // 0.
  const float expected[] = {1, 1, 1, 0.5f, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(texel(out, 24 + i, 16).w, expected[i], 1e-5f) << i;
    EXPECT_NEAR(texel(out, 16, 24 + i).w, expected[i], 1e-5f) << i;
    EXPECT_NEAR(texel(out, 7 - i, 16).w, expected[i], 1e-5f) << i;
  }
  EXPECT_EQ(texel(out, 25, 16).x, 0.0f);          // black
  EXPECT_NEAR(texel(out, 16, 16).x, 1.0f, 1e-5f); // the square unchanged
}

TEST(Stroke, SeedsComeOnlyFromEdges) {
  const core::SceneEffect inside =
      effectOf("tarn.stroke", {{"stroke.size", 2.0},
                               {"stroke.position", std::int64_t(2)},
                               {"stroke.color", core::Color{1, 0, 0, 1}}});
  // Nothing opaque: no seeds, nothing drawn.
  const wgpu::Texture empty = picture(16, 16, [](int, int) { return float4{}; });
  for (const float4& p : pixels(runEffect(inside, empty)))
    ASSERT_EQ(p, float4{});
  // Opaque up to the border: outside the texture counts as empty, so the
  // border is an edge and takes the inside stroke.
  const wgpu::Texture full = picture(16, 16, [](int, int) { return solid(1); });
  const wgpu::Texture out = runEffect(inside, full);
  // Red with no green means the stroke replaced the white at the border. Texel (8, 8) is well
  // beyond the two-texel band, so its green stays 1.
  EXPECT_NEAR(texel(out, 0, 8).x, 1.0f, 1e-5f);
  EXPECT_NEAR(texel(out, 0, 8).y, 0.0f, 1e-5f);
  EXPECT_NEAR(texel(out, 8, 8).y, 1.0f, 1e-5f);
}

TEST(BevelEmboss, AltitudeIsKeptBelowNinety) {
  const wgpu::Texture card = square(32, 8, 24);
  const wgpu::Texture at90 =
      runEffect(effectOf("tarn.bevelEmboss", {{"bevel.altitude", 90.0}}), card);
  const wgpu::Texture at89 =
      runEffect(effectOf("tarn.bevelEmboss", {{"bevel.altitude", 89.0}}), card);
  const wgpu::Texture at30 = runEffect(effectOf("tarn.bevelEmboss", {}), card);
  // Equality at 90 and 89 shows the cap, and the default picture must differ, or an ignored
  // altitude would pass too.
  EXPECT_TRUE(samePixels(at90, at89));
  EXPECT_FALSE(samePixels(at30, at89));
  // The default light from the upper left brightens the upper-left slope
  // (Screen with white) and darkens the lower right (Multiply with black).
  EXPECT_GT(texel(at30, 9, 12).x, texel(at30, 22, 12).x);
}

TEST(BevelEmboss, OuterBevelPaintsOnlyOutsideTheLayer) {
  const wgpu::Texture card = square(32, 8, 24);
  const wgpu::Texture out = runEffect(
      effectOf("tarn.bevelEmboss", {{"bevel.style", std::int64_t(1)}, {"bevel.size", 4.0}}), card);
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 24; ++x)
      ASSERT_NEAR(texel(out, x, y).x, 1.0f, 1e-5f) << x << "," << y;
  // These probes lie 2 texels left and 3 texels right of the square, within the bevel size of 4.
  // They show that the untouched interior above is not just the result of drawing nothing.
  EXPECT_GT(texel(out, 6, 12).w, 0.0f);
  EXPECT_GT(texel(out, 26, 12).w, 0.0f);
}

TEST(GradientFill, RepeatModesAlongTheAxis) {
  // Start and End 4 texels apart, so texel x has t = (x + 0.5 − 0.5) / 4.
  const wgpu::Texture white = picture(40, 4, [](int, int) { return solid(1); });
  // Each call renders the whole gradient and reads one texel. The axis is level, so the row read
  // does not matter.
  const auto valueAt = [&](std::int64_t mode, int x) {
    const core::SceneEffect e = effectOf("tarn.gradient",
                                         {{"gradient.repeat", mode},
                                          {"gradient.start", core::Vec2{0.5, 2}},
                                          {"gradient.end", core::Vec2{4.5, 2}}},
                                         40, 4);
    return encoded(texel(runEffect(e, white), x, 1).x);
  };
  const struct {
    std::int64_t mode;
    int x;
    float expected;
  } cases[] = {{2, 6, 0.5f},  {2, 9, 0.25f}, {2, 7, 0.25f}, {1, 7, 0.75f},
               {1, 9, 0.25f}, {0, 7, 1.0f},  {0, 1, 0.25f}};
  for (const auto& c : cases)
    EXPECT_NEAR(valueAt(c.mode, c.x), c.expected, 1e-4f) << c.mode << " at " << c.x;
}

TEST(GradientFill, KeepsAlphaAndTransparentTexels) {
  const wgpu::Texture card =
      picture(16, 4, [](int x, int) { return x < 4 ? float4{} : solid(0.2f, 0.5f); });
  const wgpu::Texture filled = runEffect(
      effectOf("tarn.gradient",
               {{"gradient.type", std::int64_t(0)}, {"gradient.color", core::Color{1, 0, 0, 1}}},
               16, 4),
      card);
  EXPECT_EQ(texel(filled, 1, 1), float4{});
  EXPECT_FLOAT_EQ(texel(filled, 8, 1).w, 0.5f);
  // Pure red at half coverage is stored as 0.5, which shows that the fill replaces the colour but
  // keeps the layer's alpha.
  EXPECT_NEAR(texel(filled, 8, 1).x, 0.5f, 1e-5f);
  EXPECT_NEAR(texel(filled, 8, 1).y, 0.0f, 1e-6f);
  const wgpu::Texture none =
      runEffect(effectOf("tarn.gradient", {{"gradient.opacity", 0.0}}, 16, 4), card);
  // A tolerance is used here, unlike the exact copies required of the other styles at zero
  // opacity, so the texels may pass through the blend's arithmetic.
  EXPECT_LT(maxDifference(none, card), 1e-5f);
}

} // namespace
} // namespace tarn::effects
