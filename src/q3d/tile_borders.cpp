#include "q3d/tile_borders.h"

#include <algorithm>

namespace tarn::q3d {

bool TileBorders::prepare(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tileSize,
                          std::int32_t reach, bool depth, std::size_t budget) {
  if (tilesX <= 0 || tilesY <= 0 || tileSize <= 0 || reach < 0) return false;
  tile_ = tileSize;
  // A pixel whose filter crosses an edge lies within `reach` of it and reads
  // `reach` further in; past half the tile the ring is the whole tile.
  ring_ = std::min(2 * reach, (tileSize + 1) / 2);
  const auto t = static_cast<std::size_t>(tile_), g = static_cast<std::size_t>(ring_);
  perTile_ = 2 * g >= t ? t * t : 4 * g * t - 4 * g * g;
  const std::size_t samples =
      perTile_ * static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY);
  const std::size_t bytes = samples * (sizeof(vec4) + (depth ? sizeof(double) : 0));
  if (bytes > budget) {
    ring_ = 0;
    return false;
  }
  depth_ = depth;
  // Grown, never shrunk: every sample read in a render was written in it,
  // and fresh pages each frame would cost more than the drawing saves.
  if (colour_.size() < samples) colour_.resize(samples);
  if (depth && nearest_.size() < samples) nearest_.resize(samples);
  return true;
}

std::size_t TileBorders::at(std::int32_t index, std::int32_t lx, std::int32_t ly) const {
  const auto t = static_cast<std::size_t>(tile_), g = static_cast<std::size_t>(ring_);
  const auto x = static_cast<std::size_t>(lx), y = static_cast<std::size_t>(ly);
  std::size_t local;
  if (2 * g >= t)
    local = y * t + x;
  else if (y < g)
    local = y * t + x;
  else if (y >= t - g)
    local = g * t + (y - (t - g)) * t + x;
  else
    local = 2 * g * t + (y - g) * 2 * g + (x < g ? x : x - (t - g) + g);
  return static_cast<std::size_t>(index) * perTile_ + local;
}

} // namespace tarn::q3d
