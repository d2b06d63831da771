#include "app/window/workspace_layout.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarn::app {
namespace {

// One width per group, in group order; with the viewer's they add up to 1.
// Effect Controls needs its label column, two numbers and the keyframe
// navigator side by side, about 330 points at the default 1440 wide; the
// Color Corrector its minimum, about 165, which the viewer gives up (its
// transport bar stays whole); the Curve and Text Animators keep their
// share, whose presets would fall below their card.
constexpr float kGroupWeights[] = {0.24f, 0.118f, 0.135f, 0.095f};
constexpr float kViewerWeight = 0.412f;

} // namespace

std::vector<std::vector<std::string>> panelGroups(const PanelTable& panels, bool developerMode) {
  std::vector<std::vector<const PanelRow*>> rows;
  for (const PanelRow& row : panels.rows()) {
    if (row.menuGroup < 0 || (row.developerOnly && !developerMode)) continue;
    if (rows.size() <= static_cast<std::size_t>(row.menuGroup))
      rows.resize(static_cast<std::size_t>(row.menuGroup) + 1);
    rows[static_cast<std::size_t>(row.menuGroup)].push_back(&row);
  }
  std::vector<std::vector<std::string>> groups;
  for (std::vector<const PanelRow*>& group : rows) {
    if (group.empty()) continue;
    std::stable_sort(group.begin(), group.end(), [](const PanelRow* a, const PanelRow* b) {
      return a->placeInGroup < b->placeInGroup;
    });
    std::vector<std::string>& ids = groups.emplace_back();
    for (const PanelRow* row : group)
      ids.push_back(row->id);
  }
  return groups;
}

std::set<std::string> workspacePanels(const PanelTable& panels, int workspace, bool developerMode) {
  std::set<std::string> shown;
  for (const std::vector<std::string>& group : panelGroups(panels, developerMode))
    for (const std::string& id : group)
      if (const PanelRow* row = panels.find(id); row && (row->workspaces & workspaceBit(workspace)))
        shown.insert(id);
  return shown;
}

float timelineShare(int workspace) {
  return workspace == Space3D ? 0.25f : workspace == Cut ? 0.45f : 0.38f;
}

void buildWorkspaceLayout(ui::DockArea& dock, const PanelTable& panels,
                          const std::set<std::string>& shown, int workspace, bool developerMode) {
  std::vector<ui::DockArea::Weighted> columns;
  float viewerWeight = kViewerWeight;
  std::size_t viewerAt = 0;
  const std::vector<std::vector<std::string>> groups = panelGroups(panels, developerMode);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::string> ids;
    for (const std::string& id : groups[g])
      if (shown.count(id)) ids.push_back(id);
    // The viewer follows the columns of the first two groups.
    if (g == 2) viewerAt = columns.size();
    // Groups past the built-in ones take the last column's width.
    const float weight = kGroupWeights[std::min(g, std::size(kGroupWeights) - 1)];
    if (ids.empty()) {
      viewerWeight += weight;
      continue;
    }
    const auto controls = std::find(ids.begin(), ids.end(), "effectControls");
    const int active = controls == ids.end() ? 0 : static_cast<int>(controls - ids.begin());
    columns.push_back({dock.makeTabs(ids, active), weight});
  }
  columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(viewerAt),
                 ui::DockArea::Weighted{dock.makeTabs({"viewer"}, 0), viewerWeight});

  std::unique_ptr<ui::DockArea::Node> top = columns.size() == 1
                                                ? std::move(columns.front().node)
                                                : ui::DockArea::makeSplit(true, std::move(columns));
  const float share = timelineShare(workspace);
  std::vector<ui::DockArea::Weighted> rows;
  rows.push_back({std::move(top), 1.0f - share});
  rows.push_back({dock.makeTabs({"timeline"}, 0), share});
  dock.setRoot(ui::DockArea::makeSplit(false, std::move(rows)));
}

} // namespace tarn::app
