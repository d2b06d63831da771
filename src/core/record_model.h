#pragma once
// What the file records use of the project model beyond the records
// themselves: default property lists per layer kind, the modifier factory,
// layer measures for the point-parameter repair and the retime queries for
// the source-range repair. Gathered here so that the records read as the
// file format and nothing else.
#include "core/layer.h"
#include "core/project.h"
#include "core/property.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tarn::core::records {

// False while the model offers no per-kind default lists: the layer reader
// then keeps the file's contents and material records as they are, so that
// nothing is lost, instead of filtering them through empty defaults.
bool haveLayerDefaults();
std::vector<Property> defaultContents(LayerKind kind);
std::vector<Property> defaultMaterial(LayerKind kind);
std::vector<Property> physicsDefaults();
std::vector<Property> svgDefaults();
std::vector<Property> geometryDefaults();
void addEdgeMaterial(Layer& layer);
void ensureSvgLayer(const Project& project, Layer& layer);

// A new modifier of that type fitted to the property; an empty type when the
// table does not know it. None while the model has no modifier table: the
// reader then keeps the file's modifier as it is.
std::optional<Modifier> newModifier(std::string_view type, const Property& property);
std::vector<Property> oneFrameEntry(std::int64_t n, const Property& property);

// Layer size and content origin at time 0; none when the layer's size is not
// known without scene evaluation.
std::optional<Vec2> layerSizeAt0(const Project& project, const Layer& layer);
Vec2 contentOriginAt0(const Project& project, const Layer& layer);

bool isRetimable(const Project& project, const Layer& layer);
Time sourceDuration(const Project& project, const Layer& layer);
// Percent, at least 1.
double retimeSpeed(const Layer& layer);
bool retimeFreeze(const Layer& layer);

} // namespace tarn::core::records
