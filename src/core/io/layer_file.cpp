/*
 * Turns a set of layers, or a colour preset of effects and grade, into a JSON document and back.
 * Both writers stamp a format name and version, and both readers have parseDocument check that
 * envelope before using any member. Presets pass through a whole layer record, so they share the
 * layer reader and writer.
 */
#include "core/io/layer_file.h"

#include "core/io/json_records.h"
#include "core/io/project_file.h"

#include <stdexcept>

namespace tarn::core {

namespace {

constexpr std::string_view kLayersFormat = "tarn-orrery-layers";
constexpr std::string_view kPresetFormat = "tarn-orrery-cc";

// A preset's effects and grade are written exactly as inside a layer, so the
// records come from a solid layer that carries them.
Layer carrier() {
  Layer l;
  l.kind = LayerKind::Solid;
  return l;
}

} // namespace

std::string layerSetToJson(const LayerSet& set) {
  Json items = Json::array();
  for (const Item& item : set.items) items.push_back(itemToJson(item));
  Json doc = Json::object();
  doc["format"] = kLayersFormat;
  doc["formatVersion"] = kFormatVersion;
  doc["comp"] = set.comp;
  doc["nextId"] = set.nextId;
  doc["items"] = std::move(items);
  return documentText(doc);
}

LayerSet layerSetFromJson(std::string_view text) {
  const Json doc = parseDocument(text, kLayersFormat, "saved layer file");
  LayerSet set;
  // Fills only the Project part of the set; comp belongs to LayerSet and is read separately below.
  // Errors thrown here pass on without the prefix added below.
  static_cast<Project&>(set) = projectFromJsonValue(doc);
  try {
    set.comp = idMember(doc, "comp", 0);
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("malformed saved layer file: ") + e.what());
  }
  // A missing comp was read as 0, so it too is refused here unless a comp has that id.
  if (!set.findComp(set.comp)) throw std::runtime_error("malformed saved layer file: no layers");
  return set;
}

std::string colorPresetToJson(const ColorPreset& preset) {
  Layer l = carrier();
  l.grade = preset.grade;
  l.effects = preset.effects;
  const Json record = layerToJson(l);
  Json doc = Json::object();
  doc["format"] = kPresetFormat;
  doc["formatVersion"] = kFormatVersion;
  doc["effects"] = record.at("effects");
  if (record.contains("grade")) doc["grade"] = record.at("grade");
  return documentText(doc);
}

ColorPreset colorPresetFromJson(std::string_view text) {
  Json doc = parseDocument(text, kPresetFormat, "CC");
  // The carrier's record supplies the other layer members, such as its kind, which a preset does
  // not store.
  Json record = layerToJson(carrier());
  ColorPreset preset;
  try {
    // Moved, never copied: a copy recurses once per level of the file.
    auto effects = doc.find("effects");
    record["effects"] = effects != doc.end() ? std::move(*effects) : Json::array();
    // Without a grade in the file, the record keeps whatever the carrier wrote for it.
    if (auto grade = doc.find("grade"); grade != doc.end()) record["grade"] = std::move(*grade);
    Layer read = layerFromJson(record);
    preset.grade = std::move(read.grade);
    preset.effects = std::move(read.effects);
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("malformed CC: ") + e.what());
  }
  return preset;
}

} // namespace tarn::core
