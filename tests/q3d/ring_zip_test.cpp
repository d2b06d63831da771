#include "q3d/ring_zip.h"

#include "plane_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace tarn::q3d {
namespace ring_zip_test {
namespace {

using testing::rect;
using testing::reversed;
using testing::triangleArea;

PathD joined(const PathD& a, const PathD& b) {
  PathD all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A 16-vertex clockwise square ring: corners and three points per side.
PathD denseSquare(double h) {
  PathD ccw;
  const PointD corners[4] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) {
      const PointD a = corners[s], b = corners[(s + 1) % 4];
      ccw.push_back({a.x + (b.x - a.x) * k / 4, a.y + (b.y - a.y) * k / 4});
    }
  return reversed(ccw);
}

PathD twice(const PathD& ring) {
  return joined(ring, ring);
}

struct ZipCase {
  std::string name;
  PathD outer, inner;
  double spacing;
  std::size_t triangles;
};

// Accepted zips give n + m counter-clockwise triangles that use every vertex
// and tile the band exactly.
TEST(Q3dZip, AcceptedZipsTileTheBand) {
  const std::vector<ZipCase> cases = {
      {"squares", rect(-1, -1, 1, 1), reversed(rect(-0.5, -0.5, 0.5, 0.5)), 0.5, 8},
      {"dense inner ring", rect(-1, -1, 1, 1), denseSquare(0.5), 0.5, 20},
  };
  for (const ZipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> idx = {1, 2, 3};
    ASSERT_TRUE(zipRings(c.outer, c.inner, c.spacing, idx));
    ASSERT_EQ(idx.size(), 3 * c.triangles);
    const PathD verts = joined(c.outer, c.inner);
    EXPECT_EQ(std::set<std::uint32_t>(idx.begin(), idx.end()).size(), verts.size());
    double sum = 0;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
      const double a = triangleArea(verts[idx[t]], verts[idx[t + 1]], verts[idx[t + 2]]);
      EXPECT_GE(a, 0);
      sum += a;
    }
    EXPECT_NEAR(sum, signedArea(c.outer) + signedArea(c.inner), 1e-12);
    EXPECT_EQ(testing::coverFaults(verts, idx, {c.outer, c.inner}, -1, -1, 1, 1), 0);
  }
}

// A ray that meets an inner edge at its middle takes the edge's first
// vertex: outer vertex 1 at (0, -1) meets the bottom edge of the inner
// square at its middle, and the edge runs from (-0.25, -0.25), the inner
// ring's vertex 0 (index 5), so the triangle on the outer edge after it
// ends there, not at (0.25, -0.25) (index 8).
TEST(Q3dZip, MiddleHitTakesTheEdgesFirstVertex) {
  const PathD outer = {{-1, -1}, {0, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const PathD inner = {{-0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}, {0.25, -0.25}};
  std::vector<std::uint32_t> idx;
  ASSERT_TRUE(zipRings(outer, inner, 0.75, idx));
  ASSERT_EQ(idx.size(), 3u * 9);
  EXPECT_EQ(std::set<std::uint32_t>(idx.begin() + 3, idx.begin() + 6),
            (std::set<std::uint32_t>{1, 2, 5}));
}

TEST(Q3dZip, RefusedZipsLeaveNothing) {
  struct Refused {
    std::string name;
    PathD outer, inner;
    double spacing = 0.2;
  };
  const std::vector<Refused> cases = {
      {"two-point outer", {{0, 0}, {1, 0}}, reversed(rect(-0.5, -0.5, 0.5, 0.5))},
      {"two-point inner", rect(-1, -1, 1, 1), {{0, 0}, {0.1, 0}}},
      // An outer ring that winds twice round: the matches run past a whole
      // turn of the inner ring, so the closing step is negative.
      {"outer ring winding twice", twice(testing::circle(0, 0, 1, 24)),
       reversed(testing::circle(0, 0, 0.8, 24))},
      // Every diamond corner meets the middle of an inner edge and takes its
      // first vertex: the strip folds over itself, and turning its folded
      // triangles round would cover parts of the band twice and open the
      // surface.
      {"strip that folds",
       {{0, -1}, {1, 0}, {0, 1}, {-1, 0}},
       {{-0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}, {0.25, -0.25}},
       0.5},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> idx = {9, 9, 9};
    EXPECT_FALSE(zipRings(c.outer, c.inner, c.spacing, idx));
    EXPECT_TRUE(idx.empty());
  }
}

// A wavy ring around the origin: radius r × (1 + wave × sin(lobes × a)),
// n points from phase `turn` (in steps), counter-clockwise.
PathD wavy(double r, double wave, int lobes, int n, double turn) {
  PathD p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979323846 * (i + turn) / n;
    const double k = r * (1 + wave * std::sin(lobes * a));
    p.push_back({k * std::cos(a), k * std::sin(a)});
  }
  return p;
}

// Rings of many points go through the zip's edge grid; it must choose what
// testing every edge chooses, hits, misses, ties and refusals alike.
TEST(Q3dZip, EdgeGridMatchesTheFullScan) {
  PathD notched = denseSquare(0.5);
  for (int k = 0; k < 3; ++k) // more points along the sides: 16 → 128
    for (std::size_t i = notched.size(); i-- > 0;) {
      const PointD a = notched[i], b = notched[(i + 1) % notched.size()];
      notched.insert(notched.begin() + std::ptrdiff_t(i) + 1, {(a.x + b.x) / 2, (a.y + b.y) / 2});
    }
  const std::vector<ZipCase> cases = {
      {"circles of unequal counts", testing::circle(0, 0, 1, 90),
       reversed(wavy(0.95, 0, 1, 70, 0.3)), 0.05, 0},
      {"wavy rings", wavy(1, 0.2, 5, 200, 0), reversed(wavy(0.97, 0.2, 5, 150, 0.5)), 0.03, 0},
      {"wavy rings out of step", wavy(1, 0.3, 7, 120, 0), reversed(wavy(0.9, 0.25, 7, 300, 2.5)),
       0.05, 0},
      {"inner ring beyond the rays' reach", testing::circle(0, 0, 1, 64),
       reversed(testing::circle(0, 0, 0.5, 64)), 0.05, 0},
      {"square around a dense square", rect(-1, -1, 1, 1), notched, 0.5, 0},
      {"vertices meeting rays at edge ends", testing::circle(0, 0, 1, 48),
       reversed(testing::circle(0, 0, 0.9, 48)), 0.1, 0},
  };
  int accepted = 0;
  for (const ZipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> fast, full;
    const bool a = zipRings(c.outer, c.inner, c.spacing, fast);
    const bool b = zipRingsByFullScan(c.outer, c.inner, c.spacing, full);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fast, full);
    accepted += a;
  }
  EXPECT_GE(accepted, 4);
}

TEST(Q3dZip, RingNormal) {
  const double r = std::sqrt(0.5);
  struct Case {
    std::string name;
    PathD ring;
    std::size_t i;
    bool flip;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"corner of a square", rect(0, 0, 1, 1), 0, false, -r, -r},
      {"flipped points inwards", rect(0, 0, 1, 1), 0, true, r, r},
      {"edge middle", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, 1, false, 0, -1},
      {"coincident neighbours skipped",
       {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1e-9}},
       1,
       false,
       -r,
       -r},
      {"hairpin takes the outgoing edge", {{0, 0}, {2, 0}, {1, 0}}, 1, false, 0, 1},
      {"hairpin flipped", {{0, 0}, {2, 0}, {1, 0}}, 1, true, 0, -1},
  };
  for (const Case& c : cases) {
    const vec2 n = ringNormal(c.ring, c.i, c.flip);
    EXPECT_NEAR(n.x, c.x, 1e-6) << c.name;
    EXPECT_NEAR(n.y, c.y, 1e-6) << c.name;
  }
}

} // namespace
} // namespace ring_zip_test
} // namespace tarn::q3d
