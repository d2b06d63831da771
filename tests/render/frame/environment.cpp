// Font caches and user configuration go to a private folder, never the
// user's own.
#include "render/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class TextEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    dir_ = std::make_unique<tarn::testing::TempDir>();
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA"})
      setenv(name, dir_->str().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

private:
  std::unique_ptr<tarn::testing::TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TextEnvironment);

} // namespace
