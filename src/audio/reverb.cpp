// The reverb: pre-delay, early reflections, four series allpass diffusers
// and a 16-line feedback delay network, then wet filters, width and mix.
#include "audio/processors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_REVERB_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARN_REVERB_CLONES
#endif

namespace tarn::audio {

namespace {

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

class Reverb final : public SoundProcessor {
public:
  Reverb() : preDelay_(24006), early_(11526) {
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

  void reset() override {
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

  void process(float* frames, int count, const std::vector<float>& params) override {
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
    // The same size and decay as last time give the same gains: no pow.
    if (scale_ != gainScale_ || decay != gainDecay_) {
      gainScale_ = scale_;
      gainDecay_ = decay;
      for (int i = 0; i < kLines; ++i)
        gains_[i] = static_cast<float>(
            std::pow(10.0, -3 * kLineLengths[i] * scale_ / (decay * kSampleRate)));
    }
    const std::array<float, kLines>& gains = gains_;
    const float delta = static_cast<float>(1 - (damping / 100) * 0.85);
    const double preDelaySamples = preDelayMs / 1000 * kSampleRate;

    // Work goes in blocks of up to kBlock frames, one stage at a time over
    // the whole block. The shortest feedback path (an allpass at its
    // smallest size, about 74 frames) is longer than a block, so no read in
    // a block needs a sample pushed in that same block, and every sample
    // comes out as it would frame by frame.
    for (int done = 0; done < count; done += kBlock)
      processBlock(frames + 2 * done, std::min(kBlock, count - done), done == 0, targetScale, gains,
                   delta, preDelaySamples, width, mix);
  }

private:
  static constexpr int kBlock = DelayLine::kMaxBlockRead;

  // Position `ahead` frames after `from` on a line of `size` samples.
  static std::int64_t advance(std::size_t from, int ahead, std::size_t size) {
    const auto at = static_cast<std::int64_t>(from) + ahead;
    const auto n = static_cast<std::int64_t>(size);
    return at >= n ? at - n : at;
  }

  // Wider vectors where the processor has them: the same operations in the
  // same order, so the same samples.
  TARN_REVERB_CLONES void processBlock(float* frames, int count, bool callStart, double targetScale,
                                       const std::array<float, kLines>& gains, float delta,
                                       double preDelaySamples, float width, float mix) {
    // The size glides per frame; the modulation's sine and cosine are taken
    // exactly at the call's first frame and turned by a fixed step after.
    for (int f = 0; f < count; ++f) {
      scale_ = scale_ + (targetScale - scale_) * 0.0005;
      scales_[f] = scale_;
      phase_ += kModulationStep;
      if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
      if (f == 0 && callStart) {
        sinPhase_ = std::sin(phase_);
        cosPhase_ = std::cos(phase_);
      } else {
        const double s = sinPhase_ * kStepCos + cosPhase_ * kStepSin;
        cosPhase_ = cosPhase_ * kStepCos - sinPhase_ * kStepSin;
        sinPhase_ = s;
      }
      sinPhases_[f] = sinPhase_;
      cosPhases_[f] = cosPhase_;
    }

    for (int f = 0; f < count; ++f)
      mono_[f] = (frames[2 * f] + frames[2 * f + 1]) * 0.5f;
    if (preDelaySamples > kBlock) {
      // Longer than a block: every read lies behind the block's own pushes.
      std::fill(delays_.begin(), delays_.end(), preDelaySamples);
      preDelay_.readBlock(advance(preDelay_.write, 1, preDelay_.samples.size()), delays_.data(),
                          x_.data(), count);
      preDelay_.pushBlock(mono_.data(), count);
    } else {
      // Shorter: pushed and read frame by frame.
      for (int f = 0; f < count; ++f) {
        preDelay_.push(mono_[f]);
        x_[f] = preDelaySamples >= 1 ? preDelay_.read(preDelaySamples) : mono_[f];
      }
    }

    // Early reflections: every tap lies further back than a block.
    const std::size_t earlyStart = early_.write;
    early_.pushBlock(x_.data(), count);
    for (int t = 0; t < 8; ++t) {
      for (int f = 0; f < count; ++f)
        delays_[f] = std::max(1.0, scales_[f] * static_cast<double>(kTapSeconds[t]) * kSampleRate);
      // After frame f's push the write index stands one further on.
      early_.readBlock(advance(earlyStart, 1, early_.samples.size()), delays_.data(),
                       &taps_[t * kBlock], count);
    }
    for (int f = 0; f < count; ++f) {
      auto e = [this, f](int t) { return taps_[t * kBlock + f]; };
      earlyL_[f] = 0.55f * e(0) + 0.40f * e(2) + 0.30f * e(4) + 0.21f * e(6);
      earlyR_[f] = -0.45f * e(1) - 0.36f * e(3) - 0.26f * e(5) - 0.17f * e(7);
    }

    // The allpass diffusers, one whole block per stage.
    std::copy(x_.begin(), x_.begin() + count, diffused_.begin());
    for (std::size_t k = 0; k < allpass_.size(); ++k) {
      DelayLine& ap = allpass_[k];
      const std::size_t start = ap.write;
      for (int f = 0; f < count; ++f)
        delays_[f] = std::max(1.0, std::min(scales_[f], 1.5) * kAllpassLengths[k]);
      ap.readBlock(static_cast<std::int64_t>(start), delays_.data(), reads_.data(), count);
      for (int f = 0; f < kBlock; ++f) {
        const float v = reads_[f];
        const float w = diffused_[f] + kAllpassGain * v;
        pushes_[f] = w;
        diffused_[f] = v - kAllpassGain * w;
      }
      ap.pushBlock(pushes_.data(), count);
    }

    // The delay network: all reads of the block first, line by line.
    for (int i = 0; i < kLines; ++i) {
      DelayLine& line = lines_[i];
      const std::size_t start = line.write;
      const bool modulated = i % 2 == 0;
      for (int f = 0; f < count; ++f) {
        const double mod =
            modulated ? 6 * (lineSin_[i] * cosPhases_[f] + lineCos_[i] * sinPhases_[f]) : 0.0;
        delays_[f] = std::max(2.0, kLineLengths[i] * scales_[f] + mod);
      }
      line.readBlock(static_cast<std::int64_t>(start), delays_.data(), reads_.data(), count);
      for (int f = 0; f < count; ++f)
        lineReads_[f * kLines + i] = reads_[f];
    }
    // Damping runs on from frame to frame, all lines side by side.
    for (int f = 0; f < count; ++f) {
      const float* r = &lineReads_[f * kLines];
      for (int i = 0; i < kLines; ++i) {
        const float y = (r[i] * gains[i] - damping_[i]) * delta + damping_[i];
        damping_[i] = y;
        outputs_[i * kBlock + f] = y;
      }
    }
    auto y = [this](int i, int f) { return outputs_[i * kBlock + f]; };
    // Sums in line order for every frame, frames side by side.
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    for (int i = 0; i < kLines; ++i)
      for (int f = 0; f < kBlock; ++f)
        sums_[f] += outputs_[i * kBlock + f];
    // Householder feedback: each line gets its own output minus the mean,
    // plus the diffused input with alternating signs.
    for (int i = 0; i < kLines; ++i) {
      DelayLine& line = lines_[i];
      for (int f = 0; f < kBlock; ++f)
        pushes_[f] = y(i, f) - sums_[f] * 0.125f + kSigns[i] * (diffused_[f] * 0.5f);
      line.pushBlock(pushes_.data(), count);
    }

    for (int f = 0; f < count; ++f) {
      float wetL =
          (y(0, f) - y(2, f) + y(4, f) + y(6, f) - y(8, f) + y(10, f) - y(12, f) - y(14, f)) *
              0.25f +
          earlyL_[f] * 0.6f;
      float wetR =
          (y(1, f) - y(3, f) - y(5, f) - y(7, f) + y(9, f) - y(11, f) + y(13, f) + y(15, f)) *
              0.25f +
          earlyR_[f] * 0.6f;
      wetL = static_cast<float>(filters_[0].tick(wetL));
      wetL = static_cast<float>(filters_[2].tick(wetL));
      wetR = static_cast<float>(filters_[1].tick(wetR));
      wetR = static_cast<float>(filters_[3].tick(wetR));

      float* frame = frames + 2 * f;
      const float inL = frame[0];
      const float inR = frame[1];
      const float mid = (wetL + wetR) * 0.5f;
      const float side = (wetL - wetR) * 0.5f * width;
      frame[0] = (mid + side) * mix + inL * (1 - mix);
      frame[1] = (mid - side) * mix + inR * (1 - mix);
    }
  }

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
  std::array<float, kLines> gains_{};
  double gainScale_ = -1; // what gains_ were made from
  double gainDecay_ = -1;
  double sinPhase_ = 0;
  double cosPhase_ = 1;
  // Per-block working rows, kept here so that processing allocates nothing.
  std::array<double, kBlock> scales_{};
  std::array<double, kBlock> sinPhases_{};
  std::array<double, kBlock> cosPhases_{};
  std::array<float, kBlock> mono_{};
  std::array<float, kBlock> x_{};
  std::array<float, kBlock> diffused_{};
  std::array<float, kBlock> earlyL_{};
  std::array<float, kBlock> earlyR_{};
  std::array<float, kBlock> reads_{};
  std::array<float, kBlock> pushes_{};
  std::array<double, kBlock> delays_{};
  std::array<float, 8 * kBlock> taps_{}; // tap by tap
  std::array<float, kBlock> sums_{};
  std::array<float, kBlock * kLines> lineReads_{}; // frame by frame, lines side by side
  std::array<float, kLines * kBlock> outputs_{};   // line by line
};

} // namespace

std::unique_ptr<SoundProcessor> makeReverb() {
  return std::make_unique<Reverb>();
}

} // namespace tarn::audio
