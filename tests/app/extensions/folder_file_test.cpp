// Reading a file of an extension folder while the folder changes under the
// reader: a folder swapped for a link between two steps of the walk.
#include "app/extensions/folder_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarn::app {
namespace folder_file_test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// "notes" is renamed aside and a link to a folder outside takes its name,
// once the walk has opened step `swapAfter`. Before the walk opened "notes"
// (step 1) the link is met and refused; after, the walk goes on in the folder
// it opened. Never is the file outside read.
TEST(ReadFolderFile, AFolderSwappedForALinkMidWayIsNeverReadThrough) {
  struct Row {
    std::size_t swapAfter;
    FileRead::Status status;
    std::string bytes;
  };
  const Row rows[] = {
      {0, FileRead::ThroughLink, ""},
      {1, FileRead::Read, "inside"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.swapAfter);
    tarn::testing::TempDir dir;
    const fs::path extension = dir.path() / "extension";
    write(extension / "notes" / "a.txt", "inside");
    write(dir.path() / "outside" / "a.txt", "secret");
    bool swapped = false;
    const FileRead read = readFolderFile(extension.string(), "notes/a.txt", [&](std::size_t step) {
      if (step != row.swapAfter) return;
      fs::rename(extension / "notes", extension / "aside");
      fs::create_directory_symlink(dir.path() / "outside", extension / "notes");
      swapped = true;
    });
    EXPECT_TRUE(swapped);
    EXPECT_EQ(read.status, row.status);
    EXPECT_EQ(read.bytes, row.bytes);
  }
}

} // namespace
} // namespace folder_file_test
} // namespace tarn::app
