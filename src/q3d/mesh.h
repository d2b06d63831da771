#pragma once
// Shared triangle meshes, the box type and the process-wide identity counter
// of meshes, textures and environments.
//
// Names other parts of the program use for these fields: `primitives` are
// also called submeshes ({firstIndex, indexCount, group}), `vertexPart`
// vertexGlyph, `partPivots` glyphCenters, `partLine` glyphLines and
// `partWord` glyphWords.
#include "q3d/vec.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// The next value of the counter shared by meshes, textures and environments:
// the first is 1, none is ever 0 or handed out twice.
std::uint64_t nextId();

inline constexpr float kEmptyLow = 1e30f;
inline constexpr float kEmptyHigh = -1e30f;

// An axis-aligned box; empty (max x below min x) until something is included.
struct Bounds {
  vec3 min{kEmptyLow};
  vec3 max{kEmptyHigh};

  bool empty() const { return max.x < min.x; }
  void include(const vec3& p);
  void include(const Bounds& b);
};

// A run of indices drawn with one material slot; a slot outside the object's
// list, or below 0, selects the default material.
struct Primitive {
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::int32_t slot = 0;
  bool operator==(const Primitive&) const = default;
};

// Built once, then shared as std::shared_ptr<const Mesh> and never changed.
// Every construction, copies and moves included, takes a new id, so a derived
// mesh is a different mesh for every id-keyed cache.
struct Mesh {
  std::uint64_t id;
  std::vector<vec3> positions;
  std::vector<vec3> normals;          // one per position, or empty
  std::vector<vec2> uvs;              // one per position, or empty
  std::vector<std::uint32_t> indices; // three per triangle
  std::vector<Primitive> primitives;
  vec3 boundsMin{kEmptyLow};
  vec3 boundsMax{kEmptyHigh};
  // Meshes made of parts (text glyphs, outline parts).
  std::vector<std::int32_t> vertexPart; // per vertex, -1 for none
  std::vector<vec3> partPivots;         // per part: the centre of its outline's box, z 0
  std::vector<std::int32_t> partGlyph;  // per part: the glyph's running number in the text
  std::vector<std::int32_t> partLine;   // per part: its text line
  std::vector<std::int32_t> partWord;   // per part: its word

  Mesh();
  Mesh(const Mesh& other);
  Mesh(Mesh&& other) noexcept;
  Mesh& operator=(const Mesh&) = delete;
  Mesh& operator=(Mesh&&) = delete;
  ~Mesh() = default;

  bool empty() const { return boundsMax.x < boundsMin.x; }
  // Resets the bounds, then grows them over every position.
  void computeBounds();
};

} // namespace tarn::q3d
