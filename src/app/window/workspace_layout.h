#pragma once
// The four workspaces and the default dock arrangement of each: columns of
// side-panel groups around the viewer, above the timeline.
#include "app/window/panel_registry.h"
#include "app/window/workspaces.h"
#include "ui/dock_area.h"

#include <set>
#include <string>
#include <vector>

namespace tarn::app {

// The side-panel groups of a panel table in order, each in tab order; the
// developer-only panels (the plug-in console) join only with Developer Mode.
std::vector<std::vector<std::string>> panelGroups(const PanelTable& panels, bool developerMode);

// The side panels of the table a workspace shows (Custom: those of Standard).
std::set<std::string> workspacePanels(const PanelTable& panels, int workspace, bool developerMode);

// The share of the height the timeline takes in a workspace.
float timelineShare(int workspace);

// Replaces the dock's whole layout with the default arrangement of the side
// panels in `shown` for `workspace`, grouped as the table groups them: a
// group none of whose panels is shown gives its width to the viewer. The
// viewer and the timeline are always in it.
void buildWorkspaceLayout(ui::DockArea& dock, const PanelTable& panels,
                          const std::set<std::string>& shown, int workspace, bool developerMode);

} // namespace tarn::app
