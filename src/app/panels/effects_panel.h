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
  // Nothing here depends on the playhead.
  bool followsPlayhead() const override { return false; }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;

  // The help line under the list for a panel of this width (before eliding).
  static std::string helpText(float width);

  // Opens a closed category or sub-category and closes an open one.
  void toggleGroup(const std::string& key);
  // Scrolls the list to `y`, held inside the list by the next layout.
  void scrollTo(float y) { scroll_ = y; }
  ui::SearchField* search() const { return search_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::set<std::string>& collapsed() const { return collapsed_; }
  const std::vector<HitRow>& hitRows() const { return hitRows_; }
  const Entry* pressed() const { return pressed_; }
  float scroll() const { return scroll_; }
  float contentHeight() const { return contentHeight_; }

private:
  void rebuildEntries();

  PanelContext context_;
  ui::SearchField* search_ = nullptr;
  std::vector<Entry> entries_;
  std::set<std::string> collapsed_;
  std::vector<HitRow> hitRows_;
  const Entry* pressed_ = nullptr;
  gfx::Point pressPoint_;
  float scroll_ = 0;
  float contentHeight_ = 0;
  std::size_t catalogueCount_ = 0;
  std::string selectedName_;
};

} // namespace tarn::app
