/*
 * Checks what callers of parallelFor may rely on: each index runs once, a limit of one thread
 * keeps order, nested calls stay on their thread, and an exception reaches the caller. The pool
 * size is global state, so tests that depend on it hold a PoolSize for as long as they use the
 * pool.
 */
#include "q3d/parallel.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarn::q3d {
namespace parallel_test {
namespace {

// Restores the pool's default size when a test ends.
struct PoolSize {
  explicit PoolSize(int threads) { core::setParallelThreadCount(threads); }
  // Sets 0 for the default and does not remember the earlier size, so an inner PoolSize would also
  // undo an outer one.
  ~PoolSize() { core::setParallelThreadCount(0); }
};

TEST(Q3dParallelFor, NonPositiveCountCallsNothing) {
  for (int count : {0, -1, -1000}) {
    std::atomic<int> calls{0};
    parallelFor(count, [&](int) { ++calls; });
    EXPECT_EQ(calls.load(), 0) << count;
  }
}

TEST(Q3dParallelFor, EveryIndexRunsOnce) {
  for (int poolThreads : {1, 0, 8}) {
    PoolSize size(poolThreads);
    // Tries every count up to 20, where there may be fewer indices than threads, then steps by 37
    // up to 982.
    for (int count = 1; count <= 1000; count += count < 20 ? 1 : 37) {
      // make_unique value-initialises the array, so every counter starts at zero.
      auto hits = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(count));
      parallelFor(count, [&](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); });
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), 1)
            << "index " << i << " of " << count << ", pool " << poolThreads;
    }
  }
}

TEST(Q3dParallelFor, OneThreadRunsInOrderOnTheCaller) {
  PoolSize size(8);
  std::vector<int> order;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  parallelFor(
      1000,
      [&](int i) {
        // The vector and the flag have no lock; the limit of one thread, passed last, is what
        // allows that even with a pool of eight.
        order.push_back(i);
        elsewhere |= std::this_thread::get_id() != caller;
      },
      1);
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(elsewhere);
}

TEST(Q3dParallelFor, NestedCallRunsInlineOnTheTasksThread) {
  PoolSize size(4);
  std::atomic<int> inner{0};
  std::atomic<int> strayed{0};
  parallelFor(16, [&](int) {
    const auto outer = std::this_thread::get_id();
    // An inner call that queued its work and waited could leave every pool thread waiting for
    // another, so all 50 inner tasks must stay on the outer task's thread.
    parallelFor(50, [&](int) {
      ++inner;
      if (std::this_thread::get_id() != outer) ++strayed;
    });
  });
  EXPECT_EQ(inner.load(), 16 * 50);
  EXPECT_EQ(strayed.load(), 0);
}

TEST(Q3dParallelFor, ThrowingTaskIsReportedToTheCaller) {
  for (int poolThreads : {1, 4}) {
    PoolSize size(poolThreads);
    std::atomic<int> after{0};
    EXPECT_THROW(parallelFor(200,
                             [&](int i) {
                               // Only index 3 throws; how many of the other indices still run is
                               // left open.
                               if (i == 3) throw std::runtime_error("tile failed");
                               ++after;
                             }),
                 std::runtime_error)
        << poolThreads;
    // The pool still serves whole calls afterwards.
    std::atomic<int> calls{0};
    parallelFor(100, [&](int) { ++calls; });
    EXPECT_EQ(calls.load(), 100);
  }
}

} // namespace
} // namespace parallel_test
} // namespace tarn::q3d
