/*
 * Turns looks and layer sets into JSON text and back by moving their fields between the script's
 * own structs and the core types that the core functions read and write.
 */
#include "script/preset_files.h"

#include "core/io/layer_file.h"

namespace tarn::script::detail {

std::string lookText(const LookParts& look) {
  core::ColorPreset preset;
  preset.grade = look.grade;
  preset.effects = look.effects;
  return core::colorPresetToJson(preset);
}

LookParts lookFromText(std::string_view text) {
  core::ColorPreset preset = core::colorPresetFromJson(text);
  return LookParts{std::move(preset.grade), std::move(preset.effects)};
}

std::string layerSetText(const LayerSetParts& set) {
  core::LayerSet file;
  // The cast selects the base class assignment, so only the Project part is filled here.
  static_cast<core::Project&>(file) = set.project;
  file.comp = set.comp;
  return core::layerSetToJson(file);
}

LayerSetParts layerSetFromText(std::string_view text) {
  core::LayerSet file = core::layerSetFromJson(text);
  // Taken before the Project part is moved out of file.
  const core::ObjectId comp = file.comp;
  return LayerSetParts{std::move(static_cast<core::Project&>(file)), comp};
}

} // namespace tarn::script::detail
