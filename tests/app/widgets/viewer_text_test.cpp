// Timecodes, frame rates and the status chip's texts.
#include "app/widgets/viewer_text.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Checks the short texts shown with the viewer, each from a table of inputs and exact results,
// including rates with a zero numerator or denominator.
TEST(ViewerText, Timecode) {
  struct Case {
    std::int64_t frame;
    std::int32_t num, den;
    const char* text;
  };
  // Frames are counted at the rounded rate without skipping numbers: 3725 at 29.97 is 124 × 30 +
  // 5, so 2 minutes, 4 seconds and 5 frames.
  const Case cases[] = {
      {3725, 30000, 1001, "00:02:04:05"},
      {0, 30, 1, "00:00:00:00"},
      {29, 30, 1, "00:00:00:29"},
      {30, 30, 1, "00:00:01:00"},
      {24 * 3600 + 1, 24, 1, "01:00:00:01"},
      {5, 0, 1, "00:00:05:00"},   // a zero rate counts as 1 fps
      {90, 30, 0, "00:00:03:00"}, // no denominator: 30 fps
  };
  for (const Case& c : cases)
    EXPECT_EQ(timecodeText(c.frame, c.num, c.den), c.text)
        << c.frame << " at " << c.num << "/" << c.den;
}

TEST(ViewerText, FrameRate) {
  struct Case {
    std::int32_t num, den;
    const char* text;
  };
  // At most three decimals, with trailing zeros dropped: 24000/1001 gives 23.976 and 30000/1001
  // gives 29.97.
  const Case cases[] = {{30, 1, "30"},   {30000, 1001, "29.97"}, {24000, 1001, "23.976"},
                        {25, 2, "12.5"}, {60, 1, "60"},          {120000, 1001, "119.88"}};
  for (const Case& c : cases)
    EXPECT_EQ(frameRateText(c.num, c.den), c.text);
}

TEST(ViewerText, StatusChipTextsAndDots) {
  // An arbitrary colour, so a chip that passes the caller's quiet colour through can be told from
  // one with a dot of its own.
  constexpr std::uint32_t kQuiet = 0xff123456;
  struct Case {
    std::int32_t kind;
    double fps;
    float progress;
    const char* text;
    std::uint32_t dot;
  };
  const Case cases[] = {
      {0, 0, 0, "29.97 fps", kQuiet},
      {2, 29.6, 0, "Realtime · 30 fps", 0xff2fc977},
      {3, 17.26, 0, "17.3 fps · Not Realtime", 0xfff2a93b},
      {5, 0, 1, "Cached · 29.97 fps", 0xff2fc977},
      {1, 0, 0.426f, "Caching 43 % · 29.97 fps", kQuiet},
      {4, 0, 0.5f, "Caching 50 % · 29.97 fps", kQuiet},
  };
  for (const Case& c : cases) {
    const StatusChip chip = statusChip(c.kind, c.fps, c.progress, "29.97 fps", kQuiet);
    EXPECT_EQ(chip.text, c.text) << c.kind;
    EXPECT_EQ(chip.dot, c.dot) << c.kind;
  }
}

} // namespace
} // namespace tarn::app
