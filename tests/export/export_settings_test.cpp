/*
 * Checks the presets and the arithmetic of an export against tables of inputs and expected values.
 * The cases go from bit rates and file names through alpha and codec rules to frame times, motion
 * blur offsets, frame ranges and placement. Each test fills its own ExportSettings or calls a free
 * function, so the tests share no state and need no order. Times and ranges are compared as exact
 * integers, so a change in rounding shows at once.
 */
#include "export/export_settings.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tarn::render {
namespace {

// Compares the text, not the pointers, and throws on an unknown name so that a renamed preset
// fails its test. The returned reference needs exportPresets() to hand out a table that outlives
// the call.
const ExportPreset& preset(const char* name) {
  for (const ExportPreset& p : exportPresets())
    if (std::string(p.name) == name) return p;
  throw std::runtime_error("no preset");
}

TEST(ExportPresets, BitRates) {
  struct Case {
    const char* preset;
    int width, height;
    double fps;
    int kbps;
  };
  // The rate follows the picture's area, and high frame rates add half: 3840 × 2160 has four times
  // the pixels of 1920 × 1080, so 12000 becomes 48000, and 72000 at 60 fps. A preset's maxKbps
  // cuts the result, as the 25000 of Instagram Reels shows.
  const Case cases[] = {
      {"YouTube", 1920, 1080, 30, 12000},
      {"YouTube", 1920, 1080, 60, 18000},
      {"YouTube", 3840, 2160, 30, 48000},
      {"YouTube", 3840, 2160, 60, 72000},
      {"YouTube", 1280, 720, 30, 5500}, // 5333.3 to the nearest 500
      {"YouTube", 320, 240, 30, 3000},  // below the floor of a quarter
      {"YouTube", 1920, 1080, 29.97, 12000},
      {"YouTube", 1920, 1080, 30.5, 12000}, // only rates above 30.5 are high
      {"YouTube", 1920, 1080, 30.6, 18000},
      {"YouTube", 7680, 4320, 30, 72000}, // capped at six times the rate
      {"Instagram Reels", 2160, 3840, 30, 25000},
      {"TikTok", 2160, 3840, 60, 48000},
      {"Instagram Feed", 1080, 1350, 30, 8000},
      {"Custom", 1920, 1080, 30, 0},
      {"Custom", 3840, 2160, 60, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(preset(c.preset).bitrateFor(c.width, c.height, c.fps), c.kbps)
        << c.preset << " " << c.width << "x" << c.height << " at " << c.fps;
}

TEST(ExportPresets, TableInOrder) {
  const auto& presets = exportPresets();
  // Must stop here on a wrong size: the loop below indexes the six names.
  ASSERT_EQ(presets.size(), 6u);
  const char* names[] = {"Custom", "YouTube",         "YouTube Shorts",
                         "TikTok", "Instagram Reels", "Instagram Feed"};
  for (std::size_t i = 0; i < presets.size(); ++i)
    EXPECT_STREQ(presets[i].name, names[i]);
  EXPECT_EQ(presets[4].maxKbps, 25000);
  EXPECT_EQ(presets[3].maxKbps, 0);
  EXPECT_NE(std::string(presets[2].description).find("1080 \u00d7 1920"), std::string::npos);
}

TEST(ExportNames, OutputPaths) {
  struct Case {
    std::uint32_t format;
    std::int32_t still;
    const char* path;
  };
  // A sequence is named after frame 0 whatever stillFrame says (7 gives 00000), while a single PNG
  // carries stillFrame itself.
  const Case cases[] = {
      {PngSequence, 7, "D:/out/Main/Main_00000.png"},
      {PngFrame, 42, "D:/out/Main/Main_00042.png"},
      {H264, 0, "D:/out/Main/Main.mp4"},
      {Hevc, 0, "D:/out/Main/Main.mp4"},
      {ProRes, 0, "D:/out/Main/Main.mov"},
      {DnxHr, 0, "D:/out/Main/Main.mov"},
      {Wav, 0, "D:/out/Main/Main.wav"},
      {Mp3, 0, "D:/out/Main/Main.mp3"},
  };
  for (const Case& c : cases) {
    ExportSettings s;
    s.format = c.format;
    s.folder = "D:/out/Main";
    s.stem = "Main";
    s.stillFrame = c.still;
    EXPECT_EQ(exportFileName(s), c.path) << c.format;
  }
  EXPECT_EQ(frameFileName("D:/out/Main", "Main", 1), "D:/out/Main/Main_00001.png");
  // Five digits are a minimum width: a sixth is written out, not cut.
  EXPECT_EQ(frameFileName("D:/out/Main", "Main", 123456), "D:/out/Main/Main_123456.png");
}

TEST(ExportSettings, KeepsAlphaAndCodecs) {
  struct Case {
    std::uint32_t format;
    int profile;
    bool alpha;
    bool keeps;
  };
  // Alpha has to be asked for and the format has to hold it: here both PNG forms do, and ProRes
  // with profiles 4 and 5 but not 3.
  const Case cases[] = {
      {PngSequence, 0, true, true}, {PngSequence, 0, false, false}, {PngFrame, 0, true, true},
      {H264, 0, true, false},       {Hevc, 0, true, false},         {DnxHr, 4, true, false},
      {ProRes, 3, true, false},     {ProRes, 4, true, true},        {ProRes, 5, true, true},
      {ProRes, 5, false, false},    {Wav, 0, true, false},
  };
  for (const Case& c : cases) {
    ExportSettings s;
    s.format = c.format;
    s.profile = c.profile;
    s.alpha = c.alpha;
    EXPECT_EQ(s.keepsAlpha(), c.keeps) << c.format << " profile " << c.profile;
  }
  const int codecs[] = {0, 0, 0, 1, 2, 3, 0, 0};
  for (int f = 0; f < 8; ++f)
    EXPECT_EQ(videoCodecOf(f), codecs[f]) << f;
}

TEST(ExportArithmetic, FramesAndSoundBlocks) {
  const core::Rational ntsc{30000, 1001};
  EXPECT_EQ(frameTimeOf(1, ntsc), 23'543'520);
  // At 48 kHz an NTSC frame lasts 1601.6 samples. Each block is the difference of two rounded
  // positions (0, 1602, 3203, 4805, 6406, 8008), so the rounding never adds up to a drift.
  const std::int64_t blocks[] = {1602, 1601, 1602, 1601, 1602};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(frameSample(i + 1, ntsc) - frameSample(i, ntsc), blocks[i]) << i;
  EXPECT_EQ(frameSample(30000, ntsc), 48'048'000);
  EXPECT_EQ(frameSample(0, ntsc), 0);

  const core::Rational thirty{30, 1};
  EXPECT_EQ(frameCountOf(10 * core::kTicksPerSecond, thirty), 300);
  EXPECT_EQ(frameCountOf(10 * core::kTicksPerSecond - 1, thirty), 299);
  EXPECT_EQ(frameCountOf(-1, thirty), -1); // floor, not truncation
  EXPECT_EQ(frameCountOf(core::kTicksPerSecond, {0, 1}), 0);
  EXPECT_EQ(frameLengthOf({25, 1}), 28'224'000);
}

TEST(ExportArithmetic, MotionBlurOffsets) {
  // The samples cover half a frame, centred on zero: 28'224'000 / 2 / 16 gives steps of 882'000
  // ticks, and the outermost lie 7.5 steps out, at 6'615'000.
  const auto sixteen = motionBlurOffsets(16, {25, 1});
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(sixteen.front(), -6'615'000);
  EXPECT_EQ(sixteen.back(), 6'615'000);
  for (std::size_t j = 1; j < sixteen.size(); ++j)
    EXPECT_EQ(sixteen[j] - sixteen[j - 1], 882'000) << j;
  // Fewer than two samples are raised to two.
  for (int samples : {0, 1, 2}) {
    const auto two = motionBlurOffsets(samples, {30, 1});
    ASSERT_EQ(two.size(), 2u) << samples;
    EXPECT_EQ(two[0], -2'940'000);
    EXPECT_EQ(two[1], 2'940'000);
  }
}

TEST(ExportArithmetic, RangeRules) {
  struct Case {
    std::uint32_t format;
    int still, start, end;
    std::int64_t length;
    int first, stop;
  };
  // The end is exclusive, and -1 means the composition's end. The start is held within 0 to 299
  // and the end within start + 1 to 300. PngFrame ignores the range and uses stillFrame, held the
  // same way.
  const Case cases[] = {
      {H264, 0, 0, -1, 300, 0, 300},     {H264, 0, 30, 60, 300, 30, 60},
      {H264, 0, 0, 0, 300, 0, 1},        // at least one frame
      {H264, 0, 0, 900, 300, 0, 300},    // cut to the composition
      {H264, 0, 400, -1, 300, 299, 300}, // start past the end: the last frame
      {H264, 0, -5, 10, 300, 0, 10},     {PngFrame, 999, 0, -1, 300, 299, 300},
      {PngFrame, -3, 0, -1, 300, 0, 1},  {PngFrame, 12, 0, -1, 300, 12, 13},
  };
  for (const Case& c : cases) {
    ExportSettings s;
    s.format = c.format;
    s.stillFrame = c.still;
    s.rangeStart = c.start;
    s.rangeEnd = c.end;
    const FrameRange r = exportRange(s, c.length);
    EXPECT_EQ(r.first, c.first) << c.format << " " << c.start << ".." << c.end;
    EXPECT_EQ(r.end, c.stop) << c.format << " " << c.start << ".." << c.end;
  }
}

TEST(ExportArithmetic, FitsAndCentresOtherSizes) {
  const Placement same = placementFor(1920, 1080, 1920, 1080);
  EXPECT_EQ(same.scale, 1);
  EXPECT_EQ(same.dx, 0);
  EXPECT_EQ(same.dy, 0);
  // The smaller ratio wins, here the width's. The height then comes to about 1081.563 of 1082, and
  // half of the rest, 0.219, goes above.
  const Placement odd = placementFor(1921, 1081, 1922, 1082);
  EXPECT_DOUBLE_EQ(odd.scale, 1922.0 / 1921.0);
  EXPECT_NEAR(odd.dx, 0, 1e-9);
  EXPECT_NEAR(odd.dy, 0.219, 1e-3);
  const Placement letterbox = placementFor(100, 100, 200, 100);
  EXPECT_EQ(letterbox.scale, 1);
  EXPECT_EQ(letterbox.dx, 50);
  EXPECT_EQ(letterbox.dy, 0);
}

} // namespace
} // namespace tarn::render
