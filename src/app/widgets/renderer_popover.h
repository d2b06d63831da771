#pragma once
// The popover that drops from the viewer's renderer chip: the active
// composition's 3D renderer settings (the rows follow the engine in force)
// with the Camera / 3D Space switch, or its physics world settings. Every
// row is drawn and edited by the property rows, so each edit is the same
// named undo step it is in the timeline. Nothing is copied: the rows, their
// number and the switch are read from the composition at every paint.
#include "app/properties/property_ui.h"
#include "app/state/panel_context.h"
#include "ui/segmented.h"
#include "ui/widget.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {

// The viewer's chip label: "3D Renderer" with an active composition, else "Renderer".
std::string rendererButtonLabel(const PanelContext& context);

class RendererPopover : public ui::Widget {
public:
  static constexpr float kWidth = 300, kMaxHeight = 322, kMargin = 6, kRowHeight = 22;

  RendererPopover(PanelContext context, bool physics);
  ~RendererPopover() override;

  // Sets the bounds below the anchor, or above it without room there, kept
  // inside the window.
  void place(const gfx::Rect& anchor, const gfx::Rect& window);
  // The card's height for the rows the filter accepts now.
  float contentHeight() const;
  // Whether a property of the renderer list is a row of this popover now.
  bool shows(const core::CompData& comp, const core::Property& property) const;

  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  void onHover(bool entered) override;

  // ---- what the last paint laid out, for the tests ----
  const std::vector<PropertyUi::Row>& rows() const { return rows_; }
  const PropertyUi& rowsUi() const { return rowsUi_; }
  // The camera/scene switch; null in the physics popover.
  ui::Segmented* viewSwitch() const { return viewSwitch_; }
  // Whether it lists the physics settings rather than the renderer's.
  bool physics() const { return physics_; }
  // Whether the last place put it below its anchor.
  bool opensDown() const { return opensDown_; }

private:
  PanelContext context_;
  PropertyUi rowsUi_;
  std::vector<PropertyUi::Row> rows_;
  ui::Segmented* viewSwitch_ = nullptr;
  bool physics_ = false;
  bool opensDown_ = true;

  float headerHeight() const { return 34 + (physics_ ? 4.0f : 38.0f); }
};

// The popover of the renderer chip (physics: the physics chip's) placed at
// `anchor` inside `window`; what the viewer's chips open.
std::unique_ptr<RendererPopover> makeRendererPopover(const PanelContext& context, bool physics,
                                                     const gfx::Rect& anchor,
                                                     const gfx::Rect& window);

} // namespace tarn::app
