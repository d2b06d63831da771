#include "core/base/thread_pool.h"
#include "effects/tracer_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarn::effects::tracer {
namespace {

// Sets the process's thread count for one test and puts back the one before.
class OverlapThreads {
public:
  explicit OverlapThreads(int threads) { core::setParallelThreadCount(threads); }
  ~OverlapThreads() { core::setParallelThreadCount(before_); }
  OverlapThreads(const OverlapThreads&) = delete;
  OverlapThreads& operator=(const OverlapThreads&) = delete;

private:
  int before_ = core::parallelThreadCount();
};

// How often each row was done.
struct RowTally {
  explicit RowTally(int rows) : counts(std::make_unique<std::atomic<int>[]>(std::size_t(rows))) {
    for (int y = 0; y < rows; ++y)
      counts[std::size_t(y)] = 0;
  }
  void add(int first, int last) {
    for (int y = first; y < last; ++y)
      ++counts[std::size_t(y)];
    done += last - first;
  }
  std::unique_ptr<std::atomic<int>[]> counts;
  std::atomic<int> done{0};
};

// Waits until `ready` holds, for at most a few seconds.
template <class Ready> bool waitFor(const Ready& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The rows done are those from the first on, each once, and they are done
// while the serial part runs: it sees them finish before it returns.
TEST(TracerOverlap, RowsFromTheFirstOnEachOnceWhileTheSerialPartRuns) {
  const struct { int threads, rows; } cases[] = {{2, 1}, {4, 3}, {4, 1000}, {8, 20000}};
  for (const auto& c : cases) {
    OverlapThreads threads(c.threads);
    RowTally tally(c.rows);
    RowOverlap overlap;
    int serialRuns = 0;
    bool sawRows = false;
    const int done = overlap.run(
        c.rows,
        [&] {
          ++serialRuns;
          sawRows = waitFor([&] { return tally.done.load() > 0; });
        },
        [&](int first, int last) { tally.add(first, last); });
    const std::string name = std::to_string(c.rows) + " rows, " + std::to_string(c.threads);
    EXPECT_EQ(serialRuns, 1) << name;
    EXPECT_TRUE(sawRows) << name;
    ASSERT_GE(done, 1) << name;
    ASSERT_LE(done, c.rows) << name;
    EXPECT_EQ(tally.done.load(), done) << name;
    for (int y = 0; y < c.rows; ++y)
      ASSERT_EQ(tally.counts[std::size_t(y)].load(), y < done ? 1 : 0) << name << ", row " << y;
  }
}

// Once the serial part has returned, no band starts: rows left are left to
// the caller rather than waited for.
TEST(TracerOverlap, StopsHandingOutRowsWhenTheSerialPartReturns) {
  OverlapThreads threads(4);
  const int rows = 1 << 20;
  RowTally tally(rows);
  RowOverlap overlap;
  const int done = overlap.run(
      rows, [&] { waitFor([&] { return tally.done.load() > 0; }); },
      [&](int first, int last) {
        // Rows that take a while, so that all of them would take seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
        while (std::chrono::steady_clock::now() < until) {
        }
        tally.add(first, last);
      });
  EXPECT_LT(done, rows);
  EXPECT_EQ(tally.done.load(), done);
}

// A throwing serial part or band is rethrown once every thread has left,
// and stops the others from starting bands; no row is done twice.
TEST(TracerOverlap, RethrowsAndStopsWhenAPieceThrows) {
  OverlapThreads threads(4);
  const int rows = 1 << 20;
  RowOverlap overlap; // used again after each failure
  for (const bool serialThrows : {true, false}) {
    RowTally tally(rows);
    std::atomic<bool> thrown{false};
    std::atomic<int> running{0};
    const auto run = [&] {
      overlap.run(
          rows,
          [&] {
            waitFor([&] { return tally.done.load() > 0; });
            if (serialThrows) {
              thrown = true;
              throw std::runtime_error("serial");
            }
            // Stays until a band has thrown, so only that can stop the rows.
            waitFor([&] { return thrown.load(); });
          },
          [&](int first, int last) {
            ++running;
            if (!serialThrows && first >= 64) {
              thrown = true;
              --running;
              throw std::runtime_error("band");
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
            while (std::chrono::steady_clock::now() < until) {
            }
            tally.add(first, last);
            --running;
          });
    };
    EXPECT_THROW(run(), std::runtime_error) << serialThrows;
    EXPECT_EQ(running.load(), 0) << serialThrows; // nobody is still in a band
    EXPECT_LT(tally.done.load(), rows) << serialThrows;
    for (int y = 0; y < rows; ++y)
      ASSERT_LE(tally.counts[std::size_t(y)].load(), 1) << serialThrows << ", row " << y;
  }
  // It serves the next frame as before.
  RowTally after(1000);
  const int done = overlap.run(
      1000, [&] { waitFor([&] { return after.done.load() > 0; }); },
      [&](int first, int last) { after.add(first, last); });
  EXPECT_GE(done, 1);
  EXPECT_EQ(after.done.load(), done);
}

// On one thread, and inside parallel work, nothing is overlapped: the
// serial part runs alone and the caller does every row.
TEST(TracerOverlap, OnOneThreadOnlyTheSerialPartRuns) {
  for (const bool inside : {false, true}) {
    OverlapThreads threads(inside ? 4 : 1);
    RowOverlap overlap;
    int serialRuns = 0, rowsDone = 0, done = -1;
    const auto call = [&] {
      done = overlap.run(
          100, [&] { ++serialRuns; }, [&](int first, int last) { rowsDone += last - first; });
    };
    if (inside)
      core::parallelFor(1, 1, [&](std::int64_t, std::int64_t) { call(); });
    else
      call();
    EXPECT_EQ(serialRuns, 1) << inside;
    EXPECT_EQ(rowsDone, 0) << inside;
    EXPECT_EQ(done, 0) << inside;
  }
}

} // namespace
} // namespace tarn::effects::tracer
