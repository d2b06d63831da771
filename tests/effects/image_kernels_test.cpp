#include "core/base/isa.h"
#include "core/base/srgb.h"
#include "effects/gradient_prelude.h"
#include "effects/image_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace tarn::effects {
namespace {

double relativeError(double got, double want) {
  return std::fabs(got - want) / std::max(std::fabs(want), 1e-30);
}

TEST(RowCurves, AgreeWithTheExactFormsWithinAMillionth) {
  std::vector<float> in;
  for (int i = 0; i <= 400000; ++i)
    in.push_back(float(i) / 100000.0f); // 0 … 4
  std::vector<float> encoded(in.size()), decoded(in.size());
  img::encodeValues(in.data(), encoded.data(), int(in.size()));
  img::decodeValues(in.data(), decoded.data(), int(in.size()));
  double worstEncode = 0, worstDecode = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double x = in[i];
    const double exactEncode = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    const double exactDecode = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    worstEncode = std::max(worstEncode, relativeError(encoded[i], exactEncode));
    worstDecode = std::max(worstDecode, relativeError(decoded[i], exactDecode));
  }
  EXPECT_LT(worstEncode, 1e-6);
  EXPECT_LT(worstDecode, 1e-6);
  // Highlight weights: x^e for e up to 10 over 0 … 1.
  for (float e : {1.0f, 2.5f, 5.0f, 10.0f, 16.0f, 0.8f}) {
    std::vector<float> powered(in.size());
    img::powValues(in.data(), powered.data(), 100001, e); // 0 … 1
    double worst = 0;
    for (int i = 1; i <= 100000; ++i)
      worst = std::max(worst, relativeError(powered[std::size_t(i)],
                                            std::pow(double(in[std::size_t(i)]), double(e))));
    EXPECT_LT(worst, 1e-5) << e; // e × log2(x) rounds in float
    EXPECT_EQ(powered[0], 0.0f) << e;
  }
  // e^x over the range the grain's clouds use and beyond.
  std::vector<float> xs, ex;
  for (int i = -20000; i <= 20000; ++i)
    xs.push_back(float(i) / 1000.0f); // −20 … 20
  ex.resize(xs.size());
  img::expValues(xs.data(), ex.data(), int(xs.size()));
  double worstExp = 0;
  for (std::size_t i = 0; i < xs.size(); ++i)
    worstExp = std::max(worstExp, relativeError(ex[i], std::exp(double(xs[i]))));
  EXPECT_LT(worstExp, 2e-6);
  // Whole and fractional exponents agree on the values outside 0 … 1.
  const float odd[] = {-1.0f, std::nanf(""), 1e-39f, 3.2e38f, INFINITY, 2.0f};
  for (float e : {3.0f, 3.5f}) {
    float got[6];
    img::powValues(odd, got, 6, e);
    EXPECT_EQ(got[0], 0.0f) << e;
    EXPECT_EQ(got[1], 0.0f) << e;
    EXPECT_EQ(got[2], 0.0f) << e;
    EXPECT_EQ(got[3], 3.2e38f) << e;
    EXPECT_EQ(got[4], INFINITY) << e;
    EXPECT_NEAR(got[5], std::pow(2.0, double(e)), 1e-5 * std::pow(2.0, double(e))) << e;
    float same[6];
    std::copy(std::begin(odd), std::end(odd), same);
    img::powValues(same, same, 6, e); // in place
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(same[i]), std::bit_cast<std::uint32_t>(got[i])) << e;
  }
  // Exact at 0 and 1; clamped below; values above 1 keep rising.
  const float edge[] = {0.0f, 1.0f, -1.0f, std::nanf(""), 4.0f};
  float enc[5], dec[5];
  img::encodeValues(edge, enc, 5);
  img::decodeValues(edge, dec, 5);
  EXPECT_EQ(enc[0], 0.0f);
  EXPECT_EQ(enc[1], 1.0f);
  EXPECT_EQ(dec[1], 1.0f);
  EXPECT_EQ(enc[2], 0.0f);
  EXPECT_EQ(enc[3], 0.0f);
  EXPECT_EQ(dec[3], 0.0f); // NaN, as one value at a time
  EXPECT_GT(enc[4], 1.5f);
}

TEST(RowCurves, EveryFormGivesTheCoreCurvesBits) {
  // The rows take their series curves from the core's one definition: in
  // every vector form they give its single-value bits, off the curve too
  // (NaN, negatives, denormals, huge values, infinity) and in a partial
  // last vector.
  std::vector<float> in = {-INFINITY, -1.0f,      -0.0f,    0.0f,    0x1p-149f, 0x1p-127f,
                           0x1p-126f, 0.0031308f, 0.04045f, 0.5f,    1.0f,      2.0f,
                           1e20f,     2.9e38f,    3.0e38f,  3.4e38f, INFINITY,  NAN};
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-20f);
       bits <= std::bit_cast<std::uint32_t>(1e6f); bits += 104729)
    in.push_back(std::bit_cast<float>(bits));
  if (in.size() % 16 == 0) in.push_back(0.75f);
  for (core::Isa form : core::availableIsas()) {
    core::IsaForTesting using_(form);
    std::vector<float> encoded(in.size()), decoded(in.size());
    img::encodeValues(in.data(), encoded.data(), int(in.size()));
    img::decodeValues(in.data(), decoded.data(), int(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(encoded[i]),
                std::bit_cast<std::uint32_t>(core::srgbEncodeFast(in[i])))
          << core::isaName(form) << " encode " << in[i];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(decoded[i]),
                std::bit_cast<std::uint32_t>(core::srgbDecodeFast(in[i])))
          << core::isaName(form) << " decode " << in[i];
    }
  }
}

TEST(RowCurves, SingleValuesAgreeWithTheExactCurvesAndTheRows) {
  // Every float from 2^-30 up to 64, by a stride that visits every mantissa
  // region, plus the knees' neighbours; an odd count leaves a partial vector.
  std::vector<float> in;
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-30f);
       bits <= std::bit_cast<std::uint32_t>(64.0f); bits += 997)
    in.push_back(std::bit_cast<float>(bits));
  for (float knee : {0.0031308f, 0.04045f, 1.0f})
    for (float v = std::nextafter(knee, 0.0f), i = 0; i < 3; ++i, v = std::nextafter(v, 2.0f))
      in.push_back(v);
  in.push_back(0.5f);
  if (in.size() % 8 == 0) in.push_back(0.25f);
  std::vector<float> rowEncoded(in.size()), rowDecoded(in.size());
  img::encodeValues(in.data(), rowEncoded.data(), int(in.size()));
  img::decodeValues(in.data(), rowDecoded.data(), int(in.size()));
  double worstEncode = 0, worstDecode = 0, worstTrip = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float x = in[i];
    const double exactEncode = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    const double exactDecode = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    const float encoded = k::srgbEncodeHdr1(x), decoded = k::srgbDecode1(x);
    worstEncode = std::max(worstEncode, relativeError(encoded, exactEncode));
    if (exactDecode < 1e30)
      worstDecode = std::max(worstDecode, relativeError(decoded, exactDecode));
    worstTrip = std::max(worstTrip, relativeError(k::srgbDecode1(encoded), x));
    // The rows give the same bits as the single values, the last partial
    // vector included.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(rowEncoded[i]), std::bit_cast<std::uint32_t>(encoded))
        << x;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(rowDecoded[i]), std::bit_cast<std::uint32_t>(decoded))
        << x;
    if (x <= 1) {
      ASSERT_EQ(k::srgbEncode1(x), encoded) << x;
    }
  }
  EXPECT_LT(worstEncode, 1e-6);
  EXPECT_LT(worstDecode, 1e-6);
  EXPECT_LT(worstTrip, 2e-6);
  // Clamps, exact ends and what no number gives.
  const float nan = std::nanf("");
  EXPECT_EQ(k::srgbEncode1(2.0f), 1.0f);
  EXPECT_EQ(k::srgbEncode1(-1.0f), 0.0f);
  EXPECT_EQ(k::srgbEncode1(nan), 0.0f);
  EXPECT_EQ(k::srgbEncodeHdr1(1.0f), 1.0f);
  EXPECT_EQ(k::srgbEncodeHdr1(0.0f), 0.0f);
  EXPECT_EQ(k::srgbEncodeHdr1(INFINITY), INFINITY);
  EXPECT_EQ(k::srgbDecode1(1.0f), 1.0f);
  EXPECT_EQ(k::srgbDecode1(0.0f), 0.0f);
  EXPECT_EQ(k::srgbDecode1(nan), 0.0f);
  EXPECT_EQ(k::srgbDecode1(INFINITY), INFINITY);
  EXPECT_EQ(k::srgbDecode1(-0.5f), 0.0f); // clamped below, as every form of the curve
}

TEST(RowCurves, RowsMatchTheSingleTexelConversions) {
  std::vector<k::float4> texels;
  for (int i = 0; i < 257; ++i)
    texels.push_back({0.01f * float(i % 50), 0.7f * float(i % 3), 1.3f, float(i % 5) / 4});
  std::vector<k::float4> display(texels.size()), back(texels.size());
  img::toDisplayRow(texels.data(), display.data(), int(texels.size()));
  img::fromDisplayRow(display.data(), back.data(), int(texels.size()));
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const k::float4 want = img::toDisplay(texels[i]);
    EXPECT_NEAR(display[i].x, want.x, 2e-6f * std::max(1.0f, want.x)) << i;
    EXPECT_NEAR(display[i].z, want.z, 2e-6f * std::max(1.0f, want.z)) << i;
    EXPECT_EQ(display[i].w, want.w) << i;
    const k::float4 again = img::fromDisplay(want);
    EXPECT_NEAR(back[i].y, again.y, 2e-6f * std::max(1.0f, again.y)) << i;
    EXPECT_EQ(back[i].w, again.w) << i;
  }
  // Premultiplied display values back to work texels: the straight colour
  // decoded, times alpha at most 1, bit for bit with the single values.
  texels.push_back({0.5f, 0.25f, -0.5f, 2.0f});
  texels.push_back({std::nanf(""), 0.5f, 0.5f, 0.5f});
  std::vector<k::float4> linear(texels.size());
  img::fromDisplayPremultipliedRow(texels.data(), linear.data(), int(texels.size()));
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const k::float4 t = texels[i];
    k::float4 want{};
    if (t.w > 1e-6f) {
      const float a = std::min(t.w, 1.0f);
      const k::float3 straight = gpu::cpu::max(gpu::cpu::rgb(t) / t.w, k::float3{});
      want = gpu::cpu::withAlpha(img::decode(straight) * a, a);
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(linear[i].x), std::bit_cast<std::uint32_t>(want.x)) << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(linear[i].z), std::bit_cast<std::uint32_t>(want.z)) << i;
    EXPECT_EQ(linear[i].w, want.w) << i;
  }
}

TEST(RowCurves, TransparentRunsConvertAsEachTexelBesideAShownOne) {
  // Whole vectors of texels that show nothing (alpha 0, -0, a millionth or
  // less, negative, NaN, colour left over) between runs that show, and runs
  // ending inside a vector. Each texel is also converted as the first of a
  // row whose others show, so its vector is never transparent throughout:
  // every form gives it the same bits in both.
  const k::float4 clear[] = {{0, 0, 0, 0},           {0.5f, 0.2f, 0.1f, 0},
                             {0.3f, 0, 0, -0.0f},    {2.0f, 1.0f, 0.5f, 1e-6f},
                             {0.1f, 0.1f, 0, -0.5f}, {0.2f, 0.3f, 0.4f, std::nanf("")}};
  const k::float4 shownTexel{0.3f, 0.4f, 1.2f, 0.8f};
  std::vector<k::float4> texels;
  for (int run = 0; run < 6; ++run) {
    for (int i = 0; i < 16 + 5 * run; ++i)
      texels.push_back(clear[std::size_t(run + i) % std::size(clear)]);
    for (int i = 0; i < 3 + run; ++i)
      texels.push_back({0.05f * float(i), 0.4f, 1.2f, 0.25f + 0.1f * float(run)});
  }
  using Row = void (*)(const k::float4*, k::float4*, int);
  const Row rows[] = {img::displayPremultipliedRow, img::fromDisplayPremultipliedRow,
                      img::toDisplayRow};
  for (core::Isa form : core::availableIsas()) {
    core::IsaForTesting using_(form);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
      std::vector<k::float4> out(texels.size());
      rows[r](texels.data(), out.data(), int(texels.size()));
      for (std::size_t i = 0; i < texels.size(); ++i) {
        std::vector<k::float4> beside(16, shownTexel), alone(16);
        beside[0] = texels[i];
        rows[r](beside.data(), alone.data(), int(beside.size()));
        for (int c = 0; c < 4; ++c)
          ASSERT_EQ(std::bit_cast<std::uint32_t>((&out[i].x)[c]),
                    std::bit_cast<std::uint32_t>((&alone[0].x)[c]))
              << core::isaName(form) << " row " << r << " texel " << i << " channel " << c;
      }
    }
  }
}

TEST(RowCurves, PlanesMatchTheRowsBitForBit) {
  // Lengths around the vector widths, so padded last vectors are covered.
  for (int n : {1, 3, 4, 15, 16, 17, 33, 67}) {
    std::vector<k::float4> texels;
    for (int i = 0; i < n; ++i)
      texels.push_back(
          {0.013f * float(i % 70), 0.7f * float(i % 3) - 0.2f, 1.3f + float(i), float(i % 6) / 4});
    texels[0] = {0.5f, 0.2f, 0.1f, 1e-7f}; // transparent below a millionth
    if (n > 2) texels[2] = {std::nanf(""), 0.5f, 3e38f, std::nanf("")};
    if (n > 3) texels[3] = {std::nanf(""), -1.0f, 1e30f, 0.5f};
    std::vector<k::float4> display(texels.size()), planes(texels.size());
    img::toDisplayRow(texels.data(), display.data(), n);
    std::vector<float> r(std::size_t(n), 9.0f), g = r, b = r, a = r;
    img::toDisplayPlanes(texels.data(), n, r.data(), g.data(), b.data(), a.data());
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(bits(r[std::size_t(i)]), bits(display[std::size_t(i)].x)) << n << " " << i;
      EXPECT_EQ(bits(g[std::size_t(i)]), bits(display[std::size_t(i)].y)) << n << " " << i;
      EXPECT_EQ(bits(b[std::size_t(i)]), bits(display[std::size_t(i)].z)) << n << " " << i;
      EXPECT_EQ(bits(a[std::size_t(i)]), bits(display[std::size_t(i)].w)) << n << " " << i;
    }
    // Back, from display values that include negatives, NaN and alpha
    // outside 0 … 1.
    for (int i = 0; i < n; ++i) {
      const float v = float(i % 9) / 4 - 0.5f;
      display[std::size_t(i)] = {v, std::nanf(""), 1 - v, float(i % 7) / 3 - 0.5f};
      r[std::size_t(i)] = v;
      g[std::size_t(i)] = std::nanf("");
      b[std::size_t(i)] = 1 - v;
      a[std::size_t(i)] = display[std::size_t(i)].w;
    }
    std::vector<k::float4> linear(texels.size()), fromPlanes(texels.size(), k::float4{7, 7, 7, 7});
    img::fromDisplayRow(display.data(), linear.data(), n);
    img::fromDisplayPlanes(r.data(), g.data(), b.data(), a.data(), n, fromPlanes.data());
    for (int i = 0; i < n; ++i) {
      const k::float4 p = fromPlanes[std::size_t(i)], q = linear[std::size_t(i)];
      EXPECT_EQ(bits(p.x), bits(q.x)) << n << " " << i;
      EXPECT_EQ(bits(p.y), bits(q.y)) << n << " " << i;
      EXPECT_EQ(bits(p.z), bits(q.z)) << n << " " << i;
      EXPECT_EQ(bits(p.w), bits(q.w)) << n << " " << i;
    }
  }
}

TEST(RowCurves, TabledPlanesAgreeWithTheExactCurves) {
  // Every float from 2^-30 up to 4 by a stride, the knees' neighbours and
  // what no number gives; opaque, so the planes hold the curves themselves.
  std::vector<float> in;
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-30f);
       bits <= std::bit_cast<std::uint32_t>(4.0f); bits += 1009)
    in.push_back(std::bit_cast<float>(bits));
  for (float knee : {0.0031308f, 0.04045f, 1.0f})
    for (float v = std::nextafter(knee, 0.0f), i = 0; i < 3; ++i, v = std::nextafter(v, 2.0f))
      in.push_back(v);
  const float nan = std::nanf("");
  for (float v : {0.0f, -0.0f, -0.5f, 0.5f, 3e38f, INFINITY, nan})
    in.push_back(v);
  const int n = int(in.size());
  std::vector<k::float4> texels;
  for (float v : in)
    texels.push_back({v, v, v, 1});
  std::vector<float> r(in.size()), g = r, b = r, a = r, ones(in.size(), 1.0f);
  img::toDisplayPlanes(texels.data(), n, r.data(), g.data(), b.data(), a.data(),
                       img::Curves::Tabled);
  std::vector<k::float4> linear(in.size());
  img::fromDisplayPlanes(in.data(), in.data(), in.data(), ones.data(), n, linear.data(),
                         img::Curves::Tabled);
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  double worstEncode = 0, worstDecode = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float x = in[i];
    const float encoded = r[i], decoded = linear[i].x;
    if (!(x > 0) || x >= 3e38f) continue;
    const double exactEncode = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    const double exactDecode = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    worstEncode = std::max(worstEncode, relativeError(encoded, exactEncode));
    worstDecode = std::max(worstDecode, relativeError(decoded, exactDecode));
    // Above 1 the series carries on, to the bit.
    if (x > 1) {
      ASSERT_EQ(bits(encoded), bits(k::srgbEncodeHdr1(x))) << x;
      ASSERT_EQ(bits(decoded), bits(k::srgbDecode1(x))) << x;
    }
  }
  EXPECT_LT(worstEncode, 1e-6);
  EXPECT_LT(worstDecode, 1e-6);
  // The ends exact and the rest as the series gives it: negatives and NaN
  // to 0 on the way in; on the way back the straight line below the knee.
  const auto at = [&](float v) {
    return std::size_t(
        std::find_if(in.begin(), in.end(), [&](float x) { return bits(x) == bits(v); }) -
        in.begin());
  };
  EXPECT_EQ(r[at(1.0f)], 1.0f);
  EXPECT_EQ(linear[at(1.0f)].x, 1.0f);
  EXPECT_EQ(r[at(0.0f)], 0.0f);
  EXPECT_EQ(r[at(-0.5f)], 0.0f);
  EXPECT_EQ(r[in.size() - 1], 0.0f); // NaN
  EXPECT_EQ(linear[in.size() - 1].x, 0.0f);
  EXPECT_EQ(r[at(INFINITY)], INFINITY);
  EXPECT_EQ(linear[at(-0.5f)].x, 0.0f); // the colour is clamped at 0 first
  // A lane's value never depends on the others in its vector (so neither on
  // where a row's span starts): one value above 1 changes no neighbour.
  std::vector<k::float4> changed = texels;
  std::vector<float> changedIn = in;
  for (std::size_t i = 0; i < changed.size(); i += 37) {
    changed[i] = {2.5f, 2.5f, 2.5f, 1};
    changedIn[i] = 2.5f;
  }
  std::vector<float> r2(in.size()), g2 = r2, b2 = r2, a2 = r2;
  img::toDisplayPlanes(changed.data(), n, r2.data(), g2.data(), b2.data(), a2.data(),
                       img::Curves::Tabled);
  std::vector<k::float4> linear2(in.size());
  img::fromDisplayPlanes(changedIn.data(), changedIn.data(), changedIn.data(), ones.data(), n,
                         linear2.data(), img::Curves::Tabled);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i % 37 == 0) continue;
    ASSERT_EQ(bits(r2[i]), bits(r[i])) << in[i];
    ASSERT_EQ(bits(linear2[i].x), bits(linear[i].x)) << in[i];
  }
  // Transparent texels give zeros, as with the series.
  const std::vector<k::float4> clear = {{0.5f, 0.2f, 0.1f, 1e-7f}, {0.3f, 0.3f, 0.3f, 0}};
  std::vector<float> cr(2, 9.0f), cg = cr, cb = cr, ca = cr;
  img::toDisplayPlanes(clear.data(), 2, cr.data(), cg.data(), cb.data(), ca.data(),
                       img::Curves::Tabled);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cr[std::size_t(i)], 0.0f);
    EXPECT_EQ(ca[std::size_t(i)], 0.0f);
  }
}

TEST(RowCurves, PaletteMixMatchesTheSampledStopsBitForBit) {
  // Unsorted and repeated positions, stop alphas below 0 and above 1.
  GradientStops g;
  g.count = 6;
  const float pos[6] = {0.05f, 0.3f, 0.3f, 0.25f, 0.7f, 0.95f};
  const float colour[6][4] = {{1, 0, 0, 1},     {0, 1, 0, 0.5f},       {0, 0, 1, 1.5f},
                              {1, 1, 0, -0.2f}, {0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0.8f}};
  for (int k = 0; k < 6; ++k) {
    g.pos[k][0] = pos[k];
    for (int c = 0; c < 4; ++c)
      g.color[k][c] = colour[k][c];
  }
  img::PaletteStops stops;
  stops.count = g.count;
  stops.pos = pos;
  stops.colour = colour;
  std::vector<float> t, shown, r, g2, b;
  for (int i = 0; i < 53; ++i) {
    t.push_back(float(i) / 40 - 0.1f);
    shown.push_back(i % 7 == 0 ? 0.0f : (i % 11 == 0 ? 1e-7f : 0.5f));
    r.push_back(float(i % 5) / 4);
    g2.push_back(0.3f);
    b.push_back(float(i % 3));
  }
  t[5] = 0.3f; // on the repeated stop
  t[6] = 0.05f;
  const std::vector<float> r0 = r, g0 = g2, b0 = b;
  // Processors with narrow vectors decline six stops and leave the planes.
  const bool done =
      img::paletteMix(stops, t.data(), shown.data(), int(t.size()), r.data(), g2.data(), b.data());
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    float wr = r0[i], wg = g0[i], wb = b0[i];
    if (done && !(shown[i] <= 1e-6f)) {
      const k::float4 col = k::sampleStops(g, t[i]);
      const float w = gpu::cpu::clamp(col.w, 0.0f, 1.0f);
      wr = wr * (1 - w) + col.x * w;
      wg = wg * (1 - w) + col.y * w;
      wb = wb * (1 - w) + col.z * w;
    }
    EXPECT_EQ(bits(r[i]), bits(wr)) << i;
    EXPECT_EQ(bits(g2[i]), bits(wg)) << i;
    EXPECT_EQ(bits(b[i]), bits(wb)) << i;
  }
}

} // namespace
} // namespace tarn::effects
