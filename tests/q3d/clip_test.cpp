/*
 * Checks the plane operations on rings: growing and shrinking, simplifying, point tests and
 * differences. Expected results come from plain geometry, such as areas worked out by hand or a
 * second, slower point test written here for a comb-shaped ring. Signed areas carry the direction
 * of a ring, so some checks depend on it, while the point tests must give the same answer either
 * way round.
 */
#include "q3d/clip.h"

#include "plane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarn::q3d {
namespace clip_test {
namespace {

using testing::rect;
using testing::reversed;

// Rings running the other way count as negative, so holes are subtracted from the outlines around
// them.
double totalArea(const PathsD& paths) {
  double a = 0;
  for (const PathD& p : paths)
    a += signedArea(p);
  return a;
}

// A square grown by d has straight sides and quarter-circle corners;
// shrunk by d it stays a square. Arcs may deviate by |d| × 0.002.
TEST(Q3dClip, InflateGrowsAndShrinksByTheDistance) {
  const double kPi = 3.14159265358979323846;
  for (const double d : {0.1, 0.01, -0.1, -0.3}) {
    SCOPED_TRACE(d);
    const PathsD out = inflatePaths({rect(0, 0, 1, 1)}, d);
    // Each rounded corner lacks (1 − π/4)d² of the full square. For d = 0.1 that makes 1.44 −
    // 0.0086 = 1.4314, and for d = −0.3 simply 0.4² = 0.16. The tolerance is the arc deviation
    // taken along the whole outline, more than the corners alone can use.
    const double expected =
        d > 0 ? (1 + 2 * d) * (1 + 2 * d) - (4 - kPi) * d * d : (1 + 2 * d) * (1 + 2 * d);
    EXPECT_NEAR(totalArea(out), expected, 4 * (1 + 2 * std::abs(d)) * std::abs(d) * 0.002);
    for (const PathD& p : out)
      for (const PointD& q : p) {
        // Output points lie on a grid of a millionth, so scaled by 1e6 they must be whole numbers.
        EXPECT_DOUBLE_EQ(std::round(q.x * 1e6), q.x * 1e6);
        EXPECT_DOUBLE_EQ(std::round(q.y * 1e6), q.y * 1e6);
      }
  }
  // Shrinking by 0.6 from both sides takes more than the width of 1, so nothing is left; a
  // distance that is not a number also yields nothing.
  EXPECT_TRUE(inflatePaths({rect(0, 0, 1, 1)}, -0.6).empty());
  EXPECT_TRUE(inflatePaths({rect(0, 0, 1, 1)}, std::numeric_limits<double>::quiet_NaN()).empty());
}

TEST(Q3dClip, SimplifyDropsOnlyNearlyStraightPoints) {
  struct Case {
    std::string name;
    PathD ring;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"square untouched", rect(0, 0, 1, 1), 4},
      {"midpoints on the edges", {{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0, 1}}, 4},
      {"a bump within epsilon", {{0, 0}, {0.5, 0.0005}, {1, 0}, {1, 1}, {0, 1}}, 4},
      {"a bump beyond epsilon", {{0, 0}, {0.5, 0.01}, {1, 0}, {1, 1}, {0, 1}}, 5},
      {"a sliver vanishes", {{0, 0}, {1, 0}, {2, 0.0001}, {1, 0.0002}}, 0},
  };
  for (const Case& c : cases) {
    const PathsD out = simplifyPaths({c.ring}, 0.001);
    // A vanished ring may come back as no path at all, so the first path is read only when there
    // is one.
    const std::size_t kept = out.empty() ? 0 : out[0].size();
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(Q3dClip, PointInPolygonAnswers) {
  const PathD square = rect(0, 0, 2, 2);
  EXPECT_EQ(pointInPolygon({1, 1}, square), PointInRing::Inside);
  EXPECT_EQ(pointInPolygon({2, 1}, square), PointInRing::On);
  EXPECT_EQ(pointInPolygon({3, 1}, square), PointInRing::Outside);
  EXPECT_EQ(pointInPolygon({1, 1}, reversed(square)), PointInRing::Inside);
}

// A comb of many teeth: rows of points at every quarter, on its edges and
// corners, in its teeth and gaps, above and below it, are answered as the
// geometry says, whichever way the ring runs and however many edges share
// a point's height.
TEST(Q3dClip, PreparedRingAnswersLikeTheGeometry) {
  const int teeth = 40; // teeth [2i, 2i + 1] × [1, 3] on the base [0, 79] × [0, 1]
  const double right = 2 * teeth - 1;
  // The ring runs counter-clockwise: along the bottom, up the right side, then back over the teeth
  // from right to left. For 40 teeth it has 160 points.
  PathD comb = {{0, 0}, {right, 0}};
  for (int i = teeth - 1; i >= 0; --i) {
    // The rightmost tooth is flush with the base, so its right side runs straight from height 0 to
    // 3 without a valley point; the first tooth needs none on its left for the same reason.
    if (i < teeth - 1) comb.push_back({2.0 * i + 1, 1});
    comb.push_back({2.0 * i + 1, 3});
    comb.push_back({2.0 * i, 3});
    if (i > 0) comb.push_back({2.0 * i, 1});
  }
  // Handles upright and level segments only, which is all the comb has. Exact comparison works
  // because quarters are exact in binary.
  auto onSegment = [](const PointD& p, const PointD& a, const PointD& b) {
    if (a.x == b.x) return p.x == a.x && p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
    return p.y == a.y && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x);
  };
  auto expected = [&](const PointD& p) {
    for (std::size_t i = 0; i < comb.size(); ++i)
      if (onSegment(p, comb[i], comb[(i + 1) % comb.size()])) return PointInRing::On;
    // Edges were answered above, so height 1 can count as inside here: it is reached only at the
    // open foot of a tooth. In a gap that height is an edge.
    const bool inBase = p.x > 0 && p.x < right && p.y > 0 && p.y <= 1;
    // Column 2 covers x from 4 to 6: 4.5 is in its tooth, 5.5 in the gap after it.
    const double column = std::floor(p.x / 2);
    const bool inTooth = p.y >= 1 && p.y < 3 && p.x > 2 * column && p.x < 2 * column + 1 &&
                         column >= 0 && column < teeth;
    return inBase || inTooth ? PointInRing::Inside : PointInRing::Outside;
  };
  for (const bool flip : {false, true}) {
    const PreparedRing ring(flip ? reversed(comb) : comb);
    int wrong = 0, on = 0, inside = 0;
    // Half a unit beyond the comb on each side: heights −0.5 to 3.5 and x from −0.5 to 79.5, 5457
    // points in all.
    for (int j = -2; j <= 14; ++j)
      for (int k = -2; k <= 4 * int(right) + 2; ++k) {
        const PointD p{k / 4.0, j / 4.0};
        const PointInRing want = expected(p);
        on += want == PointInRing::On;
        inside += want == PointInRing::Inside;
        // Every wrong answer is counted, but only the first five are printed.
        if (ring.test(p) != want && ++wrong <= 5)
          ADD_FAILURE() << "at " << p.x << ", " << p.y << (flip ? " (reversed)" : "");
      }
    EXPECT_EQ(wrong, 0);
    // Guards the test itself: the grid must really hit many edge and inside points.
    EXPECT_GT(on, 400);
    EXPECT_GT(inside, 400);
  }
}

TEST(Q3dClip, DifferenceNestsTheBand) {
  const PolyTreeD tree = differenceTree({rect(0, 0, 4, 4)}, {rect(1, 1, 3, 3)});
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_FALSE(tree.children[0].isHole);
  ASSERT_EQ(tree.children[0].children.size(), 1u);
  EXPECT_TRUE(tree.children[0].children[0].isHole);
  // The hole is 2 × 2; its sign depends on its direction, so only the size is compared.
  EXPECT_NEAR(std::abs(signedArea(tree.children[0].children[0].polygon)), 4, 1e-12);
}

} // namespace
} // namespace clip_test
} // namespace tarn::q3d
