#pragma once
// Particles drawn straight into the 3D picture: the soft disc texture of
// billboard particles, and splats blended into the float picture behind
// the scene's depth, farthest first.
#include "q3d/texture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {

struct Splat {
  float x = 0, y = 0; // centre in buffer pixels; pixel (c, r) has its centre at (c + 0.5, r + 0.5)
  float rx = 0, ry = 0;      // radii in pixels
  float depth = 0;           // in the depth buffer's units; smaller is nearer
  float softness = 0;        // smallest soft-edge width, as a share of the radius
  float r = 1, g = 1, b = 1; // linear, straight
  float opacity = 1;
  std::shared_ptr<const q3d::Texture> texture; // the sprite; none for a plain disc
  float glowSize = 0;
  float glowIntensity = 0;
  std::int32_t group = -1; // glow group; -1 erases the group picture under it
};

// The cache key of the 128 × 128 disc whose soft edge is `softEdge` (0..1)
// of its radius, in 50 steps; made and stored when the cache lacks it.
std::string particleDiscTexture(double softEdge);

// Blends the splats, farthest first, into `colour` (width × height RGBA
// premultiplied floats) where they are nearer than `depth`, and into the
// optional group picture (premultiplied colour, then group + 1 of the last
// sprite that covered the pixel by more than 0.01). Reorders `splats`.
void drawSplats(float* colour, const std::vector<float>& depth, std::int32_t width,
                std::int32_t height, std::vector<Splat>& splats, float* groups);

} // namespace tarn::render
