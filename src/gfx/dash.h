#pragma once
// Dashing: a path cut into the "on" pieces of a repeating interval pattern.
#include "gfx/path.h"

#include <cstddef>
#include <span>

namespace tarn::gfx {

// Patterns come from files; one that would cut a path into more pieces than
// this is drawn undashed instead of exhausting memory.
inline constexpr std::size_t kMaxDashPieces = 1000000;

// Writes the dashed path to dst and returns true; returns false (dst
// untouched) when the pattern cannot dash: an odd count or fewer than two
// intervals, a negative or non-finite interval, a zero sum, a non-finite
// phase, or more than kMaxDashPieces pieces. Callers then draw undashed.
// Each contour starts the pattern afresh; on a closed contour a dash running
// over the start joins the first one.
bool dashPath(const Path& src, std::span<const float> intervals, float phase, Path* dst,
              float resScale = 1);

} // namespace tarn::gfx
