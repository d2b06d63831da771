#include "app/window/panel_registry.h"

#include "app/grade/color_grade_panel.h"
#include "app/panels/effect_controls_panel.h"
#include "app/panels/effects_panel.h"
#include "app/panels/text_animator_panel.h"
#include "app/plugins/plugin_console_panel.h"
#include "app/project/project_panel.h"
#include "app/timeline/curve_animator_panel.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace tarn::app {
namespace {

// A factory of panel P; with `slot`, the panel also leaves its address in
// that slot of the site.
template <class P, class Slot = std::nullptr_t> PanelFactory make(Slot slot = nullptr) {
  return [slot](PanelSite& site) -> std::unique_ptr<ui::Panel> {
    auto panel = std::make_unique<P>(site.state);
    if constexpr (!std::is_same_v<Slot, std::nullptr_t>) site.*slot = panel.get();
    return panel;
  };
}

constexpr unsigned kStandard = workspaceBit(Standard) | workspaceBit(Custom);
constexpr unsigned kWithCut = kStandard | workspaceBit(Cut);

} // namespace

PanelTable builtInPanels() {
  return PanelTable({
      {"project", "Project", make<ProjectPanel>(), 0, 0, kAllWorkspaces, false},
      {"effectControls", "Effect Controls", make<EffectControlsPanel>(&PanelSite::effectControls),
       0, 1, kAllWorkspaces, false},
      {"textAnimator", "Text Animator", make<TextAnimatorPanel>(), 2, 1, kStandard, false},
      {"colorGrade", "Color Corrector", make<ColorGradePanel>(), 1, 0, kStandard, false},
      {"viewer", "Composition", make<ViewerPanel>(&PanelSite::viewer), -1, 0, kAllWorkspaces,
       false},
      {"curves", "Curve Animator", make<CurveAnimatorPanel>(), 2, 0, kStandard, false},
      {"effects", "Effects", make<EffectsPanel>(&PanelSite::effects), 3, 0, kWithCut, false},
      {"pluginConsole", "Console", make<PluginConsolePanel>(&PanelSite::pluginConsole), 3, 1,
       kWithCut, true},
      {"timeline", "Timeline", make<TimelinePanel>(&PanelSite::timeline), -1, 0, kAllWorkspaces,
       false},
  });
}

bool PanelTable::add(PanelRow row) {
  if (row.id.empty()) return false;
  const auto same = std::find_if(rows_.begin(), rows_.end(),
                                 [&row](const PanelRow& r) { return r.id == row.id; });
  if (same != rows_.end())
    *same = std::move(row);
  else
    rows_.push_back(std::move(row));
  return true;
}

bool PanelTable::remove(const std::string& id) {
  const auto at =
      std::find_if(rows_.begin(), rows_.end(), [&id](const PanelRow& r) { return r.id == id; });
  if (at == rows_.end()) return false;
  rows_.erase(at);
  return true;
}

const PanelRow* PanelTable::find(const std::string& id) const {
  for (const PanelRow& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

} // namespace tarn::app
