#include "color/grade_frame.h"

#include "color/grade_fixture.h"
#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarn::color {
namespace {

// Codes over and a little beyond the legal range, every combination of a
// coarse grid plus a fine grey ramp.
std::vector<float> testPixels() {
  std::vector<float> p;
  const int steps = 9;
  for (int r = 0; r <= steps; ++r)
    for (int g = 0; g <= steps; ++g)
      for (int b = 0; b <= steps; ++b)
        for (int c : {r, g, b})
          p.push_back(-0.05f + 1.15f * float(c) / steps);
  for (int i = 0; i <= 256; ++i)
    for (int c = 0; c < 3; ++c)
      p.push_back(float(i) / 256);
  return p;
}

constexpr double kNoise = 1e-6;

struct Grade {
  const char* name;
  GradeParams params;
};

std::vector<Grade> grades() {
  GradeParams exposure;
  exposure.exposure = -1.5;
  GradeParams wheels;
  wheels.gamma = {0.2, -0.1, 0.3};
  wheels.lift.master = -0.1;
  GradeParams look;
  look.saturation = 1.4;
  look.hue = -20;
  GradeParams classic = everyControlMoved();
  classic.toneMapping = 1;
  return {{"default", GradeParams{}},
          {"exposure", exposure},
          {"wheels", wheels},
          {"look", look},
          {"every control", everyControlMoved()},
          {"classic", classic}};
}

// Display-linear light, where a difference means the same at every level.
double linear(double encoded) {
  return std::pow(std::max(encoded, 0.0), 2.4);
}

// The range of gradePixel's values over the given inputs and grades.
struct Envelope {
  Vec3 lo, hi;
  void add(const Vec3& v) {
    for (std::size_t c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], v[c]);
      hi[c] = std::max(hi[c], v[c]);
    }
  }
  // How far outside the range `o` lies, in display-linear light.
  double beyond(double o, std::size_t c) const {
    return std::max({0.0, linear(o) - linear(hi[c]), linear(lo[c]) - linear(o)});
  }
};

TEST(GradeSpan, MatchesGradePixelInEverySpace) {
  // gradePixel works in single precision through the tone mapping, and near
  // the gamut hull, or where a cone response reaches its clamp, a change of
  // one part in a million in the input or in a control moves its own result
  // by up to a few 1e-4. So the frame's value must lie within the range
  // gradePixel gives over such changes, widened by kSlack: gradePixel passes
  // the look's result through RGB and back, which loses digits where a cone
  // response is near zero; the frame keeps the components.
  constexpr double kSlack = 1e-4;
  const std::vector<float> in = testPixels();
  const std::size_t pixels = in.size() / 3;
  double worst = 0, worstBeyond = 0;
  for (const ColorSpace& space : colorSpaces())
    for (const Grade& grade : grades())
      for (bool legal : {false, true}) {
        SCOPED_TRACE(space.id + " " + grade.name + (legal ? " legal" : ""));
        const GradeConstants k = gradeConstants(space, grade.params, legal, 10);
        // Each vector width this processor has.
        std::vector<std::vector<float>> outs;
        for (int width : {16, 8, 4}) {
          const GradeForm form{width};
          if (gradeVectorWidth(form) != width) continue;
          outs.emplace_back(in.size());
          gradeSpan(k, grade.params, in.data(), outs.back().data(), pixels, 3, form);
        }
        // The grade moved slightly, for the points that need it.
        std::vector<std::pair<GradeParams, GradeConstants>> nudged;
        for (double f : {-kNoise, kNoise}) {
          GradeParams e = grade.params, s = grade.params;
          e.exposure += f;
          s.saturation *= 1 + f;
          for (const GradeParams& n : {e, s})
            nudged.emplace_back(n, gradeConstants(space, n, legal, 10));
        }
        for (std::size_t i = 0; i < pixels; ++i) {
          const Vec3 x{in[3 * i], in[3 * i + 1], in[3 * i + 2]};
          const Vec3 expected = gradePixel(k, grade.params, x);
          Envelope range{expected, expected};
          for (std::size_t c = 0; c < 3; ++c)
            for (double f : {1 - kNoise, 1 + kNoise}) {
              Vec3 y = x;
              y[c] *= f;
              range.add(gradePixel(k, grade.params, y));
            }
          bool widened = false;
          for (const std::vector<float>& out : outs)
            for (std::size_t c = 0; c < 3; ++c) {
              const double o = out[3 * i + c];
              worst = std::max(worst, std::fabs(o - expected[c]));
              if (range.beyond(o, c) > kSlack && !widened) {
                for (const auto& [params, constants] : nudged)
                  range.add(gradePixel(constants, params, x));
                widened = true;
              }
              const double beyond = range.beyond(o, c);
              worstBeyond = std::max(worstBeyond, beyond);
              ASSERT_LE(beyond, kSlack) << x[0] << ' ' << x[1] << ' ' << x[2] << " channel " << c
                                        << ": " << o << " for " << expected[c];
            }
        }
      }
  std::printf("worst difference from gradePixel %.3g; beyond its own noise %.3g (linear)\n", worst,
              worstBeyond);
}

TEST(GradeImage, RowsStrideAlphaAndThreadsGiveTheSpanResult) {
  const ColorSpace& space = *findColorSpace("logc4");
  const GradeParams g = everyControlMoved();
  const GradeConstants k = gradeConstants(space, g, false, 10);
  const int width = 37, height = 23; // not a whole number of vector blocks
  const std::size_t stride = std::size_t(width) * 4 + 5;
  std::vector<float> rgba(stride * height, -7.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float* px = &rgba[std::size_t(y) * stride + std::size_t(x) * 4];
      px[0] = float(x) / width;
      px[1] = float(y) / height;
      px[2] = 0.5f;
      px[3] = float(x + y) / 100;
    }
  std::vector<float> expected = rgba;
  for (int y = 0; y < height; ++y)
    gradeSpan(k, g, &rgba[std::size_t(y) * stride], &expected[std::size_t(y) * stride],
              std::size_t(width), 4);
  for (int threads : {1, 3}) {
    core::setParallelThreadCount(threads);
    std::vector<float> out(rgba.size(), -7.0f);
    gradeImage(k, g, rgba.data(), out.data(), width, height, stride, 4);
    std::vector<float> inPlace = rgba;
    gradeImage(k, g, inPlace.data(), inPlace.data(), width, height, stride, 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      const bool padding = i % stride >= std::size_t(width) * 4;
      EXPECT_EQ(out[i], padding ? -7.0f : expected[i]) << i; // padding left alone
      EXPECT_EQ(inPlace[i], expected[i]) << i;
      if (!padding && i % stride % 4 == 3) {
        EXPECT_EQ(out[i], rgba[i]); // alpha kept
      }
    }
  }
  core::setParallelThreadCount(0);
  EXPECT_THROW(gradeImage(k, g, rgba.data(), rgba.data(), width, height, stride, 2),
               std::invalid_argument);
  EXPECT_THROW(gradeImage(k, g, rgba.data(), rgba.data(), width, height, 10, 4),
               std::invalid_argument);
}

TEST(GradeSpan, NonFiniteInputStaysInRange) {
  // What a damaged frame may hold: the grade must neither crash nor leave
  // the display range with a finite value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{nan,   0.5f,   0.5f, inf,    -inf, 0.2f,
                              1e30f, -1e30f, 0,    3e-41f, 0.4f, nan};
  for (const GradeParams& g : {GradeParams{}, everyControlMoved()})
    for (const char* id : {"slog3-sgamut3cine", "applelog", "hlg", "rec709"}) {
      const GradeConstants k = gradeConstants(*findColorSpace(id), g, true, 10);
      if (k.identity) continue; // passed through untouched, by design
      std::vector<float> out(in.size());
      gradeSpan(k, g, in.data(), out.data(), in.size() / 3);
      for (float v : out)
        if (std::isfinite(v)) {
          EXPECT_GE(v, 0) << id;
          EXPECT_LE(v, 1) << id;
        }
    }
}

} // namespace
} // namespace tarn::color
