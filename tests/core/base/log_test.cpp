/*
 * Checks how lines travel from logLine to whichever output setLogOutput installed last. That
 * output is shared by the whole process, so a test that installs its own lambda keeps the one it
 * replaced and puts it back before its captured locals go away.
 */
#include "core/base/log.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <thread>
#include <vector>

namespace tarn::core {
namespace {

TEST(Log, OutputReceivesAreaAndTextAndIsGivenBack) {
  std::vector<std::pair<std::string, std::string>> seen;
  LogOutput before = setLogOutput([&](std::string_view area, std::string_view text) {
    seen.emplace_back(std::string(area), std::string(text));
  });
  logLine("render", "first");
  logLine("text", "");
  // The swap returns the lambda installed above, so the line logged next must miss it and `seen`
  // stays at two entries.
  LogOutput mine = setLogOutput(std::move(before));
  logLine("render", "after the output was given back");
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{{"render", "first"}, {"text", ""}}));
  EXPECT_TRUE(static_cast<bool>(mine));
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
  testing::LogCapture capture;
  const std::string text(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        logLine("area", text);
    });
  for (auto& thread : threads)
    thread.join();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 8u * 200u);
  for (const auto& line : lines)
    ASSERT_EQ(line, "area: " + text);
}

// An output that logs (or throws) must neither wait on itself nor lose the caller.
TEST(Log, OutputThatLogsOrThrowsDoesNotHang) {
  int calls = 0;
  LogOutput before = setLogOutput([&](std::string_view, std::string_view text) {
    ++calls;
    if (text == "echo") logLine("inner", "from the output");
    if (text == "throw") throw std::runtime_error("output broke");
  });
  logLine("outer", "echo");
  EXPECT_NO_THROW(logLine("outer", "throw"));
  logLine("outer", "plain");
  setLogOutput(std::move(before));
  // One call each for "echo", "throw" and "plain". The line logged from inside the output does not
  // come back to it, or the count would be 4.
  EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace tarn::core
