#include "script/preset_files.h"

#include "core/layer_file.h"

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
  file.part = set.project;
  file.comp = set.comp;
  return core::layerSetToJson(file);
}

LayerSetParts layerSetFromText(std::string_view text) {
  core::LayerSet file = core::layerSetFromJson(text);
  return LayerSetParts{std::move(file.part), file.comp};
}

} // namespace tarn::script::detail
