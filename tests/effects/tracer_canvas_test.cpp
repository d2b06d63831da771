/*
 * Checks how shapes and text become pixels on a small canvas of four floats per pixel, and how the
 * same calls become draw ops. Most tests draw on a canvas from canvasOf() and read alpha back,
 * since alpha alone tells which pixels a shape covered and how strongly. Once a canvas has a
 * recorder, its drawing calls leave the pixels alone and append to the recorder's ops, bounds and
 * aux instead, so tests of both paths set the recorder only after the pixel check. Text depends on
 * hooks shared by the whole process, which the StubText fixture installs before each of its tests
 * and clears afterwards.
 */
#include "effects/tracer_canvas.h"
#include "effects/tracer_coverage.h"
#include "effects/tracer_draw_list.h"
#include "services/text_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tarn::effects::tracer {
namespace {

Canvas canvasOf(int w, int h) {
  Canvas c;
  c.reset(w, h);
  return c;
}

float canvasAlphaAt(Canvas& c, int x, int y) {
  return c.at(x, y)[3];
}

// Pixels of the canvas whose alpha is not 0, with their alpha.
std::vector<std::pair<int, float>> touched(Canvas& c) {
  // The scan runs row by row, so the first entry is the topmost touched pixel and, within its row,
  // the leftmost. The comparison with 0 is exact: even the faintest stray coverage is listed.
  std::vector<std::pair<int, float>> out;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (canvasAlphaAt(c, x, y) != 0) out.emplace_back(y * c.width + x, canvasAlphaAt(c, x, y));
  return out;
}

// The expected alphas fit a coverage of half the thickness plus 0.5 minus the distance from the
// pixel centre to the line, held within 0 and 1. On row 5 the distance is 0: thickness 1 gives 1,
// thickness 0.5 gives 0.25 + 0.5 = 0.75. At thickness 3 the rows 4 and 6, at distance 1, get 1.5 +
// 0.5 - 1 = 1, hence a largest alpha of 1 outside the checked run.
TEST(TracerCanvas, LineCoverage) {
  const struct {
    const char* name;
    float x0, y0, x1, y1, thickness;
    int row;            // the row fully checked
    float rowAlpha;     // alpha of columns 2 … 7 of that row
    float maxElsewhere; // largest alpha outside that run
  } cases[] = {
      {"1 px through centres", 2, 5.5f, 8, 5.5f, 1, 5, 1.0f, 0.0f},
      {"0.5 px through centres", 2, 5.5f, 8, 5.5f, 0.5f, 5, 0.75f, 0.0f},
      {"3 px covers three rows", 2, 5.5f, 8, 5.5f, 3, 5, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    Canvas canvas = canvasOf(12, 12);
    canvas.line(c.x0, c.y0, c.x1, c.y1, c.thickness, 1, 0.5f, 0.25f, 1);
    float elsewhere = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        // The line runs from x = 2 to x = 8, and the pixel centres between these ends are 2.5 to
        // 7.5, which are columns 2 to 7.
        if (y == c.row && x >= 2 && x <= 7) {
          EXPECT_FLOAT_EQ(canvasAlphaAt(canvas, x, y), c.rowAlpha) << c.name << " x " << x;
        } else {
          elsewhere = std::max(elsewhere, canvasAlphaAt(canvas, x, y));
          // Flat ends: nothing beside the end points.
          if (x < 2 || x > 7) {
            EXPECT_EQ(canvasAlphaAt(canvas, x, y), 0.0f) << c.name << " " << x;
          }
        }
      }
    EXPECT_FLOAT_EQ(elsewhere, c.maxElsewhere) << c.name;
  }
}

// The row blend, four pixels at a time, against line() and over() taken one
// pixel at a time over a background that differs in every channel: every
// pixel of the run, including the ragged end of runs not a multiple of
// four, must come out with the same bits, and nothing beside the run may
// change.
TEST(TracerCanvas, LineRowMatchesPixelByPixelBlend) {
  const struct {
    const char* name;
    float x0, y0, x1, y1, thickness, alpha;
  } cases[] = {
      {"shallow", -3.25f, 2.1f, 41.5f, 6.7f, 2, 1},
      {"steep, half opacity", 9.4f, -2, 13.1f, 30, 1.5f, 0.5f},
      {"thin diagonal", 0.3f, 0.2f, 25.7f, 19.9f, 0.6f, 0.8f},
      {"thick, ends inside the run", 6.5f, 4.5f, 14.5f, 9.5f, 5.5f, 0.9f},
      {"weight below the cut", 0, 4.5f, 40, 4.5f, 3, 5e-7f},
      {"reversed direction", 38, 12.2f, 1.5f, 3.3f, 2.5f, 0.7f},
  };
  constexpr int kWidth = 48, kRows = 24;
  for (const auto& c : cases) {
    // The geometry is prepared once per case and shared by both ways of blending, so a difference
    // can only come from the row code. An empty geometry would make the comparison pointless,
    // hence the assertion.
    const coverage::LineGeom g = coverage::prepareLine(c.x0, c.y0, c.x1, c.y1, c.thickness);
    ASSERT_FALSE(g.empty) << c.name;
    for (int y = 0; y < kRows; ++y)
      for (int first = 0; first < 5; ++first)
        for (int count = 1; count <= 13; ++count) {
          // Both ends are inclusive. Counts 1 to 13 give runs of up to three whole groups of four
          // with 0 to 3 pixels left over, and starting columns 0 to 4 shift the run against any
          // alignment in memory.
          const int last = first + count - 1;
          std::vector<float> background(std::size_t(kWidth) * 4);
          for (std::size_t i = 0; i < background.size(); ++i)
            background[i] = float((i * 37 + std::size_t(y) * 11) % 101) / 101.0f;
          std::vector<float> expected = background, row = background;
          for (int x = first; x <= last; ++x) {
            // Coverage is taken at the pixel centre, hence the added 0.5. The condition below
            // repeats the cut that the row code must apply too: in the "weight below the cut" case
            // the weight is at most 5e-7, under 1e-6, so the background has to stay as it was.
            const float cover = coverage::line(g, float(x) + 0.5f, float(y) + 0.5f);
            const float w = c.alpha * cover;
            if (cover > 0 && w > 1e-6f)
              coverage::over(expected.data() + 4 * x, 0.9f, 0.3f, 0.6f, w);
          }
          // The pointer addresses the first pixel of the run, not the start of the row, while
          // first and last are canvas columns.
          coverage::lineRow(g, 0.9f, 0.3f, 0.6f, c.alpha, row.data() + 4 * first, first, last, y);
          // Comparing the bytes of the whole row covers the pixels on both sides of the run as
          // well, and tells 0 from -0, which a float comparison would not.
          ASSERT_EQ(std::memcmp(row.data(), expected.data(), row.size() * sizeof(float)), 0)
              << c.name << " row " << y << " columns " << first << " … " << last;
        }
  }
}

TEST(TracerCanvas, DotsRingsAndBlending) {
  Canvas dot = canvasOf(7, 7);
  // Pixel (3, 3) has its centre at (3.5, 3.5), exactly the dot's centre. With radius 0.5 the
  // neighbouring centres, 1 pixel away, must get nothing.
  dot.dot(3.5f, 3.5f, 0.5f, 0.2f, 0.4f, 0.6f, 1);
  ASSERT_EQ(touched(dot).size(), 1u);
  EXPECT_EQ(touched(dot)[0].first, 3 * 7 + 3);
  const float* p = dot.at(3, 3); // opaque colour replaces the pixel
  EXPECT_FLOAT_EQ(p[0], 0.2f);
  EXPECT_FLOAT_EQ(p[1], 0.4f);
  EXPECT_FLOAT_EQ(p[2], 0.6f);
  EXPECT_FLOAT_EQ(p[3], 1.0f);

  // Half-transparent red over that pixel: premultiplied source-over.
  dot.blendPx(3, 3, 1, 0, 0, 0.5f);
  // The colour is passed unmultiplied and weighted by its alpha while blending: red becomes 0.2 ×
  // 0.5 + 1 × 0.5 = 0.6, green 0.4 × 0.5 = 0.2, and alpha 1 × 0.5 + 0.5 = 1. The pointer p still
  // reads the live pixel, because the canvas has not been reset since.
  EXPECT_FLOAT_EQ(p[0], 0.2f * 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(p[1], 0.4f * 0.5f);
  EXPECT_FLOAT_EQ(p[3], 1.0f);

  Canvas ring = canvasOf(21, 21);
  ring.ring(10.5f, 10.5f, 6, 1, 1, 1, 1, 1);
  // The centre of pixel (16, 10) is (16.5, 10.5), exactly the radius of 6 from the ring's centre.
  // Pixel (19, 10) below lies at distance 9, well outside the 1 pixel stroke.
  EXPECT_FLOAT_EQ(canvasAlphaAt(ring, 16, 10), 1.0f); // on the circle
  EXPECT_EQ(canvasAlphaAt(ring, 10, 10), 0.0f);       // the middle stays open
  EXPECT_EQ(canvasAlphaAt(ring, 19, 10), 0.0f);

  Canvas clear = canvasOf(5, 5);
  clear.fillRect(0, 0, 5, 5, 1, 1, 1, 0);
  EXPECT_TRUE(touched(clear).empty());
}

TEST(TracerCanvas, StrokedRectangles) {
  // Half alpha shows any pixel covered twice (it would reach 0.75).
  Canvas block = canvasOf(20, 20);
  // The sides are 2 pixels apart but the stroke reaches 3 to either side of each, so they overlap
  // and close the middle. The result must be one solid block from 10 - 3 = 7 to 12 + 3 = 15,
  // blended once.
  block.strokeRect(12, 12, 10, 10, 6, 1, 1, 1, 0.5f, 0); // corners in any order
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 7 && x < 15 && y >= 7 && y < 15;
      ASSERT_FLOAT_EQ(canvasAlphaAt(block, x, y), inside ? 0.5f : 0.0f) << x << "," << y;
    }

  // Returns the pixels of one box stroked with the given corner length, so that outlines can be
  // compared exactly. The box is 20 by 10; a corner length of 0 or less stands for the full
  // outline.
  const auto outline = [](float corner) {
    Canvas c = canvasOf(30, 30);
    c.strokeRect(5, 5, 25, 15, 2, 1, 1, 1, 1, corner);
    return c.pixels;
  };
  const std::vector<float> whole = outline(0);
  EXPECT_EQ(outline(10.5f), whole); // arms longer than half the short side meet
  EXPECT_EQ(outline(100), whole);
  EXPECT_EQ(outline(-1), whole);
  Canvas arms = canvasOf(30, 30);
  arms.strokeRect(5, 5, 25, 15, 2, 1, 1, 1, 1, 3);
  // The 2 pixel stroke is centred on the edge y = 5 and so covers rows 4 and 5. Row 4 therefore
  // shows the arms along the top side.
  EXPECT_FLOAT_EQ(canvasAlphaAt(arms, 6, 4), 1.0f);  // top-left arm
  EXPECT_EQ(canvasAlphaAt(arms, 15, 4), 0.0f);       // middle of the top side left out
  EXPECT_FLOAT_EQ(canvasAlphaAt(arms, 15, 5), 0.0f); // and not doubled elsewhere
  EXPECT_FLOAT_EQ(canvasAlphaAt(arms, 23, 4), 1.0f); // top-right arm
}

// A segment is drawn as level and upright bars with the bend halfway. From (2.5, 2.5) to (12.5,
// 12.5) it runs level to x = 7.5, down to y = 12.5, then level again. The dark pixels are those
// another route would light: (2, 7) if it began upright, (12, 4) if it turned only at the far end.
// In the nearly level case, (8, 6) stays dark because the bar keeps the first point's height
// instead of sloping.
TEST(TracerCanvas, CircuitSegments) {
  const struct {
    const char* name;
    float x0, y0, x1, y1;
    std::vector<std::pair<int, int>> lit, dark;
  } cases[] = {
      {"nearly level: one bar", 2, 5.5f, 14, 6.3f, {{2, 5}, {13, 5}}, {{8, 6}, {8, 4}}},
      {"equal sides: horizontal first",
       2.5f,
       2.5f,
       12.5f,
       12.5f,
       {{3, 2}, {7, 7}, {12, 12}},
       {{2, 7}, {12, 4}}},
      {"tall: vertical first", 3.5f, 1, 6.5f, 15, {{3, 3}, {5, 8}, {6, 13}}, {{6, 3}, {3, 13}}},
  };
  for (const auto& c : cases) {
    Canvas canvas = canvasOf(16, 16);
    canvas.circuitSegment(c.x0, c.y0, c.x1, c.y1, 1, 1, 1, 1, 1);
    // The limit lies just under one half because a bar may fall between two rows: the tall case
    // crosses at y = 8, so rows 7 and 8 each get half coverage.
    for (auto [x, y] : c.lit)
      EXPECT_GT(canvasAlphaAt(canvas, x, y), 0.49f) << c.name << " " << x << "," << y;
    for (auto [x, y] : c.dark)
      EXPECT_EQ(canvasAlphaAt(canvas, x, y), 0.0f) << c.name << " " << x << "," << y;
    for (auto [i, a] : touched(canvas))
      EXPECT_LE(a, 1.0f) << c.name << " " << i;
  }
}

// Text services that lay out `advance` pixels per character and cover a
// rectangle of the text's width and the size's height.
class StubText : public ::testing::Test {
protected:
  static constexpr float kAdvance = 5;
  // The hooks give known sizes without a real font: "ab" is 10 pixels wide and as tall as the font
  // size, with full coverage throughout. The text "fail" stands for a mask that cannot be made.
  void SetUp() override {
    services::TextHooks hooks;
    hooks.width = [](const services::TextFont&, float, const std::string& t) {
      return kAdvance * float(t.size());
    };
    hooks.mask = [](const services::TextFont&, float size, const std::string& t,
                    services::TextMask& m) {
      if (t == "fail") return false;
      m.x = 0;
      m.y = 0;
      m.width = int(kAdvance) * int(t.size());
      m.height = int(size);
      m.advance = kAdvance * float(t.size());
      m.coverage.assign(std::size_t(m.width * m.height), 1.0f);
      return true;
    };
    services::setTextHooks(std::move(hooks));
  }
  // Without this, later tests in the same process would still get the stub's text.
  void TearDown() override { services::setTextHooks({}); }
  services::TextFont font{"Mono", "Regular"};
};

// Justification 0 starts the text at x, 1 centres it on x and 2 ends it there: with 10 pixels of
// text at x = 20 the first columns are 20, 15 and 10. The case at 20.3 shows that the start lands
// on a whole pixel, since the edge columns must be fully covered or empty.
TEST_F(StubText, TextPlacementAndRefusals) {
  const struct {
    int justification;
    float x;
    int firstColumn; // the text spans 10 pixels from here
  } cases[] = {{0, 20.3f, 20}, {1, 20, 15}, {2, 20, 10}};
  for (const auto& c : cases) {
    Canvas canvas = canvasOf(40, 10);
    canvas.text(&font, 4, c.x, 3, c.justification, 1, 1, 1, 1, "ab");
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= c.firstColumn && x < c.firstColumn + 10;
      EXPECT_EQ(canvasAlphaAt(canvas, x, 4), inside ? 1.0f : 0.0f) << c.justification << " " << x;
    }
  }
  const struct {
    const char* name;
    const services::TextFont* font;
    float size;
    std::string text;
  } refused[] = {{"size below 1", &font, 0.5f, "ab"},
                 {"empty", &font, 4, ""},
                 {"no font", nullptr, 4, "ab"},
                 {"mask fails", &font, 4, "fail"}};
  for (const auto& r : refused) {
    Canvas canvas = canvasOf(20, 10);
    Recorder recorder;
    canvas.text(r.font, r.size, 2, 2, 0, 1, 1, 1, 1, r.text);
    EXPECT_TRUE(touched(canvas).empty()) << r.name;
    // The same refusals must hold when recording, including the failed mask: no op may be left
    // behind for text that has no pixels.
    canvas.recorder = &recorder;
    canvas.text(r.font, r.size, 2, 2, 0, 1, 1, 1, 1, r.text);
    EXPECT_TRUE(recorder.ops.empty()) << r.name;
  }
}

// A canvas drawn band by band gets the pixels of the canvas drawn whole, and
// a band leaves every row outside it alone.
TEST_F(StubText, BandsDrawOnlyTheirRowsAndTogetherTheWhole) {
  // Every band replays this whole sequence. The shapes overlap and many are translucent, so the
  // outcome depends on their order, and edges at fractional rows cross the cuts. The dashes must
  // keep their phase along the polyline even where a band shows only part of it.
  const std::function<void(Canvas&)> draw = [this](Canvas& c) {
    c.line(-3, 2.5f, 41, 27.25f, 2.5f, 1, 0.5f, 0.25f, 0.8f);
    c.line(20.5f, -5, 20.5f, 40, 1, 0.2f, 0.9f, 0.4f, 1);
    c.dot(9.25f, 14.5f, 3.5f, 0.3f, 0.3f, 1, 0.7f);
    c.ring(30, 16, 6, 1.5f, 1, 1, 0, 1);
    c.strokeRect(4.5f, 6.25f, 35, 23.5f, 2, 1, 1, 1, 0.6f, 0);
    c.fillRect(12, 15.5f, 27.75f, 21, 0, 0, 0, 0.5f);
    c.text(&font, 6, 8, 11, 0, 1, 1, 1, 1, "abc");
    c.polyline({2, 38, 30}, {29, 4, 28}, 1.5f, 1, 0, 1, 1, kDashed, 4, 3);
  };
  Canvas whole = canvasOf(40, 30);
  draw(whole);
  const struct {
    std::vector<int> cuts; // band edges from row 0 to row 30
  } cases[] = {{{0, 30}}, {{0, 13, 30}}, {{0, 1, 2, 15, 29, 30}}, {{0, 7, 8, 9, 22, 30}}};
  for (const auto& c : cases) {
    Canvas banded = canvasOf(40, 30);
    for (std::size_t i = 0; i + 1 < c.cuts.size(); ++i) {
      const int first = c.cuts[i], last = c.cuts[i + 1];
      // Taken anew for each band, because the rows of earlier bands are already drawn and must
      // survive the later ones.
      const std::vector<float> before = banded.pixels;
      // The band draws into the pixels of the canvas it came from, as the comparisons with
      // banded.pixels below rely on, and it keeps the full canvas's coordinates.
      Canvas band = banded.band(first, last);
      draw(band);
      for (int y = 0; y < 30; ++y) {
        if (y >= first && y < last) continue;
        const std::size_t row = std::size_t(y) * 40 * 4;
        ASSERT_TRUE(std::equal(before.begin() + long(row), before.begin() + long(row + 160),
                               banded.pixels.begin() + long(row)))
            << "band " << first << "-" << last << " touched row " << y;
      }
    }
    EXPECT_EQ(banded.pixels, whole.pixels) << c.cuts.size() - 1 << " bands";
  }
  // Guards against a comparison of two nearly blank canvases, which would pass without proving
  // anything.
  EXPECT_GT(touched(whole).size(), 400u);
}

// Geometry far outside the canvas or not finite: the frame finishes, inside
// pixels are those of the same figure drawn nearby.
TEST(TracerCanvas, FarAndNonFiniteGeometry) {
  Canvas far = canvasOf(32, 12);
  far.line(-1e8f, 5.5f, 1e8f, 5.5f, 1, 1, 1, 1, 1);
  Canvas near = canvasOf(32, 12);
  near.line(-10, 5.5f, 50, 5.5f, 1, 1, 1, 1, 1);
  EXPECT_EQ(far.pixels, near.pixels);

  Canvas diagonal = canvasOf(32, 12);
  diagonal.line(0, 0, 1e8f, 1e8f, 2, 1, 1, 1, 1);
  // The centre of pixel (5, 5) lies on the diagonal. The check is looser than equality to leave
  // room for rounding with an end point at 1e8.
  EXPECT_GT(canvasAlphaAt(diagonal, 5, 5), 0.9f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::function<void(Canvas&)> refused[] = {
      [&](Canvas& c) { c.line(nan, 1, 5, 5, 1, 1, 1, 1, 1); },
      [&](Canvas& c) { c.line(1, 1, inf, 5, 1, 1, 1, 1, 1); },
      [&](Canvas& c) { c.dot(4, 4, inf, 1, 1, 1, 1); },
      [&](Canvas& c) { c.ring(nan, 4, 3, 1, 1, 1, 1, 1); },
      [&](Canvas& c) { c.fillRect(0, 0, inf, 5, 1, 1, 1, 1); },
      [&](Canvas& c) { c.strokeRect(0, 0, 5, 5, nan, 1, 1, 1, 1, 0); },
      [&](Canvas& c) { c.circuitSegment(0, 0, 5, nan, 1, 1, 1, 1, 1); },
      [&](Canvas& c) {
        // The first segment is finite, yet one bad point refuses the whole polyline, so not even
        // that segment may be drawn or recorded.
        c.polyline({0, 5, inf}, {0, 5, 5}, 1, 1, 1, 1, 1, kSolid, 0, 0);
      },
      [&](Canvas& c) { c.coordAxes(0, 0, inf, 5, 2, 2, 1, 1, 1, 1, 1); },
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    Canvas canvas = canvasOf(8, 8);
    Recorder recorder;
    refused[i](canvas);
    EXPECT_TRUE(touched(canvas).empty()) << i;
    canvas.recorder = &recorder;
    refused[i](canvas);
    EXPECT_TRUE(recorder.ops.empty()) << i;
  }
}

// Bounds are left, top, right and bottom in whole pixels, rounded outwards. Lines, dots and rings
// get one extra pixel: the first line, 2 thick, reaches 1 + 1 = 2 beyond its end points, giving 0,
// 1, 9, 5. Boxes get none: the stroke's outer edge at 1.5 becomes 1. Bounds may lie wholly off the
// canvas, as the dot's do.
TEST(TracerDrawList, PrimitivesRecordOpsWithUnclippedBounds) {
  Canvas canvas = canvasOf(10, 10);
  Recorder recorder;
  canvas.recorder = &recorder;
  canvas.line(2, 3, 7, 3, 2, 0.1f, 0.2f, 0.3f, 0.4f);
  canvas.dot(-20, 4, 3, 1, 1, 1, 1);
  canvas.ring(5, 5, 4, 2, 1, 1, 1, 1);
  canvas.fillRect(8, 9, 1, 2, 1, 1, 1, 1);
  canvas.strokeRect(2, 2, 8, 8, 1, 1, 1, 1, 1, 2);
  // An end at 3e9 does not fit a 32-bit integer, so the bound must stop at INT_MAX, or at INT_MIN
  // for the mirrored line.
  canvas.line(0, 0, 3e9f, 0, 1, 1, 1, 1, 1);
  canvas.line(0, 0, -3e9f, 0, 1, 1, 1, 1, 1);
  // Nothing to draw records nothing.
  canvas.line(4, 4, 4, 4, 1, 1, 1, 1, 1);
  canvas.dot(4, 4, 0, 1, 1, 1, 1);
  canvas.ring(4, 4, 3, 0, 1, 1, 1, 1);
  canvas.ring(4, 4, -1, 2, 1, 1, 1, 1);
  canvas.strokeRect(1, 1, 5, 5, 0, 1, 1, 1, 1, 0);
  canvas.circuitSegment(1, 1, 5, 5, -1, 1, 1, 1, 1);
  canvas.fillRect(1, 1, 1, 5, 1, 1, 1, 1);
  EXPECT_TRUE(
      std::none_of(canvas.pixels.begin(), canvas.pixels.end(), [](float v) { return v != 0; }));

  ASSERT_EQ(recorder.ops.size(), 7u);
  ASSERT_EQ(recorder.bounds.size(), 7u);
  const struct {
    std::uint32_t kind;
    std::array<std::int32_t, 4> bounds;
  } expected[] = {
      {kOpLine, {0, 1, 9, 5}},        {kOpDot, {-24, 0, -16, 8}}, {kOpRing, {-1, -1, 11, 11}},
      {kOpBoxes, {1, 2, 8, 9}},       {kOpBoxes, {1, 1, 9, 9}},   {kOpLine, {-2, -2, INT_MAX, 2}},
      {kOpLine, {INT_MIN, -2, 2, 2}},
  };
  for (std::size_t i = 0; i < recorder.ops.size(); ++i) {
    const Op& op = recorder.ops[i];
    EXPECT_EQ(op.kind, expected[i].kind) << i;
    EXPECT_EQ(recorder.bounds[i], expected[i].bounds) << i;
    EXPECT_EQ(op.occ, 0u) << i;
    EXPECT_EQ(op.occRef, 0.0f) << i;
    EXPECT_EQ(op.b[1], 0.0f);
  }
  // A line op keeps its end points in a, its thickness in b[0] and its colour in col.
  const Op& line = recorder.ops[0];
  EXPECT_EQ((std::vector<float>(line.a, line.a + 4)), (std::vector<float>{2, 3, 7, 3}));
  EXPECT_EQ(line.b[0], 2.0f);
  EXPECT_EQ((std::vector<float>(line.col, line.col + 4)),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  // The filled rectangle's corners arrive sorted; the corner stroke has 8 arms.
  EXPECT_EQ(recorder.ops[3].aux, 0u);
  EXPECT_EQ((std::vector<float>(recorder.aux.begin(), recorder.aux.begin() + 4)),
            (std::vector<float>{1, 2, 8, 9}));
  // For boxes, a[0] holds their number and aux the index of their first float in the recorder's
  // shared array, four floats to a box. The filled rectangle took floats 0 to 3, so the stroke's
  // arms start at 4 and the array ends at 4 + 8 × 4 = 36.
  EXPECT_EQ(recorder.ops[4].a[0], 8.0f);
  EXPECT_EQ(recorder.ops[4].aux, 4u);
  EXPECT_EQ(recorder.aux.size(), 4u + 8u * 4u);
}

} // namespace
} // namespace tarn::effects::tracer
