// The reverb: pre-delay, early reflections, four series allpass diffusers
// and a 16-line feedback delay network, then wet filters, width and mix.
#include "audio/processors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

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

} // namespace

std::unique_ptr<SoundProcessor> makeReverb() {
  return std::make_unique<Reverb>();
}

} // namespace tarn::audio
