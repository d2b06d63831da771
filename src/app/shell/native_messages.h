#pragma once
// The native plug-ins' queued messages as the main loop shows them.
#include "app/shell/main_loop.h"

#include <vector>

namespace tarn::app {

// Takes what the plug-ins and the host posted since the last call; a
// message from an effect instance has a source.
std::vector<PluginHostMessage> takeNativeMessages();

} // namespace tarn::app
