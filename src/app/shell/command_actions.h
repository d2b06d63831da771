#pragma once
// What each command of the command table does, in one table over the shell
// host, and the menu actions that take several steps. The key dispatcher and
// the menus both end here.
#include "core/base/time.h"
#include "core/model/project.h"

#include <string_view>

namespace tarn::app {

class ShellHost;

// Runs the command `id` (an id of the command table or an extension's
// "ext." id); false when no action has that id. `viaShiftAdd` tells the
// property commands that their chord came with Shift added.
bool runCommand(ShellHost& host, std::string_view id, bool viaShiftAdd = false);

// The retime effect's bool parameter ("time.freeze", "time.reverse") of the
// selected layer becomes the opposite of its value now: one undo step.
void toggleRetimeFlag(ShellHost& host, core::ObjectId retimeEffect, std::string_view key);
// Speed 100 % and no speed curve, as one undo step "Reset Speed".
void resetSpeed(ShellHost& host, core::ObjectId retimeEffect);
// The command `layer.reverse`: flips the selected layer's reverse, adding the
// retime effect when it has none, as one undo step "Reverse".
void reverseSelectedLayer(ShellHost& host);
// Every effect of the selected layer, as one undo step "Remove All Effects".
void removeAllEffects(ShellHost& host);
// Splits the selected text layers into words or letters and selects the new
// layers, the first one primary.
void splitSelectedText(ShellHost& host, bool letters);
// Opens the source composition of the composition layer `layer` of the
// active composition at the moment the outer playhead shows.
void openPrecomp(ShellHost& host, core::ObjectId layer);

} // namespace tarn::app
