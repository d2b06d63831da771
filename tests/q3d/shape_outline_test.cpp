/*
 * Checks the rings that shapeOutline and svgOutline return: vertex counts, bounding boxes,
 * winding, rounding and holes. Each test fills a ShapeParams or writes a small SVG file, asks for
 * the outline, then measures it with boxOf or probes single points with insideRings. Shapes are
 * centred on the origin with y pointing up, so a width of 3 spans -1.5 to 1.5. An SVG file has to
 * be written before its outline is requested, because only the path is passed on.
 */
#include "q3d/shape_outline.h"

#include "plane_checks.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tarn::q3d {
namespace shape_outline_test {
namespace {

struct Box {
  // The limits start inside out so that the first point replaces all four. An outline without
  // points leaves minX above maxX, which cannot match a real box.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

Box boxOf(const PathsD& paths) {
  Box b;
  for (const PathD& p : paths)
    for (const PointD& q : p) {
      b.minX = std::min(b.minX, q.x);
      b.minY = std::min(b.minY, q.y);
      b.maxX = std::max(b.maxX, q.x);
      b.maxY = std::max(b.maxY, q.y);
    }
  return b;
}

// Only type and size are set here. The other fields keep their ShapeParams defaults, and the plain
// star cases depend on those for their point count.
ShapeParams shape(std::int32_t type, float w = 1, float h = 1) {
  ShapeParams s;
  s.type = type;
  s.width = w;
  s.height = h;
  return s;
}

TEST(Q3dShapeOutline, ParametricShapesHaveTheirVertexCounts) {
  auto star = [](int points) {
    ShapeParams s = shape(4);
    s.starPoints = points;
    return s;
  };
  auto polygon = [](int sides) {
    ShapeParams s = shape(5);
    s.sides = sides;
    return s;
  };
  const struct {
    const char* what;
    ShapeParams params;
    // A star alternates outer and inner vertices, so 32 points give 64 and 3 points give 6. In the
    // ellipse formula a half width of 0.1 yields 101, which is raised to 256, and one of 10 yields
    // about 10053, which is cut to 720.
    std::size_t vertices;
  } cases[] = {
      // lround(0.5 × 320π) = 503; the count stays within 256 … 720.
      {"unit ellipse", shape(0, 1, 1), 503},
      {"small ellipse", shape(0, 0.2f, 0.2f), 256},
      {"wide ellipse", shape(0, 20, 1), 720},
      {"unknown type draws the ellipse", shape(42, 1, 1), 503},
      {"rectangle", shape(2), 4},
      {"triangle", shape(1), 3},
      {"arrow", shape(3), 4},
      {"star of 100 points draws 32", star(100), 64},
      {"star of 2 points draws 3", star(2), 6},
      {"polygon of 0 sides is a triangle", polygon(0), 3},
      {"hexagon", polygon(6), 6},
      {"a star's NaN inner radius counts as the smallest",
       [] {
         ShapeParams st = shape(4);
         st.starInner = std::nanf("");
         return st;
       }(),
       10},
  };
  for (const auto& c : cases) {
    const PathsD out = shapeOutline(c.params);
    // Must be an ASSERT: with no ring at all, out[0] below would read past the end of the vector.
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].size(), c.vertices) << c.what;
    EXPECT_GT(signedArea(out[0]), 0) << c.what << ": outer rings run counter-clockwise";
  }
}

TEST(Q3dShapeOutline, ShapesSitOnTheirBox) {
  ShapeParams tri = shape(1, 2, 1);
  tri.triApex = 5; // limited to 1: the apex over the right corner
  ShapeParams arrow = shape(3, 2, 2);
  arrow.arrowNotch = 0.5f;
  ShapeParams tiny = shape(2, 0, -3); // sizes below 0.001 count as 0.001
  const struct {
    const char* what;
    ShapeParams params;
    // The star's limits follow from five outer points at radius 0.5: the sides reach 0.5·cos 18° =
    // 0.476, the lowest points 0.5·cos 36° = 0.405 below the centre, and the top 0.5.
    Box box;
    // The probes tell apart shapes that share a box. The triangle's long edge runs along y = x/2,
    // so (0.9, 0.4) lies just under it, at 0.45, while (-0.9, 0.4) lies far above it.
    PointD inside, outside;
  } cases[] = {
      {"rectangle", shape(2, 3, 1), {-1.5, -0.5, 1.5, 0.5}, {1.4, 0.4}, {1.6, 0}},
      {"right-leaning triangle", tri, {-1, -0.5, 1, 0.5}, {0.9, 0.4}, {-0.9, 0.4}},
      {"arrow's notch", arrow, {-1, -1, 1, 1}, {0, 0.1}, {0, -0.1}},
      {"star starts at its top point", shape(4), {-0.48, -0.41, 0.48, 0.5}, {0, 0.45}, {0, -0.45}},
      {"degenerate size", tiny, {-0.0005, -0.0005, 0.0005, 0.0005}, {0, 0}, {0.001, 0}},
  };
  for (const auto& c : cases) {
    const PathsD out = shapeOutline(c.params);
    const Box b = boxOf(out);
    EXPECT_NEAR(b.minX, c.box.minX, 0.01) << c.what;
    EXPECT_NEAR(b.minY, c.box.minY, 0.01) << c.what;
    EXPECT_NEAR(b.maxX, c.box.maxX, 0.01) << c.what;
    EXPECT_NEAR(b.maxY, c.box.maxY, 0.01) << c.what;
    EXPECT_TRUE(testing::insideRings(out, c.inside.x, c.inside.y)) << c.what;
    EXPECT_FALSE(testing::insideRings(out, c.outside.x, c.outside.y)) << c.what;
  }
}

TEST(Q3dShapeOutline, RoundnessIsLimitedToJustUnderHalfTheShortSide) {
  // A corner rounded with radius r reaches r·√2 + 2·(0.5 − r) along x + y.
  auto reach = [](const PathsD& out) {
    double best = -1e300;
    for (const PathD& p : out)
      for (const PointD& q : p)
        best = std::max(best, q.x + q.y);
    return best;
  };
  // Worked reaches: a sharp corner gives 0.5 + 0.5 = 1.0, radius 0.2 gives 0.283 + 0.6 = 0.883,
  // and radius 5, cut to 0.49, gives 0.693 + 0.02 = 0.713.
  const struct {
    float roundness;
    double reach;
    std::size_t minPoints, maxPoints;
  } cases[] = {
      {0, 1.0, 4, 4},
      {1e-7f, 1.0, 4, 4}, // too small to round anything
      {-2, 1.0, 4, 4},
      {0.2f, 0.2 * std::sqrt(2.0) + 0.6, 8, 4000},
      {5, 0.49 * std::sqrt(2.0) + 0.02, 8, 4000}, // limited to 0.49
  };
  for (const auto& c : cases) {
    ShapeParams s = shape(2);
    s.roundness = c.roundness;
    const PathsD out = shapeOutline(s);
    ASSERT_EQ(out.size(), 1u) << c.roundness;
    // The arc is made of straight pieces, so its vertices may miss the exact 45° point; the
    // tolerance leaves room for that.
    EXPECT_NEAR(reach(out), c.reach, 2e-3) << c.roundness;
    EXPECT_GE(out[0].size(), c.minPoints) << c.roundness;
    EXPECT_LE(out[0].size(), c.maxPoints) << c.roundness;
    const Box b = boxOf(out);
    // Rounding may only take away corners. The straight sides have to stay on the box, so the
    // extents are the same for every radius.
    EXPECT_NEAR(b.maxX, 0.5, 1e-3) << c.roundness;
    EXPECT_NEAR(b.minY, -0.5, 1e-3) << c.roundness;
  }
}

TEST(Q3dShapeOutline, RoundingAlsoRoundsConcaveCorners) {
  // The arrow's notch is concave: rounding it fills the notch's tip, so the
  // point just above the old tip is covered.
  ShapeParams arrow = shape(3, 2, 2);
  arrow.arrowNotch = 0.5f; // the notch's tip at y = 0
  // The notch opens downwards from its tip, so this point lies 0.02 inside the gap and is
  // uncovered until the rounding fills the tip.
  EXPECT_FALSE(testing::insideRings(shapeOutline(arrow), 0, -0.02));
  arrow.roundness = 0.2f;
  EXPECT_TRUE(testing::insideRings(shapeOutline(arrow), 0, -0.02));
}

class Q3dSvgOutline : public ::testing::Test {
protected:
  tarn::testing::TempDir tmp;
  std::string write(const std::string& name, const std::string& body) {
    const std::string path = tmp.file(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader.
    std::ofstream(path) << body;
    return path;
  }
  // The 400 × 400 canvas does not set the scale: a rectangle 200 px wide still fills a box of
  // width 1.
  static std::string svg(const std::string& inner) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\">" + inner +
           "</svg>";
  }
};

TEST_F(Q3dSvgOutline, FitsTheFilledDrawingIntoTheBox) {
  // 200 × 100 px into 1 × 1: 1 wide, 0.5 high, centred, top at +0.25.
  const std::string path =
      write("r.svg", svg("<rect x=\"30\" y=\"40\" width=\"200\" height=\"100\"/>"
                         "<path d=\"M 30 40 L 40 40 L 40 45 Z\" fill=\"red\"/>"));
  const PathsD out = svgOutline(path, 1, 1);
  // The red triangle lies within the rectangle, so uniting the two leaves a single ring; differing
  // fill colours do not keep shapes apart.
  ASSERT_EQ(out.size(), 1u);
  const Box b = boxOf(out);
  EXPECT_NEAR(b.minX, -0.5, 1e-6);
  EXPECT_NEAR(b.maxX, 0.5, 1e-6);
  EXPECT_NEAR(b.minY, -0.25, 1e-6);
  EXPECT_NEAR(b.maxY, 0.25, 1e-6);
  // The small triangle at the drawing's top left sits at the outline's top
  // left: y was flipped.
  const PathsD small =
      svgOutline(write("t.svg", svg("<path d=\"M 0 0 L 100 0 L 0 50 Z\"/>")), 2, 1);
  // The scale is 2 / 100 = 0.02, which puts the triangle's corners at (-1, 0.5), (1, 0.5) and (-1,
  // -0.5). Without the flip the filled corner would be at the bottom left.
  EXPECT_TRUE(testing::insideRings(small, -0.9, 0.4));
  EXPECT_FALSE(testing::insideRings(small, 0.9, -0.4));
  // Through the shape record, type 6 keeps the SVG's aspect.
  ShapeParams s;
  s.type = 6;
  s.svgPath = path;
  s.width = 4;
  s.height = 4;
  // The width decides the scale, 4 / 200 = 0.02, so the 100 px height becomes 2 and the box's
  // height of 4 is not filled.
  const Box sb = boxOf(shapeOutline(s));
  EXPECT_NEAR(sb.maxX - sb.minX, 4, 1e-6);
  EXPECT_NEAR(sb.maxY - sb.minY, 2, 1e-6);
}

TEST_F(Q3dSvgOutline, UnitesShapesAndKeepsEvenOddHoles) {
  // Both squares run the same way round. At the centre the winding number is therefore 2, which
  // non-zero fills, while even-odd counts two crossings and leaves a hole.
  const std::string square = "M 0 0 L 100 0 L 100 100 L 0 100 Z";
  const std::string inner = "M 25 25 L 75 25 L 75 75 L 25 75 Z";
  const struct {
    const char* what;
    std::string body;
    // Holes count as rings of their own, so a square with a hole has two.
    std::size_t rings;
    bool centreFilled;
  } cases[] = {
      {"overlapping shapes",
       "<rect x=\"0\" y=\"0\" width=\"60\" height=\"60\"/>"
       "<rect x=\"40\" y=\"40\" width=\"60\" height=\"60\"/>",
       1, true},
      {"even-odd keeps its hole",
       "<path fill-rule=\"evenodd\" d=\"" + square + " " + inner + "\"/>", 2, false},
      {"non-zero fills it", "<path d=\"" + square + " " + inner + "\"/>", 1, true},
      {"a hole filled by a later shape",
       "<path fill-rule=\"evenodd\" d=\"" + square + " " + inner +
           "\"/>"
           "<rect x=\"20\" y=\"20\" width=\"60\" height=\"60\"/>",
       1, true},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same s.svg, so the differing results need the file to be read anew
    // on each call. The drawings all span 0 to 100, which puts their centre (50, 50) at the
    // origin.
    const PathsD out = svgOutline(write("s.svg", svg(c.body)), 1, 1);
    EXPECT_EQ(out.size(), c.rings) << c.what;
    EXPECT_EQ(testing::insideRings(out, 0, 0), c.centreFilled) << c.what;
  }
}

TEST_F(Q3dSvgOutline, GivesNothingForWhatFillsNothing) {
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"stroke only",
       write("a.svg", svg("<path d=\"M 0 0 L 100 0 L 50 80 Z\" fill=\"none\" stroke=\"black\" "
                          "stroke-width=\"10\"/>"))},
      {"missing file", tmp.file("missing.svg")},
      {"no path", ""},
      {"not SVG", write("b.svg", "this is no drawing")},
      {"empty drawing", write("c.svg", svg(""))},
      {"a folder", tmp.str()},
      // Coordinates beyond what the polygon operations can hold.
      {"huge coordinates", write("d.svg", svg("<path d=\"M 0 0 L 1e15 0 L 0 1e15 Z\"/>"))},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(svgOutline(c.path, 1, 1).empty()) << c.what;
    ShapeParams s;
    s.type = 6;
    s.svgPath = c.path;
    // Asking for rounding as well makes sure that an empty outline stays empty on that route too.
    s.roundness = 0.1f;
    EXPECT_TRUE(shapeOutline(s).empty()) << c.what;
  }
}

} // namespace
} // namespace shape_outline_test
} // namespace tarn::q3d
