/*
 * Tests motion tracking from its image operations up to the tracker that combines features with
 * masks. Most frames are rendered from one procedural texture under a known shift, rotation and
 * scale, so the expected pose is calculated and not recorded. A tracker is started on a reference
 * frame with a pose and then stepped frame by frame, each step returning a pose, a tracked flag
 * and a confidence. Featureless frames and absent masks drive the fallback paths: prediction,
 * stopping, finding the motion again and repeating the last report.
 */
#include "core/scene/point_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tarn::core {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth value noise: a continuous texture that can be sampled anywhere, so a
// frame under a known similarity is rendered exactly.
double lattice(std::int64_t i, std::int64_t j, std::uint64_t seed) {
  // Hashes a grid point to a fixed value, so each frame sees the same texture. The arithmetic is
  // unsigned because it relies on wrapping, and negative coordinates convert to it without
  // trouble.
  std::uint64_t z = std::uint64_t(i) * 0x9e3779b97f4a7c15ULL + std::uint64_t(j) * 0xbf58476d1ce4e5b9ULL + seed;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The shift leaves 53 bits, and dividing by 2^53 puts the result in [0, 1) without rounding.
  return double(z >> 11) / 9007199254740992.0;
}

double noise(double x, double y, double cell, std::uint64_t seed) {
  const double u = x / cell, v = y / cell;
  // floor and not truncation, so negative coordinates fall in the right cell: x = -1 with cell 4
  // gives u = -0.25, cell -1 and fraction 0.75.
  const double fu = std::floor(u), fv = std::floor(v);
  const std::int64_t i = std::int64_t(fu), j = std::int64_t(fv);
  double a = u - fu, b = v - fv;
  // This curve is flat at 0 and 1, so the slope of the texture does not jump at cell borders,
  // which would disturb gradient-based tracking.
  a = a * a * (3 - 2 * a);
  b = b * b * (3 - 2 * b);
  const double top = lattice(i, j, seed) * (1 - a) + lattice(i + 1, j, seed) * a;
  const double bottom = lattice(i, j + 1, seed) * (1 - a) + lattice(i + 1, j + 1, seed) * a;
  return top * (1 - b) + bottom * b;
}

// The coarse and the fine layer use different seeds so that their grids do not repeat each other.
// The weights add up to 1, which keeps the result between 0 and 1.
double texture(double x, double y) { return 0.6 * noise(x, y, 9, 1) + 0.4 * noise(x, y, 4, 2); }

// The texture moved by: scale s and rotation deg about `centre`, then shift (tx, ty).
TrackImage frame(std::int32_t w, std::int32_t h, Vec2 centre, double tx, double ty, double deg, double s) {
  TrackImage img(w, h);
  const double c = std::cos(deg * kPi / 180), sn = std::sin(deg * kPi / 180);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      // Works backwards from each output pixel to the texture point it shows, undoing shift, scale
      // and rotation. The texture is evaluated there directly, so no resampling error enters the
      // expected motion. With tx = 2.5 the point that was at the centre appears 2.5 pixels to the
      // right.
      const double dx = (x - centre.x - tx) / s, dy = (y - centre.y - ty) / s;
      const double rx = c * dx + sn * dy, ry = -sn * dx + c * dy;
      img.pixels[std::size_t(y) * w + x] = float(texture(centre.x + rx, centre.y + ry));
    }
  }
  return img;
}

TrackSample poseAt(double x, double y) {
  TrackSample p;
  p.x = x;
  p.y = y;
  return p;
}

TEST(TrackImageOps, GradientsPyramidAndSampling) {
  TrackImage ramp(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ramp.pixels[y * 40 + x] = float(2 * x + 3 * y);
  const TrackGradients g = trackGradients(ramp);
  EXPECT_FLOAT_EQ(g.gx.at(10, 10), 2);
  EXPECT_FLOAT_EQ(g.gy.at(10, 10), 3);
  EXPECT_FLOAT_EQ(g.gx.at(0, 10), 1); // edge extension halves the difference
  EXPECT_DOUBLE_EQ(sampleTrackImage(ramp, 10.5, 4.25), 2 * 10.5 + 3 * 4.25);
  // Points outside the image read the nearest edge pixel, here the corner with value 0. The NaN
  // below is treated as x = 0, which leaves 3 * 1.
  EXPECT_DOUBLE_EQ(sampleTrackImage(ramp, -5, -5), 0);
  EXPECT_DOUBLE_EQ(sampleTrackImage(ramp, std::nan(""), 1), 3);

  const TrackImage half = halveTrackImage(ramp);
  EXPECT_EQ(half.width, 20);
  EXPECT_EQ(half.height, 15);
  // Sample (3, 2) averages columns 6 and 7 and rows 4 and 5, so its centre is (6.5, 4.5) and its
  // value 26.5.
  EXPECT_FLOAT_EQ(half.at(3, 2), float((2 * 6.5) + 3 * 4.5));
  TrackImage tiny(1, 1);
  // A side of one pixel stays at one and does not shrink to zero.
  EXPECT_EQ(halveTrackImage(tiny).width, 1);

  // Sample positions differ from those of halveTrackImage: sample 5 sits at input 10 here and at
  // 10.5 there, so the two results are not interchangeable.
  const TrackImage down = downsampleTrackImage(ramp);
  EXPECT_EQ(down.width, 20);
  EXPECT_EQ(down.height, 15);
  // The 1-4-6-4-1 filter keeps a ramp centred on the even input sample.
  EXPECT_FLOAT_EQ(down.at(5, 5), float(2 * 10 + 3 * 10));

  const TrackImage crop = cropTrackImage(ramp, -2, 28, 4, 4);
  // Column -2 is clamped to 0. In the opposite corner row 31 is clamped to 29, the last one.
  EXPECT_FLOAT_EQ(crop.at(0, 0), ramp.at(0, 28));
  EXPECT_FLOAT_EQ(crop.at(3, 3), ramp.at(1, 29));

  TrackImage big(200, 100);
  // 200×100, 100×50, 50×25, then 25×12 is small enough to end the pyramid.
  EXPECT_EQ(buildTrackPyramid(big, 6).size(), 4u);
  EXPECT_EQ(buildTrackPyramid(big, 2).size(), 2u);
  // The shorter side decides: 20 is too small to halve, however long the other side is.
  EXPECT_EQ(buildTrackPyramid(TrackImage(20, 400), 6).size(), 1u);
}

// Crops of a frame read whole-row or clamped must match the pixel-by-pixel
// definition, and crops of the half-size frame must match halving it whole.
TEST(TrackImageOps, CropsMatchReadingEveryPixelClamped) {
  struct Case {
    std::int32_t w, h;   // frame
    std::int64_t x0, y0; // crop origin
    std::int32_t cw, ch; // crop size
  };
  // Odd sizes leave an unpaired last row and column when halved. The crop at (15, 12) lies inside
  // the full frame but runs past the edge of the halved one, and others start beyond the frame
  // altogether or are larger than it.
  const std::vector<Case> cases = {
      {41, 31, 5, 7, 10, 9},    {41, 31, -3, -2, 8, 6},  {41, 31, 15, 12, 12, 9},
      {41, 31, -50, 3, 8, 4},   {41, 31, 60, 40, 5, 5},  {41, 31, -4, -4, 60, 50},
      {1, 1, -1, -1, 3, 3},     {1, 7, 0, -2, 3, 9},     {9, 1, -2, 0, 9, 3},
  };
  for (const Case& c : cases) {
    TrackImage image(c.w, c.h);
    // 37 and 101 share no factor, so 101 pixels in a row all differ and a read that is off by one
    // shows up.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = float((i * 37) % 101) / 7.0f;
    const TrackImage crop = cropTrackImage(image, c.x0, c.y0, c.cw, c.ch);
    const TrackImage half = halveTrackImage(image);
    const TrackImage halfCrop = cropHalvedTrackImage(image, c.x0, c.y0, c.cw, c.ch);
    ASSERT_TRUE(crop.valid());
    ASSERT_TRUE(halfCrop.valid());
    for (std::int32_t y = 0; y < c.ch; ++y) {
      for (std::int32_t x = 0; x < c.cw; ++x) {
        // The comparison is exact, so the fast paths have to give the same float as the plain
        // definition, not just a close one.
        EXPECT_EQ(crop.at(x, y), image.at(c.x0 + x, c.y0 + y))
            << c.w << "x" << c.h << " at " << x << "," << y;
        EXPECT_EQ(halfCrop.at(x, y), half.at(c.x0 + x, c.y0 + y))
            << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
  }
  EXPECT_FALSE(cropHalvedTrackImage(TrackImage(), 0, 0, 4, 4).valid());
  EXPECT_FALSE(cropHalvedTrackImage(TrackImage(4, 4), 0, 0, 0, 4).valid());
}

TEST(TrackImageOps, PyramidLevelsFollowMotion) {
  // Each level halves the distance to be found, so 40 pixels shrink to 10 at the third. The count
  // stops at 6 however large the motion is.
  const std::vector<std::pair<double, int>> cases = {{0, 1}, {10, 1}, {10.5, 1}, {11, 2}, {40, 3}, {400, 6}, {1e9, 6}};
  for (auto [motion, levels] : cases) EXPECT_EQ(trackPyramidLevels(motion), levels) << motion;
}

TEST(TrackImageOps, LucasKanadeFindsAShift) {
  const Vec2 c{64, 64};
  const TrackImage a = frame(128, 128, c, 0, 0, 0, 1);
  const TrackImage b = frame(128, 128, c, 2.5, -1.75, 0, 1);
  const TrackPyramid pa = buildTrackPyramid(a, 3), pb = buildTrackPyramid(b, 3);
  const auto d = trackPointLK(pa, pb, {60, 70}, {0, 0});
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->x, 2.5, 0.05);
  EXPECT_NEAR(d->y, -1.75, 0.05);
  // Without gradients the shift cannot be determined, so the result is empty and not a zero shift.
  TrackImage flat(128, 128);
  EXPECT_FALSE(trackPointLK(buildTrackPyramid(flat, 3), pb, {60, 70}, {0, 0}));
}

TEST(TrackSimilarityOps, FitRansacCompose) {
  Similarity truth{0.9 * std::cos(0.3), 0.9 * std::sin(0.3), 5, -7, true};
  std::vector<Vec2> src, dst;
  for (int i = 0; i < 20; ++i) {
    src.push_back({double(i * 7 % 13), double(i * 5 % 11)});
    dst.push_back(truth.map(src.back()));
  }
  // Spoils pairs 0, 3, 6, 9 and 12, which leaves the 15 inliers expected below.
  for (int i = 0; i < 5; ++i) dst[i * 3].x += 40; // outliers
  const auto inliers = ransacSimilarity(src, dst, 0.5);
  EXPECT_EQ(inliers.size(), 15u);
  const Similarity fit = fitSimilarity(src, dst, inliers);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.scale(), 0.9, 1e-9);
  EXPECT_NEAR(fit.angle(), 0.3, 1e-9);
  EXPECT_NEAR(fit.tx, 5, 1e-9);

  // Rotation and scale need two distinct source points; a single pair, or two that coincide, gives
  // an invalid fit.
  EXPECT_FALSE(fitSimilarity(src, dst, {0}).valid);
  EXPECT_FALSE(fitSimilarity({{1, 1}, {1, 1}}, {{0, 0}, {2, 2}}, {0, 1}).valid);
  EXPECT_TRUE(ransacSimilarity({{1, 1}}, {{1, 1}}, 1).empty());

  const Similarity first{1, 0, 10, 0, true}, second{0, 1, 0, 0, true}; // shift, then 90°
  // The second argument is applied first: (1, 2) moves to (11, 2) and then turns to (-2, 11). The
  // other order would give (8, 1).
  const Vec2 p = composeSimilarity(second, first).map({1, 2});
  EXPECT_NEAR(p.x, -2, 1e-12);
  EXPECT_NEAR(p.y, 11, 1e-12);
}

// After k frames the shift and the angle are k times these values, while the scale is raised to
// the power k.
struct MotionCase {
  const char* name;
  std::uint32_t mode;
  double tx, ty, deg, scale; // per frame
};

TEST(PointTracker, FollowsKnownMotion) {
  const Vec2 c{160, 120};
  const std::vector<MotionCase> cases = {
      {"translation", 1, 3.3, -2.1, 0, 1},
      {"rotation", 1, 0, 0, 2, 1},
      {"scale", 1, 0, 0, 0, 1.02},
      {"all", 1, 1.5, 1, 1.5, 0.985},
      {"position only", 0, 1, 2, 2, 1.01},
  };
  for (const MotionCase& m : cases) {
    SCOPED_TRACE(m.name);
    PointTracker tracker(m.mode, 64, 64, 10);
    ASSERT_TRUE(tracker.start(frame(320, 240, c, 0, 0, 0, 1), poseAt(c.x, c.y)));
    TrackSample last;
    const int frames = 10;
    for (int k = 1; k <= frames; ++k) {
      // Each frame is rendered from the original texture and not from the frame before, so the
      // error at the end is the tracker's own accumulated drift.
      last = tracker.step(frame(320, 240, c, m.tx * k, m.ty * k, m.deg * k, std::pow(m.scale, k)));
      ASSERT_TRUE(last.tracked) << "frame " << k;
      EXPECT_GT(last.confidence, 0.5);
    }
    EXPECT_NEAR(last.x, c.x + m.tx * frames, 0.3);
    EXPECT_NEAR(last.y, c.y + m.ty * frames, 0.3);
    if (m.mode == 1) {
      EXPECT_NEAR(last.rotation, m.deg * frames, 0.3);
      EXPECT_NEAR(last.scale, std::pow(m.scale, frames), 0.005);
    } else {
      // Estimated internally, never reported in position-only mode.
      EXPECT_EQ(last.rotation, 0);
      EXPECT_EQ(last.scale, 1);
      EXPECT_NEAR(tracker.pose().rotation, m.deg * frames, 0.3);
    }
  }
}

TEST(PointTracker, WideFramesAreTrackedAtHalfSize) {
  // The two widths lie on either side of the limit: 2400 is still tracked at full size, 2402 at
  // half.
  for (std::int32_t width : {2400, 2402}) {
    SCOPED_TRACE(width);
    const Vec2 c{1200, 60};
    PointTracker tracker(0, 64, 64, 8);
    ASSERT_TRUE(tracker.start(frame(width, 120, c, 0, 0, 0, 1), poseAt(c.x, c.y)));
    EXPECT_EQ(tracker.factor(), width > 2400 ? 2 : 1);
    TrackSample last;
    for (int k = 1; k <= 4; ++k) last = tracker.step(frame(width, 120, c, 4 * k, -2 * k, 0, 1));
    ASSERT_TRUE(last.tracked);
    // Reported in full-size pixels either way.
    EXPECT_NEAR(last.x, c.x + 16, 0.6);
    EXPECT_NEAR(last.y, c.y - 8, 0.6);
  }
}

TEST(PointTracker, CoastsForEightFramesThenStops) {
  const Vec2 c{160, 120};
  PointTracker tracker(1, 64, 64, 10);
  ASSERT_TRUE(tracker.start(frame(320, 240, c, 0, 0, 0, 1), poseAt(c.x, c.y)));
  TrackSample good;
  // Three good steps give the tracker a velocity of (2, 1) per frame to carry on with.
  for (int k = 1; k <= 3; ++k) good = tracker.step(frame(320, 240, c, 2 * k, k, 0, 1));
  ASSERT_TRUE(good.tracked);
  const TrackImage flat(320, 240);
  for (int n = 1; n <= 8; ++n) {
    const TrackSample s = tracker.step(flat);
    // A predicted pose still counts as tracked; only the confidence of 0 tells it from a measured
    // one.
    EXPECT_TRUE(s.tracked) << n;
    EXPECT_EQ(s.confidence, 0);
    EXPECT_NEAR(s.x, good.x + 2 * n, 0.2) << n; // constant-velocity prediction
    EXPECT_NEAR(s.y, good.y + n, 0.2) << n;
  }
  for (int n = 0; n < 3; ++n) {
    // From the ninth blank frame on, the pose falls back to the last measured one and the
    // predicted 16 pixels are given up.
    const TrackSample s = tracker.step(flat);
    EXPECT_FALSE(s.tracked);
    EXPECT_NEAR(s.x, good.x, 1e-9); // the last pose, unmoved
  }
  // The last good frame stays the reference: a frame matching the motion is found again.
  const TrackSample back = tracker.step(frame(320, 240, c, 2 * 14, 14, 0, 1));
  EXPECT_TRUE(back.tracked);
  EXPECT_NEAR(back.x, c.x + 28, 0.5);
}

TEST(PointTracker, FlatAndSparseBoxes) {
  PointTracker flat(1, 64, 64, 10);
  EXPECT_FALSE(flat.start(TrackImage(320, 240), poseAt(160, 120)));
  const TrackSample s = flat.step(TrackImage(320, 240));
  EXPECT_FALSE(s.tracked);
  EXPECT_EQ(s.confidence, 0);

  // A 12 × 12 box has room for fewer than 6 corners; the 3 × 3 grid carries it.
  const Vec2 c{160, 120};
  PointTracker small(0, 12, 12, 6);
  // A false result does not rule out tracking here: the pose has been taken and the next step
  // still succeeds. The flat box above returns false as well, but its step fails.
  EXPECT_FALSE(small.start(frame(320, 240, c, 0, 0, 0, 1), poseAt(c.x, c.y)));
  EXPECT_LT(small.keyFeatureCount(), 6u);
  const TrackSample moved = small.step(frame(320, 240, c, 2, -1.5, 0, 1));
  EXPECT_TRUE(moved.tracked);
  EXPECT_NEAR(moved.x, c.x + 2, 0.3);
  EXPECT_NEAR(moved.y, c.y - 1.5, 0.3);

  // A damaged start pose never turns into a track.
  PointTracker wild(1, 64, 64, 10);
  EXPECT_FALSE(wild.start(frame(320, 240, c, 0, 0, 0, 1), poseAt(std::nan(""), 1e300)));
  EXPECT_FALSE(wild.step(frame(320, 240, c, 1, 0, 0, 1)).tracked);

  PointTracker idle(0, 64, 64, 10);
  // Stepping before any start is allowed and reports an untracked sample.
  EXPECT_FALSE(idle.step(frame(320, 240, c, 0, 0, 0, 1)).tracked);
  EXPECT_FALSE(idle.start(TrackImage{}, poseAt(1, 1)));
}

TEST(MaskMeasureTest, Measures) {
  const int n = 8;
  // Weighted like the cells below, 64 cells of -17 would add up to about 6.8, above the limit of
  // 3. No measure may come of it, so cells this weak must not be counted.
  std::vector<std::int8_t> none(n * n, -17);
  EXPECT_FALSE(measureMask(none, n, 1, 800, 800).present);

  // Two full cells weigh about 2 (below 3): no measure.
  std::vector<std::int8_t> two(n * n, -128);
  two[0] = two[1] = 127;
  EXPECT_FALSE(measureMask(two, n, 1, 800, 800).present);

  // A diagonal band of strong cells: centroid on the diagonal, angle 45°.
  std::vector<std::int8_t> diag(n * n, -128);
  for (int i = 0; i < n; ++i) diag[i * n + i] = 127;
  const MaskMeasure m = measureMask(diag, n, 1, 800, 800);
  ASSERT_TRUE(m.present);
  // The cell centres run from 50 to 750 in steps of 100, so their mean is 400.
  EXPECT_NEAR(m.cx, 400, 1e-6);
  EXPECT_NEAR(m.cy, 400, 1e-6);
  EXPECT_NEAR(m.angle, 45, 1e-6);
  // A cell value v weighs 1 / (1 + exp(-v / 8)), which is almost 1 for 127. Eight such cells of
  // 100 × 100 pixels cover about 80000.
  const double w = 1 / (1 + std::exp(-127.0 / 8));
  EXPECT_NEAR(m.area, 8 * w * 100 * 100, 1e-6);

  EXPECT_FALSE(measureMask(diag, n, 0, 800, 800).present);
  EXPECT_FALSE(measureMask(diag, 0, 1, 800, 800).present);
  EXPECT_FALSE(measureMask(diag, 9, 1, 800, 800).present); // fewer than 9 × 9 cells
  EXPECT_FALSE(measureMask(diag, n, 1, 0, 800).present);
}

MaskMeasure mask(double cx, double cy, double area, double angle) {
  return MaskMeasure{true, cx, cy, area, angle};
}

TEST(FusedTrackerTest, MaskPoseFollowsAngleFlips) {
  FusedTracker fused(1, 64, 64, 10);
  // The blank image gives the feature tracker nothing to follow. What matters is the offset of
  // (10, 0) from the mask's centre to the pose, which maskPose turns and scales.
  fused.start(TrackImage(64, 64), poseAt(110, 100), mask(100, 100, 400, 89));
  const TrackSample p = fused.maskPose(mask(100, 100, 1600, -89));
  // A mask's axis has no direction, so angles that differ by 180° are the same and the smallest
  // turn is taken.
  EXPECT_NEAR(p.rotation, 2, 1e-9); // −89° is read as 91°
  // Scale is the square root of the area ratio: 1600 / 400 = 4 gives 2.
  EXPECT_NEAR(p.scale, 2, 1e-9);
  // The offset (10, 0) turned by 2° and doubled.
  EXPECT_NEAR(p.x, 100 + 20 * std::cos(2 * kPi / 180), 1e-9);
  EXPECT_NEAR(p.y, 100 + 20 * std::sin(2 * kPi / 180), 1e-9);
  EXPECT_EQ(p.confidence, 0.5);
  // A wild angle does not spin forever.
  EXPECT_TRUE(std::isfinite(fused.maskPose(mask(100, 100, 400, 1e300)).rotation));

  FusedTracker flat(0, 64, 64, 10);
  flat.start(TrackImage(64, 64), poseAt(110, 100), mask(100, 100, 400, 30));
  // In position-only mode the turn from 30° to 60° is ignored. The centre moves 10 to the left and
  // the offset of 10 is kept, so x is 90 + 10.
  const TrackSample q = flat.maskPose(mask(90, 100, 400, 60));
  EXPECT_EQ(q.rotation, 0);
  EXPECT_EQ(q.scale, 1);
  EXPECT_NEAR(q.x, 100, 1e-9);
}

TEST(FusedTrackerTest, RestartsWhenMaskDisagrees) {
  const Vec2 c{160, 120};
  FusedTracker fused(0, 64, 64, 10);
  fused.start(frame(320, 240, c, 0, 0, 0, 1), poseAt(c.x, c.y), mask(c.x - 5, c.y, 900, 0));
  // Agreeing mask: the classic result is reported.
  const TrackSample agree = fused.step(frame(320, 240, c, 3, 0, 0, 1), mask(c.x - 2, c.y, 900, 0));
  EXPECT_TRUE(agree.tracked);
  EXPECT_GT(agree.confidence, 0.5);
  EXPECT_NEAR(agree.x, c.x + 3, 0.3);
  // The mask jumps 40 px (beyond a quarter of the box diagonal): restart there.
  const TrackSample jump = fused.step(frame(320, 240, c, 6, 0, 0, 1), mask(c.x + 41, c.y, 900, 0));
  EXPECT_EQ(jump.confidence, 0.5);
  EXPECT_NEAR(jump.x, c.x + 46, 1e-9);
  // The feature tracker itself was moved too, so later steps go on from the mask's position.
  EXPECT_NEAR(fused.classic().pose().x, c.x + 46, 1e-9);
}

TEST(FusedTrackerTest, WithoutMasksRepeatsTheLastReport) {
  FusedTracker fused(0, 64, 64, 10);
  // Neither a mask nor any texture is available, so no source can move the pose.
  fused.start(TrackImage(320, 240), poseAt(50, 60), MaskMeasure{});
  for (int k = 0; k < 3; ++k) {
    const TrackSample s = fused.step(TrackImage(320, 240), MaskMeasure{});
    EXPECT_TRUE(s.tracked);
    EXPECT_EQ(s.confidence, 0);
    EXPECT_EQ(s.x, 50);
    EXPECT_EQ(s.y, 60);
  }
  // The first present mask becomes the reference and keeps the box where it is.
  const TrackSample s = fused.step(TrackImage(320, 240), mask(40, 60, 100, 0));
  EXPECT_NEAR(s.x, 50, 1e-9);
  EXPECT_EQ(s.confidence, 0.5);
}

} // namespace
} // namespace tarn::core
