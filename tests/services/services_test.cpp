#include "services/services.h"

#include "core/base/clock.h"
#include "core/base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tarn::services {
namespace {

// Every row of [0, count) visited exactly once by the record's row runner.
bool coversEveryRowOnce(const Services& s, int count) {
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
  s.rows(count, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      ++seen[static_cast<std::size_t>(y)];
  });
  for (const auto& n : seen)
    if (n != 1) return false;
  return true;
}

// One process, one record: the steps below depend on their order.
TEST(Services, InstalledOnceWithItsGapsFilledFromTheProcess) {
  const Services& before = currentServices();
  EXPECT_EQ(before.clock, &core::steadyClock());
  EXPECT_EQ(before.log, &core::logLine);
  EXPECT_EQ(before.fonts, nullptr);
  EXPECT_TRUE(coversEveryRowOnce(before, 1000));

  core::ManualClock clock(7);
  Services mine;
  mine.clock = &clock;
  EXPECT_TRUE(installServices(mine));
  const Services& now = currentServices();
  EXPECT_EQ(now.clock, &clock);
  EXPECT_EQ(now.clock->now(), 7);
  EXPECT_EQ(now.log, &core::logLine);
  EXPECT_TRUE(coversEveryRowOnce(now, 1000));

  // A second record changes nothing: whoever took the first keeps it.
  core::ManualClock other(9);
  Services late;
  late.clock = &other;
  EXPECT_FALSE(installServices(late));
  EXPECT_EQ(currentServices().clock, &clock);
}

TEST(Services, CompletingKeepsWhatWasGiven) {
  core::ManualClock clock(3);
  Services given;
  given.clock = &clock;
  given.rows = [](int, const std::function<void(int, int)>&) {};
  const Services full = completeServices(given);
  EXPECT_EQ(full.clock, &clock);
  EXPECT_NE(full.log, nullptr);
  EXPECT_FALSE(coversEveryRowOnce(full, 4)); // the given runner, which runs nothing
}

} // namespace
} // namespace tarn::services
