/*
 * Fills the tail of the frame's shared vertex arrays, then pushes the triangles that use it. Both
 * append calls lengthen the arrays, transform the vertices in parallel blocks that also grow the
 * frame's box, and then push indices and one material per triangle on the calling thread. Corner
 * numbers are the mesh's own plus the frame's vertex count from before the append, so each mesh
 * vertex keeps a place even when nothing draws it. Fading adds blended copies of materials,
 * because an entry may be shared with triangles that must not fade.
 */
#include "q3d/frame_append.h"

#include "q3d/parallel.h"
#include "q3d/raster_math.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

namespace {

constexpr std::int32_t kVertexBlock = 4096;

// The three arrays stay parallel, one entry per vertex. They must be lengthened before
// transformBlocks starts, since its threads write into the new tail by index and a resize would
// move the memory under them.
void growArrays(Frame& frame, std::size_t count) {
  const std::size_t size = frame.positions.size() + count;
  frame.positions.resize(size);
  frame.normals.resize(size);
  frame.uvs.resize(size);
}

void growBounds(vec3& lo, vec3& hi, const vec3& p) {
  lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

// Room for `extra` more entries, growing geometrically so that many small
// appends do not copy the array each time.
template <typename T> void reserveMore(std::vector<T>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  // Doubling serves many small appends, and the exact need wins for a large one: with size 90 and
  // capacity 100, 20 more reserves 200, while 300 more reserves 390.
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

// Transforms the n new vertices from `base` on in blocks of 4096 on the
// parallel loop, each block also growing its own box; the boxes are merged in
// block order afterwards. Minimum and maximum do not depend on the order, so
// neither does the result on the thread count.
template <typename Vertex>
void transformBlocks(Frame& frame, std::size_t base, std::size_t n, const Vertex& vertex) {
  // Rounds up, so 4097 vertices make two blocks, the second holding one vertex, and no vertices
  // make no blocks.
  const auto blocks = static_cast<std::int32_t>((n + kVertexBlock - 1) / kVertexBlock);
  // The boxes start inside out. A block whose vertices are all left out of the bounds stays that
  // way, which the merge below recognises.
  std::vector<vec3> lo(static_cast<std::size_t>(blocks), vec3(1e30f));
  std::vector<vec3> hi(static_cast<std::size_t>(blocks), vec3(-1e30f));
  parallelFor(blocks, [&](std::int32_t block) {
    const std::size_t begin = static_cast<std::size_t>(block) * kVertexBlock;
    const std::size_t end = std::min(n, begin + kVertexBlock);
    // The box is gathered in locals and stored once at the end. Each block writes its own element
    // and its own range of vertices, so no lock is needed.
    vec3 blockLo(1e30f), blockHi(-1e30f);
    // The callback writes its vertex in any case; what it returns decides whether the position
    // counts towards the bounds.
    for (std::size_t j = begin; j < end; ++j)
      if (vertex(j, frame.positions[base + j], frame.normals[base + j], frame.uvs[base + j]))
        growBounds(blockLo, blockHi, frame.positions[base + j]);
    lo[static_cast<std::size_t>(block)] = blockLo;
    hi[static_cast<std::size_t>(block)] = blockHi;
  });
  for (std::size_t b = 0; b < lo.size(); ++b) {
    if (hi[b].x < lo[b].x) continue;
    growBounds(frame.boundsMin, frame.boundsMax, lo[b]);
    growBounds(frame.boundsMin, frame.boundsMax, hi[b]);
  }
}

void deformPoint(const TextDeform* deform, vec3& p, vec3& n) {
  // An inactive first link switches the whole chain off, even if later links are active. Past the
  // first, an inactive link is merely skipped.
  if (!deform || !deform->active) return;
  for (const TextDeform* link = deform; link; link = link->next)
    if (link->active) link->apply(p, n);
}

// Calls emit(a, b, c, slot) for every whole triangle of every primitive whose
// corners the mesh has.
template <typename Emit> void forEachTriangle(const Mesh& mesh, Emit&& emit) {
  const std::size_t n = mesh.positions.size();
  for (const Primitive& prim : mesh.primitives) {
    if (prim.first < 0 || prim.count < 3) continue;
    const std::size_t first = static_cast<std::size_t>(prim.first);
    const std::size_t end =
        std::min(mesh.indices.size(), first + static_cast<std::size_t>(prim.count));
    // Left-over indices are dropped: a count of 7 from 0 gives triangles at 0 and 3 and ignores
    // index 6.
    for (std::size_t k = first; k + 2 < end; k += 3) {
      const std::uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
      // The whole triangle goes when one corner is out of range. Callers push indices and material
      // together from emit, so skipping here keeps triMaterial in step with indices.
      if (a >= n || b >= n || c >= n) continue;
      emit(a, b, c, prim.slot);
    }
  }
}

// Appends one triangle of the mesh's corners from `base` on; a mirrored one
// with its last two corners exchanged, so that it winds as the unmirrored
// mesh did.
void pushTriangle(Frame& frame, std::size_t base, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                  bool flip) {
  frame.indices.push_back(static_cast<std::uint32_t>(base + a));
  frame.indices.push_back(static_cast<std::uint32_t>(base + (flip ? c : b)));
  frame.indices.push_back(static_cast<std::uint32_t>(base + (flip ? b : c)));
}

std::uint32_t slotMaterialOf(const std::vector<std::uint32_t>& materials, std::int32_t slot,
                             std::uint32_t defaultMaterial) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= materials.size()) return defaultMaterial;
  return materials[static_cast<std::size_t>(slot)];
}

} // namespace

void appendMesh(Frame& frame, const Mesh& mesh, const mat4& world,
                const std::vector<std::uint32_t>& materials, std::uint32_t defaultMaterial,
                const TextDeform* deform, const mat4* local) {
  if (mesh.indices.empty()) return;
  // Taken before the arrays grow, since it is both where the new vertices start and what
  // pushTriangle adds to each corner.
  const std::size_t base = frame.positions.size();
  const std::size_t n = mesh.positions.size();
  growArrays(frame, n);
  const mat3 worldNormal = normalMatrix(world);
  const mat3 localNormal = local ? normalMatrix(*local) : mat3{};
  // Normals and texture coordinates count only when there is exactly one per vertex; otherwise
  // each vertex gets a +z normal and a default coordinate.
  const bool hasNormals = mesh.normals.size() == n;
  const bool hasUvs = mesh.uvs.size() == n;
  const bool deforms = deform && deform->active;

  transformBlocks(frame, base, n, [&](std::size_t j, vec3& position, vec3& normal, vec2& uv) {
    vec3 p = mesh.positions[j];
    vec3 m = hasNormals ? mesh.normals[j] : vec3{0, 0, 1};
    if (local) {
      p = transformPoint(*local, p);
      m = normalize(localNormal * m);
    }
    // The deform works on the point after `local` and before `world`, so its settings are in the
    // space between the two.
    if (deforms) deformPoint(deform, p, m);
    position = transformPoint(world, p);
    normal = normalize(worldNormal * m);
    uv = hasUvs ? mesh.uvs[j] : vec2{};
    return true;
  });

  // A mirroring placement turns every triangle's winding over; turning it
  // back keeps front faces front for culling and shading.
  const bool flip = mirrors(world) != (local && mirrors(*local));
  reserveMore(frame.indices, mesh.indices.size());
  reserveMore(frame.triMaterial, mesh.indices.size() / 3);
  forEachTriangle(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::int32_t slot) {
    pushTriangle(frame, base, a, b, c, flip);
    frame.triMaterial.push_back(slotMaterialOf(materials, slot, defaultMaterial));
  });
}

std::uint32_t addFadedCopy(Frame& frame, std::uint32_t source, float opacity) {
  // Copied before adding: the add may move the frame's materials.
  const FrameMaterial from = frame.materials[source];
  Material m = from.material;
  // Opacities multiply, so a material at 0.5 faded by 0.5 is drawn at 0.25.
  m.opacity *= opacity;
  m.alphaMode = 2;
  const std::uint32_t entry = frame.addMaterial(m, from.fitAspect, from.fitMin, from.fitMax);
  // The planar fields are not passed through addMaterial, so they are filled in here on the new
  // entry, looked up by its number.
  FrameMaterial& copy = frame.materials[entry];
  copy.planarPending = from.planarPending;
  copy.planarOrigin = from.planarOrigin;
  copy.planarU = from.planarU;
  copy.planarV = from.planarV;
  copy.planarWidth = from.planarWidth;
  copy.planarHeight = from.planarHeight;
  return entry;
}

void appendMeshWithParts(Frame& frame, const Mesh& mesh, const mat4& world,
                         const std::vector<std::uint32_t>& materials, std::uint32_t defaultMaterial,
                         const std::vector<PieceState>& parts, const TextDeform* deform) {
  const std::size_t n = mesh.positions.size();
  if (mesh.indices.empty() || mesh.vertexPart.size() != n) return;
  // A part needs both a pivot and a state; numbers past the shorter list are treated as no part.
  const std::size_t partCount = std::min(mesh.partPivots.size(), parts.size());

  std::vector<mat4> partMatrix(partCount);
  std::vector<mat3> partNormal(partCount);
  // A part's negative scale mirrors it on its own, or undoes a mirroring
  // world.
  const bool worldFlips = mirrors(world);
  std::vector<char> partFlips(partCount);
  for (std::size_t k = 0; k < partCount; ++k) {
    const PieceState& s = parts[k];
    const vec3 c = mesh.partPivots[k];
    // Read from the right: pivot to the origin, scale, turn, shift by the offset, pivot back. With
    // a pivot at x 5, scale 2 and offset 1, a vertex at x 6 goes to 1, 2, 3 and lands at 8.
    partMatrix[k] = translationMatrix(c) * translationMatrix(s.offset) *
                    eulerToMatrix(s.rotation.x, s.rotation.y, s.rotation.z) *
                    scaleMatrix(vec3(s.scale)) * translationMatrix(-c);
    partNormal[k] = normalMatrix(partMatrix[k]);
    partFlips[k] = worldFlips != mirrors(partMatrix[k]);
  }

  // Each fading part draws with its own blended copies of the materials.
  std::vector<std::vector<std::uint32_t>> partMaterials(partCount);
  for (std::size_t k = 0; k < partCount; ++k) {
    const float o = parts[k].opacity;
    // A part left out here keeps an empty table, which the triangle loop reads as a sign to use
    // the shared materials.
    if (!(o < 0.999f)) continue;
    std::vector<std::uint32_t>& table = partMaterials[k];
    table = materials;
    for (std::uint32_t& entry : table)
      if (entry < frame.materials.size()) entry = addFadedCopy(frame, entry, o);
  }

  // Gives -1 for a vertex without a usable part, so any result of 0 or more is a valid index into
  // every per-part array here.
  auto partOf = [&](std::size_t vertex) -> std::int64_t {
    const std::int32_t k = mesh.vertexPart[vertex];
    return k >= 0 && static_cast<std::size_t>(k) < partCount ? k : -1;
  };
  // The comparison is negated so that an opacity that is not a number hides the part.
  auto hidden = [&](std::int64_t k) { return k >= 0 && !(parts[k].opacity > 0.001f); };

  const std::size_t base = frame.positions.size();
  growArrays(frame, n);
  const mat3 worldNormal = normalMatrix(world);
  const bool hasNormals = mesh.normals.size() == n;
  const bool hasUvs = mesh.uvs.size() == n;
  // The deform must see points already moved by their part, so the part and world matrices cannot
  // be joined into one in this branch.
  if (deform && deform->active) {
    transformBlocks(frame, base, n, [&](std::size_t j, vec3& position, vec3& normal, vec2& uv) {
      vec3 p = mesh.positions[j];
      vec3 m = hasNormals ? mesh.normals[j] : vec3{0, 0, 1};
      const std::int64_t k = partOf(j);
      if (k >= 0) {
        p = transformPoint(partMatrix[k], p);
        m = normalize(partNormal[k] * m);
      }
      deformPoint(deform, p, m);
      position = transformPoint(world, p);
      normal = normalize(worldNormal * m);
      uv = hasUvs ? mesh.uvs[j] : vec2{};
      return !hidden(k);
    });
  } else {
    // Nothing between the part and the world: one matrix per part does both.
    std::vector<mat4> placed(partCount);
    std::vector<mat3> placedNormal(partCount);
    for (std::size_t k = 0; k < partCount; ++k) {
      placed[k] = world * partMatrix[k];
      placedNormal[k] = normalMatrix(placed[k]);
    }
    transformBlocks(frame, base, n, [&](std::size_t j, vec3& position, vec3& normal, vec2& uv) {
      const vec3 m = hasNormals ? mesh.normals[j] : vec3{0, 0, 1};
      const std::int64_t k = partOf(j);
      position = transformPoint(k >= 0 ? placed[k] : world, mesh.positions[j]);
      normal = normalize((k >= 0 ? placedNormal[k] : worldNormal) * m);
      uv = hasUvs ? mesh.uvs[j] : vec2{};
      // A hidden part's vertices are still written, which keeps base plus index correct for the
      // rest, but they do not stretch the frame's box.
      return !hidden(k);
    });
  }

  reserveMore(frame.indices, mesh.indices.size());
  reserveMore(frame.triMaterial, mesh.indices.size() / 3);
  forEachTriangle(mesh, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::int32_t slot) {
    // The first corner speaks for the whole triangle: its part decides visibility, material and
    // winding.
    const std::int64_t k = partOf(a);
    if (hidden(k)) return;
    std::uint32_t material = defaultMaterial;
    // A part's table is a copy of `materials` with the same length, so one range check covers
    // both.
    if (slot >= 0 && static_cast<std::size_t>(slot) < materials.size()) {
      const auto s = static_cast<std::size_t>(slot);
      material = k >= 0 && !partMaterials[k].empty() ? partMaterials[k][s] : materials[s];
    }
    pushTriangle(frame, base, a, b, c, k >= 0 ? partFlips[k] : worldFlips);
    frame.triMaterial.push_back(material);
  });
}

} // namespace tarn::q3d
