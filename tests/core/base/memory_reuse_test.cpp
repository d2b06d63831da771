#include "core/base/memory_reuse.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace tarn::core::memory_reuse_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif

// Bytes the allocator holds as separate mappings right now.
size_t mappedBytes() {
  return mallinfo2().hblkhd;
}

TEST(MemoryReuse, LargeBuffersComeFromTheHeapAndStayForReuse) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the setting";
  ASSERT_TRUE(keepFreedBuffers());
  // A frame-sized buffer (8 MiB), and one just under the 32 MiB limit: both
  // are served from the heap, not as mappings of their own.
  for (size_t bytes : {size_t{8} << 20, (size_t{32} << 20) - 4096}) {
    const size_t before = mappedBytes();
    std::unique_ptr<char[]> buffer(new char[bytes]);
    std::memset(buffer.get(), 1, bytes);
    EXPECT_LT(mappedBytes(), before + bytes) << bytes;
    buffer.reset();
    // Freed, it stays in the process: the next one of that size takes its
    // pages instead of faulting in new ones.
    const struct mallinfo2 freed = mallinfo2();
    EXPECT_GE(freed.fordblks, bytes) << bytes;
  }
}

// The process's resident bytes, as the system counts them.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * 4096;
}

// 32 MiB of frame-sized buffers, written, then freed: they stay in the
// process for reuse (under the 40 MiB a heap keeps free before trimming).
void freeFrameBuffers() {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (int i = 0; i < 4; ++i) {
    buffers.emplace_back(new char[size_t{8} << 20]);
    std::memset(buffers.back().get(), 1, size_t{8} << 20);
  }
}

TEST(MemoryReuse, FreeHeapMemoryGoesBackWhenAsked) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the setting";
  ASSERT_TRUE(keepFreedBuffers());
  freeFrameBuffers();
  const size_t kept = residentBytes();
  giveBackFreeMemory();
  EXPECT_LE(residentBytes() + (size_t{24} << 20), kept);
}

TEST(MemoryReuse, APurgeThatFreedALotGivesTheHeapBack) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the setting";
  ASSERT_TRUE(keepFreedBuffers());
  struct Case {
    size_t freedByPurge;
    bool givesBack;
  } cases[] = {
      {0, false},
      {kGiveBackAfterFreeing - 1, false}, // a few buffers: the next frames reuse them
      {kGiveBackAfterFreeing, true},
      {size_t{2} << 30, true},
  };
  for (const Case& c : cases) {
    freeFrameBuffers();
    const size_t kept = residentBytes();
    EXPECT_EQ(giveBackAfterPurge(c.freedByPurge), c.givesBack) << c.freedByPurge;
    if (c.givesBack)
      EXPECT_LE(residentBytes() + (size_t{24} << 20), kept) << c.freedByPurge;
    else
      EXPECT_GE(residentBytes() + (size_t{16} << 20), kept) << c.freedByPurge;
  }
  giveBackFreeMemory();
}

TEST(MemoryReuse, APurgeWhileGiveBacksAreHeldLeavesOneOwed) {
  holdGiveBacks(true);
  EXPECT_FALSE(giveBackAfterPurge(kGiveBackAfterFreeing - 1));
  EXPECT_FALSE(takeOwedGiveBack()) << "a small purge owes nothing";
  EXPECT_FALSE(giveBackAfterPurge(kGiveBackAfterFreeing)) << "given back while held";
  EXPECT_TRUE(takeOwedGiveBack());
  EXPECT_FALSE(takeOwedGiveBack()) << "owed once";
  holdGiveBacks(false);
  EXPECT_TRUE(giveBackAfterPurge(kGiveBackAfterFreeing));
  EXPECT_FALSE(takeOwedGiveBack()) << "given back at once";
}

// The process's resident bytes, read without allocating: a small block
// allocated and freed between a thread's buffers and the top of its heap
// would keep that top in use.
size_t residentBytesNoAlloc() {
  char text[128] = {};
  const int fd = ::open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  size_t size = 0, pages = 0;
  if (n <= 0 || std::sscanf(text, "%zu %zu", &size, &pages) != 2) return 0;
  return pages * size_t(::sysconf(_SC_PAGESIZE));
}

// What a new thread's heap holds resident after `buffers` of 8 MiB were
// written (`written`) and then all freed at its top (`freed`).
struct ThreadHeapTop {
  size_t written = 0, freed = 0;
};
constexpr size_t kBuffer = size_t{8} << 20;

ThreadHeapTop freeAtAThreadsHeapTop(int buffers) {
  ThreadHeapTop top;
  std::thread([&] {
    char* kept[6] = {};
    for (int i = 0; i < buffers; ++i) {
      kept[i] = static_cast<char*>(std::malloc(kBuffer));
      std::memset(kept[i], 1, kBuffer);
    }
    top.written = residentBytesNoAlloc();
    for (int i = 0; i < buffers; ++i)
      std::free(kept[i]);
    top.freed = residentBytesNoAlloc();
  }).join();
  return top;
}

// Another thread's heap is at most 64 MiB, and only the main heap's top
// shrinks when asked: what such a thread frees at the top of its heap must
// go back by itself once more than the threshold lies there, or every page
// a decoder or pool thread ever touched stays resident.
TEST(MemoryReuse, OtherThreadsHeapsShrinkWhenMuchLiesFreeAtTheirTop) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the setting";
  ASSERT_TRUE(keepFreedBuffers());
  struct Case {
    int buffers; // of 8 MiB, freed together
    bool goesBack;
  } cases[] = {
      {2, false}, // 16 MiB: kept for the thread's next frames
      {6, true},  // 48 MiB: past the threshold
  };
  for (const Case& c : cases) {
    const ThreadHeapTop top = freeAtAThreadsHeapTop(c.buffers);
    ASSERT_GT(top.written, 0u);
    if (c.goesBack)
      EXPECT_LE(top.freed + size_t(c.buffers - 1) * kBuffer, top.written) << c.buffers;
    else
      EXPECT_GE(top.freed + kBuffer / 2, top.written) << c.buffers;
  }
  giveBackFreeMemory();
}

// While an encoder holds the heaps' tops padded, a trim stops 16 MiB short
// of the top; once the last holder is gone, heaps give back all of it again.
TEST(MemoryReuse, PaddedHeapTopsStopTrimsShortWhileHeld) {
  if (kSanitizedAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the setting";
  ASSERT_TRUE(keepFreedBuffers());
  const auto givenBack = [] {
    const ThreadHeapTop top = freeAtAThreadsHeapTop(6);
    return top.written > top.freed ? top.written - top.freed : 0;
  };
  constexpr size_t kMiB = size_t{1} << 20;
  EXPECT_GE(givenBack(), 44 * kMiB) << "unpadded";
  {
    PadHeapTops outer;
    { PadHeapTops inner; }
    // Still held by the outer one: 48 MiB freed, 16 MiB of it kept.
    const size_t padded = givenBack();
    EXPECT_GE(padded, 28 * kMiB);
    EXPECT_LE(padded, 36 * kMiB);
  }
  EXPECT_GE(givenBack(), 44 * kMiB) << "after the last holder";
  giveBackFreeMemory();
}

} // namespace tarn::core::memory_reuse_test
