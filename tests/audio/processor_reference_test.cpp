// The equaliser and the limiter skip work (stages that cannot run, a scan of
// the limiter's ring); these plain forms of the same steps, built from the
// shared building blocks, must give the same samples bit for bit.
#include "audio/sound_processor.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarn::audio {
namespace {

// Every stage designed every 16 frames, both channels apart.
struct PlainEq {
  std::array<Svf, 10> s{};
  std::array<Smoother, 8> sm{};

  void process(float* frames, int count, const std::vector<float>& p) {
    auto at = [&p](std::size_t i, float d) { return p.size() > i ? p[i] : d; };
    const bool lowCut = at(0, 0) > 0.5;
    const bool highCut = at(9, 0) > 0.5;
    const double q = std::clamp<double>(at(6, 1), 0.1, 18.0);
    const std::array<double, 8> t = {std::log(at(1, 80)),
                                     std::log(at(2, 120)),
                                     at(3, 0),
                                     std::log(at(4, 1000)),
                                     at(5, 0),
                                     std::log(at(7, 8000)),
                                     at(8, 0),
                                     std::log(at(10, 16000))};
    std::array<double, 8> v{};
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < 8; ++k)
        v[k] = sm[k].step(t[k]);
      if (i % 16 == 0) {
        for (int c = 0; c < 2; ++c) {
          s[5 * c + 0].design(SvfType::highPass, std::exp(v[0]), 0.7071, 0);
          s[5 * c + 1].design(SvfType::lowShelf, std::exp(v[1]), 0.7071, v[2]);
          s[5 * c + 2].design(SvfType::bell, std::exp(v[3]), q, v[4]);
          s[5 * c + 3].design(SvfType::highShelf, std::exp(v[5]), 0.7071, v[6]);
          s[5 * c + 4].design(SvfType::lowPass, std::exp(v[7]), 0.7071, 0);
        }
      }
      for (int c = 0; c < 2; ++c) {
        float x = frames[2 * i + c];
        if (lowCut) x = s[5 * c].tick(x);
        if (std::fabs(v[2]) > 1e-4) x = s[5 * c + 1].tick(x);
        if (std::fabs(v[4]) > 1e-4) x = s[5 * c + 2].tick(x);
        if (std::fabs(v[6]) > 1e-4) x = s[5 * c + 3].tick(x);
        if (highCut) x = s[5 * c + 4].tick(x);
        frames[2 * i + c] = x;
      }
    }
  }
};

// The minimum taken by scanning all 241 needed gains every frame.
struct PlainLimiter {
  std::array<float, 482> frames{};
  std::array<double, 241> needs;
  std::array<double, 240> window;
  int w = 0, j = 0;
  double sum = 240, gain = 1;

  PlainLimiter() {
    needs.fill(1);
    window.fill(1);
  }

  void process(float* f, int count, const std::vector<float>& p) {
    auto at = [&p](std::size_t i, double d) { return p.size() > i ? double(p[i]) : d; };
    const float gi = static_cast<float>(std::pow(10.0, at(0, 0) / 20));
    const double c = std::pow(10.0, std::min(at(1, -1), 0.0) / 20);
    const double ar = std::exp(-1 / (std::max(at(2, 100), 1.0) * 0.001 * 48000));
    for (int i = 0; i < count; ++i) {
      const float l = f[2 * i] * gi, r = f[2 * i + 1] * gi;
      const double peak = std::max(std::fabs(l), std::fabs(r));
      needs[w] = peak > c ? c / peak : 1.0;
      frames[2 * w] = l;
      frames[2 * w + 1] = r;
      double m = 1;
      for (double n : needs)
        m = std::min(m, n);
      sum = sum + m - window[j];
      window[j] = m;
      j = (j + 1) % 240;
      const double avg = sum / 240;
      gain = gain > avg ? avg : ar * gain + (1 - ar) * avg;
      const int rd = (w + 1) % 241;
      for (int k = 0; k < 2; ++k)
        f[2 * i + k] = std::clamp(static_cast<float>(frames[2 * rd + k] * gain),
                                  -static_cast<float>(c), static_cast<float>(c));
      w = rd;
    }
  }
};

// Parameter vectors per block: gains that glide across the threshold and
// back to 0, cuts switched on and off, tiny gains that never sound.
const std::vector<std::vector<float>> kEqBlocks = {
    {},
    {0, 80, 120, 6},
    {0, 80, 120, 0},
    {1, 200, 120, 0, 1000, 0.00005f, 2},
    {1, 200, 120, 0, 1000, -8, 2, 8000, 3, 1, 9000},
    {0, 80, 120, 0, 1000, 0, 1, 8000, 0, 1, 9000},
    {},
    {0, 80, 120, 0.003f}, // crosses the threshold only after a few frames
};

const std::vector<std::vector<float>> kLimiterBlocks = {
    {}, {18, -3, 20}, {0, -1, 500}, {24, -12, 10}, {6, 0, 50}};

TEST(ProcessorReference, EqualiserAndLimiterMatchTheirPlainForms) {
  const std::vector<float> in = test::noise(8 * 1500, 1.0f, 11);
  {
    std::vector<float> fast = in, plain = in;
    auto eq = makeProcessor("tarn.eq");
    PlainEq ref;
    for (std::size_t b = 0; b < kEqBlocks.size(); ++b) {
      // Blocks of uneven length, so designs fall at different offsets.
      const int n = 1500 - static_cast<int>(b) * 37;
      eq->process(fast.data() + 2 * 1500 * b, n, kEqBlocks[b]);
      ref.process(plain.data() + 2 * 1500 * b, n, kEqBlocks[b]);
    }
    EXPECT_EQ(fast, plain);
  }
  {
    std::vector<float> fast = in, plain = in;
    auto limiter = makeProcessor("tarn.limiter");
    PlainLimiter ref;
    for (std::size_t b = 0; b < kLimiterBlocks.size(); ++b) {
      limiter->process(fast.data() + 2 * 1500 * b, 1500, kLimiterBlocks[b]);
      ref.process(plain.data() + 2 * 1500 * b, 1500, kLimiterBlocks[b]);
    }
    EXPECT_EQ(fast, plain);
  }
}

} // namespace
} // namespace tarn::audio
