/*
 * Checks the conversions from doubles to integers and between numbers and text. The integer
 * conversions clamp what does not fit, whereas parsing refuses any text that is not wholly one
 * number in range. Text forms must come out the same under every locale, so one test switches the
 * locale of the whole process and restores it.
 */
#include "core/base/numeric.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

TEST(Numeric, SaturatingConversions) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double v;
    std::int64_t as64;
    std::int32_t as32;
  } cases[] = {
      {std::nan(""), 0, 0},
      {3.9, 3, 3},
      {-3.9, -3, -3},
      {1e30, i64max, 2147483647},
      {-1e30, i64min, -2147483648},
      {INFINITY, i64max, 2147483647},
      {-INFINITY, i64min, -2147483648},
      {9223372036854775808.0, i64max, 2147483647},
      {2147483648.0, 2147483648LL, 2147483647},
  };
  // NaN becomes 0 and fractions are cut towards zero. 9223372036854775808.0 is 2^63, one past the
  // 64-bit maximum, so it clamps; 2147483648 fits in 64 bits but clamps to 2147483647 in 32.
  for (const auto& c : cases) {
    EXPECT_EQ(saturateToInt64(c.v), c.as64) << c.v;
    EXPECT_EQ(saturateToInt32(c.v), c.as32) << c.v;
  }
}

TEST(Numeric, TextFormsIgnoreTheProcessLocale) {
  // A locale with a decimal comma must not change anything; skip only the
  // locale switch when the machine lacks it, never the checks.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the text that the returned pointer refers
  // to.
  std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");

  EXPECT_EQ(formatNumber(0.5), "0.5");
  EXPECT_EQ(formatNumber(-3), "-3");
  EXPECT_EQ(formatNumber(1e30), "1e+30");
  EXPECT_EQ(formatNumber(std::nan("")), "nan");
  EXPECT_EQ(formatInt(-42), "-42");
  EXPECT_EQ(parseNumber("0.25"), 0.25);
  EXPECT_EQ(parseNumber("+2"), 2.0);
  EXPECT_EQ(parseNumber("-1e3"), -1000.0);
  EXPECT_FALSE(parseNumber("0,25"));
  EXPECT_FALSE(parseNumber(" 1"));
  EXPECT_FALSE(parseNumber("1x"));
  EXPECT_FALSE(parseNumber(""));
  EXPECT_EQ(parseInt("123"), 123);
  EXPECT_FALSE(parseInt("1.5"));
  EXPECT_FALSE(parseInt("99999999999999999999"));
  // The whole text is one number with at most one sign.
  for (const char* twoSigns : {"+-5", "--5", "++5", "-+5", "+", "-"}) {
    EXPECT_FALSE(parseNumber(twoSigns)) << twoSigns;
    EXPECT_FALSE(parseInt(twoSigns)) << twoSigns;
  }
  EXPECT_EQ(parseInt("+7"), 7);
  EXPECT_EQ(parseInt("-7"), -7);

  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Numeric, ShortestFormReadsBack) {
  // Compared exactly, without a tolerance: the text must keep enough digits to lead back to the
  // same double.
  for (double v : {0.1, 1.0 / 3.0, 123456.789, -2.5e-7, 705600000.0}) EXPECT_EQ(parseNumber(formatNumber(v)), v);
}

} // namespace
} // namespace tarn::core
