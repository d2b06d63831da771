#include "gfx/path_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarn::gfx {
namespace {

// A path as text, one verb after another with its points: "M0,0 L1,2 Z".
std::string describe(const Path& path) {
  std::string out;
  std::size_t at = 0;
  auto point = [&] {
    const Point p = path.points()[at++];
    auto num = [](float v) {
      std::string s = std::to_string(std::round(v * 1000) / 1000);
      s.erase(s.find_last_not_of('0') + 1);
      if (s.back() == '.') s.pop_back();
      return s == "-0" ? std::string("0") : s;
    };
    out += num(p.x) + "," + num(p.y);
  };
  for (PathVerb verb : path.verbs()) {
    if (!out.empty()) out += " ";
    switch (verb) {
    case PathVerb::Move:
      out += "M";
      point();
      break;
    case PathVerb::Line:
      out += "L";
      point();
      break;
    case PathVerb::Quad:
      out += "Q";
      point();
      out += " ";
      point();
      break;
    case PathVerb::Cubic:
      out += "C";
      point();
      out += " ";
      point();
      out += " ";
      point();
      break;
    case PathVerb::Close:
      out += "Z";
      break;
    }
  }
  return out;
}

TEST(PathData, CommandsGiveTheirSegments) {
  struct Case {
    const char* data;
    const char* path;
  };
  const Case cases[] = {
      {"M4 4l8 8M12 4l-8 8", "M4,4 L12,12 M12,4 L4,12"},
      // Pairs after a move are lines; commas, signs and exponents separate.
      {"M1,2 3,4-5-6", "M1,2 L3,4 L-5,-6"},
      {"m1 1 2 0", "M1,1 L3,1"},
      {"M0 0h3v2H1V5", "M0,0 L3,0 L3,2 L1,2 L1,5"},
      {"M.5.5 1e1-1E0", "M0.5,0.5 L10,-1"},
      {"M+1 +2L3 4", "M1,2 L3,4"},
      // After a close the pen is back at the contour's start.
      {"M2 2h4v4zl1 1", "M2,2 L6,2 L6,6 Z M2,2 L3,3"},
      {"M1 1C2 2 3 3 4 4s5 5 6 6", "M1,1 C2,2 3,3 4,4 C5,5 9,9 10,10"},
      // S without a cubic before it takes the pen as its first control.
      {"M1 1S2 0 3 1", "M1,1 C1,1 2,0 3,1"},
      {"M0 0Q1 2 2 0t2 0", "M0,0 Q1,2 2,0 Q3,-2 4,0"},
      {"M0 0T2 0", "M0,0 Q0,0 2,0"},
      // Zero radii or no distance make an arc a line.
      {"M0 0A0 5 0 0 1 4 0", "M0,0 L4,0"},
      {"M3 3a5 5 0 0 1 0 0", "M3,3 L3,3"},
      {"", ""},
      {" \n\t", ""},
  };
  for (const Case& c : cases) {
    Path path;
    EXPECT_TRUE(parsePathData(c.data, path)) << c.data;
    EXPECT_EQ(describe(path), c.path) << c.data;
  }
}

TEST(PathData, ArcsEndWhereTheyAreSentAndStayOnTheirCircle) {
  struct Case {
    const char* data;
    Point centre;
    float radius;
    std::size_t cubics;
  };
  const Case cases[] = {
      {"M2 8A6 6 0 0 1 14 8", {8, 8}, 6, 2},      // the upper half, clockwise on screen
      {"M2 8a6 6 0 1 0 12 0", {8, 8}, 6, 2},      // the lower half
      {"M10 4A4 4 0 1 1 6 4", {8, 7.464f}, 4, 4}, // the long way round: 300°
      {"M0 0A1 1 0 0 1 10 0", {5, 0}, 5, 2},      // radii too small grow to fit
      {"M0 0a1 1 0 01 10 0", {5, 0}, 5, 2},       // flags touching their neighbours
  };
  for (const Case& c : cases) {
    Path path;
    ASSERT_TRUE(parsePathData(c.data, path)) << c.data;
    ASSERT_EQ(path.verbs().size(), c.cubics + 1) << c.data;
    const Point end = path.points().back();
    const Point start = path.points().front();
    // Every segment's end point lies on the circle.
    for (std::size_t i = 3; i < path.points().size(); i += 3) {
      const Point p = path.points()[i];
      EXPECT_NEAR(std::hypot(p.x - c.centre.x, p.y - c.centre.y), c.radius, 1e-3) << c.data;
    }
    EXPECT_NEAR(std::hypot(start.x - c.centre.x, start.y - c.centre.y), c.radius, 1e-3);
    EXPECT_NEAR(std::hypot(end.x - c.centre.x, end.y - c.centre.y), c.radius, 1e-3);
  }
  // Which half: the upper one bulges above the chord, the lower one below.
  Path upper, lower;
  ASSERT_TRUE(parsePathData("M2 8A6 6 0 0 1 14 8", upper));
  ASSERT_TRUE(parsePathData("M2 8a6 6 0 1 0 12 0", lower));
  EXPECT_NEAR(upper.points()[3].y, 2, 1e-3);
  EXPECT_NEAR(lower.points()[3].y, 14, 1e-3);
}

TEST(PathData, AnErrorKeepsWhatCameBefore) {
  struct Case {
    const char* data;
    const char* path;
  };
  const Case cases[] = {
      {"M4 4L8 8L9", "M4,4 L8,8"},      // a missing number
      {"M4 4L8 8X1 1", "M4,4 L8,8"},    // an unknown command
      {"1 2", ""},                      // a number before any command
      {"M1 1L2 2Z 3 3", "M1,1 L2,2 Z"}, // numbers after a close
      {"M1 1Lnan 2", "M1,1"},           // not a number
      {"M1 1L1e39 2", "M1,1"},          // too large for a coordinate
      {"M1 1A2 2 0 2 1 5 5", "M1,1"},   // an arc flag that is no flag
      {"M1 1L2 2 3", "M1,1 L2,2"},      // half a pair
  };
  for (const Case& c : cases) {
    Path path;
    EXPECT_FALSE(parsePathData(c.data, path)) << c.data;
    EXPECT_EQ(describe(path), c.path) << c.data;
  }
}

} // namespace
} // namespace tarn::gfx
