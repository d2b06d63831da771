#include "core/base/thread_pool.h"
#include "cpu_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace tarn::core {
namespace {

// Restores the default thread count after each test.
class ThreadPool : public ::testing::Test {
protected:
  void TearDown() override {
    workerTakesJobHook().reset();
    workerStartsHook().reset();
    unsetenv("TARN_CPU_THREADS");
    setParallelThreadCount(0);
  }
};

// Holds every worker that takes up a job of `count` indices until released,
// and notes how many did.
class HeldWorkers {
public:
  explicit HeldWorkers(std::int64_t count) {
    // Every ticket of earlier work is taken before the hook is set: each
    // worker passes the set-up call once, after all it took before.
    runOnEveryThread([] {});
    workerTakesJobHook().set([this, count](std::int64_t jobCount) {
      if (jobCount != count) return;
      std::unique_lock lock(mutex_);
      ++taken_;
      released_.wait(lock, [&] { return open_; });
    });
  }
  ~HeldWorkers() {
    release();
    workerTakesJobHook().reset();
    runOnEveryThread([] {}); // no worker is left inside the hook
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

  // Workers that took up the job, once every ticket handed out is taken.
  int takenOnceSettled() {
    release();
    runOnEveryThread([] {});
    std::lock_guard lock(mutex_);
    return taken_;
  }

private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  int taken_ = 0;
};

TEST_F(ThreadPool, EveryIndexRunsExactlyOnce) {
  struct Case {
    std::int64_t count, grain;
    int threads;
  };
  const Case cases[] = {{0, 1, 4},    {1, 1, 4},       {7, 3, 2},     {1000, 1, 8},
                        {1000, 7, 3}, {1000, 5000, 8}, {4097, 64, 1}, {100, 0, 4}};
  for (const auto& c : cases) {
    setParallelThreadCount(c.threads);
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.count));
    parallelFor(c.count, c.grain, [&](std::int64_t begin, std::int64_t end) {
      EXPECT_LE(end - begin, std::max<std::int64_t>(c.grain, 1));
      for (std::int64_t i = begin; i < end; ++i)
        hits[static_cast<std::size_t>(i)]++;
    });
    for (std::int64_t i = 0; i < c.count; ++i)
      ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1)
          << "count " << c.count << " grain " << c.grain << " index " << i;
  }
}

TEST_F(ThreadPool, WorkIsSharedAmongThreads) {
  setParallelThreadCount(4);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  parallelFor(64, 1, [&](std::int64_t, std::int64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), 4u);
}

TEST_F(ThreadPool, HeldBackWorkersNeverKeepTheCallerWaiting) {
  // Index counts no other work in the test uses, so the hook sees only these.
  struct Case {
    std::int64_t count, grain;
    bool shrinking;
    int threads, mostWoken;
  };
  const Case cases[] = {
      {1001, 1, false, 8, 7},    // many chunks: every other thread may wake
      {1003, 334, false, 8, 3},  // four chunks: three are left to others
      {1005, 600, false, 8, 1},  // two chunks: one worker at most
      {1007, 2000, false, 8, 0}, // one chunk wakes nobody
      {1009, 1, true, 4, 3},     // shrinking bands
      {2, 1, true, 8, 1},        // two rows: the caller takes one first
  };
  for (const auto& c : cases) {
    setParallelThreadCount(c.threads);
    HeldWorkers held(c.count);
    const auto caller = std::this_thread::get_id();
    std::vector<int> hits(static_cast<std::size_t>(c.count), 0);
    std::atomic<int> strangers{0};
    const auto mark = [&](std::int64_t begin, std::int64_t end) {
      if (std::this_thread::get_id() != caller) strangers++;
      for (std::int64_t i = begin; i < end; ++i)
        hits[static_cast<std::size_t>(i)]++;
    };
    // With every worker held before it claims anything, the job can only
    // finish if the caller never sleeps while a chunk is unclaimed.
    if (c.shrinking)
      parallelForRowsShrinking(static_cast<int>(c.count), [&](int y0, int y1) { mark(y0, y1); });
    else
      parallelFor(c.count, c.grain, mark);
    EXPECT_EQ(strangers, 0) << "count " << c.count;
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), c.count) << "count " << c.count;
    EXPECT_LE(held.takenOnceSettled(), c.mostWoken) << "count " << c.count;
  }
}

// The poster wakes one worker and the workers wake the rest: a job with
// work for every thread reaches every sleeping worker, although each holds
// on before claiming anything until all have come (or a guard of seconds
// runs out).
TEST_F(ThreadPool, AJobReachesEverySleepingWorker) {
  setParallelThreadCount(8);
  runOnEveryThread([] {}); // seven workers, all asleep
  for (int round = 0; round < 3; ++round) {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    workerTakesJobHook().set([&](std::int64_t jobCount) {
      if (jobCount != 1013) return;
      std::unique_lock lock(mutex);
      ++count;
      arrived.notify_all();
      arrived.wait_until(lock, guard, [&] { return count >= 7; });
    });
    std::atomic<int> ran{0};
    parallelFor(1013, 1, [&](std::int64_t, std::int64_t) { ran++; });
    EXPECT_EQ(ran, 1013);
    {
      std::unique_lock lock(mutex);
      arrived.wait_until(lock, guard, [&] { return count >= 7; });
      EXPECT_EQ(count, 7) << "round " << round;
    }
    runOnEveryThread([] {}); // every worker out of the hook before it goes
    workerTakesJobHook().reset();
  }
}

TEST_F(ThreadPool, TheCallerRunsTheFirstChunkBeforeAnyWorkerJoins) {
  setParallelThreadCount(8);
  for (int round = 0; round < 200; ++round) {
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> firstOnCaller{false};
    // A worker woken before the caller claimed anything would take the first
    // chunk now and then.
    parallelFor(16, 1, [&](std::int64_t begin, std::int64_t) {
      if (begin == 0) firstOnCaller = std::this_thread::get_id() == caller;
    });
    ASSERT_TRUE(firstOnCaller) << "round " << round;
  }
}

TEST_F(ThreadPool, ResultsEqualSerialForRandomSizes) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 60; ++round) {
    const std::int64_t count = std::uniform_int_distribution<std::int64_t>(1, 5000)(random);
    const std::int64_t grain = std::uniform_int_distribution<std::int64_t>(1, 700)(random);
    const int threads = std::uniform_int_distribution<int>(1, 12)(random);
    const bool shrinking = round % 3 == 0;
    setParallelThreadCount(threads);
    std::vector<std::uint64_t> values(static_cast<std::size_t>(count)), parallel(values.size());
    for (auto& v : values)
      v = random();
    // Each output from its own index, as every caller of the pool writes.
    const auto mix = [&](std::int64_t i) {
      const std::uint64_t left = i > 0 ? values[static_cast<std::size_t>(i - 1)] : 0;
      return values[static_cast<std::size_t>(i)] * 0x9E3779B97F4A7C15ull ^ (left >> 7);
    };
    const auto fill = [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i)
        parallel[static_cast<std::size_t>(i)] = mix(i);
    };
    if (shrinking)
      parallelForRowsShrinking(static_cast<int>(count), [&](int y0, int y1) { fill(y0, y1); });
    else
      parallelFor(count, grain, fill);
    for (std::int64_t i = 0; i < count; ++i)
      ASSERT_EQ(parallel[static_cast<std::size_t>(i)], mix(i))
          << "count " << count << " grain " << grain << " threads " << threads << " index " << i;
  }
}

TEST_F(ThreadPool, NestedCallRunsInlineOnTheSameThread) {
  setParallelThreadCount(4);
  std::atomic<int> inner{0};
  std::atomic<int> strangers{0};
  parallelFor(8, 1, [&](std::int64_t, std::int64_t) {
    EXPECT_TRUE(insideParallelWork());
    const auto outer = std::this_thread::get_id();
    parallelFor(100, 1, [&](std::int64_t, std::int64_t) {
      if (std::this_thread::get_id() != outer) strangers++;
      inner++;
    });
  });
  EXPECT_EQ(inner, 800);
  EXPECT_EQ(strangers, 0);
  EXPECT_FALSE(insideParallelWork());

  // Work run on this thread alone keeps its row splits on it too.
  strangers = 0;
  const auto caller = std::this_thread::get_id();
  runOnThisThreadAlone([&] {
    parallelForRows(64, [&](int, int) {
      if (std::this_thread::get_id() != caller) strangers++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1)); // time for workers to join
    });
  });
  EXPECT_EQ(strangers, 0);
  EXPECT_FALSE(insideParallelWork());
}

// The processor time of every pool worker's thread, summed.
class WorkerClocks {
public:
  WorkerClocks() {
    const auto caller = std::this_thread::get_id();
    runOnEveryThread([&] {
      if (std::this_thread::get_id() == caller) return;
      clockid_t clock{};
      ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
      std::lock_guard lock(mutex_);
      clocks_.push_back(clock);
    });
  }
  std::size_t count() const { return clocks_.size(); }
  std::chrono::nanoseconds total() const {
    std::chrono::nanoseconds sum{0};
    for (clockid_t clock : clocks_)
      sum += tarn::testing::cpuTimeOf(clock);
    return sum;
  }

private:
  std::mutex mutex_;
  std::vector<clockid_t> clocks_;
};

// Idle workers sleep: between bursts of work they take no processor time
// from whatever else runs on the machine (a worker that watched for work
// would use a whole core for as long as it watched). Bursts of jobs too
// small for every worker keep the workers left out watching while they
// last; those too must sleep once the jobs stop.
TEST_F(ThreadPool, IdleWorkersTakeNoProcessorTime) {
  setParallelThreadCount(8);
  for (const std::int64_t chunks : {64, 2}) {
    std::atomic<std::int64_t> sink{0};
    const auto burst = [&] {
      for (int job = 0; job < 200; ++job)
        parallelFor(chunks, 1, [&](std::int64_t begin, std::int64_t) { sink += begin; });
    };
    burst();
    const WorkerClocks workers;
    ASSERT_GE(workers.count(), 7u); // earlier tests may have started more
    for (int round = 0; round < 2; ++round) {
      burst();
      const auto before = workers.total();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto idle = workers.total() - before;
      // Bounded loosely: a wake-up or two costs microseconds, a watch costs
      // the whole second on every worker.
      EXPECT_LT(idle, std::chrono::milliseconds(50)) << chunks << " chunks, round " << round;
    }
    EXPECT_EQ(sink, 3 * 200 * ((chunks - 1) * chunks / 2)); // every burst ran whole
  }
}

TEST_F(ThreadPool, FirstErrorReachesTheCallerAfterAllChunksStop) {
  for (int threads : {1, 4}) {
    setParallelThreadCount(threads);
    std::atomic<int> running{0};
    EXPECT_THROW(parallelFor(200, 1,
                             [&](std::int64_t begin, std::int64_t) {
                               running++;
                               if (begin == 17) throw std::runtime_error("chunk 17 failed");
                               running--;
                             }),
                 std::runtime_error);
    // Only the failed chunk is left counted: nothing still runs after the call.
    EXPECT_EQ(running, 1);
    // The pool still works afterwards.
    std::atomic<int> sum{0};
    parallelFor(10, 1, [&](std::int64_t begin, std::int64_t) { sum += int(begin); });
    EXPECT_EQ(sum, 45);
  }
}

TEST_F(ThreadPool, CallersOnSeveralThreadsEachGetTheirOwnResult) {
  setParallelThreadCount(3);
  std::vector<std::int64_t> totals(4, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::atomic<std::int64_t> sum{0};
        parallelFor(1000, 13, [&](std::int64_t b, std::int64_t e) {
          for (std::int64_t i = b; i < e; ++i)
            sum += i * (t + 1);
        });
        totals[static_cast<std::size_t>(t)] += sum;
      }
    });
  for (auto& c : callers)
    c.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(totals[static_cast<std::size_t>(t)], 50 * 499500 * (t + 1));
}

TEST_F(ThreadPool, TilesAndRowsCoverTheRectangleOnce) {
  setParallelThreadCount(3);
  const int width = 37, height = 23;
  for (int tile : {1, 5, 16, 64}) {
    std::vector<std::atomic<int>> hits(width * height);
    parallelForTiles(width, height, tile, tile + 1, [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          hits[static_cast<std::size_t>(y * width + x)]++;
    });
    for (auto& h : hits)
      ASSERT_EQ(h, 1) << "tile " << tile;
  }
  std::vector<std::atomic<int>> rows(height);
  parallelForRows(height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      rows[static_cast<std::size_t>(y)]++;
  });
  for (auto& r : rows)
    EXPECT_EQ(r, 1);
}

TEST_F(ThreadPool, ShrinkingBandsCoverEveryRowOnceAndEndShort) {
  struct Case {
    int height, threads, leastRows;
  };
  const Case cases[] = {{1, 4, 1},     {5, 8, 1},   {23, 3, 1},     {1080, 8, 1},
                        {1081, 3, 1},  {300, 1, 1}, {1000, 8, 40},  {100, 8, 100},
                        {101, 8, 100}, {9, 8, 0},   {1080, 8, 2000}};
  for (const auto& c : cases) {
    setParallelThreadCount(c.threads);
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::pair<int, int>> bands;
    std::set<std::thread::id> threads;
    std::vector<std::atomic<int>> rows(static_cast<std::size_t>(c.height));
    parallelForRowsShrinking(
        c.height,
        [&](int y0, int y1) {
          for (int y = y0; y < y1; ++y)
            rows[static_cast<std::size_t>(y)]++;
          std::lock_guard lock(mutex);
          bands.emplace_back(y0, y1);
          threads.insert(std::this_thread::get_id());
        },
        c.leastRows);
    const std::string where = "height " + std::to_string(c.height) + " threads " +
                              std::to_string(c.threads) + " least " + std::to_string(c.leastRows);
    for (auto& r : rows)
      ASSERT_EQ(r, 1) << where;
    std::sort(bands.begin(), bands.end());
    const int least = std::max(c.leastRows, 1);
    if (c.threads == 1 || c.height <= least) {
      // One band, on the calling thread.
      EXPECT_EQ(bands.size(), 1u) << where;
      EXPECT_EQ(threads, std::set<std::thread::id>{caller}) << where;
      continue;
    }
    // No band is longer than four per thread would make it (or than the
    // least when that is more), none is longer than the one before, none
    // but the last is shorter than the least, and the last is no longer.
    const int first = std::max((c.height + 4 * c.threads - 1) / (4 * c.threads), least);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const int length = bands[i].second - bands[i].first;
      EXPECT_LE(length, first) << where << " band " << i;
      if (i > 0) {
        EXPECT_LE(length, bands[i - 1].second - bands[i - 1].first) << where << " band " << i;
      }
      if (i + 1 < bands.size()) {
        EXPECT_GE(length, least) << where << " band " << i;
      }
    }
    EXPECT_LE(bands.back().second - bands.back().first, least) << where;
  }
}

thread_local bool tSetUp = false;

TEST_F(ThreadPool, EveryThreadIsSetUpOnceAndOneAtATime) {
  setParallelThreadCount(4);
  std::mutex mutex;
  std::multiset<std::thread::id> ran;
  std::atomic<int> active{0}, mostActive{0};
  runOnEveryThread([&] {
    const int now = ++active;
    mostActive = std::max(mostActive.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard lock(mutex);
      ran.insert(std::this_thread::get_id());
    }
    tSetUp = true;
    --active;
  });
  EXPECT_EQ(mostActive, 1);
  EXPECT_GE(ran.size(), 4u);
  EXPECT_EQ(ran.count(std::this_thread::get_id()), 1u);
  for (const auto& id : ran)
    EXPECT_EQ(ran.count(id), 1u);
  // Whichever threads take the work, each was set up beforehand.
  std::atomic<int> missing{0};
  parallelFor(2000, 1, [&](std::int64_t, std::int64_t) {
    if (!tSetUp) ++missing;
    std::this_thread::yield();
  });
  EXPECT_EQ(missing, 0);
}

TEST_F(ThreadPool, SetUpErrorsReachTheCallerAfterEveryThreadRan) {
  setParallelThreadCount(3);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> calls{0};
  EXPECT_THROW(runOnEveryThread([&] {
                 ++calls;
                 if (std::this_thread::get_id() != caller) throw std::runtime_error("no engine");
               }),
               std::runtime_error);
  EXPECT_GE(calls, 3);
  // Set-ups asked for from several threads at once still run one at a time.
  std::atomic<int> running{0}, mostRunning{0}, done{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i)
    askers.emplace_back([&] {
      runOnEveryThread([&] {
        const int now = ++running;
        mostRunning = std::max(mostRunning.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        ++done;
      });
    });
  for (auto& a : askers)
    a.join();
  EXPECT_EQ(mostRunning, 1);
  EXPECT_GE(done, 3 * 3);
  // Inside parallel work only the calling thread is set up, and nothing waits.
  std::atomic<int> inner{0};
  parallelFor(4, 1, [&](std::int64_t, std::int64_t) { runOnEveryThread([&] { ++inner; }); });
  EXPECT_EQ(inner, 4);
}

TEST_F(ThreadPool, WorkersStartedLaterRunTheStartHookBeforeTheirFirstJob) {
  // Set-up reaches every worker there is, whatever the count: three more
  // threads than that start three workers after the hook is set.
  std::mutex mutex;
  std::set<std::thread::id> started, setUp, before;
  setParallelThreadCount(1);
  runOnEveryThread([&] {
    std::lock_guard lock(mutex);
    before.insert(std::this_thread::get_id());
  });
  const int threads = static_cast<int>(before.size()) + 3;
  bool aJobBeforeTheHook = false;
  workerStartsHook().set(std::function<void()>([&] {
    std::lock_guard lock(mutex);
    started.insert(std::this_thread::get_id());
    aJobBeforeTheHook = aJobBeforeTheHook || setUp.count(std::this_thread::get_id()) > 0;
  }));
  setParallelThreadCount(threads);
  runOnEveryThread([&] {
    std::lock_guard lock(mutex);
    setUp.insert(std::this_thread::get_id());
  });
  std::lock_guard lock(mutex);
  EXPECT_EQ(started.size(), 3u);
  EXPECT_FALSE(aJobBeforeTheHook);
  EXPECT_EQ(started.count(std::this_thread::get_id()), 0u);
  for (const std::thread::id id : started)
    EXPECT_EQ(setUp.count(id), 1u);
}

TEST_F(ThreadPool, EnvironmentSetsTheDefaultCount) {
  const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"3", 3},         {"1", 1},          {"256", 256},
               {"0", hardware},  {"257", hardware}, {"-2", hardware},
               {"4x", hardware}, {"", hardware},    {" 2", hardware}};
  for (const auto& c : cases) {
    setenv("TARN_CPU_THREADS", c.value, 1);
    setParallelThreadCount(0);
    EXPECT_EQ(parallelThreadCount(), c.expected) << '"' << c.value << '"';
  }
  unsetenv("TARN_CPU_THREADS");
  setParallelThreadCount(0);
  EXPECT_EQ(parallelThreadCount(), std::min(hardware, 256));
}

} // namespace
} // namespace tarn::core
