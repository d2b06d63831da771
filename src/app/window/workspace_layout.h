#pragma once
// The four workspaces and the default dock arrangement of each: columns of
// side-panel groups around the viewer, above the timeline.
#include "app/window/workspaces.h"
#include "ui/dock_area.h"

#include <set>
#include <string>
#include <vector>

namespace tarn::app {

// The side-panel groups of the panel table in order, each in tab order; the
// developer-only panels (the plug-in console) join only with Developer Mode.
std::vector<std::vector<std::string>> panelGroups(bool developerMode);

// The side panels a workspace shows (Custom: those of Standard).
std::set<std::string> workspacePanels(int workspace, bool developerMode);

// The share of the height the timeline takes in a workspace.
float timelineShare(int workspace);

// Replaces the dock's whole layout with the default arrangement of the side
// panels in `shown` for `workspace`: a group none of whose panels is shown
// gives its width to the viewer. The viewer and the timeline are always in it.
void buildWorkspaceLayout(ui::DockArea& dock, const std::set<std::string>& shown, int workspace,
                          bool developerMode);

} // namespace tarn::app
