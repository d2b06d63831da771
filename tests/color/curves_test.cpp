/*
 * Tests the camera curves, the ACEScct pair and the legal-range conversion numerically. Linear
 * values go through the encoders in the published namespace, and decode has to bring them back.
 * The remaining cases probe branch joins, inputs outside a curve's normal span and bit depths
 * outside 8 to 16.
 */
#include "color/curves.h"

#include "color/published_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarn::color {
namespace {

using namespace published;

// Marks a row without a documented grey code. NaN never equals itself, so the loop has to test it
// with std::isnan, not ==.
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
      // Wide enough for documented codes rounded to three digits: 0.001 is about one 10-bit step
      // (1/1023).
      EXPECT_NEAR(grey, c.publishedGrey, 0.001);
    }
    // A round trip alone would miss an error shared by encoder and decoder; the documented grey
    // code above catches that where a row has one.
    EXPECT_NEAR(decode(c.curve, grey), 0.18, 1e-6);
    EXPECT_NEAR(decode(c.curve, c.encode(0.9)), 0.9, 1e-5);     // reference white
    EXPECT_NEAR(decode(c.curve, c.encode(0.002)), 0.002, 1e-6); // near black, often the toe
  }
}

TEST(CameraCurves, BranchEdges) {
  // Both S-Log3 branches meet at 171.2102946929 / 1023.
  const double knee = 171.2102946929 / 1023;
  EXPECT_NEAR(decode(Curve::SLog3, knee), 0.01125, 1e-12);
  // nextafter gives the largest double below the knee, so a jump at the join would show here.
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
  // 0.0078125 is 2^-7, where the linear and log segments of ACEScct join; its code is (-7 + 9.72)
  // / 17.52 = 0.15525, used in the second loop.
  for (double x : {-0.5, 0.0, 0.001, 0.0078125, 0.01, 0.18, 1.0, 100.0, 60000.0}) {
    SCOPED_TRACE(x);
    // The tolerance is absolute up to 1 and relative above it: at 60000 it allows 0.06.
    EXPECT_NEAR(fromCct(toCct(x)), x, 1e-6 * std::max(1.0, std::fabs(x)));
    EXPECT_NEAR(toCct(x), acesCctEncode(x), 1e-12);
  }
  for (double y : {0.0, 0.1, 0.155251141552511, 0.2, 0.5, 1.0})
    EXPECT_NEAR(toCct(fromCct(y)), y, 1e-6) << y;
  // The code of 65504, about 1.468. From here up fromCct must return exactly 65504, even for
  // 1e300, where a bare power of two would overflow to infinity.
  const double top = (std::log2(65504.0) + 9.72) / 17.52;
  EXPECT_EQ(fromCct(top), 65504);
  EXPECT_EQ(fromCct(top + 1), 65504);
  EXPECT_EQ(fromCct(1e300), 65504);
  // A bare log2 would give minus infinity at 0 and NaN below it.
  EXPECT_TRUE(std::isfinite(toCct(0)));
  EXPECT_TRUE(std::isfinite(toCct(-1e6)));
}

TEST(CodeValues, LegalRangeBackToCodeValues) {
  struct Case {
    double v;
    int bits;
    double expected;
  };
  // Black is 16 and white 235, scaled by 2^(bits - 8) and divided by 2^bits - 1: at 10 bits white
  // is 235 * 4 = 940 over 1023.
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
