#include "core/base/gaussian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

TEST(BlurRadius, ThreeSigmaRoundedUpWithinTheBound) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double sigma;
    double reach;
    int limit;
    int radius;
  } cases[] = {
      {1.0, 3, kMaxBlurRadius, 3},
      {1.01, 3, kMaxBlurRadius, 4},
      {0.1, 3, kMaxBlurRadius, 1},
      {2.0, 3.5, kMaxBlurRadius, 7},
      {0, 3, kMaxBlurRadius, 0},
      {-4, 3, kMaxBlurRadius, 0},
      {std::nan(""), 3, kMaxBlurRadius, 0},
      {1, std::nan(""), kMaxBlurRadius, 0},
      {1e7, 3, kMaxBlurRadius, kMaxBlurRadius},
      {1e300, 3, kMaxBlurRadius, kMaxBlurRadius},
      {inf, 3, kMaxBlurRadius, kMaxBlurRadius},
      {1000, 3, 512, 512}, // a kernel's own tighter bound
      {inf, 3, 512, 512},
      {1e6, 3, 1 << 30, kMaxBlurRadius}, // never past the common bound
      {5, 3, -3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blurRadius(c.sigma, c.reach, c.limit), c.radius) << c.sigma << " " << c.limit;
    EXPECT_EQ(blurRadius(float(c.sigma), float(c.reach), c.limit), c.radius)
        << c.sigma << " " << c.limit;
  }
  // The float form rounds as float arithmetic does: 3 × (1/3)f is 1 in
  // float, just above 1 in double.
  EXPECT_EQ(blurRadius(1.0f / 3.0f), 1);
  EXPECT_EQ(blurRadius(double(1.0f / 3.0f)), 2);
}

TEST(BlurRadius, SigmasFromSettingsAreBounded) {
  EXPECT_EQ(boundedBlurSigma(2.5), 2.5);
  EXPECT_EQ(boundedBlurSigma(1e9), kMaxBlurSigma);
  EXPECT_EQ(boundedBlurSigma(INFINITY), kMaxBlurSigma);
  EXPECT_EQ(boundedBlurSigma(std::nan("")), 0.0);
  EXPECT_EQ(boundedBlurSigma(-1), 0.0);
  // The bound's window is the common radius bound.
  EXPECT_EQ(blurRadius(kMaxBlurSigma), kMaxBlurRadius);
}

} // namespace
} // namespace tarn::core
