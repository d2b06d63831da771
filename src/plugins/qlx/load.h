#pragma once
// Opening one library and the handshake with it, and the scene's hook for
// native plug-in effects.
#include "plugins/qlx/bundle.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn::core {
struct SceneEffect;
}

namespace tarn::qlx {

// Opens one library; null with the reason in *error.
void* loadLibrary(const std::string& path, std::string* error);
// Loads one library and runs the handshake.
std::unique_ptr<Bundle> loadOne(const std::string& path);
// The one registration record handed to every describe().
const Registration* registration();

// The time offsets (seconds) at which the effect reads its own layer, at
// most 64; none when its plug-in is not loaded, asks for none or failed.
std::vector<double> neededFrames(const core::SceneEffect& effect);

} // namespace tarn::qlx
