#pragma once
// The samples tiles leave for their neighbours when they share their
// borders instead of each drawing a margin: a tile draws and shades only
// its own samples, resolves the pixels whose filter stays inside them, and
// keeps the samples within `ring` of its edges, finished (display transform
// done) as the resolve reads them. Once every tile has run, the pixels near
// tile edges are resolved from these rings alone, so no sample is drawn or
// shaded twice.
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::q3d {

class TileBorders {
public:
  // Sizes the rings for a render: tiles of `tileSize` samples, tilesX ×
  // tilesY of them, a resolve filter reaching `reach` samples past a pixel.
  // False, and nothing kept, when the rings would take more than `budget`
  // bytes; the tiles then draw their margins. Keeps its storage from render
  // to render.
  bool prepare(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tileSize, std::int32_t reach,
               bool depth, std::size_t budget);

  std::int32_t ring() const { return ring_; }
  bool depth() const { return depth_; }

  // Whether the tile's local sample (lx, ly), 0 ≤ lx, ly < tileSize, lies
  // in its ring.
  bool inRing(std::int32_t lx, std::int32_t ly) const {
    return lx < ring_ || ly < ring_ || lx >= tile_ - ring_ || ly >= tile_ - ring_;
  }
  // Where a ring sample of tile `index` is kept.
  std::size_t at(std::int32_t index, std::int32_t lx, std::int32_t ly) const;

  vec4* colour() { return colour_.data(); }
  const vec4* colour() const { return colour_.data(); }
  // Per sample the nearest depth the resolve counts (1e30 for none), when
  // depth is wanted.
  double* nearest() { return nearest_.data(); }
  const double* nearest() const { return nearest_.data(); }

private:
  std::int32_t tile_ = 0, ring_ = 0;
  std::size_t perTile_ = 0;
  bool depth_ = false;
  std::vector<vec4> colour_;
  std::vector<double> nearest_;
};

} // namespace tarn::q3d
