#include "core/base/thread_pool.h"
#include "effect_fixture.h"
#include "effects/blur.h"
#include "effects/blur_convolve.h"
#include "effects/blur_groups.h"
#include "effects/blur_kernels.h"
#include "effects/kernel.h"
#include "effects/prelude.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;

enum Mode { Gaussian = 0, FastBox = 1, Directional = 2, Spin = 3 };

core::SceneEffect effectWith(std::vector<std::pair<std::string, core::Value>> params, double w = 0,
                             double h = 0) {
  core::SceneEffect e;
  e.params = std::move(params);
  e.boundsWidth = w;
  e.boundsHeight = h;
  return e;
}

wgpu::Texture blurRun(int mode, const core::SceneEffect& e, const wgpu::Texture& source,
                      const LayerTextures& layers = {}, double scale = 1,
                      BlurOptions options = {}) {
  auto blur = makeBlur(context(), mode, options);
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  blur->encode(encoder, e, scale, source, out, layers);
  submit(encoder);
  return out;
}

// Deterministic texture with structure at every scale.
wgpu::Texture noise(int w, int h) {
  return picture(w, h, [](int x, int y) {
    const unsigned v = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    const float a = float((v >> 8) % 1000) / 1000.0f;
    return float4{a * 0.9f, float((x * 7 + y * 3) % 17) / 17.0f * 0.9f, 0.5f, 0.9f};
  });
}

// The Gaussian of the description by direct convolution in double.
std::vector<float4> referenceGaussian(const wgpu::Texture& t, double bx, double by, bool repeat) {
  const int w = t.width(), h = t.height();
  const auto kernel = [](double b) {
    const double sigma = b / 3;
    const int r = sigma < 0.05 ? 0 : int(std::ceil(3 * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i)
      sum += k[std::size_t(i + r)] = r == 0 ? 1 : std::exp(-double(i * i) / (2 * sigma * sigma));
    for (double& v : k)
      v /= sum;
    return k;
  };
  const auto at = [&](const std::vector<float4>& img, int x, int y) -> float4 {
    if (x < 0 || y < 0 || x >= w || y >= h) {
      if (!repeat) return {};
      x = std::clamp(x, 0, w - 1);
      y = std::clamp(y, 0, h - 1);
    }
    return img[std::size_t(y * w + x)];
  };
  std::vector<float4> img = pixels(t), mid(img.size()), out(img.size());
  const std::vector<double> kx = kernel(bx), ky = kernel(by);
  const int rx = int(kx.size() / 2), ry = int(ky.size() / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s[4] = {};
      for (int i = -rx; i <= rx; ++i) {
        const float4 p = at(img, x + i, y);
        const double k = kx[std::size_t(i + rx)];
        s[0] += k * p.x, s[1] += k * p.y, s[2] += k * p.z, s[3] += k * p.w;
      }
      mid[std::size_t(y * w + x)] = {float(s[0]), float(s[1]), float(s[2]), float(s[3])};
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s[4] = {};
      for (int i = -ry; i <= ry; ++i) {
        const float4 p = at(mid, x, y + i);
        const double k = ky[std::size_t(i + ry)];
        s[0] += k * p.x, s[1] += k * p.y, s[2] += k * p.z, s[3] += k * p.w;
      }
      out[std::size_t(y * w + x)] = {float(s[0]), float(s[1]), float(s[2]), float(s[3])};
    }
  return out;
}

float differenceFrom(const wgpu::Texture& t, const std::vector<float4>& expected) {
  const std::vector<float4> got = pixels(t);
  float worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (float d : {got[i].x - expected[i].x, got[i].y - expected[i].y, got[i].z - expected[i].z,
                    got[i].w - expected[i].w})
      worst = std::max(worst, std::fabs(d));
  return worst;
}

TEST(Blur, NothingToDoCopiesTheSourceExactly) {
  const wgpu::Texture source = noise(40, 30);
  const wgpu::Texture grey = picture(40, 30, [](int, int) { return float4{0.3f, 0.3f, 0.3f, 1}; });
  struct Case {
    const char* name;
    int mode;
    core::SceneEffect e;
  } cases[] = {
      {"gaussian 0", Gaussian, effectWith({{"amount", 0.0}})},
      {"gaussian negative", Gaussian, effectWith({{"amount", -5.0}})},
      {"separate, both 0", Gaussian,
       effectWith({{"blur.separate", true}, {"blur.amountX", 0.0}, {"blur.amountY", 0.0}})},
      {"blurriness 0.1 (sigma below 0.05)", Gaussian, effectWith({{"amount", 0.1}})},
      {"fast box 0", FastBox, effectWith({{"fastBox.amount", 0.0}})},
      {"directional 0", Directional, effectWith({{"directional.length", 0.0}}, 40, 30)},
      {"spin 0 degrees", Spin, effectWith({{"spin.angle", 0.0}}, 40, 30)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(samePixels(blurRun(c.mode, c.e, source), source)) << c.name;
    // With a map every level equals the source, so the mix gives it back.
    const core::SceneEffect& e = c.e;
    const char* mapKey = c.mode == Gaussian      ? "blur.map"
                         : c.mode == FastBox     ? "fastBox.map"
                         : c.mode == Directional ? "directional.map"
                                                 : "spin.map";
    EXPECT_LT(test::maxDifference(blurRun(c.mode, e, source, {{mapKey, grey}}), source), 1e-6f)
        << c.name;
  }
}

TEST(Blur, GaussianMatchesDirectConvolution) {
  // Blurriness under 24 (sigma under 8) sums every texel; wider ones are
  // held to the reference in the test below.
  const wgpu::Texture source = noise(70, 45);
  struct Case {
    const char* name;
    core::SceneEffect e;
    double bx, by;
    bool repeat;
  } cases[] = {
      {"both axes, transparent edges", effectWith({{"amount", 6.0}}), 6, 6, false},
      {"both axes, repeated edges", effectWith({{"amount", 6.0}, {"repeatEdgePixels", true}}), 6, 6,
       true},
      {"X 21 and Y 10: X then Y",
       effectWith({{"blur.separate", true}, {"blur.amountX", 21.0}, {"blur.amountY", 10.0}}), 21,
       10, false},
      {"X 21 and Y 0.1: only X",
       effectWith({{"blur.separate", true}, {"blur.amountX", 21.0}, {"blur.amountY", 0.1}}), 21, 0,
       false},
      {"Y only",
       effectWith({{"blur.separate", true}, {"blur.amountY", 9.0}, {"repeatEdgePixels", true}}), 0,
       9, true},
  };
  for (const Case& c : cases)
    EXPECT_LT(differenceFrom(blurRun(Gaussian, c.e, source),
                             referenceGaussian(source, c.bx, c.by, c.repeat)),
              2e-6f)
        << c.name;
}

TEST(Blur, WideStepMatchesDirectConvolutionWithinAHundredthOfAGreyLevel) {
  // Picture content with detail at every scale a wide blur keeps. Hard
  // edges are left out: the kernel ends at 3 sigma, so its outermost weight
  // jumps in a step the cubic cannot follow (at most that weight).
  const wgpu::Texture source = picture(300, 160, [](int x, int y) {
    const float u = float(x) / 300, v = float(y) / 160;
    return float4{0.5f + 0.4f * std::sin(9 * u + 4 * v), 0.3f + 0.25f * std::cos(17 * v) * u,
                  0.5f + 0.45f * std::sin(23 * u * v), 1};
  });
  for (double blurriness : {24.0, 60.0, 400.0}) {
    const core::SceneEffect e = effectWith({{"amount", blurriness}, {"repeatEdgePixels", true}});
    const std::vector<float4> exact = referenceGaussian(source, blurriness, blurriness, true);
    const float difference = differenceFrom(blurRun(Gaussian, e, source), exact);
    EXPECT_GT(difference, 1e-6f) << blurriness; // the stepped path did run
    EXPECT_LT(difference, 0.01f / 255) << blurriness;
  }
}

TEST(Blur, RunConvolutionEqualsTheDirectSum) {
  // Counts around the block of sixteen, steps that deal the window into
  // phases, and radii from none to past a whole run; each window starting
  // at every texel of a cache line.
  struct Case {
    int count, step, radius;
  };
  const Case cases[] = {{1, 1, 0},    {15, 1, 3},   {16, 1, 9}, {17, 2, 30},   {33, 4, 48},
                        {256, 8, 99}, {5, 32, 399}, {64, 1, 2}, {256, 1, 300}, {64, 2, 30}};
  for (int offset = 0; offset < 4; ++offset)
    for (const Case& c : cases) {
      const int length = blur::convolveWindowLength(c.count, c.step, c.radius);
      ASSERT_GE(length, (c.count - 1) * c.step + 1 + 2 * c.radius);
      std::vector<float> buffer(std::size_t(length + 3) * 4),
          weights(std::size_t(2 * c.radius + 1));
      float* window = buffer.data() + 4 * offset;
      for (std::size_t i = 0; i < std::size_t(length) * 4; ++i)
        window[i] = float((i * 2654435761u) % 1000) / 1000.0f;
      for (std::size_t k = 0; k < weights.size(); ++k)
        weights[k] = 1.0f / float(1 + (k * 7) % 13);
      std::vector<float> out(std::size_t(c.count) * 4 + 4, -7.0f);
      blur::convolveRun(window, c.count, c.step, c.radius, weights.data(), out.data());
      double worst = 0;
      for (int o = 0; o < c.count; ++o)
        for (int ch = 0; ch < 4; ++ch) {
          double sum = 0;
          for (std::size_t k = 0; k < weights.size(); ++k)
            sum += double(weights[k]) *
                   window[(std::size_t(o) * std::size_t(c.step) + k) * 4 + std::size_t(ch)];
          worst = std::max(worst, std::fabs(sum - out[std::size_t(o) * 4 + std::size_t(ch)]) /
                                      std::max(1.0, std::fabs(sum)));
        }
      EXPECT_LT(worst, 2e-6) << c.count << " " << c.step << " " << c.radius << " at " << offset;
      EXPECT_EQ(out[std::size_t(c.count) * 4], -7.0f) << "wrote past the run";
    }
}

TEST(Blur, ShortRunsGiveTheBitsOfTheSameOutputsInALongerRun) {
  // A run's last outputs, past its blocks of sixteen, against the same
  // outputs made within whole blocks of a longer run over the same window:
  // every count of a tail, at steps that deal phases and radii wider than
  // a run.
  const int steps[] = {1, 2, 8, 128};
  const int radii[] = {0, 5, 76, 2150};
  for (const int step : steps)
    for (const int radius : radii)
      for (int count = 1; count <= 40; ++count) {
        const int longer = count + 48;
        const int length = blur::convolveWindowLength(longer, step, radius);
        std::vector<float> window(std::size_t(length) * 4), weights(std::size_t(2 * radius + 1));
        for (std::size_t i = 0; i < window.size(); ++i)
          window[i] = float((i * 2654435761u) % 1000) / 999.0f;
        for (std::size_t k = 0; k < weights.size(); ++k)
          weights[k] = 1.0f / float(3 + (k * 5) % 11);
        std::vector<float> shortRun(std::size_t(count) * 4), longRun(std::size_t(longer) * 4);
        blur::convolveRun(window.data(), count, step, radius, weights.data(), shortRun.data());
        blur::convolveRun(window.data(), longer, step, radius, weights.data(), longRun.data());
        ASSERT_EQ(std::memcmp(shortRun.data(), longRun.data(), shortRun.size() * sizeof(float)), 0)
            << "count " << count << " step " << step << " radius " << radius;
      }
}

TEST(Blur, RowConvolutionReadsTheEdgesByTheEdgeRule) {
  // Windows wholly inside the row, hanging over either end or both, and
  // starting past the row, at steps that read the row directly or dealt.
  struct Case {
    int width, start, count, step, radius;
    bool repeat;
  };
  const Case cases[] = {
      {100, 10, 20, 1, 5, false}, {100, -7, 20, 1, 5, true},   {100, 90, 20, 1, 5, false},
      {40, -30, 50, 1, 20, true}, {100, -9, 30, 2, 9, false},  {100, -9, 30, 2, 9, true},
      {100, 60, 30, 4, 17, true}, {37, -70, 9, 8, 40, true},   {37, -70, 9, 8, 40, false},
      {5, 12, 3, 2, 3, true},     {300, -33, 256, 2, 30, true}};
  for (const Case& c : cases) {
    std::vector<float> row(std::size_t(c.width) * 4);
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = float((i * 40503u) % 977) / 977.0f - 0.25f;
    std::vector<float> weights(std::size_t(2 * c.radius + 1));
    for (std::size_t k = 0; k < weights.size(); ++k)
      weights[k] = 1.0f / float(3 + (k * 5) % 11);
    // The window as the edge rule reads it, summed by the run convolution.
    const int length = blur::convolveWindowLength(c.count, c.step, c.radius);
    std::vector<float> window(std::size_t(length) * 4, 0.0f);
    for (int i = 0; i < length; ++i) {
      int p = c.start + i;
      if (p < 0 || p >= c.width) {
        if (!c.repeat) continue;
        p = std::clamp(p, 0, c.width - 1);
      }
      for (int ch = 0; ch < 4; ++ch)
        window[std::size_t(i) * 4 + std::size_t(ch)] = row[std::size_t(p) * 4 + std::size_t(ch)];
    }
    std::vector<float> expected(std::size_t(c.count) * 4), out(std::size_t(c.count) * 4 + 4, -7.0f);
    blur::convolveRun(window.data(), c.count, c.step, c.radius, weights.data(), expected.data());
    blur::convolveRow(row.data(), c.width, c.repeat, c.start, c.count, c.step, c.radius,
                      weights.data(), out.data());
    EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), expected.size() * sizeof(float)))
        << c.width << " " << c.start << " " << c.step << " " << c.repeat;
    EXPECT_EQ(out[std::size_t(c.count) * 4], -7.0f) << "wrote past the run";
  }
}

TEST(Blur, GaussianPassGivesEachRowsOwnSumsBitForBit) {
  // The pass kernel against its rows summed one at a time: read as stored
  // or turned, written either way, stepped, past both edges, with pass
  // heights that leave part of a group of rows, runs of 256 and a
  // destination smaller than the outputs.
  blur::registerKernels();
  const wgpu::ComputePipeline pipeline =
      context().computePipeline(blur::kGaussianText, "blur-gaussian");
  struct Case {
    int width, height, radius, step, origin, cols;
    bool readTurned, writeTurned, repeat;
    int outWidth, outHeight;
  };
  const Case cases[] = {
      {70, 45, 6, 1, 0, 70, false, true, false, 45, 70},
      {70, 46, 6, 1, 0, 70, false, false, true, 70, 46},
      {47, 70, 9, 1, 0, 70, true, true, true, 47, 70},
      {300, 23, 10, 1, 0, 300, false, true, true, 23, 300},
      {300, 18, 30, 2, -2, 153, false, true, false, 18, 153},
      {19, 300, 30, 2, -2, 153, true, true, true, 19, 153},
      {90, 13, 48, 8, -8, 15, false, false, true, 15, 13},
      {37, 9, 100, 1, 0, 37, false, true, true, 9, 37},
      {130, 21, 400, 32, -32, 8, false, true, true, 21, 8},
      {70, 45, 6, 1, 0, 70, false, true, false, 30, 50},
      {70, 45, 6, 1, 0, 70, false, false, true, 50, 30},
  };
  for (const int lanes : {0, 2, 4})
    for (const Case& c : cases) {
      const wgpu::Texture source = picture(c.width, c.height, [](int x, int y) {
        const unsigned v = unsigned(x * 2654435761u) ^ unsigned(y * 40503u);
        return float4{float(v % 1000) / 999.0f - 0.2f, float((v >> 10) % 977) / 976.0f,
                      x == 3 ? -0.0f : 0.5f, float((v >> 20) % 101) / 100.0f};
      });
      std::vector<float> weights(std::size_t(2 * c.radius + 1));
      for (std::size_t k = 0; k < weights.size(); ++k)
        weights[k] = 1.0f / float(3 + (k * 5) % 11) - 0.01f * float(k % 3);
      const wgpu::Texture out = picture(c.outWidth, c.outHeight, [](int, int) {
        return float4{-7, -7, -7, -7};
      });
      blur::GaussianBlock block;
      block.radius = c.radius;
      block.repeatEdges = c.repeat ? 1 : 0;
      block.readTurned = c.readTurned ? 1 : 0;
      block.writeTurned = c.writeTurned ? 1 : 0;
      block.step = c.step;
      block.origin = c.origin;
      block.cols = c.cols;
      block.lanes = lanes;
      const int rows = c.readTurned ? c.width : c.height;
      const int passWidth = c.readTurned ? c.height : c.width;
      wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
      dispatch(context(), encoder, pipeline,
               {Binding(source), Binding(out), uniformBinding(context(), block),
                Binding(storageBuffer(context(), weights.data(), weights.size() * sizeof(float)),
                        weights.size() * sizeof(float))},
               groupsFor(c.cols, 256), std::uint32_t(rows));
      submit(encoder);
      int stored = 0, mismatched = 0;
      for (int y = 0; y < rows; ++y) {
        std::vector<float4> row(std::size_t(passWidth) + 1);
        for (int p = 0; p < passWidth; ++p)
          row[std::size_t(p)] = c.readTurned ? texel(source, y, p) : texel(source, p, y);
        std::vector<float4> expected(std::size_t(c.cols) + 1);
        blur::convolveRow(reinterpret_cast<const float*>(row.data()), passWidth, c.repeat,
                          c.origin - c.radius, c.cols, c.step, c.radius, weights.data(),
                          reinterpret_cast<float*>(expected.data()));
        for (int o = 0; o < c.cols; ++o) {
          const int x = c.writeTurned ? y : o, yy = c.writeTurned ? o : y;
          if (x >= c.outWidth || yy >= c.outHeight) continue;
          ++stored;
          const float4 got = texel(out, x, yy);
          if (std::memcmp(&expected[std::size_t(o)], &got, sizeof(float4)) != 0) ++mismatched;
        }
      }
      EXPECT_EQ(mismatched, 0) << c.width << "x" << c.height << " r " << c.radius << " step "
                               << c.step << " turned " << c.readTurned << c.writeTurned << " lanes "
                               << lanes;
      // Every destination texel is an output: nothing is left unwritten.
      const int covered = std::min(c.writeTurned ? rows : c.cols, c.outWidth) *
                          std::min(c.writeTurned ? c.cols : rows, c.outHeight);
      EXPECT_EQ(stored, covered);
      for (const float4& t : pixels(out))
        if (t.x == -7.0f) {
          ADD_FAILURE() << "a destination texel was not written";
          break;
        }
    }
}

TEST(Blur, BothAxesInTilesGiveTheTwoPassesBits) {
  // The tiled form against the turned two-pass form: pictures narrower
  // than the radius, strips and bands of tiles with ragged ends, both edge
  // rules, detail everywhere or flat blocks, a result large enough to be
  // stored past the caches, and on one thread and all.
  struct Case {
    int width, height;
    double amount;
    bool repeat;
  } cases[] = {{333, 97, 6, false},  {333, 97, 6, true},  {70, 600, 20, true},
               {70, 600, 20, false}, {5, 3, 18, true},    {5, 3, 18, false},
               {129, 258, 1, true},  {1, 40, 9, false},   {400, 300, 10, false},
               {400, 300, 10, true}, {1100, 960, 6, true}}; // the last stores past the caches
  // Flat blocks as solids and backgrounds give, with a speck inside one,
  // a block of +0 beside one of −0, a NaN block and a transparent one.
  const auto blocks = [](int w, int h) {
    return picture(w, h, [](int x, int y) {
      const int bx = x / 40, by = y / 30;
      if (x == 57 && y == 44) return float4{0.9f, 0.1f, 0.2f, 1};
      switch ((bx + 3 * by) % 5) {
      case 0:
        return float4{0.2f, 0.25f, 0.3f, 1};
      case 1:
        return float4{bx % 2 ? -0.0f : 0.0f, 0, 0, 0};
      case 2:
        return float4{std::nanf(""), 0.5f, 0.5f, 1};
      case 3:
        return float4{};
      default:
        return float4{0.8f, 0.4f, 0.2f, 0.8f};
      }
    });
  };
  // Bands across the whole width, some thinner and some thicker than the
  // window, in colours like the blocks', with detail in the last quarter: rows flat
  // across in every strip of tiles but that one.
  const auto bands = [](int w, int h) {
    const wgpu::Texture detail = noise(w, h);
    return picture(w, h, [&](int x, int y) {
      if (x >= w * 3 / 4) return texel(detail, x, y);
      static constexpr int kHeights[] = {2, 25, 7, 30, 1, 40, 3};
      const float4 colours[] = {{0.2f, 0.25f, 0.3f, 1},         {-0.0f, 0, 0, 0},
                                {std::nanf(""), 0.5f, 0.5f, 1}, {},
                                {0.8f, 0.4f, 0.2f, 0.8f},       {0.1f, -0.6f, 0.3f, 1}};
      int band = 0, end = kHeights[0];
      while (end <= y)
        end += kHeights[++band % 7];
      return colours[band % 6];
    });
  };
  for (const Case& c : cases)
    for (const int kind : {0, 1, 2}) {
      const bool flat = kind > 0;
      const wgpu::Texture source = kind == 2   ? bands(c.width, c.height)
                                   : kind == 1 ? blocks(c.width, c.height)
                                               : noise(c.width, c.height);
      const core::SceneEffect e =
          effectWith({{"amount", c.amount}, {"repeatEdgePixels", c.repeat}});
      const wgpu::Texture passes = blurRun(Gaussian, e, source, {}, 1, {0});
      for (const int lanes : {2, 4})
        for (const int threads : {1, 0}) {
          core::setParallelThreadCount(threads);
          EXPECT_TRUE(samePixels(blurRun(Gaussian, e, source, {}, 1, {lanes}), passes))
              << c.width << "x" << c.height << " amount " << c.amount << " repeat " << c.repeat
              << " lanes " << lanes << " threads " << threads << " flat blocks " << flat
              << " bands " << (kind == 2);
        }
      core::setParallelThreadCount(0);
    }
}

TEST(Blur, GaussianInPlaceGivesWhatItGivesIntoAnotherTexture) {
  const core::SceneEffect e = effectWith({{"amount", 9.0}});
  for (const int lanes : {0, 2, 4}) {
    const wgpu::Texture source = noise(150, 300);
    const wgpu::Texture apart = blurRun(Gaussian, e, source, {}, 1, {lanes});
    auto blurEffect = makeBlur(context(), Gaussian, {lanes});
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    blurEffect->encode(encoder, e, 1, source, source, {});
    submit(encoder);
    EXPECT_TRUE(samePixels(source, apart)) << lanes;
  }
}

// A texel as the frame's full-strength put-down leaves it, worked out on
// its own: values above zero kept, others +0, all +0 where alpha is not
// above zero.
float4 putDown(float4 t) {
  if (!(t.w > 0)) return {};
  const auto keep = [](float v) { return v > 0 ? v : 0.0f; };
  return {keep(t.x), keep(t.y), keep(t.z), t.w};
}

// The Gaussian of `in` into a new texture the frame takes over, and how it
// was stored.
wgpu::Texture blurForPutDown(const core::SceneEffect& e, const wgpu::Texture& in,
                             Effect::PutDown& stored, const LayerTextures& layers = {},
                             BlurOptions options = {}) {
  auto blurEffect = makeBlur(context(), Gaussian, options);
  const wgpu::Texture out = context().makeTexture(in.width(), in.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  blurEffect->encodeForPutDown(encoder, e, 1, in, out, layers, stored);
  submit(encoder);
  return out;
}

TEST(Blur, ResultForThePutDownIsTheResultClampedAsThePutDownClamps) {
  // Negatives, NaN, −0, infinities (whose sums give NaN beside their
  // neighbours), alpha at or below zero, and flat stretches of such texels,
  // through the tiled form on each vector form and thread count.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const auto source = [&](int w, int h) {
    return picture(w, h, [&, w, h](int x, int y) {
      // Quarters: three flat (wider and taller than a tile's window) and
      // one with detail.
      const bool left = x < w / 2, top = y < h / 2;
      if (top && left) return float4{-0.3f, -0.0f, 0.2f, 0.6f};
      if (top) return float4{0.4f, 0.4f, 0.4f, -0.0f};
      if (left) return float4{nan, 0.1f, 0.2f, 0.5f};
      const unsigned v = unsigned(x * 2654435761u) ^ unsigned(y * 40503u);
      const float a = float(v % 1000) / 999.0f - 0.3f;
      if (v % 97 == 0) return float4{inf, -inf, a, 1};
      if (v % 89 == 0) return float4{-inf, a, inf, a};
      return float4{a, -a, float((v >> 10) % 977) / 976.0f - 0.5f,
                    float((v >> 20) % 101) / 80.0f - 0.2f};
    });
  };
  struct Case {
    int width, height;
    double amount;
    bool repeat;
  } cases[] = {{333, 97, 10, false}, {400, 150, 6, true}, {5, 3, 18, false}, {300, 300, 21, true}};
  for (const Case& c : cases) {
    const wgpu::Texture in = source(c.width, c.height);
    const core::SceneEffect e = effectWith({{"amount", c.amount}, {"repeatEdgePixels", c.repeat}});
    for (const int lanes : {0, 2, 4})
      for (const int threads : {1, 0}) {
        core::setParallelThreadCount(threads);
        const wgpu::Texture plain = blurRun(Gaussian, e, in, {}, 1, {lanes});
        Effect::PutDown stored;
        const wgpu::Texture out = blurForPutDown(e, in, stored, {}, {lanes});
        // Without a vector form the blur takes its two passes, unclamped.
        EXPECT_EQ(stored.clamped, blur::groupLanes(lanes) > 0) << lanes;
        std::vector<float4> expected = pixels(plain);
        if (stored.clamped)
          for (float4& t : expected)
            t = putDown(t);
        const std::vector<float4> got = pixels(out);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float4)), 0)
            << c.width << "x" << c.height << " amount " << c.amount << " lanes " << lanes
            << " threads " << threads;
        // Unclamped, nothing is known of the alphas stored.
        EXPECT_EQ(stored.leastAlpha.empty(), !stored.clamped);
        if (stored.clamped) {
          EXPECT_EQ(*std::min_element(stored.leastAlpha.begin(), stored.leastAlpha.end()),
                    std::min_element(got.begin(), got.end(),
                                     [](const float4& a, const float4& b) { return a.w < b.w; })
                        ->w)
              << c.width << "x" << c.height;
        }
      }
    core::setParallelThreadCount(0);
  }
  // Levels mixed by a map keep their negatives: the result is not clamped.
  const wgpu::Texture in = source(48, 32);
  const wgpu::Texture map = picture(48, 32, [](int x, int) {
    const float v = float(x) / 47;
    return float4{v, v, v, 1};
  });
  const core::SceneEffect e = effectWith({{"amount", 12.0}});
  Effect::PutDown stored;
  const wgpu::Texture out = blurForPutDown(e, in, stored, {{"blur.map", map}});
  EXPECT_FALSE(stored.clamped);
  EXPECT_TRUE(samePixels(out, blurRun(Gaussian, e, in, {{"blur.map", map}})));
}

TEST(Blur, ResultForThePutDownSaysTheLeastAlphaItStored) {
  // Tiles of every width, the last one cut short, with detail and with
  // flat rows: sums past a tile's texels are not stored and must not count.
  // Stripes repeat row after row: a row's sums are the row above's.
  struct Case {
    int width, height;
    float low; // the alpha of one pixel (or, striped, one column) below 1, or 1
    bool stripes = false;
  } cases[] = {{333, 97, 1.0f}, {70, 301, 1.0f},        {333, 97, 0.25f},
               {5, 3, 0.5f},    {333, 97, 0.25f, true}, {300, 40, 1.0f, true}};
  for (const Case& c : cases) {
    const wgpu::Texture in = picture(c.width, c.height, [&](int x, int y) {
      if (c.stripes) {
        const float v = float(x % 7) / 6.0f;
        return float4{v, 1 - v, 0.5f, x == c.width / 3 ? c.low : 1.0f};
      }
      if (x == c.width / 3 && y == c.height / 2) return float4{0.2f, 0.2f, 0.2f, c.low};
      if (y < c.height / 3) return float4{0.3f, 0.5f, 0.7f, 1};
      const unsigned v = unsigned(x * 2654435761u) ^ unsigned(y * 40503u);
      return float4{float(v % 1000) / 999.0f, float((v >> 10) % 977) / 976.0f, 0.5f, 1};
    });
    const core::SceneEffect e = effectWith({{"amount", 10.0}});
    for (const int lanes : {2, 4})
      for (const int threads : {1, 0}) {
        if (blur::groupLanes(lanes) != lanes) continue; // not on this processor
        core::setParallelThreadCount(threads);
        Effect::PutDown stored;
        const wgpu::Texture out = blurForPutDown(e, in, stored, {}, {lanes});
        ASSERT_TRUE(stored.clamped);
        ASSERT_GT(stored.tileWidth, 0);
        ASSERT_GT(stored.tileHeight, 0);
        ASSERT_EQ(stored.across, (c.width - 1) / stored.tileWidth + 1);
        const int down = (c.height - 1) / stored.tileHeight + 1;
        ASSERT_EQ(stored.leastAlpha.size(), std::size_t(stored.across * down));
        std::vector<float> least(stored.leastAlpha.size(), INFINITY);
        const std::vector<float4> got = pixels(out);
        for (int y = 0; y < c.height; ++y)
          for (int x = 0; x < c.width; ++x) {
            float& l =
                least[std::size_t(y / stored.tileHeight * stored.across + x / stored.tileWidth)];
            l = std::min(l, got[std::size_t(y * c.width + x)].w);
          }
        EXPECT_EQ(stored.leastAlpha, least)
            << c.width << "x" << c.height << " lanes " << lanes << " threads " << threads;
        if (c.low < 1) {
          EXPECT_LT(*std::min_element(least.begin(), least.end()), 1.0f);
        }
      }
  }
  core::setParallelThreadCount(0);
}

TEST(Blur, ResultsDoNotDependOnTheThreadCount) {
  const wgpu::Texture source = noise(333, 97);
  const core::SceneEffect cases[] = {effectWith({{"amount", 30.0}}),
                                     effectWith({{"fastBox.amount", 7.5}})};
  for (int mode : {Gaussian, FastBox}) {
    core::setParallelThreadCount(1);
    const wgpu::Texture one = blurRun(mode, cases[mode], source);
    core::setParallelThreadCount(3);
    const wgpu::Texture three = blurRun(mode, cases[mode], source);
    core::setParallelThreadCount(0);
    const wgpu::Texture all = blurRun(mode, cases[mode], source);
    EXPECT_TRUE(samePixels(one, three)) << mode;
    EXPECT_TRUE(samePixels(one, all)) << mode;
  }
}

TEST(Blur, FastBoxRunningSums) {
  // One dot in a row: radius 0.5 gives the two outer taps half weight.
  const wgpu::Texture dot = picture(9, 3, [](int x, int y) {
    return x == 4 && y == 1 ? float4{1, 1, 1, 1} : float4{};
  });
  const wgpu::Texture half = blurRun(FastBox,
                                     effectWith({{"fastBox.amount", 0.5},
                                                 {"blur.iterations", 1.0},
                                                 {"fastBox.dimensions", std::int64_t{1}}}),
                                     dot);
  EXPECT_FLOAT_EQ(texel(half, 4, 1).x, 0.5f);
  EXPECT_FLOAT_EQ(texel(half, 3, 1).x, 0.25f);
  EXPECT_FLOAT_EQ(texel(half, 5, 1).x, 0.25f);
  EXPECT_EQ(texel(half, 2, 1).x, 0.0f);
  EXPECT_EQ(texel(half, 4, 0).x, 0.0f); // horizontal only

  // Radius 2 vertically with repeated edges: the plain average of five.
  const wgpu::Texture ramp = picture(3, 8, [](int, int y) { return float4{float(y), 0, 0, 1}; });
  const wgpu::Texture avg = blurRun(FastBox,
                                    effectWith({{"fastBox.amount", 2.0},
                                                {"blur.iterations", 1.0},
                                                {"fastBox.dimensions", std::int64_t{2}},
                                                {"fastBox.repeatEdgePixels", true}}),
                                    ramp);
  EXPECT_FLOAT_EQ(texel(avg, 1, 4).x, 4.0f);
  EXPECT_FLOAT_EQ(texel(avg, 1, 0).x, (0 + 0 + 0 + 1 + 2) / 5.0f);
  EXPECT_FLOAT_EQ(texel(avg, 2, 7).w, 1.0f);

  // A radius far past the picture costs the same and averages the edges.
  const wgpu::Texture wide = blurRun(FastBox,
                                     effectWith({{"fastBox.amount", 1e6},
                                                 {"blur.iterations", 1.0},
                                                 {"fastBox.dimensions", std::int64_t{2}},
                                                 {"fastBox.repeatEdgePixels", true}}),
                                     ramp);
  EXPECT_NEAR(texel(wide, 0, 0).x, 3.5f, 1e-3f);
}

TEST(Blur, FastBoxPassMatchesTheDirectSum) {
  // One pass along rows or columns, with both edge rules, against the sum
  // of the window written out: inside the line and where taps fall outside.
  const wgpu::Texture source = noise(50, 40);
  const std::vector<float4> in = pixels(source);
  struct Case {
    std::int64_t dimensions; // 1 along rows, 2 along columns
    double radius;
    bool repeat;
  };
  const Case cases[] = {{1, 3.5, false}, {1, 3.5, true}, {2, 7.25, false},
                        {2, 7.25, true}, {1, 30, true},  {2, 0.5, false}};
  for (const Case& c : cases) {
    const bool rows = c.dimensions == 1;
    const int w = 50, h = 40, length = rows ? w : h;
    const int ri = int(std::floor(c.radius));
    const double frac = c.radius - ri, norm = 1 / (2 * c.radius + 1);
    std::vector<float4> expected(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto at = [&](int i) -> float4 {
          if (i < 0 || i >= length) {
            if (!c.repeat) return {};
            i = std::clamp(i, 0, length - 1);
          }
          return rows ? in[std::size_t(y * w + i)] : in[std::size_t(i * w + x)];
        };
        const int i = rows ? x : y;
        double sum[4] = {};
        for (int k = -ri - 1; k <= ri + 1; ++k) {
          const float4 t = at(i + k);
          const double weight = std::abs(k) == ri + 1 ? frac : 1.0;
          sum[0] += t.x * weight, sum[1] += t.y * weight, sum[2] += t.z * weight,
              sum[3] += t.w * weight;
        }
        expected[std::size_t(y * w + x)] = {float(sum[0] * norm), float(sum[1] * norm),
                                            float(sum[2] * norm), float(sum[3] * norm)};
      }
    const core::SceneEffect e = effectWith({{"fastBox.amount", c.radius},
                                            {"blur.iterations", 1.0},
                                            {"fastBox.dimensions", c.dimensions},
                                            {"fastBox.repeatEdgePixels", c.repeat}});
    EXPECT_LT(differenceFrom(blurRun(FastBox, e, source), expected), 2e-6f)
        << c.dimensions << " " << c.radius << " " << c.repeat;
  }
}

TEST(Blur, FastBoxIterationsRepeatTheHorizontalAndVerticalPair) {
  const wgpu::Texture source = noise(50, 40);
  const auto box = [](double iterations) {
    return effectWith({{"fastBox.amount", 3.5}, {"blur.iterations", iterations}});
  };
  const wgpu::Texture once = blurRun(FastBox, box(1), source);
  const wgpu::Texture twice = blurRun(FastBox, box(1), once);
  // Two iterations are the pair run twice, pass for pass.
  EXPECT_TRUE(samePixels(blurRun(FastBox, box(2), source), twice));
  EXPECT_TRUE(samePixels(blurRun(FastBox, box(0), source), once));   // 0 reads as 1
  EXPECT_TRUE(samePixels(blurRun(FastBox, box(1.4), source), once)); // rounded half up
  EXPECT_TRUE(samePixels(blurRun(FastBox, box(7), source), blurRun(FastBox, box(5), source)));
  EXPECT_FALSE(samePixels(blurRun(FastBox, box(3), source), twice));
}

TEST(Blur, Padding) {
  auto gaussian = makeBlur(context(), Gaussian);
  auto box = makeBlur(context(), FastBox);
  auto directional = makeBlur(context(), Directional);
  auto spin = makeBlur(context(), Spin);
  struct Case {
    const char* name;
    Effect* effect;
    core::SceneEffect e;
    double scale;
    int expected;
  } cases[] = {
      {"gaussian", gaussian.get(), effectWith({{"amount", 10.0}}), 0.5, 5},
      {"gaussian, repeated edges", gaussian.get(),
       effectWith({{"amount", 10.0}, {"repeatEdgePixels", true}}), 1, 0},
      {"gaussian, separate", gaussian.get(),
       effectWith({{"blur.separate", true}, {"blur.amountX", 3.0}, {"blur.amountY", 7.2}}), 1, 8},
      {"box, 3 iterations by default", box.get(), effectWith({{"fastBox.amount", 4.0}}), 1, 12},
      {"box, iterations 0 reads as 1", box.get(),
       effectWith({{"fastBox.amount", 4.0}, {"blur.iterations", 0.0}}), 1, 4},
      {"box, iterations 7 reads as 5", box.get(),
       effectWith({{"fastBox.amount", 4.0}, {"blur.iterations", 7.0}}), 1, 20},
      {"box, huge amount saturates", box.get(), effectWith({{"fastBox.amount", 1e300}}), 1,
       2147483647},
      {"directional", directional.get(), effectWith({{"directional.length", 9.0}}), 1, 6},
      {"directional, huge length saturates", directional.get(),
       effectWith({{"directional.length", 1e300}}), 1, 2147483647},
      {"spin over huge bounds saturates", spin.get(), effectWith({{"spin.angle", 180.0}}, 1e300, 1),
       1, 2147483647},
      {"spin 180", spin.get(), effectWith({{"spin.angle", 180.0}}, 300, 400), 1, 251},
      {"spin over 180 pads as 180", spin.get(), effectWith({{"spin.angle", 270.0}}, 300, 400), 1,
       251},
      {"negative spin pads as positive", spin.get(), effectWith({{"spin.angle", -180.0}}, 300, 400),
       1, 251},
      {"spin, repeated edges", spin.get(),
       effectWith({{"spin.angle", 90.0}, {"spin.repeatEdgePixels", true}}, 300, 400), 1, 0},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.effect->padding(c.e, c.scale), c.expected) << c.name;
}

TEST(Blur, LineBlurs) {
  // Paths under 24 texels, which always run in one pass.
  // A vertical bright line; directional blur at 90° (pointing right) spreads it sideways.
  const wgpu::Texture bar = picture(21, 5, [](int x, int) {
    return x == 10 ? float4{1, 1, 1, 1} : float4{};
  });
  const wgpu::Texture spread = blurRun(
      Directional,
      effectWith({{"directional.length", 4.0}, {"directional.direction", 90.0}}, 21, 5), bar);
  // Five taps over −2 … 2 texels: the line shares its light with four neighbours.
  EXPECT_NEAR(texel(spread, 10, 2).x, 0.2f, 1e-6f);
  EXPECT_NEAR(texel(spread, 12, 2).x, 0.2f, 1e-6f);
  EXPECT_EQ(texel(spread, 13, 2).x, 0.0f);
  // Under one texel the blur takes two taps half a length apart.
  const wgpu::Texture small = blurRun(
      Directional,
      effectWith({{"directional.length", 0.5}, {"directional.direction", 90.0}}, 21, 5), bar);
  EXPECT_NEAR(texel(small, 10, 2).x, 0.75f, 1e-6f);
  EXPECT_NEAR(texel(small, 11, 2).x, 0.125f, 1e-6f);

  // The texel at the spin centre does not move.
  const wgpu::Texture source = noise(31, 31);
  const wgpu::Texture spun = blurRun(
      Spin, effectWith({{"spin.angle", 40.0}, {"spin.center", core::Vec2{15.5, 15.5}}}, 31, 31),
      source);
  EXPECT_EQ(texel(spun, 15, 15), texel(source, 15, 15));
  EXPECT_NE(texel(spun, 3, 3), texel(source, 3, 3));
}

TEST(Blur, NonFiniteLineSettingsGiveNoNaN) {
  // Infinities from an expression or a damaged file once put NaN into
  // every texel of the frame.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<int, core::SceneEffect> cases[] = {
      {Directional, effectWith({{"directional.length", inf}}, 31, 31)},
      {Directional,
       effectWith({{"directional.length", 8.0}, {"directional.direction", inf}}, 31, 31)},
      {Spin, effectWith({{"spin.angle", inf}}, 31, 31)},
      {Spin, effectWith({{"spin.angle", -inf}}, 31, 31)},
      {Spin, effectWith({{"spin.center", core::Vec2{nan, 3}}}, 31, 31)},
      {Spin, effectWith({{"spin.center", core::Vec2{inf, -inf}}}, 31, 31)},
  };
  const wgpu::Texture source = noise(31, 31);
  // A white map keeps every path whole and takes the one-pass form.
  const wgpu::Texture white = picture(31, 31, [](int, int) { return float4{1, 1, 1, 1}; });
  for (bool withMap : {false, true})
    for (const auto& [mode, e] : cases) {
      LayerTextures layers;
      if (withMap) layers[mode == Spin ? "spin.map" : "directional.map"] = white;
      for (const float4& p : pixels(blurRun(mode, e, source, layers)))
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                    std::isfinite(p.w))
            << mode << " map " << withMap;
    }
}

TEST(Blur, SplitLineBlurStaysCloseToTheOnePassBlur) {
  const wgpu::Texture source = picture(120, 90, [](int x, int y) {
    return ((x / 10) + (y / 10)) % 2 ? float4{0.8f, 0.6f, 0.2f, 1} : float4{0.1f, 0.2f, 0.4f, 1};
  });
  const core::SceneEffect cases[] = {
      effectWith({{"spin.angle", 30.0}, {"spin.repeatEdgePixels", true}}, 120, 90),
      effectWith(
          {{"spin.angle", 30.0}, {"spin.look", std::int64_t{1}}, {"spin.repeatEdgePixels", true}},
          120, 90),
      effectWith({{"directional.length", 60.0},
                  {"directional.direction", 30.0},
                  {"directional.repeatEdgePixels", true}},
                 120, 90),
  };
  // A white map keeps every path whole and takes the one-pass form.
  const wgpu::Texture white = picture(120, 90, [](int, int) { return float4{1, 1, 1, 1}; });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int mode = i < 2 ? Spin : Directional;
    const wgpu::Texture one =
        blurRun(mode, cases[i], source, {{mode == Spin ? "spin.map" : "directional.map", white}});
    const wgpu::Texture split = blurRun(mode, cases[i], source);
    EXPECT_FALSE(samePixels(one, split)) << i; // the two-stage path ran
    // The average over pieces differs from the plain average only by the
    // bilinear reads of the pieces, about a texel of softening at the
    // squares' edges; a path turned or shifted the wrong way is far off.
    double total = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x)
        total += std::fabs(texel(one, x, y).x - texel(split, x, y).x);
    EXPECT_LT(total / (120 * 90), 0.02) << i;
  }
}

TEST(Blur, BlurMapMixesFourLevels) {
  const wgpu::Texture source = noise(48, 32);
  // Display 0.5 is linear 0.214041: the half level.
  const float mid = k::srgbDecode1(0.5f);
  const wgpu::Texture grey = picture(48, 32, [&](int, int) { return float4{mid, mid, mid, 1}; });
  const wgpu::Texture black = picture(48, 32, [](int, int) { return float4{0, 0, 0, 1}; });
  for (int mode : {Gaussian, FastBox}) {
    const core::SceneEffect full =
        mode == Gaussian ? effectWith({{"amount", 12.0}}) : effectWith({{"fastBox.amount", 6.0}});
    const core::SceneEffect half =
        mode == Gaussian ? effectWith({{"amount", 6.0}}) : effectWith({{"fastBox.amount", 3.0}});
    const char* key = mode == Gaussian ? "blur.map" : "fastBox.map";
    EXPECT_LT(test::maxDifference(blurRun(mode, full, source, {{key, grey}}),
                                  blurRun(mode, half, source)),
              1e-5f)
        << mode;
    EXPECT_TRUE(samePixels(blurRun(mode, full, source, {{key, black}}), source)) << mode;
  }
  // With a map a long spin always runs in one pass, never in the two stages
  // a long spin without one takes.
  const wgpu::Texture white = picture(48, 32, [](int, int) { return float4{1, 1, 1, 1}; });
  const core::SceneEffect spin = effectWith({{"spin.angle", 90.0}}, 48, 32);
  EXPECT_GT(test::maxDifference(blurRun(Spin, spin, source),
                                blurRun(Spin, spin, source, {{"spin.map", white}})),
            1e-3f);
  // Directional and Spin scale their path per pixel: black keeps the source.
  EXPECT_TRUE(samePixels(blurRun(Directional, effectWith({{"directional.length", 30.0}}, 48, 32),
                                 source, {{"directional.map", black}}),
                         source));
}

} // namespace
} // namespace tarn::effects
