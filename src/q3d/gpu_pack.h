#pragma once
// The back end's road to the GPU: the frame, its raster triangles, tiles or
// fading passes, shadow maps, textures and environment packed into one
// RasterWork and handed to the drawing thread's raster hook. Textures and
// the environment stay packed with the thread and are rebuilt only when
// their content changes.
//
// Other names for these: `packTextures` packGpuStores.
#include "q3d/frame.h"
#include "q3d/raster_work.h"
#include "q3d/render_hooks.h"
#include "q3d/scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

// Positions and normals as x, y, z, 0 and texture coordinates, one entry per
// frame vertex, in chunks on the pool.
void packVertices(const Frame& frame, RasterWork& work);
// 24 floats, 8 ints and 3 plane floats per raster triangle, in chunks.
void packRasterTris(const std::vector<RTri>& tris, RasterWork& work);

// The frame's textures in first-use order (each material's eight slots),
// each once: their numbers in the packed tables.
std::vector<std::shared_ptr<const Texture>> frameTextures(const Frame& frame);

// Brings the calling thread's stores up to date for the frame and returns
// its texture list. `withBackground` packs the environment's sharp
// background picture as one more level. `noEnvironment` tells whether the
// frame has no usable environment.
std::vector<std::shared_ptr<const Texture>> packTextures(const Frame& frame, bool withBackground,
                                                         bool& noEnvironment);

// Slots 0 to 24 of a map's 28-float shadow record; the matrix row by row.
void packShadowRecord(float* record, const ShadowMap& map, std::int32_t offset);

// Fills the material and light records.
void packMaterials(const Frame& frame, const std::vector<std::shared_ptr<const Texture>>& textures,
                   RasterWork& work);
void packLights(const Frame& frame, RasterWork& work);
// The shadow jobs, the depth offsets and the shadow records of every light.
void packShadows(const Frame& frame, const std::vector<std::shared_ptr<const Texture>>& textures,
                 RasterWork& work);

// Output rows a band of the GPU works on: the four sample buffers (32
// bytes a sample) within 192 MiB, at least 8 rows, at most the height.
std::int32_t bandRowsFor(std::int32_t height, std::int32_t sampleWidth, std::int32_t ss);

// What the back end hands over besides the frame.
struct BackendInput {
  const std::vector<RTri>* tris = nullptr;
  const std::vector<std::vector<std::uint32_t>>* tiles = nullptr; // may be empty
  std::int32_t tileSize = 48, tilesX = 0, tilesY = 0;
  const std::vector<GpuPass>* passes = nullptr; // null: one pass
  bool transparencyPass = false;
};

// The whole record (the thread's stores are brought up to date).
RasterWork buildRasterWork(const Frame& frame, const Scene& scene, const BackendInput& input);

// Packs the frame and calls the thread's raster hook with it; false without
// a hook or when the hook declines.
bool renderSceneBackend(const Frame& frame, const Scene& scene, const BackendInput& input,
                        float* colour, float* depth);

} // namespace tarn::q3d
