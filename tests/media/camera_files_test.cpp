// Files as cameras and phones write them: JPEG photos stored on their side
// with an EXIF orientation, WebM overlays whose VP9 frames carry alpha, and
// anamorphic clips whose pixels are wider than tall. Each is made here and
// must come out as a player shows it.
#include "media/image.h"
#include "media/video.h"

#include "camera_stills.h"
#include "ff_clip.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::media {
namespace camera_files_test {
namespace {

using testing::exifSegment;
using testing::TempDir;
using testing::withSegments;

constexpr int kW = 32, kH = 16, kBlock = 8;

// The grey of stored block (bx, by) of the 4 × 2 blocks: each block its own.
int blockGrey(int bx, int by) {
  return 16 + 28 * (by * (kW / kBlock) + bx);
}

// A 32 × 16 grey JPEG of flat 8 × 8 blocks, which survive compression.
std::string blocksJpeg() {
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      samples.push_back(static_cast<std::uint8_t>(blockGrey(x / kBlock, y / kBlock)));
  return testing::greyJpeg(kW, kH, samples);
}

TEST(CameraFiles, JpegPhotosAreTurnedAsTheirExifOrientationSays) {
  // For display pixel (X, Y) the stored pixel it shows, as EXIF defines the
  // eight values by where the stored first row and column are seen.
  using Map = std::function<std::pair<int, int>(int, int)>;
  const Map upright = [](int X, int Y) { return std::pair{X, Y}; };
  struct Case {
    const char* name;
    std::string segments;
    bool portrait;
    Map stored;
  };
  const std::string xmp = std::string("\xff\xe1\x00\x0ehttp://ns.ad", 16);
  const Case cases[] = {
      {"1 upright", exifSegment(1, true), false, upright},
      {"2 mirrored", exifSegment(2, true), false,
       [](int X, int Y) {
         return std::pair{kW - 1 - X, Y};
       }},
      {"3 half turn", exifSegment(3, true), false,
       [](int X, int Y) {
         return std::pair{kW - 1 - X, kH - 1 - Y};
       }},
      {"4 upside down mirror", exifSegment(4, true), false,
       [](int X, int Y) {
         return std::pair{X, kH - 1 - Y};
       }},
      {"5", exifSegment(5, true), true,
       [](int X, int Y) {
         return std::pair{Y, X};
       }},
      {"6 phone held upright", exifSegment(6, true), true,
       [](int X, int Y) {
         return std::pair{Y, kH - 1 - X};
       }},
      {"6 little-endian, after an XMP segment", xmp + exifSegment(6, false), true,
       [](int X, int Y) {
         return std::pair{Y, kH - 1 - X};
       }},
      {"7", exifSegment(7, true), true,
       [](int X, int Y) {
         return std::pair{kW - 1 - Y, kH - 1 - X};
       }},
      {"8", exifSegment(8, false), true,
       [](int X, int Y) {
         return std::pair{kW - 1 - Y, X};
       }},
      {"out of range", exifSegment(9, true), false, upright},
      {"tag of the wrong type", exifSegment(6, true, 0x0112, 4), false, upright},
      {"another tag", exifSegment(6, true, 0x0110), false, upright},
      {"no EXIF", "", false, upright},
  };
  const std::string plain = blocksJpeg();
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = withSegments(plain, c.segments);
    const int dw = c.portrait ? kH : kW, dh = c.portrait ? kW : kH;
    const std::string path = dir.file("photo.jpg");
    testing::writeBytes(path, bytes);
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(imageSize(path, width, height, &error)) << error;
    EXPECT_EQ(width, dw);
    EXPECT_EQ(height, dh);
    // The stored size stays as the file lays its pixels out.
    ImageSize size;
    ASSERT_TRUE(imageSize(path, size, &error)) << error;
    EXPECT_EQ(size.width, dw);
    EXPECT_EQ(size.height, dh);
    EXPECT_EQ(size.storedWidth, kW);
    EXPECT_EQ(size.storedHeight, kH);

    VideoFrame picture;
    ASSERT_TRUE(loadImage(path, picture, &error)) << error;
    ASSERT_EQ(picture.width, dw);
    ASSERT_EQ(picture.height, dh);
    ASSERT_EQ(picture.pixels8.size(), std::size_t(dw) * dh * 4);
    // The centre of every block, wherever it is shown.
    for (int Y = kBlock / 2; Y < dh; Y += kBlock)
      for (int X = kBlock / 2; X < dw; X += kBlock) {
        const auto [x, y] = c.stored(X, Y);
        const int got = picture.pixels8[(std::size_t(Y) * dw + X) * 4];
        EXPECT_NEAR(got, blockGrey(x / kBlock, y / kBlock), 6) << "display " << X << "," << Y;
      }
  }
}

TEST(CameraFiles, Vp9OverlaysKeepTheirAlpha) {
  TempDir dir;
  testing::ClipRecipe recipe;
  recipe.path = dir.file("overlay.webm");
  recipe.videoCodec = "libvpx-vp9";
  recipe.width = 128;
  recipe.height = 64;
  recipe.frames = 3;
  recipe.bFrames = 0;
  recipe.alpha = true;
  std::string why;
  ASSERT_TRUE(testing::makeClip(recipe, &why)) << why;
  std::string error;
  auto reader = openVideo(recipe.path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_TRUE(reader->info.hasAlpha);

  VideoFrame rgba;
  ASSERT_TRUE(reader->read(1, rgba));
  ASSERT_EQ(rgba.width, 128);
  ASSERT_FALSE(rgba.pixels8.empty());
  const auto alphaAt = [&](int x, int y) {
    return rgba.pixels8[(std::size_t(y) * 128 + x) * 4 + 3];
  };
  EXPECT_LT(alphaAt(16, 32), 20) << "the left half is transparent";
  EXPECT_GT(alphaAt(112, 32), 235) << "the right half is opaque";
  EXPECT_EQ(testing::readCode(rgba), 1);

  // Planes for display carry the alpha plane too.
  auto again = openVideo(recipe.path, &error);
  ASSERT_NE(again, nullptr) << error;
  VideoFrame shown;
  ASSERT_TRUE(again->readForDisplay(2, shown));
  VideoFrame converted;
  if (shown.planes) {
    EXPECT_TRUE(shown.planes->alpha);
    ASSERT_TRUE(yuvToRgba(*shown.planes, converted, &error)) << error;
  } else {
    converted = shown;
  }
  ASSERT_EQ(converted.pixels8.size(), std::size_t(128) * 64 * 4);
  EXPECT_LT(converted.pixels8[(32 * 128 + 16) * 4 + 3], 20);
  EXPECT_GT(converted.pixels8[(32 * 128 + 112) * 4 + 3], 235);
}

TEST(CameraFiles, AnamorphicClipsComeOutAtTheirShownWidth) {
  // 144 × 108 stored pixels, each 4 : 3 wide, show 192 × 108, as 1440 × 1080
  // HDV shows 1920 × 1080.
  struct Case {
    const char* name;
    AVRational shape;
    int shownWidth;
  };
  const Case cases[] = {
      {"4:3 pixels", {4, 3}, 192},
      {"square pixels", {1, 1}, 144},
      {"no shape given", {0, 1}, 144},
      {"a shape no lens makes", {100, 1}, 144},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ClipRecipe recipe;
    recipe.path = dir.file("hdv" + std::to_string(c.shape.num) + ".mov");
    recipe.videoCodec = "mpeg2video";
    recipe.width = 144;
    recipe.height = 108;
    recipe.frames = 3;
    recipe.sampleAspect = c.shape;
    std::string why;
    ASSERT_TRUE(testing::makeClip(recipe, &why)) << why;
    std::string error;
    auto reader = openVideo(recipe.path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->info.width, c.shownWidth);
    EXPECT_EQ(reader->info.height, 108);
    EXPECT_EQ(reader->info.storedWidth, 144);
    EXPECT_EQ(reader->info.storedHeight, 108);
    EXPECT_FALSE(reader->info.quarterTurned);
    const std::pair<const char*, bool> ways[] = {{"read", false}, {"readForDisplay", true}};
    for (const auto& [way, display] : ways) {
      SCOPED_TRACE(way);
      VideoFrame f;
      ASSERT_TRUE(display ? reader->readForDisplay(2, f) : reader->read(2, f));
      VideoFrame rgba = f;
      if (f.planes) {
        ASSERT_TRUE(yuvToRgba(*f.planes, rgba, &error)) << error;
      }
      ASSERT_EQ(rgba.width, c.shownWidth);
      ASSERT_EQ(rgba.height, 108);
      EXPECT_EQ(testing::readCode(rgba), 2);
      // The dark quarter at the bottom left is a quarter of the shown width.
      EXPECT_LT(testing::brightnessAt(rgba, c.shownWidth / 4 - 6, 90), 100);
      EXPECT_GT(testing::brightnessAt(rgba, c.shownWidth / 4 + 6, 90), 150);
    }
  }
}

} // namespace
} // namespace camera_files_test
} // namespace tarn::media
