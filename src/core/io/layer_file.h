#pragma once
// Saved layer files (layers of a composition with the items they need) and
// colour presets (a grade and a list of effects), as document texts.
#include "core/scene/layer_sets.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Writers throw the JSON library's error when a text is not valid UTF-8;
// readers throw on every failure and return nothing partial.
std::string layerSetToJson(const LayerSet& set);
LayerSet layerSetFromJson(std::string_view text);
std::string colorPresetToJson(const ColorPreset& preset);
ColorPreset colorPresetFromJson(std::string_view text);

} // namespace tarn::core
