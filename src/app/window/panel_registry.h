#pragma once
// The table of the panels the main window docks: one row per panel with its
// id, its title, how it is made, the Window menu group (and dock column) it
// shares and the workspaces that show it. The window, the Window menu and
// the workspace layouts all read this table, so adding a panel is one row
// and one class.
#include "app/window/workspaces.h"

#include <functional>
#include <memory>
#include <string>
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

// Every registered panel, in the order the dock takes them.
const std::vector<PanelRow>& panelRegistry();
// Adds a row after the others (a row with the id of one already there
// replaces it in place); returns false for a row without an id.
bool registerPanel(PanelRow row);
// Takes a row out again; false when no row has that id.
bool unregisterPanel(const std::string& id);
// The registered row of `id`, or null.
const PanelRow* findPanelRow(const std::string& id);

} // namespace tarn::app
