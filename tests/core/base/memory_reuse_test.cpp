#include "core/base/memory_reuse.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <memory>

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

} // namespace tarn::core::memory_reuse_test
