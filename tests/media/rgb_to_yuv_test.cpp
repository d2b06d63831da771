// The writers' RGBA → YUV conversion gives the same bytes in bands as in one
// piece, for every destination layout the writers use.
#include "media/rgb_to_yuv.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::media::detail {
namespace {

// One destination plane, its subsampling given as shifts: a shift of 1 halves that direction, 0
// keeps it. The second plane of nv12 interleaves both chroma values, so its pair counts as one
// sample of 2 bytes.
struct Plane {
  int bytesPerSample;
  int xShift;
  int yShift;
};

// A destination format with its planes in the order of the data pointers handed to convert.
// Picture has four slots, so a layout may list at most four planes.
struct Layout {
  const char* name;
  AVPixelFormat format;
  bool deep; // 16-bit RGBA source
  std::vector<Plane> planes;
};

// Owns the plane buffers, while data points into them. Moving a Picture keeps those pointers good,
// but a copy would still point into the buffers of the original.
struct Picture {
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<int> rowBytes; // the samples of a row, padding left out
  std::uint8_t* data[4] = {};
  int stride[4] = {};
};

Picture makePicture(const Layout& layout, int width, int height) {
  Picture p;
  for (std::size_t i = 0; i < layout.planes.size(); ++i) {
    const Plane& plane = layout.planes[i];
    // Rounds up, so an odd edge still gets a chroma sample: a height of 243 with a shift of 1
    // gives (243 + 1) >> 1 = 122 rows.
    const int w = (width + (1 << plane.xShift) - 1) >> plane.xShift;
    const int h = (height + (1 << plane.yShift) - 1) >> plane.yShift;
    // Padded rows and a filler byte that no conversion writes on its own.
    p.rowBytes.push_back(w * plane.bytesPerSample);
    // Rounds up to a multiple of 64: a row of 161 bytes gets a stride of 192, while one of 320
    // bytes stays at 320 with no padding.
    p.stride[i] = (p.rowBytes.back() + 63) / 64 * 64;
    p.planes.emplace_back(static_cast<std::size_t>(p.stride[i]) * static_cast<std::size_t>(h),
                          std::uint8_t{0xA5});
  }
  // Slots beyond the layout's planes keep their null pointer and zero stride.
  for (std::size_t i = 0; i < p.planes.size(); ++i)
    p.data[i] = p.planes[i].data();
  return p;
}

// Fine detail everywhere, so that chroma filtering across band edges shows.
std::vector<std::uint8_t> makeSource(int width, int height, bool deep) {
  // Any two bytes form a valid 16-bit channel value, so the same byte noise serves both depths. At
  // 320x240 that is 307,200 bytes, or 614,400 when deep.
  const int channelBytes = deep ? 2 : 1;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4 * channelBytes);
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly; the lowest one
    // merely alternates.
    bytes[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Converts each noise picture once in a single band as the reference, then again with several band
// counts, and compares the planes row by row.
TEST(RgbToYuv, BandsGiveTheSameBytesAsOnePiece) {
  const std::vector<Layout> layouts = {
      {"yuv420p", AV_PIX_FMT_YUV420P, false, {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}}},
      {"nv12", AV_PIX_FMT_NV12, false, {{1, 0, 0}, {2, 1, 1}}},
      {"yuv422p", AV_PIX_FMT_YUV422P, false, {{1, 0, 0}, {1, 1, 0}, {1, 1, 0}}},
      {"yuv422p10le from 16-bit", AV_PIX_FMT_YUV422P10LE, true, {{2, 0, 0}, {2, 1, 0}, {2, 1, 0}}},
      {"yuv422p10le from 8-bit", AV_PIX_FMT_YUV422P10LE, false, {{2, 0, 0}, {2, 1, 0}, {2, 1, 0}}},
      {"yuv444p10le from 16-bit", AV_PIX_FMT_YUV444P10LE, true, {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
      {"yuv420p from 16-bit", AV_PIX_FMT_YUV420P, true, {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}}},
      {"yuva444p10le from 16-bit",
       AV_PIX_FMT_YUVA444P10LE,
       true,
       {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
  };
  struct Size {
    int width, height;
  };
  // Heights that are odd, or even but not whole bands of 16 rows.
  const Size sizes[] = {{320, 240}, {322, 243}, {258, 200}, {1920, 1080}};
  // With four threads, the band counts below fall on both sides of the thread count.
  core::setParallelThreadCount(4);
  for (const Layout& layout : layouts) {
    for (const Size size : sizes) {
      SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const auto source = makeSource(size.width, size.height, layout.deep);
      // Source rows are packed without padding: 320 pixels take 1,280 bytes, or 2,560 when deep.
      const int stride = size.width * 4 * (layout.deep ? 2 : 1);
      RgbToYuv whole;
      ASSERT_TRUE(whole.init(size.width, size.height,
                             layout.deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA, layout.format));
      Picture expected = makePicture(layout, size.width, size.height);
      ASSERT_TRUE(whole.convert(source.data(), stride, expected.data, expected.stride, 1));
      // The conversion really wrote every plane (no filler row left behind).
      for (const auto& plane : expected.planes)
        EXPECT_NE(std::memcmp(plane.data(), std::vector<std::uint8_t>(plane.size(), 0xA5).data(),
                              plane.size()),
                  0);

      // One converter serves all the band counts in turn, so state carried over from an earlier
      // conversion would show up as a difference too.
      RgbToYuv banded;
      ASSERT_TRUE(banded.init(size.width, size.height,
                              layout.deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA, layout.format));
      for (int bands : {2, 3, 5, 7, 16, 0}) {
        SCOPED_TRACE("bands " + std::to_string(bands));
        // A new picture full of filler each time; with a reused one, rows that a band failed to
        // write could still match from the pass before.
        Picture actual = makePicture(layout, size.width, size.height);
        ASSERT_TRUE(banded.convert(source.data(), stride, actual.data, actual.stride, bands));
        for (std::size_t i = 0; i < expected.planes.size(); ++i) {
          // The buffer is stride times rows, so the division gives the row count back: 23,424 /
          // 192 = 122 for the chroma of yuv420p at 322x243.
          const std::size_t rows = expected.planes[i].size() / expected.stride[i];
          // Counts rows instead of checking each one, so a bad plane gives one failure with a
          // total. Only the bytes of real samples are compared; padding may differ.
          std::size_t differing = 0;
          for (std::size_t y = 0; y < rows; ++y)
            differing += std::memcmp(&actual.planes[i][y * actual.stride[i]],
                                     &expected.planes[i][y * expected.stride[i]],
                                     static_cast<std::size_t>(expected.rowBytes[i])) != 0;
          EXPECT_EQ(differing, 0u) << "rows differing in plane " << i;
        }
      }
    }
  }
  core::setParallelThreadCount(0);
}

TEST(RgbToYuv, WhiteAndBlackLandOnTheLimitedRange) {
  const int width = 256, height = 128;
  // Everything starts white and opaque. The loop then clears the three colour channels from row 64
  // down and leaves alpha at 255.
  std::vector<std::uint8_t> source(static_cast<std::size_t>(width) * height * 4, 255);
  for (int y = height / 2; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        source[(static_cast<std::size_t>(y) * width + x) * 4 + c] = 0;
  RgbToYuv convert;
  ASSERT_TRUE(convert.init(width, height, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P));
  const Layout layout{"yuv420p", AV_PIX_FMT_YUV420P, false, {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}}};
  Picture p = makePicture(layout, width, height);
  ASSERT_TRUE(convert.convert(source.data(), width * 4, p.data, p.stride, 4));
  // Far from the edge between white and black, so no filter reaches across.
  EXPECT_EQ(p.planes[0][static_cast<std::size_t>(p.stride[0]) * 10 + 10], 235);
  // Row 120 lies well inside the black half, where limited-range luma is 16 rather than 0.
  EXPECT_EQ(p.planes[0][static_cast<std::size_t>(p.stride[0]) * 120 + 10], 16);
  // Chroma has half the rows, so row 5 covers luma rows 10 and 11, in the white half. White has no
  // colour, which puts the value at the midpoint, 128.
  EXPECT_EQ(p.planes[1][static_cast<std::size_t>(p.stride[1]) * 5 + 5], 128);
  // Row 60 covers luma rows 120 and 121, so the other chroma plane is checked in the black half.
  EXPECT_EQ(p.planes[2][static_cast<std::size_t>(p.stride[2]) * 60 + 5], 128);
}

} // namespace
} // namespace tarn::media::detail
