#pragma once
// The application shell's globals that need code before the entry runs.
// The process clock origin, the hang snapshot buffer and the starting palette
// are set up by their owners (platform, ui) the same way.
#include "platform/events.h"

#include <vector>

namespace tarn::app {

// The one file type that the relink and replace-footage dialogs offer.
const std::vector<platform::FileFilter>& footageFilters();

} // namespace tarn::app
