/*
 * Builds the objects of card and primitive layers and holds the matrix, material and key helpers
 * that the mesh builders share. Both builders first fetch their picture or mesh and give up before
 * touching object or key when there is none. They then fill a plain material, let the matte or the
 * preset and texture change it, and turn it into the object's slot last. What shapes the result is
 * appended to the key on the way, so the order of the appends is part of the key.
 */
#include "render/engine3d/layer_objects.h"

#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/primitives.h"
#include "render/engine3d/scene_space.h"

#include <algorithm>
#include <cstdio>

namespace tarn::render {

namespace {

// Six decimals, so 0.5 becomes "0.500000" and differences below about a millionth vanish from the
// key.
std::string fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// Runs the same steps as sceneObjectMatrix does for the layer's world matrix; a change to one has
// to be made in the other.
q3d::mat4 placement(const core::SceneFrame& frame, const core::SceneLayer& layer) {
  const core::Mat4 m = compTo3D(frame.width / 2.0, frame.height / 2.0) * layer.world;
  double rows[16];
  std::copy(m.m.begin(), m.m.end(), rows);
  return toMat4(rows);
}

// Turns the builder's material into the layer's slot, lit or not.
void finishSurface(q3d::Object& object, const q3d::Material& m, const core::SceneMaterial& sm,
                   bool lit) {
  object.slots.push_back(materialSlot(sceneMaterial(m, sm, lit), sm));
}

// Same values in the same order as appendSurfaceKey. Lit, roughness 0.5, metallic 0, no glass,
// refraction 1.5 and aberration 0 give "1|0.5|0|0|1.5|0|".
void appendSurfaceNumbers(std::string& key, bool lit, const core::SceneMaterial& sm) {
  for (const double v : {lit ? 1.0 : 0.0, sm.roughness, sm.metallic, sm.glass ? 1.0 : 0.0,
                         sm.refraction, sm.aberration})
    appendKeyNumber(key, v);
}

void appendFlag(std::string& key, bool on) {
  appendKeyNumber(key, on ? 1.0 : 0.0);
}

} // namespace

q3d::mat4 sceneObjectMatrix(const core::SceneFrame& frame, const core::Mat4& m) {
  // The product applies right to left: `m` first, then the step from composition to 3D space,
  // which is given the composition's centre, (960, 540) for 1920 × 1080.
  const core::Mat4 placed = compTo3D(frame.width / 2.0, frame.height / 2.0) * m;
  double rows[16];
  std::copy(placed.m.begin(), placed.m.end(), rows);
  return toMat4(rows);
}

core::Mat4 sceneUnitsToLayer() {
  core::Mat4 d;
  // The point (1, 2, 3) becomes (100, -200, -300). Two axes flip together, so triangles keep their
  // winding; flipping just one would turn them inside out.
  d.m = {100, 0, 0, 0, 0, -100, 0, 0, 0, 0, -100, 0, 0, 0, 0, 1};
  return d;
}

void appendSurfaceKey(std::string& key, bool lit, const core::SceneMaterial& sm) {
  appendFlag(key, lit);
  appendKeyNumber(key, sm.roughness);
  appendKeyNumber(key, sm.metallic);
  appendFlag(key, sm.glass);
  appendKeyNumber(key, sm.refraction);
  appendKeyNumber(key, sm.aberration);
}

void layerMaterial(q3d::Material& m, const core::SceneMaterial& sm, ObjectContext& ctx,
                   std::string& key) {
  // The preset has to come first: it overwrites the base colour texture and would wipe out the
  // layer picture.
  applyPreset(m, sm);
  applyLayerTexture(m, sm, ctx.cards, ctx.callbacks, key);
}

void appendMaterialKey(std::string& key, const core::SceneMaterial& sm) {
  key += sm.preset + "|" + fixed(sm.presetTiling) + "|" + fixed(sm.presetNormal) + "|";
  // Emission settings count only while emission is on, so editing them on a dark material does not
  // change the key.
  if (sm.emission)
    key += "E" + fixed(sm.emissionStrength) + "," + fixed(sm.bloomRadius) + "," +
           std::to_string(sm.emissionCastShadows ? 1 : 0) + "," + fixed(sm.emissionShadowSoftness) +
           "," + fixed(sm.emissionShadowStrength) + "|";
}

// Refraction 1.5 without aberration gives "G1.500000,0.000000". There is no closing "|", so the
// caller has to separate it from what follows.
std::string glassKey(const core::SceneMaterial& sm) {
  return sm.glass ? "G" + fixed(sm.refraction) + "," + fixed(sm.aberration) : "-";
}

bool buildCardObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                     std::string& key) {
  const double x = layer.origin.x, y = layer.origin.y;
  const double w = layer.size.x, h = layer.size.y;
  // A composition 1920 wide rendered at 960 gives 0.5; a width of zero gives 1 instead of a
  // division by zero.
  const double renderToComp = ctx.frame.width > 0 ? double(ctx.renderWidth) / ctx.frame.width : 1;
  const double scale = cardScale(layer.matrix, x, y, w, h, renderToComp);
  const CardTex* card = ctx.cards.cardTexture(layer, scale, layer.id, ctx.callbacks);
  if (!card) return false;
  // The quad grows by the card's margin on every side: x 0, width 100 and margin 10 span -10 to
  // 110.
  const double x0 = x - card->margin, y0 = y - card->margin;
  const double x1 = x + w + card->margin, y1 = y + h + card->margin;
  const core::SceneMaterial& sm = layer.material;
  const bool lit = ctx.sceneLit && sm.lit;

  object.type = 3;
  object.useMatrix = true;
  object.matrix = placement(ctx.frame, layer);
  object.mesh = ctx.cards.quad(x0, y0, x1, y1);

  q3d::Material m;
  m.name = "Card";
  // White leaves the colours of the card's texture as they are.
  m.baseColor = {1, 1, 1};
  m.baseColorTex = card->texKey;
  m.roughness = static_cast<float>(sm.roughness);
  m.metallic = static_cast<float>(sm.metallic);
  m.doubleSided = true;
  const double opacity = std::clamp(layer.opacity, 0.0, 1.0);
  m.opacity = static_cast<float>(opacity);
  m.fade = true;
  key += card->texKey + "|";
  // Has to run before the alpha mode is chosen, because a matte makes even an opaque card need
  // mode 2.
  applyMatte(m, layer, ctx.frame, ctx.renderWidth, ctx.renderHeight, ctx.cards, ctx.callbacks, key);
  if (card->hasAlpha || opacity < 0.999 || !m.matteTex.empty()) m.alphaMode = 2;
  finishSurface(object, m, sm, lit);

  appendMaterialKey(key, sm);
  for (const double v : {x0, y0, x1, y1, opacity})
    appendKeyNumber(key, v);
  appendSurfaceNumbers(key, lit, sm);
  return true;
}

bool buildPrimitiveObject(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                          std::string& key) {
  char meshKey[256];
  // Sizes are rounded to three decimals, so widths 10.0001 and 10.0002 share a mesh. Each field
  // copied into the geometry below must also be here, or differing layers would get the same mesh.
  std::snprintf(meshKey, sizeof meshKey, "prim:%d:%.3f:%.3f:%.3f:%.3f:%.3f:%d", layer.geometryShape,
                layer.width, layer.height, layer.boxDepth, layer.radius, layer.tubeRadius,
                layer.segments);
  const auto mesh = ctx.meshes.get(meshKey, [&] {
    PrimitiveGeometry g;
    g.shape = layer.geometryShape;
    g.width = layer.width;
    g.height = layer.height;
    g.boxDepth = layer.boxDepth;
    g.radius = layer.radius;
    g.tubeRadius = layer.tubeRadius;
    g.segments = layer.segments;
    return buildPrimitiveMesh(g);
  });
  if (!mesh || mesh->indices.empty()) return false;
  const core::SceneMaterial& sm = layer.material;
  const bool lit = ctx.sceneLit && sm.lit;
  object.type = 3;
  object.useMatrix = true;
  object.mesh = mesh;
  // No unit change as for models: the primitive's mesh is taken in layer pixels.
  object.matrix = placement(ctx.frame, layer);

  key += std::to_string(layer.id) + meshKey + "|";
  q3d::Material m;
  m.name = "Shape";
  m.baseColor = srgbToLinearClamped(sm.color.r, sm.color.g, sm.color.b);
  m.roughness = static_cast<float>(sm.roughness);
  m.metallic = static_cast<float>(sm.metallic);
  const double opacity = std::clamp(sm.color.a * layer.opacity, 0.0, 1.0);
  m.opacity = static_cast<float>(opacity);
  m.fade = true;
  if (opacity < 0.999) m.alphaMode = 2;
  layerMaterial(m, sm, ctx, key);
  finishSurface(object, m, sm, lit);

  appendMaterialKey(key, sm);
  for (const double v : {sm.color.r, sm.color.g, sm.color.b, opacity})
    appendKeyNumber(key, v);
  appendSurfaceNumbers(key, lit, sm);
  return true;
}

} // namespace tarn::render
