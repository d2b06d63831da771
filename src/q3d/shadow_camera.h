#pragma once
// Where a light's shadow map looks from: one view per directional or spot
// light, six cube faces for a point light; whether a view sees the frame at
// all; and the key under which a finished map is kept.
#include "q3d/frame.h"
#include "q3d/scene.h"
#include "q3d/vec.h"

#include <cstdint>

namespace tarn::q3d {

// The view-projection of the map (face −1 for a single map, 0..5 for the
// cube faces +x, −x, +y, −y, +z, −z), the world size of one texel at the
// scene and whether the projection is perspective.
void shadowCamera(const Frame& frame, const Light& light, std::int32_t size, std::int32_t face,
                  mat4& viewProj, float& texelWorld, bool& perspective);

// False when all eight corners of the frame's bounds lie outside one of the
// left, right, bottom, top or near planes of the view (there is no far test).
bool boundsVisible(const Frame& frame, const mat4& viewProj);

// A caster whose shadow fades with its opacity: a blended one whose
// material asks for it. The map and its key must agree on which these are.
inline bool fadingCaster(const FrameMaterial& m) {
  return m.transparent && m.material.fade;
}

// Changes whenever the map's picture could: the geometry, the map's size
// and face, the light, and every fading caster's opacity and pictures (an
// animated card keeps its mesh but not its alpha).
std::uint64_t shadowKey(const Frame& frame, std::int32_t lightIndex, std::int32_t size,
                        std::int32_t face);

} // namespace tarn::q3d
