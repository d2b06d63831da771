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

namespace tarn::app {
namespace {

template <class P> PanelFactory make() {
  return
      [](PanelSite& site) -> std::unique_ptr<ui::Panel> { return std::make_unique<P>(site.state); };
}

// The panels the window calls directly leave their address in the site.
PanelFactory makeTimeline() {
  return [](PanelSite& site) -> std::unique_ptr<ui::Panel> {
    auto panel = std::make_unique<TimelinePanel>(site.state);
    site.timeline = panel.get();
    return panel;
  };
}
PanelFactory makeEffectControls() {
  return [](PanelSite& site) -> std::unique_ptr<ui::Panel> {
    auto panel = std::make_unique<EffectControlsPanel>(site.state);
    site.effectControls = panel.get();
    return panel;
  };
}
PanelFactory makeViewer() {
  return [](PanelSite& site) -> std::unique_ptr<ui::Panel> {
    auto panel = std::make_unique<ViewerPanel>(site.state);
    site.viewer = panel.get();
    return panel;
  };
}

constexpr unsigned kStandard = workspaceBit(Standard) | workspaceBit(Custom);
constexpr unsigned kWithCut = kStandard | workspaceBit(Cut);

std::vector<PanelRow> builtInPanels() {
  return {
      {"project", "Project", make<ProjectPanel>(), 0, 0, kAllWorkspaces, false},
      {"effectControls", "Effect Controls", makeEffectControls(), 0, 1, kAllWorkspaces, false},
      {"textAnimator", "Text Animator", make<TextAnimatorPanel>(), 2, 1, kStandard, false},
      {"colorGrade", "Color Corrector", make<ColorGradePanel>(), 1, 0, kStandard, false},
      {"viewer", "Composition", makeViewer(), -1, 0, kAllWorkspaces, false},
      {"curves", "Curve Animator", make<CurveAnimatorPanel>(), 2, 0, kStandard, false},
      {"effects", "Effects", make<EffectsPanel>(), 3, 0, kWithCut, false},
      {"pluginConsole", "Console", make<PluginConsolePanel>(), 3, 1, kWithCut, true},
      {"timeline", "Timeline", makeTimeline(), -1, 0, kAllWorkspaces, false},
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
