/*
 * Checks the planning of a glow's halved levels against tables, then the glow itself on a 64 × 48
 * picture of four floats per pixel. The picture tests share one path: emit writes light and a
 * group number into a source, bloomCPU adds that source's glow to a picture, and pixel reads the
 * result back. Most pictures start black and transparent, so what they hold afterwards is the glow
 * alone. That lets separate runs be compared value by value.
 */
#include "q3d/bloom.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::q3d {
namespace bloom_test {
namespace {

TEST(BloomLevels, RadiusChoosesTheHalvingsAndTheSmallestLevelsWeight) {
  // The last weight is the fraction of a halving that the radius reaches past the whole ones, and
  // the normalizer is the sum of the weights. Radius 48 gives log2 48 = 5.585: five full levels
  // and a sixth at 0.585, together 5.585. The radius shrinks with the rows, so 64 on 540 rows
  // counts as 32 and gives five levels.
  const struct {
    int w, h;
    float radius;
    int levels;
    float lastWeight, normalizer;
  } cases[] = {
      {1920, 1080, 32, 5, 1.0f, 5.0f},   // log2 32 = 5 exactly
      {1920, 1080, 33, 6, 0.05f, 5.05f}, // a sliver of a sixth level, raised to 0.05
      {1920, 1080, 0, 1, 1.0f, 1.0f},    // raised to a radius of 2: one halving
      {1920, 1080, 48, 6, std::log2(48.0f) - 5, 5 + std::log2(48.0f) - 5},
      {1920, 1080, 64, 6, 1.0f, 6.0f},
      {1920, 540, 64, 5, 1.0f, 5.0f}, // the radius is for 1080 rows
      {64, 64, 1080, 5, 1.0f, 5.0f},  // runs out of picture before the plan
      {2, 2, 64, 1, 1.0f, 1.0f},      // one level of 1 × 1
  };
  for (const auto& c : cases) {
    const BloomLevels plan = bloomLevels(c.w, c.h, c.radius);
    EXPECT_EQ(plan.levelCount, c.levels) << c.w << "x" << c.h << " r " << c.radius;
    EXPECT_EQ(plan.widths.size(), static_cast<std::size_t>(c.levels));
    EXPECT_NEAR(plan.lastWeight, c.lastWeight, 1e-5f) << c.radius;
    EXPECT_NEAR(plan.normalizer, c.normalizer, 1e-5f) << c.radius;
  }
  const BloomLevels hd = bloomLevels(1920, 1080, 32);
  EXPECT_EQ(hd.widths, (std::vector<std::int32_t>{960, 480, 240, 120, 60}));
  // Halves round up: 135 rows become 68, not 67.
  EXPECT_EQ(hd.heights, (std::vector<std::int32_t>{540, 270, 135, 68, 34}));
  // Radius 1000 on 3 rows is about 2.8 pixels, which would ask for two levels, but 5 × 3 halves to
  // 3 × 2 and stops there.
  const BloomLevels odd = bloomLevels(5, 3, 1000);
  EXPECT_EQ(odd.widths, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(odd.heights, (std::vector<std::int32_t>{2}));
}

// Over this range the plan stays at six levels and only the last weight moves, from 0.05 at radius
// 33 to 1 at 64, so a growing radius never makes the glow shrink.
TEST(BloomLevels, SmallestLevelGainsWeightWithTheRadiusUpTo64) {
  float previous = 0;
  for (float r = 33; r <= 64; r += 1) {
    const BloomLevels plan = bloomLevels(1920, 1080, r);
    ASSERT_EQ(plan.levelCount, 6) << r;
    EXPECT_GE(plan.lastWeight, previous) << r;
    previous = plan.lastWeight;
  }
  EXPECT_FLOAT_EQ(previous, 1.0f);
}

constexpr int W = 64, H = 48;

std::vector<float> emptyPicture() {
  return std::vector<float>(W * H * 4, 0.0f);
}

// The fourth channel of a source is not alpha but the group: 1 picks the first radius and gain, 2
// the second, and 0 none.
void emit(std::vector<float>& source, int x, int y, float value, float group) {
  float* p = source.data() + (static_cast<std::size_t>(y) * W + x) * 4;
  p[0] = p[1] = p[2] = value;
  p[3] = group;
}

const float* pixel(const std::vector<float>& picture, int x, int y) {
  return picture.data() + (static_cast<std::size_t>(y) * W + x) * 4;
}

TEST(BloomCpu, EachGroupGlowsWithItsOwnSizeAndOverlapsScreen) {
  // On 48 rows a radius of 2 falls below one pixel and is raised to the smallest glow, while 1080
  // becomes 48 pixels, the picture's whole height.
  const std::vector<float> radii{2, 1080}, gains{1, 1};
  auto first = emptyPicture(), second = emptyPicture(), both = emptyPicture();
  auto srcFirst = emptyPicture(), srcSecond = emptyPicture(), srcBoth = emptyPicture();
  emit(srcFirst, 20, 24, 40, 1);
  emit(srcBoth, 20, 24, 40, 1);
  emit(srcSecond, 30, 24, 40, 2);
  emit(srcBoth, 30, 24, 40, 2);
  bloomCPU(first.data(), srcFirst.data(), W, H, radii, gains);
  bloomCPU(second.data(), srcSecond.data(), W, H, radii, gains);
  bloomCPU(both.data(), srcBoth.data(), W, H, radii, gains);

  // The small glow stays within a few pixels; the large one spreads far.
  EXPECT_GT(pixel(first, 20, 24)[0], 0.0f);
  // Exactly zero, not merely small: ten rows away lies beyond the small glow's reach. The large
  // glow is tested at the same distance below.
  EXPECT_EQ(pixel(first, 20, 34)[0], 0.0f);
  EXPECT_EQ(pixel(first, 32, 24)[0], 0.0f);
  EXPECT_GT(pixel(second, 30, 34)[0], 0.0f);
  EXPECT_GT(pixel(second, 44, 24)[0], 0.0f);

  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        const float a = pixel(first, x, y)[c], b = pixel(second, x, y)[c];
        const float v = pixel(both, x, y)[c];
        ASSERT_LE(v, 1.0f) << x << "," << y;
        if (c < 3) {
          // Over black, a and b are the two glows alone, so the joint picture must be their
          // screen: 0.5 with 0.5 gives 0.75, not 1. Alpha is left out here and only held to at
          // most 1.
          ASSERT_NEAR(v, 1 - (1 - a) * (1 - b), 1e-6f) << x << "," << y;
        }
      }
}

TEST(BloomCpu, GlowGivesTransparentPixelsAlphaAndIgnoresOtherGroups) {
  auto picture = emptyPicture(), source = emptyPicture();
  emit(source, 32, 24, 0.5f, 1);
  emit(source, 10, 10, 50, 3); // no third group: no glow
  emit(source, 50, 10, 50, 0); // no group at all
  // One radius means one group. The sources in groups 3 and 0 are a hundred times brighter than
  // the valid one, so any leak into group 1 would show at their pixels.
  bloomCPU(picture.data(), source.data(), W, H, {8}, {1});
  const float* p = pixel(picture, 32, 24);
  EXPECT_GT(p[0], 0.0f);
  // Over a transparent pixel the alpha becomes the brightest colour channel, so the glow still
  // shows when the picture is laid over something else.
  EXPECT_FLOAT_EQ(p[3], std::max({p[0], p[1], p[2]}));
  EXPECT_EQ(pixel(picture, 10, 10)[3], 0.0f);
  EXPECT_EQ(pixel(picture, 50, 10)[3], 0.0f);

  // An opaque pixel keeps alpha 1 and is brightened by screening.
  auto grey = emptyPicture();
  for (std::size_t i = 0; i < grey.size(); ++i)
    grey[i] = i % 4 == 3 ? 1.0f : 0.25f;
  auto lit = grey;
  bloomCPU(lit.data(), source.data(), W, H, {8}, {1});
  EXPECT_GT(pixel(lit, 32, 24)[0], 0.25f);
  EXPECT_FLOAT_EQ(pixel(lit, 32, 24)[3], 1.0f);
  // The far corner is out of the glow's reach and must keep its grey exactly.
  EXPECT_FLOAT_EQ(pixel(lit, 0, 47)[0], 0.25f);
}

TEST(BloomCpu, NothingWithoutGroupsSourceOrSize) {
  auto source = emptyPicture();
  emit(source, 32, 24, 10, 1);
  auto picture = emptyPicture();
  bloomCPU(picture.data(), source.data(), W, H, {}, {});
  bloomCPU(picture.data(), nullptr, W, H, {8}, {1});
  // A picture one column wide gets no glow, even with a valid source and group.
  bloomCPU(picture.data(), source.data(), 1, H, {8}, {1});
  EXPECT_EQ(picture, emptyPicture());
}

TEST(BloomCpu, EncodedSourceGoesThroughTheDisplayTransform) {
  auto source = emptyPicture();
  emit(source, 32, 24, 4, 1);
  RenderSettings settings;
  settings.exposure = 1;
  settings.toneMap = 2;  // 4 → 0.8
  settings.encoding = 7; // linear
  auto raw = emptyPicture(), encoded = emptyPicture();
  // The gain of 0.01 keeps the glow far below 1. Near 1 the limit would flatten both results and
  // hide their ratio, which must be that of the sources: 0.8 / 4 = 0.2.
  bloomCPU(raw.data(), source.data(), W, H, {2}, {0.01f}, false, settings);
  bloomCPU(encoded.data(), source.data(), W, H, {2}, {0.01f}, true, settings);
  EXPECT_NEAR(pixel(encoded, 32, 24)[0] / pixel(raw, 32, 24)[0], 0.8f / 4, 1e-4f);
}

TEST(BloomCpu, SameGlowOnOneAndManyThreads) {
  auto source = emptyPicture();
  // Seventeen shares no factor with 64, so the forty columns all differ and no source overwrites
  // another; the groups cycle through 1, 2 and 3.
  for (int i = 0; i < 40; ++i)
    emit(source, (i * 17) % W, (i * 11) % H, 0.1f * i, static_cast<float>(1 + i % 3));
  auto one = emptyPicture(), many = emptyPicture();
  core::setParallelThreadCount(1);
  bloomCPU(one.data(), source.data(), W, H, {4, 40, 400}, {1, 2, 0.5f});
  core::setParallelThreadCount(8);
  bloomCPU(many.data(), source.data(), W, H, {4, 40, 400}, {1, 2, 0.5f});
  core::setParallelThreadCount(0);
  // Compared exactly: the way rows are shared among threads must not change a single rounding.
  EXPECT_EQ(one, many);
}

} // namespace
} // namespace bloom_test
} // namespace tarn::q3d
