/*
 * Turns a scene into the frame's triangles, materials and geometry hash. buildFrame sets up the
 * shared Build state, reserves room and walks the objects in order, sending each visible one to
 * the mesh, text-or-shape or model routine. Each routine mixes the object's values into the hash,
 * resolves its material slots to frame-material numbers, prepares a deform chain and appends the
 * mesh. The object's opacity comes last and is applied to the triangles added since it began.
 * Meshes, models and presets come through the callbacks in FrameSources, which are tested before
 * use, so an unset one drops the object or falls back to another material.
 */
#include "q3d/frame_build.h"

#include "q3d/deform.h"
#include "q3d/frame_append.h"
#include "q3d/hash_mix.h"
#include "q3d/piece_anim.h"
#include "q3d/raster_math.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarn::q3d {

namespace {

using hashing::mix;
using hashing::mixFloat;
using hashing::mixInt;

// The position, rotation and scale are mixed in even when the matrix replaces them, while the
// matrix is mixed in only when it is used.
std::uint64_t hashTransform(std::uint64_t h, const Object& o) {
  const Transform& t = o.transform;
  const float pos[3] = {t.position.x, t.position.y, t.position.z};
  const float rot[3] = {t.rotation.x, t.rotation.y, t.rotation.z};
  const float scl[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int axis = 0; axis < 3; ++axis) {
    h = mixFloat(h, pos[axis]);
    h = mixFloat(h, rot[axis]);
    h = mixFloat(h, scl[axis]);
  }
  if (o.useMatrix)
    for (float e : o.matrix.m)
      h = mixFloat(h, e);
  return h;
}

// Deformers are mixed in list order. A new setting that alters the shape has to be added here as
// well, or changing it leaves the geometry hash as it was.
std::uint64_t hashDeformers(std::uint64_t h, const Object& o) {
  for (const Deformer& d : o.deformers) {
    h = mixInt(h, d.kind);
    for (float f : {d.amount, d.size, d.evolution, d.smoothness, d.linear.x, d.linear.y, d.linear.z,
                    d.angular.x, d.angular.y, d.angular.z, d.anchor.x, d.anchor.y, d.anchor.z,
                    d.anchorSide.x, d.anchorSide.y, d.anchorSide.z, d.scaleExponent})
      h = mixFloat(h, f);
    h = mixInt(h, d.anchorRelative);
  }
  return h;
}

// Folds in each byte by xor and multiply, in the FNV-1a manner. Reading the bytes as unsigned
// keeps those above 127 from being sign-extended. The path alone is hashed, not what the file
// holds.
std::uint64_t modelPathHash(const std::string& path) {
  std::uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The environment is read at the first call and the answer kept, so setting the variable later in
// the run has no effect.
bool debugSlots() {
  static const bool on = std::getenv("Q3D_DEBUG_SLOTS") != nullptr;
  return on;
}

Material namedMaterial(const char* name, vec3 colour) {
  Material m;
  m.name = name;
  m.baseColor = colour;
  return m;
}

// When used, the matrix replaces the position, rotation and scale entirely rather than adding to
// them.
mat4 objectMatrix(const Object& o) {
  return o.useMatrix ? o.matrix
                     : trsMatrix(o.transform.position, o.transform.rotation, o.transform.scale);
}

Bounds meshBounds(const Mesh& m) {
  Bounds b;
  b.min = m.boundsMin;
  b.max = m.boundsMax;
  return b;
}

// Objects with an id of their own are numbered from 16777216 up, clear of the list positions used
// for the others as long as the scene has no more objects than that. Id 5 gives 16777221. The sum
// is made in 64 bits so that a very large id stops at the largest 32-bit value instead of
// overflowing.
std::int32_t objectKeyOf(std::int32_t id, std::int32_t ordinal) {
  if (id < 0) return ordinal;
  const std::int64_t key = static_cast<std::int64_t>(id) + 0x1000000;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(key, std::numeric_limits<std::int32_t>::max()));
}

// The negated test sends an opacity that is not a number to 0, along with negative ones.
float clampedOpacity(float o) {
  if (!(o >= 0)) return 0;
  return std::min(o, 1.0f);
}

bool animatesPieces(const Object& o) {
  return o.anim.in.follower != 0 || o.anim.out.follower != 0;
}

bool scatters(const Object& o) {
  return o.scatter.rotation > 0 || o.scatter.translation > 0;
}

// Moves the triangles from `firstTriangle` on to blended copies of their
// materials at `opacity`, one copy per material, so that an object's opacity
// fades that object and nothing else.
void fadeTriangles(Frame& frame, std::size_t firstTriangle, float opacity) {
  if (!(opacity < 0.999f)) return;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Indexed by old material number, with kNone for one not yet copied. Triangles using materials
  // 3, 3 and 5 therefore ask for two copies, not three.
  std::vector<std::uint32_t> copyOf(frame.materials.size(), kNone);
  for (std::size_t t = firstTriangle; t < frame.triMaterial.size(); ++t) {
    std::uint32_t& material = frame.triMaterial[t];
    // The table covers the materials present before any copy was made; a number beyond it is left
    // as it is.
    if (material >= copyOf.size()) continue;
    if (copyOf[material] == kNone) copyOf[material] = addFadedCopy(frame, material, opacity);
    material = copyOf[material];
  }
}

// State shared by the object routines during one buildFrame call. It holds references to the
// caller's scene, frame and sources, so it must not outlive them. buildFrame has to set
// defaultSlot, world and paddedSlots before the first object is handled.
struct Build {
  Build(const Scene& s, Frame& f, RenderStats* st, const FrameSources& so)
      : scene(s), frame(f), stats(st), sources(so) {}

  const Scene& scene;
  Frame& frame;
  RenderStats* stats;
  const FrameSources& sources;
  std::uint32_t defaultSlot = 0;
  mat4 world;
  std::vector<MatSlot> paddedSlots;
  Material text = namedMaterial("Text", {0.92f, 0.92f, 0.92f});
  Material layer = namedMaterial("Layer", {1, 1, 1});
  // Stays at zero unless slot debugging is on, when buildFrame fills it with one flat-coloured
  // material per mesh slot.
  std::array<std::uint32_t, 4> debug{};

  // Sizes the frame's arrays once for every visible object's mesh (the
  // caches answer at once), so appending never moves what is already there.
  void reserveArrays() {
    // The choice of mesh by type has to match the one in buildFrame: 3 is the object's own mesh, 0
    // text, 2 a shape, and anything else a model.
    std::size_t vertices = 0, indices = 0;
    for (const Object& o : scene.objects) {
      if (!o.visible) continue;
      std::shared_ptr<const Mesh> mesh;
      if (o.type == 3)
        mesh = o.mesh;
      else if (o.type == 0 && sources.textMesh)
        mesh = sources.textMesh(o.text);
      else if (o.type == 2 && sources.shapeMesh)
        mesh = sources.shapeMesh(o.shape, o.text);
      else if (o.type != 0 && o.type != 2 && sources.loadModel)
        if (auto model = sources.loadModel(o.modelPath))
          mesh = std::shared_ptr<const Mesh>(model, &model->mesh);
      if (!mesh) continue;
      vertices += mesh->positions.size();
      indices += mesh->indices.size();
    }
    // reserve takes a total, not an increase, so what the frame already holds is added in.
    frame.positions.reserve(frame.positions.size() + vertices);
    frame.normals.reserve(frame.normals.size() + vertices);
    frame.uvs.reserve(frame.uvs.size() + vertices);
    frame.indices.reserve(frame.indices.size() + indices);
    frame.triMaterial.reserve(frame.triMaterial.size() + indices / 3);
  }

  void meshObject(const Object& o, const std::vector<MatSlot>& slots);
  void textOrShape(const Object& o, const std::vector<MatSlot>& slots);
  void model(const Object& o, const std::vector<MatSlot>& slots);
  std::uint32_t slot(const std::vector<MatSlot>& slots, std::int64_t index,
                     const Material& fallback, float aspect = 0, vec2 lo = {0, 0},
                     vec2 hi = {1, 1}) {
    return slotMaterial(frame, slots, index, fallback, aspect, lo, hi, sources);
  }
};

void Build::meshObject(const Object& o, const std::vector<MatSlot>& slots) {
  const Mesh& mesh = *o.mesh;
  // The mesh is represented by its id and index count, not its vertices, so new vertex data needs
  // a new id to show in the hash.
  std::uint64_t d = mesh.id;
  d = mix(d, mesh.indices.size());
  d = hashDeformers(d, o);
  d = hashTransform(d, o);
  frame.geometryHash = mix(frame.geometryHash, d);

  // One entry for each of mesh slots 0 to 3; appendMesh gives any other slot the default material.
  std::vector<std::uint32_t> parts(4);
  if (slots.empty()) {
    for (std::uint32_t& p : parts)
      p = frame.addMaterial(layer);
  } else {
    // With fewer than four slots the last one repeats: two slots serve mesh slots 0 to 3 as 0, 1,
    // 1, 1.
    for (std::int32_t i = 0; i < 4; ++i) {
      const std::int64_t index =
          std::min<std::int64_t>(i, static_cast<std::int64_t>(slots.size()) - 1);
      const MatSlot& entry = slots[static_cast<std::size_t>(index)];
      float f = 0;
      vec2 lo{0, 0}, hi{1, 1};
      if (entry.mode == 3 && entry.custom.screen) {
        f = entry.custom.screenAspect;
        // An aspect given on the screen material wins; otherwise it is measured from the texture
        // coordinates. The measurement asks for mesh slot i, not the clamped index, because mesh
        // slots sharing one entry can cover different areas. After a failure the defaults are put
        // back, and an aspect of 0 tells slotMaterial not to fit.
        if (!(f > 0) && !uvAspect(mesh, i, lo, hi, f)) {
          f = 0;
          lo = {0, 0};
          hi = {1, 1};
        }
      }
      parts[static_cast<std::size_t>(i)] = slot(slots, index, layer, f, lo, hi);
    }
  }
  const mat4 placement = world * objectMatrix(o);
  // appendMesh reads the links through chain.first(), so the chain has to live until that call
  // returns.
  DeformChain chain;
  const std::shared_ptr<const Mesh> added = deformMesh(o, meshBounds(mesh), 1, o.mesh, chain);
  appendMesh(frame, *added, placement, parts, defaultSlot, chain.first(), nullptr);
}

void Build::textOrShape(const Object& o, const std::vector<MatSlot>& slots) {
  const bool isText = o.type == 0;
  std::uint64_t d = 0;
  if (isText)
    d = sources.hashTextParams ? sources.hashTextParams(o.text) : 0;
  else
    d = sources.hashShapeParams ? sources.hashShapeParams(o.shape, o.text) : 0;
  d = mixFloat(d, o.modelNormalize);
  d = hashTransform(d, o);
  if (isText) {
    // The time enters the hash only when pieces animate, so still text does not get a new hash
    // merely because time passes.
    if (animatesPieces(o)) {
      d = mixFloat(d, scene.time);
      d = mix(d, partAnimationHash(o.anim.in, o.anim.out));
    }
    d = mixFloat(d, o.scatter.rotation);
    d = mixFloat(d, o.scatter.translation);
    d = mixInt(d, o.scatter.seed);
  }
  d = mixInt(d, o.bend.kind);
  d = mixFloat(d, o.bend.amount);
  d = mixFloat(d, o.bend.size);
  d = mixFloat(d, o.bend.evolution);
  d = mixFloat(d, o.bend.smoothness);
  d = hashDeformers(d, o);
  // Mixed in before the mesh is fetched, so an object whose mesh is not available still counts in
  // the hash.
  frame.geometryHash = mix(frame.geometryHash, d);

  std::shared_ptr<const Mesh> mesh;
  if (isText && sources.textMesh) mesh = sources.textMesh(o.text);
  if (!isText && sources.shapeMesh) mesh = sources.shapeMesh(o.shape, o.text);
  if (!mesh) return;
  // The first object to offer a focus point sets it. The centre is in the mesh's own space, before
  // deforming and placement, and a box with its minimum above its maximum is passed over.
  if (!frame.hasFocusPoint && mesh->boundsMin.x <= mesh->boundsMax.x) {
    frame.focusPoint = (mesh->boundsMin + mesh->boundsMax) * 0.5f;
    frame.hasFocusPoint = true;
  }
  DeformChain chain;
  mesh = deformMesh(o, meshBounds(*mesh), 1, mesh, chain);

  float faceAspect = 0;
  const float w = mesh->boundsMax.x - mesh->boundsMin.x, h = mesh->boundsMax.y - mesh->boundsMin.y;
  // Width over height of the box seen from the front: 4 by 2 gives 2. An empty or nearly flat box
  // leaves 0, which means no fitting.
  if (mesh->boundsMin.x <= mesh->boundsMax.x && h > 1e-6f) faceAspect = w / h;
  const std::uint32_t face = slot(slots, 0, text, faceAspect);
  // Only text that is not set to a single material has separate sides; a shape uses the face
  // material throughout.
  const std::uint32_t side = isText && !o.text.singleMaterial ? slot(slots, 1, text) : face;
  // Mesh slots 0 and 3 take the face material, and 1 and 2 the side material.
  std::vector<std::uint32_t> table{face, side, side, face};
  if (debugSlots()) table.assign(debug.begin(), debug.end());

  const mat4 placement = world * objectMatrix(o);
  // Separate parts are needed only when pieces move on their own; otherwise one matrix places the
  // whole mesh.
  if (isText && (animatesPieces(o) || scatters(o)) && !mesh->partPivots.empty()) {
    std::vector<PieceState> states = animatePieces(o.anim.in, o.anim.out, *mesh, scene.time);
    if (scatters(o)) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        // The numbers depend on the seed and the piece's position in the list, not on time, so a
        // piece keeps its scatter from frame to frame. A hash of 0.75 becomes a spread of 0.5,
        // half the set amount, and is added to what the animation gave.
        const double s = o.scatter.seed * 7.31 + static_cast<double>(i);
        auto spread = [&](double k) { return 2 * hash01(s + k) - 1; };
        states[i].rotation = states[i].rotation +
                             vec3{spread(0.123), spread(0.456), spread(0.789)} * o.scatter.rotation;
        states[i].offset = states[i].offset + vec3{spread(0.321), spread(0.654), spread(0.987)} *
                                                  o.scatter.translation;
      }
    }
    appendMeshWithParts(frame, *mesh, placement, table, defaultSlot, states, chain.first());
  } else {
    appendMesh(frame, *mesh, placement, table, defaultSlot, chain.first(), nullptr);
  }
}

void Build::model(const Object& o, const std::vector<MatSlot>& slots) {
  std::uint64_t d = modelPathHash(o.modelPath);
  d = mixFloat(d, o.modelNormalize);
  d = hashTransform(d, o);
  d = mixInt(d, o.bend.kind);
  d = mixFloat(d, o.bend.amount);
  d = mixFloat(d, o.bend.size);
  d = mixFloat(d, o.bend.evolution);
  d = mixFloat(d, o.bend.smoothness);
  d = hashDeformers(d, o);
  frame.geometryHash = mix(frame.geometryHash, d);

  const std::shared_ptr<const Model> model =
      sources.loadModel ? sources.loadModel(o.modelPath) : nullptr;
  if (!model) return;
  if (!model->error.empty()) {
    // Keeps the first message, so a later failing model does not replace it.
    if (stats && stats->detail.empty()) stats->detail = model->error + ": " + o.modelPath;
    return;
  }
  // Shares the model's ownership, so the refinement cache can follow it.
  const std::shared_ptr<const Mesh> modelMesh(model, &model->mesh);
  const Mesh& mesh = *modelMesh;
  const bool hasBounds = mesh.boundsMin.x <= mesh.boundsMax.x;
  const vec3 centre = (mesh.boundsMin + mesh.boundsMax) * 0.5f;
  if (!frame.hasFocusPoint) {
    // Normalising moves the model's centre to the origin, so the focus goes there; otherwise it is
    // the centre of the model's own box.
    frame.focusPoint = o.modelNormalize > 0 || !hasBounds ? vec3{0, 0, 0} : centre;
    frame.hasFocusPoint = true;
  }

  const mat4 M = objectMatrix(o);
  mat4 N;
  if (o.modelNormalize > 0 && hasBounds) {
    const vec3 e = mesh.boundsMax - mesh.boundsMin;
    const float largest = std::max({e.x, e.y, e.z});
    // Scales the longest side to modelNormalize: a box of 4 by 2 by 1 with a setting of 2 gets
    // factor 0.5 and becomes 2 by 1 by 0.5. A model with almost no extent keeps its size, which
    // avoids dividing by zero.
    const float k = largest > 1e-6f ? o.modelNormalize / largest : 1;
    // The centring is applied first and the scaling second, so the model shrinks or grows about
    // its own centre.
    N = scaleMatrix(vec3(k)) * translationMatrix(-centre);
  }
  // Q is the placement without the normalising step and P the one with it. They are kept apart
  // because deformers act between the two.
  const mat4 Q = world * M;
  const mat4 P = Q * N;

  std::shared_ptr<const Mesh> added = modelMesh;
  DeformChain chain;
  if (hasBounds) {
    const vec3 a = transformPoint(N, mesh.boundsMin), b = transformPoint(N, mesh.boundsMax);
    Bounds box;
    box.min = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    box.max = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    // Measures how long one model unit is after N. The box is given in normalised space but the
    // mesh is not, so the inverse goes along: a factor of 0.5 gives a scale of 2.
    const float unit = length(transformPoint(N, {1, 0, 0}) - transformPoint(N, {0, 0, 0}));
    const float scale = unit > 1e-9f ? 1 / unit : 1;
    added = deformMesh(o, box, scale, modelMesh, chain);
  }

  const std::size_t count = model->materials.size();
  std::vector<std::uint32_t> modelSlots(count);
  std::vector<bool> planar(count, false);
  // The model's centre in normalised space, which planarProjection uses to tell which way a
  // surface faces outwards.
  const vec3 reference = hasBounds ? transformPoint(N, centre) : vec3{0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const Material* fallback = &model->materials[i];
    if (i < o.modelMaterials.size()) {
      // A valid scene material named for this slot replaces the model's own as the fallback; a
      // negative or too large number keeps the model's.
      const std::int32_t sm = o.modelMaterials[i];
      if (sm >= 0 && static_cast<std::size_t>(sm) < scene.materials.size())
        fallback = &scene.materials[static_cast<std::size_t>(sm)];
    }
    const MatSlot* entry = i < slots.size() ? &slots[i] : nullptr;
    const bool project =
        i < kSceneSlots && entry &&
        ((entry->mode == 1 && entry->texSource != 0) || (entry->mode == 3 && entry->custom.screen));
    float aspect = 0;
    vec2 lo{0, 0}, hi{1, 1};
    vec3 po, pu, pv;
    float halfW = 1, halfH = 1;
    const auto group = static_cast<std::int32_t>(i);
    if (project) {
      vec3 o0, u, v;
      float hw = 0, hh = 0;
      // The plane is found in normalised space and then carried into the world by Q, which already
      // leaves N out.
      if (planarProjection(mesh, group, N, reference, o0, u, v, hw, hh)) {
        const vec3 origin = transformPoint(Q, o0);
        // Taking the difference of two transformed points removes the translation. The length left
        // over is how much Q stretches that axis, so a half width of 2 on an axis stretched 3
        // times becomes 6.
        const vec3 du = transformPoint(Q, o0 + u) - origin, dv = transformPoint(Q, o0 + v) - origin;
        const float lu = length(du), lv = length(dv);
        // A placement that flattens either axis leaves no usable plane, and the slot then falls
        // back to the mesh's own texture coordinates.
        if (lu > 1e-9f && lv > 1e-9f) {
          po = origin;
          pu = du / lu;
          pv = dv / lv;
          halfW = hw * lu;
          halfH = hh * lv;
          aspect = halfW / halfH;
          planar[i] = true;
        }
      }
      if (!planar[i] && !uvAspect(mesh, group, lo, hi, aspect)) {
        aspect = 0;
        lo = {0, 0};
        hi = {1, 1};
      }
    }
    modelSlots[i] = slot(slots, static_cast<std::int64_t>(i), *fallback, aspect, lo, hi);
    if (planar[i]) {
      FrameMaterial& fm = frame.materials[modelSlots[i]];
      // Only the plane is stored for now. The coordinates are written after the append, when the
      // vertices have their places in the frame.
      fm.planarPending = true;
      fm.planarOrigin = po;
      fm.planarU = pu;
      fm.planarV = pv;
      fm.planarWidth = halfW;
      fm.planarHeight = halfH;
    }
  }

  const std::size_t base = frame.positions.size();
  // With deformers, N goes in as the local matrix so that they see the normalised model; without
  // them, P does both steps at once.
  if (!chain.empty())
    appendMesh(frame, *added, Q, modelSlots, defaultSlot, chain.first(), &N);
  else
    appendMesh(frame, *added, P, modelSlots, defaultSlot, nullptr, nullptr);

  // Planar texture coordinates follow the undeformed surface.
  if (frame.positions.size() != base + added->positions.size()) return;
  for (std::size_t i = 0; i < count; ++i) {
    FrameMaterial& fm = frame.materials[modelSlots[i]];
    if (!planar[i] || !fm.planarPending) continue;
    fm.planarPending = false;
    // The coordinates written below run from -0.5 to 0.5 across the plane, so the fit range is set
    // to match.
    fm.fitMin = {-0.5f, -0.5f};
    fm.fitMax = {0.5f, 0.5f};
    fm.fitAspect = fm.planarWidth / fm.planarHeight;
    for (const Primitive& prim : added->primitives) {
      if (prim.slot != static_cast<std::int32_t>(i) || prim.count <= 0 || prim.first < 0) continue;
      const std::size_t first = static_cast<std::size_t>(prim.first);
      const std::size_t end =
          std::min(added->indices.size(), first + static_cast<std::size_t>(prim.count));
      for (std::size_t k = first; k < end; ++k) {
        const std::uint32_t vi = added->indices[k];
        if (vi >= added->positions.size()) continue;
        // Uses the mesh's position rather than the frame's, which has already been through the
        // deform chain.
        const vec3 dp = transformPoint(P, added->positions[vi]) - fm.planarOrigin;
        // planarWidth and planarHeight are half extents, so the far edge lands on 0.5: with a
        // planarWidth of 6, a point 3 along planarU gets 0.25. The second coordinate is negated,
        // so it falls as the point moves along planarV.
        frame.uvs[base + vi] = {0.5f / fm.planarWidth * dot(dp, fm.planarU),
                                -0.5f / fm.planarHeight * dot(dp, fm.planarV)};
      }
    }
  }
}

} // namespace

// Resolves one slot to a new frame material by its mode: 3 is a custom material, 1 a custom one
// with a chosen texture source, 2 a preset. An index outside the list, another mode or a preset
// without its callback gives the fallback.
std::uint32_t slotMaterial(Frame& frame, const std::vector<MatSlot>& slots, std::int64_t index,
                           const Material& fallback, float fitAspect, vec2 fitMin, vec2 fitMax,
                           const FrameSources& sources) {
  if (index < 0 || static_cast<std::size_t>(index) >= slots.size())
    return frame.addMaterial(fallback);
  const MatSlot& entry = slots[static_cast<std::size_t>(index)];
  switch (entry.mode) {
  case 3: {
    Material m = entry.custom;
    if (entry.transparency > 0.001f) {
      // Transparency multiplies the material's own opacity here: 0.25 on an opacity of 0.8 gives
      // 0.6. In mode 1 below it replaces the opacity, giving 0.75.
      m.opacity *= 1 - std::min(entry.transparency, 1.0f);
      m.alphaMode = 2;
      m.fade = false;
    }
    if (m.screen && fitAspect > 0) {
      m.fitCover = true;
      return frame.addMaterial(m, fitAspect, fitMin, fitMax);
    }
    return frame.addMaterial(m);
  }
  case 1: {
    Material m = entry.custom;
    // Source 2 takes the clip's texture under a reserved name and 0 removes the texture; any other
    // value keeps the one the material already names.
    if (entry.texSource == 2) {
      m.baseColorTex = "clip:texture";
      m.clampTex = true;
    } else if (entry.texSource == 0) {
      m.baseColorTex.clear();
    }
    if (entry.texSource != 0) {
      m.baseColor = {1, 1, 1};
      // A larger texture size means fewer repeats: 2 gives a scale of 0.5. The floor of 0.01
      // limits the scale to 100 and keeps a size of zero from dividing by zero.
      m.uvScale = 1 / std::max(entry.texSize, 0.01f);
    }
    if (entry.transparency > 0.001f) {
      m.opacity = 1 - std::min(entry.transparency, 1.0f);
      m.alphaMode = 2;
    }
    m.fitCover = fitAspect > 0;
    return frame.addMaterial(m, fitAspect, fitMin, fitMax);
  }
  case 2:
    if (sources.presetMaterial)
      return frame.addMaterial(
          sources.presetMaterial(entry.presetPath, entry.presetTiling, entry.presetNormal));
    return frame.addMaterial(fallback);
  default:
    return frame.addMaterial(fallback);
  }
}

// Fits a plane to one slot's triangles after transforming them by `m`. The first pass finds the
// area-weighted centre and a facing direction, the second the extent along the plane's axes. It
// returns false when the slot has no area or is too thin along an axis; in the second case the
// outputs have already been written.
bool planarProjection(const Mesh& mesh, std::int32_t slot, const mat4& m, const vec3& centre,
                      vec3& origin, vec3& u, vec3& v, float& halfWidth, float& halfHeight) {
  double sumN[3] = {0, 0, 0}, sumA = 0, sumC[3] = {0, 0, 0};
  double largest = 0;
  vec3 largestNormal{0, 0, 1};
  const std::size_t count = mesh.positions.size();
  auto forEachIndexRange = [&](auto&& fn) {
    for (const Primitive& prim : mesh.primitives) {
      if (prim.slot != slot || prim.count <= 2 || prim.first < 0) continue;
      const std::size_t first = static_cast<std::size_t>(prim.first);
      fn(first, std::min(mesh.indices.size(), first + static_cast<std::size_t>(prim.count)));
    }
  };
  forEachIndexRange([&](std::size_t first, std::size_t end) {
    for (std::size_t k = first; k + 2 < end; k += 3) {
      const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
      if (a >= count || b >= count || c >= count) continue;
      const vec3 p0 = transformPoint(m, mesh.positions[a]);
      const vec3 p1 = transformPoint(m, mesh.positions[b]);
      const vec3 p2 = transformPoint(m, mesh.positions[c]);
      // The cross product is twice the triangle's area long. The factor cancels, because the same
      // value serves as weight and in the total it is divided by.
      const vec3 n = cross(p1 - p0, p2 - p0);
      const double area = length(n);
      // Triangles of next to no area are skipped, which also keeps the division by `area` below
      // away from zero.
      if (area < 1e-14) continue;
      const vec3 centroid = (p0 + p1 + p2) / 3;
      sumN[0] += n.x;
      sumN[1] += n.y;
      sumN[2] += n.z;
      sumA += area;
      sumC[0] += area * centroid.x;
      sumC[1] += area * centroid.y;
      sumC[2] += area * centroid.z;
      if (area > largest) {
        largest = area;
        largestNormal = n / static_cast<float>(area);
      }
    }
  });
  if (!(sumA > 0)) return false;
  const double sumLen = std::sqrt(sumN[0] * sumN[0] + sumN[1] * sumN[1] + sumN[2] * sumN[2]);
  vec3 N = largestNormal;
  // Compares the summed normals with the total area. A flat panel gives equal values and uses the
  // average; on a closed box opposite sides cancel to almost nothing, and the largest triangle's
  // normal is used instead.
  if (sumLen >= 0.3 * sumA) {
    N = sumLen > 1e-20
            ? vec3{static_cast<float>(sumN[0] / sumLen), static_cast<float>(sumN[1] / sumLen),
                   static_cast<float>(sumN[2] / sumLen)}
            : vec3{0, 0, 1};
  }
  origin = {static_cast<float>(sumC[0] / sumA), static_cast<float>(sumC[1] / sumA),
            static_cast<float>(sumC[2] / sumA)};
  // Turns the normal away from the model's centre. The small margin leaves it alone when the plane
  // passes through that centre.
  if (dot(origin - centre, N) < -1e-6f) N = -N;
  // The reference for up is y, unless the surface faces nearly straight up or down; there y would
  // almost vanish once its part along N is removed, so -z is used.
  const vec3 H = std::fabs(N.y) >= 0.9f ? vec3{0, 0, -1} : vec3{0, 1, 0};
  // Removes the part of H along N, leaving up within the plane. For a surface facing +z this gives
  // v along +y and u along +x.
  v = normalize(H - N * dot(H, N));
  u = cross(v, N);
  halfWidth = 0;
  halfHeight = 0;
  forEachIndexRange([&](std::size_t first, std::size_t end) {
    for (std::size_t k = first; k < end; ++k) {
      const std::uint32_t i = mesh.indices[k];
      if (i >= count) continue;
      const vec3 d = transformPoint(m, mesh.positions[i]) - origin;
      // The extent is the largest distance on either side of the origin, so the area centre stays
      // in the middle: points at -1 and 3 give a half width of 3.
      halfWidth = std::max(halfWidth, std::fabs(dot(d, u)));
      halfHeight = std::max(halfHeight, std::fabs(dot(d, v)));
    }
  });
  return halfWidth > 1e-6f && halfHeight > 1e-6f;
}

void buildFrame(const Scene& scene, Frame& frame, RenderStats* stats, const FrameSources& sources) {
  Build b(scene, frame, stats, sources);
  b.defaultSlot = frame.addMaterial(namedMaterial("Default", {0.7f, 0.7f, 0.7f}));
  b.world = trsMatrix(scene.world.position, scene.world.rotation, scene.world.scale);
  b.paddedSlots = scene.matSlots;
  // The padding is done on a copy, as the scene is const. It serves objects that bring no slots of
  // their own.
  if (b.paddedSlots.size() < kSceneSlots) b.paddedSlots.resize(kSceneSlots, defaultMatSlot());
  b.text.metallic = 0;
  b.text.roughness = 0.45f;
  if (debugSlots()) {
    const vec3 colours[4] = {
        {0.1f, 0.8f, 0.1f}, {0.1f, 0.2f, 0.9f}, {0.9f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.1f}};
    for (int i = 0; i < 4; ++i) {
      Material m;
      m.roughness = 1;
      m.baseColor = colours[i];
      b.debug[static_cast<std::size_t>(i)] = frame.addMaterial(m);
    }
  }

  b.reserveArrays();
  std::int32_t n = 0;
  for (const Object& o : scene.objects) {
    // Hidden objects use up a number too, so hiding one does not change the ordinals of those
    // after it.
    const std::int32_t ordinal = n++;
    frame.objectKey = objectKeyOf(o.objectKey, ordinal);
    frame.objectOrdinal = ordinal;
    if (!o.visible) continue;
    // Marks where this object's triangles begin, and has to be read before anything is appended
    // for it.
    const std::size_t firstTriangle = frame.triMaterial.size();
    // An object's own slots replace the scene's as a whole; the two lists are not merged.
    const std::vector<MatSlot>& slots = o.slots.empty() ? b.paddedSlots : o.slots;
    if (o.type == 3) {
      if (o.mesh && !o.mesh->indices.empty()) b.meshObject(o, slots);
    } else if (o.type == 0 || o.type == 2) {
      b.textOrShape(o, slots);
    } else {
      b.model(o, slots);
    }
    // The frame's own opacity is the whole picture's; the object's goes to
    // its own triangles.
    fadeTriangles(frame, firstTriangle, clampedOpacity(o.opacity));
  }
}

} // namespace tarn::q3d
