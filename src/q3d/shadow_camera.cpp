/*
 * Turns a light and the frame's bounding box into the matrix a shadow map is drawn with, and
 * reduces what the map depends on to one 64-bit key. Cube faces and lights of non-zero type get a
 * perspective view, type 0 an orthographic one, each fitted to the box or the sphere around it.
 * The same box can then be tested against a finished matrix to see whether it may be in view.
 */
#include "q3d/shadow_camera.h"

#include "q3d/hash_mix.h"
#include "q3d/raster_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tarn::q3d {
namespace {

struct Sphere {
  vec3 centre;
  float radius;
};

Sphere sceneSphere(const Frame& frame) {
  const vec3 c = (frame.boundsMin + frame.boundsMax) * 0.5f;
  return {c, std::max(length(frame.boundsMax - frame.boundsMin) * 0.5f, 0.001f)};
}

const vec3 faceDirection[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// The two y faces take z as up, because an up vector parallel to the view direction gives look-at
// no sideways axis.
const vec3 faceUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};

vec3 upFor(const vec3& direction) {
  return std::fabs(direction.y) > 0.95f ? vec3{0, 0, 1} : vec3{0, 1, 0};
}

using hashing::mix;
using hashing::mixFloat;
using hashing::mixInt;

} // namespace

void shadowCamera(const Frame& frame, const Light& light, std::int32_t size, std::int32_t face,
                  mat4& viewProj, float& texelWorld, bool& perspective) {
  const Sphere s = sceneSphere(frame);
  const float fsize = static_cast<float>(std::max(size, 1));
  if (face >= 0 && face < 6) {
    const mat4 view = lookAt(light.position, light.position + faceDirection[face], faceUp[face]);
    // This is the tangent of half the view angle, a little over 1 so that neighbouring faces
    // overlap. At size 1024 it is 1024 / 992, about 1.032, giving roughly 91.8 degrees: the middle
    // 992 texels span the exact 90 and 16 are left on each side.
    const float t = fsize / static_cast<float>(std::max(size - 32, 1));
    const float fov = 2.0f * std::atan(t);
    // The nearest point of the box (the light itself when inside) and the
    // farthest corner.
    const vec3 nearest{std::clamp(light.position.x, frame.boundsMin.x, frame.boundsMax.x),
                       std::clamp(light.position.y, frame.boundsMin.y, frame.boundsMax.y),
                       std::clamp(light.position.z, frame.boundsMin.z, frame.boundsMax.z)};
    float farthest = 0;
    for (int c = 0; c < 8; ++c) {
      const vec3 corner{(c & 1) ? frame.boundsMax.x : frame.boundsMin.x,
                        (c & 2) ? frame.boundsMax.y : frame.boundsMin.y,
                        (c & 4) ? frame.boundsMax.z : frame.boundsMin.z};
      farthest = std::max(farthest, length(corner - light.position));
    }
    // Depth along the view axis is shorter than distance, about 0.58 of it at the corner of a 90
    // degree face, so half the distance still lies in front of the box. The floor keeps the plane
    // above zero when the light is inside.
    const float nearPlane = std::max(length(nearest - light.position) * 0.5f, 0.002f * s.radius);
    const float farPlane = 1.01f * farthest + 1.0f;
    viewProj = mulMat4(q3d::perspective(fov, 1.0f, nearPlane, farPlane), view);
    texelWorld = std::max(length(s.centre - light.position), s.radius / 4.0f) * 2.0f * t / fsize;
    perspective = true;
    return;
  }
  if (light.type != 0) {
    vec3 direction;
    if (light.type == 2) {
      direction = lightDirection(light);
    } else {
      const vec3 towards = s.centre - light.position;
      direction = length(towards) > 0 ? towards * (1.0f / length(towards)) : vec3{0, 0, 1};
    }
    const mat4 view = lookAt(light.position, light.position + direction, upFor(direction));
    // The cone angle counts from the axis, so it is doubled and given 2 degrees of margin per
    // side: 30 becomes 64. The cap keeps the half angle below 90, where the tangent has no finite
    // value.
    const float fovDegrees =
        light.type == 2 ? std::min(2.0f * light.coneAngle + 4.0f, 170.0f) : 120.0f;
    const float fov = fovDegrees * std::numbers::pi_v<float> / 180.0f;
    const float m = length(s.centre - light.position);
    // With the light 10 from the centre and a radius of 4, the planes are 3 and 19 while the
    // sphere spans 6 to 14. Inside the sphere the difference is negative and 0.02 takes over.
    const float nearPlane = std::max((m - s.radius) / 2.0f, 0.02f);
    const float farPlane = 2.0f * s.radius + m + 1.0f;
    viewProj = mulMat4(q3d::perspective(fov, 1.0f, nearPlane, farPlane), view);
    texelWorld = std::tan(fov / 2.0f) * 2.0f * m / fsize;
    perspective = true;
    return;
  }
  const vec3 direction = lightDirection(light);
  // From three radii back the sphere spans depths of 2 to 4 radii, well within the planes at 0.5
  // and 6.
  const vec3 eye = s.centre - direction * (3.0f * s.radius);
  const mat4 view = lookAt(eye, s.centre, upFor(direction));
  const float nearPlane = 0.5f * s.radius, farPlane = 6.0f * s.radius;
  mat4 ortho;
  ortho.m.fill(0);
  ortho(0, 0) = 1.0f / s.radius;
  ortho(1, 1) = 1.0f / s.radius;
  ortho(2, 2) = -2.0f / (farPlane - nearPlane);
  ortho(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  ortho(3, 3) = 1.0f;
  viewProj = mulMat4(ortho, view);
  texelWorld = 2.0f * s.radius / fsize;
  perspective = false;
}

// Returns false only when all eight corners lie outside the same plane, so a box that misses the
// view diagonally can still count as visible. The far plane is not tested. Comparing with w avoids
// dividing by it, as it can be zero or negative for corners behind the viewer.
bool boundsVisible(const Frame& frame, const mat4& viewProj) {
  int outside[5] = {0, 0, 0, 0, 0};
  for (int c = 0; c < 8; ++c) {
    const vec3 corner{(c & 1) ? frame.boundsMax.x : frame.boundsMin.x,
                      (c & 2) ? frame.boundsMax.y : frame.boundsMin.y,
                      (c & 4) ? frame.boundsMax.z : frame.boundsMin.z};
    const vec4 p = viewProj * vec4(corner, 1.0f);
    outside[0] += p.x < -p.w;
    outside[1] += p.x > p.w;
    outside[2] += p.y < -p.w;
    outside[3] += p.y > p.w;
    outside[4] += p.z < -p.w;
  }
  for (int n : outside)
    if (n == 8) return false;
  return true;
}

// The light's index is not mixed in, so lights with equal settings share a key; an index out of
// range hashes as a default light. Size is taken as given, and callers clamp it first. The order
// of mixing is part of the key.
std::uint64_t shadowKey(const Frame& frame, std::int32_t lightIndex, std::int32_t size,
                        std::int32_t face) {
  std::uint64_t seed = frame.geometryHash;
  const Light light = lightIndex >= 0 && static_cast<std::size_t>(lightIndex) < frame.lights.size()
                          ? frame.lights[static_cast<std::size_t>(lightIndex)]
                          : Light{};
  seed = mixInt(seed, size);
  seed = mixInt(seed, light.type);
  seed = mixInt(seed, face + 1);
  for (const FrameMaterial& m : frame.materials)
    if (fadingCaster(m)) seed = mixFloat(seed, m.material.opacity);
  for (const FrameMaterial& m : frame.materials) {
    if (!fadingCaster(m)) continue;
    seed = mix(seed, m.baseColorMap ? m.baseColorMap->id : 0);
    seed = mix(seed, m.matteMap ? m.matteMap->id : 0);
  }
  seed = mixFloat(seed, light.yaw);
  seed = mixFloat(seed, light.pitch);
  seed = mixFloat(seed, light.position.x);
  seed = mixFloat(seed, light.position.y);
  seed = mixFloat(seed, light.position.z);
  seed = mixFloat(seed, light.coneAngle);
  seed = mixInt(seed, static_cast<std::int64_t>(light.group) + 1);
  return seed;
}

} // namespace tarn::q3d
