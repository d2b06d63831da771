#pragma once
// A private folder for one test under the tests' own root (TARN_TEST_TMP),
// removed afterwards even where a test took its permissions away.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace tarn::testing {

// Where the tests write: the build's own folder under ctest (TARN_TEST_TMP),
// the system's temporary folder when a test program is run by hand.
inline std::filesystem::path testRoot() {
  const char* root = std::getenv("TARN_TEST_TMP");
  return root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

// Folder `name` under the tests' root, made if missing: pictures and
// documents a test keeps for a person to look at after the run.
inline std::filesystem::path keptFolder(const std::string& name) {
  const std::filesystem::path folder = testRoot() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

class TempDir {
public:
  TempDir() {
    const std::filesystem::path base = testRoot();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "tarn-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

} // namespace tarn::testing
