#include "q3d/band.h"

#include "plane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::q3d {
namespace band_test {
namespace {

using testing::circle;
using testing::rect;
using testing::reversed;

struct Band {
  std::int32_t ringIds = 0;
  PointKeySet nextLevel;
  ProfileRing current{0, 0.1, 1, 1};
  ProfileRing next{0.1, 0.2, 0.5, 1};
  SmoothNormalMap smooth;
  BandVertices vx;
  Builder builder;
  BandRingContext context() { return {ringIds, nextLevel, current, next, smooth, vx, builder}; }
};

TEST(Q3dBand, CreasesFollowTheCornerAngle) {
  const std::vector<std::pair<std::string, std::pair<PathD, bool>>> cases = {
      {"square", {rect(0, 0, 1, 1), true}},
      {"regular 16-gon", {circle(0, 0, 1, 16), false}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    Band band;
    auto ctx = band.context();
    const std::int32_t before = unmatchedBandVertexCount;
    appendBandRing(ctx, c.first);
    EXPECT_EQ(unmatchedBandVertexCount - before, std::int32_t(c.first.size()));
    ASSERT_EQ(band.vx.corners.size(), c.first.size());
    for (const BandCorner& k : band.vx.corners)
      EXPECT_EQ(k.crease, c.second) << "vertex " << k.index;
    EXPECT_EQ(band.ringIds, 1);
  }
}

// A vertex of the next level takes that ring's depth and its edge normals
// turn to point out of the material.
TEST(Q3dBand, NextLevelVertexTakesTheNextRing) {
  Band band;
  const PathD hole = reversed(rect(0.2, 0.2, 0.8, 0.8));
  for (const PointD& p : hole)
    band.nextLevel.insert(pointKey(p));
  band.smooth[pointKey(hole[0])] = {-1, 0};
  auto ctx = band.context();
  const std::int32_t before = unmatchedBandVertexCount;
  appendBandRing(ctx, hole);
  EXPECT_EQ(unmatchedBandVertexCount - before, 3);
  ASSERT_EQ(band.vx.positions.size(), 4u);
  EXPECT_FLOAT_EQ(band.vx.positions[0].z, 0.2f);
  // hole[0] is the corner (0.2, 0.8) of the clockwise inner ring, whose
  // inside is the part's material at the next level: its edges' normals
  // must point away from it, left along the left side and up along the top.
  const BandCorner& k = band.vx.corners[0];
  EXPECT_FLOAT_EQ(k.normalIn.x, -1);
  EXPECT_FLOAT_EQ(k.normalIn.y, 0);
  EXPECT_FLOAT_EQ(k.normalOut.x, 0);
  EXPECT_FLOAT_EQ(k.normalOut.y, 1);
  // The stored normal comes from the map's (-1, 0) with the next ring's
  // weights (0.5 in the plane, 1 in z).
  EXPECT_NEAR(band.vx.normals[0].x, -0.5 / std::sqrt(1.25), 1e-6);
  EXPECT_NEAR(band.vx.normals[0].z, 1 / std::sqrt(1.25), 1e-6);
}

TEST(Q3dBand, CornerNormals) {
  // A square ring (all creases) and two points beyond its corner 0.
  Band band;
  band.current = {0, 0, 1, 0}; // weights that keep normals in the plane
  auto ctx = band.context();
  appendBandRing(ctx, rect(0, 0, 1, 1)); // vertices 0..3
  appendBandRing(ctx, {{-1, -0.02}, {-1, -1}, {-0.02, -1}});
  const std::uint32_t far1 = 4, farCorner = 5, far2 = 6;
  struct Case {
    std::string name;
    std::uint32_t a, b;
    vec3 expected;
  };
  const float r = std::sqrt(0.5f);
  const std::vector<Case> cases = {
      {"with its successor: the outgoing edge", 1, farCorner, {0, -1, 0}},
      {"with its predecessor: the incoming edge", 3, farCorner, {-1, 0, 0}},
      // The far edge runs parallel to the incoming (left, downward) edge.
      {"fan parallel to the incoming edge", far1, farCorner, {-1, 0, 0}},
      {"fan parallel to the outgoing edge", farCorner, far2, {0, -1, 0}},
      {"fan across the corner: interpolated", far1, far2, {-r, -r, 0}},
  };
  for (const Case& c : cases) {
    const vec3 n = bandCornerNormal(band.vx, 0, c.a, c.b);
    EXPECT_NEAR(n.x, c.expected.x, 1e-3) << c.name;
    EXPECT_NEAR(n.y, c.expected.y, 1e-3) << c.name;
    EXPECT_NEAR(n.z, c.expected.z, 1e-3) << c.name;
  }
}

// The point table keeps every key through its growth, answers the last
// value stored under a key, and finds nothing it was not given, such as
// the grid neighbours of the keys it holds.
TEST(Q3dBand, PointTableKeepsEveryKey) {
  SmoothNormalMap table;
  const int side = 60; // 3600 keys: the table grows many times
  for (int pass = 0; pass < 2; ++pass)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        table[{x * 7, y * 3}] = {float(x + pass), float(y)};
  EXPECT_EQ(table.size(), std::size_t(side * side));
  int wrong = 0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const auto* hit = table.find({x * 7, y * 3});
      if (hit == table.end() || hit->second.x != float(x + 1) || hit->second.y != float(y)) ++wrong;
      if (table.count({x * 7 + 1, y * 3}) != 0) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find({0, 0}), table.end());
}

TEST(Q3dBand, KeepRule) {
  const Polygon band{rect(0, 0, 4, 4), {reversed(rect(1, 1, 3, 3))}};
  const double step = 1;
  struct Case {
    std::string name;
    bool zipped;
    vec2 a, b, c;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"inside, polygon", false, {0, 0}, {1, 0}, {0, 1}, true},
      {"inside, zipped", true, {0, 0}, {1, 0}, {0, 1}, true},
      // Centroid 0.3 outside the outer ring: within half the step.
      {"zipped sliver just outside", true, {-0.2f, 0}, {-0.2f, 2}, {-0.5f, 1}, true},
      {"polygon sliver just outside", false, {-0.2f, 0}, {-0.2f, 2}, {-0.5f, 1}, false},
      {"zipped far outside", true, {-2, 0}, {-2, 2}, {-2.5f, 1}, false},
      // Centroid in the band, one edge across the hole.
      {"polygon edge through the hole", false, {0.5f, 2}, {3.5f, 2.2f}, {0.2f, 0.2f}, false},
      {"centroid in the hole", true, {1.5f, 1.5f}, {2.5f, 1.5f}, {2, 2.5f}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keepBandTriangle(band, c.zipped, step, c.a, c.b, c.c), c.kept) << c.name;
  EXPECT_NEAR(distanceToBand(band, {2, 2}), 1, 1e-12);
  EXPECT_NEAR(distanceToBand(band, {-3, 2}), 3, 1e-12);
}

// A sliver that a polygon triangulation lays along a hole's edge tiles the
// band like any other triangle; its corners, rounded to floats, put an edge
// sample a hair inside the hole. Dropping it would open the surface.
TEST(Q3dBand, KeepRuleKeepsSliversAlongTheEdge) {
  const PointD onOuter{6.379372, 0.149954}, h1{6.368363, 0.120779}, h2{6.36255, 0.105353};
  // The hole runs down its east side through h1 and h2 (clockwise); the
  // outer ring's point lies just east of it, on the line through h2 and h1.
  const PathD hole = {{6.386344, 0.199471}, {6.377187, 0.150594}, h1, h2, {6.3, 0.15}};
  const Polygon band{rect(6.2, 0, 6.5, 0.3), {hole}};
  auto f = [](const PointD& p) { return vec2{float(p.x), float(p.y)}; };
  struct Case {
    std::string name;
    vec2 a, b, c;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"sliver along the hole's edge", f(onOuter), f(h1), f(h2), true},
      {"the same sliver turned", f(h1), f(h2), f(onOuter), true},
      // Well into the hole: still dropped.
      {"across the hole", f(onOuter), f(h2), {6.31f, 0.14f}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keepBandTriangle(band, false, 0.002, c.a, c.b, c.c), c.kept) << c.name;
}

TEST(Q3dBand, SideWall) {
  struct Case {
    std::string name;
    PathD ring;
    std::size_t triangles;
    double perimeter;
  };
  const std::vector<Case> cases = {
      {"square", rect(0, 0, 1, 1), 8, 4},
      {"repeated point", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmoothNormalMap smooth;
    Builder b;
    SideWallContext ctx{0.7660444431189785, smooth, 0.5, -0.5, 2, b};
    appendSideWall(ctx, c.ring);
    EXPECT_EQ(b.groups[int(MeshGroup::Side)].size(), 3 * c.triangles);
    float maxU = 0;
    for (const vec2& uv : b.mesh.uvs)
      maxU = std::max(maxU, uv.x);
    EXPECT_FLOAT_EQ(maxU, float(c.perimeter / 2));
    for (std::size_t t = 0; t < b.mesh.positions.size(); t += 3) {
      const vec3 face = cross(b.mesh.positions[t + 1] - b.mesh.positions[t],
                              b.mesh.positions[t + 2] - b.mesh.positions[t]);
      EXPECT_GT(dot(face, b.mesh.normals[t] + b.mesh.normals[t + 1] + b.mesh.normals[t + 2]), 0);
    }
  }
}

// 30 degrees between edges is smooth: both walls share one normal at the
// vertex; 60 degrees is a crease: each keeps its edge normal.
TEST(Q3dBand, SideWallSmoothingAngle) {
  const double kPi = 3.14159265358979323846;
  for (const double turn : {30.0, 60.0}) {
    SCOPED_TRACE(turn);
    const double a = turn * kPi / 180;
    // A triangle-like ring whose vertex 1 turns by `turn` degrees.
    const PathD ring = {{0, 0}, {1, 0}, {1 + std::cos(a), std::sin(a)}, {0, 3}};
    SmoothNormalMap smooth;
    Builder b;
    SideWallContext ctx{0.7660444431189785, smooth, 0.5, -0.5, 1, b};
    appendSideWall(ctx, ring);
    // Quad 0 ends at vertex 1 (its vertex 2 of the first triangle), quad 1
    // starts there (its first vertex).
    const vec3 endOfFirst = b.mesh.normals[2];
    const vec3 startOfSecond = b.mesh.normals[6];
    if (turn < 40) {
      EXPECT_NEAR(endOfFirst.x, startOfSecond.x, 1e-6);
      EXPECT_NEAR(endOfFirst.y, startOfSecond.y, 1e-6);
      EXPECT_NEAR(std::atan2(endOfFirst.x, -endOfFirst.y), a / 2, 1e-5);
    } else {
      EXPECT_NEAR(endOfFirst.x, 0, 1e-6);
      EXPECT_NEAR(endOfFirst.y, -1, 1e-6);
      EXPECT_NEAR(startOfSecond.x, std::sin(a), 1e-6);
      EXPECT_NEAR(startOfSecond.y, -std::cos(a), 1e-6);
    }
  }
}

} // namespace
} // namespace band_test
} // namespace tarn::q3d
