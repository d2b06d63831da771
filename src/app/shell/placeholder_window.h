#pragma once
// The window's content until the main window exists: a dock area with the
// "project", "viewer" and "timeline" panels in the first layout, the move
// guide above them.
#include "app/shell/shell_host.h"
#include "ui/dock_area.h"

namespace tarn::app {

class PlaceholderWindow final : public ShellWindow {
public:
  explicit PlaceholderWindow(ShellHost& state);

  ui::DockArea& dock() { return *dock_; }

  void layout() override;
  void paint(ui::Painter& painter) override;
  void paintOverlays(ui::Painter& painter) override;
  void loadSettings() override {}
  void saveSettings() override {}

private:
  ui::DockArea* dock_ = nullptr;
};

// The three panels' first layout.
extern const char* const kFirstLayout;

} // namespace tarn::app
