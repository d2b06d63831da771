#pragma once
// Describing a plug-in: load it, build its descriptor with this host's
// defaults, send the describe action, choose a context and describe it in
// that context. A plug-in is described once per process.
#include "plugins/ofx/binaries.h"

#include <string>

namespace tarn::ofx {

// The plug-in once described (now or earlier), else null with the reason in
// *error (when given).
Plugin* describePlugin(const std::string& binaryPath, int index, std::string* error = nullptr);

// The first of Filter, General and Generator (full names) that the
// descriptor lists among its supported contexts; empty when none.
std::string chooseContext(const ImageEffect& descriptor);

} // namespace tarn::ofx
