#pragma once
// The frame build: every visible object of a scene becomes world-space
// triangles in the frame with a frame material per mesh part, and the frame
// receives its geometry hash and its focus point. Camera, lights,
// environment and shadow maps are the render call's own business.
//
// The meshes of text and shapes, the models and the material presets come
// from the caller's `FrameSources` (the program's own are
// `defaultFrameSources`), so tests can hand the build small stand-ins; a
// source left empty skips the objects that need it (a preset slot then
// takes its fallback material).
#include "q3d/frame.h"
#include "q3d/mesh.h"
#include "q3d/model.h"
#include "q3d/render_options.h"
#include "q3d/scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {

struct FrameSources {
  std::function<std::shared_ptr<const Mesh>(const TextParams&)> textMesh;
  std::function<std::shared_ptr<const Mesh>(const ShapeParams&, const TextParams&)> shapeMesh;
  std::function<std::uint64_t(const TextParams&)> hashTextParams;
  std::function<std::uint64_t(const ShapeParams&, const TextParams&)> hashShapeParams;
  // Null when there is no model at all; a model with an error text failed.
  std::function<std::shared_ptr<const Model>(const std::string& path)> loadModel;
  std::function<Material(const std::string& path, float tiling, float normalStrength)>
      presetMaterial;
};

// The program's own sources: the cached text and shape meshes of the 3D
// text, the cached glTF models and the material presets.
FrameSources defaultFrameSources();

// Fills a freshly constructed frame from the scene, which is not changed.
// The first model that fails to load names itself in `stats->detail`
// (when given and still empty).
void buildFrame(const Scene& scene, Frame& frame, RenderStats* stats, const FrameSources& sources);

// Adds the frame material of slot `index` of `slots` (the fallback, without
// fit, for an index outside the list or a slot of mode 0) and returns its
// number. A custom slot with screen projection (mode 3) keeps its fit only
// when its material is projected from the screen; a texture slot (mode 1)
// takes its picture from its source; a preset slot (mode 2) takes the
// preset's material.
std::uint32_t slotMaterial(Frame& frame, const std::vector<MatSlot>& slots, std::int64_t index,
                           const Material& fallback, float fitAspect, vec2 fitMin, vec2 fitMax,
                           const FrameSources& sources);

// The plane that best fits the triangles of the mesh's primitives with slot
// `slot` after `m`: its area-weighted centre, axes u and v in it and the
// half extents of the part along them. The normal points away from
// `centre`. False when the part has no area or no extent.
bool planarProjection(const Mesh& mesh, std::int32_t slot, const mat4& m, const vec3& centre,
                      vec3& origin, vec3& u, vec3& v, float& halfWidth, float& halfHeight);

} // namespace tarn::q3d
