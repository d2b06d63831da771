// Frame-rate texts of the composition settings: NTSC snapping, thousandths
// and the refused values.
#include "app/project/frame_rate_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarn::app {
namespace {

TEST(ParseFrameRate, ReadsSnapsAndRefuses) {
  struct Case {
    const char* text;
    std::optional<core::Rational> rate;
  };
  const Case cases[] = {
      {"23.976", core::Rational{24000, 1001}},
      {"29.97", core::Rational{30000, 1001}},
      {"23.98", core::Rational{24000, 1001}},
      {"59.94", core::Rational{60000, 1001}},
      {"119.88", core::Rational{120000, 1001}},
      {"23.97", core::Rational{23970, 1000}},
      {"12.5", core::Rational{12500, 1000}},
      {"25", core::Rational{25, 1}},
      {"30 fps", core::Rational{30, 1}},
      {"1000", core::Rational{1000, 1}},
      {"0.5", core::Rational{500, 1000}},
      {"0.0005", core::Rational{1, 1000}}, // the smallest rate that has frames
      {"0.0004", std::nullopt},            // rounds to no frames per thousand seconds
      {"0.0000001", std::nullopt},         // within the whole-number tolerance of 0
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1001", std::nullopt},
      {"1000.5", std::nullopt},
      {"", std::nullopt},
      {"fps", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseFrameRate(c.text), c.rate) << '"' << c.text << '"';
}

TEST(FormatFrameRate, ShowsAtMostThreeDecimalsWithoutTrailingZeros) {
  struct Case {
    core::Rational rate;
    const char* text;
  };
  const Case cases[] = {
      {{30, 1}, "30"},          {{30000, 1001}, "29.97"}, {{24000, 1001}, "23.976"},
      {{60000, 1001}, "59.94"}, {{12500, 1000}, "12.5"},  {{50000, 1000}, "50"},
      {{23970, 1000}, "23.97"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatFrameRate(c.rate), c.text);
    // What is shown reads back as the same rate.
    EXPECT_EQ(parseFrameRate(formatFrameRate(c.rate)).value_or(core::Rational{}).num * c.rate.den,
              c.rate.num * parseFrameRate(formatFrameRate(c.rate)).value_or(core::Rational{}).den)
        << c.text;
  }
}

} // namespace
} // namespace tarn::app
