#include "effects/image_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::effects {
namespace {

double relativeError(double got, double want) {
  return std::fabs(got - want) / std::max(std::fabs(want), 1e-30);
}

TEST(FastCurves, AgreeWithTheExactFormsWithinAMillionth) {
  double worstEncode = 0, worstDecode = 0, worstPow = 0, worstExp = 0;
  for (int i = 0; i <= 200000; ++i) {
    const float x = float(i) / 100000.0f; // 0 … 2
    const double exactEncode =
        x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(double(x), 1 / 2.4) - 0.055;
    worstEncode = std::max(worstEncode, relativeError(img::encode(x), exactEncode));
    const double exactDecode = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    worstDecode = std::max(worstDecode, relativeError(img::decode(x), exactDecode));
    if (x > 0) {
      worstPow = std::max(worstPow, relativeError(img::powFast(x, 5.0f), std::pow(double(x), 5.0)));
      worstPow = std::max(worstPow, relativeError(img::powFast(x, 0.3f), std::pow(double(x), 0.3)));
    }
    const float y = -20.0f + 40.0f * float(i) / 200000.0f;
    worstExp = std::max(worstExp, relativeError(img::expFast(y), std::exp(double(y))));
  }
  EXPECT_LT(worstEncode, 1e-6);
  EXPECT_LT(worstDecode, 1e-6);
  EXPECT_LT(worstPow, 5e-6); // the product e × log2(x) rounds in float
  EXPECT_LT(worstExp, 2e-6);
  // Exact where it matters: 0 and 1, and values above 1 keep rising.
  EXPECT_EQ(img::encode(1.0f), 1.0f);
  EXPECT_EQ(img::decode(1.0f), 1.0f);
  EXPECT_EQ(img::encode(0.0f), 0.0f);
  EXPECT_EQ(img::encode(-1.0f), 0.0f);
  EXPECT_EQ(img::encodeClamped(3.0f), 1.0f);
  EXPECT_GT(img::encode(4.0f), 1.5f);
  EXPECT_EQ(img::powFast(0.0f, 2.0f), 0.0f);
  EXPECT_EQ(img::powFast(0.0f, 0.0f), 1.0f);
}

} // namespace
} // namespace tarn::effects
