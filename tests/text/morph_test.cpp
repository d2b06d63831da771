/*
 * Checks the blending of text from one font style towards another. The first tests go through
 * FontLibrary::shaped and compare a morphed layout with the plain layouts of both ends; each
 * builds a fresh library, so its cache counts start from nothing. The later ones call the steps
 * beneath directly: outlines are sampled into contours, contours are paired in a plan, rings are
 * rotated to match, and point lists are turned back into a smooth path.
 */
#include "text/morph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::render {
namespace {

using morph::Points;

// Three letters give three glyph pairs, which the plan count below relies on, and index 1 is the
// "o" whose ink is measured.
core::TextStyle word(std::vector<core::FontMorph> morphs = {}) {
  core::TextStyle s;
  s.text = "Hob";
  s.font = "Open Sans";
  s.size = 60;
  s.align = 0;
  s.fontMorphs = std::move(morphs);
  return s;
}

core::TextStyle bold() {
  core::TextStyle s = word();
  s.style = "Bold";
  return s;
}

// Passing false for clockwise reverses the winding, which is how the tests below cut a hole into
// an outer shape.
gfx::Path rect(float x, float y, float w, float h, bool clockwise = true) {
  gfx::Path p;
  p.addRect(gfx::Rect::makeXYWH(x, y, w, h),
            clockwise ? gfx::PathDirection::CW : gfx::PathDirection::CCW);
  return p;
}

TEST(Morph, EndpointsAreThePlainLayouts) {
  FontLibrary lib;
  const auto plain = lib.shaped(word());
  const auto target = lib.shaped(bold());
  // If both styles drew the same path, the cases below could not tell one end from the other.
  ASSERT_NE(plain->path, target->path);
  // Progress beyond 1 stops at the target, and a later morph at progress 1 hides what came before
  // it, so 0.3 towards Light leaves no trace.
  const struct {
    const char* what;
    std::vector<core::FontMorph> morphs;
    std::shared_ptr<const FontLibrary::Shaped> expected;
  } cases[] = {
      {"progress 0", {{"Open Sans", "Bold", 0}}, plain},
      {"progress 1", {{"Open Sans", "Bold", 1}}, target},
      {"0.3 then 1", {{"Open Sans", "Light", 0.3}, {"Open Sans", "Bold", 1}}, target},
      {"over 1", {{"Open Sans", "Bold", 1.5}}, target},
  };
  for (const auto& c : cases) {
    const auto s = lib.shaped(word(c.morphs));
    // Equality is exact, not near: at either end the layout must be the plain one, with no
    // resampled outline in its place.
    EXPECT_EQ(s->path, c.expected->path) << c.what;
    EXPECT_EQ(s->width, c.expected->width) << c.what;
    ASSERT_EQ(s->glyphs.size(), c.expected->glyphs.size()) << c.what;
    for (std::size_t i = 0; i < s->glyphs.size(); ++i)
      EXPECT_EQ(s->glyphs[i].x, c.expected->glyphs[i].x);
  }
}

TEST(Morph, HalfwayBlendsMetricsAndPositions) {
  FontLibrary lib;
  const auto a = lib.shaped(word());
  core::TextStyle bigger = word();
  bigger.style = "Bold";
  const auto b = lib.shaped(bigger);
  const auto half = lib.shaped(word({{"Open Sans", "Bold", 0.5}}));
  // At progress 0.5 a linear blend is the plain mean of both ends, for the metrics here and for
  // each glyph's position and advance below.
  EXPECT_NEAR(half->width, (a->width + b->width) / 2, 1e-3);
  EXPECT_NEAR(half->ascent, (a->ascent + b->ascent) / 2, 1e-4);
  EXPECT_NEAR(half->descent, (a->descent + b->descent) / 2, 1e-4);
  EXPECT_NEAR(half->lineHeight, (a->lineHeight + b->lineHeight) / 2, 1e-4);
  EXPECT_EQ(half->lineCount, a->lineCount);
  ASSERT_EQ(half->glyphs.size(), a->glyphs.size());
  for (std::size_t i = 0; i < half->glyphs.size(); ++i) {
    EXPECT_NEAR(half->glyphs[i].x, (a->glyphs[i].x + b->glyphs[i].x) / 2, 1e-3);
    EXPECT_NEAR(half->glyphs[i].advance, (a->glyphs[i].advance + b->glyphs[i].advance) / 2, 1e-3);
    // The byte index is not blended; it keeps pointing into the text.
    EXPECT_EQ(half->glyphs[i].index, a->glyphs[i].index);
    EXPECT_FALSE(half->glyphs[i].outline.isEmpty());
  }
  // The blended outline lies between the two: its ink is wider than the
  // regular face's and narrower than the bold face's.
  const float inkA = a->glyphs[1].outline.bounds().width(),
              inkB = b->glyphs[1].outline.bounds().width();
  const float inkHalf = half->glyphs[1].outline.bounds().width();
  // A margin of a fifth is kept at both ends, as resampling need not hit the exact mean. With inks
  // of 30 and 35, the blend must lie between 31 and 34.
  EXPECT_GT(inkHalf, inkA + 0.2f * (inkB - inkA));
  EXPECT_LT(inkHalf, inkB - 0.2f * (inkB - inkA));
}

TEST(Morph, PlansAndContoursComeFromTheCache) {
  FontLibrary lib;
  lib.shaped(word({{"Open Sans", "Bold", 0.5}}));
  // Both counts are taken before the second layout, so anything that call adds to the caches would
  // show as a difference.
  const std::size_t contours = lib.morphContourCount(), plans = lib.morphPlanCount();
  EXPECT_GT(contours, 0u);
  EXPECT_EQ(plans, 3u); // one per glyph pair
  // Another progress blends again but finds every contour list and plan.
  lib.shaped(word({{"Open Sans", "Bold", 0.7}}));
  EXPECT_EQ(lib.morphContourCount(), contours);
  EXPECT_EQ(lib.morphPlanCount(), plans);
}

// The number of points is the perimeter divided by the spacing, held between 16 and 768. With
// spacing 1, side 10 gives 40; side 1.25 gives 5, raised to 16; side 2500 gives 10000, cut to 768.
TEST(Morph, ContourSampling) {
  const struct {
    float side;
    std::size_t expected;
  } cases[] = {{1.25f, 16}, {2500, 768}, {10, 40}};
  for (const auto& c : cases) {
    const auto list = morph::extractContours(rect(0, 0, c.side, c.side), 1);
    ASSERT_EQ(list.size(), 1u) << c.side;
    EXPECT_EQ(list[0].points.size(), c.expected) << c.side;
    EXPECT_GT(list[0].area, 0) << c.side; // the outer shape winds positive either way
  }
  // A hole winds the other way; a shape given backwards is turned round.
  for (bool clockwise : {true, false}) {
    // Areas are signed: the 10 by 10 outer shape counts +100 and the 4 by 4 hole −16, whichever
    // way the pair was drawn. The hole's centre is at 3 + 4/2 = 5.
    gfx::Path ring = rect(0, 0, 10, 10, clockwise);
    ring.addPath(rect(3, 3, 4, 4, !clockwise));
    const auto list = morph::extractContours(ring, 0.5f);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NEAR(list[0].area, 100, 1e-3);
    EXPECT_NEAR(list[1].area, -16, 1e-3);
    EXPECT_NEAR(list[1].centre.x, 5, 1e-3);
  }
  EXPECT_TRUE(morph::extractContours(gfx::Path(), 1).empty());
}

TEST(Morph, PlansPairLikeWindingOnly) {
  gfx::Path twoHoles = rect(0, 0, 30, 10);
  twoHoles.addPath(rect(2, 2, 6, 6, false));
  twoHoles.addPath(rect(22, 2, 6, 6, false));
  gfx::Path oneHole = rect(0, 0, 30, 10);
  oneHole.addPath(rect(2, 2, 6, 6, false));
  const auto a = morph::extractContours(twoHoles, 1), b = morph::extractContours(oneHole, 1);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);
  // The plan holds one target ring for each source contour, with as many points as its source, so
  // the two can be blended point by point.
  const morph::Plan plan = morph::makePlan(a, b, 30, 30, 10);
  ASSERT_EQ(plan.targets.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(plan.targets[k].size(), a[k].points.size());
  EXPECT_TRUE(plan.added.empty());
  // The right-hand hole has no partner: it collapses onto its centre.
  for (gfx::Point p : plan.targets[2]) {
    // The hole spans x from 22 to 28 and y from 2 to 8, so its centre is (25, 5).
    EXPECT_NEAR(p.x, 25, 1e-3);
    EXPECT_NEAR(p.y, 5, 1e-3);
  }
  // The left hole pairs with the hole (same place), never with the outer shape.
  EXPECT_NEAR(morph::centroid(plan.targets[1]).x, 5, 0.5);
  // The other way round, the missing hole grows in as an added contour.
  const morph::Plan back = morph::makePlan(b, a, 30, 30, 10);
  ASSERT_EQ(back.added.size(), 1u);
  EXPECT_NEAR(back.added[0].centre.x, 25, 1e-3);
  // The added contour keeps its negative area, so it grows as a hole and not as filled ink.
  EXPECT_LT(back.added[0].area, 0);
}

// The ring has a perimeter of 60 and a spacing of 0.5, hence 120 points. Its copy starts 17 points
// later, with the modulo wrapping the tail: place 110 takes point 127 − 120 = 7. Aligning must
// undo that offset.
TEST(Morph, AlignmentFindsTheRotation) {
  const auto c = morph::extractContours(rect(0, 0, 10, 20), 0.5f)[0].points;
  Points rotated(c.size());
  for (std::size_t i = 0; i < c.size(); ++i)
    rotated[i] = c[(i + 17) % c.size()];
  const Points aligned = morph::alignContour(c, rotated);
  ASSERT_EQ(aligned.size(), c.size());
  double worst = 0;
  for (std::size_t i = 0; i < c.size(); ++i)
    worst = std::max(worst, static_cast<double>((aligned[i] - c[i]).length()));
  EXPECT_LT(worst, 0.6); // within about one sample spacing
  // Different point counts: as many points as the source, all on the target.
  const auto big = morph::extractContours(rect(0, 0, 10, 20), 0.25f)[0].points;
  const Points toBig = morph::alignContour(c, big);
  ASSERT_EQ(toBig.size(), c.size());
  for (gfx::Point p : toBig) {
    const bool onEdge = std::abs(p.x) < 1e-3 || std::abs(p.x - 10) < 1e-3 || std::abs(p.y) < 1e-3 ||
                        std::abs(p.y - 20) < 1e-3;
    EXPECT_TRUE(onEdge) << p.x << "," << p.y;
  }
}

TEST(Morph, SmoothOutlineAndTargetStyle) {
  // The closed curve starts between its last and first points and spends one quad on each point,
  // so three points give three quads.
  const gfx::Path p = morph::smoothOutline({{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {1, 1}}});
  ASSERT_EQ(p.verbs().size(), 5u); // move, three quads, close; the two-point list is skipped
  EXPECT_EQ(p.verbs()[1], gfx::PathVerb::Quad);
  EXPECT_EQ(p.points()[0], (gfx::Point{5, 5})); // midpoint of the last and first point

  core::TextStyle s = word({{"A", "B", 0.5}});
  core::CharStyle run;
  run.font = "X";
  run.style = "Y";
  run.size = 12;
  s.runs = {core::StyleRun{0, 2, run}};
  // A run's own font and style would override the morph's target, so they are cleared while its
  // size stays. The morph list is emptied too, which leaves the target a plain style.
  const core::TextStyle t = morph::morphTargetStyle(s, {"Serif", "Bold", 0.5});
  EXPECT_TRUE(t.fontMorphs.empty());
  EXPECT_EQ(t.font, "Serif");
  EXPECT_EQ(t.style, "Bold");
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_FALSE(t.runs[0].style.font || t.runs[0].style.style);
  EXPECT_EQ(t.runs[0].style.size, 12);
}

// The key depends on an outline's content, so two paths built separately but alike share it, while
// one changed side gives another. The number of points follows the colon.
TEST(Morph, OutlineKeyFollowsPointsAndVerbs) {
  const gfx::Path a = rect(0, 0, 10, 10);
  EXPECT_EQ(morph::outlineKey(a), morph::outlineKey(rect(0, 0, 10, 10)));
  EXPECT_NE(morph::outlineKey(a), morph::outlineKey(rect(0, 0, 10, 11)));
  EXPECT_TRUE(morph::outlineKey(a).ends_with(":" + std::to_string(a.points().size())));
  // The empty outline hashes nothing: the start value itself.
  EXPECT_EQ(morph::outlineKey(gfx::Path()), std::to_string(0x14650FB0739D0383ull) + ":0");
}

} // namespace
} // namespace tarn::render
