#include "core/base/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::core {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
  Folder() {
    const char* root = std::getenv("TARN_TEST_TMP");
    fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
    fs::create_directories(base);
    std::string pattern = (base / "atomic-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_))
      out.push_back(e.path().filename().string());
    return out;
  }

private:
  fs::path path_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AtomicFile, WritesAndReplacesWhole) {
  Folder dir;
  const fs::path target = dir.path() / "a.json";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(target, "first", &error)) << error;
  EXPECT_EQ(read(target), "first");
  const std::string big(3'000'000, 'x');
  ASSERT_TRUE(writeFileAtomically(target, big, &error)) << error;
  EXPECT_EQ(read(target), big);
  ASSERT_TRUE(writeFileAtomically(target, "", &error)) << error;
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.json"}); // no temporary file left
}

TEST(AtomicFile, AReplacedFileKeepsItsPermissions) {
  Folder dir;
  std::string error;
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_all | fs::perms::group_read,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read}) {
    const fs::path target = dir.path() / "private.json";
    ASSERT_TRUE(writeFileAtomically(target, "first", &error)) << error;
    fs::permissions(target, mode);
    ASSERT_TRUE(writeFileAtomically(target, "second", &error)) << error;
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(fs::status(target).permissions(), mode);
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
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

} // namespace
} // namespace tarn::core
