#pragma once
// Per-pixel coverage and compositing shared by the tracer's processor canvas
// and its draw-list replay, so both paths give the same pixels. Everything is
// float32; a coverage ≤ 0 means the pixel is not touched.
#include "effects/tracer_draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarn::effects::tracer::coverage {

// Source-over of a straight colour with weight w into a premultiplied pixel.
inline void over(float* d, float red, float green, float blue, float w) {
  if (w <= 0) return;
  const float keep = 1.0f - w;
  d[0] = d[0] * keep + red * w;
  d[1] = d[1] * keep + green * w;
  d[2] = d[2] * keep + blue * w;
  d[3] = d[3] * keep + w;
}

// A line prepared once per op: start, unit direction, length, half thickness.
struct LineGeom {
  float x0 = 0, y0 = 0, nx = 0, ny = 0, length = 0, half = 0;
  bool empty = true;
};

inline LineGeom prepareLine(float x0, float y0, float x1, float y1, float thickness) {
  LineGeom g;
  const float dx = x1 - x0, dy = y1 - y0;
  g.length = std::sqrt(dx * dx + dy * dy);
  if (!(g.length > 1e-6f)) return g;
  g.x0 = x0;
  g.y0 = y0;
  g.nx = dx / g.length;
  g.ny = dy / g.length;
  g.half = thickness / 2.0f;
  g.empty = false;
  return g;
}

// Coverage of the pixel whose centre is (px, py); flat ends at the points.
inline float line(const LineGeom& g, float px, float py) {
  if (g.empty) return 0;
  const float qx = px - g.x0, qy = py - g.y0;
  const float s = qx * g.nx + qy * g.ny;
  if (s < 0 || s > g.length) return 0;
  const float d = std::fabs(qx * g.ny - qy * g.nx);
  if (d <= g.half - 0.5f) return 1;
  if (d <= g.half + 0.5f) return std::min(1.0f, g.half + 0.5f - d);
  return 0;
}

inline float dot(float cx, float cy, float radius, float px, float py) {
  const float dx = px - cx, dy = py - cy;
  return std::min(1.0f, 0.5f - (std::sqrt(dx * dx + dy * dy) - radius));
}

inline float ring(float cx, float cy, float radius, float thickness, float px, float py) {
  const float dx = px - cx, dy = py - cy;
  const float dist = std::sqrt(dx * dx + dy * dy);
  return std::min(1.0f, 0.5f - (std::fabs(dist - radius) - thickness / 2.0f));
}

// Summed overlap of the pixel square at (x, y) with the pieces, at most 1.
inline float boxes(const float* pieces, int count, int x, int y) {
  const float left = float(x), top = float(y), right = left + 1.0f, bottom = top + 1.0f;
  float sum = 0;
  for (int i = 0; i < count; ++i) {
    const float* p = pieces + 4 * i;
    const float w = std::min(right, p[2]) - std::max(left, p[0]);
    const float h = std::min(bottom, p[3]) - std::max(top, p[1]);
    if (w > 0 && h > 0) sum += w * h;
  }
  return std::min(1.0f, sum);
}

} // namespace tarn::effects::tracer::coverage

namespace tarn::effects::tracer::coverage {

// Four floats (one RGBA pixel, or one value of four pixels) and the lane
// masks of their comparisons. Lane by lane the operations are the scalar
// ones, unfused, so the results are the same bits.
typedef float V4 __attribute__((vector_size(16)));
typedef std::int32_t M4 __attribute__((vector_size(16)));

// Pixel i of the four at `at` blended where its lane of `blend` is set, the
// lane's weights spread across the pixel's channels in registers rather
// than read back one by one through memory.
template <int i>
inline __attribute__((always_inline)) void blendLane(float* at, V4 colour, V4 keep, V4 w,
                                                     M4 blend) {
  V4 pixel;
  std::memcpy(&pixel, at + 4 * i, sizeof pixel);
  const V4 k = __builtin_shufflevector(keep, keep, i, i, i, i);
  const V4 weight = __builtin_shufflevector(w, w, i, i, i, i);
  const M4 chosen = __builtin_shufflevector(blend, blend, i, i, i, i);
  const V4 blended = pixel * k + colour * weight;
  pixel = chosen ? blended : pixel;
  std::memcpy(at + 4 * i, &pixel, sizeof pixel);
}

// line() and over() with weight alpha × coverage (where it exceeds 1e-6)
// over the pixels first … last of row y, pixel first at d: four pixels at a
// time, the blend chosen without a branch, since which of a row's few
// pixels a line covers is hard to predict.
inline __attribute__((always_inline)) void lineRow(const LineGeom& g, float red, float green,
                                                   float blue, float alpha, float* d, int first,
                                                   int last, int y) {
  if (g.empty) return;
  const float qy = (float(y) + 0.5f) - g.y0;
  const float alongY = qy * g.ny, acrossY = qy * g.nx;
  const float outer = g.half + 0.5f, inner = g.half - 0.5f;
  const V4 colour = {red, green, blue, 1.0f}; // alpha's lane: 1 × w is w
  const V4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  for (int x = first; x <= last; x += 4) {
    const V4 qx = (V4{float(x), float(x + 1), float(x + 2), float(x + 3)} + 0.5f) - g.x0;
    const V4 s = qx * g.nx + alongY;
    const V4 across = qx * g.ny - acrossY;
    const V4 dist = V4(M4(across) & 0x7fffffff); // fabs, lane by lane
    const V4 edge = outer - dist;
    V4 c = edge < one ? edge : one;
    c = dist <= outer ? c : zero;
    c = dist <= inner ? one : c;
    c = ((s < zero) | (s > g.length)) ? zero : c;
    const V4 w = alpha * c;
    const M4 blend = (c > zero) & (w > 1e-6f);
    const V4 keep = 1.0f - w;
    float* at = d + 4 * (x - first);
    if (last - x >= 3) {
      blendLane<0>(at, colour, keep, w, blend);
      blendLane<1>(at, colour, keep, w, blend);
      blendLane<2>(at, colour, keep, w, blend);
      blendLane<3>(at, colour, keep, w, blend);
      continue;
    }
    for (int i = 0; i <= last - x; ++i) {
      V4 pixel;
      std::memcpy(&pixel, at + 4 * i, sizeof pixel);
      const V4 blended = pixel * keep[i] + colour * w[i];
      pixel = (M4{} + blend[i]) ? blended : pixel;
      std::memcpy(at + 4 * i, &pixel, sizeof pixel);
    }
  }
}

// The x extent, in canvas coordinates, that a line of the given thickness can
// touch for pixel centres with y in [yTop, yBottom]; false when none. Wide
// enough never to miss a pixel the line covers (its margin grows with the
// coordinates, whose float rounding grows too), so visiting only this part
// of the bounds changes no pixel.
inline bool lineReach(float x0, float y0, float x1, float y1, float thickness, float yTop,
                      float yBottom, double& xMin, double& xMax) {
  const double r = double(thickness) / 2.0 + 1.5 +
                   1e-5 * (std::fabs(double(x0)) + std::fabs(double(y0)) + std::fabs(double(x1)) +
                           std::fabs(double(y1)));
  const double dy = double(y1) - double(y0);
  double ta = 0, tb = 1;
  if (std::fabs(dy) < 1e-12) {
    if (double(y0) < double(yTop) - r || double(y0) > double(yBottom) + r) return false;
  } else {
    ta = (double(yTop) - r - double(y0)) / dy;
    tb = (double(yBottom) + r - double(y0)) / dy;
    if (ta > tb) std::swap(ta, tb);
    ta = std::max(ta, 0.0);
    tb = std::min(tb, 1.0);
    if (ta > tb) return false;
  }
  const double dx = double(x1) - double(x0);
  const double xa = double(x0) + dx * ta, xb = double(x0) + dx * tb;
  xMin = std::min(xa, xb) - r;
  xMax = std::max(xa, xb) + r;
  return true;
}

// Pixels x0 … x1 (inclusive) whose square overlaps the piece in x.
inline void pieceColumns(const float* piece, int& x0, int& x1) {
  x0 = int(std::max(-2147483648.0, std::floor(double(piece[0]))));
  x1 = int(std::min(2147483647.0, std::ceil(double(piece[2])) - 1.0));
}

inline bool pieceInRow(const float* piece, int y) {
  return double(piece[1]) < double(y) + 1.0 && double(piece[3]) > double(y);
}

} // namespace tarn::effects::tracer::coverage
