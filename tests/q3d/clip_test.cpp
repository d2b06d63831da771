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
    const double expected =
        d > 0 ? (1 + 2 * d) * (1 + 2 * d) - (4 - kPi) * d * d : (1 + 2 * d) * (1 + 2 * d);
    EXPECT_NEAR(totalArea(out), expected, 4 * (1 + 2 * std::abs(d)) * std::abs(d) * 0.002);
    for (const PathD& p : out)
      for (const PointD& q : p) {
        EXPECT_DOUBLE_EQ(std::round(q.x * 1e6), q.x * 1e6);
        EXPECT_DOUBLE_EQ(std::round(q.y * 1e6), q.y * 1e6);
      }
  }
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

TEST(Q3dClip, DifferenceNestsTheBand) {
  const PolyTreeD tree = differenceTree({rect(0, 0, 4, 4)}, {rect(1, 1, 3, 3)});
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_FALSE(tree.children[0].isHole);
  ASSERT_EQ(tree.children[0].children.size(), 1u);
  EXPECT_TRUE(tree.children[0].children[0].isHole);
  EXPECT_NEAR(std::abs(signedArea(tree.children[0].children[0].polygon)), 4, 1e-12);
}

} // namespace
} // namespace clip_test
} // namespace tarn::q3d
