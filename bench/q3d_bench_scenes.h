/*
 * Builds two fixed scenes in memory, without files or random numbers, so each call describes the
 * same picture. A mesh and a material go through slotOf and meshObject to become an object; a
 * scene then collects its objects, lights, environment and camera. The cards share one mesh by
 * pointer, while the text stays as parameters. Both scenes are returned by value, so a caller may
 * change its own copy.
 */
#pragma once
// The 3D benchmarks' shared scenes at 2 × 2 samples:
//   cardsScene: 24 cards and a wall under a spot light casting shadows,
//     procedural environment;
//   textScene: a bevelled 30-letter text with a directional shadow and bloom
//     of radius 64 over a floor.
// Built the same for every benchmark so their figures compare.
#include "q3d/model.h"
#include "q3d/raster_math.h"

#include <cmath>
#include <memory>

namespace tarn::bench {

inline constexpr int kQ3dSamples = 2;

// w and h are half sizes: cardMesh(0.6f, 0.4f) is 1.2 wide and 0.8 high. The corners run
// counter-clockwise seen from +z, the side the normals face.
inline std::shared_ptr<q3d::Mesh> cardMesh(float w, float h) {
  auto m = std::make_shared<q3d::Mesh>();
  const q3d::vec3 c[4] = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
  const q3d::vec2 uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    m->positions.push_back(c[i]);
    m->normals.push_back({0, 0, 1});
    m->uvs.push_back(uv[i]);
  }
  m->indices = {0, 1, 2, 0, 2, 3};
  m->primitives.push_back({0, 6, 0});
  m->computeBounds();
  return m;
}

inline q3d::MatSlot slotOf(const q3d::Material& m) {
  q3d::MatSlot s;
  s.mode = 3;
  s.custom = m;
  return s;
}

inline q3d::Object meshObject(std::shared_ptr<const q3d::Mesh> mesh, const q3d::Material& m) {
  q3d::Object o;
  o.type = 3;
  o.mesh = std::move(mesh);
  o.slots = {slotOf(m)};
  return o;
}

inline q3d::Material material(q3d::vec3 colour, float roughness) {
  q3d::Material m;
  m.baseColor = colour;
  m.roughness = roughness;
  return m;
}

inline void lookFrom(q3d::Scene& s, q3d::vec3 eye, q3d::vec3 target) {
  s.camera.useMatrix = true;
  // lookAt gives world to camera, so it is inverted. The view must not run straight along y, the
  // up direction.
  s.camera.camToWorld = q3d::inverse(q3d::lookAt(eye, target, {0, 1, 0}));
  s.camera.fov = 35;
}

// A spot light at `position` aimed at the origin.
inline q3d::Light spotAt(q3d::vec3 position) {
  q3d::Light l;
  l.type = 2;
  l.position = position;
  const float d = q3d::length(position);
  // Radians to degrees. For {3, 4, 6}, d is about 7.81, so pitch is about 30.8 and yaw about 26.6.
  // The position must not be the origin, or d is 0.
  l.pitch = std::asin(position.y / d) * 57.29578f;
  l.yaw = std::atan2(position.x, position.z) * 57.29578f;
  l.coneAngle = 50;
  l.intensity = 40;
  l.range = 200;
  return l;
}

inline q3d::Scene cardsScene() {
  q3d::Scene s;
  auto card = cardMesh(0.6f, 0.4f);
  for (int i = 0; i < 24; ++i) {
    q3d::Object o = meshObject(card, material({0.2f + 0.03f * i, 0.5f, 0.9f - 0.03f * i}, 0.4f));
    // Six columns and four rows centred on the origin: card 0 is at (-3.75, -1.65), card 23 at
    // (3.75, 1.65). i / 6 must stay an integer division to give the row.
    o.transform.position = {1.5f * (i % 6) - 3.75f, 1.1f * (i / 6) - 1.65f, 0.2f * (i % 3)};
    o.transform.rotation = {0, 10.0f * (i % 5) - 20, 0};
    s.objects.push_back(o);
  }
  q3d::Object wall = meshObject(cardMesh(8, 5), material({0.8f, 0.8f, 0.8f}, 0.8f));
  wall.transform.position = {0, 0, -1};
  s.objects.push_back(wall);
  s.lights = {spotAt({3, 4, 6})};
  s.environment.preset = 1;
  lookFrom(s, {0, 0.5f, 9}, {0, 0, 0});
  s.render.supersample = kQ3dSamples;
  return s;
}

inline q3d::Scene textScene() {
  q3d::Scene s;
  q3d::Object o;
  o.type = 0;
  o.text.text = "ORRERY LITE MAKES MOTION TEXT!";
  o.text.bevelSegments = 6;
  q3d::Material front = material({1, 0.6f, 0.2f}, 0.3f);
  front.emissive = {1, 0.5f, 0.2f};
  front.emissiveStrength = 2;
  front.bloom = true;
  front.bloomIntensity = 1;
  front.bloomRadius = 64;
  const q3d::Material side = material({0.6f, 0.6f, 0.65f}, 0.25f);
  o.slots = {slotOf(front), slotOf(side), slotOf(side), slotOf(front)};
  s.objects.push_back(o);
  q3d::Object floor = meshObject(cardMesh(20, 6), material({0.5f, 0.5f, 0.5f}, 0.9f));
  // Turned from facing +z to lying flat, so the 6 given as half height becomes half depth.
  floor.transform.rotation = {-90, 0, 0};
  floor.transform.position = {0, -0.8f, 0};
  s.objects.push_back(floor);
  q3d::Light sun;
  sun.type = 0;
  sun.yaw = -30;
  sun.pitch = 50;
  sun.intensity = 3;
  sun.castShadow = true;
  s.lights = {sun};
  s.environment.preset = 1;
  lookFrom(s, {0, 3, 20}, {0, 0, 0});
  s.render.supersample = kQ3dSamples;
  return s;
}

} // namespace tarn::bench
