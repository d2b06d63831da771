#pragma once
// The glow of emissive materials on the processor: per bloom group a chain
// of halvings of the glowing light, blurred back up and screened over the
// finished picture. The level plan is shared with the GPU bloom.
#include "q3d/scene.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// How many halvings one group uses and with what weights. The radius is in
// pixels of a picture 1080 rows high; level 0 is half the picture.
struct BloomLevels {
  std::int32_t levelCount = 0;
  float lastWeight = 1; // weight of the smallest level
  float normalizer = 1; // sum of the level weights
  std::vector<std::int32_t> widths;
  std::vector<std::int32_t> heights;
};

BloomLevels bloomLevels(std::int32_t width, std::int32_t height, float radius);

// Screens the glow of every group over `picture` (premultiplied RGBA,
// width × height). `source` holds per pixel the emitted r, g, b and the
// group number + 1 (0 or less: none). With `encodeSource` the source is
// first put through the settings' display transform. Does nothing without
// groups, without a source or for a picture below 2 × 2.
void bloomCPU(float* picture, const float* source, std::int32_t width, std::int32_t height,
              const std::vector<float>& radii, const std::vector<float>& intensities,
              bool encodeSource, const RenderSettings& settings);
void bloomCPU(float* picture, const float* source, std::int32_t width, std::int32_t height,
              const std::vector<float>& radii, const std::vector<float>& intensities);

} // namespace tarn::q3d
