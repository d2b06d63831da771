/*
 * Draws and edits the active composition's renderer or physics properties in a card that hangs
 * from an anchor. place picks a side and reserves the largest height; paint then fits the bounds
 * to the rows that shows accepts at that moment and refills rows_. The mouse handlers hand events
 * to rowsUi_, and a press goes with rows_, so it is matched against what the last paint laid out.
 */
#include "app/widgets/renderer_popover.h"

#include "core/model/layer_rules.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>

namespace tarn::app {

std::string rendererButtonLabel(const PanelContext& context) {
  return context.time().activeCompData() ? "3D Renderer" : "Renderer";
}

std::unique_ptr<RendererPopover> makeRendererPopover(const PanelContext& context, bool physics,
                                                     const gfx::Rect& anchor,
                                                     const gfx::Rect& window) {
  auto popover = std::make_unique<RendererPopover>(context, physics);
  popover->place(anchor, window);
  return popover;
}

RendererPopover::RendererPopover(PanelContext context, bool physicsRows)
    : context_(context), rowsUi_(this), physics_(physicsRows) {
  // The physics card has no camera switch: viewSwitch_ stays null there, which paint tests before
  // using it.
  if (physics_) return;
  // The child list owns the switch; viewSwitch_ only points at it.
  viewSwitch_ = static_cast<ui::Segmented*>(addChild(std::make_unique<ui::Segmented>(
      std::vector<std::string>{"Camera", "3D Space"}, context_.viewOptions().threeDWorkspace() ? 1 : 0,
      [this](int index) { context_.viewOptions().setThreeDWorkspace(index == 1); })));
}

RendererPopover::~RendererPopover() = default;

void RendererPopover::place(const gfx::Rect& anchor, const gfx::Rect& window) {
  float x = anchor.left;
  if (x < window.left + kMargin) x = window.left + kMargin;
  // Comes after the left clamp, so in a window too narrow for both margins the right one wins.
  if (x > window.right - kWidth - kMargin) x = window.right - kWidth - kMargin;
  // Decided for the full height, not for the rows of the moment: opening down takes 6 + 322 + 6 =
  // 334 free below the anchor.
  opensDown_ = window.bottom - kMargin >= anchor.bottom + kMargin + kMaxHeight;
  const float y = opensDown_ ? anchor.bottom + kMargin
                             : std::max(anchor.top - kMaxHeight - kMargin, window.top + kMargin);
  setBounds({x, y, x + kWidth, y + kMaxHeight});
}

bool RendererPopover::shows(const core::CompData& comp, const core::Property& property) const {
  if (physics_) return core::isPhysicsWorldProperty(property.match);
  // Asked for the current time, so the set of rows can change as the time moves.
  return core::isRendererSettingActive(comp, property, context_.time().currentTime());
}

float RendererPopover::contentHeight() const {
  int n = 0;
  if (const core::CompData* comp = context_.time().activeCompData())
    for (const core::Property& p : comp->renderer)
      n += shows(*comp, p) ? 1 : 0;
  // Five renderer rows give 5 * 22 + 72 + 8 = 190; the 8 is 2 above the first row and 6 below the
  // last.
  return static_cast<float>(n) * kRowHeight + headerHeight() + 8;
}

void RendererPopover::paint(ui::Painter& painter) {
  const float h = contentHeight();
  // The card keeps the edge next to its anchor as the rows come and go.
  const gfx::Rect card =
      opensDown_ ? gfx::Rect{bounds.left, bounds.top, bounds.right, bounds.top + h}
                 : gfx::Rect{bounds.left, bounds.bottom - h, bounds.right, bounds.bottom};
  if (!(card == bounds)) setBounds(card);
  const ui::Theme& t = ui::theme();
  const float L = bounds.left, T = bounds.top, R = bounds.right;
  painter.fillPopup(bounds, 14);
  painter.drawText(physics_ ? "Physics" : "3D Renderer", {L + 14, T, R - 14, T + 34},
                   ui::font_role::Medium, t.text);
  painter.fillRect({L, T + 33, R, T + 34}, t.hairline);
  if (viewSwitch_) {
    viewSwitch_->selected = context_.viewOptions().threeDWorkspace() ? 1 : 0;
    viewSwitch_->setBounds({L + 10, T + 40, R - 10, T + 66});
  }
  // Rebuilt from nothing at each paint, with the paintValue calls kept between beginFrame and
  // endFrame.
  rows_.clear();
  rowsUi_.beginFrame();
  float y = T + headerHeight() + 2;
  if (const core::CompData* comp = context_.time().activeCompData()) {
    for (const core::Property& p : comp->renderer) {
      if (!shows(*comp, p)) continue;
      const core::PropertyRef ref{context_.activeComp(), 0, 0, p.match};
      rows_.push_back(rowsUi_.paintValue(painter, context_, ref, {L + 2, y, R - 8, y + kRowHeight},
                                         4, L + 130, false));
      y += kRowHeight;
    }
  }
  rowsUi_.endFrame(context_);
  ui::Widget::paint(painter);
}

bool RendererPopover::onMouseDown(const ui::MouseEvent& e) {
  rowsUi_.mouseDown(context_, rows_, e);
  return true;
}

void RendererPopover::onMouseMove(const ui::MouseEvent& e) {
  rowsUi_.setMouse({e.x, e.y});
  rowsUi_.mouseMove(context_, e);
}

void RendererPopover::onMouseUp(const ui::MouseEvent&) {
  rowsUi_.mouseUp(context_);
}

void RendererPopover::onHover(bool entered) {
  // A point far outside the card leaves no row under the pointer.
  if (!entered) rowsUi_.setMouse({-1e9f, -1e9f});
}

} // namespace tarn::app
