#pragma once
// The master volume pop-over under the timeline's volume button: a slider
// with the value in per cent and a Mute switch. It edits the volume and
// muted preferences and applies them to the player at once.
#include "app/state/panel_context.h"
#include "gfx/types.h"
#include "ui/widget.h"

namespace tarn::app {

class VolumePopover : public ui::Widget {
public:
  static constexpr float kWidth = 232;
  static constexpr float kHeight = 92;

  explicit VolumePopover(PanelContext context);
  ~VolumePopover() override;

  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;

  // Under the button, kept 8 points inside the window.
  void place(const gfx::Rect& button, const gfx::Rect& window);

  // ---- what the last paint laid out, and the drag ----
  const gfx::Rect& track() const { return track_; }
  const gfx::Rect& muteRect() const { return muteRect_; }
  bool dragging() const { return dragging_; }

private:
  // The volume at x on the track; unmutes.
  void setFromX(float x);

  PanelContext ctx_;
  gfx::Rect track_;
  gfx::Rect muteRect_;
  bool dragging_ = false;
};

} // namespace tarn::app
