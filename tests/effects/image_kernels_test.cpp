#include "effects/image_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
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
  for (float e : {1.0f, 5.0f, 10.0f}) {
    std::vector<float> powered(in.size());
    img::powValues(in.data(), powered.data(), 100001, e); // 0 … 1
    double worst = 0;
    for (int i = 1; i <= 100000; ++i)
      worst = std::max(worst, relativeError(powered[std::size_t(i)],
                                            std::pow(double(in[std::size_t(i)]), double(e))));
    EXPECT_LT(worst, 1e-5) << e; // e × log2(x) rounds in float
    EXPECT_EQ(powered[0], 0.0f) << e;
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
  EXPECT_GT(enc[4], 1.5f);
}

TEST(RowCurves, InlineClampKeepsTheLibraryRule) {
  // The same results as fmin(fmax(x, lo), hi), NaN and infinities included.
  const float cases[] = {-2.0f, -0.0f, 0.0f, 0.25f, 1.0f, 7.0f, INFINITY, -INFINITY, std::nanf("")};
  for (float x : cases) {
    EXPECT_EQ(img::clampLane(x, 0.0f, 1.0f), std::fmin(std::fmax(x, 0.0f), 1.0f)) << x;
    EXPECT_EQ(img::clampLane(x, 0.0001f, 1000.0f), std::fmin(std::fmax(x, 0.0001f), 1000.0f)) << x;
  }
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
}

} // namespace
} // namespace tarn::effects
