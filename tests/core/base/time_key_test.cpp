/*
 * Checks the text made from a time offset: a sign even on zero and positives, six rounded
 * decimals, and no cut-off for huge values.
 */
#include "core/base/time_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

TEST(TimeKey, Forms) {
  EXPECT_EQ(timeKey(1.5), "@time:+1.500000");
  EXPECT_EQ(timeKey(-0.25), "@time:-0.250000");
  EXPECT_EQ(timeKey(0), "@time:+0.000000");
  EXPECT_EQ(timeKey(1.0 / 3.0), "@time:+0.333333");
  EXPECT_EQ(timeKey(std::numeric_limits<double>::infinity()), "@time:+inf");
}

TEST(TimeKey, HugeOffsetsKeepTheirFullText) {
  // The largest double has 309 integer digits in fixed notation.
  const std::string key = timeKey(-std::numeric_limits<double>::max());
  EXPECT_EQ(key.substr(0, 8), "@time:-1");
  // Prefix, sign, integer digits, then the point with six decimals: 323 characters, so a shortened
  // number would show.
  EXPECT_EQ(key.size(), 6 + 1 + 309 + 7);
  EXPECT_EQ(key.substr(key.size() - 7), ".000000");
  EXPECT_EQ(timeKey(1e20), "@time:+100000000000000000000.000000");
}

} // namespace
} // namespace tarn::core
