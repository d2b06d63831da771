#pragma once
// Font caches and user configuration go to a private folder, never the
// user's own: included by one source of each test program that starts the
// font library.
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tarn::testing {

class PrivateHome : public ::testing::Environment {
public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA"})
      setenv(name, dir_->str().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

private:
  std::unique_ptr<TempDir> dir_;
};

inline ::testing::Environment* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

} // namespace tarn::testing
