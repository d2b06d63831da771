#pragma once
// The Color Warper field: hue shift and colourfulness factor over the JMh hue
// circle and the saturation M / J, interpolated between the mesh's nodes.
#include "core/model/grade.h"

namespace tarn::color {

// {hue shift in degrees, colourfulness factor} at a hue and saturation.
core::grade::WarpPoint warpAt(const core::grade::WarpMesh& mesh, double hue, double saturation);
// Saturation of a ring position in [0, 1] (clamped), from the ring knots.
double warpRingSaturation(double position);
// M / J, or 0 for a lightness too small to carry a saturation.
double saturationRatio(double j, double m);
// The mesh resampled at the nodes of a new size (hues 3…12, rings 1…6).
core::grade::WarpMesh resizeWarpMesh(const core::grade::WarpMesh& source, int hues, int rings);

} // namespace tarn::color
