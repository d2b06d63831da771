#pragma once
// Small 3D scenes drawn through both roads of the rasterizer: a lit cube on
// a floor under a shadowing spot light, and variations of it (glass, a
// fading object, depth of field, glow).
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/scene.h"

#include <cmath>
#include <memory>

namespace tarn::render::road_scenes {

using namespace q3d;

inline void addFace(Mesh& m, const vec3 (&c)[4], const vec3& normal) {
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  for (const vec3& p : c) {
    m.positions.push_back(p);
    m.normals.push_back(normal);
    m.uvs.push_back({0, 0});
  }
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Faces wound counter-clockwise seen from outside.
inline std::shared_ptr<Mesh> boxMesh(vec3 l, vec3 h) {
  auto m = std::make_shared<Mesh>();
  addFace(*m, {{h.x, l.y, h.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {h.x, h.y, h.z}}, {1, 0, 0});
  addFace(*m, {{l.x, l.y, l.z}, {l.x, l.y, h.z}, {l.x, h.y, h.z}, {l.x, h.y, l.z}}, {-1, 0, 0});
  addFace(*m, {{l.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z}}, {0, 1, 0});
  addFace(*m, {{l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, l.y, h.z}, {l.x, l.y, h.z}}, {0, -1, 0});
  addFace(*m, {{l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}}, {0, 0, 1});
  addFace(*m, {{h.x, l.y, l.z}, {l.x, l.y, l.z}, {l.x, h.y, l.z}, {h.x, h.y, l.z}}, {0, 0, -1});
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), 0});
  m->computeBounds();
  return m;
}

inline std::shared_ptr<Mesh> floorMesh(float half) {
  auto m = std::make_shared<Mesh>();
  addFace(*m, {{-half, 0, half}, {half, 0, half}, {half, 0, -half}, {-half, 0, -half}}, {0, 1, 0});
  m->primitives.push_back({0, 6, 0});
  m->computeBounds();
  return m;
}

inline Object meshObject(std::shared_ptr<const Mesh> mesh, vec3 colour) {
  Object o;
  o.type = 3;
  o.mesh = std::move(mesh);
  MatSlot slot;
  slot.mode = 3;
  slot.custom.baseColor = colour;
  slot.custom.roughness = 0.7f;
  o.slots = {slot};
  return o;
}

// The cube on the floor under a spot light with shadows, 2 × 2 samples.
inline Scene cubeScene() {
  const vec3 eye{0, 6, 7}, light{2.5f, 2.2f, 1.0f};
  Scene s;
  s.objects.push_back(meshObject(floorMesh(6), {0.8f, 0.8f, 0.8f}));
  s.objects.push_back(meshObject(boxMesh({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}), {0.9f, 0.35f, 0.2f}));
  Light spot;
  spot.type = 2;
  spot.position = light;
  spot.pitch = std::asin(light.y / length(light)) * 57.2957795f;
  spot.yaw = std::atan2(light.x, light.z) * 57.2957795f;
  spot.coneAngle = 60;
  spot.coneSoftness = 0.2f;
  spot.intensity = 30;
  spot.range = 100;
  spot.size = 0;
  spot.castShadow = true;
  s.lights = {spot};
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  s.camera.camToWorld = inverse(lookAt(eye, {0, 0, 0}, {0, 1, 0}));
  s.camera.fov = 40;
  s.render.supersample = 2;
  return s;
}

// A pane of glass standing in front of the cube.
inline Scene glassScene() {
  Scene s = cubeScene();
  Object pane = meshObject(boxMesh({-1.2f, 0, 0.9f}, {1.2f, 1.4f, 1.0f}), {0.6f, 0.8f, 1.0f});
  pane.slots[0].custom.alphaMode = 2;
  pane.slots[0].custom.opacity = 0.35f;
  pane.slots[0].custom.roughness = 0.1f;
  s.objects.push_back(pane);
  return s;
}

// Seven panes of glass one behind the other in front of the cube, over a
// coloured background that fills what nothing covers.
inline Scene panesScene() {
  Scene s = cubeScene();
  for (int i = 0; i < 7; ++i) {
    const float z = 0.8f + 0.25f * float(i);
    Object pane = meshObject(boxMesh({-1.0f + 0.1f * float(i), 0.1f, z}, {1.0f, 1.2f, z + 0.02f}),
                             {0.9f, 0.4f + 0.08f * float(i), 0.3f});
    pane.slots[0].custom.alphaMode = 2;
    pane.slots[0].custom.opacity = 0.2f;
    s.objects.push_back(pane);
  }
  s.environment.enabled = true;
  s.environment.intensity = 0;
  s.environment.showBackground = true;
  s.environment.solidBackground = true;
  s.environment.backgroundColor = {0.1f, 0.2f, 0.5f};
  return s;
}

// A second cube fading at 40 %, beside the first. The fading road resolves
// its passes before the display transform, the processor after it, so the
// two agree only where that transform is linear: the picture stays linear.
inline Scene fadingScene() {
  Scene s = cubeScene();
  s.render.toneMap = 0;
  s.render.encoding = 9;
  Object ghost = meshObject(boxMesh({1.0f, 0, -0.3f}, {1.8f, 0.8f, 0.5f}), {0.2f, 0.7f, 0.3f});
  ghost.slots[0].custom.fade = true;
  ghost.slots[0].custom.opacity = 0.4f;
  s.objects.push_back(ghost);
  return s;
}

// The camera focused on the cube, the floor's far end blurred.
inline Scene focusScene() {
  Scene s = cubeScene();
  s.camera.dof = true;
  s.camera.focusDistance = 9.2f;
  s.camera.blurAmount = 30;
  s.camera.maxBlur = 24;
  return s;
}

// Three letters of one text fading at 50 % in front of the cube, linear as
// the fading cube.
inline Scene fadingTextScene() {
  Scene s = fadingScene();
  s.objects.pop_back();
  Object text;
  text.type = 0;
  text.text.text = "ABC";
  text.objectKey = 3;
  text.transform.position = {0, 1.4f, 1.5f};
  text.transform.scale = {0.8f, 0.8f, 0.8f};
  Material face;
  face.baseColor = {0.3f, 0.9f, 0.4f};
  face.fade = true;
  face.opacity = 0.5f;
  MatSlot slot;
  slot.mode = 3;
  slot.custom = face;
  text.slots = {slot, slot, slot, slot};
  s.objects.push_back(text);
  return s;
}

// The cube glowing, with bloom.
inline Scene glowScene() {
  Scene s = cubeScene();
  Material& m = s.objects[1].slots[0].custom;
  m.emissive = {1.0f, 0.5f, 0.2f};
  m.emissiveStrength = 2;
  m.bloom = true;
  m.bloomIntensity = 1;
  m.bloomRadius = 40;
  return s;
}

} // namespace tarn::render::road_scenes
