/*
 * Turns layers with geometry of their own into scene objects and, alongside, writes the key text
 * that decides whether the frame is rendered again. appendMeshObjects picks a builder by layer
 * kind; the tube and model builders fill a fresh object and append their values, and the
 * dispatcher then adds world matrix and deformers. Tube meshes come from the context's mesh cache
 * under a hash of their shape, so moving or recolouring a tube reuses its mesh. A setting that
 * changes the look has to reach both the object and the key.
 */
#include "render/engine3d/layer_meshes.h"

#include "core/model/path_geometry.h"
#include "q3d/model.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_deforms.h"
#include "render/engine3d/layer_extrusions.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/path_polylines.h"
#include "render/engine3d/scene_space.h"
#include "render/engine3d/tube.h"

#include <algorithm>
#include <cstdio>

namespace tarn::render {

namespace {

void appendFlag(std::string& key, bool on) {
  appendKeyNumber(key, on ? 1.0 : 0.0);
}

// Covers shape only: thickness, trim, cap, closed flag and vertices. A new setting read by
// buildTube must be taken here too, or the cache hands back the mesh of the old setting.
std::string tubeMeshKey(const core::SceneLayer& layer) {
  std::uint64_t h = kPathHashSeed;
  // Each call seeds the hash with the previous result, so the order of the values counts as well
  // as the values themselves.
  auto take = [&h](double v) { h = fnv1a(&v, sizeof v, h); };
  take(layer.thickness);
  take(layer.polylineTrimStart);
  take(layer.polylineTrimEnd);
  take(layer.polylineTrimOffset);
  take(layer.polylinePath.closed ? 1 : 0);
  take(layer.polylineCap);
  for (const core::PathVertex& v : layer.polylinePath.vertices)
    for (const double x : {v.x, v.y, v.inX, v.inY, v.outX, v.outY, v.z})
      take(x);
  // The prefix, 16 hex digits and the terminator need 22 characters. The prefix also keeps tubes
  // apart from the "prim:" keys in the same cache.
  char text[32];
  std::snprintf(text, sizeof text, "tube:%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Each polyline left by the trim becomes a line of one common mesh. Points and parameters are
// moved, as nothing reads the trim's result afterwards.
std::shared_ptr<const q3d::Mesh> buildTube(const core::SceneLayer& layer) {
  std::vector<TubePolyline> lines;
  for (core::Polyline& p : core::trimPath(layer.polylinePath, layer.polylineTrimStart,
                                          layer.polylineTrimEnd, layer.polylineTrimOffset)) {
    TubePolyline line;
    line.points = std::move(p.points);
    line.params = std::move(p.parameters);
    line.closed = p.closed;
    lines.push_back(std::move(line));
  }
  return tubeMesh(lines, layer.thickness, layer.polylineCap);
}

// The layer's own choice of how its model looks replaces the file's.
bool overridesModel(const core::SceneLayer& layer, bool lit, double opacity) {
  const core::SceneMaterial& sm = layer.material;
  // One reason is enough. The caller's `lit` already includes the scene's state, so an unlit scene
  // overrides every model. Opacity 0.9995 still counts as opaque, 0.99 does not.
  return !layer.slotMaterials.empty() || !lit || !sm.original || sm.glass || opacity < 0.999 ||
         !sm.preset.empty();
}

void overrideModelMaterials(const core::SceneLayer& layer, ObjectContext& ctx, bool lit,
                            double opacity, q3d::Object& object, std::string& key) {
  const std::shared_ptr<const q3d::Model> model = q3d::loadModel(layer.modelFile);
  if (!model || !model->error.empty() || model->materials.empty()) return;
  const core::SceneMaterial& face = layer.material;
  const std::size_t count = std::min(model->materials.size(), kModelSlots);
  for (std::size_t i = 0; i < count; ++i) {
    // The loaded model is shared and const, so the changes go to a copy.
    q3d::Material m = model->materials[i];
    if (opacity < 0.999) {
      // The layer's opacity multiplies the file's: 0.5 on a material of 0.5 gives 0.25. Materials
      // already in mode 2 keep their own fade flag.
      m.opacity *= static_cast<float>(opacity);
      if (m.alphaMode != 2) {
        m.alphaMode = 2;
        m.fade = true;
      }
    }
    const core::SceneMaterial* slot =
        i < layer.slotMaterials.size() ? &layer.slotMaterials[i] : nullptr;
    // A preset on the whole layer goes before the slots: their source, colour and texture are then
    // not looked at.
    if (!face.preset.empty()) {
      applyPreset(m, face);
    } else if (slot) {
      // Source 3 takes the slot's preset, 1 a plain colour, 2 a layer texture; with another value
      // the file's look stays.
      if (slot->source == 3) applyPreset(m, *slot);
      if (slot->source == 1 || slot->source == 2) {
        m.roughness = static_cast<float>(slot->roughness);
        m.metallic = static_cast<float>(slot->metallic);
      }
      if (slot->source == 1) {
        m.baseColor = srgbToLinearClamped(slot->color.r, slot->color.g, slot->color.b);
        // Otherwise the file's texture would still show along with the plain colour.
        m.baseColorTex.clear();
      }
      if (slot->source == 2) applyLayerTexture(m, *slot, ctx.cards, ctx.callbacks, key);
    }
    // Slot and layer settings are not mixed: a slot replaces the layer's material settings as a
    // whole, and materials past the last slot use the layer's.
    const core::SceneMaterial& sm = slot ? *slot : face;
    object.slots.push_back(materialSlot(sceneMaterial(m, sm, lit), sm));
  }
}

} // namespace

bool buildTubeObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                     std::string& key) {
  const std::string meshKey = tubeMeshKey(layer);
  const auto mesh = ctx.meshes.get(meshKey, [&] { return buildTube(layer); });
  // Nothing has been written to the object or key yet. An empty mesh stays cached, so a path
  // without triangles is not rebuilt each frame.
  if (!mesh || mesh->indices.empty()) return false;
  const core::SceneMaterial& sm = layer.material;
  const bool lit = ctx.sceneLit && sm.lit;
  object.type = 3;
  object.useMatrix = true;
  object.mesh = mesh;
  object.matrix = sceneObjectMatrix(ctx.frame, layer.world);

  q3d::Material m;
  m.name = "Shape";
  core::Color colour = sm.color;
  if (!sm.gradient.empty()) {
    // The gradient runs along the tube through its texture; the colour
    // only keeps its alpha out of the way.
    colour = {1, 1, 1, 1};
    m.baseColorTex = tubeGradientTexture(sm.gradient);
    // With a gradient the colour is plain white, so this name is what tells gradients apart in the
    // key.
    key += m.baseColorTex + "|";
  }
  m.baseColor = srgbToLinearClamped(colour.r, colour.g, colour.b);
  m.roughness = static_cast<float>(sm.roughness);
  m.metallic = static_cast<float>(sm.metallic);
  // Colour alpha 0.5 on a layer at 0.5 gives 0.25; with a gradient the alpha is 1, so the result
  // is 0.5.
  const double opacity = std::clamp(colour.a * layer.opacity, 0.0, 1.0);
  m.opacity = static_cast<float>(opacity);
  m.fade = true;
  if (opacity < 0.999) m.alphaMode = 2;
  // Comes after the plain values so that a preset can replace them. applyPreset does not touch
  // opacity, alpha mode or fade, so those set above hold.
  layerMaterial(m, sm, ctx, key);
  object.slots.push_back(materialSlot(sceneMaterial(m, sm, lit), sm));

  appendKeyNumber(key, static_cast<double>(layer.id));
  key += meshKey + "|";
  appendMaterialKey(key, sm);
  for (const double v : {colour.r, colour.g, colour.b, opacity})
    appendKeyNumber(key, v);
  appendSurfaceKey(key, lit, sm);
  return true;
}

bool buildModelObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                      std::string& key) {
  const core::SceneMaterial& sm = layer.material;
  const bool lit = ctx.sceneLit && sm.lit;
  const double opacity = std::clamp(layer.opacity, 0.0, 1.0);
  object.type = 1;
  object.useMatrix = true;
  object.modelPath = layer.modelFile;
  // A size of 200 gives 2 scene units, which the factor 100 in sceneUnitsToLayer turns back into
  // 200 layer pixels.
  object.modelNormalize = static_cast<float>(layer.modelSize * 0.01);
  // The unit change stands on the right and so applies first; the world matrix then works in layer
  // pixels.
  object.matrix = sceneObjectMatrix(ctx.frame, layer.world * sceneUnitsToLayer());
  if (overridesModel(layer, lit, opacity))
    overrideModelMaterials(layer, ctx, lit, opacity, object, key);

  appendKeyNumber(key, static_cast<double>(layer.id));
  key += layer.modelFile + "|";
  appendMaterialKey(key, sm);
  // Slots are keyed whatever their source, so editing a value the source ignores costs a needless
  // render at most.
  for (const core::SceneMaterial& slot : layer.slotMaterials) {
    appendMaterialKey(key, slot);
    for (const double v :
         {double(slot.source), slot.layerSize, slot.layerRotation, slot.layerPosition.x,
          slot.layerPosition.y, slot.color.r, slot.color.g, slot.color.b, slot.roughness,
          slot.metallic, slot.glass ? 1.0 : 0.0, slot.refraction, slot.aberration,
          slot.emission ? 1.0 : 0.0, slot.emissionStrength, slot.bloomRadius,
          slot.emissionCastShadows ? 1.0 : 0.0, slot.emissionShadowSoftness,
          slot.emissionShadowStrength})
      appendKeyNumber(key, v);
  }
  appendKeyNumber(key, layer.modelSize);
  appendFlag(key, lit);
  appendFlag(key, sm.original);
  appendKeyNumber(key, sm.roughness);
  appendKeyNumber(key, sm.metallic);
  appendFlag(key, sm.glass);
  appendKeyNumber(key, sm.refraction);
  appendKeyNumber(key, sm.aberration);
  appendKeyNumber(key, opacity);
  return true;
}

bool appendMeshObjects(const core::SceneLayer& layer, ObjectContext& ctx,
                       std::vector<q3d::Object>& objects, std::string& key) {
  using core::SceneKind;
  const auto kind = static_cast<SceneKind>(layer.kind);
  const bool extruded = extrudedLayer(layer);
  // Footage without vector parts and text without glyphs stay cards.
  if (extruded && kind == SceneKind::Footage) return appendExtrudedParts(layer, ctx, objects, key);
  if (extruded && kind == SceneKind::Text) return appendExtrudedText(layer, ctx, objects, key);
  const bool outline = extruded && (kind == SceneKind::Rectangle || kind == SceneKind::Ellipse ||
                                    kind == SceneKind::Path);
  const bool tube = kind == SceneKind::Polyline3D;
  if (!outline && !tube && kind != SceneKind::Model) return false;
  q3d::Object object;
  object.name = "Layer";
  object.useMatrix = true;
  bool built = true;
  if (tube)
    built = buildTubeObject(layer, ctx, object, key);
  else if (outline)
    buildExtrudedOutline(layer, ctx, object, key);
  else
    built = buildModelObject(layer, ctx, object, key);
  // True means the layer was dealt with, not that it gave an object. A tube without triangles ends
  // here, so the caller does not fall back to a card for it.
  if (!built) return true;
  // Added once here for all three builders, which leave the world matrix out of their own key
  // values.
  for (const double v : layer.world.m)
    appendKeyNumber(key, v);
  // A tube's mesh is in layer pixels, whose y and z run the other way.
  layerDeforms(key, object.deformers, layer, tube);
  objects.push_back(std::move(object));
  return true;
}

} // namespace tarn::render
