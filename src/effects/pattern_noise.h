#pragma once
// The noise the displacement fields and the heatmap palette are made of: a
// sine hash of lattice points and three-dimensional simplex noise over it,
// in single precision so a frame renders the same every time.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarn::effects::pattern {

inline float fract1(float v) {
  return v - std::floor(v);
}

// fract(sin(12.9898 x + 78.2330 y + 37.7190 z + seed) × 43758.5453), in 0 … 1.
inline float hash3(float x, float y, float z, float seed) {
  return fract1(std::sin(x * 12.9898f + y * 78.2330f + z * 37.7190f + seed) * 43758.5453f);
}

// One of the twelve edge directions of a cube, dotted with the offset: a
// table rather than a switch, since the pick is random and would defeat
// branch prediction.
inline constexpr float kEdges[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                        {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                        {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};

inline int gradientIndex(float i, float j, float k, float seed) {
  const int g = int(hash3(i, j, k, seed) * 12.0f);
  return g < 0 ? 0 : (g > 11 ? 11 : g);
}

inline float latticeGradient(float i, float j, float k, float seed, float fx, float fy, float fz) {
  const int g = gradientIndex(i, j, k, seed);
  return kEdges[g][0] * fx + kEdges[g][1] * fy + kEdges[g][2] * fz;
}

inline float cornerContribution(float i, float j, float k, float seed, float x, float y, float z) {
  const float t = 0.6f - (x * x + y * y + z * z);
  if (!(t > 0.0f)) return 0.0f;
  const float t2 = t * t;
  return t2 * t2 * latticeGradient(i, j, k, seed, x, y, z);
}

// Three-dimensional simplex noise, about −1 … 1.
inline float simplex3(float x, float y, float z, float seed) {
  const float s = (x + y + z) * 0.3333333f;
  const float i = std::floor(x + s), j = std::floor(y + s), k = std::floor(z + s);
  const float t = (i + j + k) * 0.1666667f;
  const float x0 = x - (i - t), y0 = y - (j - t), z0 = z - (k - t);
  int i1, j1, k1, i2, j2, k2;
  if (x0 >= y0) {
    if (y0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    } else if (x0 >= z0) {
      i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
    } else {
      i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
    }
  } else {
    if (y0 < z0) {
      i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
    } else if (x0 < z0) {
      i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
    } else {
      i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
    }
  }
  const float x1 = x0 - float(i1) + 0.1666667f, y1 = y0 - float(j1) + 0.1666667f,
              z1 = z0 - float(k1) + 0.1666667f;
  const float x2 = x0 - float(i2) + 0.3333333f, y2 = y0 - float(j2) + 0.3333333f,
              z2 = z0 - float(k2) + 0.3333333f;
  const float x3 = x0 - 0.5f, y3 = y0 - 0.5f, z3 = z0 - 0.5f;
  const float n =
      cornerContribution(i, j, k, seed, x0, y0, z0) +
      cornerContribution(i + float(i1), j + float(j1), k + float(k1), seed, x1, y1, z1) +
      cornerContribution(i + float(i2), j + float(j2), k + float(k2), seed, x2, y2, z2) +
      cornerContribution(i + 1.0f, j + 1.0f, k + 1.0f, seed, x3, y3, z3);
  return n * 32.0f;
}

// Four lanes of floats or of comparison masks, for batched fields.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

// floor() lane by lane, exact: below 2^23 the truncation drops only the
// fraction, and larger values (and NaN) are whole already.
inline F4 floor4(F4 v) {
  const F4 magnitude = v < 0 ? -v : v;
  const I4 small = magnitude < 8388608.0f;
  const F4 truncated = __builtin_convertvector(__builtin_convertvector(small ? v : 0, I4), F4);
  const F4 down = truncated > v ? truncated - 1.0f : truncated;
  return small ? down : v;
}

// simplex3 at the points (x[i], y, z) of one row, i < n, each equal to the
// single-point result bit for bit.
void simplexRow(const float* x, float y, float z, float seed, int n, float* out);

} // namespace tarn::effects::pattern
