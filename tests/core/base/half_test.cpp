#include "core/base/half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

// What a half's bits stand for, computed from the format's definition.
double halfValue(std::uint16_t h) {
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  if (exponent == 0) return sign * std::ldexp(mantissa, -24);
  if (exponent == 31) return mantissa ? std::nan("") : sign * INFINITY;
  return sign * std::ldexp(mantissa | 0x400, exponent - 25);
}

TEST(Half, EveryHalfConvertsExactlyAndBack) {
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    const auto bits = std::uint16_t(h);
    const float f = halfToFloat(bits);
    const double want = halfValue(bits);
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(f)) << std::hex << h;
      ASSERT_EQ(floatToHalf(f) & 0xfe00u, (h & 0x8000u) | 0x7e00u) << std::hex << h; // quiet
      continue;
    }
    ASSERT_EQ(double(f), want) << std::hex << h;
    ASSERT_EQ(std::signbit(f), (h & 0x8000u) != 0) << std::hex << h;
    ASSERT_EQ(floatToHalf(f), bits) << std::hex << h;
  }
}

TEST(Half, FloatsBetweenHalvesRoundToNearestTiesToEven) {
  // Between each pair of neighbouring positive finite halves (subnormals
  // too): the midpoint goes to the even one, a hair either side to the nearer.
  for (std::uint16_t h = 0; h < 0x7bff; ++h) {
    const float low = halfToFloat(h), high = halfToFloat(std::uint16_t(h + 1));
    const float mid = float((double(low) + double(high)) / 2); // exact in float
    const std::uint16_t even = (h & 1u) ? std::uint16_t(h + 1) : h;
    ASSERT_EQ(floatToHalf(mid), even) << std::hex << h;
    ASSERT_EQ(floatToHalf(std::nextafter(mid, 0.0f)), h) << std::hex << h;
    ASSERT_EQ(floatToHalf(std::nextafter(mid, INFINITY)), h + 1) << std::hex << h;
    ASSERT_EQ(floatToHalf(-mid), even | 0x8000u) << std::hex << h;
  }
  struct Case {
    float in;
    std::uint16_t out;
  } cases[] = {
      {65504.0f, 0x7bff},  {65519.99f, 0x7bff}, {65520.0f, 0x7c00}, // past the top: infinity
      {1e10f, 0x7c00},     {-1e10f, 0xfc00},    {INFINITY, 0x7c00},
      {-INFINITY, 0xfc00}, {0x1p-25f, 0x0000},  {0x1.000002p-25f, 0x0001},
      {1e-30f, 0x0000},    {-1e-30f, 0x8000},   {-0.0f, 0x8000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
}

} // namespace
} // namespace tarn::core
