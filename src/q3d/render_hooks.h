#pragma once
// What a drawing thread keeps between renders: its raster hook (the GPU
// rasterizer's entry, installed by the 3D engine) and three sibling slots,
// the textures and environment packed for the GPU, the shadow maps it
// planned for the GPU and those still waiting to be drawn.
#include "q3d/raster_work.h"
#include "q3d/shadow_map.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::q3d {

// Draws a frame: colour rows bottom-up, premultiplied RGBA after the
// display transform, into `colour` when given (null: the picture stays on
// the GPU), the nearest view distance per pixel into `depth` when given.
// False when the GPU cannot take the frame. The work is only read.
using RasterHook = std::function<bool(const RasterWork& work, float* colour, float* depth)>;

// Install (or, with an empty callable, clear) the calling thread's hooks.
// Only the raster hook is ever called; the others are kept for the engine.
void setRasterHook(RasterHook hook);
void setHook2(RasterHook hook);
void setHook3(RasterHook hook);
void setHook4(RasterHook hook);

// The calling thread's textures and environment as the GPU reads them,
// rebuilt only when their content changes.
struct GpuStores {
  std::vector<std::uint32_t> texels;   // RGBA8, red in the lowest byte
  std::vector<std::int32_t> texLevels; // 4 per level
  std::vector<std::int32_t> texInfo;   // 4 per texture
  std::vector<std::uint64_t> textureIds;
  std::uint64_t textureHash = 0;
  bool texturesBuilt = false;
  std::uint32_t textureBuilds = 0; // how often the texture tables were rebuilt

  std::vector<float> envTexels;        // r, g, b, 0 per texel
  std::vector<std::int32_t> envLevels; // 4 per level
  std::array<float, 27> envSh{};
  std::int32_t envLevelCount = 0;
  std::int32_t backgroundLevel = -1;
  std::uint64_t envKey = 0;
  std::uint32_t envBuilds = 0;
};

struct ThreadRenderState {
  RasterHook rasterHook;
  RasterHook hook2, hook3, hook4;
  GpuStores stores;
  // Maps planned for the GPU, oldest first, at most kPlannedMaps.
  std::vector<std::shared_ptr<ShadowMap>> plannedMaps;
  // Maps of the current frame that still need their depth.
  std::vector<std::shared_ptr<ShadowMap>> pendingMaps;
};

inline constexpr std::size_t kPlannedMaps = 48;

ThreadRenderState& threadRenderState();

} // namespace tarn::q3d
