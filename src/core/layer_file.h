#pragma once
// Saved layer files (layers of a composition with the items they need) and
// colour presets (a grade and a list of effects), as document texts.
#include "core/grade.h"
#include "core/layer.h"
#include "core/project.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct LayerSet {
  Project part;     // the items the saved layers need, and their nextId
  ObjectId comp = 0; // the composition among them that carries the layers
  bool operator==(const LayerSet&) const = default;
};

struct ColorPreset {
  std::optional<grade::Grade> grade;
  std::vector<EffectInstance> effects;
  bool operator==(const ColorPreset&) const = default;
};

// Writers throw the JSON library's error when a text is not valid UTF-8;
// readers throw on every failure and return nothing partial.
std::string layerSetToJson(const LayerSet& set);
LayerSet layerSetFromJson(std::string_view text);
std::string colorPresetToJson(const ColorPreset& preset);
ColorPreset colorPresetFromJson(std::string_view text);

} // namespace tarn::core
