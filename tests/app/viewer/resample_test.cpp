// The picture resampled for the window against the formulas worked out
// pixel by pixel in doubles: the magnifier's flat squares with blended seams
// at whole and fractional placements, and the area average of a reduction.
#include "app/viewer/viewer_magnify.h"
#include "app/viewer/viewer_resample.h"
#include "core/base/thread_pool.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tarn::app {
namespace {

// Expected pixels are computed from a formula picture and compared with what the resampler
// returns. Both reference filters work one axis at a time: magnifyTap gives two texels and a blend
// weight, areaWeights a share for every texel, and the test multiplies the two axes together. The
// other tests need no formula: they compare one thread with eight, and the fourfold enlargement
// with a linear canvas draw, byte for byte. The small odd size keeps the edges, where clamping and
// clipping matter, a large part of the picture.
constexpr int kW = 11, kH = 7;

// The x * y term keeps the picture from being a plain sum of a row and a column part, so swapped
// or shifted axes show. For example texel(2, 1, 0) is 74 + 91 + 14 = 179; larger sums wrap at 256.
std::uint8_t texel(int x, int y, int c) {
  return static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53 + x * y * 7) & 255);
}

gfx::ImageRef picture() {
  gfx::ImageInfo info{kW, kH, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul,
                      gfx::Transfer::AsStored};
  // Rows are packed without padding, so texel (x, y) starts at byte (y * 11 + x) * 4.
  std::vector<std::byte> bytes(info.byteSize());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        bytes[static_cast<std::size_t>((y * kW + x) * 4 + c)] = std::byte(texel(x, y, c));
  return gfx::Image::make(info, std::move(bytes));
}

// One axis of the magnifier: two texels and the weight of the second.
struct Tap {
  // Both are clamped to the picture, so at an edge they can be the same texel.
  int i0, i1;
  double w;
};
Tap magnifyTap(double device, double start, double scale, int size) {
  // The pixel's centre is taken back into the picture, where magnifySample shapes the flat squares
  // and seams. Taking off 0.5 then turns a position into a texel index, as texel i has its centre
  // at i + 0.5.
  const double f = magnifySample((device + 0.5 - start) / scale, scale) - 0.5;
  // Floor and not a cast: near the first edge f can be negative. For -0.25 it gives -1 and weight
  // 0.75, while a cast would give 0 and a negative weight.
  const double fl = std::floor(f);
  const int i = static_cast<int>(fl);
  return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), f - fl};
}

// One axis of the area average: the share of each texel in the footprint.
std::vector<double> areaWeights(double device, double start, double scale, int size) {
  std::vector<double> w(static_cast<std::size_t>(size), 0.0);
  const double p = (device + 0.5 - start) / scale, half = 0.5 / scale;
  // The footprint is cut at the picture's edge, and dividing by what is left keeps the sum at 1.
  // At a third of 11 texels, device pixel 3 covers 9..12, cut to 9..11, so texels 9 and 10 get
  // half each.
  const double lo = std::max(0.0, p - half), hi = std::min(double(size), p + half);
  // A footprint wholly outside has no width, and dividing by it must be avoided; all weights stay
  // 0.
  if (!(hi > lo)) return w;
  for (int i = 0; i < size; ++i)
    w[static_cast<std::size_t>(i)] =
        std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i))) / (hi - lo);
  return w;
}

// Where a picture is drawn, and whether that magnifies it.
struct PlacementCase {
  const char* name;
  // In window points, and free to begin off whole pixels or outside the window.
  gfx::Rect dst;
  bool magnify;
};

TEST(ViewerResample, MatchesTheMagnifierAndTheAreaAverageAtEveryPlacement) {
  const gfx::ImageRef source = picture();
  ASSERT_TRUE(source);
  const PlacementCase cases[] = {
      {"four times on whole pixels", {3, 2, 3 + 4 * kW, 2 + 4 * kH}, true},
      {"four times off whole pixels", {2.25f, -1.5f, 2.25f + 4 * kW, -1.5f + 4 * kH}, true},
      {"3.7 times, seams in every cell", {0.4f, 0.9f, 0.4f + 3.7f * kW, 0.9f + 3.7f * kH}, true},
      {"twice across, 5.5 times down", {-4, 1, -4 + 2 * kW, 1 + 5.5f * kH}, true},
      {"reduced to two thirds", {1.5f, 0.25f, 1.5f + 0.66f * kW, 0.25f + 0.66f * kH}, false},
      {"reduced to a third", {0, 0, kW / 3.0f, kH / 3.0f}, false},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rounded outwards so that partly covered pixels are included, then cut to a window of 40 ×
    // 30. The first case spans 3..47 × 2..30 and leaves 37 × 28 pixels.
    const gfx::IRect visible = gfx::roundOut(c.dst).intersect({0, 0, 40, 30});
    const gfx::ImageRef out = resamplePicture(source, c.dst, visible, c.magnify);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width(), visible.width());
    ASSERT_EQ(out->height(), visible.height());
    const double sx = c.dst.width() / kW, sy = c.dst.height() / kH;
    int worst = 0, flat = 0;
    for (int y = 0; y < visible.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(out->pixels().row(y));
      for (int x = 0; x < visible.width(); ++x) {
        // The result starts at the visible area's corner, so its pixel (0, 0) is window pixel
        // (left, top).
        const double dx = visible.left + x, dy = visible.top + y;
        for (int ch = 0; ch < 4; ++ch) {
          double expected = 0;
          if (c.magnify) {
            const Tap tx = magnifyTap(dx, c.dst.left, sx, kW);
            const Tap ty = magnifyTap(dy, c.dst.top, sy, kH);
            const double top =
                texel(tx.i0, ty.i0, ch) * (1 - tx.w) + texel(tx.i1, ty.i0, ch) * tx.w;
            const double bottom =
                texel(tx.i0, ty.i1, ch) * (1 - tx.w) + texel(tx.i1, ty.i1, ch) * tx.w;
            expected = top * (1 - ty.w) + bottom * ty.w;
            // Counts a pixel once, on the first channel, when it lands exactly on one texel on
            // both axes and nothing is blended.
            flat += ch == 0 && tx.w == 0 && ty.w == 0;
          } else {
            const std::vector<double> wx = areaWeights(dx, c.dst.left, sx, kW);
            const std::vector<double> wy = areaWeights(dy, c.dst.top, sy, kH);
            for (int j = 0; j < kH; ++j)
              for (int i = 0; i < kW; ++i)
                expected += wx[std::size_t(i)] * wy[std::size_t(j)] * texel(i, j, ch);
          }
          const int got = row[x * 4 + ch];
          worst = std::max(worst, std::abs(got - static_cast<int>(std::lround(expected))));
        }
      }
    }
    // One level of difference is allowed for rounding in the resampler's own arithmetic.
    EXPECT_LE(worst, 1);
    // Magnified, most pixels lie inside a texel's flat square.
    if (c.magnify) {
      // Guards the reference too: if magnifySample turned into plain linear sampling, both sides
      // could still agree, but far fewer pixels would be flat.
      EXPECT_GT(flat, visible.width() * visible.height() / 3);
    }
  }
}

TEST(ViewerResample, BandsOverThePoolGiveTheBitsOfOneThread) {
  // A picture tall enough for many bands, whose source rows are read by two
  // bands at their seams; noise so that any row weighed wrongly shows.
  constexpr int w = 301, h = 233;
  gfx::ImageInfo info{w, h, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul,
                      gfx::Transfer::AsStored};
  std::vector<std::byte> bytes(info.byteSize());
  // The fixed seed gives the same noise on every run, so a failing row can be reproduced.
  std::mt19937 random(7);
  for (std::byte& b : bytes)
    b = std::byte(random() & 255);
  const gfx::ImageRef source = gfx::Image::make(info, std::move(bytes));
  ASSERT_TRUE(source);
  const PlacementCase cases[] = {
      {"reduced to 0.73, as a fitted viewer",
       {3.5f, 1.25f, 3.5f + 0.73f * w, 1.25f + 0.73f * h},
       false},
      {"reduced to 0.3", {0, 0, 0.3f * w, 0.3f * h}, false},
      {"magnified 2.6 times", {-7.5f, -3, -7.5f + 2.6f * w, -3 + 2.6f * h}, true},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The magnified picture would be about 783 × 606 and is cut to the window, so its bands start
    // in the middle of the picture.
    const gfx::IRect visible = gfx::roundOut(c.dst).intersect({0, 0, 400, 300});
    core::setParallelThreadCount(1);
    const gfx::ImageRef alone = resamplePicture(source, c.dst, visible, c.magnify);
    core::setParallelThreadCount(8);
    const gfx::ImageRef shared = resamplePicture(source, c.dst, visible, c.magnify);
    // The count is global and would carry over into later tests, so it is set back before the
    // first ASSERT that could leave this one.
    core::setParallelThreadCount(0);
    ASSERT_TRUE(alone && shared);
    ASSERT_EQ(alone->height(), visible.height());
    ASSERT_EQ(shared->height(), visible.height());
    // Rows are compared one by one over their visible bytes, so padding at the end of a row plays
    // no part.
    const std::size_t rowBytes = std::size_t(visible.width()) * 4;
    for (int y = 0; y < visible.height(); ++y)
      ASSERT_EQ(std::memcmp(alone->pixels().row(y), shared->pixels().row(y), rowBytes), 0)
          << "row " << y;
  }
}

TEST(ViewerResample, NothingToDrawGivesNoImage) {
  const gfx::ImageRef source = picture();
  // One reason at a time: no source, an empty visible area, and a target of no width, for which
  // the scale would be 0.
  EXPECT_FALSE(resamplePicture(nullptr, {0, 0, 10, 10}, {0, 0, 10, 10}, true));
  EXPECT_FALSE(resamplePicture(source, {0, 0, 10, 10}, {}, true));
  EXPECT_FALSE(resamplePicture(source, {0, 0, 0, 10}, {0, 0, 10, 10}, false));
}

TEST(ViewerResample, EnlargingFourfoldGivesTheBitsOfTheCanvasDraw) {
  // Sizes that divide by four and that do not, down to a single pixel; the
  // small image holds one spare pixel on the far sides, as the frosted
  // grounds do, or none.
  struct Case {
    int width, height, spare;
  };
  std::mt19937 random(7);
  for (const Case c : {Case{64, 12, 1}, Case{701, 45, 1}, Case{33, 30, 0}, Case{5, 3, 1},
                       Case{1, 1, 0}, Case{4, 9, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " + " << c.spare);
    // Rounded up, so that a last partial group of four still has a texel: 701 wide gives 176, and
    // 177 with the spare one.
    const int sw = (c.width + 3) / 4 + c.spare, sh = (c.height + 3) / 4 + c.spare;
    auto small = gfx::Pixels::make(
        {sw, sh, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul, gfx::Transfer::AsStored});
    ASSERT_TRUE(small);
    // Premultiplied texels of every alpha, with sharp steps between them.
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        auto* p = reinterpret_cast<std::uint8_t*>(small->row(y)) + x * 4;
        const int a = static_cast<int>(random() % 256);
        // A premultiplied colour may not exceed its alpha, so the remainder is taken by a + 1,
        // which includes a itself.
        for (int k = 0; k < 3; ++k)
          p[k] = static_cast<std::uint8_t>(a == 0 ? 0 : random() % (a + 1));
        p[3] = static_cast<std::uint8_t>(a);
      }
    const gfx::ImageRef image = gfx::Image::wrap(small);

    auto drawn =
        gfx::Surface::make(c.width, c.height, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ASSERT_TRUE(drawn);
    gfx::Paint copy;
    // Src replaces the target instead of blending over it, so translucent texels arrive unchanged
    // for the comparison.
    copy.blendMode = gfx::BlendMode::Src;
    // The source rectangle is a quarter of the target even when that is a fraction, such as 175.25
    // for 701. This keeps the factor at exactly 4; using all 176 texels would give slightly less.
    drawn->canvas().drawImageRect(image, gfx::Rect::makeWH(float(c.width) / 4, float(c.height) / 4),
                                  gfx::Rect::makeWH(float(c.width), float(c.height)),
                                  gfx::SamplingOptions::linear(), &copy, false);
    // The draw has to be finished before its pixels are read below.
    drawn->canvas().flush();

    auto enlarged = gfx::Pixels::make({c.width, c.height, gfx::PixelFormat::BGRA8,
                                       gfx::AlphaType::Premul, gfx::Transfer::AsStored});
    ASSERT_TRUE(enlarged);
    enlargeFourfold(*small, *enlarged);
    // Counts the rows that differ instead of stopping at the first, so a failure tells whether one
    // row or the whole picture is off.
    int differing = 0;
    for (int y = 0; y < c.height; ++y)
      differing += std::memcmp(drawn->pixels().row(y), enlarged->row(y),
                               static_cast<std::size_t>(c.width) * 4) != 0;
    EXPECT_EQ(differing, 0);
  }
}

} // namespace
} // namespace tarn::app
