#pragma once
// The triangle mesh a rigging effect lays over its layer: a grid over the
// layer's content box grown by the effect's expansion, split into about as
// many triangles as the effect asks for. The viewer outlines it on the
// picture, at rest or posed. Until a solver bends the layer, the posed mesh
// follows the pins' moves, each vertex by the moves of the pins nearest it.
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/layer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarn::render {

struct RigMesh {
  // Vertices in the layer's own pixels; the two lists run in step.
  std::vector<core::Vec2> rest, posed;
  // Indices into the lists, every triangle wound the same way.
  std::vector<std::array<std::int32_t, 3>> triangles;
};

// The mesh over the content box (origin, size in the layer's pixels) at a
// time; empty while the effect holds no pins or the box has no area.
RigMesh rigMesh(const core::EffectInstance& effect, core::Time t, core::Vec2 origin,
                core::Vec2 size);

} // namespace tarn::render
