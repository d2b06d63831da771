/*
 * Checks text styling, text measuring and path geometry by building small layers, runs and paths
 * in memory and comparing results with values worked out by hand. Style runs are half-open byte
 * ranges into UTF-8 text, and vertex tangents are offsets from their vertex. The helpers supply
 * the inputs: partly set character styles, a square with sides of 10 and a star layer whose
 * properties feed starShapeAt and then starPath. The cases share no data except the process-wide
 * text metrics hook, which has to be cleared after use.
 */
#include "core/model/layer.h"
#include "core/model/layer_size.h"
#include "core/model/path_geometry.h"
#include "core/model/property_sets.h"
#include "core/model/text_style.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

CharStyle sized(double s) {
  CharStyle c;
  c.size = s;
  return c;
}

CharStyle red() {
  CharStyle c;
  c.color = Color{1, 0, 0, 1};
  return c;
}

TEST(TextStyleAt, FallbacksAndClippedRuns) {
  Layer l;
  l.kind = LayerKind::Text;
  l.contents = {makeProperty("text.source", "Source Text", std::string("Hello")),
                makeProperty("text.size", "Size", std::string("oops"))};
  // The run ends at 10 but "Hello" has 5 bytes, so the resolved run is cut to 2–5. The size
  // property holds a string, which reads as missing and yields the fallback of 96.
  l.charStyles = {{2, 10, red()}};
  const TextStyle s = textStyleAt(l, 0);
  EXPECT_EQ(s.font, "Arial");
  EXPECT_EQ(s.style, "Regular");
  EXPECT_EQ(s.size, 96);
  EXPECT_EQ(s.align, 1);
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0].begin, 2u);
  EXPECT_EQ(s.runs[0].end, 5u);
}

TEST(EditCharStyles, FillsGapsAndMerges) {
  std::vector<StyleRun> runs{{2, 4, red()}};
  // The edit covers 0–5 while a run exists only at 2–4. The gaps 0–2 and 4–5 must become runs of
  // their own, starting from an empty style, or their characters would miss the new size.
  editCharStyles(runs, 0, 5, [](CharStyle& c) { c.size = 20; });
  CharStyle redSized = red();
  redSized.size = 20;
  const std::vector<StyleRun> expected{{0, 2, sized(20)}, {2, 4, redSized}, {4, 5, sized(20)}};
  EXPECT_EQ(runs, expected);
  // Without the colour the three neighbours are equal and join into one run; equality of the
  // expected vectors relies on this merged form.
  editCharStyles(runs, 0, 5, [](CharStyle& c) { c.color.reset(); });
  EXPECT_EQ(runs, (std::vector<StyleRun>{{0, 5, sized(20)}}));
  // A style reset to empty leaves no run behind, so 0–5 splits around a hole at 1–3.
  editCharStyles(runs, 1, 3, [](CharStyle& c) { c = {}; });
  EXPECT_EQ(runs, (std::vector<StyleRun>{{0, 1, sized(20)}, {3, 5, sized(20)}}));
  editCharStyles(runs, 3, 3, [](CharStyle& c) { c = red(); }); // empty range
  EXPECT_EQ(runs.size(), 2u);
}

TEST(RemapCharStyles, InsertionDeletionAndMultiByteCharacters) {
  {
    std::vector<StyleRun> runs{{5, 6, red()}, {6, 11, sized(30)}};
    remapCharStyles(runs, "hello world", "hello XXXXworld");
    // The four new bytes take the style of byte 5 (red), the run moves by four.
    EXPECT_EQ(runs, (std::vector<StyleRun>{{5, 10, red()}, {10, 15, sized(30)}}));
  }
  {
    std::vector<StyleRun> runs{{2, 8, red()}};
    // The run 2–8 covers "cdefgh". Losing "def" leaves "cgh", three bytes, so it shrinks to 2–5.
    remapCharStyles(runs, "abcdefghijk", "abcghijk"); // bytes 3 … 5 removed
    EXPECT_EQ(runs, (std::vector<StyleRun>{{2, 5, red()}}));
  }
  {
    // "é" (C3 A9) replaced by "ê" (C3 AA): the change covers the whole character.
    std::vector<StyleRun> runs{{0, 1, sized(10)}, {1, 3, red()}};
    remapCharStyles(runs, "a\xC3\xA9z", "a\xC3\xAAz");
    EXPECT_EQ(runs, (std::vector<StyleRun>{{0, 1, sized(10)}, {1, 3, red()}}));
  }
}

TEST(MeasureText, EstimateWithoutHookAndInstalledMeasurer) {
  TextStyle s;
  s.text = "ab\ncdef";
  s.size = 100;
  const TextMetrics m = measureText(s);
  // The estimate takes the longest line: 4 characters × 0.55 × size 100 = 220. Ascent, descent and
  // line advance are 0.8, 0.2 and 1.2 times the size.
  EXPECT_DOUBLE_EQ(m.width, 220);
  EXPECT_EQ(m.lineCount, 2);
  EXPECT_DOUBLE_EQ(m.ascent, 80);
  EXPECT_DOUBLE_EQ(m.descent, 20);
  EXPECT_DOUBLE_EQ(m.lineAdvance, 120);
  EXPECT_TRUE(glyphBoxes(s).empty());
  setTextMetricsHook([](const TextStyle& st) {
    return TextMetrics{10.0 * st.text.size(), 7, 3, 12, 1};
  });
  // The hook counts the bytes of the whole text, line break included: 7 × 10 = 70.
  EXPECT_DOUBLE_EQ(measureText(s).width, 70);
  // An empty hook brings the estimate back. Leaving the hook installed would change the
  // measurements of later tests in the same process.
  setTextMetricsHook({});
  EXPECT_DOUBLE_EQ(measureText(s).width, 220);
  TextStyle runs;
  runs.size = 96;
  runs.runs = {{0, 1, sized(200)}};
  runs.runs[0].style.baselineShift = -30;
  runs.runs.push_back({1, 2, {}});
  runs.runs[1].style.baselineShift = 10;
  // The run's 200 beats the base size of 96. Shifts compare by magnitude, so -30 gives 30 and wins
  // over 10.
  EXPECT_DOUBLE_EQ(maxTextSize(runs), 200);
  EXPECT_DOUBLE_EQ(maxBaselineShift(runs), 30);
}

// Zero tangents make the segments between such vertices straight.
PathVertex pt(double x, double y) {
  return PathVertex{x, y, 0, 0, 0, 0, 0};
}

Path square(bool closed) {
  return Path{{pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)}, closed};
}

TEST(PathGeometry, MixBoundsAndSmoothing) {
  const Path four = square(true);
  Path five = four;
  five.vertices.push_back(pt(5, 5));
  // Paths with different vertex counts, or with one open and one closed, have no pairing to blend,
  // so halfway still gives the first path unchanged.
  EXPECT_EQ(mixPaths(four, five, 0.5), four);
  EXPECT_EQ(mixPaths(four, square(false), 0.5), four);
  Path moved = four;
  for (PathVertex& v : moved.vertices)
    v.x += 10;
  EXPECT_DOUBLE_EQ(mixPaths(four, moved, 0.5).vertices[0].x, 5);

  const Bounds line = pathBounds(Path{{pt(1, 2), pt(4, -3)}, false});
  EXPECT_EQ(line, (Bounds{1, -3, 4, 2, false}));
  // Control points bulge to y = 10; the curve itself peaks at 7.5.
  Path bulge{{PathVertex{0, 0, 0, 0, 0, 10, 0}, PathVertex{10, 0, 0, 10, 0, 0, 0}}, false};
  // The control heights are 0, 10, 10, 0. At the middle of the curve the inner two weigh 3/8 each:
  // 3.75 + 3.75 = 7.5.
  EXPECT_DOUBLE_EQ(pathBounds(bulge).maxY, 7.5);
  EXPECT_TRUE(pathBounds(Path{}).empty);
  EXPECT_EQ(boundsSize(Bounds{}), (Vec2{0, 0}));

  const Path smooth = autoSmooth(Path{{pt(0, 0), pt(10, 0), pt(20, 10)}, false});
  // End vertices take a third of the way to their only neighbour. The middle one takes a sixth of
  // the vector between its neighbours, (20, 10) / 6, with the incoming tangent mirrored so the
  // curve passes without a kink.
  EXPECT_NEAR(smooth.vertices[0].outX, 10.0 / 3, 1e-12);
  EXPECT_EQ(smooth.vertices[0].inX, 0);
  EXPECT_NEAR(smooth.vertices[1].outX, 20.0 / 6, 1e-12);
  EXPECT_NEAR(smooth.vertices[1].outY, 10.0 / 6, 1e-12);
  EXPECT_NEAR(smooth.vertices[1].inY, -10.0 / 6, 1e-12);
  EXPECT_NEAR(smooth.vertices[2].inX, -10.0 / 3, 1e-12);
  EXPECT_NEAR(smooth.vertices[2].inY, -10.0 / 3, 1e-12);
}

// Parameters are fractions of the whole path from 0 to 1. The piece must hold at least one point,
// since front() on an empty vector is undefined.
double pieceStart(const Polyline& p) {
  return p.parameters.front();
}
double pieceEnd(const Polyline& p) {
  return p.parameters.back();
}

// The radius is roundness percent of half the shorter side: 50 on 200 × 80 gives 0.5 × 40 = 20.
// Roundness is held to 0–100, NaN counts as 0, and a negative side counts by its length, so -60
// gives 30.
TEST(CornerRadius, RoundnessIsClampedToItsRange) {
  struct Case {
    double roundness;
    Vec2 size;
    double radius;
  };
  const Case cases[] = {
      {50, {200, 80}, 20}, {100, {200, 80}, 40}, {250, {200, 80}, 40},
      {-30, {200, 80}, 0}, {100, {-60, 80}, 30}, {std::nan(""), {200, 80}, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(cornerRadius(c.roundness, c.size), c.radius) << c.roundness;
}

TEST(TrimPath, WholeAndPartialPieces) {
  const auto whole = trimPath(square(true), 0, 1, 0);
  ASSERT_EQ(whole.size(), 1u);
  // A whole closed path stays closed and does not repeat its first point at the end.
  EXPECT_EQ(whole[0].points.size(), 4u);
  EXPECT_TRUE(whole[0].closed);
  EXPECT_EQ(trimPath(square(false), 0, 1, 0)[0].points.size(), 4u);

  const auto quarter = trimPath(square(true), 0.25, 0.5, 0);
  ASSERT_EQ(quarter.size(), 1u);
  EXPECT_FALSE(quarter[0].closed);
  EXPECT_DOUBLE_EQ(pieceStart(quarter[0]), 0.25);
  EXPECT_DOUBLE_EQ(pieceEnd(quarter[0]), 0.5);

  // The offset moves 0.9–1.0 to 1.1–1.2, which wraps to 0.1–0.2 as a single piece.
  const auto wrapped = trimPath(square(true), 0.9, 1.0, 0.2);
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_NEAR(pieceStart(wrapped[0]), 0.1, 1e-12);
  EXPECT_NEAR(pieceEnd(wrapped[0]), 0.2, 1e-12);

  // Start lies after end, so the two swap: 0.4–0.8 plus 0.5 is 0.9–1.3. An open path cannot run on
  // past its end, which leaves 0.9–1.0 and 0–0.3 as separate pieces, in that order.
  const auto open = trimPath(square(false), 0.8, 0.4, 0.5);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_NEAR(pieceStart(open[0]), 0.9, 1e-12);
  EXPECT_NEAR(pieceEnd(open[0]), 1.0, 1e-12);
  EXPECT_NEAR(pieceStart(open[1]), 0.0, 1e-12);
  EXPECT_NEAR(pieceEnd(open[1]), 0.3, 1e-12);

  const auto closedWrap =
      trimPath(square(true), 0.8, 0.4, 0.5); // one polyline continues over the start
  ASSERT_EQ(closedWrap.size(), 1u);
  EXPECT_NEAR(pieceEnd(closedWrap[0]), 0.3, 1e-12);

  // A path without length and a range without length both give no piece, so callers have to expect
  // an empty result.
  EXPECT_TRUE(trimPath(Path{{pt(3, 3), pt(3, 3)}, false}, 0, 1, 0).empty());
  EXPECT_TRUE(trimPath(square(true), 0.5, 0.5, 0).empty());
  Path curved{{PathVertex{0, 0, 0, 0, 0, 5, 0}, pt(10, 0)}, false};
  // One tangent is enough to make a segment curved; it is flattened into 24 steps, hence 25
  // points.
  EXPECT_EQ(trimPath(curved, 0, 1, 0)[0].points.size(), 25u);
}

// The defaults must be in place before the lookups, because contentProperty is dereferenced
// without a check.
Layer star(double points, Vec2 size, double outerRound = 0) {
  Layer l;
  l.kind = LayerKind::Star;
  l.contents = defaultContentProperties(LayerKind::Star);
  l.contentProperty("shape.starPoints")->value = points;
  l.contentProperty("shape.size")->value = size;
  l.contentProperty("shape.starOuterRound")->value = outerRound;
  return l;
}

TEST(StarPath, CornersClampsAndMerging) {
  // A star has two vertices per point, one outer and one inner. Points are held to 3–200 and
  // rounded: 2 acts as 3 and gives 6, 1000 gives 400, and 4.5 becomes 5 and gives 10.
  struct Case {
    double points;
    std::size_t vertices;
  } cases[] = {{5, 10}, {2, 6}, {1000, 400}, {4.5, 10}};
  for (const Case& c : cases) {
    const Path p = starPath(starShapeAt(star(c.points, {100, 100}), 0));
    EXPECT_EQ(p.vertices.size(), c.vertices) << c.points;
    EXPECT_TRUE(p.closed);
  }
  const Path five = starPath(starShapeAt(star(5, {100, 200}), 0));
  EXPECT_NEAR(five.vertices[0].x, 0, 1e-12);
  EXPECT_NEAR(five.vertices[0].y, -100, 1e-12); // corner 0 points straight up
  // With no size the corners fall on one spot and merge into a single vertex.
  EXPECT_EQ(starPath(starShapeAt(star(5, {0, 0}), 0)).vertices.size(), 1u);
  // Half-rounded sharp outer corners become three vertices each (two ends and a middle).
  const Path rounded = starPath(starShapeAt(star(5, {100, 100}, 50), 0));
  // Five outer corners with three vertices each plus five inner corners: 15 + 5 = 20.
  EXPECT_EQ(rounded.vertices.size(), 20u);
  // Fully rounded, the arc ends meet the inner corners and merge with them.
  EXPECT_EQ(starPath(starShapeAt(star(5, {100, 100}, 100), 0)).vertices.size(), 10u);
}

} // namespace
} // namespace tarn::core
