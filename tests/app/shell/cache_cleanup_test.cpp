// The start-up clean-up: which folders, in which order, and what it logs.
#include "app/shell/cache_cleanup.h"

#include "log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarn::app {
namespace cache_cleanup_test {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, writes `bytes` characters and then sets the write time back by
// ageMinutes. The stream is a temporary that closes at the end of its own statement; if it were
// still open when the time is set, a later flush could make the file look new again.
void file(const fs::path& path, std::uint64_t bytes, int ageMinutes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'c');
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
}

// Adds up the regular files at any depth. The folder has to exist, because the iterator throws on
// a missing one.
std::uint64_t bytesIn(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

TEST(CacheCleanup, TheLogLineCountsWholeMegabytesRemoved) {
  struct Row {
    std::uint64_t materials, voice;
    std::vector<std::string> lines;
  };
  // The size is summed in bytes and rounded down: 1048576 + 2097151 is one byte short of 3 MB and
  // logs 2. Half a megabyte still logs a line, with 0 MB, while removing nothing logs no line at
  // all.
  const Row rows[] = {
      {524288, 0, {"caches: 0 MB of old cache files removed"}},
      {1048576, 2097152, {"caches: 3 MB of old cache files removed"}},
      {1048576, 2097151, {"caches: 2 MB of old cache files removed"}},
      {0, 0, {}},
  };
  for (const Row& row : rows) {
    tarn::testing::TempDir data;
    CacheCleanupTask task = cacheCleanupTask(data.str() + "/");
    // The data folder is passed with its trailing slash, and the cache paths must continue it
    // without a second one.
    EXPECT_EQ(task.materialsFolder, data.str() + "/cache/materials");
    EXPECT_EQ(task.voiceFolder, data.str() + "/cache/voice");
    if (row.materials) file(fs::path(task.materialsFolder) / "pack.bin", row.materials, 10);
    if (row.voice) file(fs::path(task.voiceFolder) / "clip.f32", row.voice, 10);
    // A full disk: every entry has to go.
    task.trim.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(0); };
    tarn::testing::LogCapture log;
    cacheCleanup(task);
    EXPECT_EQ(log.lines(), row.lines) << row.materials << " + " << row.voice;
  }
}

TEST(CacheCleanup, MaterialsGoFirstAndTheVoiceCacheOnlyWhileSpaceIsShort) {
  tarn::testing::TempDir data;
  CacheCleanupTask task = cacheCleanupTask(data.str() + "/");
  // The voice file is by far the oldest, so a clean-up that went by age across both folders would
  // take it first and fail here.
  file(fs::path(task.materialsFolder) / "a.bin", 100, 50);
  file(fs::path(task.materialsFolder) / "b.bin", 100, 40);
  file(fs::path(task.voiceFolder) / "old.f32", 100, 500);
  // A disk 150 bytes short of the minimum until something is removed.
  const std::uint64_t start = bytesIn(data.path());
  // The folder is measured again on each call, so a removal shows in the next answer. With 300
  // bytes at the start, removing a.bin leaves the disk 50 bytes short and removing b.bin puts it
  // 50 bytes over the minimum, so old.f32 can stay.
  task.trim.freeSpace = [&](const std::string&) {
    return std::optional<std::uint64_t>(kCacheMinFree - 150 + (start - bytesIn(data.path())));
  };
  tarn::testing::LogCapture log;
  cacheCleanup(task);
  EXPECT_EQ(bytesIn(task.materialsFolder), 0u);
  EXPECT_TRUE(fs::exists(fs::path(task.voiceFolder) / "old.f32"));
  // The 200 bytes removed round down to 0 MB, yet the line is still written.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"caches: 0 MB of old cache files removed"}));
}

TEST(CacheCleanup, NoDataFolderTrimsNothingAndAnErrorIsLogged) {
  // No data folder has to give empty paths. Plain joining would give a relative path such as
  // cache/voice, below whatever folder the process runs in.
  const CacheCleanupTask none = cacheCleanupTask("");
  EXPECT_EQ(none.voiceFolder, "");
  EXPECT_EQ(none.materialsFolder, "");

  tarn::testing::TempDir data;
  CacheCleanupTask task = cacheCleanupTask(data.str() + "/");
  file(fs::path(task.voiceFolder) / "clip.f32", 10, 10);
  // The return type is spelled out because a body that only throws would deduce void, which does
  // not fit freeSpace.
  task.trim.freeSpace = [](const std::string&) -> std::optional<std::uint64_t> {
    throw std::filesystem::filesystem_error("cannot ask the drive",
                                            std::error_code(5, std::generic_category()));
  };
  tarn::testing::LogCapture log;
  cacheCleanup(task); // does not throw
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(lines[0].rfind("caches: the clean-up stopped: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("cannot ask the drive"), std::string::npos) << lines[0];
}

TEST(CacheCleanup, StaleTemporaryFilesOfInterruptedSavesGoBesideRecentProjectsAndInTheData) {
  tarn::testing::TempDir root;
  const fs::path data = root.path() / "data";
  const fs::path projects = root.path() / "Film";
  const fs::path elsewhere = root.path() / "elsewhere";
  struct Row {
    fs::path path;
    int ageMinutes;
    bool removed;
  };
  // A file goes only when its name ends in .tmp- and eight lowercase hex digits, it is old enough,
  // nobody holds it open, and it lies in a searched place. The data folder is searched with its
  // logs folder, a project's folder without its subfolders.
  const std::vector<Row> rows = {
      {projects / "Film.tarn.tmp-0a1b2c3d", 120, true},             // a killed save
      {data / "layout.json.tmp-deadbeef", 120, true},               // settings
      {data / "logs" / "journal-1-2.tarn.tmp-00000001", 120, true}, // a journal's snapshot
      {projects / "Film.tarn.tmp-0a1b2c3e", 5, false},              // written a moment ago
      {projects / "Film.tarn.tmp-0a1b2c3f", 120, false},            // held open: a save going on
      {projects / "Film.tarn.tmp-0a1b2c3G", 120, false},            // not the pattern
      {projects / "Film.tarn.tmp", 120, false},
      {projects / "Film.tarn", 120, false},
      {projects / "renders" / "cut.mov.tmp-00000000", 120, false}, // only the project's folder
      {elsewhere / "x.tarn.tmp-11111111", 120, false},             // no recent project there
  };
  // Each file is 1 MB, so the three removed ones give the 3 MB of the log line.
  for (const Row& row : rows)
    file(row.path, 1048576, row.ageMinutes);
  // The handle stays open until the test ends. It is all that sets this file apart from the first
  // row's, which has the same age and name pattern and is removed.
  std::ifstream held(projects / "Film.tarn.tmp-0a1b2c3f");
  ASSERT_TRUE(held.is_open());

  CacheCleanupTask task =
      cacheCleanupTask(data.string() + "/", {(projects / "Film.tarn").string()});
  tarn::testing::LogCapture log;
  cacheCleanup(task);
  for (const Row& row : rows)
    EXPECT_EQ(fs::exists(row.path), !row.removed) << row.path;
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "caches: 3 unfinished temporary files of interrupted saves removed "
                             "(3 MB)"});
}

TEST(CacheCleanup, TheOwnedThreadFinishesAndJoins) {
  tarn::testing::TempDir data;
  CacheCleanupTask task = cacheCleanupTask(data.str() + "/");
  file(fs::path(task.materialsFolder) / "a.bin", 2048, 10);
  task.trim.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(0); };
  tarn::testing::LogCapture log;
  {
    // The log capture outlives this block, so it is still there for whatever the thread logs. The
    // explicit join comes first and the destructor runs after it at the closing brace, so the two
    // must work one after the other.
    CacheCleanup cleanup(task);
    cleanup.join();
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"caches: 0 MB of old cache files removed"}));
  EXPECT_FALSE(fs::exists(fs::path(task.materialsFolder) / "a.bin"));
}

} // namespace
} // namespace cache_cleanup_test
} // namespace tarn::app
