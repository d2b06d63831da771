/*
 * Draws the volume slider and the Mute row and turns pointer input into preference changes. The
 * paint derives both rectangles from the current bounds and stores them, and the mouse handlers
 * test against the stored ones, so hits follow what was last painted. A press near the track
 * starts a drag that lasts until the button is released. Each change goes to the preferences first
 * and is then applied to the sound.
 */
#include "app/timeline/volume_popover.h"

#include "app/widgets/paint_helpers.h"
#include "ui/painter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarn::app {

using timeline_detail::theme;

VolumePopover::VolumePopover(PanelContext context) : ctx_(context) {}

VolumePopover::~VolumePopover() = default;

// Centres the pop-over under the button, then limits it sideways: in a window ending at 1000 the
// left edge stops at 1000 - 8 - 232 = 760.
void VolumePopover::place(const gfx::Rect& button, const gfx::Rect& window) {
  const float c = (button.left + button.right) / 2 - kWidth / 2;
  const float rightLimit = window.right - 8 - kWidth;
  const float left = c > rightLimit ? rightLimit : std::max(c, window.left + 8);
  const float top = button.bottom + 6;
  setBounds({left, top, left + kWidth, top + kHeight});
}

void VolumePopover::setFromX(float x) {
  // The minimum of 1 keeps the division defined when the track has no width.
  const float width = std::max(track_.right - track_.left, 1.0f);
  const float v = (x - track_.left) / width;
  ctx_.preferences().setVolumeByHand(v);
  ctx_.sound().applyVolume();
}

void VolumePopover::paint(ui::Painter& painter) {
  const float x0 = bounds.left, y0 = bounds.top, x1 = bounds.right;
  painter.fillPopup(bounds, 14);
  painter.drawText("Volume", {x0 + 14, y0 + 8, x0 + 134, y0 + 30}, 1, theme(18));
  const Preferences& prefs = ctx_.preferences();
  // std::clamp lets NaN through and std::lround has no defined result for it, so NaN becomes 0
  // first.
  const float volume = std::clamp(std::isnan(prefs.volume()) ? 0.0f : prefs.volume(), 0.0f, 1.0f);
  const std::string percent = std::to_string(std::lround(volume * 100)) + " %";
  painter.drawText(percent, {x1 - 74, y0 + 8, x1 - 14, y0 + 30}, 5, theme(prefs.muted() ? 20 : 25),
                   ui::Align::Right);
  track_ = {x0 + 16, y0 + 42, x1 - 16, y0 + 46};
  painter.fillRoundRect(track_, 2, theme(3));
  const float end = track_.left + track_.width() * volume;
  painter.fillRoundRect({track_.left, track_.top, end, track_.bottom}, 2,
                        theme(prefs.muted() ? 20 : 22));
  painter.fillCircle(end, (track_.top + track_.bottom) / 2, dragging_ ? 7.5f : 6.5f, theme(18));
  muteRect_ = {x0 + 12, y0 + 60, x1 - 12, y0 + 84};
  const float cy = (muteRect_.top + muteRect_.bottom) / 2;
  painter.drawCheckbox(gfx::Rect::makeXYWH(muteRect_.left + 2, cy - 7, 14, 14), prefs.muted(),
                       false);
  painter.drawText("Mute",
                   {muteRect_.left + 24, muteRect_.top, muteRect_.left + 104, muteRect_.bottom}, 0,
                   theme(19));
}

bool VolumePopover::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (muteRect_.contains(p)) {
    ctx_.preferences().setMuted(!ctx_.preferences().muted());
    ctx_.sound().applyVolume();
    return true;
  }
  // The track is only 4 points high, so a press counts up to 10 points above or below it.
  const gfx::Rect grab{track_.left - 4, track_.top - 10, track_.right + 4, track_.bottom + 10};
  if (grab.contains(p)) {
    dragging_ = true;
    setFromX(e.x);
  }
  return true;
}

void VolumePopover::onMouseMove(const ui::MouseEvent& e) {
  if (dragging_) setFromX(e.x);
}

void VolumePopover::onMouseUp(const ui::MouseEvent&) {
  dragging_ = false;
}

} // namespace tarn::app
