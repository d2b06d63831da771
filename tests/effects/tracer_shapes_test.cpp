#include "core/base/thread_pool.h"
#include "effects/tracer_canvas.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::effects::tracer {
namespace {

// The ops a figure records on a canvas of the given size.
template <class Draw> Recorder recordOn(int w, int h, Draw draw) {
  Canvas canvas;
  canvas.width = w;
  canvas.height = h;
  Recorder recorder;
  canvas.recorder = &recorder;
  draw(canvas);
  return recorder;
}

bool sameOps(const Recorder& a, const Recorder& b) {
  if (a.ops.size() != b.ops.size() || a.bounds != b.bounds || a.aux != b.aux) return false;
  for (std::size_t i = 0; i < a.ops.size(); ++i)
    if (std::memcmp(&a.ops[i], &b.ops[i], sizeof(Op)) != 0) return false;
  return true;
}

TEST(TracerShapes, CoordAxesTickStep) {
  const struct {
    float x0, y0, x1, y1;
    float step;
  } cases[] = {
      {100, 0, 112, 600, 6},  // min side / 6 = 2, raised to 6
      {0, 0, 1000, 1000, 40}, // 166.7, lowered to 40
      {10, 10, 130, 130, 20}, // 120 / 6
  };
  for (const auto& c : cases) {
    const float cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
    const Recorder r = recordOn(2000, 2000, [&](Canvas& canvas) {
      canvas.coordAxes(c.x0, c.y0, c.x1, c.y1, cx, cy, 1, 1, 1, 1, 1);
    });
    ASSERT_GE(r.ops.size(), 3u);
    // After the two axes: the first vertical tick at cx + step.
    EXPECT_FLOAT_EQ(r.ops[2].a[0] - cx, c.step) << c.x1 - c.x0;
    EXPECT_FLOAT_EQ(r.ops[2].a[2] - cx, c.step);
    // The last four ops are the end bars, of the axis thickness.
    const Op& bar = r.ops[r.ops.size() - 4];
    EXPECT_FLOAT_EQ(bar.a[0], c.x0 - (c.x1 - c.x0) / 4);
    EXPECT_EQ(bar.b[0], 1.0f);
  }
}

TEST(TracerShapes, LineStyles) {
  const auto draw = [](int style, float dash, float gap, float thickness) {
    return recordOn(400, 100, [&](Canvas& c) {
      c.polyline({10, 60, 60}, {10, 10, 50}, thickness, 1, 1, 1, 1, style, dash, gap);
    });
  };
  // Dashed with no dash length is Solid.
  EXPECT_TRUE(sameOps(draw(kDashed, 0, 5, 1), draw(kSolid, 0, 5, 1)));
  EXPECT_TRUE(sameOps(draw(kDashDot, -2, 5, 1), draw(kSolid, 0, 5, 1)));

  // Dotted, thickness 0.2, gap 0: dots every 0.5 px (the spacing's floor).
  const Recorder dots = draw(kDotted, 10, 0, 0.2f);
  ASSERT_GT(dots.ops.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(dots.ops[i].kind, kOpDot);
    EXPECT_FLOAT_EQ(dots.ops[i].a[0], 10 + 0.5f * float(i));
    EXPECT_FLOAT_EQ(dots.ops[i].a[2], 0.2f);
  }
  EXPECT_TRUE(draw(kDotted, 10, 0, 0).ops.empty());

  // The dash phase runs on round the corner: 50 px of dash 15 / gap 5 end
  // 10 px into a dash, which goes on 5 px down the next segment.
  const Recorder dashed = draw(kDashed, 15, 5, 1);
  std::vector<std::array<float, 4>> lines;
  for (const Op& op : dashed.ops)
    lines.push_back({op.a[0], op.a[1], op.a[2], op.a[3]});
  const std::vector<std::array<float, 4>> expected = {{10, 10, 25, 10}, {30, 10, 45, 10},
                                                      {50, 10, 60, 10}, {60, 10, 60, 15},
                                                      {60, 20, 60, 35}, {60, 40, 60, 50}};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(lines[i][std::size_t(k)], expected[i][std::size_t(k)], 1e-4) << i;

  // A negative gap acts as 0: one continuous run of dashes.
  const Recorder noGap = draw(kDashed, 15, -4, 1);
  for (std::size_t i = 1; i < noGap.ops.size(); ++i) {
    EXPECT_NEAR(noGap.ops[i].a[0], noGap.ops[i - 1].a[2], 1e-4);
    EXPECT_NEAR(noGap.ops[i].a[1], noGap.ops[i - 1].a[3], 1e-4);
  }
}

TEST(TracerShapes, DegenerateInputsDrawNothing) {
  for (int style : {kSolid, kDashed, kDotted, kDashDot}) {
    EXPECT_TRUE(recordOn(50, 50,
                         [&](Canvas& c) {
                           c.polyline({5}, {5}, 1, 1, 1, 1, 1, style, 4, 4);
                           c.polyline({5, 5}, {5, 5}, 1, 1, 1, 1, 1, style, 4, 4);
                           c.splinePath({5}, {5}, 1, 1, 1, 1, 1, style, 4, 4, true);
                           c.splinePath({5, 5}, {5, 5}, 1, 1, 1, 1, 1, style, 4, 4, true);
                         })
                    .ops.empty())
        << style;
  }
}

TEST(TracerShapes, SplineThroughTwoPointsFollowsTheChord) {
  const Recorder r = recordOn(200, 200, [](Canvas& c) {
    c.splinePath({10, 90}, {20, 60}, 1, 1, 1, 1, 1, kSolid, 0, 0, false);
  });
  ASSERT_EQ(r.ops.size(), 44u); // max(4, int(0.5 × 89.4))
  float x = 10, y = 20;
  for (const Op& op : r.ops) {
    EXPECT_NEAR(op.a[0], x, 1e-3);
    EXPECT_NEAR(op.a[1], y, 1e-3);
    EXPECT_NEAR((op.a[3] - 20) * 80, (op.a[2] - 10) * 40, 1e-2); // on the chord
    x = op.a[2];
    y = op.a[3];
  }
  EXPECT_NEAR(x, 90, 1e-4);
  EXPECT_NEAR(y, 60, 1e-4);
}

TEST(TracerShapes, RoutePoints) {
  std::vector<float> xs, ys;
  routePoints(kCurved, 0, 10, 40, 10, 0, xs, ys);
  ASSERT_EQ(xs.size(), 21u);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_FLOAT_EQ(ys[i], 10);
    EXPECT_FLOAT_EQ(xs[i], 2.0f * float(i));
  }
  routePoints(kCurved, 0, 0, 40, 0, 0.5f, xs, ys);
  EXPECT_FLOAT_EQ(ys[10], 10); // half way to the control point 20 px off the chord

  const struct {
    int shape;
    float x0, y0, x1, y1;
    std::vector<float> xs, ys;
  } cases[] = {
      {kCircuit, 0, 0, 10, 10, {0, 5, 5, 10}, {0, 0, 10, 10}}, // equal sides: across first
      {kCircuit, 0, 0, 4, 10, {0, 0, 4, 4}, {0, 5, 5, 10}},
      {kStraight, 1, 2, 3, 4, {1, 3}, {2, 4}},
      {kSpline, 1, 2, 3, 4, {1, 3}, {2, 4}},
      {kCurved, 1, 2, 1, 2, {1, 1}, {2, 2}},
  };
  for (const auto& c : cases) {
    routePoints(c.shape, c.x0, c.y0, c.x1, c.y1, 0.5f, xs, ys);
    EXPECT_EQ(xs, c.xs) << c.shape;
    EXPECT_EQ(ys, c.ys) << c.shape;
  }
}

TEST(TracerShapes, CrossesAndArrowHeads) {
  const Recorder r = recordOn(100, 100, [](Canvas& c) {
    c.plusCross(50, 50, 10, 1, 1, 1, 1, 1);
    c.targetTicks(50, 50, 10, 1, 1, 1, 1, 1);
    c.arrowHead(20, 20, 0, 0, 1, 1, 1, 1, 1); // no direction: nothing
    c.arrowHead(20, 20, 1, 0, 1, 1, 1, 1, 1);
  });
  ASSERT_EQ(r.ops.size(), 2u + 4u + 2u);
  EXPECT_EQ((std::vector<float>(r.ops[0].a, r.ops[0].a + 4)), (std::vector<float>{40, 50, 60, 50}));
  EXPECT_EQ((std::vector<float>(r.ops[2].a, r.ops[2].a + 4)), (std::vector<float>{50, 56, 50, 64}));
  // Arrow barbs point back from the tip, 9 px long at thickness 1.
  for (int i = 6; i < 8; ++i) {
    const Op& barb = r.ops[std::size_t(i)];
    EXPECT_LT(barb.a[2], 20);
    EXPECT_NEAR(std::hypot(barb.a[2] - 20, barb.a[3] - 20), 9, 1e-4);
  }
}

// Figures reaching far beyond the canvas finish, and what they draw inside
// is what the same figure drawn close by draws.
TEST(TracerShapes, FarGeometryStaysCheap) {
  const auto pixels = [](auto draw) {
    Canvas c;
    c.reset(32, 12);
    draw(c);
    return c.pixels;
  };
  EXPECT_EQ(pixels([](Canvas& c) {
              c.polyline({-1e6f, 1e6f}, {5.5f, 5.5f}, 1, 1, 1, 1, 1, kDotted, 0, 0);
            }),
            pixels([](Canvas& c) {
              c.polyline({-8, 100}, {5.5f, 5.5f}, 1, 1, 1, 1, 1, kDotted, 0, 0);
            }));
  const std::vector<float> hugeDots = pixels([](Canvas& c) {
    c.polyline({-1e8f, 1e8f}, {5.5f, 5.5f}, 0.2f, 1, 1, 1, 1, kDotted, 0, 0);
  });
  EXPECT_GT(hugeDots[(5 * 32 + 10) * 4 + 3], 0.0f);

  const Recorder spline = recordOn(32, 12, [](Canvas& c) {
    c.splinePath({0, 1e9f, 5}, {0, 1e9f, 5}, 1, 1, 1, 1, 1, kSolid, 0, 0, false);
  });
  EXPECT_LE(spline.ops.size(), 2u * std::size_t(kMaxSegmentSamples));
  std::vector<float> xs, ys;
  routePoints(kCurved, 0, 0, 1e9f, 0, 0.5f, xs, ys);
  EXPECT_EQ(xs.size(), std::size_t(kMaxSegmentSamples) + 1);
}

} // namespace
} // namespace tarn::effects::tracer

namespace tarn::effects::tracer {
namespace {

// The ops each tile (row by row) is binned to, from the spans of its tile
// row, checking the layout on the way: row starts that never decrease,
// spans inside the tile columns, each op at most once a row and in
// recording order.
std::vector<std::vector<std::uint32_t>> opsPerTile(const DrawLists& lists) {
  const std::size_t tilesX = std::size_t(std::max(lists.params.tilesX, 0));
  const std::size_t rows = lists.rowStart.empty() ? 0 : lists.rowStart.size() - 1;
  std::vector<std::vector<std::uint32_t>> tiles(tilesX * rows);
  for (std::size_t ty = 0; ty < rows; ++ty) {
    EXPECT_LE(lists.rowStart[ty], lists.rowStart[ty + 1]);
    EXPECT_LE(lists.rowStart[ty + 1], lists.rowSpans.size());
    for (std::uint32_t k = lists.rowStart[ty]; k < lists.rowStart[ty + 1]; ++k) {
      const TileSpan& span = lists.rowSpans[k];
      if (k > lists.rowStart[ty]) {
        EXPECT_LT(lists.rowSpans[k - 1].op, span.op);
      }
      EXPECT_LE(span.first, span.last);
      EXPECT_LT(span.last, tilesX);
      for (std::uint32_t tx = span.first; tx <= span.last && tx < tilesX; ++tx)
        tiles[ty * tilesX + tx].push_back(span.op);
    }
  }
  return tiles;
}

// Per tile, the ops of `r` that reach it when each is binned alone (on one
// thread), in recording order.
std::vector<std::vector<std::uint32_t>> opsPerTileBinnedAlone(const Recorder& r, int W, int H,
                                                              int ox, int oy, int cw, int ch) {
  const std::size_t tiles = std::size_t((cw + 15) / 16) * std::size_t((ch + 15) / 16);
  std::vector<std::vector<std::uint32_t>> expected(tiles);
  core::setParallelThreadCount(1);
  for (std::size_t i = 0; i < r.ops.size(); ++i) {
    Recorder alone;
    alone.ops = {r.ops[i]};
    alone.bounds = {r.bounds[i]};
    alone.aux = r.aux;
    const auto one = opsPerTile(binOps(alone, W, H, ox, oy, cw, ch));
    EXPECT_EQ(one.size(), tiles);
    for (std::size_t t = 0; t < std::min(tiles, one.size()); ++t)
      if (!one[t].empty()) expected[t].push_back(std::uint32_t(i));
  }
  return expected;
}

// The tiles (column, row) that list op `index`.
std::vector<std::pair<int, int>> tilesOf(const DrawLists& lists, std::uint32_t index) {
  std::vector<std::pair<int, int>> tiles;
  const int tilesX = lists.params.tilesX;
  const auto perTile = opsPerTile(lists);
  for (std::size_t t = 0; t < perTile.size(); ++t)
    for (std::uint32_t op : perTile[t])
      if (op == index) tiles.emplace_back(int(t) % tilesX, int(t) / tilesX);
  return tiles;
}

TEST(TracerDrawPass, BinsOpsIntoTheTilesTheyTouch) {
  const Recorder r = recordOn(64, 48, [](Canvas& c) {
    c.line(2, 8, 60, 8, 1, 1, 1, 1, 1);            // across one tile row
    c.line(-500, -500, -400, -400, 1, 1, 1, 1, 1); // off the canvas
    c.line(1, 1, 63, 47, 1, 1, 1, 1, 1);           // the diagonal: not every tile of its box
    c.strokeRect(4, 4, 60, 44, 1, 1, 1, 1, 1, 0);  // an outline leaves its inside out
    c.dot(40, 20, 2, 1, 1, 1, 1);
  });
  const DrawLists lists = binOps(r, 70, 50, 3, 1, 64, 48);
  EXPECT_EQ(lists.params.tilesX, 4);
  ASSERT_EQ(lists.rowStart.size(), 3u + 1u);
  using Tiles = std::vector<std::pair<int, int>>;
  EXPECT_EQ(tilesOf(lists, 0), (Tiles{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_TRUE(tilesOf(lists, 1).empty());
  const Tiles diagonal = tilesOf(lists, 2);
  EXPECT_LT(diagonal.size(), 12u);
  for (auto [tx, ty] : Tiles{{0, 0}, {1, 0}, {2, 1}, {3, 2}})
    EXPECT_NE(std::find(diagonal.begin(), diagonal.end(), std::make_pair(tx, ty)), diagonal.end());
  // An outline is binned from its first piece to its last in each row (the
  // draw pass visits only its pieces' columns there): all 12 tiles, each row
  // once.
  EXPECT_EQ(tilesOf(lists, 3).size(), 12u);
  EXPECT_EQ(tilesOf(lists, 4), (Tiles{{2, 1}}));
  EXPECT_EQ(lists.rowSpans.size(), 1u + 3u + 3u + 1u); // one span per op and tile row
  EXPECT_EQ(lists.params.maskAt, std::int32_t(r.aux.size()));

  const DrawLists empty = binOps(Recorder{}, 8, 8, 0, 0, 8, 8);
  EXPECT_EQ(empty.ops.size(), 1u);
  EXPECT_EQ(empty.ops[0].kind, 0u);
  EXPECT_EQ(empty.aux.size(), 1u);
  EXPECT_EQ(empty.rowSpans.size(), 1u);
}

// Binning a long list is shared among threads: every tile must still list
// exactly the ops that reach it when binned alone, in recording order, and
// the ops and side data must come through whole.
TEST(TracerDrawPass, BinsALongListAsEachOpAlone) {
  const Recorder r = recordOn(200, 150, [](Canvas& c) {
    for (int i = 0; i < 90; ++i) {
      const float a = float(i) * 0.07f;
      c.line(100, 75, 100 + 120 * std::cos(a), 75 + 90 * std::sin(a), float(i % 4) * 0.8f + 0.3f, 1,
             1, 1, 0.5f);
    }
    for (int i = 0; i < 40; ++i) {
      const float x = float(i % 8) * 25, y = float(i / 8) * 30;
      c.strokeRect(x, y, x + 20 + float(i % 3), y + 22, 1 + float(i % 2), 1, 0, 0, 1, 0);
      c.dot(x + 10, y + 10, 1.5f + float(i % 5), 0, 1, 0, 1);
    }
    c.ring(60, 60, 30, 2, 0, 0, 1, 1);
  });
  ASSERT_GT(r.ops.size(), 150u);
  const int W = 210, H = 160, ox = 4, oy = 6, cw = 200, ch = 150;
  const auto expected = opsPerTileBinnedAlone(r, W, H, ox, oy, cw, ch);
  const std::size_t tiles = expected.size();
  for (int threads : {1, 3, 8}) {
    core::setParallelThreadCount(threads);
    const DrawLists lists = binOps(r, W, H, ox, oy, cw, ch);
    ASSERT_EQ(lists.rowStart.size(), std::size_t((ch + 15) / 16) + 1) << threads;
    const auto listed = opsPerTile(lists);
    ASSERT_EQ(listed.size(), tiles);
    for (std::size_t t = 0; t < tiles; ++t)
      ASSERT_EQ(listed[t], expected[t]) << threads << " threads, tile " << t;
    EXPECT_EQ(lists.aux, r.aux) << threads;
    ASSERT_EQ(lists.ops.size(), r.ops.size()) << threads;
    EXPECT_EQ(std::memcmp(lists.ops.data(), r.ops.data(), r.ops.size() * sizeof(Op)), 0);
    // Taking the recorder's lists gives the same as copying them.
    const DrawLists taken = binOps(Recorder(r), W, H, ox, oy, cw, ch);
    EXPECT_EQ(taken.rowSpans, lists.rowSpans) << threads;
    EXPECT_EQ(taken.rowStart, lists.rowStart) << threads;
    EXPECT_EQ(taken.aux, lists.aux) << threads;
  }
  core::setParallelThreadCount(0);
}

// Canvases of every shape bin as each op binned alone does: none, one
// tile, one tile row or column, ragged edges, ops partly or wholly off the
// canvas, on one thread, two and eight.
TEST(TracerDrawPass, BinsEveryCanvasShapeAsEachOpAlone) {
  const Recorder r = recordOn(300, 300, [](Canvas& c) {
    for (int i = 0; i < 70; ++i) {
      const float a = float(i) * 0.09f;
      c.line(20, 15, 20 + 260 * std::cos(a), 15 + 250 * std::sin(a), 1 + float(i % 3), 1, 1, 1, 1);
    }
    for (int i = 0; i < 12; ++i)
      c.strokeRect(float(i * 23) - 30, float(i * 19) - 20, float(i * 23) + 5, float(i * 19) + 9, 2,
                   1, 0, 0, 1, 0);
    c.dot(-50, -50, 4, 0, 1, 0, 1); // off every canvas
  });
  const struct {
    int cw, ch;
  } cases[] = {{0, 0}, {1, 1}, {16, 16}, {17, 5}, {5, 170}, {250, 16}, {121, 77}, {300, 300}};
  for (const auto& c : cases) {
    const auto expected = opsPerTileBinnedAlone(r, c.cw + 3, c.ch + 2, 1, 1, c.cw, c.ch);
    const std::size_t tiles = expected.size();
    for (int threads : {1, 2, 8}) {
      core::setParallelThreadCount(threads);
      const DrawLists lists = binOps(r, c.cw + 3, c.ch + 2, 1, 1, c.cw, c.ch);
      const std::size_t rows = std::size_t((c.ch + 15) / 16);
      ASSERT_EQ(lists.rowStart.size(), rows + 1) << c.cw << "x" << c.ch;
      EXPECT_EQ(lists.rowStart[0], 0u);
      EXPECT_EQ(lists.rowSpans.size(), std::max<std::size_t>(1, lists.rowStart[rows]));
      const auto listed = opsPerTile(lists);
      ASSERT_EQ(listed.size(), tiles);
      for (std::size_t t = 0; t < tiles; ++t)
        ASSERT_EQ(listed[t], expected[t]) << c.cw << "x" << c.ch << ", " << threads << " threads";
    }
  }
  core::setParallelThreadCount(0);
}

// Glyph masks placed by writeAux after binning give the side data binning
// them into aux gives, float for float, with the glyph ops pointing at their
// own masks, whatever lies around them (boxes, the mask base, nothing).
TEST(TracerDrawPass, GlyphMasksPlacedLaterEqualThoseBinnedIntoAux) {
  const std::vector<float> small = {0.25f, 0.5f, 1, 0.75f, 0, 0.125f};
  std::vector<float> large(37 * 11);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = float(i % 9) / 8.0f;
  const struct {
    const char* name;
    int glyphs;
    bool boxes, maskBase;
  } cases[] = {
      {"no glyphs", 0, true, false},      {"glyphs alone", 5, false, false},
      {"between boxes", 40, true, false}, {"with the mask base", 3, true, true},
      {"one glyph", 1, false, false},
  };
  for (const auto& c : cases) {
    Recorder r;
    for (int i = 0; i < c.glyphs; ++i) {
      const std::vector<float>& mask = i % 2 ? large : small;
      const float w = i % 2 ? 37 : 3, h = i % 2 ? 11 : 2;
      if (c.boxes) {
        const BoxPiece piece{float(i), 1, float(i) + 4, 3};
        r.recordBoxes(&piece, 1, 1, 0, 0, 1);
      }
      r.recordGlyph(mask.data(), std::uint32_t(mask.size()), float(2 * i), 5, w, h, 1, 1, 1, 1,
                    2 * i, 5, 2 * i + int(w) - 1, 5 + int(h) - 1);
    }
    if (c.maskBase) {
      r.base = kBaseMask;
      r.mask = {1, 0, 0, 1};
      r.maskWidth = r.maskHeight = 2;
    }
    for (int threads : {1, 8}) {
      core::setParallelThreadCount(threads);
      const DrawLists inAux = binOps(Recorder(r), 90, 40, 0, 0, 90, 40, Glyphs::InAux);
      const DrawLists later = binOps(Recorder(r), 90, 40, 0, 0, 90, 40, Glyphs::Later);
      ASSERT_EQ(auxFloats(later), inAux.aux.size()) << c.name;
      std::vector<float> written(auxFloats(later), -1.0f);
      writeAux(later, written.data());
      EXPECT_EQ(written, inAux.aux) << c.name << " on " << threads << " threads";
      // Written while binning, into a buffer of the size known before it.
      ASSERT_EQ(auxFloats(r), inAux.aux.size()) << c.name;
      std::vector<float> whileBinning(auxFloats(r), -1.0f);
      const DrawLists oneJob = binOps(Recorder(r), 90, 40, 0, 0, 90, 40, whileBinning.data());
      EXPECT_EQ(whileBinning, inAux.aux) << c.name << " on " << threads << " threads";
      EXPECT_EQ(oneJob.rowStart, inAux.rowStart) << c.name;
      EXPECT_EQ(oneJob.rowSpans, inAux.rowSpans) << c.name;
      ASSERT_EQ(oneJob.ops.size(), inAux.ops.size()) << c.name;
      EXPECT_EQ(std::memcmp(oneJob.ops.data(), inAux.ops.data(), oneJob.ops.size() * sizeof(Op)), 0)
          << c.name;
      ASSERT_EQ(later.ops.size(), inAux.ops.size()) << c.name;
      EXPECT_EQ(std::memcmp(later.ops.data(), inAux.ops.data(), later.ops.size() * sizeof(Op)), 0)
          << c.name;
      // Each glyph op reads its own mask there.
      int glyph = 0;
      for (const Op& op : inAux.ops) {
        if (op.kind != kOpGlyph) continue;
        const std::vector<float>& mask = glyph++ % 2 ? large : small;
        ASSERT_LE(op.aux + mask.size(), inAux.aux.size()) << c.name;
        EXPECT_TRUE(std::equal(mask.begin(), mask.end(), inAux.aux.begin() + op.aux)) << c.name;
      }
      EXPECT_EQ(glyph, c.glyphs) << c.name;
      if (c.maskBase) {
        EXPECT_EQ(std::vector<float>(inAux.aux.begin() + inAux.params.maskAt,
                                     inAux.aux.begin() + inAux.params.maskAt + 4),
                  r.mask)
            << c.name;
      }
    }
  }
  core::setParallelThreadCount(0);
}

} // namespace
} // namespace tarn::effects::tracer
