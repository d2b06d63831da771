/*
 * A GoogleTest fixture that points the process at throwaway folders. The constructor saves four
 * environment variables and overrides them before a test body runs, and the destructor puts them
 * back. The path helpers only build strings under the same temporary folder, so a folder comes
 * into being when a test or the code under test writes there.
 */
#pragma once
// The project library's folders inside the test's own temporary folder: the
// data folder (LOCALAPPDATA), the documents (HOME/Documents, no user-dirs
// file) and the trash (XDG_DATA_HOME), put back as they were afterwards.
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

class LibraryTest : public ::testing::Test {
protected:
  LibraryTest() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because the setenv calls below may invalidate the pointer from getenv.
      // An unset variable is kept as nullopt, distinct from an empty one, so that the destructor
      // unsets it again.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", (dir.str() + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.str() + "/config").c_str(), 1);
    setenv("LOCALAPPDATA", (dir.str() + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.str() + "/share").c_str(), 1);
  }
  ~LibraryTest() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  std::string projects() const { return dir.str() + "/home/Documents/Tarn Orrery Lite/Projects/"; }
  std::string dataDir() const { return dir.str() + "/data/Tarn Works/Tarn Orrery Lite/"; }
  std::string trashFiles() const { return dir.str() + "/share/Trash/files/"; }

  // Creates missing parent folders first, since ofstream creates none.
  static void write(const std::string& path, const std::string& text = "{}") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string, so a test that must tell the two apart uses
    // exists().
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  tarn::testing::TempDir dir;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace tarn::app::testing
