#pragma once
// The hook through which the property editors list the 3D engine's built-in
// environment maps and material presets; the engine installs it at start-up.
#include <functional>
#include <string>
#include <vector>

namespace tarn::core {

struct AssetPresetLists {
  std::function<std::vector<std::string>()> hdri;      // file names with extension, sorted
  std::function<std::vector<std::string>()> materials; // preset names, sorted
};

// Replaces any earlier hook. Safe to call from any thread.
void setAssetPresetsHook(AssetPresetLists lists);
// The lists; empty with no hook or no function for that list.
std::vector<std::string> hdriPresetNames();
std::vector<std::string> materialPresetNames();

} // namespace tarn::core
