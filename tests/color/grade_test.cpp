#include "color/classic.h"
#include "color/curves.h"
#include "color/grade_eval.h"
#include "color/grade_fixture.h"
#include "color/published_curves.h"
#include "color/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tarn::color {
namespace {

using core::grade::WarpMesh;
using core::grade::WarpPoint;

const ColorSpace& space(const char* id) {
  const ColorSpace* s = findColorSpace(id);
  if (!s) throw std::runtime_error(std::string("no colour space ") + id);
  return *s;
}

// Display luminance (1 = 100 nits) of scene grey 0.18 through the published
// ACES 2.0 tone scale at 100 nits, worked out here from its constants.
double acesGreyDisplay() {
  const double g = 1.15, t1 = 0.04, rHit = 128;
  const double m1 = (1 + std::sqrt(1 + 4 * t1)) / 2;
  const double m = m1 / std::pow((rHit / m1) / (rHit / m1 + 1), g);
  const double cT = 0.10013;
  const double gIp = (cT + std::sqrt(cT * (cT + 4 * t1))) / 2;
  const double q = std::pow(gIp / m, 1 / g);
  const double w2 = 0.18 / (-m1 * q / (q - 1));
  const double s2 = 100 * w2 * m1;
  const double m2 = m1 / std::pow((rHit / m1) / (rHit / m1 + w2), g);
  const double f = m2 * std::pow(18 / (18 + s2), g);
  return f * f / (f + t1);
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(GradePixel, DisplayInputWithDefaultGradeIsBitExact) {
  const GradeParams neutral = gradeParams(core::grade::Grade{});
  GradeParams otherPivot = neutral;
  otherPivot.pivot = 0.2;
  otherPivot.toneMapping = 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Vec3 inputs[] = {{0, 0, 0},      {1, 1, 1},       {0.123456789, 0.5, 0.987654321},
                         {-0.5, 1.7, 3}, {nan, 0.2, 0.3}, {5e-324, -0.0, 1e300}};
  for (const GradeParams& g : {neutral, otherPivot})
    for (const Vec3& in : inputs)
      for (bool legal : {false, true}) {
        const Vec3 out = gradePixel(space("rec709"), g, in, legal, 10);
        for (std::size_t c = 0; c < 3; ++c)
          EXPECT_TRUE(sameBits(out[c], in[c])) << in[c];
      }
}

TEST(GradePixel, LogInputWithDefaultGradeIsToneMapped) {
  // S-Log3 grey (code 420 of 1023) is scene grey 0.18, so the default grade
  // shows it where the tone scale puts grey, encoded with a 2.4 power.
  const double expected = std::pow(acesGreyDisplay(), 1 / 2.4);
  EXPECT_NEAR(expected, 0.383, 0.001);
  const GradeParams g;
  const double code = 420.0 / 1023;
  for (const char* id : {"slog3-sgamut3cine", "slog3-sgamut3"}) {
    SCOPED_TRACE(id);
    const Vec3 full = gradePixel(space(id), g, {code, code, code}, false, 10);
    for (double c : full)
      EXPECT_NEAR(c, expected, 1e-4);
    // The same grey as a legal-range 10-bit value: (420 − 64) / 876.
    const double legal = (420.0 - 64) / 876;
    const Vec3 fromLegal = gradePixel(space(id), g, {legal, legal, legal}, true, 10);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(fromLegal[c], full[c], 1e-9);
  }
  // A space decoded without code values ignores the legal flag.
  const double grey = published::appleLogEncode(0.18);
  const Vec3 a = gradePixel(space("applelog"), g, {grey, grey, grey}, true, 10);
  for (double c : a)
    EXPECT_NEAR(c, expected, 1e-4);
  // ACEScct grey with the Classic curve is neutral too.
  GradeParams classic;
  classic.toneMapping = 1;
  const double cct = toCct(0.18);
  const Vec3 k = gradePixel(space("acescct"), classic, {cct, cct, cct}, false, 10);
  EXPECT_NEAR(k[0], k[1], 1e-6);
  EXPECT_NEAR(k[2], k[1], 1e-6);
}

TEST(GradePixel, EveryCameraSpaceShowsItsGreyAsNeutralGrey) {
  // Each space's curve, gamut and adaptation together: the maker's grey code
  // decodes to 0.18 and its gamut keeps neutral neutral, so the default grade
  // shows it where the tone scale puts grey.
  const double expected = std::pow(acesGreyDisplay(), 1 / 2.4);
  for (const ColorSpace& s : colorSpaces()) {
    if (s.curve == Curve::None) continue;
    SCOPED_TRACE(s.id);
    const double code = published::encode(s.curve, 0.18);
    const Vec3 out = gradePixel(s, GradeParams{}, {code, code, code}, false, 10);
    for (double c : out)
      EXPECT_NEAR(c, expected, 1e-4);
  }
}

TEST(GradePixel, DisplayInputWithAGradeClampsAndStaysCloseWhenSlight) {
  for (std::int32_t toneMapping : {0, 1}) {
    SCOPED_TRACE(toneMapping);
    GradeParams slight;
    slight.toneMapping = toneMapping;
    slight.tint = 1e-9;
    // Outside [0, 1] the input is clamped first.
    const Vec3 clamped = gradePixel(space("rec709"), slight, {0.5, 1, 0}, false, 8);
    const Vec3 outside = gradePixel(space("rec709"), slight, {0.5, 1.7, -0.3}, false, 8);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(outside[c], clamped[c]);
    // A slight grade leaves the picture nearly as it was: the forward tone
    // mapping undoes the inverse.
    for (const Vec3& in : {Vec3{0.5, 0.5, 0.5}, Vec3{0.8, 0.3, 0.1}, Vec3{0.05, 0.6, 0.9},
                           Vec3{0.02, 0.02, 0.02}, Vec3{0.9, 0.9, 0.95}}) {
      const Vec3 out = gradePixel(space("rec709"), slight, in, false, 8);
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(out[c], in[c], 2e-4) << in[c];
    }
  }
}

TEST(GradePixel, ControlsActInTheirDirection) {
  const double code = 420.0 / 1023;
  const Vec3 grey{code, code, code};
  const ColorSpace& slog3 = space("slog3-sgamut3cine");
  const double base = gradePixel(slog3, GradeParams{}, grey, false, 10)[1];
  const auto with = [&](auto edit) {
    GradeParams g;
    edit(g);
    return gradePixel(slog3, g, grey, false, 10);
  };
  EXPECT_GT(with([](GradeParams& g) { g.exposure = 1; })[1], base);
  EXPECT_GT(with([](GradeParams& g) { g.gamma.master = 0.5; })[1], base); // brighter mid-tones
  EXPECT_LT(with([](GradeParams& g) { g.gain.master = -0.5; })[1], base);
  const Vec3 warm = with([](GradeParams& g) { g.temperature = 50; });
  EXPECT_GT(warm[0], warm[2]);
  const Vec3 magenta = with([](GradeParams& g) { g.tint = 50; });
  EXPECT_LT(magenta[1], magenta[0]);
  const Vec3 redder = with([](GradeParams& g) { g.gain = {0, 1, 0}; }); // toward Cr
  EXPECT_GT(redder[0], redder[2]);
  const Vec3 bluer = with([](GradeParams& g) { g.offset = {1, 0, 0}; }); // toward Cb
  EXPECT_GT(bluer[2], bluer[0]);
  // Contrast about grey's own code leaves grey alone.
  EXPECT_NEAR(with([](GradeParams& g) { g.contrast = 1.5; })[1], base, 1e-6);
  // An extreme contrast sends a bright value past the ACEScct code of 65504:
  // it is limited and clamped to the working range, never infinite.
  const double bright = 0.9;
  GradeParams hard;
  hard.contrast = 50;
  const Vec3 top = gradePixel(slog3, hard, {bright, bright, bright}, false, 10);
  for (double c : top) {
    EXPECT_TRUE(std::isfinite(c));
    EXPECT_NEAR(c, 1, 1e-3);
  }
  // Every control moved still gives display values in range.
  const GradeParams all = everyControlMoved();
  for (const ColorSpace& s : colorSpaces()) {
    const Vec3 out = gradePixel(s, all, {0.4, 0.5, 0.6}, true, 10);
    for (double c : out) {
      EXPECT_GE(c, 0) << s.id;
      EXPECT_LE(c, 1) << s.id;
    }
  }
}

TEST(GradePixel, PreparedConstantsGiveTheSameResult) {
  const GradeParams g = everyControlMoved();
  for (const char* id : {"rec709", "logc4", "hlg"}) {
    const GradeConstants k = gradeConstants(space(id), g, true, 12);
    for (const Vec3& in : {Vec3{0.1, 0.5, 0.9}, Vec3{0.7, 0.7, 0.2}}) {
      const Vec3 a = gradePixel(space(id), g, in, true, 12);
      const Vec3 b = gradePixel(k, g, in);
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(sameBits(a[c], b[c])) << id;
    }
  }
}

TEST(WhiteBalance, KeepsAp1LuminanceAndClamps) {
  EXPECT_EQ(whiteBalance(0, 0), (Vec3{1, 1, 1}));
  EXPECT_EQ(whiteBalance(150, 0), whiteBalance(100, 0));
  EXPECT_EQ(whiteBalance(0, -400), whiteBalance(0, -100));
  for (const auto& [t, n] : {std::pair{30.0, 0.0}, {-70.0, 40.0}, {100.0, -100.0}, {0.0, 1e-12}}) {
    const Vec3 b = whiteBalance(t, n);
    EXPECT_NEAR(0.2722287168 * b[0] + 0.6740817658 * b[1] + 0.0536895174 * b[2], 1, 1e-12);
  }
  const Vec3 warm = whiteBalance(50, 0);
  EXPECT_GT(warm[0], 1);
  EXPECT_LT(warm[2], 1);
  EXPECT_LT(whiteBalance(0, 50)[1], 1); // magenta: less green
}

TEST(Wheels, ChromaDirectionsAndPerChannelValues) {
  EXPECT_EQ(wheelRgb(0, 0), (Vec3{0, 0, 0}));
  EXPECT_EQ(wheelRgb(0, 1), (Vec3{1.5748, -0.4681, 0}));
  EXPECT_EQ(wheelRgb(1, 0), (Vec3{0, -0.1873, 1.8556}));
  const WheelParams neutral = wheelParams(GradeParams{});
  EXPECT_EQ(neutral.lift, (Vec3{0, 0, 0}));
  EXPECT_EQ(neutral.gamma, (Vec3{1, 1, 1}));
  EXPECT_EQ(neutral.gain, (Vec3{1, 1, 1}));
  EXPECT_EQ(neutral.offset, (Vec3{0, 0, 0}));
  GradeParams g;
  g.gamma.master = 1;
  g.lift.master = 0.4;
  g.gain.master = 1;
  g.offset.master = -0.2;
  const WheelParams w = wheelParams(g);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_DOUBLE_EQ(w.gamma[c], std::pow(2, 0.75));
    EXPECT_DOUBLE_EQ(w.lift[c], 0.1);
    EXPECT_DOUBLE_EQ(w.gain[c], 1.5);
    EXPECT_DOUBLE_EQ(w.offset[c], -0.05);
  }
}

TEST(SoftPoints, BlackAndWhitePoints) {
  struct Case {
    double e, black, white, expected;
  };
  const Case cases[] = {
      {0.1, -0.05, 1, 0.1 - 0.45 * 0.1 * std::pow(1 - 0.1 / 0.3, 2)}, // crush
      {0.3, -0.05, 1, 0.3},                                           // above the crush
      {0.5, -0.05, 1, 0.5},
      {1, 0, 0.9, 0.9}, // pull-down of white
      {0.6, 0, 0.9, 0.6},
      {0, 0.1, 1, 0.1},                           // lift of black
      {0.15, 0.05, 1, 0.15 + 0.05 * 0.25 * 0.25}, // k = max(0.15, 0.2) = 0.2
      {0, 0.5, 1, 0.2},                           // black clamped to 0.2
      {1, 0, 0.5, 0.8},                           // white clamped to 0.8
      {0.4, 0, 1, 0.4},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(softPoints(c.e, c.black, c.white), c.expected, 1e-12)
        << c.e << " " << c.black << " " << c.white;
}

WarpMesh meshWith(int hues, int rings, auto value) {
  WarpMesh m;
  m.hues = hues;
  m.rings = rings;
  m.points.resize(std::size_t(hues * rings));
  for (int r = 0; r < rings; ++r)
    for (int h = 0; h < hues; ++h)
      m.points[std::size_t(r * hues + h)] = value(r, h);
  return m;
}

TEST(Warp, FieldBetweenNodes) {
  EXPECT_EQ(warpRingSaturation(0), 0);
  EXPECT_NEAR(warpRingSaturation(1.0 / 6), 0.15, 1e-15);
  EXPECT_NEAR(warpRingSaturation(0.5), 0.5, 1e-15);
  EXPECT_NEAR(warpRingSaturation(1.0 / 12), 0.075, 1e-15);
  EXPECT_EQ(warpRingSaturation(1), 1.4);
  EXPECT_EQ(warpRingSaturation(-3), 0);
  EXPECT_EQ(warpRingSaturation(7), 1.4);
  EXPECT_EQ(saturationRatio(50, 20), 0.4);
  EXPECT_EQ(saturationRatio(1e-5, 20), 0);

  // Hue shift 10 × column + ring, scale 1 + 0.1 × ring.
  const WarpMesh m = meshWith(6, 4, [](int r, int h) {
    return WarpPoint{10.0 * h + r, 1 + 0.1 * r};
  });
  const auto expectPoint = [](WarpPoint p, double shift, double scale) {
    EXPECT_NEAR(p.hueShift, shift, 1e-12);
    EXPECT_NEAR(p.scale, scale, 1e-12);
  };
  const double ring1 = warpRingSaturation(0.25), ring2 = warpRingSaturation(0.5);
  expectPoint(warpAt(m, 60, ring2), 11, 1.1);                  // on ring 1 of column 1
  expectPoint(warpAt(m, 90, ring2), 16, 1.1);                  // halfway to column 2
  expectPoint(warpAt(m, -30, ring2), (50 + 0) / 2.0 + 1, 1.1); // between columns 5 and 0
  expectPoint(warpAt(m, 60, 0), 0, 1);                         // neutral centre
  expectPoint(warpAt(m, 60, ring1 / 2), 5, 1);                 // fades in from the centre
  expectPoint(warpAt(m, 60, (ring1 + ring2) / 2), 10.5, 1.05);
  expectPoint(warpAt(m, 60, 5), 13, 1.3);      // beyond the last ring
  expectPoint(warpAt(m, 420, ring2), 11, 1.1); // hue wraps
  // A mesh with too few points, or no size, is neutral.
  WarpMesh broken = m;
  broken.points.pop_back();
  expectPoint(warpAt(broken, 60, ring2), 0, 1);
  broken.hues = 0;
  expectPoint(warpAt(broken, 60, ring2), 0, 1);
  expectPoint(warpAt(m, std::numeric_limits<double>::quiet_NaN(), ring2), 1, 1.1);
}

TEST(Warp, ResizeSamplesTheOldField) {
  const WarpMesh neutral = resizeWarpMesh(WarpMesh{}, 12, 6);
  EXPECT_EQ(neutral.hues, 12);
  EXPECT_EQ(neutral.rings, 6);
  ASSERT_EQ(neutral.points.size(), 72u);
  for (const WarpPoint& p : neutral.points)
    EXPECT_EQ(p, (WarpPoint{0, 1}));
  const WarpMesh clamped = resizeWarpMesh(WarpMesh{}, 2, 9);
  EXPECT_EQ(clamped.hues, 3);
  EXPECT_EQ(clamped.rings, 6);
  EXPECT_EQ(clamped.points.size(), 18u);
  // Resampling at the same size gives the nodes back.
  const WarpMesh m = meshWith(6, 4, [](int r, int h) {
    return WarpPoint{3.0 * h - r, 1 + 0.05 * r};
  });
  const WarpMesh same = resizeWarpMesh(m, 6, 4);
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    EXPECT_NEAR(same.points[i].hueShift, m.points[i].hueShift, 1e-12);
    EXPECT_NEAR(same.points[i].scale, m.points[i].scale, 1e-12);
  }
}

TEST(Look, SaturationHueAndWarp) {
  const Vec3 colour{0.3, 0.15, 0.05};
  GradeParams grey;
  grey.saturation = 0;
  const Vec3 g = look(grey, colour);
  EXPECT_NEAR(g[0], g[1], 1e-5);
  EXPECT_NEAR(g[2], g[1], 1e-5);
  GradeParams turn;
  turn.hue = 360;
  const Vec3 t = look(turn, colour);
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(t[c], colour[c], 1e-5);
  EXPECT_EQ(look(GradeParams{}, colour), colour);
  // Black has no lightness and is returned as is.
  GradeParams sat;
  sat.saturation = 2;
  EXPECT_EQ(look(sat, Vec3{0, 0, 0}), (Vec3{0, 0, 0}));
}

TEST(Classic, CurveAndTransformsInvert) {
  const double ceiling = kClassicM * kClassicM / (kClassicM + kClassicT);
  EXPECT_NEAR(ceiling, 1.00832, 1e-5);
  EXPECT_NEAR(classicCurve(1e9), ceiling, 1e-6);
  EXPECT_EQ(classicCurve(0), 0);
  for (double x : {-2.0, -0.18, 0.001, 0.18, 1.0, 5.0, 40.0}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(classicCurve(-x), -classicCurve(x));
    EXPECT_NEAR(classicCurveInv(classicCurve(x)), x, 1e-8 * std::max(1.0, x * x));
  }
  // Above the ceiling the inverse stays finite.
  EXPECT_TRUE(std::isfinite(classicCurveInv(2)));
  for (const Vec3& c : {Vec3{0.18, 0.18, 0.18}, Vec3{0.5, 0.2, 0.1}, Vec3{0.05, 0.1, 0.3}}) {
    const Vec3 back = classicInv(classicFwd(c));
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(back[i], c[i], 1e-9);
  }
  const Vec3 grey = classicFwd({0.18, 0.18, 0.18});
  EXPECT_NEAR(grey[0], grey[1], 1e-12);
  EXPECT_NEAR(grey[2], grey[1], 1e-12);
}

TEST(Ap1Upper, IsEightTimesTheToneScaleHit) {
  EXPECT_EQ(ap1Upper(), 1024);
}

} // namespace
} // namespace tarn::color
