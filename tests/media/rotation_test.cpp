// Clips whose display matrix turns or mirrors their pictures: the reader
// reports the displayed size and hands out every picture as displayed.
#include "media/video.h"

#include "ff_clip.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tarn::media {
namespace {

using Read = std::function<bool(VideoReader&, std::int64_t, VideoFrame&)>;

TEST(RotatedClips, ReportAndGiveTheDisplayedPicture) {
  constexpr int W = 256, H = 64;
  // For display pixel (X, Y), the stored pixel it shows. The matrix of a
  // 90° rotation holds b = 1 and c = −1, so stored (p, q) is shown at
  // (−q, p) moved into view, with y downwards: the picture turns clockwise
  // and its left edge comes to the top, as a phone held upright records.
  struct Case {
    const char* name;
    double rotation;
    bool hflip;
    bool portrait;
    std::function<std::pair<int, int>(int, int)> stored;
  };
  const Case cases[] = {
      {"90 (a phone held upright)", 90, false, true,
       [](int X, int Y) {
         return std::pair{Y, H - 1 - X};
       }},
      {"-90", -90, false, true,
       [](int X, int Y) {
         return std::pair{W - 1 - Y, X};
       }},
      {"180", 180, false, false,
       [](int X, int Y) {
         return std::pair{W - 1 - X, H - 1 - Y};
       }},
      {"mirrored", 0, true, false,
       [](int X, int Y) {
         return std::pair{W - 1 - X, Y};
       }},
  };
  const std::pair<const char*, Read> ways[] = {
      {"read", [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.read(n, f); }},
      {"readForDisplay",
       [](VideoReader& r, std::int64_t n, VideoFrame& f) { return r.readForDisplay(n, f); }},
  };

  testing::TempDir dir;
  testing::ClipRecipe recipe;
  recipe.videoCodec = "mpeg2video";
  recipe.width = W;
  recipe.height = H;
  recipe.frames = 4;
  recipe.path = dir.file("upright.mov");
  std::string why;
  ASSERT_TRUE(testing::makeClip(recipe, &why)) << why;
  auto upright = openVideo(recipe.path);
  ASSERT_NE(upright, nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recipe.path = dir.file(std::string("turned") + (c.hflip ? "m" : "") +
                           std::to_string(int(c.rotation) + 360) + ".mov");
    recipe.rotation = c.rotation;
    recipe.hflip = c.hflip;
    ASSERT_TRUE(testing::makeClip(recipe, &why)) << why;
    std::string error;
    auto turned = openVideo(recipe.path, &error);
    ASSERT_NE(turned, nullptr) << error;
    const int dw = c.portrait ? H : W, dh = c.portrait ? W : H;
    EXPECT_EQ(turned->info.width, dw);
    EXPECT_EQ(turned->info.height, dh);
    EXPECT_EQ(turned->info.storedWidth, W);
    EXPECT_EQ(turned->info.storedHeight, H);
    EXPECT_EQ(turned->info.quarterTurned, c.portrait);

    for (const auto& [name, read] : ways) {
      SCOPED_TRACE(name);
      VideoFrame shown, stored;
      ASSERT_TRUE(read(*turned, 2, shown));
      ASSERT_TRUE(read(*upright, 2, stored));
      ASSERT_EQ(shown.width, dw);
      ASSERT_EQ(shown.height, dh);
      int differ = 0;
      for (int Y = 0; Y < dh; ++Y)
        for (int X = 0; X < dw; ++X) {
          const auto [x, y] = c.stored(X, Y);
          if (testing::brightnessAt(shown, X, Y) != testing::brightnessAt(stored, x, y) &&
              differ++ < 3)
            ADD_FAILURE() << "(" << X << ", " << Y << ") differs from stored (" << x << ", " << y
                          << ")";
        }
      EXPECT_EQ(differ, 0);
    }
    // The analysis samples the displayed picture: at the displayed size each
    // point is one stored pixel.
    VideoFrame sampled, full;
    ASSERT_TRUE(turned->readSampledPlanes(1, dw, dh, sampled));
    ASSERT_TRUE(upright->readSampledPlanes(1, W, H, full));
    int differ = 0;
    for (int Y = 0; Y < dh; ++Y)
      for (int X = 0; X < dw; ++X) {
        const auto [x, y] = c.stored(X, Y);
        differ += testing::brightnessAt(sampled, X, Y) != testing::brightnessAt(full, x, y);
      }
    EXPECT_EQ(differ, 0);
  }
}

} // namespace
} // namespace tarn::media
