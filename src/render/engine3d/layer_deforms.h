#pragma once
// A 3D layer's deformer effects (Bender, Displace, Sphere) as the deform
// records of its scene object, and their share of the frame key, so that a
// changed deformer changes the picture's key.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"

#include <string>
#include <vector>

namespace tarn::render {

// Appends one record per deformer of the layer to `out` and five numbers
// per deformer to `key` ("%.6g|" each, the deformer's own values: kind,
// amount, size, phase, smoothness). A mirrored object bends the other way
// and wraps its sphere from the other side. Returns `out`.
std::vector<q3d::Deformer>& layerDeforms(std::string& key, std::vector<q3d::Deformer>& out,
                                         const core::SceneLayer& layer, bool mirrored);

} // namespace tarn::render
