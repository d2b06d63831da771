#include "core/base/thread_pool.h"
#include "effects/tracer_blur.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_params.h"
#include "effects/tracer_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarn::effects::tracer {
namespace {

// At resolution 0.25 each grid cell is 4 × 4 box pixels (exact in floats);
// each '#' of a map is a white cell, '+' a grey one, the rest black. No
// blur, so cells stay as drawn.
struct Grid {
  std::vector<float> texels;
  int w = 0, h = 0;
};

Grid gridOf(const std::vector<std::string>& rows) {
  Grid g;
  g.h = int(rows.size());
  g.w = int(rows[0].size());
  for (const auto& row : rows)
    for (char c : row) {
      const float v = c == '#' ? 1.0f : c == '+' ? 0.6f : 0.0f;
      g.texels.insert(g.texels.end(), {v, v, v, 1});
    }
  return g;
}

TRParams tracerPlain(float resolution = 0.25f) {
  TRParams p;
  p.blur = 0;
  p.resolution = resolution;
  return p;
}

std::vector<Blob> detect(const std::vector<std::string>& rows, const TRParams& p = tracerPlain()) {
  const Grid g = gridOf(rows);
  const int cell = int(std::lround(1 / p.resolution));
  return detectBlobs(nullptr, nullptr, nullptr, g.w * cell, g.h * cell, g.texels.data(), p).blobs;
}

TEST(TracerDetection, MeasuresBlobsInBoxPixels) {
  // Resolution 0.2: a cell is 5 pixels.
  const std::vector<Blob> one = detect({"....", "...#", "....", "...."}, tracerPlain(0.2f));
  ASSERT_EQ(one.size(), 1u);
  const Blob& b = one[0]; // cell column 3, row 1
  EXPECT_FLOAT_EQ(b.area, 25);
  EXPECT_FLOAT_EQ(b.x0, 15);
  EXPECT_FLOAT_EQ(b.y0, 5);
  EXPECT_FLOAT_EQ(b.x1, 20);
  EXPECT_FLOAT_EQ(b.y1, 10);
  EXPECT_FLOAT_EQ(b.cx, 15);
  EXPECT_FLOAT_EQ(b.cy, 5);
  EXPECT_FLOAT_EQ(b.w, 5);
  EXPECT_FLOAT_EQ(b.value, 1);
  EXPECT_EQ(b.id, 0);
}

TEST(TracerDetection, ConnectsSideNeighboursOnly) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    std::vector<float> areas; // largest first
  } cases[] = {
      {"U joined at the bottom", {"#...#", "#...#", "#####"}, {9 * 16}},
      {"corner-touching squares", {"##...", "##...", "..##.", "..##."}, {64, 64}},
      {"nothing bright", {".....", "....."}, {}},
      {"three sizes", {"###..#", "......", "##...."}, {48, 32, 16}},
  };
  for (const auto& c : cases) {
    std::vector<float> areas;
    for (const Blob& b : detect(c.rows))
      areas.push_back(b.area);
    EXPECT_EQ(areas, c.areas) << c.name;
  }
  // Equal areas keep the labelling order (top row first).
  const std::vector<Blob> twins = detect({"#..#", "....", "#..."});
  ASSERT_EQ(twins.size(), 3u);
  EXPECT_EQ(twins[0].x0, 0);
  EXPECT_EQ(twins[1].x0, 12);
  EXPECT_EQ(twins[2].y0, 8);
}

TEST(TracerDetection, BandCountAndMinimumSize) {
  const std::vector<std::string> rows = {"###..+", "......", "##...."};
  const struct {
    const char* name;
    float low, high;
    int count;
    float minSize;
    std::vector<float> areas;
  } cases[] = {
      {"default band", 0.5f, 1, 8, 0, {48, 32, 16}},
      {"low above high is the same band", 1, 0.5f, 8, 0, {48, 32, 16}},
      {"band around grey", 0.55f, 0.65f, 8, 0, {16}},
      {"count limit", 0.5f, 1, 2, 0, {48, 32}},
      {"count zero", 0.5f, 1, 0, 0, {}},
      {"negative count", 0.5f, 1, -3, 0, {}},
      // A 30 px box × 0.2 → blobs under 6² = 36 px² go, after the limit.
      {"size after the limit", 0.5f, 1, 2, 0.2f, {48}},
  };
  for (const auto& c : cases) {
    TRParams p = tracerPlain();
    p.threshMin = c.low;
    p.threshMax = c.high;
    p.blobCount = c.count;
    std::vector<Blob> blobs = detect(rows, p);
    dropSmallBlobs(blobs, 30, c.minSize);
    std::vector<float> areas;
    for (const Blob& b : blobs)
      areas.push_back(b.area);
    EXPECT_EQ(areas, c.areas) << c.name;
  }
}

// The bits of every field of every blob, in order.
std::vector<std::uint32_t> blobBits(const std::vector<Blob>& blobs) {
  std::vector<std::uint32_t> bits;
  for (const Blob& b : blobs)
    for (float v : {b.area, b.cx, b.cy, b.x0, b.y0, b.x1, b.y1, b.w, b.h, b.value})
      bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

// Detection right after others of a grid of the same size whose cells all
// lie within the band, so that nothing of the working memory kept from one
// call to the next is left right by chance: one on a single thread, which
// writes every cell, and one blurred on the thread count in force.
Detection detectAfterAnother(const float* red, const float* green, const float* blue, int w, int h,
                             const float* lowGrid, const TRParams& p) {
  const GridSize size = gridSize(w, h, p);
  const float inBand = std::clamp(0.5f * (p.threshMin + p.threshMax), -1e30f, 1e30f);
  const std::vector<float> other(std::size_t(size.lowW) * std::size_t(size.lowH) * 4, inBand);
  const int threads = core::parallelThreadCount();
  core::setParallelThreadCount(1);
  detectBlobs(nullptr, nullptr, nullptr, w, h, other.data(), p);
  core::setParallelThreadCount(threads);
  TRParams blurred = p;
  blurred.blur = 4 / std::clamp(p.resolution, 0.001f, 1.0f);
  detectBlobs(nullptr, nullptr, nullptr, w, h, other.data(), blurred);
  return detectBlobs(red, green, blue, w, h, lowGrid, p);
}

TEST(TracerDetection, PlanesAndSampledGridAgree) {
  // The processor path samples the planes itself (rows several at a time);
  // given the grid sampled by the same rule, detection must find the same
  // blobs, bit for bit, on any number of threads. The three planes differ,
  // so a plane read in place of another, or a row read in place of another,
  // changes the luminance.
  const struct {
    int w, h;
    float resolution, blur;
  } cases[] = {
      {73, 41, 0.3f, 5},   // 12 grid rows: whole groups of four
      {90, 47, 0.3f, 0},   // 14 grid rows: a group of two left over
      {64, 23, 0.25f, 3},  // 5 grid rows: one row left over
      {200, 150, 0.2f, 8}, // 30 grid rows, cells 5 pixels apart
      {33, 9, 0.37f, 2},   // 3 grid rows: no whole group
      // Grids whose rows are shared among threads: 180 × 150 and 183 × 151
      // cells (rows of whole cache lines or not, a group of three left over).
      {600, 500, 0.3f, 6},
      {610, 505, 0.3f, 0},
  };
  for (const auto& c : cases) {
    const int w = c.w, h = c.h;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0, 1);
    std::vector<float> r(std::size_t(w * h)), g(r.size()), b(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      r[i] = value(random);
      g[i] = value(random);
      b[i] = value(random);
    }
    TRParams p;
    p.resolution = c.resolution;
    p.blur = c.blur;
    p.threshMin = 0.45f;
    p.threshMax = 0.55f;
    p.blobCount = 100;
    const GridSize size = gridSize(w, h, p);
    std::vector<float> low;
    for (int i = 0; i < size.lowH; ++i)
      for (int j = 0; j < size.lowW; ++j) {
        const int x = std::min(int(float(j) * size.sx), w - 1);
        const int y = std::min(int(float(i) * size.sy), h - 1);
        const std::size_t at = std::size_t(y * w + x);
        low.insert(low.end(), {r[at], g[at], b[at], 1});
      }
    core::setParallelThreadCount(1);
    const Detection want = detectBlobs(nullptr, nullptr, nullptr, w, h, low.data(), p);
    ASSERT_GT(want.blobs.size(), 1u) << w << " x " << h;
    for (int threads : {1, 2, 8}) {
      core::setParallelThreadCount(threads);
      const std::string name = std::to_string(w) + " x " + std::to_string(h) + ", " +
                               std::to_string(threads) + " threads";
      const Detection fromPlanes =
          detectAfterAnother(r.data(), g.data(), b.data(), w, h, nullptr, p);
      const Detection fromGrid = detectAfterAnother(nullptr, nullptr, nullptr, w, h, low.data(), p);
      EXPECT_EQ(fromPlanes.mask, want.mask) << name;
      EXPECT_EQ(blobBits(fromPlanes.blobs), blobBits(want.blobs)) << name;
      EXPECT_EQ(fromGrid.mask, want.mask) << name;
      EXPECT_EQ(blobBits(fromGrid.blobs), blobBits(want.blobs)) << name;
      // Within other parallel work, which keeps the grid on this thread.
      Detection inside;
      core::runOnThisThreadAlone(
          [&] { inside = detectAfterAnother(r.data(), g.data(), b.data(), w, h, nullptr, p); });
      EXPECT_EQ(inside.mask, want.mask) << name << ", inside parallel work";
      EXPECT_EQ(blobBits(inside.blobs), blobBits(want.blobs)) << name << ", inside parallel work";
    }
    core::setParallelThreadCount(0);
  }
}

// Detection in its plain form, one step after another on one grid: the
// luminance, blurPlane, the band, one labelling pass over the whole grid in
// row order, measuring in row order, a stable sort by area.
Detection plainDetection(const std::vector<float>& low, int w, int h, const TRParams& p) {
  Detection out;
  const float f = std::clamp(p.resolution, 0.001f, 1.0f);
  const GridSize g = gridSize(w, h, p);
  const int lowW = g.lowW, lowH = g.lowH;
  const std::size_t cells = std::size_t(lowW * lowH);
  std::vector<float> lum(cells);
  for (std::size_t i = 0; i < cells; ++i)
    lum[i] = 0.2126f * low[4 * i] + 0.7152f * low[4 * i + 1] + 0.0722f * low[4 * i + 2];
  blurPlane(lum.data(), lowW, lowH, int(p.blur * 0.5 * f + 0.5));
  const float lo = std::min(p.threshMin, p.threshMax), hi = std::max(p.threshMin, p.threshMax);
  out.mask.resize(cells);
  for (std::size_t i = 0; i < cells; ++i)
    out.mask[i] = lum[i] >= lo && lum[i] <= hi ? 1 : 0;
  std::vector<int> labels(cells, 0), parent(1, 0);
  const auto root = [&](int l) {
    while (parent[std::size_t(l)] != l)
      l = parent[std::size_t(l)];
    return l;
  };
  for (int i = 0; i < lowH; ++i)
    for (int j = 0; j < lowW; ++j) {
      const int at = i * lowW + j;
      if (!out.mask[at]) continue;
      const int left = j > 0 ? labels[at - 1] : 0, up = i > 0 ? labels[at - lowW] : 0;
      if (!left && !up) {
        labels[at] = int(parent.size());
        parent.push_back(labels[at]);
        continue;
      }
      labels[at] = left ? left : up;
      if (left && up) parent[root(up)] = root(left);
    }
  struct Sums {
    int count = 0;
    double x = 0, y = 0, lum = 0;
    int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
  };
  std::vector<int> order(parent.size(), 0);
  std::vector<Sums> sums;
  for (int i = 0; i < lowH; ++i)
    for (int j = 0; j < lowW; ++j) {
      const int at = i * lowW + j;
      if (!out.mask[at]) continue;
      int& k = order[std::size_t(root(labels[at]))];
      if (!k) {
        sums.emplace_back();
        k = int(sums.size());
      }
      Sums& a = sums[std::size_t(k - 1)];
      ++a.count;
      a.x += j;
      a.y += i;
      a.lum += lum[std::size_t(at)];
      a.minX = std::min(a.minX, j);
      a.maxX = std::max(a.maxX, j);
      a.minY = std::min(a.minY, i);
      a.maxY = std::max(a.maxY, i);
    }
  const float inv = 1.0f / f;
  for (const Sums& a : sums) {
    Blob b;
    b.area = float(a.count) * inv * inv;
    b.cx = float(a.x / a.count) * inv;
    b.cy = float(a.y / a.count) * inv;
    b.x0 = float(a.minX) * inv;
    b.y0 = float(a.minY) * inv;
    b.x1 = float(a.maxX + 1) * inv;
    b.y1 = float(a.maxY + 1) * inv;
    b.w = float(a.maxX - a.minX + 1) * inv;
    b.h = float(a.maxY - a.minY + 1) * inv;
    b.value = float(a.lum / a.count);
    out.blobs.push_back(b);
  }
  std::stable_sort(out.blobs.begin(), out.blobs.end(),
                   [](const Blob& a, const Blob& b) { return a.area > b.area; });
  if (std::size_t(std::max(0, p.blobCount)) < out.blobs.size())
    out.blobs.resize(std::size_t(std::max(0, p.blobCount)));
  return out;
}

// Rows a grid of `width` columns needs to hold `cells` cells.
int paddedHeight(int width, std::size_t cells = kCellsSplitAcrossThreads) {
  return int((cells + std::size_t(width) - 1) / std::size_t(width));
}

// Grids large enough to be split among threads, with shapes that cross from
// one part to the next: the blobs (all their numbers, in their order) and
// the mask are those of the plain form on any thread count, whether the
// grid is labelled in strips or only its rows are shared.
TEST(TracerDetection, SplitWorkFindsThePlainFormsBlobs) {
  using Shape = std::function<float(int x, int y)>;
  std::mt19937 random(29);
  std::uniform_real_distribution<float> noise(0, 1);
  std::vector<float> field(400 * 300);
  for (float& v : field)
    v = noise(random);
  const struct {
    const char* name;
    int lowW, lowH;
    float blur;
    Shape shape;
  } cases[] = {
      {"noise, blurred into blobs", 257, 190, 16,
       [&](int x, int y) { return field[std::size_t(y * 400 + x)]; }},
      // Teeth joined only by the bottom row: one blob met first at its left.
      {"comb", 200, 40, 0, [](int x, int y) { return y == 39 || x % 7 == 3 ? 1.0f : 0.0f; }},
      // Equal areas: the order must stay that of the first cells met.
      {"checkerboard of single cells", 97, 33, 0,
       [](int x, int y) { return (x + y) % 2 == 0 && x % 3 != 1 ? 1.0f : 0.0f; }},
      {"spiral", 96, 96, 0,
       [](int x, int y) {
         const int ring = std::min(std::min(x, y), std::min(95 - x, 95 - y));
         return ring % 4 == 0 && !(x == ring + 1 && y == ring + 2) ? 0.8f : 0.1f;
       }},
      {"stripes across every part", 130, 20, 0, [](int, int y) { return y % 3 ? 1.0f : 0.0f; }},
      {"one column", 1, 50, 4, [](int, int y) { return y % 9 < 5 ? 1.0f : 0.0f; }},
      {"one row", 333, 1, 8, [](int x, int) { return x % 50 < 30 ? 1.0f : 0.0f; }},
  };
  const int threadCounts[] = {1, 2, 8};
  for (const auto& c : cases)
    for (std::size_t size : {kCellsSampledAcrossThreads, kCellsSplitAcrossThreads}) {
      // Dark rows below the shape make the grid large enough to be shared
      // among threads.
      const int lowH = std::max(c.lowH, paddedHeight(c.lowW, size));
      std::vector<float> low;
      for (int y = 0; y < lowH; ++y)
        for (int x = 0; x < c.lowW; ++x) {
          const float v = y < c.lowH ? c.shape(x, y) : 0.0f;
          low.insert(low.end(), {v, v, v, 1});
        }
      TRParams p = tracerPlain();
      p.blur = c.blur;
      p.threshMin = 0.5f;
      p.blobCount = 1000;
      const Detection want = plainDetection(low, 4 * c.lowW, 4 * lowH, p);
      ASSERT_GT(want.blobs.size(), 0u) << c.name;
      for (int threads : threadCounts) {
        core::setParallelThreadCount(threads);
        const Detection got =
            detectAfterAnother(nullptr, nullptr, nullptr, 4 * c.lowW, 4 * lowH, low.data(), p);
        const std::string name = std::string(c.name) + ", " + std::to_string(lowH) + " rows, " +
                                 std::to_string(threads) + " threads";
        EXPECT_EQ(got.mask, want.mask) << name;
        ASSERT_EQ(got.blobs.size(), want.blobs.size()) << name;
        for (std::size_t i = 0; i < want.blobs.size(); ++i) {
          const Blob &a = got.blobs[i], &b = want.blobs[i];
          const float gotFields[] = {a.area, a.cx, a.cy, a.x0, a.y0, a.x1, a.y1, a.w, a.h, a.value};
          const float wantFields[] = {b.area, b.cx, b.cy, b.x0, b.y0,
                                      b.x1,   b.y1, b.w,  b.h,  b.value};
          ASSERT_TRUE(std::equal(std::begin(gotFields), std::end(gotFields), wantFields))
              << name << ", blob " << i;
        }
      }
      core::setParallelThreadCount(0);
    }
}

// Blobs that cross from one strip of work into the next, whose luminance
// sums round when added in another order (magnitudes far apart, infinities)
// or cannot (values of like size, zeros of both signs): every blob's numbers
// keep the bits of the row-order pass on any number of threads.
TEST(TracerDetection, SplitSumsKeepTheRowOrdersBits) {
  // A cell's value; NaN lies outside every band.
  using Cell = std::function<float(int x, int y, std::mt19937& random)>;
  const float none = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto uniform = [](std::mt19937& r, float a, float b) {
    return std::uniform_real_distribution<float>(a, b)(r);
  };
  // Cells in the band with the given chance, valued by `value`; at the higher
  // chances most of them join one blob spanning every strip.
  const auto scattered = [&](float chance, std::function<float(std::mt19937&)> value) -> Cell {
    return [=](int, int, std::mt19937& r) { return uniform(r, 0, 1) < chance ? value(r) : none; };
  };
  const auto tinyToOne = [](std::mt19937& r) {
    return std::ldexp(std::uniform_real_distribution<float>(0.5f, 1)(r), -int(r() % 41));
  };
  const struct {
    const char* name;
    float lo, hi;
    Cell cell;
  } cases[] = {
      {"magnitudes from 2^-40 to 1, sparse", 0, 1, scattered(0.45f, tinyToOne)},
      {"magnitudes from 2^-40 to 1, dense", 0, 1, scattered(0.75f, tinyToOne)},
      {"values of like size", 0.5f, 1,
       scattered(0.75f, [&](std::mt19937& r) { return uniform(r, 0.5f, 1); })},
      {"signs mixed, zeros among them", -1, 1,
       scattered(0.75f,
                 [&](std::mt19937& r) {
                   return r() % 4 ? uniform(r, -1, 1) : r() % 2 ? 0.0f : -0.0f;
                 })},
      {"denormals and ones", 0, 1,
       scattered(0.75f,
                 [](std::mt19937& r) {
                   return r() % 2 ? 1.0f
                                  : std::numeric_limits<float>::denorm_min() * float(1 + r() % 9);
                 })},
      {"infinities", 0.5f, inf,
       scattered(0.75f, [=](std::mt19937& r) { return r() % 50 ? 0.75f : inf; })},
      // 2^60 and −2^60 at the left of one row and the next, ones along the
      // first row: in row order each one is lost against 2^60 and the sum
      // is 0, while the ones summed apart would be counted.
      {"ones lost against a huge value", -inf, inf,
       [=](int x, int y, std::mt19937&) {
         if (x == 0 && y < 2) return y == 0 ? 0x1p60f : -0x1p60f;
         return y == 0 ? 1.0f : none;
       }},
      // The same within one run of cells: 2^56 first, then ones, each lost
      // in row order; −2^56 below it cancels the huge value.
      {"ones lost in one run", -inf, inf,
       [=](int x, int y, std::mt19937&) {
         if (y == 0) return x == 0 ? 0x1p56f : 1.0f;
         return y == 1 && x == 0 ? -0x1p56f : none;
       }},
      // 2^20 and −2^20 cancel in every four cells, the two cells after them
      // hold 2^-40: in row order the first two of these are lost when the
      // next 2^20 comes, so the least magnitude decides whether the run's sum
      // may be taken in another order.
      {"least magnitudes at the end of every four cells", -inf, inf,
       [=](int x, int y, std::mt19937&) {
         if (y != 0 || x >= 8) return none;
         return x % 4 == 0 ? 0x1p20f : x % 4 == 1 ? -0x1p20f : 0x1p-40f;
       }},
  };
  // Rows outside the band below the cells make the grid large enough to be
  // shared among threads.
  const int lowW = 241, lowH = 37, paddedH = paddedHeight(lowW);
  const int threadCounts[] = {1, 2, 3, 8};
  for (const auto& c : cases) {
    std::mt19937 random(11);
    std::vector<float> low;
    for (int y = 0; y < paddedH; ++y)
      for (int x = 0; x < lowW; ++x) {
        const float v = y < lowH ? c.cell(x, y, random) : none;
        low.insert(low.end(), {v, v, v, 1});
      }
    TRParams p = tracerPlain();
    p.threshMin = c.lo;
    p.threshMax = c.hi;
    p.blobCount = 100000;
    const Detection want = plainDetection(low, 4 * lowW, 4 * paddedH, p);
    ASSERT_GT(want.blobs.size(), 0u) << c.name;
    for (int threads : threadCounts) {
      core::setParallelThreadCount(threads);
      const Detection got =
          detectBlobs(nullptr, nullptr, nullptr, 4 * lowW, 4 * paddedH, low.data(), p);
      EXPECT_EQ(got.mask, want.mask) << c.name << ", " << threads << " threads";
      EXPECT_EQ(blobBits(got.blobs), blobBits(want.blobs))
          << c.name << ", " << threads << " threads";
    }
    core::setParallelThreadCount(0);
  }
}

TEST(TracerDetection, GridSizes) {
  const struct {
    int w, h;
    float resolution;
    int lowW, lowH;
  } cases[] = {{10, 10, 1, 10, 10},
               {10, 10, 0.001f, 1, 1},
               {1000, 7, 0.2f, 200, 1},
               {50, 50, 5, 50, 50},
               {50, 50, -1, 1, 1}};
  for (const auto& c : cases) {
    TRParams p;
    p.resolution = c.resolution;
    const GridSize g = gridSize(c.w, c.h, p);
    EXPECT_EQ(g.lowW, c.lowW) << c.resolution;
    EXPECT_EQ(g.lowH, c.lowH) << c.resolution;
    EXPECT_FLOAT_EQ(g.sx, float(c.w) / float(c.lowW));
  }
  // A blur far beyond any grid finishes and keeps a constant picture whole.
  TRParams p = tracerPlain();
  p.blur = 1e30f;
  EXPECT_EQ(detect({"####", "####"}, p).size(), 1u);
}

Blob blobAt(float cx, float cy, float size = 10) {
  Blob b;
  b.cx = cx;
  b.cy = cy;
  b.w = b.h = size;
  b.area = size * size;
  return b;
}

std::vector<int> idsOf(InstanceState& state, std::vector<Blob> blobs, int frame) {
  track(state, blobs, frame, 1000);
  std::vector<int> ids;
  for (const Blob& b : blobs)
    ids.push_back(b.id);
  return ids;
}

TEST(TracerTracking, FollowsBlobsFromFrameToFrame) {
  InstanceState state;
  EXPECT_EQ(idsOf(state, {blobAt(100, 100), blobAt(500, 500), blobAt(900, 100)}, 100),
            (std::vector<int>{1, 2, 3}));
  // Moved by less than half the side plus 6 % of the box: same ids, any order.
  EXPECT_EQ(idsOf(state, {blobAt(900, 130), blobAt(140, 100)}, 101), (std::vector<int>{3, 1}));
  // Two blobs near one track: the nearer takes it.
  EXPECT_EQ(idsOf(state, {blobAt(160, 100), blobAt(145, 100)}, 102), (std::vector<int>{4, 1}));
}

TEST(TracerTracking, JumpsAndRedraws) {
  const struct {
    const char* name;
    int next;
    std::vector<int> ids;
  } cases[] = {
      {"back one frame", 99, {1, 2}},
      {"ten forwards", 110, {5, 6}},
      {"eleven forwards", 111, {1, 2}},
  };
  for (const auto& c : cases) {
    InstanceState state;
    idsOf(state, {blobAt(100, 100), blobAt(700, 700)}, 100);
    idsOf(state, {blobAt(100, 100), blobAt(700, 700)}, 100); // a redraw keeps the ids
    state.nextId = 5; // so a restart and a continuation differ
    // Far from both tracks, so only a restart reuses 1 and 2.
    EXPECT_EQ(idsOf(state, {blobAt(400, 300), blobAt(300, 600)}, c.next), c.ids) << c.name;
  }
  InstanceState state;
  EXPECT_EQ(idsOf(state, {blobAt(100, 100)}, 100), (std::vector<int>{1}));
  EXPECT_EQ(idsOf(state, {blobAt(100, 100), blobAt(600, 600)}, 100), (std::vector<int>{1, 2}));
  // The redraw added no track: the newcomer at the next frame is new again.
  EXPECT_EQ(idsOf(state, {blobAt(100, 100), blobAt(600, 600)}, 101), (std::vector<int>{1, 3}));
}

TEST(TracerTracking, ABlobAwayForEightFramesKeepsItsId) {
  for (int away : {8, 9}) {
    InstanceState state;
    idsOf(state, {blobAt(100, 100)}, 0);
    for (int f = 1; f <= away; ++f)
      idsOf(state, {}, f);
    const std::vector<int> back = idsOf(state, {blobAt(102, 100)}, away + 1);
    EXPECT_EQ(back, (std::vector<int>{away == 8 ? 1 : 2})) << away;
  }
}

} // namespace
} // namespace tarn::effects::tracer
