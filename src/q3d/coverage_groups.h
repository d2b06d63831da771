#pragma once
// Three small steps of the processor render: how much of a material's matte
// covers a world point, whether a raster triangle can hit any sample at all,
// and the grouping of the materials' bloom settings into at most eight
// bloom groups.
//
// Other names for these: `matteCoverage` matteAt, `formBloomGroups`
// assignBloomGroups.
#include "q3d/frame.h"
#include "q3d/vec.h"

#include <cstdint>

namespace tarn::q3d {

// 1 without a matte texture; 0 for a point behind the matte's projector;
// the matte's alpha inside its 0..1 square, the material's matteOutside
// elsewhere.
float matteCoverage(const FrameMaterial& material, const vec3& point);

// Whether the triangle can hit a sample along both axes.
bool coversSample(const RTri& tri, std::int32_t samplesPerSide);

// Fills the frame's bloom radii and intensities and each material's bloom
// group (−1 for none): materials with equal keys share a group, the first
// eight keys get their own, later ones join the last.
void formBloomGroups(Frame& frame);

} // namespace tarn::q3d
