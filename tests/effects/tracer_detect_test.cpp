#include "effects/tracer_detect.h"
#include "effects/tracer_params.h"
#include "effects/tracer_track.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST(TracerDetection, PlanesAndSampledGridAgree) {
  // The processor path samples the planes itself; given the grid sampled by
  // the same rule, detection must find the same blobs.
  const int w = 73, h = 41;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(0, 1);
  std::vector<float> r(std::size_t(w * h)), g(r.size()), b(r.size());
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = g[i] = b[i] = value(random);
  TRParams p;
  p.resolution = 0.3f;
  p.blur = 5;
  p.threshMin = 0.45f;
  p.threshMax = 0.55f;
  p.blobCount = 100;
  const GridSize size = gridSize(w, h, p);
  std::vector<float> low;
  for (int i = 0; i < size.lowH; ++i)
    for (int j = 0; j < size.lowW; ++j) {
      const int x = std::min(int(float(j) * size.sx), w - 1);
      const int y = std::min(int(float(i) * size.sy), h - 1);
      const float v = r[std::size_t(y * w + x)];
      low.insert(low.end(), {v, v, v, 1});
    }
  const Detection fromPlanes = detectBlobs(r.data(), g.data(), b.data(), w, h, nullptr, p);
  const Detection fromGrid = detectBlobs(nullptr, nullptr, nullptr, w, h, low.data(), p);
  ASSERT_GT(fromPlanes.blobs.size(), 1u);
  ASSERT_EQ(fromPlanes.blobs.size(), fromGrid.blobs.size());
  EXPECT_EQ(fromPlanes.mask, fromGrid.mask);
  for (std::size_t i = 0; i < fromGrid.blobs.size(); ++i) {
    EXPECT_EQ(fromPlanes.blobs[i].area, fromGrid.blobs[i].area);
    EXPECT_EQ(fromPlanes.blobs[i].cx, fromGrid.blobs[i].cx);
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
