#pragma once
// Boolean operations on path areas.
#include "gfx/path.h"

#include <span>

namespace tarn::gfx {

// The union of the areas the paths fill, each under its own fill rule
// (inverse rules count as their plain form), as closed polygons to fill
// with the winding rule. Curves are flattened to `tolerance` first; holes
// come out wound opposite to their outer contours.
Path unionPaths(std::span<const Path> paths, float tolerance = 0.02f);
Path unionPaths(const Path& a, const Path& b);

} // namespace tarn::gfx
