/*
 * Checks scalar and vector maths, 16-bit float conversion and sRGB encoding against tables of
 * worked values, the C maths library and a double-precision formula. The tests share only the
 * constants kNaN and kInf, so their order does not matter. Cases cluster where plain C++ is
 * undefined or rounding is delicate: ties, overflow, division by zero, signed zero, infinities and
 * NaN. NaN results are tested with std::isnan or bit masks, because NaN never compares equal to
 * itself.
 */
#include "gpu/half.h"
#include "gpu/shader_math.h"
#include "gpu/srgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace tarn::gpu::cpu {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ShaderMath, RoundGoesHalfToEven) {
  // A tie goes to the even neighbour. 8388607.5 is 2^23 − 0.5, the largest float with a fractional
  // part, and its tie goes up to 2^23. EXPECT_EQ holds -0 and 0 equal, so the -0.5 row accepts
  // either zero.
  const struct {
    float in, out;
  } cases[] = {
      {0.5f, 0.0f},   {1.5f, 2.0f},    {2.5f, 2.0f},    {-0.5f, -0.0f}, {-1.5f, -2.0f},
      {-2.5f, -2.0f}, {2.4999f, 2.0f}, {2.5001f, 3.0f}, {-2.6f, -3.0f}, {8388607.5f, 8388608.0f},
      {1e30f, 1e30f}};
  for (const auto& c : cases)
    EXPECT_EQ(round(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(round(kNaN)));
  EXPECT_EQ(round(kInf), kInf);
  EXPECT_EQ(round(float4{0.5f, 1.5f, 2.5f, 3.5f}), (float4{0, 2, 2, 4}));
}

TEST(ShaderMath, FloatToIntegerSaturatesAndNaNIsZero) {
  // The upper limits are the largest floats below 2^31 and 2^32, namely 2^31 − 128 = 2147483520
  // and 2^32 − 256 = 4294967040, not the integer maxima. The lower limits, -2^31 and 0, are exact.
  const struct {
    float in;
    std::int32_t i;
    std::uint32_t u;
  } cases[] = {{0.0f, 0, 0},
               {-1.9f, -1, 0},
               {1.9f, 1, 1},
               {3e9f, 2147483520, 3000000000u},
               {-3e9f, std::numeric_limits<std::int32_t>::min(), 0},
               {1e20f, 2147483520, 4294967040u},
               {kInf, 2147483520, 4294967040u},
               {-kInf, std::numeric_limits<std::int32_t>::min(), 0},
               {kNaN, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(toI32(c.in), c.i) << c.in;
    EXPECT_EQ(toU32(c.in), c.u) << c.in;
  }
}

TEST(ShaderMath, SignedArithmeticWrapsAndDivisionByZeroIsDefined) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(addWrap(kMax, 1), kMin);
  EXPECT_EQ(subWrap(kMin, 1), kMax);
  EXPECT_EQ(mulWrap(65536, 65536), 0);
  EXPECT_EQ(mulWrap(kMax, 2), -2);
  // A zero divisor gives back the dividend, and the matching remainder is 0, so q * d + r does not
  // rebuild the dividend here.
  EXPECT_EQ(divI32(7, 0), 7);
  // The true quotient, 2^31, does not fit and wraps to kMin; plain C++ leaves this division
  // undefined.
  EXPECT_EQ(divI32(kMin, -1), kMin);
  EXPECT_EQ(divI32(-7, 2), -3);
  EXPECT_EQ(modI32(7, 0), 0);
  EXPECT_EQ(modI32(kMin, -1), 0);
  EXPECT_EQ(modI32(-7, 2), -1);
  EXPECT_EQ(divU32(9u, 0u), 9u);
  EXPECT_EQ(modU32(9u, 0u), 0u);
}

TEST(ShaderMath, MinAndMaxAnswerAsTheMathsLibrary) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {kNaN, -inf, -2.5f, -0.0f, 0.0f, 1e-38f, 0.5f, 3.0f, inf};
  for (float a : values)
    for (float b : values) {
      SCOPED_TRACE(::testing::Message() << a << ", " << b);
      const float lo = min(a, b), hi = max(a, b);
      const float wantLo = std::fmin(a, b), wantHi = std::fmax(a, b);
      // With one NaN operand the library returns the other operand, so only the NaN, NaN pair
      // takes this path without a value comparison below.
      EXPECT_EQ(std::isnan(lo), std::isnan(wantLo));
      EXPECT_EQ(std::isnan(hi), std::isnan(wantHi));
      // ±0 compare equal either way.
      if (!std::isnan(wantLo)) {
        EXPECT_EQ(lo, wantLo);
      }
      if (!std::isnan(wantHi)) {
        EXPECT_EQ(hi, wantHi);
      }
    }
  // clamp = min(max(x, lo), hi): NaN and infinities as the library has them.
  for (float x : values)
    for (const auto& [lo, hi] : {std::pair{0.0f, 1.0f}, std::pair{0.0001f, 1000.0f}})
      EXPECT_EQ(clamp(x, lo, hi), std::fmin(std::fmax(x, lo), hi)) << x;
}

TEST(ShaderMath, ClampMixAndSmoothstep) {
  EXPECT_EQ(clamp(kNaN, 0.0f, 1.0f), 0.0f); // min(max(NaN, 0), 1)
  EXPECT_EQ(clamp(2.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(clamp(float3{-1, 0.5f, 3}, 0.0f, 1.0f), (float3{0, 0.5f, 1}));
  EXPECT_EQ(mix(2.0f, 4.0f, 0.25f), 2.5f);
  EXPECT_EQ(mix(float2{0, 10}, float2{10, 20}, 0.5f), (float2{5, 15}));
  EXPECT_EQ(smoothstep(0.0f, 1.0f, -1.0f), 0.0f);
  EXPECT_EQ(smoothstep(0.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_EQ(smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(smoothstep(0.0f, 4.0f, 1.0f), 0.15625f); // t = 1/4: t²(3 − 2t)
  EXPECT_EQ(step(0.5f, 0.5f), 1.0f);
  // fract subtracts the floor, not the truncated value: -0.25 − (-1) = 0.75.
  EXPECT_EQ(fract(-0.25f), 0.75f);
  EXPECT_EQ(sign(-3.0f), -1.0f);
  EXPECT_EQ(dot(float3{1, 2, 3}, float3{4, 5, 6}), 32.0f);
  EXPECT_EQ(length(float2{3, 4}), 5.0f);
}

TEST(HalfFloat, DecodesEveryClassOfValue) {
  const struct {
    std::uint16_t bits;
    float value;
  } cases[] = {{0x0000, 0.0f},
               {0x3c00, 1.0f},
               {0xc000, -2.0f},
               {0x3555, 0.333251953125f},
               {0x7bff, 65504.0f},
               {0x0400, 6.103515625e-05f},
               {0x0001, 5.9604644775390625e-08f},
               {0x03ff, 6.097555160522461e-05f},
               {0x7c00, kInf},
               {0xfc00, -kInf}};
  for (const auto& c : cases)
    EXPECT_EQ(halfToFloat(c.bits), c.value) << std::hex << c.bits;
  EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
  // -0 equals 0, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
}

TEST(HalfFloat, EncodesWithTiesToEven) {
  // Halves near 1 are 1/1024 apart, which makes 1 + 1/2048 a tie. At the top, 65520 lies midway
  // between 65504 and 65536 and becomes infinity, while 65519 still rounds down.
  const struct {
    float value;
    std::uint16_t bits;
  } cases[] = {{1.0f + 1.0f / 2048, 0x3c00}, // tie, stays even
               {1.0f + 3.0f / 2048, 0x3c02}, // tie, rounds up to even
               {65504.0f, 0x7bff},
               {65519.0f, 0x7bff},
               {65520.0f, 0x7c00},
               {1e10f, 0x7c00},
               {-1e10f, 0xfc00},
               {2.9802322387695312e-08f, 0x0000}, // half the least
               {4.5e-08f, 0x0001},
               {6.1e-05f, 0x03ff},
               {kInf, 0x7c00}};
  for (const auto& c : cases)
    EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
  EXPECT_EQ(floatToHalf(kNaN) & 0x7c00, 0x7c00);
  EXPECT_NE(floatToHalf(kNaN) & 0x03ff, 0);
  // Every finite half survives the round trip.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    // Skips infinities and NaNs, whose exponent bits are all ones; a NaN's payload need not come
    // back unchanged.
    if ((h & 0x7c00) == 0x7c00) continue;
    ASSERT_EQ(floatToHalf(halfToFloat(std::uint16_t(h))), h) << std::hex << h;
  }
}

TEST(Srgb, FastEncodeStaysWithinItsBound) {
  // Against the curve in double precision, over the whole range kernels see.
  auto exact = [](double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  };
  double worstRelative = 0, worstSmall = 0;
  // Multiplying the step samples each octave equally densely, about 200,000 points in all.
  for (float x = 1e-7f; x < 64.0f; x *= 1.0001f) {
    const double want = exact(x);
    const double error = std::fabs(double(srgbEncodeFast(x)) - want);
    // Near zero a relative error would blow up as the divisor shrinks, so small outputs get an
    // absolute bound instead.
    if (want < 0.05)
      worstSmall = std::max(worstSmall, error);
    else
      worstRelative = std::max(worstRelative, error / want);
  }
  EXPECT_LE(worstRelative, 1e-6);
  EXPECT_LE(worstSmall, 1e-7);
  EXPECT_EQ(srgbEncodeFast(std::numeric_limits<float>::infinity()),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(srgbEncodeFast(0.0f), 0.0f);
  EXPECT_EQ(srgbEncodeFast(1.0f), 1.0f);
  EXPECT_EQ(srgbEncodeFast(-0.5f), 0.0f); // clamped below, as every form of the curve
  EXPECT_GT(srgbEncodeFast(4.0f), 1.5f);  // no upper clamp
  EXPECT_EQ(srgbEncodeFast(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_FLOAT_EQ(srgbEncodeExact(0.5f), 0.735356927f);
}

} // namespace
} // namespace tarn::gpu::cpu
