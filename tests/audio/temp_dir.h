#pragma once
// A private folder for one test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace tarn::audio::test {

class TempDir {
public:
  TempDir() {
    const char* base = std::getenv("TARN_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "audio-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace tarn::audio::test
