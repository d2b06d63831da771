/*
 * Checks how a recorded track becomes the transform that holds the tracked point on a lock point.
 * `addTrackerParams` reads the effect's settings, takes out the encoded track and appends the
 * matrix, the offset and an active flag. The first test goes through those parameters, and the
 * second calls `stabilizeTransform` directly with rotation and scale on.
 */
#include "core/scene/tracker_params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

std::string track() {
  TrackData data;
  data.referenceFrame = 0;
  // By frame 1 the point has moved by (10, 10), turned by -10 degrees and shrunk to half.
  data.samples = {{100, 50, 0, 1, 1, true}, {110, 60, -10, 0.5, 1, true}};
  return encodeTrackData(data);
}

SceneEffect tracker(std::vector<std::pair<std::string, Value>> params) {
  SceneEffect fx;
  fx.match = "tarn.tracker";
  fx.params = std::move(params);
  return fx;
}

TEST(TrackerParams, StabilisingTransform) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Value>> params;
    std::int64_t frame;
    bool active;
    std::array<double, 6> m;
  };
  // The offset is the lock point minus the current point: 200 - 110 = 90 and 100 - 60 = 40. A lock
  // point that is no Vec2 counts as (0, 0). The matrix stays the identity although the sample
  // turns and shrinks.
  const Case cases[] = {
      {"no video frame", {{"tracker.data", track()}}, -1, false, {1, 0, 0, 1, 0, 0}},
      {"stabilise off",
       {{"tracker.data", track()}, {"tracker.stabilize", false}},
       1,
       false,
       {1, 0, 0, 1, 0, 0}},
      {"empty track", {{"tracker.data", std::string()}}, 1, false, {1, 0, 0, 1, 0, 0}},
      {"position only",
       {{"tracker.data", track()}, {"tracker.lockPoint", Vec2{200, 100}}},
       1,
       true,
       {1, 0, 0, 1, 90, 40}},
      {"lock point of another kind",
       {{"tracker.data", track()}, {"tracker.lockPoint", 5.0}},
       1,
       true,
       {1, 0, 0, 1, -110, -60}},
  };
  for (const Case& c : cases) {
    SceneEffect fx = tracker(c.params);
    addTrackerParams(fx, c.frame, 0);
    EXPECT_FALSE(fx.param("tracker.data")) << c.what;
    ASSERT_GE(fx.params.size(), 3u);
    EXPECT_EQ(fx.params[fx.params.size() - 3].first, "tracker.@matrix");
    const Color m = std::get<Color>(*fx.param("tracker.@matrix"));
    const Vec2 o = std::get<Vec2>(*fx.param("tracker.@offset"));
    EXPECT_EQ(std::get<bool>(*fx.param("tracker.@active")), c.active) << c.what;
    // The four matrix entries travel in a Color, column by column, and the offset in a Vec2.
    const double got[6] = {m.r, m.g, m.b, m.a, o.x, o.y};
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(got[i], c.m[std::size_t(i)], 1e-9) << c.what << i;
  }
}

TEST(TrackerParams, RotationAndScaleInFullMode) {
  const TrackSample current{110, 60, -10, 0.5, 1, true}, reference{100, 50, 0, 1, 1, true};
  const auto m = stabilizeTransform(current, reference, {0, 0}, true, true);
  const double theta = 10 * M_PI / 180;
  // Undoing the change from the reference takes a scale of 1 / 0.5 = 2 and a turn of 0 - (-10) =
  // 10 degrees.
  EXPECT_NEAR(m[0], 2 * std::cos(theta), 1e-12);
  EXPECT_NEAR(m[1], 2 * std::sin(theta), 1e-12);
  // The current point lands on the lock point.
  EXPECT_NEAR(m[0] * 110 + m[2] * 60 + m[4], 0, 1e-9);
  EXPECT_NEAR(m[1] * 110 + m[3] * 60 + m[5], 0, 1e-9);
}

} // namespace
} // namespace tarn::core
