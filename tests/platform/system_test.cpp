// The system questions: memory figures in bytes; a thread's priority.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace tarn::platform {
namespace {

// The lowered thread alone gives way, by ten steps however often it asks.
TEST(System, ALoweredThreadAloneGivesWay) {
  const int own = getpriority(PRIO_PROCESS, 0);
  int before = 0, once = 0, twice = 0;
  std::thread([&] {
    before = getpriority(PRIO_PROCESS, 0);
    lowerThisThreadPriority();
    once = getpriority(PRIO_PROCESS, 0);
    lowerThisThreadPriority();
    twice = getpriority(PRIO_PROCESS, 0);
  }).join();
  EXPECT_EQ(once, std::min(before + 10, 19));
  EXPECT_EQ(twice, once);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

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
