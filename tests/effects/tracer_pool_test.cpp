#include "core/base/thread_pool.h"
#include "effects/tracer_blur.h"
#include "effects/tracer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::effects::tracer {
namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Sets the process's thread count for one test and restores the default.
struct ThreadCount {
  explicit ThreadCount(int threads) { core::setParallelThreadCount(threads); }
  ~ThreadCount() { core::setParallelThreadCount(0); }
};

// The ranges of one job of `rows` rows and the distinct threads that ran
// them, each range pausing first so that every worker taking part reaches one.
struct Job {
  Ranges ranges;
  std::vector<std::thread::id> threads;
};
Job runJob(int rows, std::chrono::microseconds pause = {}) {
  std::mutex lock;
  Job job;
  runRanges(rows, [&](int first, int last) {
    std::this_thread::sleep_for(pause);
    std::lock_guard guard(lock);
    job.ranges.emplace_back(first, last);
    job.threads.push_back(std::this_thread::get_id());
  });
  std::sort(job.ranges.begin(), job.ranges.end());
  std::sort(job.threads.begin(), job.threads.end());
  job.threads.erase(std::unique(job.threads.begin(), job.threads.end()), job.threads.end());
  return job;
}

// Every row once, in ranges of about a quarter of a thread's share, on no
// more threads than the process allows (the calling thread alone at 1).
TEST(TracerRowPool, RangesCoverEachRowOnceOnTheThreadsAllowed) {
  const struct {
    int rows, threads;
    std::size_t longest;
  } cases[] = {{10, 2, 2}, {3, 2, 1},     {40, 1, 10}, {40, 3, 4},
               {1, 8, 1},  {1081, 8, 34}, {0, 4, 0},   {-4, 4, 0}};
  for (const auto& c : cases) {
    const ThreadCount limit(c.threads);
    // Long enough that every idle worker would reach the job.
    const Job job = runJob(c.rows, std::chrono::microseconds(200));
    int next = 0;
    for (const auto& [first, last] : job.ranges) {
      EXPECT_EQ(first, next) << c.rows << " rows on " << c.threads;
      EXPECT_LE(std::size_t(last - first), c.longest) << c.rows << " rows on " << c.threads;
      next = last;
    }
    EXPECT_EQ(next, std::max(c.rows, 0)) << c.rows << " rows on " << c.threads;
    EXPECT_LE(job.threads.size(), std::size_t(c.threads)) << c.rows << " rows on " << c.threads;
    if (c.threads == 1 || c.rows == 1) {
      ASSERT_EQ(job.threads.size(), 1u);
      EXPECT_EQ(job.threads[0], std::this_thread::get_id());
    }
  }
}

// A staged job: every piece runs once, and none starts before the stage
// before it has wholly finished, whatever the threads taking part.
TEST(TracerRowPool, StagesRunInOrderEachPieceOnce) {
  const int pieces[] = {5, 0, 17, 1, 9};
  const int stageCount = int(std::size(pieces));
  for (int count : {1, 2, 8}) {
    const ThreadCount limit(count);
    std::vector<std::vector<std::atomic<int>>> runs;
    std::vector<std::atomic<int>> finished(static_cast<std::size_t>(stageCount));
    std::atomic<bool> early{false}, elsewhere{false};
    const std::thread::id caller = std::this_thread::get_id();
    for (int n : pieces)
      runs.emplace_back(std::size_t(n));
    std::vector<Stage> stages;
    for (int s = 0; s < stageCount; ++s)
      stages.push_back({pieces[s], [&, s](int i) {
                          if (s > 0 && finished[std::size_t(s - 1)] != pieces[s - 1]) early = true;
                          if (count == 1 && std::this_thread::get_id() != caller) elsewhere = true;
                          std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 3)));
                          ++runs[std::size_t(s)][std::size_t(i)];
                          ++finished[std::size_t(s)];
                        }});
    runStages(stages);
    EXPECT_FALSE(early) << count;
    EXPECT_FALSE(elsewhere) << count;
    for (int s = 0; s < stageCount; ++s)
      for (const auto& r : runs[std::size_t(s)])
        EXPECT_EQ(r, 1) << count << " threads, stage " << s;
  }
}

// Staged jobs and row jobs posted from inside parallel work (an effect
// running in a band of the renderer's rows) run wholly on that thread: a
// stage's waiting threads would otherwise wait on workers busy with the
// outer job.
TEST(TracerRowPool, JobsInsideParallelWorkRunInlineOnTheirThread) {
  const ThreadCount all(4);
  std::atomic<int> strangers{0}, pieces{0}, rows{0};
  core::parallelFor(8, 1, [&](std::int64_t, std::int64_t) {
    EXPECT_EQ(threadsTakingPart(), 1);
    const auto outer = std::this_thread::get_id();
    const auto mine = [&] {
      if (std::this_thread::get_id() != outer) ++strangers;
    };
    const auto piece = [&](int) {
      mine();
      ++pieces;
    };
    runStages({{6, piece}, {3, piece}});
    parallelRows(50, [&](int) {
      mine();
      ++rows;
    });
  });
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(pieces, 8 * 9);
  EXPECT_EQ(rows, 8 * 50);
}

TEST(TracerRowPool, AStageThatThrowsEndsTheJobAndReachesThePoster) {
  std::atomic<int> after{0};
  const std::vector<Stage> stages = {{6,
                                      [](int i) {
                                        if (i == 4)
                                          throw std::runtime_error("no memory for the strip");
                                      }},
                                     {6, [&](int) { ++after; }}};
  EXPECT_THROW(runStages(stages), std::runtime_error);
  EXPECT_EQ(after, 0);
  std::atomic<int> ran{0};
  runStages({{3, [&](int) { ++ran; }}});
  EXPECT_EQ(ran, 3);
}

TEST(TracerRowPool, ARangeThatThrowsReachesThePosterAndThePoolGoesOn) {
  const ThreadCount all(4);
  std::vector<std::atomic<int>> seen(40);
  const auto job = [&](int first, int last) {
    if (first <= 13 && 13 < last) throw std::runtime_error("no memory for the column");
    for (int y = first; y < last; ++y)
      ++seen[std::size_t(y)];
  };
  EXPECT_THROW(runRanges(40, job), std::runtime_error);
  EXPECT_EQ(seen[13], 0);
  for (const auto& s : seen)
    EXPECT_LE(s.load(), 1);
  EXPECT_EQ(runJob(2).ranges, (Ranges{{0, 1}, {1, 2}}));
}

// The mean of the (2r + 1)² window with edge samples repeated, in double.
std::vector<float> referenceBlur(const std::vector<float>& plane, int w, int h, int r) {
  std::vector<float> out(plane.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
          sum += plane[std::size_t(sy * w + sx)];
        }
      out[std::size_t(y * w + x)] = float(sum / double((2 * r + 1) * (2 * r + 1)));
    }
  return out;
}

TEST(TracerPlaneBlur, MatchesTheWindowMeanWithRepeatedEdges) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0, 1);
  const struct {
    int w, h, r;
  } cases[] = {{9, 7, 1}, {33, 20, 4}, {1, 12, 2}, {12, 1, 3}, {5, 4, 9}};
  for (const auto& c : cases) {
    std::vector<float> plane(std::size_t(c.w * c.h));
    for (float& v : plane)
      v = value(random);
    const std::vector<float> expected = referenceBlur(plane, c.w, c.h, c.r);
    blurPlane(plane.data(), c.w, c.h, c.r);
    for (std::size_t i = 0; i < plane.size(); ++i)
      ASSERT_NEAR(plane[i], expected[i], 1e-5) << c.w << "x" << c.h << " r" << c.r << " at " << i;
  }
}

// The plane blur is exactly a blur of every row and then of every column by
// boxBlurLine, value for value, however the work is split.
TEST(TracerPlaneBlur, EqualsEachRowThenEachColumnBlurredAsALine) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0, 1);
  const struct {
    int w, h, r;
  } cases[] = {{384, 216, 4}, {1, 12, 2}, {12, 1, 3}, {70, 9, 9}, {64, 5, INT_MAX}, {301, 17, 1}};
  for (const auto& c : cases) {
    std::vector<float> plane(std::size_t(c.w * c.h));
    for (float& v : plane)
      v = value(random);
    const std::size_t w = std::size_t(c.w), h = std::size_t(c.h);
    std::vector<float> rows(plane.size()), expected(plane.size());
    for (std::size_t y = 0; y < h; ++y)
      boxBlurLine(plane.data() + y * w, rows.data() + y * w, c.w, c.r);
    std::vector<float> column(h), blurred(h);
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t y = 0; y < h; ++y)
        column[y] = rows[y * w + x];
      boxBlurLine(column.data(), blurred.data(), c.h, c.r);
      for (std::size_t y = 0; y < h; ++y)
        expected[y * w + x] = blurred[y];
    }
    blurPlane(plane.data(), c.w, c.h, c.r);
    EXPECT_EQ(plane, expected) << c.w << "x" << c.h << " r" << c.r;
  }
}

// The line blur gives, bit for bit, the running sum that holds every index
// within the line, for windows narrower and wider than the line and every
// split of a line into its ends and middle.
TEST(TracerPlaneBlur, LineEqualsTheRunningSumWithEveryIndexHeld) {
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(-1, 1);
  for (int count = 1; count <= 24; ++count)
    for (int r = 1; r <= count + 2; ++r) {
      std::vector<float> line(static_cast<std::size_t>(count));
      for (float& v : line)
        v = value(random);
      const auto at = [&](int k) { return line[std::size_t(std::clamp(k, 0, count - 1))]; };
      std::vector<float> expected(line.size());
      float sum = 0;
      if (r < count) {
        for (int k = -r; k <= r; ++k)
          sum += at(k);
      } else {
        double total = double(r) * line[0] + double(r - count + 1) * line.back();
        for (float v : line)
          total += v;
        sum = float(total);
      }
      for (int j = 0; j < count; ++j) {
        expected[std::size_t(j)] = sum * (1.0f / float(2 * r + 1));
        sum += at(j + r + 1) - at(j - r);
      }
      std::vector<float> out(line.size());
      boxBlurLine(line.data(), out.data(), count, r);
      ASSERT_EQ(out, expected) << count << " values, radius " << r;
    }
}

// Lines blurred together, four side by side and the rest alone, give the
// bits of each line blurred alone; the values between the lines (the
// stride's slack) stay untouched.
TEST(TracerPlaneBlur, LinesTogetherEqualEachLineAlone) {
  std::mt19937 random(23);
  std::uniform_real_distribution<float> value(-1, 1);
  const struct {
    int lines, count, radius;
  } cases[] = {{1, 7, 2},       {4, 30, 4},  {5, 30, 4}, {9, 384, 4}, {7, 5, 9}, {8, 12, 0},
               {6, 3, INT_MAX}, {11, 64, 1}, {4, 13, 2}, {4, 10, 2},  {4, 9, 2}, {8, 40, 3}};
  for (const auto& c : cases) {
    const std::size_t stride = std::size_t(c.count) + 3;
    std::vector<float> source(stride * std::size_t(c.lines));
    for (float& v : source)
      v = value(random);
    std::vector<float> expected(source.size(), 7.0f), got(source.size(), 7.0f);
    for (int line = 0; line < c.lines; ++line)
      boxBlurLine(source.data() + std::size_t(line) * stride,
                  expected.data() + std::size_t(line) * stride, c.count, c.radius);
    boxBlurLines(source.data(), got.data(), c.lines, c.count, stride, c.radius);
    EXPECT_EQ(got, expected) << c.lines << " lines of " << c.count << ", radius " << c.radius;
  }
}

TEST(TracerPlaneBlur, SingleSampleAndConstantPlanes) {
  std::vector<float> spot(25, 0.0f);
  spot[12] = 1.0f;
  blurPlane(spot.data(), 5, 5, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_NEAR(spot[std::size_t(y * 5 + x)], inside ? 1.0f / 9.0f : 0.0f, 1e-7) << x << "," << y;
    }
  for (int radius : {1, 6, 1000, INT_MAX}) {
    std::vector<float> flat(48, 0.375f);
    blurPlane(flat.data(), 8, 6, radius);
    for (float v : flat)
      ASSERT_NEAR(v, 0.375f, 1e-6) << radius;
  }
  for (int radius : {0, -3}) {
    std::vector<float> plane = {1, 2, 3, 4};
    blurPlane(plane.data(), 2, 2, radius);
    EXPECT_EQ(plane, (std::vector<float>{1, 2, 3, 4}));
  }
}

TEST(TracerPlaneBlur, HugeRadiusWeighsTheEnds) {
  // Beyond the line every window is the line with its ends repeated, so the
  // result tends to the mean of the two end samples.
  const float line[] = {0, 10, 10, 10, 2};
  float out[5] = {};
  boxBlurLine(line, out, 5, INT_MAX);
  for (float v : out)
    EXPECT_NEAR(v, 1.0f, 1e-3);
  boxBlurLine(line, out, 5, 0);
  EXPECT_TRUE(std::equal(out, out + 5, line));
}

} // namespace
} // namespace tarn::effects::tracer
