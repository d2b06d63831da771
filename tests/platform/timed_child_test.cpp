// Children run with a time limit: exit codes, faults as the guard's codes,
// the kill at the limit, and nothing of ours inherited.
#include "child_process.h"
#include "platform/fault_guard.h"
#include "platform/process.h"
#include "process_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tarn::platform {
namespace {

// Children of this process that ended and were never collected.
int zombieChildren() {
  int zombies = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (int pid = 0; children >> pid;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
        ++zombies;
    }
  }
  return zombies;
}

TEST(TimedChild, ReportsHowTheChildEnded) {
  const struct {
    std::vector<std::string> args;
    bool timedOut;
    std::uint32_t code;
  } cases[] = {
      {{"exit", "0"}, false, 0},
      {{"exit", "2"}, false, 2},
      {{"fault"}, false, kFaultAccessViolation},
      {{"sleep-ms", "20000"}, true, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {testing::childProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    const TimedChildResult result = runChildWithin(argv, 1.0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.started) << c.args[0];
    EXPECT_EQ(result.timedOut, c.timedOut) << c.args[0];
    EXPECT_EQ(result.code, c.code) << c.args[0];
    EXPECT_LT(seconds, 10.0) << c.args[0];
  }
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(TimedChild, TheLimitRunsOnTheProcessClock) {
  // The limit is process-clock time, not the machine's: a child outliving
  // its limit in real time is not killed while that clock stands, and one
  // is killed as soon as that clock passes its limit.
  const struct {
    const char* what;
    std::string sleepMs;
    double limit, advance;
    bool timedOut;
  } cases[] = {
      {"clock standing", "300", 0.1, 0, false},
      {"clock moved past the limit", "20000", 30, 31, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tarn::testing::ScopedProcessClock clock(1000);
    std::thread mover([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clock.advance(c.advance);
    });
    const auto start = std::chrono::steady_clock::now();
    const TimedChildResult result =
        runChildWithin({testing::childProgram(), "sleep-ms", c.sleepMs}, c.limit);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mover.join();
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_LT(seconds, 10.0);
  }
  EXPECT_EQ(zombieChildren(), 0);
}

TEST(TimedChild, NeitherAShellNorOurDescriptors) {
  const int fd = ::open("/dev/null", O_RDONLY); // no close-on-exec
  ASSERT_GE(fd, 3);
  const TimedChildResult result =
      runChildWithin({testing::childProgram(), "fd-open", std::to_string(fd)}, 10.0);
  ::close(fd);
  EXPECT_EQ(result.code, 0u);
  // A program name is no path: nothing is looked up, nothing starts.
  EXPECT_FALSE(runChildWithin({"true"}, 1.0).started);
  EXPECT_FALSE(runChildWithin({"/bin/sh -c true"}, 1.0).started);
  EXPECT_FALSE(runChildWithin({}, 1.0).started);
}

} // namespace
} // namespace tarn::platform
