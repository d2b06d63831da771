#pragma once
// A light's shadow map on the processor: planned (camera, the frame's
// triangles seen from the light, binned into 64-texel tiles, the rectangle
// of fading casters), then rendered tile by tile into the nearest opaque
// depth and, over that rectangle, a second layer for fading casters.
//
// Other names for these: `makeShadowMap` planShadowMap, `fadeAmount`
// fadeOpacity, `fx0`/`fy0`/`fw`/`fh` fadeX/fadeY/fadeW/fadeH,
// `rasterDepthTriangle`/`rasterCoverageTriangle` the opaque and fading
// texel operations.
#include "q3d/frame.h"
#include "q3d/vec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

struct ShadowMap {
  std::int32_t size = 0;
  std::vector<float> depth;      // size², x + y·size; 1e30 where nothing is opaque
  std::vector<float> fadeDepth;  // fw·fh, (y − fy0)·fw + (x − fx0); 1e30 where nothing fades
  std::vector<float> fadeAmount; // fw·fh largest fading opacity; 0 where nothing fades
  std::int32_t fx0 = 0, fy0 = 0, fw = 0, fh = 0;
  mat4 viewProj;
  float texelWorld = 0;
  bool perspective = false;
  std::int32_t light = -1;
  std::uint64_t key = 0;
  bool hasFade = false;
  bool pending = false; // planned, not yet rendered
  std::vector<RTri> tris;
  std::vector<std::vector<std::uint32_t>> bins;
};

inline constexpr std::int32_t kShadowTile = 64;

// A new, pending map of light `lightIndex` (face −1 for a single map, 0..5
// for a cube face). `threads` goes to parallelFor.
std::shared_ptr<ShadowMap> makeShadowMap(Frame& frame, std::int32_t lightIndex, std::int32_t size,
                                         std::int32_t face, std::int32_t threads = 0);

// Renders a pending map. A run cancelled before every tile was drawn leaves
// the map pending with its triangles, so it is never taken for finished.
void rasterShadowMap(const Frame& frame, ShadowMap& map, const std::atomic<bool>* cancel,
                     std::int32_t threads = 0);

} // namespace tarn::q3d
