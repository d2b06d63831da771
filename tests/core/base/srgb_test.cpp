#include "core/base/srgb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The curve in long double, apart from the code under test.
long double encodeReference(long double x) {
  return x <= 0.0031308L ? 12.92L * x : 1.055L * std::pow(x, 1 / 2.4L) - 0.055L;
}

TEST(Srgb, ValuesOffTheCurveFollowOneRuleInEveryForm) {
  // At or below 0 and NaN give 0; no upper clamp; +inf stays +inf.
  struct Case {
    float in, out;
  } cases[] = {{kNaN, 0},  {-kNaN, 0}, {-0.0f, 0}, {-1e-30f, 0}, {-3, 0},
               {-kInf, 0}, {0, 0},     {1, 1},     {kInf, kInf}};
  for (const Case& c : cases) {
    for (float v : {srgbEncodeExact(c.in), srgbDecodeExact(c.in), srgbEncodeFast(c.in),
                    srgbDecodeFast(c.in)}) {
      EXPECT_EQ(v, c.out) << c.in;
      EXPECT_FALSE(std::signbit(v)) << c.in; // no -0 either
    }
  }
  for (float above : {1.5f, 4.0f, 1e6f}) {
    EXPECT_GT(srgbEncodeExact(above), 1.0f);
    EXPECT_GT(srgbDecodeFast(above), srgbDecodeFast(1.0f));
    EXPECT_NEAR(srgbEncodeFast(above), srgbEncodeExact(above), 1e-6 * srgbEncodeExact(above));
  }
  // The mirrored form keeps the sign for float destinations; NaN still gives 0.
  EXPECT_EQ(srgbEncodeMirrored(-0.5f), -srgbEncodeExact(0.5f));
  EXPECT_EQ(srgbEncodeMirrored(0.25f), srgbEncodeExact(0.25f));
  EXPECT_EQ(srgbEncodeMirrored(kNaN), 0.0f);
  EXPECT_EQ(srgbEncodeMirrored(-kInf), -kInf);
}

TEST(Srgb, FastFormsStayWithinTheirBoundOfTheReference) {
  double worstEncode = 0, worstDecode = 0, worstSmall = 0;
  for (float x = 1e-7f; x < 1e4f; x *= 1.0001f) {
    const long double e = encodeReference(x);
    const long double d = x <= 0.04045f ? x / 12.92L : std::pow((x + 0.055L) / 1.055L, 2.4L);
    const double errorE = double(std::fabs(srgbEncodeFast(x) - e));
    if (e < 0.05L)
      worstSmall = std::max(worstSmall, errorE);
    else
      worstEncode = std::max(worstEncode, errorE / double(e));
    if (d > 0.05L)
      worstDecode = std::max(worstDecode, double(std::fabs(srgbDecodeFast(x) - d) / d));
    // The exact forms are the reference rounded once (to within a hair of
    // half a float step, as double rounding allows).
    const float exact = srgbEncodeExact(x);
    const long double step = std::nextafter(exact, kInf) - exact;
    ASSERT_LE(std::fabs(exact - e), 0.5001L * step) << x;
  }
  EXPECT_LE(worstEncode, 1e-6);
  EXPECT_LE(worstDecode, 1e-6);
  EXPECT_LE(worstSmall, 1e-7);
}

// Every code boundary of 8 and 16 bits: the smallest float of each code
// reaches the code and the float just below it does not, by the curve in
// long double; srgbByte, srgbWord and srgbCode all agree there.
TEST(Srgb, CodesChangeExactlyWhereTheCurvePassesHalfwayBetweenCodes) {
  struct Depth {
    std::uint32_t maxCode;
    const float* thresholds;
  } depths[] = {{255, srgbByteTable().thresholds()}, {65535, srgbWordTable().thresholds()}};
  for (const Depth& depth : depths) {
    const auto code = [&](float v) {
      return depth.maxCode == 255 ? std::uint32_t(srgbByte(v)) : std::uint32_t(srgbWord(v));
    };
    for (std::uint32_t k = 1; k <= depth.maxCode; ++k) {
      const float at = depth.thresholds[k];
      const float below = std::nextafter(at, 0.0f);
      ASSERT_GE(encodeReference(at) * depth.maxCode, k - 0.5L) << k;
      ASSERT_LT(encodeReference(below) * depth.maxCode, k - 0.5L) << k;
      ASSERT_EQ(code(at), k) << depth.maxCode << " " << k;
      ASSERT_EQ(code(below), k - 1) << depth.maxCode << " " << k;
      ASSERT_EQ(srgbCode(at, depth.maxCode), k);
      ASSERT_EQ(srgbCode(below, depth.maxCode), k - 1);
    }
    EXPECT_EQ(code(kNaN), 0u);
    EXPECT_EQ(code(-1), 0u);
    EXPECT_EQ(code(2), depth.maxCode);
    EXPECT_EQ(code(kInf), depth.maxCode);
  }
}

TEST(Srgb, UnitCodesRoundHalfUpAndClamp) {
  struct Case {
    float v;
    std::uint32_t byte, word;
  } cases[] = {{0, 0, 0},       {1, 255, 65535},      {kNaN, 0, 0},          {-0.5f, 0, 0},
               {7, 255, 65535}, {0.5f / 255, 1, 129}, {0.49f / 255, 0, 126}, {0.25f, 64, 16384}};
  for (const Case& c : cases) {
    EXPECT_EQ(unitToCode(c.v, 255), c.byte) << c.v;
    EXPECT_EQ(unitToCode(c.v, 65535), c.word) << c.v;
  }
}

} // namespace
} // namespace tarn::core
