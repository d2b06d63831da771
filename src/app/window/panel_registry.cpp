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
#include "core/base/hook.h"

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

std::vector<PanelRow> builtInPanels() {
  return {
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
  };
}

core::Hook<std::vector<PanelRow>>& registry() {
  static core::Hook<std::vector<PanelRow>> hook(builtInPanels());
  return hook;
}

} // namespace

const std::vector<PanelRow>& panelRegistry() {
  return *registry().get();
}

bool registerPanel(PanelRow row) {
  if (row.id.empty()) return false;
  registry().update([&row](std::vector<PanelRow>& rows) {
    const auto same = std::find_if(rows.begin(), rows.end(),
                                   [&row](const PanelRow& r) { return r.id == row.id; });
    if (same != rows.end())
      *same = std::move(row);
    else
      rows.push_back(std::move(row));
  });
  return true;
}

bool unregisterPanel(const std::string& id) {
  bool found = false;
  registry().update([&](std::vector<PanelRow>& rows) {
    const auto at =
        std::find_if(rows.begin(), rows.end(), [&id](const PanelRow& r) { return r.id == id; });
    found = at != rows.end();
    if (found) rows.erase(at);
    return found;
  });
  return found;
}

const PanelRow* findPanelRow(const std::string& id) {
  for (const PanelRow& row : panelRegistry())
    if (row.id == id) return &row;
  return nullptr;
}

} // namespace tarn::app
