// The equaliser and the limiter skip work (stages that cannot run, a scan of
// the limiter's ring) and the reverb works stage by stage over blocks; these
// plain forms of the same steps, built from the shared building blocks, must
// give the same samples: bit for bit for the equaliser and the limiter, and
// within −100 dBFS for the reverb, whose block form rounds differently.
#include "audio/sound_processor.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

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

// The compressor with the maths library's logarithm and power, frame by frame.
struct PlainCompressor {
  double envelope = 0;

  void process(float* frames, int count, const std::vector<float>& p) {
    auto at = [&p](std::size_t i, double d) { return p.size() > i ? double(p[i]) : d; };
    const double threshold = at(0, -18), ratio = std::max(at(1, 4), 1.0);
    const double knee = std::max(at(4, 6), 0.0), makeup = at(5, 0);
    const float mix = static_cast<float>(std::clamp(at(6, 100), 0.0, 100.0) / 100);
    const double attack = std::exp(-1 / (std::max(at(2, 10), 0.05) * 48));
    const double release = std::exp(-1 / (std::max(at(3, 120), 1.0) * 48));
    for (int i = 0; i < count; ++i) {
      float* f = frames + 2 * i;
      const float peak = std::max(std::fabs(f[0]), std::fabs(f[1]));
      const double x = 20 * std::log10(double(std::max(peak, 1e-9f)));
      const double d = x - threshold;
      double y = x;
      if (2 * d > knee)
        y = threshold + d / ratio;
      else if (knee > 0 && 2 * std::fabs(d) <= knee)
        y = x + (1 / ratio - 1) * (d + knee / 2) * (d + knee / 2) / (2 * knee);
      const double target = y - x;
      const double coef = envelope > target ? attack : release;
      envelope = coef * envelope + (1 - coef) * target;
      const float gain = static_cast<float>(std::pow(10.0, (envelope + makeup) / 20));
      for (int c = 0; c < 2; ++c)
        f[c] = f[c] + (f[c] * gain - f[c]) * mix;
    }
  }
};

// Levels from silence to far over full scale, knees, make-up both ways and
// part mixes: the compressor's own logarithm and power stay within 1e-5 of
// the maths library's.
TEST(ProcessorReference, CompressorFollowsTheMathsLibrary) {
  const std::vector<std::vector<float>> settings = {
      {}, {-30, 8, 1, 50, 0, 12, 100}, {-6, 2, 30, 300, 12, -20, 60}, {-40, 20, 0.05f, 1, 3, 0}};
  for (const auto& params : settings) {
    SCOPED_TRACE(params.size());
    std::vector<float> in = test::noise(48000, 1.0f, 9);
    // Swells from −200 dB to +60 dB, with stretches of true silence.
    for (std::size_t i = 0; i < in.size() / 2; ++i) {
      const float level = std::pow(10.0f, (static_cast<float>(i % 12000) / 12000 * 260 - 200) / 20);
      for (int c = 0; c < 2; ++c)
        in[2 * i + c] = i / 12000 == 2 ? 0.0f : in[2 * i + c] * level;
    }
    std::vector<float> fast = in, plain = in;
    auto compressor = makeProcessor("tarn.compressor");
    PlainCompressor ref;
    for (int at = 0; at < 48000; at += 480) {
      compressor->process(fast.data() + 2 * at, 480, params);
      ref.process(plain.data() + 2 * at, 480, params);
    }
    for (std::size_t i = 0; i < fast.size(); ++i)
      ASSERT_NEAR(fast[i], plain[i], 1e-5 * std::fabs(plain[i]) + 1e-30) << i;
  }
}

constexpr int kLines = 16;
constexpr std::array<double, kLines> kLineLengths = {
    1399, 1601, 1811, 1999, 2203, 2399, 2591, 2797, 3001, 3203, 3389, 3593, 3797, 3989, 4201, 4273};
constexpr std::array<double, 4> kAllpassLengths = {211, 347, 563, 787};
constexpr std::array<float, 8> kTapSeconds = {0.0071f, 0.0113f, 0.0187f, 0.0241f,
                                              0.0337f, 0.0419f, 0.0563f, 0.0721f};
constexpr float kAllpassGain = 0.62f;
constexpr double kModulationStep = 2 * std::numbers::pi * 0.31 / kSampleRate;
const double kStepSin = std::sin(kModulationStep);
const double kStepCos = std::cos(kModulationStep);

// The reverb frame by frame, every stage in turn for each frame.
class PlainReverb {
public:
  PlainReverb() : preDelay_(24006), early_(11526) {
    for (int i = 0; i < kLines; ++i) {
      lineSin_[i] = std::sin(0.83 * i);
      lineCos_[i] = std::cos(0.83 * i);
    }
    for (std::size_t k = 0; k < kAllpassLengths.size(); ++k)
      allpass_[k] = DelayLine(static_cast<std::size_t>(1.5 * kAllpassLengths[k]) + 6);
    for (int i = 0; i < kLines; ++i)
      lines_[i] = DelayLine(static_cast<std::size_t>(kLineLengths[i] * 2) + 66);
    reset();
  }

  void reset() {
    preDelay_.clear();
    early_.clear();
    for (DelayLine& d : allpass_)
      d.clear();
    for (DelayLine& d : lines_)
      d.clear();
    damping_.fill(0.0f);
    for (Biquad& b : filters_)
      b.clearState();
    phase_ = 0;
    scale_ = -1;
  }

  void process(float* frames, int count, const std::vector<float>& params) {
    if (count <= 0) return;
    const double size = std::clamp(paramOr(params, 0, 60), 0.0, 100.0) / 100;
    const double decay = std::clamp(paramOr(params, 1, 2), 0.1, 20.0);
    const double preDelayMs = std::clamp(paramOr(params, 2, 20), 0.0, 500.0);
    const double damping = std::clamp(paramOr(params, 3, 50), 0.0, 100.0);
    const double lowCut = paramOr(params, 4, 120);
    const double highCut = paramOr(params, 5, 9000);
    const float width = static_cast<float>(std::clamp(paramOr(params, 6, 100), 0.0, 100.0) / 100);
    const float mix = static_cast<float>(std::clamp(paramOr(params, 7, 25), 0.0, 100.0) / 100);

    const double targetScale = 0.35 + 1.65 * size;
    if (scale_ < 0) scale_ = targetScale;
    filters_[0].designHighPass(lowCut, 0.707);
    filters_[1].designHighPass(lowCut, 0.707);
    filters_[2].designLowPass(highCut, 0.707);
    filters_[3].designLowPass(highCut, 0.707);
    // Each pass through a line loses its share of 60 dB over the decay time.
    std::array<float, kLines> gains{};
    for (int i = 0; i < kLines; ++i)
      gains[i] =
          static_cast<float>(std::pow(10.0, -3 * kLineLengths[i] * scale_ / (decay * kSampleRate)));
    const float delta = static_cast<float>(1 - (damping / 100) * 0.85);
    const double preDelaySamples = preDelayMs / 1000 * kSampleRate;

    double sinPhase = 0;
    double cosPhase = 1;
    for (int f = 0; f < count; ++f) {
      float* frame = frames + 2 * f;
      const float inL = frame[0];
      const float inR = frame[1];
      scale_ = scale_ + (targetScale - scale_) * 0.0005;
      const float mono = (inL + inR) * 0.5f;

      preDelay_.push(mono);
      const float x = preDelaySamples >= 1 ? preDelay_.read(preDelaySamples) : mono;

      early_.push(x);
      std::array<float, 8> e{};
      for (int t = 0; t < 8; ++t)
        e[t] =
            early_.read(std::max(1.0, scale_ * static_cast<double>(kTapSeconds[t]) * kSampleRate));
      const float earlyL = 0.55f * e[0] + 0.40f * e[2] + 0.30f * e[4] + 0.21f * e[6];
      const float earlyR = -0.45f * e[1] - 0.36f * e[3] - 0.26f * e[5] - 0.17f * e[7];

      float diffused = x;
      const double apScale = std::min(scale_, 1.5);
      for (std::size_t k = 0; k < allpass_.size(); ++k) {
        DelayLine& ap = allpass_[k];
        const float v = ap.read(std::max(1.0, apScale * kAllpassLengths[k]));
        const float w = diffused + kAllpassGain * v;
        ap.push(w);
        diffused = v - kAllpassGain * w;
      }

      phase_ += kModulationStep;
      if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
      // sin(0.83 i + phase) = sin(0.83 i)·cos(phase) + cos(0.83 i)·sin(phase);
      // the phase's sine and cosine turn by a fixed step each frame and are
      // taken exactly again at every block's start.
      if (f == 0) {
        sinPhase = std::sin(phase_);
        cosPhase = std::cos(phase_);
      } else {
        const double s = sinPhase * kStepCos + cosPhase * kStepSin;
        cosPhase = cosPhase * kStepCos - sinPhase * kStepSin;
        sinPhase = s;
      }
      std::array<float, kLines> y{};
      float sum = 0;
      for (int i = 0; i < kLines; ++i) {
        const double mod = i % 2 == 0 ? 6 * (lineSin_[i] * cosPhase + lineCos_[i] * sinPhase) : 0.0;
        const float r = lines_[i].read(std::max(2.0, kLineLengths[i] * scale_ + mod));
        y[i] = (r * gains[i] - damping_[i]) * delta + damping_[i];
        damping_[i] = y[i];
        sum += y[i];
      }
      // Householder feedback: each line gets its own output minus the mean,
      // plus the diffused input with alternating signs.
      const float h = sum * 0.125f;
      const float half = diffused * 0.5f;
      for (int i = 0; i < kLines; ++i)
        lines_[i].push(y[i] - h + kSigns[i] * half);

      float wetL =
          (y[0] - y[2] + y[4] + y[6] - y[8] + y[10] - y[12] - y[14]) * 0.25f + earlyL * 0.6f;
      float wetR =
          (y[1] - y[3] - y[5] - y[7] + y[9] - y[11] + y[13] + y[15]) * 0.25f + earlyR * 0.6f;
      wetL = static_cast<float>(filters_[0].tick(wetL));
      wetL = static_cast<float>(filters_[2].tick(wetL));
      wetR = static_cast<float>(filters_[1].tick(wetR));
      wetR = static_cast<float>(filters_[3].tick(wetR));

      const float mid = (wetL + wetR) * 0.5f;
      const float side = (wetL - wetR) * 0.5f * width;
      frame[0] = (mid + side) * mix + inL * (1 - mix);
      frame[1] = (mid - side) * mix + inR * (1 - mix);
    }
  }

private:
  static constexpr std::array<float, kLines> kSigns = {1,  -1, 1,  -1, 1,  -1, 1,  -1,
                                                       -1, 1,  -1, 1,  -1, 1,  -1, 1};

  std::array<double, kLines> lineSin_{};
  std::array<double, kLines> lineCos_{};
  DelayLine preDelay_;
  DelayLine early_;
  std::array<DelayLine, 4> allpass_;
  std::array<DelayLine, kLines> lines_;
  std::array<float, kLines> damping_{};
  // Left high-pass, right high-pass, left low-pass, right low-pass.
  std::array<Biquad, 4> filters_{};
  double phase_ = 0;
  double scale_ = -1;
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

// Long steady stretches, where every glide comes to rest and the equaliser
// takes its steady path, between changes that set the glides going again.
TEST(ProcessorReference, EqualiserMatchesItsPlainFormAcrossSteadyStretches) {
  const std::vector<std::vector<float>> settings = {
      {0, 80, 120, 0, 1000, 4},
      {1, 200, 120, 6, 1000, -8, 2, 8000, 3, 1, 9000},
      {1, 200, 120, 0, 1000, 0, 1, 8000, 0, 1, 9000}, // only the cuts
      {0, 80, 120, 0, 1000, 0.00005f},                // nothing runs
      {0, 80, 120, -3, 2000, 0, 1, 6000, 5},
  };
  constexpr int kBlocks = 12; // 5,760 frames a setting: the glides settle
  const std::vector<float> in = test::noise(settings.size() * kBlocks * 480, 1.0f, 13);
  std::vector<float> fast = in, plain = in;
  auto eq = makeProcessor("tarn.eq");
  PlainEq ref;
  std::size_t at = 0;
  for (const auto& params : settings)
    for (int b = 0; b < kBlocks; ++b, at += 2 * 480) {
      eq->process(fast.data() + at, 480, params);
      ref.process(plain.data() + at, 480, params);
    }
  EXPECT_EQ(fast, plain);
}

// The largest difference the reverb's block form may show against the frame
// by frame form: −100 dBFS. Its sums and delay reads round in another order
// and the difference circulates in the network, so it is not bit for bit.
constexpr float kReverbTolerance = 1e-5f;

struct ReverbStep {
  int frames;
  std::vector<float> params; // size, decay, pre-delay ms, damping, low, high, width, mix
};

// Runs both forms over the steps (twice, the second time after a reset that
// cuts the first pass's tails) and returns the largest difference.
float reverbDifference(const std::vector<ReverbStep>& steps, std::uint32_t seed) {
  std::size_t total = 0;
  for (const ReverbStep& s : steps)
    total += static_cast<std::size_t>(s.frames);
  const std::vector<float> in = test::noise(total, 0.8f, seed);
  auto reverb = makeProcessor("tarn.reverb");
  PlainReverb ref;
  float worst = 0;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<float> fast = in, plain = in;
    std::size_t at = 0;
    for (const ReverbStep& s : steps) {
      reverb->process(fast.data() + 2 * at, s.frames, s.params);
      ref.process(plain.data() + 2 * at, s.frames, s.params);
      at += static_cast<std::size_t>(s.frames);
    }
    for (std::size_t i = 0; i < fast.size(); ++i)
      worst = std::max(worst, std::fabs(fast[i] - plain[i]));
    reverb->reset();
    ref.reset();
  }
  return worst;
}

// Size gliding from 0 to 100 %, pre-delays shorter and longer than a block,
// and blocks of uneven length around the reverb's own block of 64 frames.
TEST(ProcessorReference, ReverbFollowsItsFrameByFrameForm) {
  const std::vector<ReverbStep> steps = {
      {1, {}},
      {63, {}},
      {64, {0, 1, 0.5f, 20, 120, 9000, 100, 100}},
      {65, {100, 1, 0.5f, 20, 120, 9000, 100, 100}},
      {480, {100, 8, 0, 80, 40, 16000, 50, 60}},
      {1500, {30, 3, 120, 50, 200, 6000, 100, 100}},
      {7, {30, 3, 500, 50, 200, 6000, 0, 100}},
      {4000, {60, 2, 20, 50, 120, 9000, 100, 25}},
  };
  EXPECT_LE(reverbDifference(steps, 5), kReverbTolerance);
}

// Long runs in 10 ms blocks at settings held for seconds, so the size comes
// to rest and the modulation turns on, and the network's long tails (20 s,
// no damping) carry every rounding difference round and round.
TEST(ProcessorReference, ReverbStaysWithinToleranceOverLongRuns) {
  struct Case {
    const char* name;
    std::vector<float> first, second; // held 3 s each
  };
  const Case cases[] = {
      {"defaults", {}, {}},
      {"longest tail, no damping",
       {100, 20, 0, 0, 20, 20000, 100, 100},
       {60, 20, 20, 0, 20, 20000, 100, 100}},
      {"longest pre-delay, full damping",
       {0, 0.1f, 500, 100, 1000, 1000, 0, 100},
       {0, 5, 499, 100, 1000, 1000, 100, 100}},
      // 66 and 67.2 frames: either side of the block's own reach.
      {"pre-delay about a block",
       {45, 4, 1.375f, 30, 80, 12000, 100, 100},
       {45, 4, 1.4f, 30, 80, 12000, 70, 100}},
      {"size jumps both ways",
       {0, 6, 40, 10, 60, 15000, 100, 100},
       {100, 6, 40, 10, 60, 15000, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReverbStep> steps;
    for (int b = 0; b < 300; ++b)
      steps.push_back({480, c.first});
    for (int b = 0; b < 300; ++b)
      steps.push_back({480, c.second});
    EXPECT_LE(reverbDifference(steps, 9), kReverbTolerance);
  }
}

// The size creeping up a step at a time, then falling back and rising at
// once, with the modulation on and long tails: every stretch of the network
// the size ever reaches must still hold what the reads come back for.
TEST(ProcessorReference, ReverbFollowsASizeThatCreepsUp) {
  std::vector<ReverbStep> steps;
  for (int b = 0; b <= 200; ++b)
    steps.push_back({480, {static_cast<float>(b) / 2, 12, 30, 20, 60, 15000, 100, 100}});
  for (int b = 0; b < 100; ++b)
    steps.push_back({480, {20, 12, 30, 20, 60, 15000, 100, 100}});
  for (int b = 0; b < 100; ++b)
    steps.push_back({441, {100, 12, 30, 20, 60, 15000, 100, 100}});
  EXPECT_LE(reverbDifference(steps, 17), kReverbTolerance);
}

} // namespace
} // namespace tarn::audio
