/*
 * Supplies the matrix, light, sampling, texture and noise helpers for drawing a frame. The matrix
 * builders fill in only the entries that differ from a default mat4, so they depend on that
 * default being the identity. trsMatrix chains three of them, while fbmNoise sums octaves of
 * gradientNoise, which hashes lattice corners and blends them. Apart from the texture lookup by
 * key, results depend on the arguments alone.
 */
#include "q3d/raster_math.h"

#include "q3d/model.h"
#include "q3d/texture_cache.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

namespace {

constexpr float kDegToRad = 0.017453292f;

} // namespace

mat4 mulMat4(const mat4& a, const mat4& b) {
  return a * b;
}

mat4 transpose(const mat4& m) {
  mat4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      r(row, col) = m(col, row);
  return r;
}

// Swapping the indices while copying does the transpose. A scale of (2, 1, 1) gives the diagonal
// (0.5, 1, 1), so results need normalising after use.
mat3 normalMatrix(const mat4& m) {
  const mat4 inv = inverse(m);
  mat3 r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      r(row, col) = inv(col, row);
  return r;
}

// Works in double because tiny scales would vanish in float: three of 1e-16 multiply to 1e-48,
// below float's range, and the sign would be lost. A determinant of 0 counts as not mirrored.
bool mirrors(const mat4& m) {
  auto e = [&](int r, int c) { return double(m(r, c)); };
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  return det < 0;
}

mat4 translationMatrix(const vec3& t) {
  mat4 r;
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}

mat4 scaleMatrix(const vec3& s) {
  mat4 r;
  r.m[0] = s.x;
  r.m[5] = s.y;
  r.m[10] = s.z;
  return r;
}

mat4 eulerToMatrix(float xDegrees, float yDegrees, float zDegrees) {
  const float ax = xDegrees * kDegToRad, ay = yDegrees * kDegToRad, az = zDegrees * kDegToRad;
  const float cx = std::cos(ax), sx = std::sin(ax);
  const float cy = std::cos(ay), sy = std::sin(ay);
  const float cz = std::cos(az), sz = std::sin(az);
  mat4 rx, ry, rz;
  rx(1, 1) = cx;
  rx(1, 2) = -sx;
  rx(2, 1) = sx;
  rx(2, 2) = cx;
  ry(0, 0) = cy;
  ry(0, 2) = sy;
  ry(2, 0) = -sy;
  ry(2, 2) = cy;
  rz(0, 0) = cz;
  rz(0, 1) = -sz;
  rz(1, 0) = sz;
  rz(1, 1) = cz;
  return rz * ry * rx;
}

mat4 trsMatrix(const vec3& position, const vec3& rotation, const vec3& scale) {
  return translationMatrix(position) * eulerToMatrix(rotation.x, rotation.y, rotation.z) *
         scaleMatrix(scale);
}

// fovY is in radians, unlike the degrees of eulerToMatrix, and near must differ from far. With
// near 1 and far 3, m[10] is -2 and m[14] is -3, so z = -1 gives clip z -1 with w 1, and z = -3
// gives 3 with w 3.
mat4 perspective(float fovY, float aspect, float near, float far) {
  const float t = std::tan(fovY / 2);
  mat4 r;
  // Clears the identity's diagonal; a 1 left in m[15] would be added to w, which must be exactly
  // -z.
  r.m.fill(0);
  r.m[0] = 1 / t / aspect;
  r.m[5] = 1 / t;
  r.m[10] = (near + far) / (near - far);
  r.m[11] = -1;
  r.m[14] = 2 * near * far / (near - far);
  return r;
}

// The rows are the camera's side, up and backward axes, and the last column moves eye to the
// origin. up must not be parallel to the viewing direction, or the cross product has no length to
// normalise.
mat4 lookAt(const vec3& eye, const vec3& target, const vec3& up) {
  const vec3 f = normalize(target - eye);
  const vec3 s = normalize(cross(f, up));
  // Already of unit length, since s and f are perpendicular unit vectors.
  const vec3 u = cross(s, f);
  mat4 r;
  r(0, 0) = s.x;
  r(0, 1) = s.y;
  r(0, 2) = s.z;
  r(1, 0) = u.x;
  r(1, 1) = u.y;
  r(1, 2) = u.z;
  r(2, 0) = -f.x;
  r(2, 1) = -f.y;
  r(2, 2) = -f.z;
  r(0, 3) = -dot(s, eye);
  r(1, 3) = -dot(u, eye);
  r(2, 3) = dot(f, eye);
  return r;
}

// The angles say where the light comes from, and the result points the other way: pitch 0 and yaw
// 0 give (0, 0, -1), pitch 90 shines straight down.
vec3 lightDirection(const Light& light) {
  const float p = light.pitch * kDegToRad, y = light.yaw * kDegToRad;
  const vec3 d{std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
  const float len = length(d);
  // Sines and cosines make d about unit length, so this catches NaN from angles that are not
  // finite.
  if (!(len > 1e-20f)) return {0, 0, -1};
  return -d / len;
}

std::int32_t sampleOffset(std::int32_t samplesPerSide, std::int32_t index) {
  if (samplesPerSide <= 1) return 0;
  // The second addition and modulo bring negative indices into range: with 4 per side, -1 becomes
  // 3. Indices 0 to 3 then give -96, -32, 32 and 96.
  const std::int32_t i = ((index % samplesPerSide) + samplesPerSide) % samplesPerSide;
  const double f = ((i + 0.5) / samplesPerSide - 0.5) * 256.0;
  return static_cast<std::int32_t>(std::round(f));
}

std::shared_ptr<const Texture> textureForKey(const std::string& key, bool srgb) {
  if (key.empty()) return nullptr;
  // A hit is returned whatever srgb says; the flag matters only when the file is loaded here.
  if (auto hit = findTexture(key)) return hit;
  if (key.rfind("model:", 0) == 0 || key.rfind("clip:", 0) == 0) return nullptr;
  return loadTextureFile(key, srgb);
}

// Compares pointers, not contents: two textures with equal pixels count as different.
std::uint32_t indexOfTexture(const std::vector<std::shared_ptr<const Texture>>& list,
                             const std::shared_ptr<const Texture>& texture) {
  if (!texture) return 0xFFFFFFFFu;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == texture) return static_cast<std::uint32_t>(i);
  return 0xFFFFFFFFu;
}

// Averages, weighted by area, how far the surface moves per unit of u and of v, then multiplies by
// the rectangle's extents. A 2 by 1 quad mapped to the unit square has rates 2 and 1, so the
// aspect is 2. The outputs are written even when the result is false.
bool uvAspect(const Mesh& mesh, std::int32_t slot, vec2& uvMin, vec2& uvMax, float& aspect) {
  uvMin = {1e30f, 1e30f};
  uvMax = {-1e30f, -1e30f};
  // Without one coordinate per position all count as 0, every triangle is then skipped, and the
  // result is false.
  const bool hasUv = mesh.uvs.size() == mesh.positions.size();
  double sumA = 0, sumU = 0, sumV = 0;
  bool any = false;
  for (const Primitive& prim : mesh.primitives) {
    if (prim.slot != slot || prim.first < 0 || prim.count < 3) continue;
    const std::size_t end =
        std::min(mesh.indices.size(), static_cast<std::size_t>(prim.first) + prim.count);
    for (std::size_t k = static_cast<std::size_t>(prim.first); k + 2 < end; k += 3) {
      const std::uint32_t i0 = mesh.indices[k], i1 = mesh.indices[k + 1], i2 = mesh.indices[k + 2];
      if (i0 >= mesh.positions.size() || i1 >= mesh.positions.size() || i2 >= mesh.positions.size())
        continue;
      const vec2 t0 = hasUv ? mesh.uvs[i0] : vec2{}, t1 = hasUv ? mesh.uvs[i1] : vec2{},
                 t2 = hasUv ? mesh.uvs[i2] : vec2{};
      for (const vec2& t : {t0, t1, t2}) {
        uvMin = {std::min(uvMin.x, t.x), std::min(uvMin.y, t.y)};
        uvMax = {std::max(uvMax.x, t.x), std::max(uvMax.y, t.y)};
      }
      const vec3 e1 = mesh.positions[i1] - mesh.positions[i0];
      const vec3 e2 = mesh.positions[i2] - mesh.positions[i0];
      const double du1 = t1.x - t0.x, dv1 = t1.y - t0.y;
      const double du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
      const double w = du1 * dv2 - du2 * dv1;
      // Written negated so NaN is skipped too. Such a triangle has already widened the rectangle
      // above.
      if (!(std::fabs(w) >= 1e-12)) continue;
      // This is twice the triangle's area; the factor cancels when the sums are divided by sumA.
      const double a = length(cross(e2, e1));
      // Solves e1 = du1 * dPdu + dv1 * dPdv, and the same for e2, by Cramer's rule with
      // determinant w.
      const vec3 dPdu =
          (e1 * static_cast<float>(dv2) - e2 * static_cast<float>(dv1)) / static_cast<float>(w);
      const vec3 dPdv =
          (e2 * static_cast<float>(du1) - e1 * static_cast<float>(du2)) / static_cast<float>(w);
      sumA += a;
      sumU += length(dPdu) * a;
      sumV += length(dPdv) * a;
      any = true;
    }
  }
  if (!any || !(sumA > 0)) return false;
  const double hv = std::max(static_cast<double>(uvMax.y) - uvMin.y, 1e-6) * sumV / sumA;
  if (!(hv > 1e-9)) return false;
  const double a = std::max(static_cast<double>(uvMax.x) - uvMin.x, 1e-6) * sumU / sumA / hv;
  aspect = static_cast<float>(a);
  return a > 1e-4;
}

namespace {

// Hashes the corner to one of twelve directions, each along two axes, and returns its dot product
// with the offset from that corner. Unsigned arithmetic lets negative cells wrap in a defined way;
// changing a constant changes the whole pattern.
float gradCorner(std::int32_t i, std::int32_t j, std::int32_t k, float dx, float dy, float dz) {
  std::uint32_t h = (static_cast<std::uint32_t>(k) * 83492791u) ^
                    (static_cast<std::uint32_t>(i) * 73856093u) ^
                    (static_cast<std::uint32_t>(j) * 19349663u);
  h ^= h >> 13;
  h *= 1540483477u;
  switch ((h ^ (h >> 15)) % 12u) {
  case 0:
    return dx + dy;
  case 1:
    return dy - dx;
  case 2:
    return dx - dy;
  case 3:
    return -dx - dy;
  case 4:
    return dx + dz;
  case 5:
    return dz - dx;
  case 6:
    return dx - dz;
  case 7:
    return -dx - dz;
  case 8:
    return dy + dz;
  case 9:
    return dz - dy;
  case 10:
    return dy - dz;
  default:
    return -dy - dz;
  }
}

// Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join without
// a crease.
float fade(float t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// The bound keeps both the cast and the later + 1 within int32; anything outside it gives 0.
std::int32_t cell(float v) {
  const float f = std::floor(v);
  // Out-of-range cells wrap through the hash anyway; NaN lands on cell 0.
  if (!(f > -2147483520.0f && f < 2147483520.0f)) return 0;
  return static_cast<std::int32_t>(f);
}

} // namespace

float gradientNoise(float x, float y, float z) {
  const std::int32_t ix = cell(x), iy = cell(y), iz = cell(z);
  // Floor rather than truncation keeps fractions from going negative: -0.25 lies in cell -1 at
  // 0.75.
  const float fx = x - std::floor(x), fy = y - std::floor(y), fz = z - std::floor(z);
  const float u = fade(fx), v = fade(fy), w = fade(fz);
  float zs[2];
  // Blends the eight corners along x, then y, then z; each corner gets the offset measured from
  // itself, hence the subtracted 1, b and c.
  for (int c = 0; c < 2; ++c) {
    float ys[2];
    for (int b = 0; b < 2; ++b) {
      const float g0 = gradCorner(ix, iy + b, iz + c, fx, fy - b, fz - c);
      const float g1 = gradCorner(ix + 1, iy + b, iz + c, fx - 1, fy - b, fz - c);
      ys[b] = lerp(g0, g1, u);
    }
    zs[c] = lerp(ys[0], ys[1], v);
  }
  return lerp(zs[0], zs[1], w);
}

float fbmNoise(const vec3& p, float a, float b, float c) {
  static constexpr vec3 kOffsets[3] = {
      {0.31f, 0.17f, -0.23f}, {-0.27f, 0.33f, 0.19f}, {0.21f, -0.29f, 0.37f}};
  float amplitude = 1, factor = 1, sum = 0, weight = 0;
  // The first octave always runs, so weight is at least 1; a gain of 0 or below stops after it.
  for (int i = 0; i < 3 && amplitude >= 1e-4f; ++i) {
    const float f = (0.6f * static_cast<float>(i) + 1) * a;
    sum += amplitude * gradientNoise(f * kOffsets[i].x + factor * p.x + b,
                                     f * kOffsets[i].y + factor * p.y + 0.7f * b,
                                     f * kOffsets[i].z + factor * p.z + 1.3f * b);
    weight += amplitude;
    amplitude *= c;
    factor *= 2.03f;
  }
  // Dividing by the summed amplitudes, 1.75 for a gain of 0.5, keeps the strength from growing
  // with the gain.
  return sum / weight * 1.4f;
}

} // namespace tarn::q3d
