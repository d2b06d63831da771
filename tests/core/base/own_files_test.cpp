#include "core/base/json_depth.h"
#include "core/base/own_files.h"
#include "hostile_files.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace tarn::core {
namespace {

namespace fs = std::filesystem;
using tarn::testing::readFile;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void writePlain(const fs::path& path, const std::string& text, unsigned mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

TEST(OwnFiles, FoldersMadeArePrivateAndExistingOnesAreLeftUnlessNarrowed) {
  tarn::testing::TempDir dir;
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  const fs::path deep = dir.path() / "a" / "b" / "c";
  std::error_code error;
  ASSERT_TRUE(createPrivateFolders(deep / "", error)) << error.message();
  EXPECT_EQ(modeOf(dir.path() / "a"), 0700u);
  EXPECT_EQ(modeOf(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(dir.path()), 0755u); // it was there already

  // A folder of an earlier version is narrowed on request; a link is not
  // followed, so what it leads to keeps its mode.
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(0755));
  fs::create_directory_symlink(shared, dir.path() / "link");
  EXPECT_FALSE(narrowToOwner(dir.path() / "link" / ""));
  EXPECT_EQ(modeOf(shared), 0755u);
  EXPECT_TRUE(narrowToOwner(shared / ""));
  EXPECT_EQ(modeOf(shared), 0700u);

  // A file where a folder should be is refused.
  writePlain(dir.path() / "file", "x", 0644);
  EXPECT_FALSE(createPrivateFolders(dir.path() / "file", error));
}

TEST(OwnFiles, WrittenAndAppendedFilesAreTheOwners) {
  tarn::testing::TempDir dir;
  // A new file, in a folder made for it.
  const fs::path fresh = dir.path() / "extensions" / "com.a.json";
  std::string error;
  ASSERT_TRUE(writePrivateFile(fresh, "{}", &error)) << error;
  EXPECT_EQ(readFile(fresh), "{}");
  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(modeOf(fresh.parent_path()), 0700u);
  // One an earlier version left readable by everyone.
  const fs::path old = dir.path() / "layout.json";
  writePlain(old, "old", 0644);
  ASSERT_TRUE(writePrivateFile(old, "new", &error)) << error;
  EXPECT_EQ(readFile(old), "new");
  EXPECT_EQ(modeOf(old), 0600u);

  // Appending: made private, narrowed when it was not, restarted on request.
  const fs::path journal = dir.path() / "journal.js";
  ASSERT_TRUE(appendPrivateFile(journal, "one\n", true));
  ASSERT_TRUE(appendPrivateFile(journal, "two\n"));
  EXPECT_EQ(readFile(journal), "one\ntwo\n");
  EXPECT_EQ(modeOf(journal), 0600u);
  const fs::path wide = dir.path() / "wide.js";
  writePlain(wide, "a", 0644);
  ASSERT_TRUE(appendPrivateFile(wide, "b"));
  EXPECT_EQ(readFile(wide), "ab");
  EXPECT_EQ(modeOf(wide), 0600u);
  ASSERT_TRUE(appendPrivateFile(wide, "c", true));
  EXPECT_EQ(readFile(wide), "c");

  // A link put in the journal's place is not written through.
  const fs::path victim = dir.path() / "victim";
  writePlain(victim, "mine", 0644);
  fs::create_symlink(victim, dir.path() / "planted.js");
  EXPECT_FALSE(appendPrivateFile(dir.path() / "planted.js", "text"));
  EXPECT_EQ(readFile(victim), "mine");
}

TEST(OwnFiles, ReadsOnlyBoundedRegularFilesAndShallowJson) {
  tarn::testing::TempDir dir;
  const fs::path file = dir.path() / "tabs.json";
  EXPECT_EQ(readOwnFile(file, 100).state, OwnFile::Missing);

  writePlain(file, "{\"a\":[1]}", 0600);
  OwnFile read = readOwnFile(file, 100);
  EXPECT_EQ(read.state, OwnFile::Read);
  EXPECT_EQ(read.text, "{\"a\":[1]}");
  read = readOwnFile(file, 8);
  EXPECT_EQ(read.state, OwnFile::Damaged);
  EXPECT_NE(read.problem.find("larger than 8 bytes"), std::string::npos) << read.problem;

  // Deep nesting is refused before any parser sees it; at the bound it is not.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  writePlain(file, deep, 0600);
  EXPECT_EQ(readOwnFile(file, 1 << 20).state, OwnFile::Read);
  read = readOwnJsonFile(file, 1 << 20);
  EXPECT_EQ(read.state, OwnFile::Damaged);
  EXPECT_TRUE(read.text.empty());
  writePlain(file, std::string(kMaxOwnJsonDepth, '[') + std::string(kMaxOwnJsonDepth, ']'), 0600);
  EXPECT_EQ(readOwnJsonFile(file, 1 << 20).state, OwnFile::Read);

  // A pipe, a socket, a folder and an endless device: damaged, and no wait.
  const auto hostile = tarn::testing::makeHostileFiles(dir.path(), "json");
  EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(10), hostile, [&] {
    for (const auto& h : hostile) {
      const OwnFile got = readOwnFile(h.path, 1 << 20);
      EXPECT_EQ(got.state, OwnFile::Damaged) << h.kind;
      EXPECT_TRUE(got.text.empty()) << h.kind;
    }
  }));
}

} // namespace
} // namespace tarn::core
