/*
 * Checks the triangle lists that earcut returns for a set of rings, the first being the outline
 * and the later ones holes. The result is judged by area, winding and coverage instead of an exact
 * list, which leaves the cutting order free to change. Where corners of several rings are looked
 * up, flatten first joins the rings in the order earcut numbers them. Degenerate rings are held
 * only to valid indices, plus an empty result for some of them.
 */
#include "q3d/earcut.h"

#include "plane_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace tarn::q3d {
namespace earcut_test {
namespace {

using testing::circle;
using testing::coverFaults;
using testing::rect;
using testing::reversed;
using testing::triangleArea;

// Ring order matters: an index from earcut counts points across all rings, so the first hole
// starts right after the last outer point.
PathD flatten(const PathsD& rings) {
  PathD all;
  for (const PathD& r : rings)
    all.insert(all.end(), r.begin(), r.end());
  return all;
}

struct CoverCase {
  std::string name;
  PathsD rings;
  std::size_t triangles; // 0: any number
  double area;           // of the region, independently known
};

// Every case must be covered exactly once by counter-clockwise triangles
// whose areas add up to the region's.
TEST(Q3dEarcut, CoversTheRegionExactlyOnce) {
  const double kPi = 3.14159265358979323846;
  const int n = 120;
  // Each side forms a triangle of area sin(2 * pi / n) / 2 with the centre. The sum is about
  // 3.1402 for 120 points, too far from pi for the 1e-9 tolerance below.
  const double circleArea = 0.5 * n * std::sin(2 * kPi / n); // regular n-gon of radius 1
  // With v points and h holes, a full cut gives v + 2h - 2 triangles: the square with a square
  // hole has 8 + 2 - 2 = 8. Areas are the outline minus the holes or gaps, as in the comb, where
  // two gaps of 1 by 2 leave 11 of 15.
  const std::vector<CoverCase> cases = {
      {"square", {rect(0, 0, 1, 1)}, 2, 1},
      {"clockwise square", {reversed(rect(0, 0, 1, 1))}, 2, 1},
      {"triangle", {{{0, 0}, {2, 0}, {0, 1}}}, 1, 1},
      {"square with square hole", {rect(0, 0, 4, 4), reversed(rect(1, 1, 3, 3))}, 8, 12},
      {"hole given counter-clockwise", {rect(0, 0, 4, 4), rect(1, 1, 3, 3)}, 8, 12},
      {"two holes sharing their leftmost point",
       {rect(0, 0, 10, 10), {{2, 5}, {4, 8}, {6, 8}}, {{2, 5}, {6, 2}, {4, 2}}},
       0,
       100 - 3 - 3},
      {"concave comb",
       {{{0, 0},
         {5, 0},
         {5, 3},
         {4, 3},
         {4, 1},
         {3, 1},
         {3, 3},
         {2, 3},
         {2, 1},
         {1, 1},
         {1, 3},
         {0, 3}}},
       0,
       15 - 2 * 2},
      {"more than 80 points", {circle(0, 0, 1, n)}, std::size_t(n - 2), circleArea},
      {"more than 80 points with holes",
       {circle(0, 0, 1, n), reversed(rect(-0.5, -0.2, -0.1, 0.2)),
        reversed(rect(0.1, -0.2, 0.5, 0.2))},
       0,
       circleArea - 2 * 0.16},
      {"collinear points on the edges",
       {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
       0,
       4},
      {"ring touching itself at a point",
       {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}},
       0,
       2},
  };
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint32_t> idx = earcut(c.rings);
    const PathD verts = flatten(c.rings);
    // This must stop the case, because the loop below reads three indices at a time.
    ASSERT_EQ(idx.size() % 3, 0u);
    if (c.triangles) {
      EXPECT_EQ(idx.size() / 3, c.triangles);
    }
    double sum = 0;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
      // Checked before the lookup, since an index out of range would read past the end of verts.
      ASSERT_LT(std::max({idx[t], idx[t + 1], idx[t + 2]}), verts.size());
      const double a = triangleArea(verts[idx[t]], verts[idx[t + 1]], verts[idx[t + 2]]);
      EXPECT_GT(a, 0) << "triangle " << t / 3 << " is clockwise or flat";
      sum += a;
    }
    // The sum alone would let an overlap hide a gap of the same size, so the coverage check
    // follows it.
    EXPECT_NEAR(sum, c.area, 1e-9);
    EXPECT_EQ(coverFaults(verts, idx, c.rings, -1.3, -1.3, 10.7, 10.7), 0);
  }
}

TEST(Q3dEarcut, HoleCornersKeepTheirNumbers) {
  const PathsD rings = {rect(0, 0, 4, 4), reversed(rect(1, 1, 3, 3))};
  const std::vector<std::uint32_t> idx = earcut(rings);
  // Eight triangles of three indices, the same count as in the table above.
  ASSERT_EQ(idx.size(), 24u);
  const std::set<std::uint32_t> used(idx.begin(), idx.end());
  // The outer corners are 0 to 3 and the hole's 4 to 7. Any other number, such as one for a point
  // doubled while bridging, would fail here.
  EXPECT_EQ(used, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Q3dEarcut, OnePointHoleIsBridgedAndKept) {
  // The hole's only point gets number 4, after the four outer corners. It takes no area away, so
  // the sum stays 16 and coverage is compared with the plain square.
  const PathsD rings = {rect(0, 0, 4, 4), {{1.5, 2.5}}};
  const std::vector<std::uint32_t> idx = earcut(rings);
  EXPECT_NE(std::find(idx.begin(), idx.end(), 4u), idx.end());
  const PathD verts = flatten(rings);
  double sum = 0;
  for (std::size_t t = 0; t < idx.size(); t += 3)
    sum += triangleArea(verts[idx[t]], verts[idx[t + 1]], verts[idx[t + 2]]);
  EXPECT_NEAR(sum, 16, 1e-12);
  EXPECT_EQ(coverFaults(verts, idx, {rect(0, 0, 4, 4)}, -1, -1, 5, 5), 0);
}

// Two holes meeting at their leftmost point: the result must still leave
// both holes open, whatever order their bridges were made in.
TEST(Q3dEarcut, HolesSharingTheLeftmostPointStayOpen) {
  const PathsD rings = {rect(0, 0, 10, 10), reversed({{2, 5}, {8, 6}, {8, 9}}),
                        reversed({{2, 5}, {8, 1}, {8, 4}})};
  const std::vector<std::uint32_t> idx = earcut(rings);
  const PathD verts = flatten(rings);
  EXPECT_EQ(coverFaults(verts, idx, rings, 0, 0, 10, 10), 0);
  const std::set<std::uint32_t> used(idx.begin(), idx.end());
  // Numbers 4 to 6 belong to the first hole and 7 to 9 to the second. The shared corner (2, 5) has
  // its own number in each, and both must appear.
  for (std::uint32_t i = 4; i < 10; ++i)
    EXPECT_TRUE(used.count(i)) << "hole point " << i << " unused";
}

// The z-order ear test must not change what is covered: a star of 90 points
// is cut with it, the same star as 9 separate pieces of 10 points without.
TEST(Q3dEarcut, ZOrderTestCoversTheSameArea) {
  PathD star;
  for (int i = 0; i < 90; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / 90;
    // Alternating radii make every second corner concave. The point count has to be even so that
    // the pattern also closes between the last point and the first.
    const double r = i % 2 ? 0.55 : 1.0;
    star.push_back({r * std::cos(a), r * std::sin(a)});
  }
  const std::vector<std::uint32_t> idx = earcut({star});
  // A simple ring of n points gives n - 2 triangles, here 90 - 2.
  EXPECT_EQ(idx.size() / 3, 88u);
  EXPECT_EQ(coverFaults(star, idx, {star}, -1.1, -1.1, 1.1, 1.1, 91), 0);
}

// Degenerate input neither hangs nor crashes, and what comes out is in range.
TEST(Q3dEarcut, DegenerateInputStaysInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The repeats, the line and the zigzag have 100 to 200 points each, more than the 90-point star,
  // so the z-order test meets degenerate shapes as well.
  PathD repeats(200, PointD{3, 3});
  PathD line;
  for (int i = 0; i < 100; ++i)
    line.push_back({i * 0.1, i * 0.2});
  PathD zigzag; // crosses itself everywhere
  for (int i = 0; i < 150; ++i)
    zigzag.push_back({std::cos(i * 2.4) * (1 + i % 7), std::sin(i * 2.4) * (1 + i % 5)});
  const std::vector<std::pair<std::string, PathsD>> cases = {
      {"no rings", {}},
      {"empty ring", {{}}},
      {"two points", {{{0, 0}, {1, 0}}}},
      {"closed repeat of two points", {{{0, 0}, {1, 0}, {0, 0}}}},
      {"all points equal", {repeats}},
      {"zero area line", {line}},
      {"zero area hole", {rect(0, 0, 4, 4), {{1, 1}, {2, 2}, {3, 3}}}},
      {"hole outside the outer ring", {rect(0, 0, 1, 1), reversed(rect(5, 5, 6, 6))}},
      {"not a number", {{{0, 0}, {nan, 1}, {1, 1}, {1, nan}, {0, 1}}}},
      {"infinite", {{{0, 0}, {inf, 0}, {1, 1}, {-inf, inf}}}},
      {"self-crossing", {zigzag}},
      {"self-crossing with holes", {zigzag, reversed(rect(0, 0, 0.5, 0.5)), {{0.1, 0.1}}}},
  };
  for (const auto& [name, rings] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::uint32_t> idx = earcut(rings);
    const std::size_t count = flatten(rings).size();
    EXPECT_EQ(idx.size() % 3, 0u);
    for (std::uint32_t i : idx)
      ASSERT_LT(i, count);
    // Only these inputs must give nothing. The others, even the zero area line, may return
    // triangles as long as the indices are in range.
    if (name == "two points" || name == "closed repeat of two points" || name == "no rings" ||
        name == "empty ring" || name == "all points equal") {
      EXPECT_TRUE(idx.empty());
    }
  }
}

} // namespace
} // namespace earcut_test
} // namespace tarn::q3d
