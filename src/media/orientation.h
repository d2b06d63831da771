#pragma once
// How a stored picture is turned for display: quarter turns and mirrors, as
// a stream's display matrix asks for them. Private to this folder's readers.
#include "media/video.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace tarn::media::detail {

// Display pixel (X, Y) shows stored pixel (x, y) with, before mirroring,
// x = X and y = Y, or x = Y and y = X when `transpose` is set; `mirrorX` then
// counts x from the right edge and `mirrorY` counts y from the bottom.
struct Orientation {
  bool transpose = false;
  bool mirrorX = false;
  bool mirrorY = false;

  bool upright() const { return !transpose && !mirrorX && !mirrorY; }
  // The displayed size of a stored picture of width × height.
  std::int32_t displayWidth(std::int32_t width, std::int32_t height) const {
    return transpose ? height : width;
  }
  std::int32_t displayHeight(std::int32_t width, std::int32_t height) const {
    return transpose ? width : height;
  }
  // The stored pixel of a picture of storedW × storedH that display pixel
  // (X, Y) shows.
  std::pair<std::int32_t, std::int32_t> stored(std::int32_t X, std::int32_t Y, std::int32_t storedW,
                                               std::int32_t storedH) const {
    std::int32_t x = transpose ? Y : X;
    std::int32_t y = transpose ? X : Y;
    if (mirrorX) x = storedW - 1 - x;
    if (mirrorY) y = storedH - 1 - y;
    return {x, y};
  }
};

// The orientation of a display matrix (nine 16.16 and 2.30 fixed-point
// values, row after row); upright for none, or for a matrix that is not made
// of quarter turns and mirrors (those are not turned at all).
Orientation orientationOfMatrix(const std::int32_t* matrix);

// The stored RGBA picture turned for display (either store).
void orientRgba(const Orientation& o, VideoFrame& picture);
// Stored planes turned for display into packed planes of their own; null
// when the turn would need chroma subsampled unequally along the two axes.
std::shared_ptr<YuvPlanes> orientPlanes(const Orientation& o, const YuvPlanes& planes);

} // namespace tarn::media::detail
