/*
 * Covers the settings file of disabled plug-ins, the message console with its queue, the issues
 * kept per owner, and the render timings. All of these are process-wide, so the message tests
 * drain the queue first and mostly filter by a plug-in name of their own, and the settings tests
 * switch their keys back on or load another path at the end. postMessage feeds three places: the
 * console record, the queue that takeMessages empties, and the owner's issue.
 */
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

namespace tarn::qlx {
namespace {

using tarn::testing::TempDir;

// Read in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Messages of this test's own plug-in name, newest last.
std::vector<ConsoleMessage> messagesOf(const std::string& plugin) {
  std::vector<ConsoleMessage> out;
  for (ConsoleMessage& m : messages())
    if (m.plugin == plugin) out.push_back(std::move(m));
  return out;
}

// Pins the exact bytes, with one space per level and an empty list kept on one line, and then
// parses them to show they are valid JSON.
TEST(QlxSettings, FileBytesForSomeKeysAndForNone) {
  const std::string two = settingsText({"a.b", "c.d"});
  EXPECT_EQ(two, "{\n \"disabled\": [\n  \"a.b\",\n  \"c.d\"\n ]\n}\n");
  EXPECT_EQ(settingsText({}), "{\n \"disabled\": []\n}\n");
  EXPECT_EQ(nlohmann::json::parse(two)["disabled"].size(), 2u);
  EXPECT_TRUE(nlohmann::json::parse(settingsText({}))["disabled"].empty());
}

TEST(QlxSettings, KeysAreWrittenInByteOrderAndReadBack) {
  TempDir dir;
  // The folder "deeper" does not exist yet: loading must put up with a missing file, and the first
  // setEnabled must create the folder.
  const std::filesystem::path path = dir.path() / "deeper" / "qlx_settings.json";
  loadSettings(path.string());
  setEnabled("c", false);
  setEnabled("a", false);
  EXPECT_EQ(fileText(path), settingsText({"a", "c"}));
  // Reloading makes the two checks below read the file's contents rather than what setEnabled left
  // in memory.
  loadSettings(path.string());
  EXPECT_FALSE(isEnabled("a"));
  EXPECT_FALSE(isEnabled("c"));
  setEnabled("a", true);
  setEnabled("c", true);
  EXPECT_EQ(fileText(path), settingsText({}));
  // The settings path is shared by the whole process, so this test's temporary path must not stay
  // in use for later tests.
  loadSettings(std::string());
}

TEST(QlxSettings, AFailedWriteKeepsTheFileBefore) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "qlx_settings.json";
  loadSettings(path.string());
  setEnabled("kept", false);
  const std::string before = fileText(path);
  // A file size limit below the new text makes the write fail part-way.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the size limit raises SIGXFSZ, which ends the process by default. When ignored, the
  // write fails with an error instead.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  // Only the soft limit is lowered, so the old one can be put back without extra rights.
  tight.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  setEnabled("other", false);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  // Writing straight over the file would have left at most 8 bytes of it, so the old text must
  // stay in place until the new one is complete.
  EXPECT_EQ(fileText(path), before);
  setEnabled("kept", true);
  setEnabled("other", true);
  loadSettings(std::string());
}

TEST(QlxSettings, TheScanSplitsAtEveryQuote) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "qlx_settings.json";
  struct Case {
    const char* text;
    std::vector<std::string> off;
  } cases[] = {
      {R"({"disabled": ["a\"b", "c"]})", {"a\\", ", "}},
      {R"(  "disabled"  :[ "x" ,"y" ] , "other": ["z"])", {"x", "y"}},
      {R"({"disabled": ["open)", {}},
      {"short", {}},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // loadSettings reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    loadSettings(path.string());
    for (const std::string& key : c.off)
      EXPECT_FALSE(isEnabled(key)) << c.text << " / " << key;
    EXPECT_TRUE(isEnabled("z")) << c.text;
  }
  loadSettings(std::string());
}

TEST(QlxMessages, RepeatsAmongTheNewestTwentyAreCounted) {
  takeMessages();
  for (int i = 0; i < 21; ++i)
    postMessage("repeats", "", 0, 0, "line " + std::to_string(i), false);
  postMessage("repeats", "", 0, 0, "line 0", false);
  std::vector<ConsoleMessage> seen = messagesOf("repeats");
  ASSERT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen.back().text, "line 0");
  EXPECT_EQ(seen.back().count, 1);
  postMessage("repeats", "", 0, 0, "line 0", false);
  seen = messagesOf("repeats");
  EXPECT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen.back().count, 2);
  EXPECT_EQ(takeMessages().size(), 22u) << "a repeat is not queued again";
}

TEST(QlxMessages, AWarningTwiceIsOneRecordOneQueuedMessageAndAnIssue) {
  takeMessages();
  const std::uint64_t before = messageSerial();
  postMessage("warner", "Glow", 41, 1, "too bright\nsecond line", false);
  postMessage("warner", "Glow", 41, 1, "too bright\nsecond line", false);
  const std::vector<ConsoleMessage> seen = messagesOf("warner");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].count, 2);
  EXPECT_EQ(seen[0].kind, "Warning");
  // The serial moves for a repeat as well, so a reader that watches it also notices a changed
  // count.
  EXPECT_EQ(messageSerial(), before + 2);
  const std::vector<HostMessage> queued = takeMessages();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "Warning");
  EXPECT_EQ(queued[0].owner, 41);
  EXPECT_EQ(issueFor(41).text, "too bright\nsecond line");
  // Clearing removes only the issue: owner 0 with an empty text means the owner has none.
  clearIssues(41);
  EXPECT_EQ(issueFor(41).owner, 0);
  EXPECT_EQ(issueFor(41).text, "");
}

// Level 2 is an error, 1 a warning and anything else a message. A log line is stored as "Log" but
// queued as "Message". Level 0 leaves no issue on the owner, while level 3 does, though both are
// called "Message".
TEST(QlxMessages, KindsOfReportsAndLogLines) {
  takeMessages();
  struct Case {
    int level;
    bool isLog;
    const char* stored;
    const char* queued;
    bool issue;
  } cases[] = {
      {2, false, "Error", "Error", true},     {1, false, "Warning", "Warning", true},
      {3, false, "Message", "Message", true}, {0, false, "Message", "Message", false},
      {0, true, "Log", "Message", false},
  };
  std::int64_t id = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ++id;
    // The id in the text keeps it different in each case; an equal text could be counted as a
    // repeat and not queued.
    postMessage("kinds", "", id, c.level, "text " + std::to_string(id), c.isLog);
    EXPECT_EQ(messagesOf("kinds").back().kind, c.stored);
    const std::vector<HostMessage> queued = takeMessages();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, c.queued);
    EXPECT_EQ(issueFor(id).owner == id, c.issue);
  }
}

// The console drops its oldest records and keeps the newest, so the last text is the final number
// posted. Clearing raises the serial too, which lets a reader see that the list is now empty.
TEST(QlxMessages, TheQueueAndTheConsoleAreBounded) {
  takeMessages();
  for (std::size_t i = 0; i < kConsoleRecords + 5; ++i)
    postMessage("bounds", "", 0, 0, std::to_string(i), false);
  EXPECT_EQ(takeMessages().size(), kPendingMessages);
  const std::vector<ConsoleMessage> all = messages();
  EXPECT_EQ(all.size(), kConsoleRecords);
  EXPECT_EQ(all.back().text, std::to_string(kConsoleRecords + 4));
  const std::uint64_t serial = messageSerial();
  clearMessages();
  EXPECT_TRUE(messages().empty());
  EXPECT_GT(messageSerial(), serial);
}

// The first report wins: the later one from render changes neither the text nor the entry. With no
// name set, the bundle goes by its library path.
TEST(QlxMessages, OneCrashReportPerBundle) {
  takeMessages();
  Bundle bundle;
  bundle.info.library = "/plug-ins/crashy.so";
  bundle.reportCrash("modify", 0xC0000005ul, 0, "Wobble");
  bundle.reportCrash("render", 11, 5, "Glow");
  EXPECT_TRUE(bundle.crashed);
  const std::vector<ConsoleMessage> seen = messagesOf("/plug-ins/crashy.so");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text,
            "crashed (modify, code 0xC0000005) and is turned off until the next start");
  EXPECT_EQ(seen[0].kind, "Error");
  EXPECT_EQ(seen[0].entry, "Wobble");
}

TEST(QlxMessages, HostLogAndReportNameTheCallersEntry) {
  takeMessages();
  const HostApi* host = hostApi();
  // Without a scope the message belongs to no plug-in. The two calls after it, with a null format
  // and a null text, add nothing, which is why one message is queued.
  host->log(nullptr, "%s=%d", "count", 3);
  host->log(nullptr, nullptr);
  host->report(nullptr, 2, nullptr);
  std::vector<HostMessage> queued = takeMessages();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].plugin, "");
  EXPECT_EQ(queued[0].kind, "Message");
  EXPECT_EQ(queued[0].text, "count=3");
  EXPECT_EQ(messages().back().kind, "Log");

  Bundle bundle;
  bundle.info.name = "Reporter";
  Entry entry;
  // Kind 1 takes the entry's name from its modifier record; the effect record is left empty here.
  entry.kind = 1;
  entry.bundle = &bundle;
  entry.modifier.name = "Wobble";
  ParamScope scope;
  scope.entry = &entry;
  // The instance id becomes the owner of the message, and so the key under which issueFor finds
  // the report.
  scope.instanceId = 12;
  host->report(&scope, 1, "careful");
  ASSERT_EQ(messagesOf("Reporter").size(), 1u);
  EXPECT_EQ(messagesOf("Reporter")[0].entry, "Wobble");
  EXPECT_EQ(issueFor(12).text, "careful");

  const std::string longText(5000, 'x');
  host->log(&scope, "%s", longText.c_str());
  // Formatted text is cut rather than refused: 5000 characters become 2047, which makes 2048 with
  // the terminator.
  EXPECT_EQ(messagesOf("Reporter").back().text.size(), 2047u);
  takeMessages();
}

// Both samples belong to one effect and form one row, with an average of (2 + 4) / 2 = 3. A
// negative GPU time means that none was measured, so only the second sample counts towards the GPU
// average.
TEST(QlxTimings, EffectRowsAndReset) {
  resetTimings();
  Bundle bundle;
  bundle.info.name = "Timed";
  Entry entry;
  entry.bundle = &bundle;
  entry.effect.name = "Glow";
  entry.effect.flags = TARN_EFFECT_GPU;
  recordTiming(entry, 3, 2.0, -1);
  recordTiming(entry, 3, 4.0, 1.0);
  const std::vector<TimingRow> rows = timings();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].plugin, "Timed");
  EXPECT_EQ(rows[0].entry, "Glow");
  EXPECT_TRUE(rows[0].gpu);
  EXPECT_EQ(rows[0].count, 2u);
  EXPECT_DOUBLE_EQ(rows[0].avgMs, 3.0);
  EXPECT_DOUBLE_EQ(rows[0].maxMs, 4.0);
  EXPECT_DOUBLE_EQ(rows[0].lastMs, 4.0);
  EXPECT_EQ(rows[0].gpuCount, 1u);
  EXPECT_DOUBLE_EQ(rows[0].gpuAvgMs, 1.0);
  resetTimings();
  for (const TimingRow& row : timings())
    EXPECT_NE(row.plugin, "Timed");
  // The samples above were stored although timing was never switched on, so recordTiming itself
  // does not look at this flag.
  EXPECT_FALSE(timingEnabled());
  setTimingEnabled(true);
  EXPECT_TRUE(timingEnabled());
  setTimingEnabled(false);
}

} // namespace
} // namespace tarn::qlx
