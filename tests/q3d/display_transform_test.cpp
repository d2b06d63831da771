/*
 * Checks the tone curves and the output encodings value by value against tables, then runs the
 * whole transform once, so both the parts and their chaining are covered.
 */
#include "q3d/display_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::q3d {
namespace display_transform_test {
namespace {

TEST(DisplayTransform, ToneCurvesAndEncodings) {
  const struct {
    float x;
    int mode;
    float expected;
  } curves[] = {
      {0, 1, 0},    {100, 1, 1},   {-0.01f, 1, 0}, {1, 1, 2.54f / 3.16f},
      {1, 2, 0.5f}, {3, 2, 0.75f}, {5, 0, 5},      {5, 9, 5},
  };
  for (const auto& c : curves)
    EXPECT_NEAR(toneMap(c.x, c.mode), c.expected, 1e-6f) << c.x << " mode " << c.mode;

  const struct {
    float x;
    int encoding;
    float expected;
  } encodings[] = {
      {0.5f, 1, std::pow(0.5f, 1 / 2.4f)},
      {4, 1, std::pow(4.0f, 1 / 2.4f)},
      {-2, 1, 0},
      {0.0031308f, 0, 0.04045f},
      {2, 0, 1},
      {-3, 5, -3},
  };
  for (const auto& e : encodings)
    EXPECT_NEAR(encodeChannel(e.x, e.encoding), e.expected, 1e-4f) << e.x << " enc " << e.encoding;

  // Exposure multiplies before the curve: 0.5 * 2 = 1 gives 1 / (1 + 1) = 0.5, and 1.5 * 2 = 3
  // gives 3 / 4 = 0.75. Encoding 3 must pass both on unchanged.
  RenderSettings s;
  s.exposure = 2;
  s.toneMap = 2;
  s.encoding = 3;
  const vec3 c = displayTransform({0.5f, 1.5f, 0}, s);
  EXPECT_FLOAT_EQ(c.x, 0.5f);
  EXPECT_FLOAT_EQ(c.y, 0.75f);
  EXPECT_FLOAT_EQ(c.z, 0.0f);
}

} // namespace
} // namespace display_transform_test
} // namespace tarn::q3d
