// Crash and hang reports, seen from outside: a second process crashes or
// stalls its UI thread on a clock it steps itself, and the test reads the
// run log and the reports it left.
#include "platform/crash.h"

#include "child_process.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tarn::platform {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;

// The one run log in `folder`, line by line, without the time stamps.
std::vector<std::string> runLog(const fs::path& folder) {
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("session-", 0) == 0) logs.push_back(entry.path());
  EXPECT_EQ(logs.size(), 1u);
  std::vector<std::string> out;
  if (logs.empty()) return out;
  std::stringstream in(readFile(logs[0]));
  const std::regex stamped(R"(\[\d\d:\d\d:\d\d\] (.*))");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    out.push_back(std::regex_match(line, match, stamped) ? match[1].str() : "(unstamped) " + line);
  }
  return out;
}

std::vector<std::string> reports(const fs::path& folder, const std::string& kind) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind(kind + "-", 0) == 0 && entry.path().extension() == ".txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

long countMatching(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return std::regex_match(line, re); });
}

const std::string kStackLine = R"(  #\d+  \S.*)";

TEST(CrashReport, ASegfaultLeavesItsLineStackAndReportAndKeepsFive) {
  tarn::testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  // Five older reports of each kind; hang reports are counted apart.
  for (int n = 1; n <= 5; ++n) {
    std::ofstream(logs / ("crash-2020010" + std::to_string(n) + "-000000.txt")) << "old";
    std::ofstream(logs / ("hang-2020010" + std::to_string(n) + "-000000.txt")) << "old";
  }

  const auto ended = testing::runChildProgram({"crash", logs.string()});
  EXPECT_FALSE(ended.exited);
  EXPECT_EQ(ended.signal, SIGSEGV);

  const auto lines = runLog(logs);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "about to crash");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(CRASH: exception 0x0000000B at 0x[0-9a-f]+ \(thread \d+\))")))
      << lines[2];
  // Innermost first: the crashing function by name, in the program's module.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[3],
                               std::regex(R"(  #0  tarnChildCrashHere  \[tarn_platform_child\])")))
      << lines[3];
  EXPECT_GE(countMatching(lines, R"(  #1  main  \[tarn_platform_child\])"), 1);
  EXPECT_GE(countMatching(lines, kStackLine), 3);
  EXPECT_LE(countMatching(lines, kStackLine), 48);
  const std::string last = lines.back();
  const std::regex dumpLine("  minidump: " + logs.string() + R"(/(crash-\d{8}-\d{6}\.txt))");
  std::smatch dump;
  ASSERT_TRUE(std::regex_match(last, dump, dumpLine)) << last;

  const auto crashes = reports(logs, "crash");
  ASSERT_EQ(crashes.size(), 5u);
  EXPECT_EQ(crashes.front(), "crash-20200102-000000.txt");
  EXPECT_EQ(crashes.back(), dump[1].str());
  EXPECT_EQ(reports(logs, "hang").size(), 5u);
  const std::string report = readFile(logs / dump[1].str());
  EXPECT_EQ(report.rfind(lines[2] + "\n" + lines[3] + "\n", 0), 0u) << report;
  EXPECT_NE(report.find("memory map:"), std::string::npos);
}

// Every abnormal end a run can see leaves its reason in the log, the stack
// of the thread it happened on, and a report: nothing vanishes unrecorded.
TEST(CrashReport, EveryAbnormalEndLeavesALogLineAndAReport) {
  struct Case {
    std::string how;
    int signal;        // the signal that ends the child, 0 for an exit
    int code;          // its exit code when it exits
    std::string cause; // the log line that names the cause
    std::string frame; // a stack line of the log, empty for none asked
  };
  const std::vector<Case> cases = {
      {"abort", SIGABRT, -1, R"(CRASH: exception 0x00000006 at 0x[0-9a-f]+ \(thread \d+\))", ""},
      {"terminate", SIGABRT, -1, R"(CRASH: terminate: called without an exception \(thread \d+\))",
       ""},
      {"thread-throw", SIGABRT, -1,
       R"(CRASH: terminate: uncaught exception: left the worker \(thread \d+\))", ""},
      {"thread-fault", SIGSEGV, -1, R"(CRASH: exception 0x0000000B at 0x[0-9a-f]+ \(thread \d+\))",
       R"(  #0  tarnChildCrashHere  \[tarn_platform_child\])"},
      {"thread-exit", 0, 3, R"(CRASH: exit\(\) before the run's end \(thread \d+\))",
       R"(  #\d+  tarnChildLibraryExit  \[tarn_platform_child\])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    tarn::testing::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    const auto ended = testing::runChildProgram({"end", logs.string(), c.how});
    if (c.signal) {
      EXPECT_FALSE(ended.exited);
      EXPECT_EQ(ended.signal, c.signal);
    } else {
      EXPECT_TRUE(ended.exited);
      EXPECT_EQ(ended.code, c.code);
    }
    const auto lines = runLog(logs);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "about to end: " + c.how);
    EXPECT_EQ(countMatching(lines, c.cause), 1) << ::testing::PrintToString(lines);
    if (!c.frame.empty()) {
      EXPECT_GE(countMatching(lines, c.frame), 1);
    }
    EXPECT_GE(countMatching(lines, kStackLine), 2);
    // The report begins with the line the crash handler logged and names
    // itself in the log's last line.
    const auto crashes = reports(logs, "crash");
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(lines.back(), "  minidump: " + logs.string() + "/" + crashes[0]);
    const std::string report = readFile(logs / crashes[0]);
    const std::string first = report.substr(0, report.find('\n'));
    EXPECT_TRUE(std::regex_match(first, std::regex("CRASH: .*"))) << first;
    EXPECT_NE(std::find(lines.begin(), lines.end(), first), lines.end()) << first;
    EXPECT_NE(report.find("memory map:"), std::string::npos);
  }
}

// SIGTERM and SIGHUP ask the run to quit (a logout, a shutdown, a kill),
// they are no crash: no CRASH line, no report. A process that listens for
// them goes on and ends in its own order; one that does not ends as the
// signal's default does.
TEST(CrashReport, AQuitSignalIsNoCrash) {
  const struct {
    const char* how;
    int signal;
    bool listening;
  } cases[] = {
      {"term", SIGTERM, false},
      {"hup", SIGHUP, false},
      {"term", SIGTERM, true},
      {"hup", SIGHUP, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.listening ? ", listening" : ""));
    tarn::testing::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    const auto ended =
        testing::runChildProgram({c.listening ? "quit" : "end", logs.string(), c.how});
    const auto lines = runLog(logs);
    if (c.listening) {
      EXPECT_TRUE(ended.exited);
      EXPECT_EQ(ended.code, 0);
      EXPECT_EQ(countMatching(lines, "quit asked by signal " + std::to_string(c.signal)), 1)
          << ::testing::PrintToString(lines);
    } else {
      EXPECT_FALSE(ended.exited);
      EXPECT_EQ(ended.signal, c.signal);
    }
    EXPECT_EQ(countMatching(lines, "CRASH.*"), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(reports(logs, "crash"), std::vector<std::string>{});
  }
}

struct Stall {
  int stallMs;
  int heartbeatEveryMs;
  long fiveSecondReports, fifteenSecondReports, hangReports;
  std::string over; // the recovery line's figure, empty for none
};

class HangReport : public ::testing::TestWithParam<Stall> {};

TEST_P(HangReport, ReportsOnceAndRecovers) {
  const Stall& stall = GetParam();
  tarn::testing::TempDir dir;
  const auto ended = testing::runChildProgram(
      {"hang", dir.str(), std::to_string(stall.stallMs), std::to_string(stall.heartbeatEveryMs)});
  ASSERT_TRUE(ended.exited);
  ASSERT_EQ(ended.code, 0);

  const auto lines = runLog(dir.path());
  EXPECT_EQ(countMatching(lines, R"(HANG: the UI thread hasn't responded for 5 s\. Its stack:)"),
            stall.fiveSecondReports);
  EXPECT_EQ(countMatching(lines, R"(HANG: still not responding after 15 s\. Its stack now:)"),
            stall.fifteenSecondReports);
  EXPECT_EQ(long(reports(dir.path(), "hang").size()), stall.hangReports);
  if (stall.over.empty()) {
    EXPECT_EQ(countMatching(lines, "HANG over:.*"), 0);
  } else {
    EXPECT_EQ(countMatching(lines, "HANG over: the UI responded again after " + stall.over + " s"),
              1);
  }
  EXPECT_EQ(lines.back(), "Tarn Orrery closed normally");
  if (stall.fiveSecondReports == 0) return;
  // The stack follows its heading; the UI thread was waiting on the clock
  // inside the child's main.
  const auto heading = std::find(lines.begin(), lines.end(),
                                 "HANG: the UI thread hasn't responded for 5 s. Its stack:");
  ASSERT_NE(heading, lines.end());
  ASSERT_NE(heading + 1, lines.end());
  EXPECT_TRUE(std::regex_match(*(heading + 1), std::regex(kStackLine))) << *(heading + 1);
  EXPECT_GE(countMatching(lines, R"(  #\d+  main  \[tarn_platform_child\])"), 1);
  EXPECT_EQ(countMatching(lines, R"(  minidump: .*/hang-\d{8}-\d{6}\.txt)"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stalls, HangReport,
                         ::testing::Values(
                             // 7 s: the 5-s report, then the recovery measured from the last
                             // heartbeat to the watchdog's next look.
                             Stall{7000, 0, 1, 0, 1, R"(7\.[0-9])"},
                             // 20 s: the 15-s report too, still one report file.
                             Stall{20000, 0, 1, 1, 1, R"(20\.[0-9])"},
                             // Long work that keeps calling heartbeat is no hang.
                             Stall{20000, 2000, 0, 0, 0, ""}));

TEST(CrashReport, AGuardedFaultComesBackAndTheNextUnguardedOneIsReported) {
  tarn::testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  const auto ended = testing::runChildProgram({"guarded-crash", logs.string()});
  EXPECT_FALSE(ended.exited);
  EXPECT_EQ(ended.signal, SIGSEGV);
  const auto lines = runLog(logs);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "guard caught 0xC0000005");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(CRASH: exception 0x0000000B at .*)")))
      << lines[2];
  EXPECT_EQ(reports(logs, "crash").size(), 1u);
}

} // namespace
} // namespace tarn::platform
