/*
 * Builds tube meshes from short polylines with tubeMesh and checks their triangle counts, bounds,
 * normals and closedness. The line helper makes the path; the arguments after it are the
 * thickness, which is the diameter, and the cap style: 0 flat, 1 round, 2 square. Each ring has 24
 * sides, so one path segment gives 24 quads or 48 triangles, the number most counts below are
 * built from.
 */
#include "render/engine3d/tube.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

namespace tarn::render {
namespace {

using q3d::vec3;

// Parameters are spread evenly by index, not by length: three points get 0, 0.5 and 1. A single
// point gets 0, which avoids dividing by zero. The points are moved only after the loop has read
// them.
TubePolyline line(std::vector<std::array<double, 3>> points, bool closed = false) {
  TubePolyline l;
  for (std::size_t i = 0; i < points.size(); ++i)
    l.params.push_back(points.size() > 1 ? double(i) / double(points.size() - 1) : 0);
  l.points = std::move(points);
  l.closed = closed;
  return l;
}

// Degenerate input still returns a mesh with one primitive of count 0, so callers need no null
// check. In the last case the points lie less than 0.01 apart and leave no length to sweep.
TEST(Engine3dTube, NoThicknessOrNoLengthGivesNoTriangles) {
  const std::vector<std::pair<std::string, std::pair<TubePolyline, double>>> cases = {
      {"thickness 0", {line({{0, 0, 0}, {10, 0, 0}}), 0}},
      {"negative thickness", {line({{0, 0, 0}, {10, 0, 0}}), -3}},
      {"not a number", {line({{0, 0, 0}, {10, 0, 0}}), std::nan("")}},
      {"points within 0.01", {line({{0, 0, 0}, {0.005, 0, 0}, {0.009, 0.001, 0}}), 2}},
  };
  for (const auto& [name, c] : cases) {
    const auto m = tubeMesh({c.first}, c.second, 0);
    EXPECT_TRUE(m->indices.empty()) << name;
    ASSERT_EQ(m->primitives.size(), 1u) << name;
    EXPECT_EQ(m->primitives[0].count, 0) << name;
    EXPECT_TRUE(m->empty()) << name;
  }
}

TEST(Engine3dTube, StraightTubeWithFlatCaps) {
  const float r = 1.5f;
  const auto m = tubeMesh({line({{0, 0, 0}, {10, 0, 0}})}, 2 * r, 0);
  std::size_t side = 0, caps = 0;
  for (std::size_t t = 0; t < m->indices.size(); t += 3) {
    const vec3& a = m->positions[m->indices[t]];
    const vec3& b = m->positions[m->indices[t + 1]];
    const vec3& c = m->positions[m->indices[t + 2]];
    const vec3 face = q3d::cross(b - a, c - a);
    // The cross product is not normalised, so its x is compared with its own length; a face
    // pointing along the path belongs to a cap.
    if (std::abs(face.x) > 0.99f * q3d::length(face)) {
      ++caps;
      continue;
    }
    ++side;
    for (int k = 0; k < 3; ++k) {
      const vec3& n = m->normals[m->indices[t + k]];
      const vec3& p = m->positions[m->indices[t + k]];
      EXPECT_NEAR(n.x, 0, 1e-6); // perpendicular to the path
      EXPECT_NEAR(std::hypot(p.y, p.z), r, 1e-5);
    }
    // Outwards: away from the axis.
    EXPECT_GT(q3d::dot(face, (a + b + c) / 3.0f - vec3{(a.x + b.x + c.x) / 3, 0, 0}), 0);
  }
  EXPECT_EQ(side, 48u);
  // Two flat caps of 24 triangles each.
  EXPECT_EQ(caps, 48u);
  for (const q3d::vec2& uv : m->uvs) {
    EXPECT_GE(uv.x, 0.001f);
    EXPECT_LE(uv.x, 0.999f);
  }
}

TEST(Engine3dTube, CapsCloseTheEnds) {
  // Round and square caps add whole surfaces; a closed path of two points is
  // open and gets them too.
  const auto flat = tubeMesh({line({{0, 0, 0}, {10, 0, 0}})}, 2, 0);
  const auto round = tubeMesh({line({{0, 0, 0}, {10, 0, 0}})}, 2, 1);
  const auto square = tubeMesh({line({{0, 0, 0}, {10, 0, 0}})}, 2, 2);
  const auto twoClosed = tubeMesh({line({{0, 0, 0}, {10, 0, 0}}, true)}, 2, 0);
  // Each round cap has 8 bands of 48 triangles, less the 24 that collapse at its pole: 48 + 768 -
  // 48 = 768.
  EXPECT_EQ(round->indices.size() / 3, 48u + 2 * 8 * 48 - 2 * 24); // pole triangles vanish
  // Each square cap adds 48 side triangles and a flat end of 24, giving 192 in all.
  EXPECT_EQ(square->indices.size() / 3, 48u + 2 * (48 + 24));
  EXPECT_EQ(twoClosed->indices.size(), flat->indices.size());
  // Both cap styles reach one radius past the end: 10 + 1 = 11 here, and 0 - 1 = -1 at the start
  // below.
  EXPECT_FLOAT_EQ(round->boundsMax.x, 11);
  EXPECT_FLOAT_EQ(square->boundsMin.x, -1);
}

// The ring frames of a closed path meet without a twist: on a knotted loop
// (whose transported frames come back turned) the closing segment's quads
// are no more skewed, so no larger, than their neighbours, and the surface
// is closed.
TEST(Engine3dTube, ClosedLoopClosesWithoutTwist) {
  std::vector<std::array<double, 3>> pts;
  const int n = 120;
  // The path circles the z axis twice while its radius, 12 to 28, and its height swing three
  // times, which ties the knot.
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / n;
    const double ring = 20 + 8 * std::cos(3 * a);
    pts.push_back({ring * std::cos(2 * a), ring * std::sin(2 * a), 8 * std::sin(3 * a)});
  }
  const auto m = tubeMesh({line(pts, true)}, 6, 0);
  // A closed path has as many segments as points, the last one running from point 119 back to
  // point 0, and no caps.
  ASSERT_EQ(m->indices.size() / 3, std::size_t(n) * 48);
  std::vector<double> segmentArea(n, 0);
  for (std::size_t t = 0; t < m->indices.size(); t += 3) {
    const vec3& a = m->positions[m->indices[t]];
    const vec3& b = m->positions[m->indices[t + 1]];
    const vec3& c = m->positions[m->indices[t + 2]];
    // Relies on the triangles being stored segment by segment, 48 at a time.
    segmentArea[t / 3 / 48] += 0.5 * q3d::length(q3d::cross(b - a, c - a));
  }
  const double neighbours = (segmentArea[n - 2] + segmentArea[0]) / 2;
  EXPECT_NEAR(segmentArea[n - 1], neighbours, 0.02 * neighbours);

  // Each directed edge counts up and its reverse counts down, so an edge shared by two
  // consistently wound triangles ends at 0. Keys are exact positions, so the vertices where the
  // loop closes must match to the bit.
  std::map<std::pair<std::array<float, 3>, std::array<float, 3>>, int> edges;
  for (std::size_t t = 0; t < m->indices.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const vec3& a = m->positions[m->indices[t + e]];
      const vec3& b = m->positions[m->indices[t + (e + 1) % 3]];
      ++edges[{{a.x, a.y, a.z}, {b.x, b.y, b.z}}];
      --edges[{{b.x, b.y, b.z}, {a.x, a.y, a.z}}];
    }
  int open = 0;
  for (const auto& [e, c] : edges)
    open += std::abs(c);
  EXPECT_EQ(open, 0);
}

TEST(Engine3dTube, PathAlongZUsesTheXReference) {
  const auto m = tubeMesh({line({{0, 0, 0}, {0, 0, 10}})}, 2, 0);
  // The first ring vertex of the first side triangle lies along +x.
  ASSERT_FALSE(m->positions.empty());
  // Checks the normal, which for a side vertex points from the path to the ring vertex.
  const vec3& n = m->normals[0];
  EXPECT_NEAR(n.x, 1, 1e-6);
  EXPECT_NEAR(n.y, 0, 1e-6);
}

} // namespace
} // namespace tarn::render
