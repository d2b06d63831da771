/*
 * Checks ring areas, the union of rings into regions with holes, the walk over a polygon tree, and
 * triangulation. Winding direction ties the tests together: an outer ring is expected
 * counter-clockwise with positive signed area, a hole clockwise with negative area. Expected areas
 * and counts are worked out by hand from small rectangles, so signedArea is tested first and then
 * serves as the measuring tool for the union and tree tests.
 */
#include "q3d/polygons.h"

#include "plane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::q3d {
namespace polygons_test {
namespace {

using testing::coverFaults;
using testing::rect;
using testing::reversed;
using testing::triangleArea;

TEST(Q3dPolygons, SignedArea) {
  // The 4 by 2 rectangle gives 8, and reversing a ring only flips the sign. Empty, one-point and
  // collinear rings must give 0 rather than fail.
  const std::vector<std::pair<PathD, double>> cases = {
      {rect(0, 0, 1, 1), 1}, {reversed(rect(0, 0, 1, 1)), -1}, {rect(-2, -1, 2, 1), 8}, {{}, 0},
      {{{1, 1}}, 0},         {{{0, 0}, {1, 1}, {2, 2}}, 0},
  };
  for (const auto& [ring, area] : cases)
    EXPECT_DOUBLE_EQ(signedArea(ring), area);
}

struct RegionShape {
  std::size_t holes;
  // Area of the outer ring alone, with holes not subtracted: the 10 by 10 square with a 6 by 6
  // hole expects 100, not 64.
  double outerArea;
};

struct RegionCase {
  std::string name;
  PathsD rings;
  std::vector<RegionShape> regions; // in output order
};

TEST(Q3dPolygons, UnionRingsNestsRegions) {
  // A point is filled when its winding number is not zero. Two 2 by 2 squares sharing a unit
  // square give 4 + 4 - 1 = 7. A counter-clockwise inner square raises the winding to 2 and stays
  // filled, a clockwise one brings it to 0 and cuts a hole, and a lone clockwise square has -1 and
  // is still filled.
  const std::vector<RegionCase> cases = {
      {"nothing", {}, {}},
      {"two overlapping squares", {rect(0, 0, 2, 2), rect(1, 1, 3, 3)}, {{0, 7}}},
      {"inner square counter-clockwise adds to the winding",
       {rect(0, 0, 4, 4), rect(1, 1, 3, 3)},
       {{0, 16}}},
      {"inner square clockwise is a hole",
       {rect(0, 0, 4, 4), reversed(rect(1, 1, 3, 3))},
       {{1, 16}}},
      {"island in a hole comes first",
       {rect(0, 0, 10, 10), reversed(rect(2, 2, 8, 8)), rect(4, 4, 6, 6)},
       {{0, 4}, {1, 100}}},
      {"clockwise outer turns counter-clockwise", {reversed(rect(0, 0, 3, 3))}, {{0, 9}}},
      {"apart squares stay apart", {rect(0, 0, 1, 1), rect(5, 0, 6, 1)}, {{0, 1}, {0, 1}}},
      {"zero area ring vanishes", {{{0, 0}, {1, 1}, {2, 2}}}, {}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Polygon> out = unionRings(c.rings);
    // Must stop the test on a mismatch, because the loop below indexes c.regions by positions in
    // out.
    ASSERT_EQ(out.size(), c.regions.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].holes.size(), c.regions[i].holes) << "region " << i;
      EXPECT_NEAR(signedArea(out[i].outer), c.regions[i].outerArea, 1e-9) << "region " << i;
      for (const PathD& hole : out[i].holes) {
        EXPECT_LT(signedArea(hole), 0);
        EXPECT_GE(hole.size(), 3u);
      }
    }
  }
}

TEST(Q3dPolygons, UnionKeepsCollinearPoints) {
  const PathD withMidpoints = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}};
  const std::vector<Polygon> out = unionRings({withMidpoints});
  ASSERT_EQ(out.size(), 1u);
  // The point (1, 0) lies on the edge from (0, 0) to (2, 0); a union that simplified its result
  // would return 4 points.
  EXPECT_EQ(out[0].outer.size(), 5u);
}

// Regions whose outer ring is too short are dropped but their islands kept.
TEST(Q3dPolygons, CollectPolygonsWalksTheTree) {
  PolyTreeD root;
  // Each children list gets a single element, so no later insertion can move a node that these
  // references point to.
  PolyTreeD& outer = root.children.emplace_back();
  outer.polygon = {{0, 0}, {1, 0}}; // too short
  PolyTreeD& hole = outer.children.emplace_back();
  hole.isHole = true;
  hole.polygon = rect(0.1, 0.1, 0.9, 0.9); // counter-clockwise: must be turned
  PolyTreeD& island = hole.children.emplace_back();
  island.polygon = reversed(rect(0.3, 0.3, 0.6, 0.6)); // clockwise: must be turned
  std::vector<Polygon> out;
  collectPolygons(root, out);
  ASSERT_EQ(out.size(), 1u);
  // The island is 0.3 by 0.3, and the positive sign shows that its clockwise ring was turned.
  EXPECT_NEAR(signedArea(out[0].outer), 0.09, 1e-12);
  // The hole goes with its dropped outer ring and must not be attached to the island inside it.
  EXPECT_TRUE(out[0].holes.empty());
}

TEST(Q3dPolygons, TriangulatePolygonCountsOuterFirst) {
  Polygon square{rect(0, 0, 4, 4), {reversed(rect(1, 1, 3, 3))}};
  PathD vertices = {{99, 99}}; // replaced
  std::vector<std::uint32_t> indices = {7, 7, 7};
  triangulatePolygon(square, vertices, indices);
  ASSERT_EQ(vertices.size(), 8u);
  // Vertices are laid out ring by ring: the outer corners at 0 to 3, then the hole corners at 4 to
  // 7.
  EXPECT_EQ(vertices[0], square.outer[0]);
  EXPECT_EQ(vertices[4], square.holes[0][0]);
  // A polygon with n vertices and h holes splits into n + 2h - 2 triangles: 8 + 2 - 2 = 8, so 24
  // indices.
  ASSERT_EQ(indices.size(), 24u);
  for (std::size_t t = 0; t < indices.size(); t += 3)
    EXPECT_GE(
        triangleArea(vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]]), 0);
  PathsD region = {square.outer, square.holes[0]};
  EXPECT_EQ(coverFaults(vertices, indices, region, -1, -1, 5, 5), 0);
}

// A region given clockwise still comes out as counter-clockwise triangles.
TEST(Q3dPolygons, TriangulatePolygonTurnsTrianglesCounterClockwise) {
  Polygon backwards{reversed(rect(0, 0, 2, 1)), {}};
  PathD vertices;
  std::vector<std::uint32_t> indices;
  triangulatePolygon(backwards, vertices, indices);
  ASSERT_EQ(indices.size(), 6u);
  double sum = 0;
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    const double a =
        triangleArea(vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]]);
    // Checked per triangle, since a sum alone could hide a clockwise triangle behind larger ones.
    EXPECT_GT(a, 0);
    sum += a;
  }
  EXPECT_NEAR(sum, 2, 1e-12);
}

} // namespace
} // namespace polygons_test
} // namespace tarn::q3d
