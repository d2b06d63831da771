/*
 * Checks the arithmetic for lining up two closed rings of points: scaling to a unit box, the cost
 * of a shift, edge midpoints and squared distances. Most cases use one small rectangle, so the
 * expected values can be worked out by hand.
 */
#include "text/morph_alignment.h"

#include <gtest/gtest.h>

namespace tarn::render::morph {
namespace {

const std::vector<Point> kSquare = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};

// Each axis is scaled by its own extent around the box's centre, so the 4 by 2 rectangle becomes a
// unit square and its corner (4, 2) lands on (0.5, 0.5).
TEST(ContourAlignment, NormalizeFillsTheUnitBoxPerAxis) {
  const std::vector<Point> square = normalize(kSquare);
  ASSERT_EQ(square.size(), 4u);
  EXPECT_EQ(square[0].x, -0.5f);
  EXPECT_EQ(square[0].y, -0.5f);
  EXPECT_EQ(square[2].x, 0.5f);
  EXPECT_EQ(square[2].y, 0.5f);

  // A horizontal line keeps every y at −0.5 and spreads x over the box.
  const std::vector<Point> line = normalize({{10, 3}, {15, 3}, {20, 3}});
  for (const Point& p : line)
    EXPECT_EQ(p.y, -0.5f);
  EXPECT_EQ(line[0].x, -0.5f);
  EXPECT_EQ(line[1].x, 0.0f);
  EXPECT_EQ(line[2].x, 0.5f);
  EXPECT_TRUE(normalize({}).empty());
}

// The cost sums squared distances between points of A and the shifted B, visiting every step-th
// point. Shift 1 pairs each corner with the next, so sides of 4, 2, 4 and 2 give 16 + 4 + 16 + 4 =
// 40; step 2 visits corners 0 and 2 only, giving 32.
TEST(ContourAlignment, Cost) {
  const std::vector<Point> twice = {{0, 0}, {1, 0}, {0, 0}, {1, 0}}; // repeats itself
  const std::vector<Point> eight = {{0, 0}, {2, 0}, {4, 0}, {4, 1}, {4, 2}, {2, 2}, {0, 2}, {0, 1}};
  struct Case {
    const char* name;
    std::vector<Point> a, b;
    std::size_t shift, step;
    double expected;
  } cases[] = {
      {"itself, no shift", kSquare, kSquare, 0, 1, 0.0},
      {"itself, shift 1", kSquare, kSquare, 1, 1, 16 + 4 + 16 + 4},
      {"repeating ring, shift 2", twice, twice, 2, 1, 0.0},
      {"step beyond n compares A[0] only", kSquare, kSquare, 1, 9, 16},
      {"step 0 counts as 1", kSquare, kSquare, 1, 0, 40},
      {"step 2", kSquare, kSquare, 1, 2, 16 + 16},
      // Four points against eight: A[i] meets B[2i], the same corners.
      {"rings of other counts walk at their own pace", kSquare, eight, 0, 1, 0.0},
      {"empty A", {}, kSquare, 3, 1, 0.0},
      {"empty B", kSquare, {}, 0, 1, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(alignmentCost(c.a, c.b, c.shift, c.step), c.expected) << c.name;
}

TEST(ContourAlignment, MidpointsAndDistances) {
  const Point last = edgeMidpoint(kSquare, 3); // from the last point back to the first
  EXPECT_EQ(last.x, 0.0f);
  EXPECT_EQ(last.y, 1.0f);
  // Index 4 wraps to edge 0, from (0, 0) to (4, 0), whose middle has x = 2.
  const Point wrapped = edgeMidpoint(kSquare, 4);
  EXPECT_EQ(wrapped.x, 2.0f);
  const Point none = edgeMidpoint({}, 2);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
  EXPECT_EQ(distance2({0, 0}, {3, 4}), 25.0);
  EXPECT_TRUE(costLess(1.0, 2.0));
  // The comparison is strict: equal costs are not less than each other.
  EXPECT_FALSE(costLess(2.0, 2.0));
}

} // namespace
} // namespace tarn::render::morph
