/*
 * Checks the area-averaging reduction of four-channel float pictures at three levels: the weight
 * lists for one axis, whole reduced pictures, and the split of rows into bands that run on
 * threads. Sources come from picture(), and results are held against values worked out by hand or
 * against a second run. The thread count outlives a test, so the tests that change it set it back
 * to 0 as their last step.
 */
#include "render/engine3d/area_downsample.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace tarn::render {
namespace {

// expected[i] holds the sources that destination i covers, in rising order, each weight being a
// share of that destination.
struct ListCase {
  int src, dst;
  std::vector<std::vector<AreaWeight>> expected;
};

// From 3 to 2 each destination spans 1.5 sources: the first takes all of source 0, 1 / 1.5 = 2/3,
// and half of source 1, 0.5 / 1.5 = 1/3. A source merely touched at its edge must not be listed,
// hence two entries each for 4 to 2.
TEST(AreaWeights, ListsTheCoveredSourcesWithTheirShares) {
  const ListCase cases[] = {
      {3, 2, {{{0, 2.0f / 3}, {1, 1.0f / 3}}, {{1, 1.0f / 3}, {2, 2.0f / 3}}}},
      {4, 2, {{{0, 0.5f}, {1, 0.5f}}, {{2, 0.5f}, {3, 0.5f}}}},
      {3, 3, {{{0, 1}}, {{1, 1}}, {{2, 1}}}},
      {5, 1, {{{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}}}},
  };
  for (const ListCase& c : cases) {
    const auto lists = areaWeights(c.src, c.dst);
    ASSERT_EQ(lists.size(), c.expected.size()) << c.src << " -> " << c.dst;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      ASSERT_EQ(lists[i].size(), c.expected[i].size()) << c.src << " -> " << c.dst << " at " << i;
      for (std::size_t k = 0; k < lists[i].size(); ++k) {
        EXPECT_EQ(lists[i][k].source, c.expected[i][k].source);
        EXPECT_NEAR(lists[i][k].weight, c.expected[i][k].weight, 1e-6f);
      }
    }
  }
}

TEST(AreaWeights, SumToOneAndStayInsideTheSource) {
  for (int src : {1, 7, 100, 1921})
    for (int dst : {1, 3, 64, 1000}) {
      if (dst > src) continue;
      const auto lists = areaWeights(src, dst);
      for (const auto& list : lists) {
        double sum = 0;
        // Starting at -1 lets source 0 pass the strict comparison, which also rules out negative
        // and repeated sources.
        int last = -1;
        for (const AreaWeight& e : list) {
          EXPECT_GT(e.source, last);
          EXPECT_LT(e.source, src);
          last = e.source;
          sum += e.weight;
        }
        // Up to 1921 rounded float weights are added, so the sum is only near 1.
        EXPECT_NEAR(sum, 1.0, 1e-5) << src << " -> " << dst;
      }
    }
}

// Pixels lie row by row with their four channels together. f is a plain function pointer, so the
// lambdas passed in cannot capture anything.
std::vector<float> picture(int w, int h, float (*f)(int, int, int)) {
  std::vector<float> p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k)
        p[(static_cast<std::size_t>(y) * w + x) * 4 + k] = f(x, y, k);
  return p;
}

TEST(AreaDownsample, ThreeToTwoMixesTheMiddleColumn) {
  // One row of three pixels whose channels hold 3, 6 and 9 (times k + 1).
  const auto src = picture(3, 1, [](int x, int, int k) { return 3.0f * (x + 1) * (k + 1); });
  // No average of these positive values gives -1, so a channel left unwritten shows up.
  std::vector<float> dst(2 * 4, -1);
  areaDownsample(src.data(), 3, 1, dst.data(), 2, 1);
  for (int k = 0; k < 4; ++k) {
    // For k = 0 the two pixels are 2 + 2 = 4 and 2 + 6 = 8.
    EXPECT_NEAR(dst[k], (3 * 2.0f / 3 + 6 / 3.0f) * (k + 1), 1e-5f);
    EXPECT_NEAR(dst[4 + k], (6 / 3.0f + 9 * 2.0f / 3) * (k + 1), 1e-5f);
  }
}

TEST(AreaDownsample, EqualSizesCopyAndConstantsStayConstant) {
  const auto ramp = picture(37, 70, [](int x, int y, int k) { return 0.01f * x + 0.3f * y + k; });
  std::vector<float> same(ramp.size());
  areaDownsample(ramp.data(), 37, 70, same.data(), 37, 70);
  // Compared without a tolerance: at equal sizes each float must come through unchanged.
  EXPECT_EQ(same, ramp);

  const auto flat = picture(97, 131, [](int, int, int k) { return 0.25f + 0.5f * k; });
  // The sizes include a single pixel, and 13 × 131, where only the width shrinks.
  for (const auto& [w, h] : {std::pair{50, 64}, {1, 1}, {97, 3}, {13, 131}}) {
    std::vector<float> dst(static_cast<std::size_t>(w) * h * 4);
    areaDownsample(flat.data(), 97, 131, dst.data(), w, h);
    for (std::size_t i = 0; i < dst.size(); ++i)
      ASSERT_NEAR(dst[i], 0.25f + 0.5f * static_cast<float>(i % 4), 1e-5f) << w << "x" << h;
  }
}

TEST(AreaDownsample, HalvingAveragesEachTwoByTwoBlock) {
  const auto src = picture(8, 100, [](int x, int y, int k) { return float(x * 7 + y * 3 + k); });
  std::vector<float> dst(4 * 50 * 4);
  areaDownsample(src.data(), 8, 100, dst.data(), 4, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 4; ++k) {
        // The four sources average to 14x + 6y + k + 5.
        const float expected =
            ((2 * x) * 7 + (2 * y) * 3 + k + (2 * x + 1) * 7 + (2 * y) * 3 + k + (2 * x) * 7 +
             (2 * y + 1) * 3 + k + (2 * x + 1) * 7 + (2 * y + 1) * 3 + k) /
            4.0f;
        ASSERT_NEAR(dst[(static_cast<std::size_t>(y) * 4 + x) * 4 + k], expected, 1e-4f);
      }
}

TEST(AreaDownsample, SameResultOnOneAndManyThreads) {
  const auto src = picture(301, 257, [](int x, int y, int k) {
    return std::sin(0.1f * x + 0.07f * y + k) + 0.001f * x * y;
  });
  std::vector<float> one(120 * 100 * 4), many(one.size());
  core::setParallelThreadCount(1);
  areaDownsample(src.data(), 301, 257, one.data(), 120, 100);
  core::setParallelThreadCount(8);
  areaDownsample(src.data(), 301, 257, many.data(), 120, 100);
  core::setParallelThreadCount(0);
  // Exact equality, so splitting the work may not change even the rounding.
  EXPECT_EQ(one, many);
}

// The band count fits min(threads, rows / 32, 8), but at least 1, and band i starts at i * rows /
// count rounded down: 100 rows on 8 threads give 3 bands, cut at 33 and 66. No rows give one empty
// band.
TEST(RowBands, CutsAtMostEightBandsOfAtLeast32Rows) {
  using Bands = std::vector<std::pair<std::int32_t, std::int32_t>>;
  const struct {
    int rows, threads;
    Bands expected;
  } cases[] = {
      {40, 16, {{0, 40}}},
      {1000,
       16,
       {{0, 125},
        {125, 250},
        {250, 375},
        {375, 500},
        {500, 625},
        {625, 750},
        {750, 875},
        {875, 1000}}},
      {0, 8, {{0, 0}}},
      {100, 8, {{0, 33}, {33, 66}, {66, 100}}},
      {1000, 1, {{0, 1000}}},
      {64, 0, {{0, 64}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rowBands(c.rows, c.threads), c.expected) << c.rows << " rows, " << c.threads;
}

TEST(RowBands, RunsEveryRowOnceAndNothingForNoRows) {
  core::setParallelThreadCount(8);
  for (int rows : {0, 1, 31, 64, 999}) {
    // Bands may run at the same time, so the counters are atomic.
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(rows));
    std::atomic<int> calls{0};
    runRowBands(rows, [&](std::int32_t begin, std::int32_t end) {
      ++calls;
      for (std::int32_t y = begin; y < end; ++y)
        ++hits[static_cast<std::size_t>(y)];
    });
    // Holds for 0 rows too: the callback must cope with an empty range.
    EXPECT_GE(calls.load(), 1);
    for (int y = 0; y < rows; ++y)
      ASSERT_EQ(hits[static_cast<std::size_t>(y)].load(), 1) << y << " of " << rows;
  }
  // An empty callback has to fail in the caller, even with several threads set.
  EXPECT_THROW(runRowBands(10, {}), std::bad_function_call);
  core::setParallelThreadCount(0);
}

} // namespace
} // namespace tarn::render
