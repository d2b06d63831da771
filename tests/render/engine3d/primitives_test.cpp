/*
 * Checks the meshes built for the primitive shapes: winding, triangle counts, limits on the
 * segment number, and bounds. A case takes a PrimitiveGeometry from shape(), which leaves the
 * sizes at their defaults, changes the fields it needs and builds the mesh. Results are judged by
 * geometry, such as face direction or distinct heights, so the builder may emit its triangles in
 * another order.
 */
#include "render/engine3d/primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

namespace tarn::render {
namespace {

using q3d::vec3;

PrimitiveGeometry shape(PrimitiveShape s, int segments = 48) {
  PrimitiveGeometry g;
  g.shape = int(s);
  g.segments = segments;
  return g;
}

std::size_t triangles(const q3d::Mesh& m) {
  return m.indices.size() / 3;
}

// The point each face must turn away from: the centre for convex shapes;
// for the torus the nearest point of the polygonal ring's segment under it.
vec3 insidePoint(const PrimitiveGeometry& g, const vec3& c) {
  if (g.shape != int(PrimitiveShape::Torus)) return {0, 0, 0};
  const double step = 2 * 3.14159265358979323846 / g.segments;
  double angle = std::atan2(c.y, c.x);
  // atan2 gives -π to π; shifting the negative half lets floor count the ring's segments from 0.
  if (angle < 0) angle += 2 * 3.14159265358979323846;
  const double i = std::floor(angle / step);
  const vec3 a{float(g.radius * std::cos(i * step)), float(g.radius * std::sin(i * step)), 0};
  const vec3 b{float(g.radius * std::cos((i + 1) * step)),
               float(g.radius * std::sin((i + 1) * step)), 0};
  // With 3 segments the ring's chord passes at half the radius, far from the true circle, so the
  // centroid is projected onto the chord. The clamp keeps the point between the chord's ends.
  const float t = q3d::dot(c - a, b - a) / q3d::dot(b - a, b - a);
  return a + (b - a) * std::clamp(t, 0.0f, 1.0f);
}

TEST(Engine3dPrimitives, EveryTriangleFacesOutwards) {
  for (int s = 0; s <= 6; ++s)
    for (int segments : {3, 7, 48}) {
      PrimitiveGeometry g = shape(PrimitiveShape(s), segments);
      g.height = 700; // a capsule with a straight band
      SCOPED_TRACE("shape " + std::to_string(s) + " segments " + std::to_string(segments));
      const auto m = buildPrimitiveMesh(g);
      ASSERT_GT(triangles(*m), 0u);
      ASSERT_EQ(m->primitives.size(), 1u);
      EXPECT_EQ(m->primitives[0].count, std::int32_t(m->indices.size()));
      int inward = 0;
      for (std::size_t t = 0; t < m->indices.size(); t += 3) {
        const vec3& a = m->positions[m->indices[t]];
        const vec3& b = m->positions[m->indices[t + 1]];
        const vec3& c = m->positions[m->indices[t + 2]];
        const vec3 centroid = (a + b + c) / 3.0f;
        // A triangle without area has a zero cross product and counts as inward too, so degenerate
        // faces fail here.
        if (q3d::dot(q3d::cross(b - a, c - a), centroid - insidePoint(g, centroid)) <= 0) ++inward;
      }
      EXPECT_EQ(inward, 0);
    }
}

TEST(Engine3dPrimitives, SegmentsAreClamped) {
  // A cylinder has four triangles per sector: two on the side, one per cap.
  const std::vector<std::pair<int, std::size_t>> cases = {{2, 3}, {3, 3}, {1000, 256}, {-5, 3}};
  // -5 and 2 rise to 3 sectors, 12 triangles; 1000 falls to 256 sectors, 1024 triangles.
  for (const auto& [segments, sectors] : cases)
    EXPECT_EQ(triangles(*buildPrimitiveMesh(shape(PrimitiveShape::Cylinder, segments))),
              4 * sectors)
        << segments;
}

TEST(Engine3dPrimitives, SphereLatitudes) {
  // segments / 2 + 1 would give 26 for 50 and 6 for 10; the expected 25 and 5 keep the count odd,
  // which leaves a middle ring between the poles.
  const std::vector<std::pair<int, std::size_t>> cases = {{3, 3}, {48, 25}, {50, 25}, {10, 5}};
  for (const auto& [segments, latitudes] : cases) {
    const auto m = buildPrimitiveMesh(shape(PrimitiveShape::Sphere, segments));
    // Heights are compared exactly, so the vertices of one latitude must share the same float y.
    std::set<float> ys;
    for (const vec3& p : m->positions)
      ys.insert(p.y);
    EXPECT_EQ(ys.size(), latitudes) << segments;
  }
}

// Puts the triangles into an order that does not depend on the index layout, so two meshes can be
// compared. The corner order inside a triangle is kept: the same face started from another corner
// would compare as different.
std::vector<std::array<float, 9>> sortedTriangles(const q3d::Mesh& m) {
  std::vector<std::array<float, 9>> out;
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    std::array<float, 9> tri;
    for (int k = 0; k < 3; ++k) {
      const vec3& p = m.positions[m.indices[t + k]];
      tri[3 * k] = p.x;
      tri[3 * k + 1] = p.y;
      tri[3 * k + 2] = p.z;
    }
    out.push_back(tri);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Engine3dPrimitives, CapsuleNoTallerThanItsDiameterIsTheSphere) {
  PrimitiveGeometry capsule = shape(PrimitiveShape::Capsule, 24);
  const auto sphere = buildPrimitiveMesh(shape(PrimitiveShape::Sphere, 24));
  for (double height : {400.0, 100.0}) {
    capsule.height = height;
    EXPECT_EQ(sortedTriangles(*buildPrimitiveMesh(capsule)), sortedTriangles(*sphere)) << height;
  }
  // The height includes the round ends, so 1000 spans -500 to 500.
  capsule.height = 1000;
  const auto tall = buildPrimitiveMesh(capsule);
  EXPECT_FLOAT_EQ(tall->boundsMin.y, -500);
  EXPECT_FLOAT_EQ(tall->boundsMax.y, 500);
}

TEST(Engine3dPrimitives, ConeAndTorusShapes) {
  const auto cone = buildPrimitiveMesh(shape(PrimitiveShape::Cone, 12));
  EXPECT_EQ(triangles(*cone), 24u); // a side and a bottom triangle per sector
  for (const vec3& n : cone->normals)
    EXPECT_FALSE(n.x == 0 && n.y == -1 && n.z == 0) << "a top cap normal";
  // The counts around the tube fit half the segments with a floor of 8: 10 gives 8 and 160
  // triangles, 48 gives 24 and 2304.
  for (const auto& [segments, around] :
       std::vector<std::pair<int, std::size_t>>{{10, 8}, {48, 24}}) {
    const auto torus = buildPrimitiveMesh(shape(PrimitiveShape::Torus, segments));
    EXPECT_EQ(triangles(*torus), 2 * std::size_t(segments) * around) << segments;
  }
}

TEST(Engine3dPrimitives, ZeroWidthCubeDropsItsFlatFaces) {
  PrimitiveGeometry g = shape(PrimitiveShape::Cube);
  g.width = 0;
  const auto m = buildPrimitiveMesh(g);
  EXPECT_EQ(triangles(*m), 4u); // only the left and right faces have area
  for (const vec3& p : m->positions)
    EXPECT_EQ(p.x, 0);
  // An unknown shape number gives an empty mesh, not a null pointer.
  EXPECT_EQ(triangles(*buildPrimitiveMesh(shape(PrimitiveShape(9)))), 0u);
}

} // namespace
} // namespace tarn::render
