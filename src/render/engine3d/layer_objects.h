#pragma once
// Scene objects for flat layers (cards) and 3D shape layers (primitives),
// with the key fragments that say when the frame must be rendered again.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "render/engine3d/layer_cards.h"

#include <map>
#include <memory>
#include <string>

namespace tarn::render {

// Meshes kept across frames under their key text; emptied past 256.
class MeshCache {
public:
  template <typename Build>
  std::shared_ptr<const q3d::Mesh> get(const std::string& key, Build build) {
    if (meshes_.size() > 256) meshes_.clear();
    auto& entry = meshes_[key];
    if (!entry) entry = build();
    return entry;
  }
  std::size_t size() const { return meshes_.size(); }

private:
  std::map<std::string, std::shared_ptr<const q3d::Mesh>> meshes_;
};

// Milliseconds one frame spent in the glyphs callback, in flattening
// outlines and in meshing glyphs, for the timing line.
struct ExtrusionTimes {
  double glyphs = 0;
  double flatten = 0;
  double mesh = 0;
};

// What the builders share within one frame.
struct ObjectContext {
  ObjectContext(CardStore& cards, MeshCache& meshes, const Engine3D::Callbacks& callbacks,
                const core::SceneFrame& frame, int renderWidth, int renderHeight, bool sceneLit)
      : cards(cards), meshes(meshes), callbacks(callbacks), frame(frame), renderWidth(renderWidth),
        renderHeight(renderHeight), sceneLit(sceneLit) {}
  CardStore& cards;
  MeshCache& meshes;
  const Engine3D::Callbacks& callbacks;
  const core::SceneFrame& frame;
  int renderWidth = 0;
  int renderHeight = 0;
  bool sceneLit = true;
  ExtrusionTimes times;
};

// The preset, its tiling and normal strength, and the emission settings.
void appendMaterialKey(std::string& key, const core::SceneMaterial& sm);
// "G<refraction>,<aberration>" for glass, else "-".
std::string glassKey(const core::SceneMaterial& sm);

// compTo3D × m as the column-major float matrix of a scene object.
q3d::mat4 sceneObjectMatrix(const core::SceneFrame& frame, const core::Mat4& m);
// diag(100, −100, −100, 1): meshes built in scene units (y up, z towards
// the viewer) back into layer pixels.
core::Mat4 sceneUnitsToLayer();
// `lit`, roughness, metallic, glass, refraction and aberration.
void appendSurfaceKey(std::string& key, bool lit, const core::SceneMaterial& sm);

// The layer's preset, then its layer picture as texture, onto `m`.
void layerMaterial(q3d::Material& m, const core::SceneMaterial& sm, ObjectContext& ctx,
                   std::string& key);

// The layer as a textured quad facing the camera side of its plane. False,
// with nothing added, when no picture could be had.
bool buildCardObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                     std::string& key);

// A cube, sphere, cylinder, cone, torus, capsule or pyramid layer; equal
// settings share one mesh. False when the mesh has no triangles.
bool buildPrimitiveObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                          std::string& key);

} // namespace tarn::render
