// The run log: its file family, the byte cap, the line form, and a whole
// start and end in this process.
#include "platform/log.h"

#include "core/base/log.h"

#include "folder_names.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace tarn::platform {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;

using testing::namesIn;

// A final newline adds no empty entry, while a blank line inside the text gives one, so the size
// is the number of lines written.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(PruneFiles, KeepsTheNewestOfOneFamilyOnly) {
  tarn::testing::TempDir dir;
  std::vector<std::string> sessions;
  for (int day = 1; day <= 25; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "session-202611%02d-101500.log", day);
    sessions.push_back(name);
    std::ofstream(dir.file(name)) << "x";
  }
  // Each of these misses the family by one detail: the extension in capitals, something after the
  // extension, another prefix, or no prefix. Prefix and extension must both match, case included.
  const std::vector<std::string> bystanders = {"session-20261101-000000.LOG", "session-x.log.bak",
                                               "crash-20261101-000000.txt", "other.log", ".log"};
  for (const auto& name : bystanders)
    std::ofstream(dir.file(name)) << "x";

  pruneFilesIn(dir.str(), "session-", ".log", 19);
  // 25 files less the 19 kept leaves days 7 to 25. The padded day makes name order the same as
  // date order, so the newest stand at the end.
  std::vector<std::string> expected(sessions.end() - 19, sessions.end());
  expected.insert(expected.end(), bystanders.begin(), bystanders.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir.path()), expected);

  // An empty prefix takes every name with the extension; a missing folder is no error.
  pruneFilesIn(dir.str(), "", ".txt", 0);
  EXPECT_FALSE(fs::exists(dir.path() / "crash-20261101-000000.txt"));
  pruneFilesIn(dir.file("missing"), "session-", ".log", 0);
}

class LogWriterTest : public ::testing::Test {
protected:
  void SetUp() override { fd = ::open(dir.file("out.log").c_str(), O_WRONLY | O_CREAT, 0600); }
  void TearDown() override { ::close(fd); }
  // The tests call this while the writer still exists, so a line has to be in the file by the time
  // write() returns.
  std::string written() { return readFile(dir.path() / "out.log"); }
  tarn::testing::TempDir dir;
  int fd = -1;
};

TEST_F(LogWriterTest, TheLineThatCrossesTheCapIsWrittenThenTheNoticeThenNothing) {
  // The second argument is the byte count to start from, which brings the cap of 64 * 1024 * 1024
  // = 67108864 within reach without writing 64 MB. It starts 64 bytes below; the 100-byte line
  // goes in whole and leaves the count 36 above.
  LogWriter writer(fd, 67108800);
  const std::string text(100 - 12, 'q'); // "[hh:mm:ss] " + text + "\n" = 100 bytes
  writer.write("10:11:12", text);
  EXPECT_EQ(writer.bytes(), 67108900u);
  writer.write("10:11:13", "dropped");
  writer.write("10:11:14", "dropped too");
  const auto got = lines(written());
  ASSERT_EQ(got.size(), 2u) << written();
  EXPECT_EQ(got[0], "[10:11:12] " + text);
  EXPECT_TRUE(std::regex_match(
      got[1],
      std::regex(R"(\[\d\d:\d\d:\d\d\] log full \(64 MB\): nothing more is written this session)")))
      << got[1];
}

TEST_F(LogWriterTest, ACounterStandingAtTheCapStillTakesOneLine) {
  LogWriter writer(fd, 67108864 - 12);
  writer.write("01:02:03", ""); // 12 bytes: the counter now stands at the cap
  EXPECT_EQ(writer.bytes(), 67108864u);
  // Standing exactly at the cap isn't full yet: the count has to go past it. The next line, 17
  // bytes with its stamp and newline, does that and is still written whole.
  EXPECT_FALSE(writer.full());
  writer.write("01:02:04", "still");
  writer.write("01:02:05", "gone");
  EXPECT_TRUE(std::regex_match(
      written(),
      std::regex(R"(\[01:02:03\] \n\[01:02:04\] still\n\[\d\d:\d\d:\d\d\] log full \(64 MB\): )"
                 R"(nothing more is written this session\n)")))
      << written();
}

TEST(RunLog, StartKeepsTwentyLogsAndWritesFirstAndLastLines) {
  tarn::testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  for (int n = 0; n < 25; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "session-2020%04d-000000.log", 101 + n);
    std::ofstream(logs / name) << "old";
  }
  std::ofstream(logs / "session-20200101-000000.LOG") << "kept";

  log("before the start: nowhere");
  // The folder is opened to group and others first, so the check below shows that startLog narrows
  // a folder that already exists.
  fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  startLog(logs.string()); // no separator: one is added
  EXPECT_EQ(logDir(), logs.string() + "/");
  // The folder also holds journals and crash reports: the user's alone.
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);
  log("");
  // The text goes out as it is: the part after the newline becomes a line of its own without a
  // stamp. That makes six lines in the file from the start line, three log calls and the closing
  // line.
  log("two\nlines");
  core::logLine("render", "a line of an area");
  endLog();
  log("after the end: nowhere");

  std::vector<std::string> sessions;
  // The size is tested before substr, since size() - 4 would wrap around for a shorter name. The
  // comparison leaves out the file ending in .LOG.
  for (const auto& name : namesIn(logs))
    if (name.rfind("session-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
      sessions.push_back(name);
  // The start keeps 19 of the 25 old logs, 0107 to 0125, and its own file makes 20.
  ASSERT_EQ(sessions.size(), 20u);
  EXPECT_EQ(sessions.front(), "session-20200107-000000.log"); // the six oldest went
  EXPECT_TRUE(fs::exists(logs / "session-20200101-000000.LOG"));
  const std::string mine = sessions.back();
  EXPECT_TRUE(std::regex_match(mine, std::regex(R"(session-\d{8}-\d{6}\.log)"))) << mine;

  const auto got = lines(readFile(logs / mine));
  ASSERT_EQ(got.size(), 6u) << readFile(logs / mine);
  const std::string stamp = R"(\[\d\d:\d\d:\d\d\] )";
  // The day may begin with a space in place of a zero, as in the form of __DATE__, hence [ \d]\d.
  EXPECT_TRUE(std::regex_match(
      got[0],
      std::regex(stamp +
                 R"(Tarn Orrery started \(build [A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d\))")))
      << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(stamp))) << got[1];
  EXPECT_TRUE(std::regex_match(got[2], std::regex(stamp + "two"))) << got[2];
  EXPECT_EQ(got[3], "lines");
  EXPECT_TRUE(std::regex_match(got[4], std::regex(stamp + "render: a line of an area"))) << got[4];
  EXPECT_TRUE(std::regex_match(got[5], std::regex(stamp + "Tarn Orrery closed normally")))
      << got[5];
}

} // namespace
} // namespace tarn::platform
