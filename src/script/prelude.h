#pragma once
// The script API prelude "tarn.js", run by every script engine before
// anything else. It is one strict-mode function called with the global
// object; the model half opens it and the panel half closes it, so the two
// texts only work joined (preludeText in script/engine.h).
#include <string_view>

namespace tarn::script {

// The object model over the commands (tarn, tarn.project and the classes).
std::string_view preludeModelText();
// Extension panels: tarn.ui, events, timers, commands, storage and the
// global bridge functions.
std::string_view preludePanelText();

} // namespace tarn::script
