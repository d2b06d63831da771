/*
 * Checks the arithmetic behind the Duplicate and Stop Motion effects without building a scene.
 * duplicateCopies turns a parameter list and a frame rate into a list of copies in drawing order,
 * each with an index, transform, opacity, time offset and tint; the tests read positions by
 * sending a point through the transform. Smaller helpers for easing, random jitter, held frames
 * and sample keys are called directly. Out-of-range and NaN inputs are part of the tables, because
 * the copy count decides how much work follows.
 */
#include "core/base/time_key.h"
#include "core/scene/duplicate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

// The point a copy puts the layer's pixel p at.
Vec2 apply(const Affine2D& m, Vec2 p) {
  // Column convention: a and b are where the x axis goes, c and d the y axis, e and f the shift.
  return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// The count is rounded to the nearest whole number and held between 0 and 1000; NaN gives no
// copies.
TEST(DuplicateCopies, CopyCountIsRoundedAndBounded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, std::size_t> cases[] = {{0, 0},  {1, 1},       {2.5, 3},
                                                  {-1, 0}, {5000, 1000}, {nan, 0}};
  for (const auto& [copies, expected] : cases)
    EXPECT_EQ(duplicateCopies({{"duplicate.copies", copies}}, 30).size(), expected) << copies;
  // Without the parameter the fallback makes three.
  EXPECT_EQ(duplicateCopies({}, 30).size(), 3u);
}

// Copy i gets the step applied i + offset times, so with a step of 10 and an offset of 0.5 the
// copies sit at 5, 15 and 25. The huge offset is held at 1000 steps, hence 10000 for the first
// copy, and NaN counts as 0.
TEST(DuplicateCopies, LinearStepsAlongThePosition) {
  const ParamList base = {{"duplicate.copies", 3.0},
                          {"duplicate.position", Vec2{10, 0}},
                          {"duplicate.composite", std::int64_t(1)}};
  struct Case {
    double offset;
    double x0, x1, x2;
  };
  const Case cases[] = {
      {0, 0, 10, 20},
      {-1, -10, 0, 10},            // the inverse step before the layer
      {0.5, 5, 15, 25},            // in between along the path
      {1e12, 10000, 10010, 10020}, // held to the catalogue's range: no hang
      {std::numeric_limits<double>::quiet_NaN(), 0, 10, 20},
  };
  for (const Case& c : cases) {
    ParamList p = base;
    p.emplace_back("duplicate.offset", c.offset);
    const auto copies = duplicateCopies(p, 30);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_NEAR(apply(copies[0].transform, {0, 0}).x, c.x0, 1e-6) << c.offset;
    EXPECT_NEAR(apply(copies[1].transform, {0, 0}).x, c.x1, 1e-6) << c.offset;
    EXPECT_NEAR(apply(copies[2].transform, {0, 0}).x, c.x2, 1e-6) << c.offset;
    // Composite 1 keeps the list in index order, which lets these tests use the list position as
    // the copy index.
    EXPECT_EQ(copies[2].index, 2);
  }
}

// With no composite parameter the list runs from the highest index down, so copy 0, which has the
// identity transform, is drawn last and lands on top.
TEST(DuplicateCopies, BelowOriginalDrawsTheFirstCopyLast) {
  const auto copies = duplicateCopies({{"duplicate.copies", 3.0}}, 30);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies.front().index, 2);
  EXPECT_EQ(copies.back().index, 0);
  EXPECT_EQ(copies.back().transform, Affine2D{});
}

TEST(DuplicateCopies, RadialPutsCopiesOnTheCircleClockwise) {
  const ParamList p = {{"duplicate.copies", 4.0},    {"duplicate.arrangement", std::int64_t(1)},
                       {"duplicate.radius", 100.0},  {"duplicate.anchor", Vec2{50, 50}},
                       {"duplicate.composite", 1.0}, {"duplicate.orient", true}};
  const auto copies = duplicateCopies(p, 30);
  ASSERT_EQ(copies.size(), 4u);
  // The anchor is the centre and the first copy sits one radius above it: 50 - 100 = -50, with y
  // growing downwards. The next ones go right, down and left.
  const Vec2 expected[] = {{50, -50}, {150, 50}, {50, 150}, {-50, 50}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec2 a = apply(copies[i].transform, {50, 50});
    EXPECT_NEAR(a.x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(a.y, expected[i].y, 1e-9) << i;
    // Oriented: turned by its angle (90° per copy, clockwise on screen).
    EXPECT_NEAR(std::atan2(copies[i].transform.b, copies[i].transform.a) * 180 / M_PI,
                std::remainder(90.0 * double(i), 360), 1e-9);
  }
}

TEST(DuplicateCopies, GridCentresRowsAndColumns) {
  const ParamList p = {{"duplicate.copies", 5.0},
                       {"duplicate.arrangement", std::int64_t(2)},
                       {"duplicate.columns", 3.0},
                       {"duplicate.spacing", Vec2{10, 20}},
                       {"duplicate.composite", 1.0}};
  const auto copies = duplicateCopies(p, 30);
  ASSERT_EQ(copies.size(), 5u);
  // Five copies in three columns make two rows. The block is centred as a whole, so columns run
  // from -1 to 1 and rows are -0.5 and 0.5; the short second row still starts at the left column.
  // Copy 3 therefore lands at (-10, 10).
  const Vec2 cells[] = {{-1, -0.5}, {0, -0.5}, {1, -0.5}, {-1, 0.5}, {0, 0.5}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(copies[i].transform.e, cells[i].x * 10, 1e-9);
    EXPECT_NEAR(copies[i].transform.f, cells[i].y * 20, 1e-9);
  }
}

// Opacity and colour run evenly from the first copy to the last. Copy 1 of 4 is a third of the
// way: 100 - 60 / 3 = 80% opacity, with a third of the end colour's blue.
TEST(DuplicateCopies, OpacityTimeAndTint) {
  ParamList p = {{"duplicate.copies", 4.0},
                 {"duplicate.composite", 1.0},
                 {"duplicate.startOpacity", 100.0},
                 {"duplicate.endOpacity", 40.0},
                 {"duplicate.timeOffset", 5.0},
                 {"duplicate.colorMode", std::int64_t(1)},
                 {"duplicate.startColor", Color{1, 0, 0, 1}},
                 {"duplicate.endColor", Color{0, 0, 1, 1}},
                 {"duplicate.colorBlend", std::int64_t(1)}};
  auto copies = duplicateCopies(p, 25);
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_NEAR(copies[3].timeOffset, -0.6, 1e-12); // 3 × 5 frames at 25 fps
  EXPECT_NEAR(copies[3].opacity, 0.4, 1e-12);
  EXPECT_NEAR(copies[1].opacity, 0.8, 1e-12);
  EXPECT_TRUE(copies[1].hasColor);
  EXPECT_EQ(copies[1].colorBlend, 1);
  EXPECT_NEAR(copies[1].color.r, 2.0 / 3, 1e-12);
  EXPECT_NEAR(copies[1].color.b, 1.0 / 3, 1e-12);
  EXPECT_EQ(duplicateCopies(p, 0)[3].timeOffset, 0); // no frame rate, no offset

  // Gradient mode with an empty gradient text tints nothing.
  p.emplace_back("duplicate.gradient", std::string());
  // Index 5 is duplicate.colorMode in the list above; inserting a parameter before it would make
  // this line change the wrong one.
  p[5].second = std::int64_t(2);
  for (const DuplicateCopy& c : duplicateCopies(p, 25))
    EXPECT_FALSE(c.hasColor);
}

TEST(DuplicateCopies, JitterDependsOnSeedAndIndexOnly) {
  const ParamList p = {{"duplicate.copies", 3.0},
                       {"duplicate.randomPosition", Vec2{50, 0}},
                       {"duplicate.randomOpacity", 100.0},
                       {"duplicate.seed", 7.0}};
  // Only the frame rate differs between the two calls, so equal transforms show that the jitter
  // does not change with it.
  const auto a = duplicateCopies(p, 30), b = duplicateCopies(p, 60);
  ASSERT_EQ(a.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].transform, b[i].transform);
    EXPECT_GE(a[i].opacity, 0);
    EXPECT_LE(a[i].opacity, 1);
  }
  EXPECT_NE(a[0].transform.e, a[1].transform.e);
  for (int i = 0; i < 1000; ++i) {
    // The range is half open: -1 may come out, 1 may not.
    const double r = copyRandom(i * 31, i, i % 5);
    EXPECT_GE(r, -1);
    EXPECT_LT(r, 1);
  }
}

// Arguments are copy count, mode, power and index. Five copies span 0 to 4, and the middle one is
// at 0.5 of it: mode 1 gives 4 × 0.5² = 1, mode 2 gives 4 × (1 - 0.5²) = 3. Mode 3 eases both
// ends, so index 1 lands at 0.5. The first and last copies stay put in each mode.
TEST(DuplicateCopies, EasingBendsInnerCopiesOnly) {
  EXPECT_EQ(easedCopyIndex(5, 1, 1, 2), 2); // amount 0: power 1 leaves the spacing even
  EXPECT_NEAR(easedCopyIndex(5, 1, 2, 2), 1, 1e-12);
  EXPECT_NEAR(easedCopyIndex(5, 2, 2, 2), 3, 1e-12);
  EXPECT_NEAR(easedCopyIndex(5, 3, 2, 1), 0.5, 1e-12);
  for (int mode = 1; mode <= 3; ++mode) {
    EXPECT_EQ(easedCopyIndex(5, mode, 3, 0), 0);
    EXPECT_NEAR(easedCopyIndex(5, mode, 3, 4), 4, 1e-12);
  }
}

// The offset leads back to the first frame of the current hold: frame 1 with a hold of 2 goes back
// one frame. Frames before the layer start round down, so frame -1 belongs to the hold that begins
// at -2. A frame rate of 0 is taken as 30: frame 4 with a hold of 3 returns to frame 3.
TEST(StopMotion, HoldOffsetCountsFromTheLayerStart) {
  struct Case {
    double hold, fps, time, offset;
  };
  const Case cases[] = {
      {2, 30, 0, 0},
      {2, 30, 1.0 / 30, -1.0 / 30},
      {2, 30, 2.0 / 30, 0},
      {2, 30, -1.0 / 30, -1.0 / 30},
      {1, 30, 5.0 / 30, 0},
      {3, 0, 4.0 / 30, -1.0 / 30},
      {2.5, 30, 2.0 / 30, -2.0 / 30}, // rounds to 3
  };
  for (const Case& c : cases) {
    SceneEffect fx;
    fx.params.emplace_back("stopMotion.hold", c.hold);
    fx.frameRate = c.fps;
    fx.layerTime = c.time;
    EXPECT_NEAR(stopMotionHoldOffset(fx), c.offset, 1e-12) << c.hold << " " << c.time;
  }
}

TEST(StopMotion, TimedParamKeyJoinsTheTimeKeyAndTheParameter) {
  Property p;
  p.match = "dataMosh.amount";
  // The parameter name is part of the key, so two parameters sampled at the same time do not share
  // an entry.
  EXPECT_EQ(timedParamKey(-0.5, p), timeKey(-0.5) + "/dataMosh.amount");
  EXPECT_FALSE(dataMoshTimesHook()); // nothing sets it
}

} // namespace
} // namespace tarn::core
