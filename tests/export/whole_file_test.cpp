#include "export/whole_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

// A finished file has the permissions a file created plainly would have
// under the process's mask as it is when the file is made.
TEST(WholeFile, TemporaryFilesFollowTheCurrentMask) {
  tarn::testing::TempDir dir;
  // The process's own mask is put back however the test ends.
  struct KeepMask {
    mode_t mask = ::umask(022);
    ~KeepMask() { ::umask(mask); }
  } keep;
  struct Case {
    mode_t mask;
    fs::perms expected;
  };
  using P = fs::perms;
  const Case cases[] = {
      {022, P::owner_read | P::owner_write | P::group_read | P::others_read},
      {077, P::owner_read | P::owner_write},
      {027, P::owner_read | P::owner_write | P::group_read},
  };
  for (const Case& c : cases) {
    ::umask(c.mask);
    std::string error;
    const std::string temporary = makeTemporaryBeside(dir.file("out.mp4"), &error);
    ASSERT_FALSE(temporary.empty()) << error;
    EXPECT_EQ(fs::status(temporary).permissions(), c.expected) << std::oct << c.mask;
    fs::remove(temporary);
  }
}

} // namespace
} // namespace tarn::render
