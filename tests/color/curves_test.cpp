#include "color/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarn::color {
namespace {

// The makers' published encodings (scene-linear reflectance to code value),
// written out here so decoding is checked against them rather than itself.
double sLog3Encode(double x) {
  return x >= 0.01125 ? (420 + std::log10((x + 0.01) / 0.19) * 261.5) / 1023
                      : (x * (171.2102946929 - 95) / 0.01125 + 95) / 1023;
}
double sLog2Encode(double x) {
  const double r = x / 0.9 * 155 / 219; // reflection scaled to the S-Log2 input
  const double y =
      r >= 0 ? 0.432699 * std::log10(r + 0.037584) + 0.616596 + 0.03 : r * 5 + 0.030001222851889303;
  return (y * 876 + 64) / 1023; // full to legal range, 10 bits
}
double logC3Encode(double x) {
  return x > 0.010591 ? 0.247190 * std::log10(5.555556 * x + 0.052272) + 0.385537
                      : 5.367655 * x + 0.092809;
}
double logC4Encode(double x) {
  const double a = (std::exp2(18.0) - 16) / 117.45, b = (1023.0 - 95) / 1023, c = 95.0 / 1023;
  const double s = 7 * std::log(2.0) * std::exp2(7 - 14 * c / b) / (a * b);
  const double t = (std::exp2(14 * (-c / b) + 6) - 64) / a;
  return x >= t ? (std::log2(a * x + 64) - 6) / 14 * b + c : (x - t) / s;
}
double canonLog2Encode(double x) {
  const double r = x / 0.9;
  return r < 0 ? -0.24136077 * std::log10(-r * 87.099375 + 1) + 0.092864125
               : 0.24136077 * std::log10(r * 87.099375 + 1) + 0.092864125;
}
double canonLog3Encode(double x) {
  const double r = x / 0.9;
  if (r < -0.014) return -0.36726845 * std::log10(-r * 14.98325 + 1) + 0.12783901;
  if (r <= 0.014) return 1.9754798 * r + 0.12512219;
  return 0.36726845 * std::log10(r * 14.98325 + 1) + 0.12240537;
}
double vLogEncode(double x) {
  return x < 0.01 ? 5.6 * x + 0.125 : 0.241514 * std::log10(x + 0.00873) + 0.598206;
}
double fLogEncode(double x) {
  return x >= 0.00089 ? 0.344676 * std::log10(0.555556 * x + 0.009468) + 0.790453
                      : 8.735631 * x + 0.092864;
}
double fLog2Encode(double x) {
  return x >= 0.000889 ? 0.245281 * std::log10(5.555556 * x + 0.064829) + 0.384316
                       : 8.799461 * x + 0.092864;
}
double nLogEncode(double x) {
  return x < 0.328 ? 650 * std::cbrt(x + 0.0075) / 1023 : (150 * std::log(x) + 619) / 1023;
}
double dLogEncode(double x) {
  return x <= 0.0078 ? 6.025 * x + 0.0929 : std::log10(x * 0.9892 + 0.0108) * 0.256663 + 0.584555;
}
double appleLogEncode(double x) {
  const double r0 = -0.05641088, rt = 0.01;
  if (x >= rt) return 0.08550479 * std::log2(x + 0.00964052) + 0.69336945;
  if (x >= r0) return 47.28711236 * (x - r0) * (x - r0);
  return 0;
}
double bmdFilm5Encode(double x) {
  return x < 0.005 ? 8.283605932402494 * x + 0.09246575342465753
                   : 0.08692876065491224 * std::log(x + 0.005494072432257808) + 0.5300133392291939;
}
double log3G10Encode(double x) {
  const double r = x + 0.01;
  return r < 0 ? r * 15.1927 : 0.224282 * std::log10(r * 155.975327 + 1);
}
double davinciEncode(double x) {
  return x <= 0.00262409 ? x * 10.44426855 : (std::log2(x + 0.0075) + 7) * 0.07329248;
}
double acesCctEncode(double x) {
  return x <= 0.0078125 ? 10.5402377416545 * x + 0.0729055341958355 : (std::log2(x) + 9.72) / 17.52;
}
// BT.2100 HLG OETF, then our scale of its reference grey (signal 0.38) to 0.18.
double hlgEncode(double x) {
  const double e = x / (0.18 / (0.38 * 0.38 / 3));
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TEST(CameraCurves, DecodeGreyAndWhiteToTheMakersLinearValues) {
  struct Case {
    Curve curve;
    std::function<double(double)> encode;
    double publishedGrey; // the maker's documented code of 18 % grey, where known
  };
  const Case cases[] = {
      {Curve::SLog3, sLog3Encode, 420.0 / 1023},
      {Curve::SLog2, sLog2Encode, 347.0 / 1023},
      {Curve::LogC3, logC3Encode, 0.391},
      {Curve::LogC4, logC4Encode, 0.2784},
      {Curve::CanonLog2, canonLog2Encode, kNone},
      {Curve::CanonLog3, canonLog3Encode, kNone},
      {Curve::VLog, vLogEncode, 433.0 / 1023},
      {Curve::FLog, fLogEncode, 0.459},
      {Curve::FLog2, fLog2Encode, 0.391},
      {Curve::NLog, nLogEncode, kNone},
      {Curve::DLog, dLogEncode, kNone},
      {Curve::AppleLog, appleLogEncode, kNone},
      {Curve::BmdFilm5, bmdFilm5Encode, 0.3836},
      {Curve::Log3G10, log3G10Encode, 1.0 / 3},
      {Curve::DaVinciIntermediate, davinciEncode, 0.336},
      {Curve::ACEScct, acesCctEncode, 0.4135884},
      {Curve::HLG, hlgEncode, 0.38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.curve));
    const double grey = c.encode(0.18);
    if (!std::isnan(c.publishedGrey)) {
      EXPECT_NEAR(grey, c.publishedGrey, 0.001);
    }
    EXPECT_NEAR(decode(c.curve, grey), 0.18, 1e-6);
    EXPECT_NEAR(decode(c.curve, c.encode(0.9)), 0.9, 1e-5);     // reference white
    EXPECT_NEAR(decode(c.curve, c.encode(0.002)), 0.002, 1e-6); // near black, often the toe
  }
}

TEST(CameraCurves, BranchEdges) {
  // Both S-Log3 branches meet at 171.2102946929 / 1023.
  const double knee = 171.2102946929 / 1023;
  EXPECT_NEAR(decode(Curve::SLog3, knee), 0.01125, 1e-12);
  EXPECT_NEAR(decode(Curve::SLog3, std::nextafter(knee, 0.0)), 0.01125, 1e-12);
  // Apple Log is flat below 0 and continuous at 0.
  EXPECT_EQ(decode(Curve::AppleLog, -0.5), -0.05641088);
  EXPECT_EQ(decode(Curve::AppleLog, 0), -0.05641088);
  // Log3G10 at 0 takes the power branch: 10^0 − 1 = 0.
  EXPECT_EQ(decode(Curve::Log3G10, 0), -0.01);
  // HLG's square branch at its top.
  EXPECT_NEAR(decode(Curve::HLG, 0.5), 0.3116343490304709, 1e-15);
  // No curve, and numbers beyond the list, leave the value alone.
  EXPECT_EQ(decode(Curve::None, 0.37), 0.37);
  EXPECT_EQ(decode(Curve(18), -4.5), -4.5);
  EXPECT_EQ(decode(Curve(-1), 2.0), 2.0);
}

TEST(AcesCct, RoundTripsAndLimits) {
  for (double x : {-0.5, 0.0, 0.001, 0.0078125, 0.01, 0.18, 1.0, 100.0, 60000.0}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(fromCct(toCct(x)), x, 1e-6 * std::max(1.0, std::fabs(x)));
    EXPECT_NEAR(toCct(x), acesCctEncode(x), 1e-12);
  }
  for (double y : {0.0, 0.1, 0.155251141552511, 0.2, 0.5, 1.0})
    EXPECT_NEAR(toCct(fromCct(y)), y, 1e-6) << y;
  const double top = (std::log2(65504.0) + 9.72) / 17.52;
  EXPECT_EQ(fromCct(top), 65504);
  EXPECT_EQ(fromCct(top + 1), 65504);
  EXPECT_EQ(fromCct(1e300), 65504);
  EXPECT_TRUE(std::isfinite(toCct(0)));
  EXPECT_TRUE(std::isfinite(toCct(-1e6)));
}

TEST(CodeValues, LegalRangeBackToCodeValues) {
  struct Case {
    double v;
    int bits;
    double expected;
  };
  const Case cases[] = {
      {0, 10, 64.0 / 1023},    {1, 10, 940.0 / 1023},      {0, 8, 16.0 / 255},
      {1, 8, 235.0 / 255},     {0, 12, 256.0 / 4095},      {0, 16, 4096.0 / 65535},
      {0, 4, 16.0 / 255},      {0, -3, 16.0 / 255},        // below 8 bits: as 8 bits
      {0, 40, 4096.0 / 65535}, {1, 1000, 60160.0 / 65535}, // above 16: clamped
  };
  for (const Case& c : cases)
    EXPECT_NEAR(codeValue(c.v, c.bits), c.expected, 1e-15) << c.v << " at " << c.bits << " bits";
}

} // namespace
} // namespace tarn::color
