/*
 * Turns text, footage parts and shape outlines into solid q3d objects. Each path is flattened to
 * polylines and hashed in one go; the hash names the mesh for the mesh cache and also enters the
 * frame key. Face and edge materials then become the object's slots, with the opacity folded in.
 * Text and parts append their objects themselves, while a single outline fills an object the
 * caller owns. Whatever shapes the picture has to reach the key too, because an unchanged key
 * stands for an unchanged picture.
 */
#include "render/engine3d/layer_extrusions.h"

#include "q3d/extrude.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_deforms.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/path_polylines.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace tarn::render {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The mesh caches take 0 as "do not cache".
std::size_t meshHash(std::uint64_t h) {
  return h ? static_cast<std::size_t>(h) : 1;
}

std::vector<Polyline2> flatten(const gfx::Path& path, std::uint64_t& hash, ObjectContext& ctx) {
  const auto start = Clock::now();
  std::vector<Polyline2> lines = pathPolylines(path, &hash);
  ctx.times.flatten += msSince(start);
  return lines;
}

std::string fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// Outline hashes go in whole: six digits would let a changed outline keep
// its key.
void appendHash(std::string& key, std::uint64_t h) {
  key += std::to_string(h);
  key += '|';
}

// Glyph matrices arrive as 16 doubles row by row, so the translation sits at 3, 7 and 11.
core::Mat4 rowMajor(const double (&m)[16]) {
  core::Mat4 out;
  std::copy(std::begin(m), std::end(m), out.m.begin());
  return out;
}

core::Mat4 depthShift(double z) {
  core::Mat4 t;
  t.m[11] = z;
  return t;
}

q3d::Object layerObject() {
  q3d::Object o;
  o.name = "Layer";
  o.useMatrix = true;
  return o;
}

// The hook holds ctx and key by reference, so it must not outlive either; the callers pass it as a
// temporary that lasts for one addEdgeSlots call.
MaterialHook keyedHook(ObjectContext& ctx, std::string& key) {
  return [&ctx, &key](q3d::Material& m, const core::SceneMaterial& sm) {
    layerMaterial(m, sm, ctx, key);
  };
}

// The deformers bend every solid of one layer within the box of them all.
void shareDeformBox(std::vector<q3d::Object>& objects, std::size_t first) {
  q3d::Bounds box;
  for (std::size_t i = first; i < objects.size(); ++i) {
    const q3d::Mesh& m = *objects[i].mesh;
    // An empty mesh has no extent to count, so its bounds stay out of the box, yet its object
    // still receives the box below.
    if (m.empty()) continue;
    box.include(m.boundsMin);
    box.include(m.boundsMax);
  }
  for (std::size_t i = first; i < objects.size(); ++i) {
    objects[i].deformMin = box.min;
    objects[i].deformMax = box.max;
  }
}

void appendExtrusionNumbers(std::string& key, const core::SceneLayer& layer) {
  for (const double v : {layer.depth, layer.bevelWidth, layer.bevelDepth,
                         double(layer.bevelSegments), double(layer.bevelProfile)})
    appendKeyNumber(key, v);
}

void appendWorld(std::string& key, const core::SceneLayer& layer) {
  for (const double v : layer.world.m)
    appendKeyNumber(key, v);
}

// One solid per glyph colour; glyphs keep their place through their paths.
void appendGlyphGroups(const core::SceneLayer& layer, const std::vector<Engine3D::Glyph>& glyphs,
                       const q3d::TextParams& settings, bool lit, ObjectContext& ctx,
                       std::vector<q3d::Object>& objects, std::string& key) {
  const core::SceneMaterial& face = layer.material;
  const bool pictured = face.source == 2 || face.source == 3;
  struct Group {
    std::array<double, 4> colour;
    std::vector<gfx::Path> paths;
  };
  // Groups keep the order in which their colours first appear, and colours must match exactly.
  // With a pictured face, a red and a blue glyph of alpha 1 both become {1, 1, 1, 1} and share one
  // solid.
  std::vector<Group> groups;
  for (const Engine3D::Glyph& g : glyphs) {
    if (g.outline.isEmpty()) continue;
    // A picture or preset on the faces leaves only the alpha to tell glyphs
    // apart.
    const std::array<double, 4> colour =
        pictured ? std::array<double, 4>{1, 1, 1, g.colour[3]}
                 : std::array<double, 4>{g.colour[0], g.colour[1], g.colour[2], g.colour[3]};
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& group) { return group.colour == colour; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{colour, {}});
    // Only the x and y translation of the glyph's matrix is baked into its path, since the whole
    // group shares one placement matrix.
    it->paths.push_back(g.outline.makeTransform(gfx::Matrix3::makeTranslate(
        static_cast<float>(g.matrix[3]), static_cast<float>(g.matrix[7]))));
  }
  const std::size_t first = objects.size();
  const q3d::mat4 placement = sceneObjectMatrix(ctx.frame, layer.world * sceneUnitsToLayer());
  for (const Group& group : groups) {
    std::vector<q3d::Contours> outlines;
    std::uint64_t hash = kPathHashSeed;
    bool any = false;
    for (const gfx::Path& path : group.paths) {
      // Each glyph gets a hash of its own, which is then folded into the group's hash in turn, so
      // both the order of the glyphs and their places count.
      std::uint64_t h = 0;
      outlines.push_back(flatten(path, h, ctx));
      hash = fnv1a(&h, sizeof h, hash);
      any = any || !outlines.back().empty();
    }
    // A group whose paths all flatten to nothing gets no object and adds nothing to the key.
    if (!any) continue;
    const auto start = Clock::now();
    q3d::Object object = layerObject();
    object.mesh = q3d::buildGlyphsMesh(outlines, settings, meshHash(hash));
    ctx.times.mesh += msSince(start);
    object.type = 3;
    object.matrix = placement;
    const double opacity = layer.opacity * group.colour[3];
    const q3d::MatSlot slot = extrusionSlot(layer, group.colour.data(), opacity, lit, ctx, key);
    addEdgeSlots(object, slot, layer, lit, opacity, keyedHook(ctx, key));
    appendHash(key, hash);
    for (const double v : group.colour)
      appendKeyNumber(key, v);
    objects.push_back(std::move(object));
  }
  // The box can only be taken once the mesh of every group exists. The deformers are then written
  // per object, so a layer of three colours puts them in the key three times.
  shareDeformBox(objects, first);
  for (std::size_t i = first; i < objects.size(); ++i)
    layerDeforms(key, objects[i].deformers, layer, false);
}

// One solid per visible glyph, placed by its own matrix, all fading as one.
void appendGlyphSolids(const core::SceneLayer& layer, const std::vector<Engine3D::Glyph>& glyphs,
                       const q3d::TextParams& settings, bool lit, ObjectContext& ctx,
                       std::vector<q3d::Object>& objects, std::string& key) {
  for (const Engine3D::Glyph& g : glyphs) {
    const double opacity = std::clamp(g.colour[3] * layer.opacity * g.opacity, 0.0, 1.0);
    // The negated test also drops a NaN opacity, which the clamp lets through. A glyph with alpha
    // 0.5, layer opacity 0.5 and own opacity 0.4 comes to 0.1 and stays.
    if (!(opacity > 0.001) || g.outline.isEmpty()) continue;
    std::uint64_t hash = 0;
    const std::vector<Polyline2> lines = flatten(g.outline, hash, ctx);
    q3d::Object object = layerObject();
    object.type = 3;
    object.mesh = q3d::buildOutlineMesh(lines, settings, meshHash(hash));
    // The glyphs of one layer all get the same object key, the low 24 bits of its id, so the value
    // fits a signed 32-bit integer and is not negative.
    object.objectKey = static_cast<std::int32_t>(static_cast<std::uint64_t>(layer.id) & 0xffffff);
    // Read from the right: scene units become layer units, the glyph's own matrix places it in the
    // layer, then the layer's world matrix applies.
    object.matrix =
        sceneObjectMatrix(ctx.frame, layer.world * rowMajor(g.matrix) * sceneUnitsToLayer());
    const q3d::MatSlot slot = extrusionSlot(layer, g.colour, opacity, lit, ctx, key);
    addEdgeSlots(object, slot, layer, lit, opacity, keyedHook(ctx, key));
    appendHash(key, hash);
    for (const double v : g.matrix)
      appendKeyNumber(key, v);
    for (const double v : {g.colour[0], g.colour[1], g.colour[2], opacity})
      appendKeyNumber(key, v);
    objects.push_back(std::move(object));
  }
}

} // namespace

bool extrudedLayer(const core::SceneLayer& layer) {
  if (layer.depth > 0) return true;
  const core::SceneMaterial& sm = layer.material;
  const bool pictured = !sm.preset.empty() || (sm.source == 2 && sm.layer);
  // The thin slab needs a depth of exactly 0; a negative depth fails both tests and gives false.
  return layer.depth == 0 && pictured && !sm.emission;
}

q3d::TextParams extrusionSettings(const core::SceneLayer& layer) {
  q3d::TextParams p;
  p.bevelSegments = layer.bevelSegments;
  p.bevelProfile = layer.bevelProfile;
  // Negated so that a NaN depth takes the slab too. The bevel's segments and profile are already
  // set by then; only its width and depth are dropped.
  if (!(layer.depth > 0)) {
    // A thin slab still has a back and sides, so presets and pictures
    // show on a solid rather than a card.
    p.depth = 0.0001f;
    p.bevelWidth = 0;
    p.bevelDepth = 0;
    return p;
  }
  // A hundred layer pixels make one scene unit: a depth of 50 becomes 0.5.
  p.depth = static_cast<float>(layer.depth * 0.01);
  p.bevelWidth = static_cast<float>(layer.bevelWidth * 0.01);
  p.bevelDepth = static_cast<float>(layer.bevelDepth * 0.01);
  return p;
}

q3d::MatSlot extrusionSlot(const core::SceneLayer& layer, const double* rgb, double opacity,
                           bool lit, ObjectContext& ctx, std::string& key) {
  const core::SceneMaterial& sm = layer.material;
  q3d::Material m;
  m.name = "Extrusion";
  m.baseColor = srgbToLinearClamped(rgb[0], rgb[1], rgb[2]);
  m.roughness = static_cast<float>(sm.roughness);
  m.metallic = static_cast<float>(sm.metallic);
  // Callers may pass a plain product of opacities, so it is clamped here. The alpha mode is set
  // only below 0.999, so a product that rounds to just under 1 does not switch it.
  const double shown = std::clamp(opacity, 0.0, 1.0);
  m.opacity = static_cast<float>(shown);
  m.fade = true;
  if (shown < 0.999) m.alphaMode = 2;
  layerMaterial(m, sm, ctx, key);
  // The opacity has to be in place before this call: for glass, materialSlot moves it into the
  // coverage.
  return materialSlot(sceneMaterial(m, sm, lit), sm);
}

void addEdgeSlots(q3d::Object& object, const q3d::MatSlot& faceSlot, const core::SceneLayer& layer,
                  bool lit, double opacity, const MaterialHook& hook) {
  object.slots.push_back(faceSlot);
  if (!layer.separateEdge) return;
  const core::SceneMaterial& edge = layer.edgeMaterial;
  q3d::Material m;
  m.name = "Edge";
  m.baseColor = srgbToLinearClamped(edge.color.r, edge.color.g, edge.color.b);
  m.roughness = static_cast<float>(edge.roughness);
  m.metallic = static_cast<float>(edge.metallic);
  // The edge's own alpha scales the opacity of the solid: 0.8 with an edge alpha of 0.5 shows at
  // 0.4.
  const double shown = std::clamp(opacity * edge.color.a, 0.0, 1.0);
  m.opacity = static_cast<float>(shown);
  m.fade = true;
  if (shown < 0.999) m.alphaMode = 2;
  // The hook runs before sceneMaterial and materialSlot, so the slot copies a material that has
  // already been through it.
  hook(m, edge);
  const q3d::MatSlot edgeSlot = materialSlot(sceneMaterial(m, edge, lit), edge);
  object.slots.push_back(edgeSlot);
  object.slots.push_back(edgeSlot);
  object.slots.push_back(faceSlot);
}

void appendEdgeKey(std::string& key, const core::SceneLayer& layer) {
  if (!layer.separateEdge) return;
  const core::SceneMaterial& e = layer.edgeMaterial;
  key += "edge:";
  for (const double v : {e.color.r, e.color.g, e.color.b, e.color.a, e.roughness, e.metallic})
    key += fixed(v) + ",";
  key += glassKey(e) + "|";
  appendMaterialKey(key, e);
}

bool appendExtrudedParts(const core::SceneLayer& layer, ObjectContext& ctx,
                         std::vector<q3d::Object>& objects, std::string& key) {
  if (!ctx.callbacks.parts) return false;
  const std::vector<Engine3D::Part> parts = ctx.callbacks.parts(layer);
  if (parts.empty()) return false;
  const core::SceneMaterial& face = layer.material;
  const bool lit = ctx.sceneLit && face.lit;
  const q3d::TextParams settings = extrusionSettings(layer);
  appendKeyNumber(key, static_cast<double>(layer.id));
  key += layer.footagePath + "|";
  appendMaterialKey(key, face);
  appendEdgeKey(key, layer);

  std::vector<std::vector<Polyline2>> outlines(parts.size());
  std::vector<std::uint64_t> hashes(parts.size(), 0);
  // The box must cover the points of every part before any mesh is built, because each mesh is
  // given this common box rather than its own; hence the two loops.
  q3d::vec3 box[2] = {q3d::vec3{q3d::kEmptyLow}, q3d::vec3{q3d::kEmptyHigh}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    outlines[i] = flatten(parts[i].outline, hashes[i], ctx);
    for (const Polyline2& line : outlines[i])
      for (const q3d::vec2& p : line) {
        box[0] = {std::min(box[0].x, p.x), std::min(box[0].y, p.y), 0};
        box[1] = {std::max(box[1].x, p.x), std::max(box[1].y, p.y), 0};
      }
  }
  const float boxWidth = box[1].x - box[0].x, boxHeight = box[1].y - box[0].y;
  // An outline that is flat in one direction would spoil the ratio taken below, so the slots then
  // keep the aspect they have. A box 4 wide and 2 high gives 2.
  const bool sized = boxWidth > 1e-6f && boxHeight > 1e-6f;
  const std::size_t first = objects.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (outlines[i].empty()) continue;
    const Engine3D::Part& part = parts[i];
    q3d::Object object = layerObject();
    object.type = 3;
    object.mesh = q3d::buildOutlineMesh(outlines[i], settings, meshHash(hashes[i]), box);
    // Later parts sit a tenth of a pixel nearer the camera, so overlapping
    // parts never share a surface.
    object.matrix = sceneObjectMatrix(ctx.frame, layer.world * depthShift(-0.1 * double(i)) *
                                                     sceneUnitsToLayer());
    const double opacity = std::clamp(part.colour[3] * layer.opacity, 0.0, 1.0);
    const q3d::MatSlot slot = extrusionSlot(layer, part.colour, opacity, lit, ctx, key);
    addEdgeSlots(object, slot, layer, lit, opacity, keyedHook(ctx, key));
    // Set after addEdgeSlots so that the edge slots get the common box's aspect as well as the
    // face slot.
    if (sized)
      for (q3d::MatSlot& s : object.slots)
        s.custom.screenAspect = boxWidth / boxHeight;
    appendHash(key, hashes[i]);
    for (const double v : {part.colour[0], part.colour[1], part.colour[2], opacity})
      appendKeyNumber(key, v);
    objects.push_back(std::move(object));
  }
  shareDeformBox(objects, first);
  appendExtrusionNumbers(key, layer);
  appendSurfaceKey(key, lit, face);
  appendWorld(key, layer);
  for (std::size_t i = first; i < objects.size(); ++i)
    layerDeforms(key, objects[i].deformers, layer, false);
  return true;
}

bool appendExtrudedText(const core::SceneLayer& layer, ObjectContext& ctx,
                        std::vector<q3d::Object>& objects, std::string& key) {
  if (!ctx.callbacks.glyphs) return false;
  const core::SceneMaterial& face = layer.material;
  const bool lit = ctx.sceneLit && face.lit;
  const q3d::TextParams settings = extrusionSettings(layer);
  appendKeyNumber(key, static_cast<double>(layer.id));
  appendMaterialKey(key, face);
  appendEdgeKey(key, layer);
  const auto start = Clock::now();
  const std::vector<Engine3D::Glyph> glyphs = ctx.callbacks.glyphs(layer);
  ctx.times.glyphs += msSince(start);
  // With unit states the glyphs may differ in matrix and opacity, so they cannot be merged by
  // colour into one mesh.
  if (layer.text.unitStates.empty())
    appendGlyphGroups(layer, glyphs, settings, lit, ctx, objects, key);
  else
    appendGlyphSolids(layer, glyphs, settings, lit, ctx, objects, key);
  appendExtrusionNumbers(key, layer);
  appendSurfaceKey(key, lit, face);
  // The colour groups write only their own colours to the key, so the layer's opacity has to be
  // added here, or a fade could leave the key unchanged.
  appendKeyNumber(key, layer.opacity);
  appendWorld(key, layer);
  return true;
}

void buildExtrudedOutline(const core::SceneLayer& layer, ObjectContext& ctx, q3d::Object& object,
                          std::string& key) {
  // Without an outline callback the path is empty; the object still goes through every step below
  // and the key still gets its values.
  const gfx::Path outline = ctx.callbacks.outline ? ctx.callbacks.outline(layer) : gfx::Path();
  std::uint64_t hash = 0;
  const std::vector<Polyline2> lines = flatten(outline, hash, ctx);
  object.type = 3;
  object.mesh = q3d::buildOutlineMesh(lines, extrusionSettings(layer), meshHash(hash));
  object.matrix = sceneObjectMatrix(ctx.frame, layer.world * sceneUnitsToLayer());
  const core::ScenePaint& paint = layer.paint;
  // With fill and stroke both off, the fill colour is still used.
  const core::Color c = paint.fill || !paint.stroke ? paint.fillColor : paint.strokeColor;
  const double rgb[3] = {c.r, c.g, c.b};
  const core::SceneMaterial& face = layer.material;
  const bool lit = ctx.sceneLit && face.lit;
  const double opacity = std::clamp(c.a * layer.opacity, 0.0, 1.0);
  const q3d::MatSlot slot = extrusionSlot(layer, rgb, opacity, lit, ctx, key);
  addEdgeSlots(object, slot, layer, lit, opacity, keyedHook(ctx, key));
  appendKeyNumber(key, static_cast<double>(layer.id));
  appendHash(key, hash);
  appendMaterialKey(key, face);
  appendEdgeKey(key, layer);
  appendExtrusionNumbers(key, layer);
  for (const double v : {c.r, c.g, c.b, opacity})
    appendKeyNumber(key, v);
  appendSurfaceKey(key, lit, face);
}

} // namespace tarn::render
