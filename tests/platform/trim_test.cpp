// Cache folder trimming with the free space and the clock given by the test.
#include "platform/trim.h"

#include "folder_names.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fills temporary folders with entries of chosen size and age, runs trimFolder on them, and checks
// the bytes reported as removed and the names left. The clock and the free space come in through
// TrimContext callbacks, so ages are exact and no disk has to be full. The second test also uses
// the free-space callback as a hook, to change the folder or raise the stop flag in the middle of
// a run.
constexpr std::uint64_t kGiB = 1ull << 30;

struct Entry {
  std::string name;
  std::uint64_t bytes; // for a folder: split over two files inside it
  int ageMinutes;
  bool folder = false;
};

struct Row {
  const char* what;
  std::vector<Entry> entries;
  std::uint64_t budget;
  std::optional<std::uint64_t> free; // none: unknown
  std::uint64_t minFree;
  std::uint64_t removed;
  std::vector<std::string> left;
};

void make(const fs::path& folder, const Entry& entry, fs::file_time_type now) {
  const fs::path path = folder / entry.name;
  const auto written = now - std::chrono::minutes(entry.ageMinutes);
  if (entry.folder) {
    fs::create_directories(path / "deep");
    std::ofstream(path / "a.bin") << std::string(entry.bytes / 2, 'a');
    // Takes the remainder, so an odd size still adds up to entry.bytes.
    std::ofstream(path / "deep" / "b.bin") << std::string(entry.bytes - entry.bytes / 2, 'b');
  } else {
    std::ofstream(path) << std::string(entry.bytes, 'x');
  }
  // Has to come last, because creating files inside a folder renews the folder's own time. The
  // files within keep their fresh times, so a folder's age in the table is that of the folder
  // itself.
  fs::last_write_time(path, written);
}

using testing::namesIn;

TEST(TrimFolder, Table) {
  // Budgets stand in for gigabytes at a smaller scale: the rule only compares.
  const Row rows[] = {
      {"stale leftovers go first, fresh ones stay and count",
       {{"old.part", 100, 120},
        {"new.part", 30, 30},
        {"old.tmp", 5, 61},
        {"OLD.TMP", 7, 300},
        {"keep.bin", 10, 500}},
       1000,
       100 * kGiB,
       20 * kGiB,
       105,
       {"OLD.TMP", "keep.bin", "new.part"}},
      {"over budget: oldest first until within it, a folder whole",
       {{"a.bin", 100, 50}, {"b", 300, 40, true}, {"c.bin", 100, 30}, {"d.bin", 100, 20}},
       250,
       100 * kGiB,
       20 * kGiB,
       400,
       {"c.bin", "d.bin"}},
      {"within budget, too little free space: oldest go until free reaches the minimum",
       {{"a.bin", 100, 50}, {"b.bin", 100, 40}, {"c.bin", 100, 30}},
       1000,
       20 * kGiB - 150,
       20 * kGiB,
       200,
       {"c.bin"}},
      {"free space never reached: everything goes",
       {{"a.bin", 100, 50}, {"b.bin", 100, 40}},
       1000,
       1000,
       20 * kGiB,
       200,
       {}},
      {"free space unknown: only the budget decides",
       {{"a.bin", 100, 50}, {"b.bin", 100, 40}},
       150,
       std::nullopt,
       20 * kGiB,
       100,
       {"b.bin"}},
      {"within both limits: nothing",
       {{"a.bin", 100, 5000}},
       100,
       20 * kGiB,
       20 * kGiB,
       0,
       {"a.bin"}},
      {"empty folder", {}, 0, 0, 20 * kGiB, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tarn::testing::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    for (const Entry& entry : row.entries)
      make(dir.path(), entry, now);
    TrimContext context;
    context.now = [&] { return now; };
    // The answer stays the same however much is removed. The row that is 150 bytes short still
    // stops after two files of 100, so trimFolder has to add what it freed to the figure it was
    // given.
    context.freeSpace = [&](const std::string&) { return row.free; };
    EXPECT_EQ(trimFolder(dir.str(), row.budget, row.minFree, context), row.removed);
    EXPECT_EQ(namesIn(dir.path()), row.left);
  }
}

TEST(TrimFolder, MissingFolderStopFlagAndVanishingEntries) {
  tarn::testing::TempDir dir;
  EXPECT_EQ(trimFolder(dir.file("missing"), 0, 0), 0u);
  EXPECT_EQ(trimFolder("", 0, 0), 0u);

  const auto now = fs::file_time_type::clock::now();
  // f0 is 100 minutes old and f3 is 97, so f0 is the first due to go.
  auto fill = [&] {
    for (int n = 0; n < 4; ++n)
      make(dir.path(), {"f" + std::to_string(n), 10, 100 - n}, now);
  };
  // The free-space question comes between the listing and the removals.
  TrimContext vanishing;
  vanishing.now = [&] { return now; };
  vanishing.freeSpace = [&](const std::string&) -> std::optional<std::uint64_t> {
    fs::remove(dir.path() / "f0"); // another thread deletes the oldest meanwhile
    return 0;
  };
  fill();
  // Budget 0 makes all four files due, but f0 is already gone when its turn comes: its 10 bytes
  // are not counted, and the other three are still removed.
  EXPECT_EQ(trimFolder(dir.str(), 0, 1, vanishing), 30u);
  EXPECT_TRUE(namesIn(dir.path()).empty());

  std::atomic<bool> stop{false};
  TrimContext stopping;
  stopping.now = [&] { return now; };
  stopping.stop = &stop;
  stopping.freeSpace = [&](const std::string&) -> std::optional<std::uint64_t> {
    // Raised after the listing but before the first removal, so the run must notice it there and
    // delete nothing.
    stop = true; // the program is ending
    return 0;
  };
  // The run before emptied the folder, so the files are made anew.
  fill();
  EXPECT_EQ(trimFolder(dir.str(), 0, 1, stopping), 0u);
  EXPECT_EQ(namesIn(dir.path()).size(), 4u);
}

} // namespace
} // namespace tarn::platform
