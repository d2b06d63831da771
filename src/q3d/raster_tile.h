#pragma once
// The processor rasterizer's tile: one square of the supersampled picture,
// either with a margin as wide as the resolve filter reaches, so each tile
// finishes its own output pixels alone, or sharing its edge samples with its
// neighbours (see tile_borders.h) so no sample is drawn twice. Per tile: opaque visibility per
// sample, shading shared between the samples of a pixel, the background
// under what nothing covers, up to six blended fragments per sample, the
// display transform per sample and the filtered resolve into pixels, the
// bloom source and the nearest depth.
#include "q3d/frame.h"
#include "q3d/raster_switches.h"
#include "q3d/render_options.h"
#include "q3d/scene.h"
#include "q3d/shade_sample.h"
#include "q3d/tile_borders.h"
#include "q3d/vec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::q3d {

// The colour of a point of a raster triangle with weights b1 and b2 of its
// second and third corner: premultiplied RGBA, linear.
using ShadeFn = vec4 (*)(const Frame& frame, const RTri& tri, float b1, float b2);
// The colours of `count` points of the triangles `tris` at once, each the
// colour ShadeFn would give it alone.
using ShadeBatchFn = void (*)(const Frame& frame, const RTri* tris, const ShadePoint* points,
                              std::size_t count, vec4* out);

// What every tile of one render reads (and the three pictures it writes,
// each tile only its own pixels).
struct TileContext {
  const RenderOptions* options = nullptr; // its cancel flag
  std::atomic<bool>* aborted = nullptr;
  std::int32_t tilesX = 0;
  std::int32_t tileSize = 48; // a multiple of the samples per side
  std::int32_t margin = 0;    // samples the resolve filter reaches past a pixel
  const Frame* frame = nullptr;
  const std::vector<RTri>* tris = nullptr;
  const std::vector<std::vector<std::uint32_t>>* bins = nullptr;
  const Environment* environment = nullptr;
  bool bloomWanted = false;
  bool keepLinear = false; // depth of field follows: no display transform
  RenderSettings settings; // exposure, tone curve, encoding
  // w[j + margin]: weight of the sample j from a pixel's first sample, for
  // j = −margin .. samplesPerSide + margin − 1.
  const float* filter = nullptr;
  float* colour = nullptr; // width × height × 4
  float* bloom = nullptr;  // width × height × 4, or null
  bool depthWanted = false;
  float* depth = nullptr; // width × height, or null
  ShadeFn shade = nullptr;
  // A tile hands its points to this in batches; null: one `shade` call a
  // point, in the batch's order.
  ShadeBatchFn shadeBatch = nullptr;
  const RasterSwitches* switches = nullptr; // null: the process's
  // Where tiles leave their edge samples when they share their borders
  // (prepared for this render's tiles, filter reach and depth); null: each
  // tile draws its margin itself and resolves all its pixels.
  TileBorders* borders = nullptr;
};

// Weights of the pixel centre (cx, cy) for shading a pixel's samples of one
// triangle once: the centre's own when it lies in the triangle, else those
// of the triangle's nearest point; the nearest sample's (given) when the
// triangle has no area or the divisor vanishes.
void centreWeights(const RTri& t, double cx, double cy, float sampleB1, float sampleB2, float& b1,
                   float& b2);

// Runs tile `index` (row-major, tilesX across). Does nothing but raise the
// aborted flag when the options' cancel flag is set as it starts. With
// shared borders it leaves the pixels whose filter reaches a neighbour's
// samples to resolveTileBorders.
void rasterTile(const TileContext& context, std::int32_t index);

// Resolves tile `index`'s pixels that wait for its neighbours' samples,
// once rasterTile has run for the tile and every neighbour it reads;
// nothing without shared borders or after an abort.
void resolveTileBorders(const TileContext& context, std::int32_t index);

// Runs all tilesX × `tilesY` tiles on the pool (`threads` as parallelFor
// takes it). With shared borders a tile's waiting pixels are resolved as
// soon as the tile and the neighbours it reads have run, on the thread that
// ran the last of them, while their rings are still in the cache, instead
// of in a second pass after every tile.
void rasterTiles(const TileContext& context, std::int32_t tilesY, std::int32_t threads = 0);

// The resolve filter for `samplesPerSide` samples: Gaussian (filter other
// than 1) over a margin of ss samples, Blackman-Harris (1) over 2 ss, or a
// box over the pixel's own samples; negative weights become 0.
std::vector<float> resolveFilter(std::int32_t samplesPerSide, std::int32_t filter, bool box);
// How far past a pixel's own samples the filter `filter` (as resolveFilter
// gives it, over `margin` samples) gives weight, in whole pixels' samples:
// the samples a tile has to see beyond its own.
std::int32_t resolveReach(const float* filter, std::int32_t samplesPerSide, std::int32_t margin);
inline std::int32_t filterMargin(std::int32_t samplesPerSide, std::int32_t filter) {
  return filter == 1 ? 2 * samplesPerSide : samplesPerSide;
}

} // namespace tarn::q3d
