#pragma once
// The scene of one layer alone, as snapshots and colour picks draw it.
#include "core/scene/scene_frame.h"

namespace tarn::app {

// Keeps only `layer` in the scene, or, for an adjustment layer, the layer
// and everything under it (it works on what lies below). False when the
// scene has no such layer; the scene is then unchanged.
bool isolateLayer(core::SceneFrame& scene, core::ObjectId layer);

} // namespace tarn::app
