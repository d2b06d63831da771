#pragma once
// What the main window draws above its panels each frame, besides the dock's
// move guide: the effect and project item drag chips and, at the bottom, the
// voice isolation chip or the fading status toast.
#include "audio/library.h"
#include "ui/painter.h"

#include <string>
#include <vector>

namespace tarn::app {

class AppState;

// The status toast's opacity: whole for 3.6 s after the text was set, fading
// over the last 0.4 s, 0 from 4 s on and for an empty text.
float statusToastFade(const std::string& text, double setTime, double now);

// "Isolating voice: <name> · <percent> %", with " (+n)" for the other jobs;
// empty without jobs.
std::string isolationChipText(const std::vector<audio::IsolationJob>& jobs);

// The item drag's label, with the hint while it is over neither the
// timeline nor the viewer.
std::string itemDragText(const std::string& label, bool overTarget);

// Draws the chips and the toast over the window's bounds `window`; `now` is
// on the state's clock.
void paintWindowOverlays(ui::Painter& painter, AppState& state, const gfx::Rect& window,
                         double now);

} // namespace tarn::app
