#pragma once
// The processor rasterizer's one scan converter. Coverage is decided in
// exact 64-bit fixed point (1/256 pixel), so two triangles that share an
// edge never both claim a sample on it and never both miss it.
//
// Pixel (x, y) has one sample point, sheared per output pixel: its x offset
// comes from the row and its y offset from the column, so the ss² samples of
// one output pixel take ss² different positions along each axis.
#include "q3d/raster_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarn::q3d {

// The first min(max(ss, 1), 8) sub-sample offsets in 1/256 pixel.
inline std::array<std::int64_t, 8> sampleOffsetTable(std::int32_t samplesPerSide) {
  std::array<std::int64_t, 8> table{};
  const std::int32_t n = std::min(std::max(samplesPerSide, 1), 8);
  for (std::int32_t k = 0; k < n; ++k)
    table[k] = sampleOffset(samplesPerSide, k);
  return table;
}

namespace scan_detail {

// Single-precision product, rounded half away from zero.
inline std::int64_t toFixed(float v) {
  return static_cast<std::int64_t>(std::llround(v * 256.0f));
}

// Floor or ceiling as a 32-bit integer; out of range (or not a number)
// becomes the most negative integer, so a box reaching past it is empty.
inline std::int32_t toInt32(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

inline std::int32_t wrapIndex(std::int64_t v, std::int32_t n) {
  const std::int64_t r = v % n;
  return static_cast<std::int32_t>(r < 0 ? r + n : r);
}

} // namespace scan_detail

// Calls op(x, y, l0, l1, l2) for every pixel of the inclusive rectangle
// [xMin, xMax] × [yMin, yMax] whose sample the counter-clockwise triangle
// covers, in row-major order; l are the screen-space barycentric weights.
// Clockwise and zero-area triangles draw nothing. Edges use the top-left
// rule of the upright picture: an edge running downward, or a horizontal
// one running toward −x, owns the samples exactly on it.
template <class Op>
void rasterTriangle(const float xs[3], const float ys[3], std::int32_t samplesPerSide,
                    std::int32_t xMin, std::int32_t yMin, std::int32_t xMax, std::int32_t yMax,
                    Op&& op) {
  using scan_detail::toFixed;
  using scan_detail::toInt32;
  const float loX = std::min({xs[0], xs[1], xs[2]});
  const float hiX = std::max({xs[0], xs[1], xs[2]});
  const float loY = std::min({ys[0], ys[1], ys[2]});
  const float hiY = std::max({ys[0], ys[1], ys[2]});
  const std::int32_t c0 = std::max(xMin, toInt32(std::floor(loX)));
  const std::int32_t c1 = std::min(xMax, toInt32(std::ceil(hiX)));
  const std::int32_t r0 = std::max(yMin, toInt32(std::floor(loY)));
  const std::int32_t r1 = std::min(yMax, toInt32(std::ceil(hiY)));
  if (c1 < c0 || r1 < r0) return;

  std::int64_t X[3], Y[3];
  for (int k = 0; k < 3; ++k) {
    X[k] = toFixed(xs[k]);
    Y[k] = toFixed(ys[k]);
  }
  const std::int64_t D = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (D <= 0) return;

  // Edge k lies opposite vertex k, from vertex a to vertex b.
  static constexpr int edgeA[3] = {1, 2, 0};
  static constexpr int edgeB[3] = {2, 0, 1};
  std::int64_t A[3], B[3], C[3], bias[3];
  for (int k = 0; k < 3; ++k) {
    const int a = edgeA[k], b = edgeB[k];
    A[k] = Y[a] - Y[b];
    B[k] = X[b] - X[a];
    C[k] = X[a] * Y[b] - Y[a] * X[b];
    const bool inclusive = A[k] > 0 || (A[k] == 0 && B[k] < 0);
    bias[k] = inclusive ? 0 : -1;
  }

  const std::int32_t n = std::min(std::max(samplesPerSide, 1), 8);
  const std::array<std::int64_t, 8> offsets = sampleOffsetTable(samplesPerSide);
  const double invD = 1.0 / static_cast<double>(D);

  // The column's offset index steps along with x instead of a division per
  // pixel.
  const std::int32_t firstColumn = scan_detail::wrapIndex(c0, n);
  for (std::int32_t y = r0; y <= r1; ++y) {
    const std::int64_t sx0 =
        256 * static_cast<std::int64_t>(c0) + 128 + offsets[scan_detail::wrapIndex(y, n)];
    // Named scalars rather than arrays indexed in a loop, so the walk keeps
    // its edge values in registers.
    std::int64_t ex0 = A[0] * sx0 + C[0], ex1 = A[1] * sx0 + C[1], ex2 = A[2] * sx0 + C[2];
    const std::int64_t step0 = 256 * A[0], step1 = 256 * A[1], step2 = 256 * A[2];
    std::int32_t column = firstColumn;
    for (std::int32_t x = c0; x <= c1; ++x) {
      const std::int64_t sy = 256 * static_cast<std::int64_t>(y) + 128 + offsets[column];
      if (++column == n) column = 0;
      const std::int64_t e0 = ex0 + B[0] * sy;
      const std::int64_t e1 = ex1 + B[1] * sy;
      const std::int64_t e2 = ex2 + B[2] * sy;
      if (e0 + bias[0] >= 0 && e1 + bias[1] >= 0 && e2 + bias[2] >= 0) {
        op(x, y, static_cast<float>(static_cast<double>(e0) * invD),
           static_cast<float>(static_cast<double>(e1) * invD),
           static_cast<float>(static_cast<double>(e2) * invD));
      }
      ex0 += step0;
      ex1 += step1;
      ex2 += step2;
    }
  }
}

} // namespace tarn::q3d
