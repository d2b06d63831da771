#pragma once
// The table of the panels a main window docks: one row per panel with its
// id, its title, how it is made, the Window menu group (and dock column) it
// shares and the workspaces that show it. The window is given its table and
// keeps it; its Window menu and workspace layouts read that table, so adding
// a panel is one row and one class.
#include "app/window/workspaces.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::ui {
class Panel;
}

namespace tarn::app {

class AppState;
class EffectControlsPanel;
class TimelinePanel;
class ViewerPanel;

// What a factory is given: the state, and the slots where the panels the
// window calls directly leave their typed address, the handle it holds them
// by; it never searches for them by id.
struct PanelSite {
  AppState& state;
  TimelinePanel* timeline = nullptr;
  ViewerPanel* viewer = nullptr;
  EffectControlsPanel* effectControls = nullptr;
  ui::Panel* effects = nullptr;
  ui::Panel* pluginConsole = nullptr;
};

using PanelFactory = std::function<std::unique_ptr<ui::Panel>(PanelSite&)>;

// A bit per workspace that shows a panel by default.
constexpr unsigned workspaceBit(int workspace) {
  return 1u << workspace;
}
constexpr unsigned kAllWorkspaces =
    workspaceBit(Standard) | workspaceBit(Space3D) | workspaceBit(Cut) | workspaceBit(Custom);

// A panel's id and title are written here alone: the window gives them to
// the panel it makes. The id is a label (the saved layout and the Window
// menu name panels by it); the window holds its panels by handle.
struct PanelRow {
  std::string id;
  std::string title;
  // Null: a bare panel that other code fills (the plug-in console).
  PanelFactory factory;
  // The Window menu row and dock column the panel shares with the others of
  // its group; -1 for the panels that are always docked (viewer, timeline).
  int menuGroup = -1;
  // Its tab's place within the group.
  int placeInGroup = 0;
  // The workspaces whose default layout shows it (Custom: those of Standard).
  unsigned workspaces = kAllWorkspaces;
  // Listed only while Developer Mode is on.
  bool developerOnly = false;
};

// A window's panels, in the order the dock takes them.
class PanelTable {
public:
  PanelTable() = default;
  explicit PanelTable(std::vector<PanelRow> rows) : rows_(std::move(rows)) {}

  const std::vector<PanelRow>& rows() const { return rows_; }
  // Adds a row after the others (a row with the id of one already there
  // replaces it in place); returns false for a row without an id.
  bool add(PanelRow row);
  // Takes a row out again; false when no row has that id.
  bool remove(const std::string& id);
  // The row of `id`, or null.
  const PanelRow* find(const std::string& id) const;

private:
  std::vector<PanelRow> rows_;
};

// The program's own panels.
PanelTable builtInPanels();

} // namespace tarn::app
