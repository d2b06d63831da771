/*
 * Checks file replacement on a real file system, each test in its own temporary folder. The tests
 * write a target, sometimes change its permissions or put a link or folder in its place, write
 * again, then compare content, mode and the names left in the folder. That last listing is what
 * shows a forgotten temporary file. The later tests take the two steps separately,
 * createTemporaryBeside and then moveIntoPlace, and check the naming rule that isTemporaryName
 * applies.
 */
#include "core/base/atomic_file.h"
#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::core {
namespace {

using tarn::testing::readFile;

namespace fs = std::filesystem;

// A private folder that also lists what is left in it.
class Folder : public tarn::testing::TempDir {
public:
  // The order of a directory listing is unspecified, so a caller expecting more than one name has
  // to sort the result first. Links are listed by their own name, even when they point nowhere.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path()))
      out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(AtomicFile, WritesAndReplacesWhole) {
  Folder dir;
  const fs::path target = dir.path() / "a.json";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(target, "first", &error)) << error;
  EXPECT_EQ(readFile(target), "first");
  const std::string big(3'000'000, 'x');
  ASSERT_TRUE(writeFileAtomically(target, big, &error)) << error;
  EXPECT_EQ(readFile(target), big);
  // Empty content is a valid write: it must leave an empty file, with nothing of the 3,000,000
  // bytes before it.
  ASSERT_TRUE(writeFileAtomically(target, "", &error)) << error;
  EXPECT_EQ(readFile(target), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.json"}); // no temporary file left
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
  Folder dir;
  std::string error;
  // Three different modes, 0600, 0740 and 0644, so that no single fixed creation mode could pass
  // every round. The target is shared between rounds, which is why the mode is set again after the
  // first write.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_all | fs::perms::group_read,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read}) {
    const fs::path target = dir.path() / "private.json";
    ASSERT_TRUE(writeFileAtomically(target, "first", &error)) << error;
    fs::permissions(target, mode);
    ASSERT_TRUE(writeFileAtomically(target, "second", &error)) << error;
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(fs::status(target).permissions(), mode);
  }
}

TEST(AtomicFile, OptionsRefuseToReplaceAndKeepKeysPrivate) {
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  constexpr fs::perms kShared = kPrivate | fs::perms::group_read | fs::perms::others_read;
  enum class Before { Nothing, File, DanglingLink };
  struct Case {
    const char* what;
    Before before;
    // In the cases below the first flag allows replacing an existing target and the second makes
    // the result readable and writable by its owner only.
    WriteOptions options;
    WriteOutcome outcome;
    const char* content;           // of the target afterwards; null: no file there
    // Empty where the mode is not compared, as for a plain new file.
    std::optional<fs::perms> mode; // of the target afterwards, when it matters
  };
  const Case cases[] = {
      {"kept: nothing there", Before::Nothing, {false, false}, WriteOutcome::Written, "new", {}},
      {"kept: a file there", Before::File, {false, false}, WriteOutcome::Exists, "old", kShared},
      {"kept: a link to nowhere",
       Before::DanglingLink,
       {false, false},
       WriteOutcome::Exists,
       nullptr,
       {}},
      {"private: nothing there",
       Before::Nothing,
       {false, true},
       WriteOutcome::Written,
       "new",
       kPrivate},
      {"private: replaces a shared file",
       Before::File,
       {true, true},
       WriteOutcome::Written,
       "new",
       kPrivate},
      {"plain: replaces a shared file",
       Before::File,
       {true, false},
       WriteOutcome::Written,
       "new",
       kShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder dir;
    const fs::path target = dir.path() / "me.key";
    if (c.before == Before::File) {
      // Without options an existing target may be replaced, and the error argument can be left
      // out.
      ASSERT_TRUE(writeFileAtomically(target, "old"));
      fs::permissions(target, kShared);
    } else if (c.before == Before::DanglingLink) {
      // A check that follows links would find nothing here and take the name as free. The expected
      // outcome is Exists, so the link itself has to count.
      fs::create_symlink(dir.path() / "elsewhere", target);
    }
    std::string error;
    EXPECT_EQ(writeFileAtomically(target, "new", c.options, &error), c.outcome) << error;
    if (c.content) {
      EXPECT_EQ(readFile(target), c.content);
    }
    if (c.mode) {
      EXPECT_EQ(fs::status(target).permissions(), *c.mode);
    }
    if (c.before == Before::DanglingLink) {
      // symlink_status looks at the link and not at its destination. Writing through the link
      // would have created "elsewhere", which the next line rules out.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
      EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    }
    // Whatever the outcome, no temporary file is left beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"me.key"});
  }
}

TEST(AtomicFile, FailureKeepsTheOldContentAndLeavesNothingBehind) {
  Folder dir;
  struct Case {
    const char* what;
    fs::path target;
  };
  fs::create_directories(dir.path() / "folder");
  const Case cases[] = {
      {"a folder under the name", dir.path() / "folder"},
      {"a missing folder", dir.path() / "missing" / "a.json"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(writeFileAtomically(c.target, "new", &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Only "folder" may remain: the failed writes neither created the "missing" parent nor left a
  // temporary file beside the target.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

TEST(AtomicFile, ATemporaryFileBesideIsNewPrivateToItsNameAndMovesIntoPlace) {
  Folder dir;
  const fs::path target = dir.path() / "movie.mov";
  std::string why;
  ASSERT_TRUE(writeFileAtomically(target, "old", &why)) << why;
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  std::error_code error;
  const fs::path a = createTemporaryBeside(target, error);
  ASSERT_FALSE(a.empty()) << error.message();
  // The first temporary file still exists, so this call has to find another name. b stays unused
  // until the failing move below.
  const fs::path b = createTemporaryBeside(target, error);
  ASSERT_FALSE(b.empty()) << error.message();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir.path());
  EXPECT_TRUE(isTemporaryName(a.filename().string())) << a;
  EXPECT_EQ(fs::file_size(a), 0u);
  EXPECT_EQ(fs::status(a).permissions(), mode); // the target's, before it is replaced
  // The unnamed stream closes at the end of this statement, so the content is written out before
  // the move.
  std::ofstream(a, std::ios::binary) << "new";
  ASSERT_TRUE(moveIntoPlace(a, target, error)) << error.message();
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), mode);

  // A move that cannot happen removes the finished file and keeps what was there.
  fs::create_directories(dir.path() / "folder" / "inside");
  // A file cannot take the place of a folder, least of all one with something in it. The listing
  // below shows that b was removed all the same.
  EXPECT_FALSE(moveIntoPlace(b, dir.path() / "folder", error));
  EXPECT_TRUE(error);
  // Cleared so that the next check sees only the error of its own call.
  error.clear();
  EXPECT_FALSE(moveIntoPlace(dir.path() / "never-made", target, error));
  // Comparing with std::errc matches the portable condition, whatever the system's own error
  // number is.
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "movie.mov"}));
  EXPECT_EQ(readFile(target), "new");
}

TEST(AtomicFile, TemporaryNamesAreRecognised) {
  // A temporary name is a non-empty stem, ".tmp-" and exactly eight lowercase hex digits. Seven or
  // nine digits, capitals or a missing stem make it an ordinary name.
  const std::pair<const char*, bool> cases[] = {
      {"a.json.tmp-0123abcd", true},  {"0123456789abcdef.bin.tmp-ffffffff", true},
      {"a.json.tmp-0123abc", false},  {"a.json.tmp-0123abcde", false},
      {"a.json.tmp-0123ABCD", false}, {"a.json.tmp", false},
      {".tmp-0123abcd", false},       {"a.json", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(isTemporaryName(name), expected) << name;
}

} // namespace
} // namespace tarn::core
