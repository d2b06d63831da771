/*
 * Checks the last steps on a finished picture of four floats a pixel: adding dither noise and
 * laying a background underneath. Both change the buffer in place, so the tests fill a small
 * picture, run one step and compare the result with known pixels or with a copy made before.
 * Colours are premultiplied, which is why no channel may rise above alpha in the dither tests.
 */
#include "q3d/picture_finish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarn::q3d {
namespace picture_finish_test {
namespace {

// Every fourth float is alpha, the three before it share one value. The caller passes rgb already
// multiplied by alpha.
std::vector<float> filled(int w, int h, float rgb, float alpha) {
  std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = i % 4 == 3 ? alpha : rgb;
  return p;
}

TEST(Dither, MovesMidGreyByLessThanOneStepAndStaysFixed) {
  const int w = 256, h = 128;
  auto grey = filled(w, h, 0.5f, 1.0f);
  applyDither(grey.data(), w, h, 1.0f);
  int moved = 0;
  double sum = 0;
  for (std::size_t i = 0; i < grey.size(); i += 4) {
    const float d = grey[i] - 0.5f;
    ASSERT_LT(std::fabs(d), 1.0f / 255) << i / 4;
    // Red and green get the same offset, so the noise shifts brightness and not hue, and alpha
    // stays as it was.
    EXPECT_EQ(grey[i], grey[i + 1]);
    EXPECT_EQ(grey[i + 3], 1.0f);
    // Counts the pixels moved by more than a quarter of an 8-bit step; over 8192 of the 32768 must
    // be.
    moved += std::fabs(d) > 0.25f / 255;
    sum += d;
  }
  EXPECT_GT(moved, w * h / 4); // there is noise, not a constant shift
  // The mean shift must stay within a fiftieth of a step, or dithering would lighten or darken the
  // whole picture.
  EXPECT_NEAR(sum / (w * h), 0.0, 0.02 / 255);

  // The same noise every frame, whatever the picture holds.
  auto again = filled(w, h, 0.5f, 1.0f);
  applyDither(again.data(), w, h, 1.0f);
  EXPECT_EQ(again, grey);
  // The offset depends on the pixel's place and not on its colour, so 0.3 and 0.5 must move alike,
  // up to float rounding.
  auto darker = filled(w, h, 0.3f, 1.0f);
  applyDither(darker.data(), w, h, 1.0f);
  for (std::size_t i = 0; i < grey.size(); i += 4)
    ASSERT_NEAR(darker[i] - 0.3f, grey[i] - 0.5f, 1e-6f);
}

TEST(Dither, NeverLeavesZeroToAlphaAndSkipsClearPixels) {
  const int w = 64, h = 64;
  for (const float alpha : {0.3f, 1.0f}) {
    // Starts at both ends of the allowed range with a strength of 4, where unclamped noise would
    // step outside on one side or the other.
    for (const float rgb : {0.0f, alpha}) {
      auto p = filled(w, h, rgb, alpha);
      applyDither(p.data(), w, h, 4.0f);
      for (std::size_t i = 0; i < p.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
          ASSERT_GE(p[i + c], 0.0f);
          ASSERT_LE(p[i + c], alpha);
        }
    }
  }
  // The colour is 0.2 although alpha is 0, so clamping to alpha would turn it into 0; only
  // skipping the pixel keeps it.
  auto clear = filled(w, h, 0.2f, 0.0f);
  const auto before = clear;
  applyDither(clear.data(), w, h, 1.0f);
  EXPECT_EQ(clear, before);
  auto grey = filled(w, h, 0.5f, 1.0f);
  applyDither(grey.data(), w, h, 0.0f);
  EXPECT_EQ(grey, filled(w, h, 0.5f, 1.0f));
}

TEST(CompositeBackground, StretchesByNearestNeighbourUnderThePicture) {
  // A 2 × 1 background of red and blue under a 4 × 2 picture: the left
  // half shows red, the right half blue.
  const std::vector<float> bg{1, 0, 0, 1, 0, 0, 1, 1};
  RenderOptions options;
  // The options hold a bare pointer, so the vector has to live until the composite is done.
  options.background = bg.data();
  options.backgroundWidth = 2;
  options.backgroundHeight = 1;
  auto p = filled(4, 2, 0, 0);
  // Pixel (1, 1) is half covered by a premultiplied green.
  float* half = p.data() + (1 * 4 + 1) * 4;
  half[1] = 0.5f;
  half[3] = 0.5f;
  // Columns 0 and 1 read the red pixel, 2 and 3 the blue one. At (1, 1) half of the background
  // shows through: green 0.5 plus red 1 × (1 - 0.5) gives (0.5, 0.5, 0) with alpha 1.
  compositeBackground(p.data(), 4, 2, options);
  const struct {
    int x, y;
    float r, g, b, a;
  } expected[] = {{0, 0, 1, 0, 0, 1},
                  {1, 0, 1, 0, 0, 1},
                  {2, 0, 0, 0, 1, 1},
                  {3, 1, 0, 0, 1, 1},
                  {1, 1, 0.5f, 0.5f, 0, 1}};
  for (const auto& e : expected) {
    const float* q = p.data() + (e.y * 4 + e.x) * 4;
    EXPECT_FLOAT_EQ(q[0], e.r) << e.x << "," << e.y;
    EXPECT_FLOAT_EQ(q[1], e.g) << e.x << "," << e.y;
    EXPECT_FLOAT_EQ(q[2], e.b) << e.x << "," << e.y;
    EXPECT_FLOAT_EQ(q[3], e.a) << e.x << "," << e.y;
  }
}

TEST(CompositeBackground, LargerBackgroundPicksEveryOtherPixel) {
  // 4 × 4 background whose red is its pixel number, under a 2 × 2 picture.
  std::vector<float> bg(16 * 4, 0);
  for (int i = 0; i < 16; ++i) {
    bg[i * 4] = static_cast<float>(i);
    bg[i * 4 + 3] = 0.5f;
  }
  RenderOptions options;
  options.background = bg.data();
  options.backgroundWidth = 4;
  options.backgroundHeight = 4;
  auto p = filled(2, 2, 0, 0);
  compositeBackground(p.data(), 2, 2, options);
  // Pixel (x, y) reads background pixel (2x, 2y), so (1, 1) reads number 2 × 4 + 2 = 10. The red
  // arrives without being multiplied by the background's alpha of 0.5, which means the background
  // counts as premultiplied too.
  const float reds[] = {0, 2, 8, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(p[i * 4], reds[i]);
    EXPECT_FLOAT_EQ(p[i * 4 + 3], 0.5f);
  }
}

TEST(CompositeBackground, NothingWithoutABackgroundOfSize) {
  const std::vector<float> bg(4, 1.0f);
  auto p = filled(3, 3, 0.1f, 0.2f);
  const auto before = p;
  RenderOptions none;
  compositeBackground(p.data(), 3, 3, none);
  RenderOptions flat;
  flat.background = bg.data();
  flat.backgroundWidth = 1;
  // A pointer and a width are set but the height is 0, so there is no row to read and the picture
  // must stay as it is.
  flat.backgroundHeight = 0;
  compositeBackground(p.data(), 3, 3, flat);
  EXPECT_EQ(p, before);
}

} // namespace
} // namespace picture_finish_test
} // namespace tarn::q3d
