#pragma once
// The main window as the program's entry and loop see it: the UI host's root
// holding the window, with its overlays and its settings file. It also joins
// the window to what lives above it: the menu model with the command actions,
// the dialog opener with the shortcuts editor. The key dispatcher reaches the
// window through the state's window services, which the window installs.
#include "app/shell/menu_model.h"
#include "app/shell/shell_host.h"
#include "app/shell/update_check.h"
#include "app/window/main_window.h"

namespace tarn::app {

class MainShellWindow final : public ShellWindow, private MenusAndDialogs {
public:
  // The window saves nothing until the entry allows it. Without `shell` the
  // menus' command rows do nothing. The update checks run `fetch` (empty:
  // the update server's answer).
  explicit MainShellWindow(AppState& state, std::filesystem::path settingsFile = {},
                           ShellHost* shell = nullptr, UpdateFetcher fetch = {});

  MainWindow& window() { return *window_; }
  // The update checks the start-up and the Help menu start.
  UpdateChecker& updates() { return updates_; }
  // What the menus reach beyond the state; it answers as the window stands
  // when asked.
  MenuServices& menuServices();

  void layout() override;
  void paintOverlays(ui::Painter& painter) override;
  void loadSettings() override;
  void saveSettings() override;

private:
  // Built at each opening, so a menu shows the window as it is then.
  std::vector<ui::MenuItem> buildMenu(const std::string& name) override;
  // Every name goes to the dialog opener.
  bool openDialog(const std::string& id) override;

  MainWindow* window_ = nullptr;
  ShellHost* shell_ = nullptr;
  UpdateChecker updates_;
  std::unique_ptr<MenuServices> menus_;
};

} // namespace tarn::app
