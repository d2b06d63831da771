#pragma once
// The Effect Controls panel: the property tree of the active composition's
// primary selected layer (Transform, contents, Geometry, Material, Physics)
// and below it the layer's effect stack, whose headers open, switch, reset,
// remove and reorder effects. Immediate mode: every paint rebuilds the hit
// lists from the project; input is tested against the lists of the last paint.
#include "app/properties/char_style_ui.h"
#include "app/properties/property_ui.h"
#include "app/state/panel_context.h"
#include "core/base/time.h"
#include "core/document/layer_pieces.h"
#include "core/model/project.h"
#include "gfx/types.h"
#include "ui/panel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::ui {
struct MenuItem;
} // namespace tarn::ui

namespace tarn::app {

// The value column's offset from the panel's left edge for a width w.
float labelColumnWidth(float w);

class EffectControlsPanel : public ui::Panel, public RowMenuSource {
public:
  struct Section {
    std::string key;
    std::string title;
    gfx::Rect rect;
    std::vector<core::PropertyRef> refs;
  };
  struct HeaderToggle {
    std::string key;
    gfx::Rect rect;
  };
  struct ResetTarget {
    gfx::Rect rect;
    std::vector<core::PropertyRef> refs;
    std::function<void()> action;
  };
  // A modifier of a property: its position in the property's modifier list.
  struct ModifierRef {
    core::PropertyRef ref;
    std::int64_t index = 0;
    bool operator==(const ModifierRef&) const = default;
  };
  struct EffectHeader {
    core::ObjectId effect = 0;
    gfx::Rect rect, twisty, fxBox, removeBox;
    int index = 0;
  };

  explicit EffectControlsPanel(PanelContext context);
  ~EffectControlsPanel() override;

  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  void onHover(bool entered) override;

  // Whether a header key is open: Transform's when absent from expandedKeys,
  // every other when present.
  bool isOpen(const std::string& key) const;
  // The stack slot nearest to the drag's y.
  int dropIndex() const { return dropIndexAt(dragY_); }

  // ---- the piece selection ----
  // Ctrl toggles the item (a selection of another layer is dropped first);
  // otherwise it becomes the whole selection. Either way the timeline's
  // keyframe selection is emptied.
  void selectEffect(core::ObjectId effect, bool toggle);
  void selectGroup(const Section& section, bool toggle);
  void selectProperty(const core::PropertyRef& ref, bool toggle);
  void selectModifier(const ModifierRef& modifier, bool toggle);
  std::optional<core::LayerPieces> selectedPieces() const;
  void clearSelection();
  bool hasSelection() const;
  // The entries a row's context menu starts with; the row joins the selection.
  std::vector<ui::MenuItem> rowMenuItems(const core::PropertyRef& ref, int modifierIndex) override;
  // Opens the layer's contents, scrolls to the top and focuses its text box.
  void editText(core::ObjectId layer);

  // ---- what the last paint laid out ----
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<HeaderToggle>& headerToggles() const { return headerToggles_; }
  const std::vector<ResetTarget>& resetTargets() const { return resetTargets_; }
  const std::vector<EffectHeader>& effectHeaders() const { return effectHeaders_; }

  // ---- the panel's state, for its window and its tests ----
  // The property rows the last paint laid out.
  const std::vector<PropertyUi::Row>& rows() const { return rows_; }
  // The row painter's records of the last paint.
  const PropertyUi& propertyUi() const { return propertyUi_; }
  float scroll() const { return scroll_; }
  // Scrolls the body; the next paint holds it within the content.
  void setScroll(float scroll) { scroll_ = scroll; }
  float contentHeight() const { return contentHeight_; }
  // The y below the last effect's rows.
  float effectsBottom() const { return effectsBottom_; }
  // Whether a press on an effect header has moved into a reorder drag.
  bool dragging() const { return dragging_; }
  // The stack slot nearest to y; the lower slot on a tie.
  int dropIndexAt(float y) const;
  // Opens or closes a heading or an effect, with none of what a press does.
  void setOpen(const std::string& key, bool open);
  void setEffectOpen(core::ObjectId effect, bool open);
  bool isEffectOpen(core::ObjectId effect) const { return expandedEffects_.count(effect) > 0; }
  const std::vector<core::ObjectId>& selectedEffects() const { return selectedEffects_; }
  // Section keys.
  const std::vector<std::string>& selectedGroups() const { return selectedGroups_; }
  const std::vector<core::PropertyRef>& selectedProperties() const { return selectedProperties_; }
  const std::vector<ModifierRef>& selectedModifiers() const { return selectedModifiers_; }

private:
  // ---- the panel's own state ----
  core::ObjectId dragEffect_ = 0;
  int dragIndex_ = 0;
  float pressY_ = 0;
  float dragY_ = 0;
  bool pressed_ = false;
  bool dragging_ = false;
  float effectsBottom_ = 0;
  core::ObjectId selectionLayer_ = 0;
  std::vector<core::ObjectId> selectedEffects_;
  std::vector<std::string> selectedGroups_; // section keys
  std::vector<core::PropertyRef> selectedProperties_;
  std::vector<ModifierRef> selectedModifiers_;
  gfx::Point mouse_{-1e9f, -1e9f};
  std::set<std::string> expandedKeys_;
  PanelContext context_;
  PropertyUi propertyUi_;
  CharStyleUi charStyleUi_;
  std::set<core::ObjectId> expandedEffects_;
  std::vector<PropertyUi::Row> rows_;
  float scroll_ = 0;
  float contentHeight_ = 0;

  // The headings, toggles, reset buttons and effect headers the last paint
  // laid out; input is tested against them.
  std::vector<Section> sections_;
  std::vector<HeaderToggle> headerToggles_;
  std::vector<ResetTarget> resetTargets_;
  std::vector<EffectHeader> effectHeaders_;

  struct Frame;
  // A section's heading as laid out: its row, its reset button (empty
  // without one) and whether it is open.
  struct Heading {
    gfx::Rect row;
    gfx::Rect reset;
    bool open = false;
  };
  void paintContent(ui::Painter& painter);
  // Empties the records of the last paint.
  void beginFrame();
  // Records the heading's toggle, section and reset target, and moves past it.
  Heading layoutSectionHeading(Frame& f, const std::string& name, const std::string& title,
                               bool dimmed, std::vector<core::PropertyRef> refs);
  void paintHeading(ui::Painter& painter, const Heading& heading, const std::string& title,
                    bool dimmed);
  // Lays out and paints a heading; answers whether its section is open.
  bool sectionHeading(Frame& f, const std::string& name, const std::string& title, bool dimmed,
                      std::vector<core::PropertyRef> refs);
  void paintGroupHeading(Frame& f, const std::vector<const core::Property*>& list,
                         const std::string& label, bool open, bool dim);
  void paintSectionRows(Frame& f, const std::vector<const core::Property*>& list,
                        const char* sectionNote, const std::string& sectionName,
                        bool transformMode);
  void paintTransformSection(Frame& f);
  void paintContentsSections(Frame& f);
  void paintCharacterStyling(Frame& f);
  void paintHeaderBand(ui::Painter& painter, const core::Layer& layer);
  void paintEffects(ui::Painter& painter, Frame& f);
  void paintSelection(ui::Painter& painter);
  bool effectPress(const EffectHeader& header, const ui::MouseEvent& e);
  // "Copy", "Copy All Effects" (withCopyAll, for a layer with effects) and "Paste".
  std::vector<ui::MenuItem> copyPasteItems(bool withCopyAll);
  void openPanelMenu(gfx::Point at);
  template <class T> void selectIn(std::vector<T>& list, const T& item, bool toggle);
  const core::Layer* shownLayer() const;
};

} // namespace tarn::app
