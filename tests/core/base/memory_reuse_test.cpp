#include "core/base/memory_reuse.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <memory>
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

// 96 MiB of frame-sized buffers, written, then freed: they stay in the
// process for reuse (under the 256 MiB the heap keeps before trimming).
void freeFrameBuffers() {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (int i = 0; i < 12; ++i) {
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
  EXPECT_LE(residentBytes() + (size_t{80} << 20), kept);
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
      EXPECT_LE(residentBytes() + (size_t{80} << 20), kept) << c.freedByPurge;
    else
      EXPECT_GE(residentBytes() + (size_t{16} << 20), kept) << c.freedByPurge;
  }
  giveBackFreeMemory();
}

} // namespace tarn::core::memory_reuse_test
