// Memory blocks, multithread slices and plug-in mutexes.
#include "plugins/ofx/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace tarn::ofx {
namespace {

// Shortens the calls below; the reference assumes multiThreadSuite() never gives null.
const OfxMultiThreadSuiteV1& mt() {
  return *multiThreadSuite();
}

// Slices write here at the same time, so the sets and lastMax are touched only under the mutex
// until multiThread has returned.
struct Seen {
  std::mutex mutex;
  std::set<unsigned> indices, reported;
  std::atomic<int> calls{0}, spawned{0};
  unsigned lastMax = 0;
};

void noteSlice(unsigned index, unsigned max, void* arg) {
  auto& seen = *static_cast<Seen*>(arg);
  // 99 lies outside the indices 0 to 63 used here, so a multiThreadIndex that leaves it unwritten
  // makes `reported` differ from `indices`.
  unsigned reported = 99;
  mt().multiThreadIndex(&reported);
  std::lock_guard lock(seen.mutex);
  seen.indices.insert(index);
  seen.reported.insert(reported);
  seen.lastMax = max;
  ++seen.calls;
  seen.spawned += mt().multiThreadIsSpawnedThread();
}

TEST(MultiThreadSuite, ZeroSlicesRunInlineAndManyRunOnThreadsOfTheirOwn) {
  Seen inline_;
  EXPECT_EQ(mt().multiThread(noteSlice, 0, &inline_), kOfxStatOK);
  EXPECT_EQ(inline_.calls, 1);
  EXPECT_EQ(inline_.lastMax, 1u);
  EXPECT_EQ(inline_.spawned, 0);
  unsigned index = 7;
  mt().multiThreadIndex(&index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(mt().multiThreadIsSpawnedThread(), 0);

  Seen many;
  EXPECT_EQ(mt().multiThread(noteSlice, 64, &many), kOfxStatOK);
  EXPECT_EQ(many.calls, 64);
  EXPECT_EQ(many.spawned, 64);
  EXPECT_EQ(many.indices.size(), 64u);
  // The index passed as an argument and the one asked for on the slice's own thread must agree,
  // slice by slice.
  EXPECT_EQ(many.reported, many.indices);
  EXPECT_EQ(*many.indices.rbegin(), 63u);
  unsigned cpus = 0;
  EXPECT_EQ(mt().multiThreadNumCPUs(&cpus), kOfxStatOK);
  EXPECT_GE(cpus, 1u);
  EXPECT_EQ(mt().multiThreadIndex(nullptr), kOfxStatErrBadHandle);
}

TEST(MultiThreadSuite, MutexesAreRecursiveAndTryLockSeesOtherHolders) {
  OfxMutexHandle m = nullptr;
  ASSERT_EQ(mt().mutexCreate(&m, 1), kOfxStatOK);
  const auto tryFromOtherThread = [&] {
    // Captured by reference and read after the join, so the other thread has finished writing it.
    OfxStatus status = -1;
    std::thread([&] {
      status = mt().mutexTryLock(m);
      // A successful try is undone on the thread that took it, so the probe leaves the mutex as it
      // found it.
      if (status == kOfxStatOK) mt().mutexUnLock(m);
    }).join();
    return status;
  };
  EXPECT_EQ(tryFromOtherThread(), kOfxStatOK);
  EXPECT_EQ(mt().mutexLock(m), kOfxStatOK);
  EXPECT_EQ(mt().mutexLock(m), kOfxStatOK);
  EXPECT_EQ(tryFromOtherThread(), kOfxStatFailed);
  mt().mutexUnLock(m);
  // Two locks and one unlock leave a count of one, so other threads are still refused.
  EXPECT_EQ(tryFromOtherThread(), kOfxStatFailed);
  mt().mutexUnLock(m);
  EXPECT_EQ(tryFromOtherThread(), kOfxStatOK);
  EXPECT_EQ(mt().mutexDestroy(m), kOfxStatOK);
  EXPECT_EQ(mt().mutexLock(nullptr), kOfxStatErrBadHandle);
  EXPECT_EQ(mt().mutexDestroy(nullptr), kOfxStatOK);
}

TEST(MemorySuite, ZeroBytesGiveAUsableBlock) {
  void* block = nullptr;
  ASSERT_EQ(memorySuite()->memoryAlloc(nullptr, 0, &block), kOfxStatOK);
  ASSERT_NE(block, nullptr);
  *static_cast<char*>(block) = 1;
  EXPECT_EQ(memorySuite()->memoryFree(block), kOfxStatOK);
  EXPECT_EQ(memorySuite()->memoryAlloc(nullptr, 8, nullptr), kOfxStatErrBadHandle);
  // Starts non-null so that the null check below proves the failed allocation cleared it.
  void* huge = &block;
  EXPECT_EQ(memorySuite()->memoryAlloc(nullptr, ~std::size_t(0) / 2, &huge), kOfxStatErrMemory);
  EXPECT_EQ(huge, nullptr);
}

} // namespace
} // namespace tarn::ofx
