/*
 * Turns glowing surfaces into light records. A first pass over the triangles adds up area-weighted
 * centre, colour and strength for each object ordinal; a second pass divides those sums by the
 * total area and appends one light per ordinal. Geometry, materials and bounds must therefore be
 * filled in beforehand, and calling this twice appends the lights twice.
 */
#include "q3d/frame.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tarn::q3d {

namespace {

// The arrays and strength hold sums weighted by triangle area, not averages, until they are
// divided by area. The material pointer refers into the frame's materials, so those must stay in
// place while emitters are in use.
struct Emitter {
  double area = 0;
  double centroid[3] = {0, 0, 0};
  double color[3] = {0, 0, 0};
  double strength = 0;
  const FrameMaterial* material = nullptr;
};

// The emissive map's average colour: its coarsest level.
vec3 averageEmission(const FrameMaterial& m) {
  // White is the neutral factor: without a map the emissive colour passes through unchanged.
  if (!m.emissiveMap) return {1, 1, 1};
  const vec4 c = m.emissiveMap->sample(0.5f, 0.5f, 64);
  return {c.x, c.y, c.z};
}

} // namespace

void Frame::addEmissionLights(bool pathTracing) {
  std::map<std::int32_t, Emitter> emitters; // by object ordinal, ascending
  const std::size_t triangles = std::min(triMaterial.size(), indices.size() / 3);
  for (std::size_t t = 0; t < triangles; ++t) {
    const std::uint32_t mi = triMaterial[t];
    if (mi >= materials.size()) continue;
    const FrameMaterial& fm = materials[mi];
    const Material& m = fm.material;
    // Written as a negated comparison so that a NaN strength is skipped as well.
    if (!m.emitLight || !(m.emissiveStrength > 0)) continue;
    const std::uint32_t ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
    if (ia >= positions.size() || ib >= positions.size() || ic >= positions.size()) continue;
    const vec3 a = positions[ia], b = positions[ib], c = positions[ic];
    const double area = 0.5 * length(cross(b - a, c - a));
    if (!(area > 0)) continue;
    const vec3 avg = averageEmission(fm);
    const vec3 colour{m.emissive.x * avg.x, m.emissive.y * avg.y, m.emissive.z * avg.z};
    const vec3 centroid = (a + b + c) / 3;
    Emitter& e = emitters[fm.objectOrdinal];
    e.area += area;
    e.centroid[0] += centroid.x * area;
    e.centroid[1] += centroid.y * area;
    e.centroid[2] += centroid.z * area;
    e.color[0] += colour.x * area;
    e.color[1] += colour.y * area;
    e.color[2] += colour.z * area;
    e.strength += m.emissiveStrength * area;
    // The last contributing triangle wins, so an object with several emitting materials takes its
    // range and shadow settings from that one.
    e.material = &fm;
  }

  const vec3 sceneCentre = empty() ? vec3{0, 0, 0} : (boundsMin + boundsMax) * 0.5f;
  constexpr double kPi = 3.14159265358979323846;
  for (const auto& [ordinal, e] : emitters) {
    if (!(e.area > 0)) continue;
    const Material& m = e.material->material;
    Light light;
    light.name = "Emission";
    light.type = 1;
    light.enabled = true;
    light.color = {static_cast<float>(e.color[0] / e.area), static_cast<float>(e.color[1] / e.area),
                   static_cast<float>(e.color[2] / e.area)};
    light.position = {static_cast<float>(e.centroid[0] / e.area),
                      static_cast<float>(e.centroid[1] / e.area),
                      static_cast<float>(e.centroid[2] / e.area)};
    // Areas 1 and 3 with strengths 2 and 6 sum to 20; divided by area 4 that is 5, and the
    // intensity becomes 15.
    light.intensity = static_cast<float>(3 * e.strength / e.area);
    light.range = m.lightRange;
    if (pathTracing) {
      light.castShadow = true;
      light.shadowStrength = 1;
    } else {
      light.castShadow = m.lightShadows;
      light.shadowSoftness = m.lightShadowSoftness;
      light.shadowStrength = m.lightShadowStrength;
    }
    // The angle a sphere of the same surface spans from the scene's centre.
    const double r = std::sqrt(e.area / (4 * kPi));
    const double d = length(light.position - sceneCentre);
    // The floor of 2r avoids a division by zero at the centre and caps the angle at 2·atan(0.5),
    // about 53 degrees. An area of 4π gives r = 1, so at distance 10 the light spans about 11.4
    // degrees.
    const double degrees = 2 * std::atan(r / std::max(d, 2 * r)) * 180 / kPi;
    light.size = static_cast<float>(std::clamp(degrees, 0.5, 60.0));
    light.group = ordinal;
    lights.push_back(light);
  }
}

} // namespace tarn::q3d
