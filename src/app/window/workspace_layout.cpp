#include "app/window/workspace_layout.h"

#include <algorithm>
#include <utility>

namespace tarn::app {
namespace {

// One width per group, in group order; with the viewer's they add up to 1.
// Effect Controls needs its label column, two numbers and the keyframe
// navigator side by side, about 330 points at the default 1440 wide; the
// viewer keeps its share, whose transport bar needs it whole, and so do
// the Curve and Text Animators, whose presets would fall below their card.
constexpr float kGroupWeights[] = {0.24f, 0.105f, 0.135f, 0.095f};
constexpr float kViewerWeight = 0.425f;

} // namespace

const std::vector<std::vector<std::string>>& panelGroups(bool developerMode) {
  static const std::vector<std::vector<std::string>> plain = {
      {"project", "effectControls"}, {"colorGrade"}, {"curves", "textAnimator"}, {"effects"}};
  static const std::vector<std::vector<std::string>> developer = {{"project", "effectControls"},
                                                                  {"colorGrade"},
                                                                  {"curves", "textAnimator"},
                                                                  {"effects", "pluginConsole"}};
  return developerMode ? developer : plain;
}

std::set<std::string> workspacePanels(int workspace, bool developerMode) {
  std::set<std::string> shown;
  for (const std::vector<std::string>& group : panelGroups(developerMode)) {
    const std::string& first = group.front();
    const bool show = workspace == Space3D ? first == "project"
                      : workspace == Cut   ? first == "project" || first == "effects"
                                           : true;
    if (show) shown.insert(group.begin(), group.end());
  }
  return shown;
}

float timelineShare(int workspace) {
  return workspace == Space3D ? 0.25f : workspace == Cut ? 0.45f : 0.38f;
}

void buildWorkspaceLayout(ui::DockArea& dock, const std::set<std::string>& shown, int workspace,
                          bool developerMode) {
  std::vector<ui::DockArea::Weighted> columns;
  float viewerWeight = kViewerWeight;
  std::size_t viewerAt = 0;
  const std::vector<std::vector<std::string>> groups = panelGroups(developerMode);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<std::string> ids;
    for (const std::string& id : groups[g])
      if (shown.count(id)) ids.push_back(id);
    // The viewer follows the columns of the first two groups.
    if (g == 2) viewerAt = columns.size();
    if (ids.empty()) {
      viewerWeight += kGroupWeights[g];
      continue;
    }
    const auto controls = std::find(ids.begin(), ids.end(), "effectControls");
    const int active = controls == ids.end() ? 0 : static_cast<int>(controls - ids.begin());
    columns.push_back({dock.makeTabs(ids, active), kGroupWeights[g]});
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
