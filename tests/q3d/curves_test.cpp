#include "q3d/curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::q3d {
namespace curves_test {
namespace {

using S = GlyphSegment;

TEST(Q3dCurves, StepsFollowTheTurnBetweenTheLegs) {
  const double nan = std::nan("");
  const struct {
    const char* what;
    double dx0, dy0, dx1, dy1;
    int steps;
  } cases[] = {
      {"straight", 1, 0, 2, 0, 3},
      // π/2 × 60/π lands a hair above 30 in doubles: 31 started steps.
      {"right angle", 1, 0, 0, 1, 33},
      {"half turn is capped", 1, 0, -1, 0, 48},
      {"first leg degenerate", 0, 0, 1, 0, 8},
      {"last leg degenerate", 1, 0, 0, 1e-10, 8},
      {"not a number", nan, 0, 1, 0, 8},
      // 0.1 radian is under 6 degrees: two started steps.
      {"small turn", 1, 0, std::cos(0.1), std::sin(0.1), 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(curveSteps(c.dx0, c.dy0, c.dx1, c.dy1), c.steps) << c.what;
}

GlyphVertex move(int x, int y) {
  return {x, y, 0, 0, 0, 0, S::Move};
}
GlyphVertex line(int x, int y) {
  return {x, y, 0, 0, 0, 0, S::Line};
}

TEST(Q3dCurves, GlyphRingsCountPointsPerSegmentKind) {
  const struct {
    const char* what;
    std::vector<GlyphVertex> outline;
    std::vector<std::size_t> ringSizes;
  } cases[] = {
      {"triangle", {move(0, 0), line(10, 0), line(0, 10)}, {3}},
      // Straight cubic: 3 + 2 points after the move.
      {"straight cubic", {move(0, 0), line(30, 30), {0, 0, 20, 20, 10, 10, S::Cubic}}, {1 + 1 + 5}},
      // Right-angle quadratic: 33 points.
      {"right-angle quadratic", {move(0, 0), {10, 10, 10, 0, 0, 0, S::Quadratic}}, {1 + 33}},
      // A cubic whose first control sits on its start: 8 + 2.
      {"degenerate cubic",
       {move(0, 0), line(10, 0), {0, 10, 10, 0, 5, 10, S::Cubic}},
       {1 + 1 + 10}},
      {"two-point contour dropped",
       {move(0, 0), line(5, 5), move(0, 0), line(4, 0), line(0, 4)},
       {3}},
      {"lone moves dropped", {move(0, 0), move(1, 1), move(2, 2)}, {}},
      {"two contours in order",
       {move(0, 0), line(10, 0), line(10, 10), line(0, 10), move(2, 2), line(2, 8), line(8, 8),
        line(8, 2)},
       {4, 4}},
      {"unknown kinds add nothing",
       {move(0, 0), {9, 9, 0, 0, 0, 0, GlyphSegment(7)}, line(4, 0), line(0, 4)},
       {3}},
  };
  for (const auto& c : cases) {
    PathsD out{{{1, 1}, {2, 2}, {3, 1}}}; // rings already there stay
    glyphRings(c.outline, 1, 0, 0, out);
    ASSERT_EQ(out.size(), c.ringSizes.size() + 1) << c.what;
    EXPECT_EQ(out[0].size(), 3u) << c.what;
    for (std::size_t i = 0; i < c.ringSizes.size(); ++i)
      EXPECT_EQ(out[i + 1].size(), c.ringSizes[i]) << c.what << " ring " << i;
  }
}

TEST(Q3dCurves, GlyphRingsPlaceAndKeepOrientation) {
  // A clockwise square under scale 0.5 and offset (3, -1): y is not flipped,
  // the curve ends exactly on its end point and passes through the
  // quadratic's midpoint.
  const std::vector<GlyphVertex> outline = {
      move(0, 0), line(0, 100), line(100, 100), {0, 0, 100, 0, 0, 0, S::Quadratic}};
  PathsD out;
  glyphRings(outline, 0.5, 3, -1, out);
  ASSERT_EQ(out.size(), 1u);
  const PathD& r = out[0];
  EXPECT_EQ(r.front(), (PointD{3, -1}));
  EXPECT_EQ(r[1], (PointD{3, 49}));
  EXPECT_EQ(r[2], (PointD{53, 49}));
  EXPECT_EQ(r.back(), (PointD{3, -1}));
  EXPECT_LT(signedArea(r), 0); // the font's clockwise order is kept
  // The quadratic from (100, 100) over (100, 0) to (0, 0) bulges below its
  // chord y = x everywhere between its ends.
  for (std::size_t i = 3; i + 1 < r.size(); ++i)
    EXPECT_GT((r[i].x - 3) - (r[i].y + 1), 0) << i;
}

} // namespace
} // namespace curves_test
} // namespace tarn::q3d
