/*
 * Hands out mesh identities and grows boxes. Every Mesh constructor draws its id from one atomic
 * counter, so meshes built on several threads at once still get different ids. The bounds do not
 * follow the positions by themselves: computeBounds has to run once the positions are in place.
 */
#include "q3d/mesh.h"

#include <algorithm>
#include <atomic>

namespace tarn::q3d {

namespace {
std::atomic<std::uint64_t> idCounter{1};
} // namespace

std::uint64_t nextId() {
  return idCounter.fetch_add(1);
}

void Bounds::include(const vec3& p) {
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void Bounds::include(const Bounds& b) {
  // An empty box holds min 1e30 and max -1e30; including those two corners would stretch this box
  // over the whole range.
  if (b.empty()) return;
  include(b.min);
  include(b.max);
}

Mesh::Mesh() : id(nextId()) {}

Mesh::Mesh(const Mesh& other)
    : id(nextId()), positions(other.positions), normals(other.normals), uvs(other.uvs),
      indices(other.indices), primitives(other.primitives), boundsMin(other.boundsMin),
      boundsMax(other.boundsMax), vertexPart(other.vertexPart), partPivots(other.partPivots),
      partGlyph(other.partGlyph), partLine(other.partLine), partWord(other.partWord) {}

// The arrays are given away but the bounds are only copied, so the source keeps its own id and its
// old box.
Mesh::Mesh(Mesh&& other) noexcept
    : id(nextId()), positions(std::move(other.positions)), normals(std::move(other.normals)),
      uvs(std::move(other.uvs)), indices(std::move(other.indices)),
      primitives(std::move(other.primitives)), boundsMin(other.boundsMin),
      boundsMax(other.boundsMax), vertexPart(std::move(other.vertexPart)),
      partPivots(std::move(other.partPivots)), partGlyph(std::move(other.partGlyph)),
      partLine(std::move(other.partLine)), partWord(std::move(other.partWord)) {}

void Mesh::computeBounds() {
  Bounds b;
  for (const vec3& p : positions)
    b.include(p);
  boundsMin = b.min;
  boundsMax = b.max;
}

} // namespace tarn::q3d
