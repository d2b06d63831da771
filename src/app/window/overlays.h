#pragma once
// What the main window draws above its panels each frame, besides the dock's
// move guide and the tools' tooltip: the effect and project item drag chips,
// the pick whip's line and label and, at the bottom, the render card, the
// voice isolation chip or the fading status toast.
#include "audio/library.h"
#include "ui/painter.h"

#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

class AppState;

// "Isolating voice: <name> · <percent> %", with " (+n)" for the other jobs;
// empty without jobs.
std::string isolationChipText(const std::vector<audio::IsolationJob>& jobs);

// The item drag's label, with the hint while it is over neither the
// timeline nor the viewer.
std::string itemDragText(const std::string& label, bool overTarget);

// The pick whip's label at the end of its line: the expression the link
// would write, else why it cannot link, cut with "…" to a box at most 560
// wide. None unless the drag is over a target other than its source that
// was found in this frame.
struct PickWhipLabel {
  gfx::Rect box;
  std::string text;
  bool message = false; // the reason it cannot link, not an expression
};
std::optional<PickWhipLabel> pickWhipLabel(const AppState& state);

// The render card's box at the bottom of the window.
gfx::Rect renderCardRect(const gfx::Rect& window);
// The part of the card that the export's progress changes (its text and
// bar), within the straight run of the card's fill: clear of the rounded
// corners, the anti-aliased edge and the outline.
gfx::Rect renderCardProgressRect(const gfx::Rect& window);
// Whether the card's fill hides all that lies under it.
bool renderCardOpaque();

// Draws the chips and the toast over the window's bounds `window`; `now` is
// on the state's clock.
void paintWindowOverlays(ui::Painter& painter, AppState& state, const gfx::Rect& window,
                         double now);

} // namespace tarn::app
