// The compressor and the look-ahead limiter.
#include "audio/processors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tarn::audio {

namespace {

double timeCoefficient(double milliseconds) {
  return std::exp(-1 / (milliseconds * 0.001 * kSampleRate));
}

class Compressor final : public SoundProcessor {
public:
  void reset() override { envelope_ = 0; }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const double threshold = paramOr(params, 0, -18);
    const double ratio = std::max(paramOr(params, 1, 4), 1.0);
    const double attack = std::max(paramOr(params, 2, 10), 0.05);
    const double release = std::max(paramOr(params, 3, 120), 1.0);
    const double knee = std::max(paramOr(params, 4, 6), 0.0);
    const double makeup = paramOr(params, 5, 0);
    const float mix = static_cast<float>(std::clamp(paramOr(params, 6, 100), 0.0, 100.0) / 100);
    const double attackCoef = timeCoefficient(attack);
    const double releaseCoef = timeCoefficient(release);
    for (int i = 0; i < count; ++i) {
      float* f = frames + 2 * i;
      const float peak = std::max(std::fabs(f[0]), std::fabs(f[1]));
      const double x = 20 * static_cast<double>(std::log10(std::max(peak, 1e-9f)));
      const double target = curve(x, threshold, ratio, knee) - x;
      const double coef = envelope_ > target ? attackCoef : releaseCoef;
      envelope_ = coef * envelope_ + (1 - coef) * target;
      // Below the knee without make-up the level is exactly 0 dB: skip pow.
      const double level = envelope_ + makeup;
      const float gain = level == 0 ? 1.0f : static_cast<float>(std::pow(10.0, level / 20));
      for (int c = 0; c < 2; ++c)
        f[c] = f[c] + (f[c] * gain - f[c]) * mix;
    }
  }

private:
  static double curve(double x, double threshold, double ratio, double knee) {
    const double d = x - threshold;
    if (knee > 0) {
      if (2 * d > knee) return threshold + d / ratio;
      if (2 * std::fabs(d) <= knee) {
        const double e = d + knee / 2;
        return x + (1 / ratio - 1) * e * e / (2 * knee);
      }
      return x;
    }
    return d > 0 ? threshold + d / ratio : x;
  }

  double envelope_ = 0;
};

// Delays the sound by 240 frames so the gain is already down when a peak
// leaves the ring; the final clamp holds the ceiling whatever the gain did.
class Limiter final : public SoundProcessor {
public:
  static constexpr int kRing = 241;
  static constexpr int kWindow = 240;

  Limiter() { reset(); }

  void reset() override {
    frames_.fill(0.0f);
    needs_.fill(1.0);
    frame_ = 0;
    minHead_ = minSize_ = 0;
    window_.fill(1.0);
    write_ = 0;
    windowIndex_ = 0;
    sum_ = kWindow;
    gain_ = 1;
  }

  int latency() const override { return kWindow; }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const float inputGain = static_cast<float>(std::pow(10.0, paramOr(params, 0, 0) / 20));
    const double ceiling = std::pow(10.0, std::min(paramOr(params, 1, -1), 0.0) / 20);
    const float ceilingF = static_cast<float>(ceiling);
    const double releaseCoef = timeCoefficient(std::max(paramOr(params, 2, 100), 1.0));
    for (int i = 0; i < count; ++i) {
      float* f = frames + 2 * i;
      const float l = f[0] * inputGain;
      const float r = f[1] * inputGain;
      const double peak = std::max(std::fabs(l), std::fabs(r));
      needs_[write_] = peak > ceiling ? ceiling / peak : 1.0;
      frames_[2 * write_] = l;
      frames_[2 * write_ + 1] = r;
      const double m = std::min(1.0, windowMin(needs_[write_]));
      sum_ = sum_ + m - window_[windowIndex_];
      window_[windowIndex_] = m;
      windowIndex_ = (windowIndex_ + 1) % kWindow;
      const double average = sum_ / kWindow;
      if (gain_ > average)
        gain_ = average;
      else
        gain_ = releaseCoef * gain_ + (1 - releaseCoef) * average;
      const int read = (write_ + 1) % kRing;
      for (int c = 0; c < 2; ++c) {
        const float out = static_cast<float>(frames_[2 * read + c] * gain_);
        f[c] = std::clamp(out, -ceilingF, ceilingF);
      }
      write_ = read;
    }
  }

private:
  // The smallest of the last kRing needs, kept as a queue of candidates
  // that rise from front to back (each is smaller than everything written
  // after it), so the minimum costs no scan of the ring. Entries older than
  // the ring's span leave at the front.
  double windowMin(double need) {
    while (minSize_ > 0 && minQueue_[(minHead_ + minSize_ - 1) % kRing].value >= need)
      --minSize_;
    minQueue_[(minHead_ + minSize_) % kRing] = {need, frame_};
    ++minSize_;
    while (minQueue_[minHead_].frame <= frame_ - kRing) {
      minHead_ = (minHead_ + 1) % kRing;
      --minSize_;
    }
    ++frame_;
    return minQueue_[minHead_].value;
  }

  struct Candidate {
    double value;
    std::int64_t frame;
  };

  std::array<Candidate, kRing> minQueue_{};
  int minHead_ = 0;
  int minSize_ = 0;
  std::int64_t frame_ = 0;
  std::array<float, 2 * kRing> frames_{};
  std::array<double, kRing> needs_{};
  std::array<double, kWindow> window_{};
  int write_ = 0;
  int windowIndex_ = 0;
  double sum_ = kWindow;
  double gain_ = 1;
};

} // namespace

std::unique_ptr<SoundProcessor> makeCompressor() {
  return std::make_unique<Compressor>();
}

std::unique_ptr<SoundProcessor> makeLimiter() {
  return std::make_unique<Limiter>();
}

} // namespace tarn::audio
