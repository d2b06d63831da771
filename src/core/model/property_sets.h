#pragma once
// The default property lists of every layer kind: contents, the shared
// geometry, physics and SVG sets, and the material lists with their edge and
// slot entries.
#include "core/model/layer.h"
#include "core/model/model_materials.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct Project;

// Text and the four 2D shape kinds end with the geometry and physics sets.
std::vector<Property> defaultContentProperties(LayerKind kind);
// Extrusion: five entries.
const std::vector<Property>& geometryProperties();
// Nineteen entries.
const std::vector<Property>& physicsProperties();
// `svg.originalColor` and `shape.fillColor`.
const std::vector<Property>& svgLayerProperties();
// The `geometry.shape` menu: "Cube" … "Pyramid".
const std::vector<std::string>& primitiveShapes();

// The final extension, three characters, "svg" in any ASCII case.
bool isSvgPath(std::string_view path);
// Upgrades a footage layer showing an SVG still into a vector layer; a
// second call changes nothing.
void ensureSvgLayerProperties(const Project& project, Layer& layer);

std::vector<Property> defaultMaterialProperties(LayerKind kind);
bool isExtrudableKind(LayerKind kind);
// "material.edge." + rest, with a non-empty rest.
bool splitEdgeMatch(std::string_view key, std::string_view& rest);
std::string slotMatch(std::int32_t slot, std::string_view suffix);
// "material." + rest for edge and slot keys, the key itself otherwise.
std::string baseMaterialMatch(std::string_view key);
// The twelve entries of one model material slot.
std::vector<Property> slotProperties(std::int32_t slot, const ModelMaterialInfo& info);
// Adds `material.separateEdge` and the eleven edge entries when missing.
void ensureEdgeMaterial(Layer& layer);
// The editors' group label of a material entry; valid until exit. UI thread only.
const char* materialGroupName(const Layer& layer, std::string_view key);
// The heading of a content row, or null.
const char* propertyGroupName(std::string_view key);

inline constexpr std::int32_t kMaxMaterialSlots = 32;

// One more than the highest material slot number, 0 without slots.
std::int32_t materialSlotCount(const Layer& layer);
// 0 colour, 1 layer, 2 preset.
std::int64_t surfaceModeAt(const Layer& layer, Time t, bool edge);
// Read in `project` (none: keyed values); the form above reads in the current project.
std::int64_t surfaceModeAt(const Project* project, const Layer& layer, Time t, bool edge);
bool usesMaterialPresetAt(const Layer& layer, Time t);
bool isExtrudable(const Layer& layer);
bool hasExtrusionAt(const Layer& layer, Time t);
bool hasExtrusionAt(const Project* project, const Layer& layer, Time t);
// Rebuilds a model layer's slot entries from its model file's materials.
void syncModelMaterialSlots(Layer& layer);

} // namespace tarn::core
