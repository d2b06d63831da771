#pragma once
// Two services of the 3D frame driver: a layer's 2D outline as polylines in
// scene units with a content hash, and a tube's colour gradient as a texture
// running along the tube.
#include "core/model/gradient.h"
#include "gfx/path.h"
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::render {

using Polyline2 = std::vector<q3d::vec2>;

// 64-bit FNV-1a continued from `seed`.
std::uint64_t fnv1a(const void* bytes, std::size_t length, std::uint64_t seed);

// The seed of the path and gradient hashes.
inline constexpr std::uint64_t kPathHashSeed = 0x14650fb0739d0383ull;

// Every contour as a closed polyline (the repeated closing point removed) in
// scene units: x × 0.01 and -y × 0.01. Curves are flattened in steps of about
// 3 degrees of turn; contours of fewer than three points are left out. The
// hash covers the points of the result.
std::vector<Polyline2> pathPolylines(const gfx::Path& path, std::uint64_t* hash);

// The texture cache key of a 512-texel strip of the gradient (RGB mixing,
// opaque), made and stored on first use. Equal stops give one key.
std::string tubeGradientTexture(const std::vector<core::GradientStop>& stops);

} // namespace tarn::render
