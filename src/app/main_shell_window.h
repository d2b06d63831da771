#pragma once
// The main window as the program's entry and loop see it: the UI host's root
// holding the window, with its overlays and its settings file.
#include "app/shell_host.h"
#include "app/window/main_window.h"

namespace tarn::app {

class MainShellWindow final : public ShellWindow {
public:
  // The window saves nothing until the entry allows it.
  explicit MainShellWindow(AppState& state, std::filesystem::path settingsFile = {});

  MainWindow& window() { return *window_; }

  void layout() override;
  void paintOverlays(ui::Painter& painter) override;
  void loadSettings() override;
  void saveSettings() override;

private:
  MainWindow* window_ = nullptr;
};

} // namespace tarn::app
