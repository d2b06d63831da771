/*
 * Checks gradient stops as text, as colours sampled at a position, and the colour conversions
 * behind the sampling. In the text a stop is a position followed by red, green, blue and alpha,
 * and semicolons separate the stops. Reading skips stops it cannot use, sorts the rest by position
 * and falls back to black-to-white when none is left.
 */
#include "core/model/gradient.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace tarn::core {
namespace {

const std::vector<GradientStop> kBlackToWhite = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};

TEST(Gradient, WriteText) {
  // Numbers are shortened to four significant digits, so one third becomes 0.3333, and very small
  // ones switch to exponent form.
  struct Case {
    std::vector<GradientStop> stops;
    const char* text;
  } cases[] = {
      {{{0, {0.5, 0.25, 1, 1}}, {1, {0, 0, 0, 0.5}}}, "0 0.5 0.25 1 1;1 0 0 0 0.5"},
      {{{1.0 / 3.0, {0.00001, 1, 1, 1}}}, "0.3333 1e-05 1 1 1"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gradientToText(c.stops), c.text);
}

TEST(Gradient, ReadText) {
  // Positions are clamped to 0 to 1, so 2 and -1 become 1 and 0 and then change places in the
  // sort; colour numbers are not clamped. NaN or an overflowing 1e999 discards its stop. Two stops
  // at 0.5 keep their written order, so the sort has to be stable.
  struct Case {
    const char* text;
    std::vector<GradientStop> stops;
  } cases[] = {
      {"", kBlackToWhite},
      {";;", kBlackToWhite},
      {"0 1 0 0", kBlackToWhite}, // four numbers: skipped
      {"2 1 0 0 1;-1 0 1 0 1", {{0, {0, 1, 0, 1}}, {1, {1, 0, 0, 1}}}},
      {"  0.5 1 2 3 4 trailing;", {{0.5, {1, 2, 3, 4}}}},
      {"nan 1 1 1 1;0.5 1 1 1 1", {{0.5, {1, 1, 1, 1}}}},
      {"0.2 1 1 1 1e999", kBlackToWhite},
      {"0.5 1 0 0 1;0.5 0 1 0 1;0.2 0 0 1 1", {{0.2, {0, 0, 1, 1}}, {0.5, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}}},
      {"+0.5 1 1 1 1", {{0.5, {1, 1, 1, 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseGradient(c.text), c.stops) << c.text;
}

TEST(Gradient, ReadKeepsTheFirst32Stops) {
  std::string text;
  // Positions fall from 1.00 to 0.61 while red carries the index. The first 32 stops read are 0 to
  // 31, ending at 0.69. Sorting before cutting would keep stops 8 to 39 instead.
  for (int i = 0; i < 40; ++i) text += (i ? ";" : "") + std::to_string(1.0 - i / 100.0) + " " + std::to_string(i) + " 0 0 1";
  const auto stops = parseGradient(text);
  ASSERT_EQ(stops.size(), 32u);
  EXPECT_EQ(stops.front().color.r, 31); // sorted: the lowest position read was stop 31
  EXPECT_EQ(stops.back().color.r, 0);
}

TEST(Gradient, TextRoundTripIgnoresTheLocale) {
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  // A decimal comma locale, when the machine has one, must change nothing.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const std::vector<GradientStop> stops = {{0.25, {0.5, 0.125, 1, 1}}};
  EXPECT_EQ(gradientToText(stops), "0.25 0.5 0.125 1 1");
  EXPECT_EQ(parseGradient("0.25 0.5 0.125 1 1"), stops);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Gradient, SampleRedToBlue) {
  const std::vector<GradientStop> rb = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0}}};
  const Color rgb = sampleGradient(rb, 0.5, GradientSpace::RGB);
  EXPECT_DOUBLE_EQ(rgb.r, 0.5);
  EXPECT_DOUBLE_EQ(rgb.g, 0);
  EXPECT_DOUBLE_EQ(rgb.b, 0.5);
  EXPECT_DOUBLE_EQ(rgb.a, 0.5);
  // Red has hue 0 and blue 2/3. Going backwards through 1 is only a third of a turn, so the
  // midpoint is 5/6.
  const Color hsv = sampleGradient(rb, 0.5, GradientSpace::HSV);
  EXPECT_NEAR(hsv.r, 1, 1e-9);
  EXPECT_NEAR(hsv.g, 0, 1e-9);
  EXPECT_NEAR(hsv.b, 1, 1e-9); // magenta: the short way round
  const Color hsl = sampleGradient(rb, 0.5, GradientSpace::HSL);
  EXPECT_NEAR(hsl.r, 1, 1e-6);
  EXPECT_NEAR(hsl.b, 1, 1e-6);
  EXPECT_NEAR(hsl.g, 0, 1e-6);
  // Before the first stop its colour is returned unchanged, with no trip through Lab that could
  // round it. An empty list gives opaque black.
  const Color below = sampleGradient(rb, -0.3, GradientSpace::Lab);
  EXPECT_EQ(below, (Color{1, 0, 0, 1}));
  EXPECT_EQ(sampleGradient({}, 0.5, GradientSpace::RGB), (Color{0, 0, 0, 1}));
}

// Every stop that was accepted reads back from its text, the largest
// numbers (which four digits would round past the largest double) included.
TEST(Gradient, AcceptedStopsSurviveTheText) {
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<GradientStop> stops = {
      {0, {big, -big, tiny, 1}}, {0.5, {0.99995, 1e308, -1.79769e308, 0}}, {1, {1, 1, 1, 1}}};
  const std::vector<GradientStop> back = parseGradient(gradientToText(stops));
  ASSERT_EQ(back.size(), stops.size()) << gradientToText(stops);
  EXPECT_EQ(back[0].color.r, big);
  EXPECT_EQ(back[0].color.g, -big);
  // Some numbers, such as 0.99995, may be rounded when written, so the full check is that writing
  // the stops read back gives the same text again.
  EXPECT_EQ(gradientToText(back), gradientToText(stops));
}

TEST(Gradient, NanPositionTakesTheFirstStop) {
  const std::vector<GradientStop> one = {{0.5, {1, 0, 0, 1}}};
  // Comparisons with NaN are false, so a search for the surrounding stops cannot place it and the
  // result has to be settled explicitly.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& stops : {one, kBlackToWhite})
    EXPECT_EQ(sampleGradient(stops, nan, GradientSpace::RGB), stops.front().color);
}

TEST(Gradient, SampleAtTwinStops) {
  const std::vector<GradientStop> twin = {
      {0, {0, 0, 0, 1}}, {0.5, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}, {1, {0, 0, 1, 1}}};
  // Exactly at 0.5 the first twin wins. Beyond it blending starts from the second, so 0.75 lies
  // halfway from green to blue.
  EXPECT_EQ(sampleGradient(twin, 0.5, GradientSpace::RGB), (Color{1, 0, 0, 1}));
  const Color after = sampleGradient(twin, 0.75, GradientSpace::RGB);
  EXPECT_DOUBLE_EQ(after.g, 0.5);
  EXPECT_DOUBLE_EQ(after.b, 0.5);
}

TEST(Gradient, ColourConversions) {
  // Hue is a fraction of a full turn, so green is 1/3. Grey has no hue and reports 0 for both hue
  // and saturation.
  EXPECT_DOUBLE_EQ(rgbToHsv(0, 1, 0).a, 1.0 / 3.0);
  EXPECT_EQ(rgbToHsv(0.5, 0.5, 0.5), (Triple{0, 0, 0.5}));
  const Triple lab = rgbToLab(1, 1, 1);
  EXPECT_NEAR(lab.a, 100, 1e-2);
  // The rounded matrix coefficients leave white slightly off neutral.
  EXPECT_NEAR(lab.b, 0, 0.02);
  EXPECT_NEAR(lab.c, 0, 0.02);
  const Triple back = labToRgb(lab.a, lab.b, lab.c);
  EXPECT_NEAR(back.a, 1, 1e-3);
  EXPECT_NEAR(back.b, 1, 1e-3);
  EXPECT_NEAR(back.c, 1, 1e-3);
  // From 0.9 to 0.1 the short way crosses 1, so the midpoint wraps to 0; a plain average would
  // give 0.5.
  EXPECT_NEAR(hueLerp(0.9, 0.1, 0.5), 0.0, 1e-12);
  EXPECT_NEAR(hueLerp(0.1, 0.3, 0.5), 0.2, 1e-12);
  // Negative input stays on the linear part of the curve, -0.5 × 12.92 = -6.46, and avoids a
  // fractional power of a negative number.
  EXPECT_DOUBLE_EQ(linearToSrgb(-0.5), -6.46);
  for (double x : {0.0, 0.02, 0.2, 0.7, 1.0}) EXPECT_NEAR(linearToSrgb(srgbToLinear(x)), x, 1e-9) << x;
  const Triple hsl = rgbToHsl(1, 0, 0);
  const Triple rgb = hslToRgb(hsl.a, hsl.b, hsl.c);
  EXPECT_NEAR(rgb.a, 1, 1e-6);
  EXPECT_NEAR(rgb.b, 0, 1e-6);
}

} // namespace
} // namespace tarn::core
