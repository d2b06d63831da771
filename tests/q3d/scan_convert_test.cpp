#include "q3d/scan_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace tarn::q3d {
namespace scan_convert_test {
namespace {

using Pixel = std::pair<int, int>;

// How often each pixel of the rectangle was handed to the fragment operation.
std::map<Pixel, int> coverCounts(const std::vector<std::array<float, 6>>& tris, int ss, int xMin,
                                 int yMin, int xMax, int yMax) {
  std::map<Pixel, int> counts;
  for (const auto& t : tris) {
    const float xs[3] = {t[0], t[2], t[4]};
    const float ys[3] = {t[1], t[3], t[5]};
    rasterTriangle(xs, ys, ss, xMin, yMin, xMax, yMax, [&](int x, int y, float, float, float) {
      ++counts[{x, y}];
    });
  }
  return counts;
}

int total(const std::map<Pixel, int>& counts) {
  int n = 0;
  for (const auto& [p, c] : counts)
    n += c;
  return n;
}

TEST(ScanConvert, OffsetTableForEachSampleCount) {
  const std::vector<std::vector<std::int64_t>> expected = {
      {0},
      {-64, 64},
      {-85, 0, 85},
      {-96, -32, 32, 96},
      {-102, -51, 0, 51, 102},
      {-107, -64, -21, 21, 64, 107},
      {-110, -73, -37, 0, 37, 73, 110},
      {-112, -80, -48, -16, 16, 48, 80, 112},
  };
  for (int ss = 1; ss <= 8; ++ss) {
    const auto table = sampleOffsetTable(ss);
    for (int k = 0; k < ss; ++k)
      EXPECT_EQ(table[k], expected[ss - 1][k]) << "ss " << ss << " k " << k;
  }
}

TEST(ScanConvert, SquarePairSplitsItsSixteenPixels) {
  const std::array<float, 6> lower = {0, 0, 4, 0, 0, 4};
  const std::array<float, 6> upper = {4, 0, 4, 4, 0, 4};
  const std::array<float, 6> clockwise = {0, 0, 0, 4, 4, 0};
  EXPECT_EQ(total(coverCounts({lower}, 1, -10, -10, 10, 10)), 6);
  EXPECT_EQ(total(coverCounts({upper}, 1, -10, -10, 10, 10)), 10);
  EXPECT_EQ(total(coverCounts({clockwise}, 1, -10, -10, 10, 10)), 0);
  const auto both = coverCounts({lower, upper}, 1, -10, -10, 10, 10);
  ASSERT_EQ(both.size(), 16u);
  for (const auto& [p, c] : both) {
    EXPECT_EQ(c, 1) << p.first << "," << p.second;
    EXPECT_TRUE(p.first >= 0 && p.first < 4 && p.second >= 0 && p.second < 4);
  }
}

TEST(ScanConvert, ZeroAreaDrawsNothing) {
  const std::array<float, 6> line = {0, 0, 2, 2, 4, 4};
  const std::array<float, 6> point = {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f};
  EXPECT_TRUE(coverCounts({line, point}, 1, -10, -10, 10, 10).empty());
}

// Axis-aligned rectangles whose edges pass exactly through sample centres:
// the top and left edges own those samples, the bottom and right ones do not.
TEST(ScanConvert, TopAndLeftEdgesOwnTheirSamples) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    std::vector<Pixel> covered;
  };
  const std::vector<Case> cases = {
      // Bottom edge on row 0's samples, top edge on row 2's.
      {"horizontal", 0, 0.5f, 2, 2.5f, {{0, 1}, {1, 1}, {0, 2}, {1, 2}}},
      // Left edge on column 0's samples, right edge on column 2's.
      {"vertical", 0.5f, 0, 2.5f, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    const std::array<float, 6> a = {c.x0, c.y0, c.x1, c.y0, c.x1, c.y1};
    const std::array<float, 6> b = {c.x0, c.y0, c.x1, c.y1, c.x0, c.y1};
    const auto counts = coverCounts({a, b}, 1, -5, -5, 5, 5);
    std::map<Pixel, int> want;
    for (const auto& p : c.covered)
      want[p] = 1;
    EXPECT_EQ(counts, want) << c.name;
  }
}

TEST(ScanConvert, OnePixelRectangleTestsOneSample) {
  const float xs[3] = {0, 10, 0};
  const float ys[3] = {0, 0, 10};
  struct Case {
    int x, y;
    int calls;
  };
  // (9, 0)'s sample lies on the long edge, which runs up and left: not owned.
  for (const Case& c :
       {Case{3, 2, 1}, Case{8, 8, 0}, Case{8, 0, 1}, Case{9, 0, 0}, Case{-1, 0, 0}}) {
    std::vector<Pixel> seen;
    rasterTriangle(xs, ys, 1, c.x, c.y, c.x, c.y, [&](int x, int y, float, float, float) {
      seen.push_back({x, y});
    });
    ASSERT_EQ(static_cast<int>(seen.size()), c.calls) << c.x << "," << c.y;
    if (c.calls) {
      EXPECT_EQ(seen[0], Pixel(c.x, c.y));
    }
  }
}

TEST(ScanConvert, WeightsInterpolateAndVanishOnTheOwnedEdge) {
  // The edge x = 0.5 (opposite vertex 1) runs downward, so it owns the
  // samples of column 0, where vertex 1 weighs exactly 0.
  const float xs[3] = {0.5f, 8.5f, 0.5f};
  const float ys[3] = {0, 0, 8};
  int onEdge = 0, calls = 0;
  rasterTriangle(xs, ys, 1, -5, -5, 20, 20, [&](int x, int y, float l0, float l1, float l2) {
    ++calls;
    EXPECT_NEAR(l0 + l1 + l2, 1.0f, 1e-6f);
    const float px = l0 * xs[0] + l1 * xs[1] + l2 * xs[2];
    const float py = l0 * ys[0] + l1 * ys[1] + l2 * ys[2];
    EXPECT_NEAR(px, x + 0.5f, 1e-4f);
    EXPECT_NEAR(py, y + 0.5f, 1e-4f);
    if (x == 0) {
      ++onEdge;
      EXPECT_EQ(l1, 0.0f);
    }
  });
  EXPECT_EQ(onEdge, 8);
  EXPECT_GT(calls, onEdge);
}

TEST(ScanConvert, SamplesAreShearedPerOutputPixel) {
  // At 4 samples per side the 16 samples of one output pixel take 16
  // different x positions and 16 different y positions: a thin vertical
  // strip through the block's middle covers one sample per row of samples
  // only where the row's x offset falls inside it.
  const int ss = 4;
  const auto offs = sampleOffsetTable(ss);
  for (int k = 0; k < ss; ++k) {
    // A strip one 1/256 step wide around the sample x of rows with y mod 4 == k
    // in column 1.
    const float cx = (256.0f + 128.0f + static_cast<float>(offs[k])) / 256.0f;
    const float a = cx - 1.0f / 512.0f, b = cx + 1.0f / 256.0f;
    const std::array<float, 6> t0 = {a, 0, b, 0, b, 4};
    const std::array<float, 6> t1 = {a, 0, b, 4, a, 4};
    const auto counts = coverCounts({t0, t1}, ss, -5, -5, 10, 10);
    ASSERT_EQ(counts.size(), 1u) << "k " << k;
    EXPECT_EQ(counts.begin()->first, Pixel(1, k));
  }
}

// Exact crossing-number test of a sample against a closed polygon, all in
// 1/256 units; `onBoundary` reports a sample exactly on an outer edge.
bool insidePolygon(const std::vector<std::int64_t>& px, const std::vector<std::int64_t>& py,
                   std::int64_t sx, std::int64_t sy, bool& onBoundary) {
  bool inside = false;
  onBoundary = false;
  const size_t n = px.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const std::int64_t cross = (px[i] - px[j]) * (sy - py[j]) - (py[i] - py[j]) * (sx - px[j]);
    if (cross == 0 && std::min(px[i], px[j]) <= sx && sx <= std::max(px[i], px[j]) &&
        std::min(py[i], py[j]) <= sy && sy <= std::max(py[i], py[j]))
      onBoundary = true;
    if ((py[i] > sy) != (py[j] > sy)) {
      // x of the edge at sy compared exactly: sx < px[j] + (sy − py[j])(px[i] − px[j]) / (py[i] −
      // py[j]).
      const std::int64_t dy = py[i] - py[j];
      const std::int64_t lhs = (sx - px[j]) * dy;
      const std::int64_t rhs = (sy - py[j]) * (px[i] - px[j]);
      if (dy > 0 ? lhs < rhs : lhs > rhs) inside = !inside;
    }
  }
  return inside;
}

TEST(ScanConvert, ClosedFansCoverTheirUnionExactlyOnce) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int ss = 1; ss <= 8; ++ss) {
    for (int fan = 0; fan < 6; ++fan) {
      // A star around a centre: spokes at increasing angles, random radii,
      // all on the 1/256 grid, with some vertices put on sample rows.
      const float cx = 10.0f + static_cast<float>(std::round(unit(rng) * 256)) / 256.0f;
      const float cy = 9.0f + static_cast<float>(std::round(unit(rng) * 256)) / 256.0f;
      const int spokes = 3 + static_cast<int>(unit(rng) * 8);
      std::vector<float> vx, vy;
      for (int i = 0; i < spokes; ++i) {
        const double angle = (i + 0.2 + 0.6 * unit(rng)) * 2 * M_PI / spokes;
        const double r = 3.0 + 5.0 * unit(rng);
        float x = static_cast<float>(std::round((cx + r * std::cos(angle)) * 256) / 256);
        float y = static_cast<float>(std::round((cy + r * std::sin(angle)) * 256) / 256);
        if (i % 3 == 0) y = std::floor(y) + 0.5f;
        vx.push_back(x);
        vy.push_back(y);
      }
      std::vector<std::array<float, 6>> tris;
      for (int i = 0; i < spokes; ++i) {
        const int j = (i + 1) % spokes;
        tris.push_back({cx, cy, vx[i], vy[i], vx[j], vy[j]});
      }
      const auto counts = coverCounts(tris, ss, 0, 0, 24, 24);
      std::vector<std::int64_t> px, py;
      for (int i = 0; i < spokes; ++i) {
        px.push_back(std::llround(vx[i] * 256.0f));
        py.push_back(std::llround(vy[i] * 256.0f));
      }
      const auto offs = sampleOffsetTable(ss);
      const int n = std::min(std::max(ss, 1), 8);
      int checked = 0;
      for (int y = 0; y <= 24; ++y) {
        for (int x = 0; x <= 24; ++x) {
          const std::int64_t sx = 256 * x + 128 + offs[y % n];
          const std::int64_t sy = 256 * y + 128 + offs[x % n];
          bool onBoundary = false;
          const bool inside = insidePolygon(px, py, sx, sy, onBoundary);
          const auto it = counts.find({x, y});
          const int c = it == counts.end() ? 0 : it->second;
          ASSERT_LE(c, 1) << "ss " << ss << " fan " << fan << " at " << x << "," << y;
          if (onBoundary) continue;
          ++checked;
          EXPECT_EQ(c, inside ? 1 : 0) << "ss " << ss << " fan " << fan << " at " << x << "," << y;
        }
      }
      EXPECT_GT(checked, 100);
    }
  }
}

TEST(ScanConvert, BoxBeyondTheIntegerRangeIsEmpty) {
  const float xs[3] = {0, 3e9f, 0};
  const float ys[3] = {0, 0, 4};
  int calls = 0;
  rasterTriangle(xs, ys, 1, 0, 0, 100, 100, [&](int, int, float, float, float) { ++calls; });
  EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace scan_convert_test
} // namespace tarn::q3d
