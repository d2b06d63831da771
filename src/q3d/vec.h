#pragma once
// The 3D code's small vector and matrix types: 32-bit floats, colours as
// linear RGB. Matrices are column-major: element (row r, column c) is entry
// c × 4 + r, points are column vectors on the right, so the translation sits
// in entries 12, 13 and 14.
#include <array>
#include <cmath>

namespace tarn::q3d {

// The small operations below always inline: the shading's large functions
// would otherwise call them out of line once the compiler's growth limits
// are reached, a call per vector add.
struct vec2 {
  float x = 0, y = 0;
  constexpr vec2() = default;
  constexpr vec2(float x_, float y_) : x(x_), y(y_) {}
  bool operator==(const vec2&) const = default;
};

struct vec3 {
  float x = 0, y = 0, z = 0;
  constexpr vec3() = default;
  constexpr explicit vec3(float s) : x(s), y(s), z(s) {}
  constexpr vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const vec3&) const = default;
};

struct vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr vec4() = default;
  constexpr vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr vec4(const vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  bool operator==(const vec4&) const = default;
};

[[gnu::always_inline]] inline constexpr vec3 operator+(const vec3& a, const vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
[[gnu::always_inline]] inline constexpr vec3 operator-(const vec3& a, const vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
[[gnu::always_inline]] inline constexpr vec3 operator-(const vec3& a) {
  return {-a.x, -a.y, -a.z};
}
[[gnu::always_inline]] inline constexpr vec3 operator*(const vec3& a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
[[gnu::always_inline]] inline constexpr vec3 operator*(float s, const vec3& a) {
  return a * s;
}
// A multiplication by 1 / s, as the renderers divide.
[[gnu::always_inline]] inline constexpr vec3 operator/(const vec3& a, float s) {
  return a * (1.0f / s);
}
[[gnu::always_inline]] inline constexpr float dot(const vec3& a, const vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
[[gnu::always_inline]] inline constexpr vec3 cross(const vec3& a, const vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[gnu::always_inline]] inline float length(const vec3& a) {
  return std::sqrt(dot(a, a));
}
// A vector too short to have a direction (length not above 1e-20) gives
// (0, 0, 1), so callers never divide by zero.
[[gnu::always_inline]] inline vec3 normalize(const vec3& a) {
  const float len = length(a);
  if (!(len > 1e-20f)) return {0, 0, 1};
  return a * (1.0f / len);
}

struct mat4 {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  constexpr mat4() = default;
  constexpr float operator()(int row, int col) const { return m[col * 4 + row]; }
  constexpr float& operator()(int row, int col) { return m[col * 4 + row]; }
  [[gnu::always_inline]] constexpr vec4 operator*(const vec4& v) const {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
            m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
            m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
  }
  constexpr mat4 operator*(const mat4& b) const {
    mat4 r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        float s = 0;
        for (int k = 0; k < 4; ++k)
          s += (*this)(row, k) * b(k, c);
        r(row, c) = s;
      }
    return r;
  }
  bool operator==(const mat4&) const = default;
};

// The 3 × 3 counterpart, column-major likewise (element (r, c) at c × 3 + r).
struct mat3 {
  std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  constexpr mat3() = default;
  constexpr float operator()(int row, int col) const { return m[col * 3 + row]; }
  constexpr float& operator()(int row, int col) { return m[col * 3 + row]; }
  constexpr vec3 operator*(const vec3& v) const {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
  }
  bool operator==(const mat3&) const = default;
};

// A point through a matrix with its translation (the w row is not divided).
inline constexpr vec3 transformPoint(const mat4& m, const vec3& p) {
  const vec4 r = m * vec4(p, 1.0f);
  return {r.x, r.y, r.z};
}

} // namespace tarn::q3d
