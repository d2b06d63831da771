#pragma once
// Boolean operations on path areas.
#include "gfx/path.h"

#include <cstddef>
#include <optional>
#include <span>

namespace tarn::gfx {

// The union of the areas the paths fill, each under its own fill rule
// (inverse rules count as their plain form), as closed polygons to fill
// with the winding rule. Curves are flattened to `tolerance` first; holes
// come out wound opposite to their outer contours.
Path unionPaths(std::span<const Path> paths, float tolerance = 0.02f);
Path unionPaths(const Path& a, const Path& b);

// The union as above, or none when its edges cross more than `maxCrossings`
// times: the union's cost grows with its crossings, and paths from files may
// hold millions. Counting stops at the bound, so refusing costs little.
std::optional<Path> unionPathsWithin(std::span<const Path> paths, std::size_t maxCrossings,
                                     float tolerance = 0.02f);
// Whether the edges of the paths, flattened to `tolerance`, cross at most
// `maxCrossings` times (edges that only touch do not cross).
bool crossingsWithin(std::span<const Path> paths, std::size_t maxCrossings, float tolerance);

} // namespace tarn::gfx
