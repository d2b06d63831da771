#pragma once
// Default property lists: the transform of ordinary layers, the aimed
// transform of cameras and lights, and a composition's renderer settings.
#include "core/base/value.h"
#include "core/model/property.h"

#include <vector>

namespace tarn::core {

// Anchor point at half the layer size, position at half the composition size.
std::vector<Property> defaultTransformProperties(Vec2 layerSize, Vec2 compSize);
// Cameras and lights: no anchor, scale or opacity; aimed at a point of interest.
std::vector<Property> pointOfInterestProperties(double posX, double posY, double posZ, double poiX, double poiY,
                                                double poiZ);
std::vector<Property> defaultRendererProperties();

// renderer.engine menu indices.
inline constexpr std::int64_t kEngineRasterizer = 0;
inline constexpr std::int64_t kEngineRaytracer = 1;
inline constexpr std::int64_t kEngine25D = 2;

} // namespace tarn::core
