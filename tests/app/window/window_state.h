#pragma once
// The state the main window's tests start from: the interface fonts and the
// effects catalogue loaded, the main comp open and the documents folder
// inside the test's own folder.
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "ui/fonts.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app::testing {

// Log lines go to `log` when one is given and are dropped otherwise.
inline std::unique_ptr<AppState> makeWindowState(const core::Clock& clock,
                                                 const std::string& folder,
                                                 std::vector<std::string>* log = nullptr) {
  static const bool fonts = ui::loadUiFonts(tarn::testing::uiFontsDir());
  EXPECT_TRUE(fonts);
  effects::installCatalogue();
  AppStateServices services;
  services.clock = &clock;
  services.logLine = [log](std::string_view line) {
    if (log) log->emplace_back(line);
  };
  services.noSound = true;
  services.productDir = folder + "/Documents/";
  auto state = std::make_unique<AppState>(std::move(services));
  state->resetToMainComp();
  return state;
}

} // namespace tarn::app::testing
