// The system questions: memory figures in bytes.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarn::platform {
namespace {

TEST(System, MemoryFiguresAreBytes) {
  const MemoryUsage before = memoryUsage();
  // 64 MiB touched page by page must show in the resident set.
  std::vector<char> block(64u << 20);
  std::memset(block.data(), 1, block.size());
  const MemoryUsage after = memoryUsage();
  EXPECT_GE(after.workingSet, before.workingSet + (60u << 20));
  EXPECT_EQ(after.videoInUse, 0u);
  EXPECT_EQ(after.videoBudget, 0u);
  EXPECT_EQ(after.sharedInUse, 0u);
  const PhysicalMemory physical = totalMemory();
  EXPECT_GT(physical.total, after.workingSet);
  EXPECT_LE(physical.available, physical.total);
  EXPECT_EQ(block[12345], 1);
}

} // namespace
} // namespace tarn::platform
