#pragma once
// The Effects browser: every effect of the catalogue grouped by category
// (one level of sub-categories) under a search field. A double press
// applies an effect to the selected layer; a drag drops it onto a layer of
// the timeline, the viewer or the Effect Controls panel. Everything shown
// is rebuilt from the catalogue at every paint.
#include "app/state/panel_context.h"
#include "gfx/types.h"
#include "ui/panel.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tarn::ui {
class Painter;
class SearchField;
} // namespace tarn::ui

namespace tarn::app {

class EffectsPanel : public ui::Panel {
public:
  struct Entry {
    std::string name;
    std::string match;
    std::string category;
  };
  // A header row has a group key and no entry; an effect row the reverse.
  struct HitRow {
    gfx::Rect rect;
    std::string key;
    const Entry* entry = nullptr;
  };

  explicit EffectsPanel(PanelContext context);
  ~EffectsPanel() override;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;

  // The help line under the list for a panel of this width (before eliding).
  static std::string helpText(float width);

  PanelContext context;
  ui::SearchField* search = nullptr;
  std::vector<Entry> entries;
  std::set<std::string> collapsed;
  std::vector<HitRow> hitRows;
  const Entry* pressed = nullptr;
  gfx::Point pressPoint;
  float scroll = 0;
  float contentHeight = 0;
  std::size_t catalogueCount = 0;
  std::string selectedName;

private:
  void rebuildEntries();
};

} // namespace tarn::app
