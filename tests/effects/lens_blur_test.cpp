/*
 * Checks the lens blur by rendering small pictures and comparing them with the source, with
 * closed-form alpha values, or with a second implementation of the kernel in double precision.
 * That reference, ExactLens, rebuilds one output pixel from the source texture: it places taps on
 * a spiral, reads each through mirrored or empty borders, weighs them by brightness and ring, and
 * turns the average back into linear colour. The last test skips rendering and feeds the
 * accumulation routine directly to measure its display curve. Texels are linear and multiplied by
 * alpha, while the weighing is done on encoded, undivided colour.
 */
#include "effects/image_kernels.h"
#include "image_fixture.h"

#include <bit>
#include <cstdint>
#include <vector>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace tarn::effects {
namespace {

using namespace test;

wgpu::Texture lensVaried(int w, int h) {
  // Opaque, with red in tenths and green in sixths on different cycles, so a tap taken from the
  // wrong place changes the picture.
  return picture(w, h, [](int x, int y) {
    return display(float((x * 5 + y * 3) % 11) / 10, float((x + 2 * y) % 7) / 6, 0.3f, 1);
  });
}

TEST(LensBlur, NothingToBlurReturnsTheSource) {
  const wgpu::Texture card = lensVaried(16, 12);
  // Zero strength and a black mask must give back the same bits. The plain colour further down
  // goes through the weighted average and so gets a tolerance.
  EXPECT_TRUE(samePixels(
      runEffect(effectOf("tarn.lensBlur", {{"lensBlur.strength", 0.0}}, 16, 12), card), card));
  const core::SceneEffect strong = effectOf("tarn.lensBlur", {{"lensBlur.strength", 20.0}}, 16, 12);
  EXPECT_TRUE(samePixels(runEffect(strong, card, {{"lensBlur.mask", flat(16, 12, grey(0))}}), card))
      << "black mask";
  // One opaque colour with the taps mirrored inside: the weights cancel.
  const wgpu::Texture plain = flat(16, 12, display(0.7f, 0.2f, 0.4f));
  for (std::int64_t shape = 0; shape <= 4; ++shape) {
    const core::SceneEffect e =
        effectOf("tarn.lensBlur", {{"lensBlur.strength", 30.0}, {"lensBlur.shape", shape}}, 16, 12);
    EXPECT_LT(maxDifference(runEffect(e, plain), plain), 1e-5f) << "shape " << shape;
  }
}

TEST(LensBlur, AlphaAveragesTheTapsByTheirRing) {
  // One opaque texel in the middle of a transparent 21 × 21 layer, taps not
  // mirrored: every spiral tap but the first (at the pixel itself) lands at
  // least 13 texels away on transparency, which adds no colour. The colour
  // stays; the alpha is the first tap's share of the ring weights.
  const float4 colour = display(0.9f, 0.5f, 0.1f);
  // Only the centre texel has colour, so the first tap alone can add any, and the output keeps its
  // hue.
  const wgpu::Texture card =
      picture(21, 21, [&](int x, int y) { return x == 10 && y == 10 ? colour : float4{}; });
  struct Case {
    const char* name;
    double samples, ringStrength;
    double alpha;
  } cases[] = {
      {"10 taps", 1, 0, 0.1},
      {"samples 0.6 rounds to 1", 0.6, 0, 0.1},
      {"20 taps", 2, 0, 0.05},
      {"20 taps with a ring", 2, 1, 0},
  };
  // Ring weights for 20 taps are 1 + sqrt(i / 20), so the first tap has weight 1. The sum is about
  // 32.8, which makes the expected alpha about 0.0305.
  double ringSum = 0;
  for (int i = 0; i < 20; ++i)
    ringSum += 1 + std::sqrt(i / 20.0);
  cases[3].alpha = 1 / ringSum;
  for (const Case& c : cases) {
    const core::SceneEffect e = effectOf("tarn.lensBlur",
                                         {{"lensBlur.strength", 100.0},
                                          {"lensBlur.samples", c.samples},
                                          {"lensBlur.ringStrength", c.ringStrength},
                                          {"lensBlur.repeatEdgePixels", false}},
                                         21, 21);
    // The output is multiplied by alpha, so the fading coverage scales the colour channels as
    // well.
    const float a = float(c.alpha);
    expectNear(texel(runEffect(e, card), 10, 10),
               float4{colour.x * a, colour.y * a, colour.z * a, a}, 1e-5f, c.name);
  }
}

TEST(LensBlur, TapCountsAreBounded) {
  const wgpu::Texture card = lensVaried(12, 12);
  const auto run = [&](double samples) {
    return runEffect(effectOf("tarn.lensBlur",
                              {{"lensBlur.strength", 5.0}, {"lensBlur.samples", samples}}, 12, 12),
                     card);
  };
  // Samples are held between 1 and 200, so a value past either end must match that end bit for
  // bit. NaN needs its own handling: it compares false with both bounds, would slip through an
  // ordinary clamp, and has no defined conversion to an integer.
  EXPECT_TRUE(samePixels(run(5000), run(200))) << "above 200";
  EXPECT_TRUE(samePixels(run(std::nan("")), run(1))) << "NaN";
  EXPECT_TRUE(samePixels(run(-3), run(1))) << "negative";
}

TEST(LensBlur, EdgesAndPadding) {
  // Without repeated edges the layer's edge softens into transparency.
  const wgpu::Texture plain = flat(16, 16, grey(0.5f));
  const core::SceneEffect soft = effectOf(
      "tarn.lensBlur", {{"lensBlur.strength", 20.0}, {"lensBlur.repeatEdgePixels", false}}, 16, 16);
  const wgpu::Texture out = runEffect(soft, plain);
  // The reach is 20 × 0.02 × 16 = 6.4 texels. From the corner many taps fall outside on
  // transparency, while from (8, 8) they stay inside and alpha remains 1.
  EXPECT_LT(texel(out, 0, 0).w, 0.9f);
  EXPECT_NEAR(texel(out, 8, 8).w, 1, 1e-5f);
  // Repeated edges need no padding. Otherwise the numbers fit strength × 0.02 × width × scale + 2:
  // 10 on a width of 100 gives 20 + 2. Shape 4 doubles the reach to 40 + 2. Strength 500 at scale
  // 0.5 gives 100 + 2, which fits a strength held at 100.
  struct Case {
    Params params;
    double scale;
    int want;
  } cases[] = {
      {{{"lensBlur.strength", 10.0}}, 1, 0},
      {{{"lensBlur.strength", 10.0}, {"lensBlur.repeatEdgePixels", false}}, 1, 22},
      {{{"lensBlur.strength", 10.0},
        {"lensBlur.repeatEdgePixels", false},
        {"lensBlur.shape", std::int64_t(4)}},
       1,
       42},
      {{{"lensBlur.strength", 500.0}, {"lensBlur.repeatEdgePixels", false}}, 0.5, 102},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.lensBlur", c.params, 100, 50), c.scale), c.want);
}

// The lens kernel in double precision with the exact display curves, for
// one pixel of a circle aperture without mask or cat eye.
struct ExactLens {
  // Held by reference, so the texture must outlive this object.
  const wgpu::Texture& source;
  // The origin and size place the layer inside the texture, in texels. The radius is the strength
  // parameter, and becomes a share of the width only when multiplied by 0.02.
  double originX, originY, width, height, radius, highlights, ringStrength, ringEdge;
  int taps;
  bool mirror;

  static double encode(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  }
  static double decode(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((std::max(c, 0.0) + 0.055) / 1.055, 2.4);
  }
  // Maps a texel index through the mirrored border, or returns −1 outside the texture. With origin
  // 0 and size 12 the period is 24: index −1 becomes 23 and folds to 0, and index 12 folds to 11,
  // so the edge texel appears twice.
  int index(int i, double origin, double size, int limit) const {
    if (mirror) {
      const int lo = int(std::floor(origin)), n = std::max(1, int(std::lround(size)));
      int k = (i - lo) % (2 * n);
      // The remainder keeps the sign of a negative index, so it is lifted into the period before
      // folding.
      if (k < 0) k += 2 * n;
      i = k < n ? lo + k : lo + 2 * n - 1 - k;
    }
    return i >= 0 && i < limit ? i : -1;
  }
  std::array<double, 4> at(int x, int y) const {
    const int ix = index(x, originX, width, source.width());
    const int iy = index(y, originY, height, source.height());
    if (ix < 0 || iy < 0) return {};
    const float4 t = texel(source, ix, iy);
    return {t.x, t.y, t.z, t.w};
  }
  std::array<double, 4> bilinear(double px, double py) const {
    const double fx = px - 0.5, fy = py - 0.5;
    const int x = int(std::floor(fx)), y = int(std::floor(fy));
    const double wx = fx - x, wy = fy - y;
    // All four channels are mixed while still multiplied by alpha, so clear neighbours lower the
    // coverage without tinting the colour.
    const auto a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
    std::array<double, 4> s;
    for (int i = 0; i < 4; ++i)
      s[i] = (a[i] * (1 - wx) + b[i] * wx) * (1 - wy) + (c[i] * (1 - wx) + d[i] * wx) * wy;
    return s;
  }
  float4 pixel(int x, int y) const {
    // Works in layer fractions with v pointing up, so the row is flipped here and flipped back
    // when a tap is read.
    const double u = (x + 0.5 - originX) / width, v = 1 - (y + 0.5 - originY) / height;
    double acc[3] = {}, div[3] = {}, accA = 0, divA = 0;
    for (int i = 0; i < taps; ++i) {
      // The square root gives each tap an equal share of the disc's area, and the fixed turn per
      // tap spreads them round it. Tap 0 lies on the pixel itself.
      const double normR = std::sqrt(double(i) / taps), step = radius * normR * 0.02;
      const double theta = i * 2.3999632;
      // The vertical step is scaled by width / height because v is a fraction of the height;
      // without it the circle would be squashed on a layer that is not square.
      const double qx = u + std::cos(theta) * step,
                   qy = v + std::sin(theta) * step * (width / height);
      const auto s = bilinear(originX + qx * width, originY + (1 - qy) * height);
      const double ring = 1 + ringStrength * std::pow(normR, ringEdge);
      for (int c = 0; c < 3; ++c) {
        // Alpha is divided out before encoding, and an almost clear tap counts as black so that
        // nothing is divided by zero.
        const double value = s[3] <= 0.00001 ? 0 : encode(s[c] / s[3]);
        // Brighter taps weigh more: with power 5 and no ring, an encoded 0.5 weighs 0.03125
        // against 1 for white. The lower bound lets black taps count, the upper one limits strong
        // rings, and the alpha factor comes after both so clear taps add no colour.
        const double w = std::clamp(std::pow(value, highlights) * ring, 0.0001, 1000.0) * s[3];
        acc[c] += value * w;
        div[c] += w;
      }
      // Coverage is averaged by the ring weight alone, unbounded and without the highlight power,
      // so bright taps do not make the layer more opaque.
      accA += s[3] * ring;
      divA += ring;
    }
    const double alpha = std::clamp(accA / std::max(divA, 0.0001), 0.0, 1.0);
    float4 out;
    out.x = float(decode(acc[0] / std::max(div[0], 0.0001)) * alpha);
    out.y = float(decode(acc[1] / std::max(div[1], 0.0001)) * alpha);
    out.z = float(decode(acc[2] / std::max(div[2], 0.0001)) * alpha);
    out.w = float(alpha);
    return out;
  }
};

TEST(LensBlur, WeighsTapsInDisplaySpaceAsTheExactCurves) {
  // Colours over the whole range, some texels half covered and some clear
  // (or all opaque): chosen pixels against the kernel worked out in double
  // precision.
  const auto card = [](int w, int h, bool opaque) {
    return picture(w, h, [opaque](int x, int y) {
      const float a =
          opaque ? 1.0f : ((x * 7 + y * 3) % 13 == 0 ? 0.0f : ((x + y) % 5 == 0 ? 0.5f : 1.0f));
      // Blue is scaled down to at most 0.02, in steps of 0.0025 where opaque, so it falls on both
      // sides of the curve's join at 0.0031308.
      return float4{float((x * 3 + y) % 17) / 16 * a, float(x * y % 23) / 22 * a,
                    float((x + 5 * y) % 9) / 8 * a * 0.02f, a};
    });
  };
  struct Case {
    const char* name;
    double highlights, ringStrength, ringEdge;
    bool mirror, opaque;
    int w = 40, h = 30;
    double strength = 12;
    float tolerance = 1e-5f;
  } cases[] = {
      {"whole highlight power, edges repeated", 5, 0.5, 2, true, false},
      {"fractional power, edges clear", 2.5, 0, 1, false, false},
      {"a strong ring reaches the weights' upper bound", 5, 3000, 1, true, false},
      {"an opaque layer, default power", 5, 0, 1, true, true},
      {"an opaque layer, ringed", 3, 1.5, 2, true, true},
      // Taps reaching far past a larger layer (too many rows to copy); at
      // hundreds of texels the tap positions' fractions carry float rounding.
      {"a very wide blur, edges repeated", 5, 0, 1, true, false, 400, 300, 100, 1e-3f},
      {"a very wide blur, edges clear", 5, 0, 1, false, false, 400, 300, 100, 1e-3f},
  };
  for (const Case& c : cases) {
    const wgpu::Texture source = card(c.w, c.h, c.opaque);
    const core::SceneEffect e = effectOf("tarn.lensBlur",
                                         {{"lensBlur.strength", c.strength},
                                          {"lensBlur.samples", 9.0},
                                          {"lensBlur.highlights", c.highlights},
                                          {"lensBlur.ringStrength", c.ringStrength},
                                          {"lensBlur.ringEdge", c.ringEdge},
                                          {"lensBlur.repeatEdgePixels", c.mirror}},
                                         c.w, c.h);
    const wgpu::Texture out = runEffect(e, source);
    // 90 taps match the samples value of 9, at ten taps for each. The two must change together.
    const ExactLens exact{
        source,         0,          0,  double(c.w), double(c.h), c.strength, c.highlights,
        c.ringStrength, c.ringEdge, 90, c.mirror};
    const int r = c.w - 1, b = c.h - 1;
    // Two opposite corners put taps across the borders, and the others cover the interior and
    // places near an edge.
    for (const auto& [x, y] : {std::pair{0, 0}, {3, 17}, {20, 15}, {r, b}, {r - 8, 4}})
      expectNear(texel(out, x, y), exact.pixel(x, y), c.tolerance,
                 std::string(c.name) + " at " + std::to_string(x) + ", " + std::to_string(y));
  }
}

TEST(LensBlur, TapCurveStaysWithinAMillionthOfTheExactCurve) {
  // With power 1, ring 1 and opaque taps a weight is the encoded value
  // itself, so the colour sum over the weight sum gives the curve back.
  std::vector<float4> taps;
  // Walks float bit patterns from 2^−12 up to just below 1. Equal steps in the bits are nearly
  // equal relative steps, so dark values are tested as densely as bright ones, with about 101,000
  // taps in total.
  for (std::uint32_t bits = 0x39800000u; bits < 0x3f800000u; bits += 997)
    taps.push_back({std::bit_cast<float>(bits), 0.0f, 1.0f, 1.0f});
  const int n = int(taps.size());
  // Seven runs of n floats, starting at zero. Runs 0 to 2 hold the red, green and blue sums; runs
  // 4 and 6 are read below as the weights of red and blue.
  std::vector<float> sums(7 * taps.size());
  img::highlightAccumulate(taps.data(), n, 1, 1, sums.data(), n);
  double worst = 0;
  for (int j = 0; j < n; ++j) {
    const double c = taps[std::size_t(j)].x;
    const double exact = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    // Each entry has received a single tap, so dividing its sum by its weight leaves the routine's
    // own encoded value. The error is taken relative to the exact one, which keeps dark values
    // from hiding behind a small absolute difference.
    const double got = double(sums[std::size_t(j)]) / sums[4 * std::size_t(n) + std::size_t(j)];
    worst = std::max(worst, std::fabs(got - exact) / exact);
  }
  EXPECT_LT(worst, 1e-6) << "relative";
  // Black and white are exact.
  EXPECT_EQ(sums[std::size_t(n)], 0.0f) << "green 0 adds nothing";
  EXPECT_EQ(sums[2 * std::size_t(n)] / sums[6 * std::size_t(n)], 1.0f) << "blue 1";
}

} // namespace
} // namespace tarn::effects
