#pragma once
// What turns the plane triangulation of a bevel band into lit 3D triangles
// (vertex layout, the keep rule, corner normals) and the straight side wall
// between the front and back bevels.
#include "core/base/flat_table.h"
#include "q3d/clip.h"
#include "q3d/mesh_builder.h"
#include "q3d/plane.h"
#include "q3d/polygons.h"
#include "q3d/vec.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarn::q3d {

// A plane point on the mesher's 1e-6 grid: equal keys are the same vertex.
struct PointKey {
  std::int64_t x = 0, y = 0;
  bool operator==(const PointKey&) const = default;
};
PointKey pointKey(const PointD& p);

struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(k.x) * 73856093u) ^
                                    (static_cast<std::uint64_t>(k.y) * 19349663u));
  }
};

// A table keyed by grid points: a part fills tens of thousands of entries.
template <typename V> using PointKeyTable = core::FlatTable<PointKey, V, PointKeyHash>;

struct NoValue {};
using PointKeySet = PointKeyTable<NoValue>;
// Unit in-plane normals pointing out of the part's material.
using SmoothNormalMap = PointKeyTable<vec2>;

// How one band vertex's corners are shaded.
struct BandCorner {
  std::int32_t ringId = 0;
  std::int64_t index = 0;
  std::uint64_t ringSize = 0;
  bool crease = false;
  vec2 normalIn, normalOut; // unit normals of the incoming and outgoing edges
  vec2 dirIn, dirOut;       // unit directions of those edges
  float weightOut = 0;      // the profile ring's in-plane normal weight
  float weightZ = 0;        // and its z weight
};

// The vertices of one band region, numbered as its plane triangulation is.
struct BandVertices {
  std::vector<vec3> positions;
  std::vector<vec3> normals;
  std::vector<vec2> uvs;
  std::vector<BandCorner> corners;
  void clear() {
    positions.clear();
    normals.clear();
    uvs.clear();
    corners.clear();
  }
};

struct BandRingContext {
  std::int32_t& ringIds;
  const PointKeySet& nextLevel;
  const ProfileRing& current;
  const ProfileRing& next;
  const SmoothNormalMap& smoothNormals;
  BandVertices& vertices;
  const Builder& builder; // its texture box maps x, y to texture coordinates
};

struct SideWallContext {
  double creaseCosine = 0.7660444431189785;
  const SmoothNormalMap& smoothNormals;
  double zFront = 0;
  double zBack = 0;
  double lengthScale = 1; // length along the ring per unit of u
  Builder& builder;
};

// Band vertices whose smooth normal was missing from the map, per thread.
extern thread_local std::int32_t unmatchedBandVertexCount;

void appendBandRing(BandRingContext& context, const PathD& ring);
bool insideBand(const Polygon& polygon, const PointD& p);

// A band region with its rings put on the grid once, for the keep rule's
// many point tests.
struct PreparedBand {
  explicit PreparedBand(const Polygon& polygon);
  const Polygon& polygon;
  PreparedRing outer;
  std::vector<PreparedRing> holes;
};
bool insideBand(const PreparedBand& band, const PointD& p);
bool keepBandTriangle(const PreparedBand& band, bool zipped, double insetStep, vec2 a, vec2 b,
                      vec2 c);
double distanceToBand(const Polygon& polygon, const PointD& p);
bool keepBandTriangle(const Polygon& polygon, bool zipped, double insetStep, vec2 a, vec2 b,
                      vec2 c);
vec3 bandCornerNormal(const BandVertices& vertices, std::uint32_t v, std::uint32_t a,
                      std::uint32_t b);
void appendSideWall(SideWallContext& context, const PathD& ring);

// The texture coordinate of a plane point in a builder's texture box.
vec2 boxUv(const Builder& builder, double x, double y);

} // namespace tarn::q3d
