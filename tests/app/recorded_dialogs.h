#pragma once
// File dialogs for tests: each one asked for is recorded, none is shown.
#include "app/state/outside_links.h"

#include <vector>

namespace tarn::app::testing {

class RecordedFileDialogs final : public FileDialogs {
public:
  struct Opened {
    int kind = 0;
    bool allowMany = false;
    std::vector<platform::FileFilter> filters;
  };
  void openFile(int kind, bool allowMany,
                const std::vector<platform::FileFilter>& filters) override {
    files.push_back({kind, allowMany, filters});
  }
  void openFolder(int kind) override { folders.push_back(kind); }

  std::vector<Opened> files;
  std::vector<int> folders;
};

} // namespace tarn::app::testing
