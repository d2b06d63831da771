// The time axis arithmetic: extents, tick steps and labels, zoom, pan and
// the navigator's edge classification.
#include "app/timeline/time_axis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app {
namespace {

TEST(TimeAxis, ExtentAddsAQuarterOrTenSecondsForAutomaticDuration) {
  struct Case {
    std::int64_t frames;
    core::Rational rate;
    bool autoDuration;
    double extent;
  };
  const Case cases[] = {
      {300, {30, 1}, true, 600},   // ten seconds beat a quarter
      {3000, {30, 1}, true, 3750}, // a quarter beats ten seconds
      {300, {30, 1}, false, 300},  // a fixed length is its own extent
      {0, {30, 1}, false, 1},      // never below one frame
      {240, {24000, 1001}, true, 240 + 10.0 * 24000 / 1001},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(frameExtent(c.frames, c.rate, c.autoDuration), c.extent) << c.frames;
}

TEST(TimeAxis, TickStepsAndLabelsFollowTheSecondsWidth) {
  struct Case {
    double ppf;
    TickSteps steps;
    std::vector<std::string> labels; // of the first major ticks from frame 0
  };
  const Case cases[] = {
      {100.0 / 30, {30, 6}, {"0s", "1s", "2s"}},
      {50.0 / 30, {60, 12}, {"0s", "2s", "4s"}},
      {10, {8, 1}, {"0:00", "0:08", "0:16", "0:24", "1:02"}},
  };
  for (const Case& c : cases) {
    const TickSteps steps = tickSteps(30, c.ppf);
    EXPECT_EQ(steps.major, c.steps.major) << c.ppf;
    EXPECT_EQ(steps.minor, c.steps.minor) << c.ppf;
    std::vector<std::string> labels;
    for (const Tick& t : ticksInView({0, 1000}, 1000, steps))
      if (t.major && labels.size() < c.labels.size())
        labels.push_back(tickLabel(t.frame, 30, steps.major));
    EXPECT_EQ(labels, c.labels) << c.ppf;
  }
}

TEST(TimeAxis, TicksStartAtOrBeforeTheViewAndStopAtTheExtent) {
  const TickSteps steps{30, 6};
  const std::vector<Tick> ticks = ticksInView({43.5, 70.2}, 66, steps);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().frame, 42);
  EXPECT_EQ(ticks.back().frame, 60); // 66 is the extent: no tick at or past it
  for (const Tick& t : ticks)
    EXPECT_EQ(t.major, t.frame % 30 == 0) << t.frame;
}

TEST(TimeAxis, RangeHitPrefersTheNearerEdge) {
  struct Case {
    float x;
    int hit;
  };
  const Case cases[] = {{100, 1}, {107.9f, 1}, {110, 3}, {150, 3}, {192.5f, 2},
                        {200, 2}, {207.9f, 2}, {208, 0}, {91, 0},  {92.1f, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(rangeHit(100, 200, c.x), c.hit) << c.x;
  // A thumb narrower than 16 points: the start wins a tie.
  EXPECT_EQ(rangeHit(100, 104, 102), 1);
  EXPECT_EQ(rangeHit(100, 104, 103), 2);
}

TEST(TimeAxis, ZoomKeepsTheAnchorAndStaysWithinTheExtent) {
  // The anchor frame keeps its relative place.
  const FrameView in = zoomView({100, 200}, 150, 1, 1000);
  EXPECT_NEAR(in.length(), 85, 1e-9);
  EXPECT_NEAR((150 - in.start) / in.length(), 0.5, 1e-9);
  const FrameView off = zoomView({100, 200}, 120, 2, 1000);
  EXPECT_NEAR((120 - off.start) / off.length(), 0.2, 1e-9);
  // A 3-frame composition cannot be zoomed below or beyond its 3 frames.
  EXPECT_EQ(zoomView({0, 3}, 1, 5, 3), (FrameView{0, 3}));
  EXPECT_EQ(zoomView({0, 3}, 1, -5, 3), (FrameView{0, 3}));
  // At most 8 frames on a longer composition, and never past its ends.
  EXPECT_NEAR(zoomView({0, 100}, 50, 40, 100).length(), 8, 1e-9);
  const FrameView out = zoomView({900, 1000}, 990, -10, 1000);
  EXPECT_GE(out.start, 0);
  EXPECT_LE(out.end, 1000);
}

TEST(TimeAxis, PanMovesATenthAndIsHeldInside) {
  EXPECT_EQ(panView({100, 200}, 1, 1000), (FrameView{90, 190}));
  EXPECT_EQ(panView({100, 200}, -2, 1000), (FrameView{120, 220}));
  EXPECT_EQ(panView({5, 105}, 1, 1000), (FrameView{0, 100}));
  EXPECT_EQ(panView({900, 1000}, -1, 1000), (FrameView{900, 1000}));
}

TEST(TimeAxis, PinchDividesTheLengthByItsScale) {
  EXPECT_NEAR(pinchDelta(0.85), -1, 1e-12);
  const FrameView v = zoomView({0, 400}, 200, pinchDelta(2), 1000);
  EXPECT_NEAR(v.length(), 200, 1e-9);
}

TEST(TimeAxis, RangeLabelsUseAnEnDashAndTheirPrecision) {
  EXPECT_EQ(rangeText(0.25, 0.5, true), "0.250 \u2013 0.500");
  EXPECT_EQ(rangeText(12.5, 1234567, false), "12.5 \u2013 1.235e+06");
  EXPECT_EQ(rangeText(3, 3, false), "3 \u2013 3");
}

} // namespace
} // namespace tarn::app
