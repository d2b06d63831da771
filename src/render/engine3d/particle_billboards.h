#pragma once
// A particles layer seen by the path tracer: every particle becomes a quad
// facing the camera, gathered by depth and colour into a few meshes that
// are shaded like any other object (unlit, so they show their own colour).
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "render/engine3d/layer_objects.h"

#include <string>
#include <vector>

namespace tarn::render {

// At most this many depth bins and colour bins a layer is split into.
inline constexpr int kBillboardDepthBins = 12;
inline constexpr int kBillboardColourBins = 16;

// Appends one object per non-empty bin of the layer's particles (quads in
// scene units, facing `camera`) and what decides them to `key`. A layer
// with no particles or no size adds neither; a sprite layer whose picture
// cannot be had adds only its key.
void appendParticleBillboards(const core::SceneLayer& layer, const q3d::Camera& camera,
                              ObjectContext& ctx, std::vector<q3d::Object>& objects,
                              std::string& key);

} // namespace tarn::render
