// The five-band equaliser and the resonant filter, both built from
// state-variable sections whose coefficients follow smoothed targets.
#include "audio/processors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tarn::audio {

namespace {

constexpr double kButterworthQ = 0.7071;
constexpr double kGainEpsilon = 1e-4;
// Coefficients are designed again every this many frames.
constexpr int kDesignInterval = 16;

class Eq final : public SoundProcessor {
public:
  void reset() override {
    for (Svf& s : sections_)
      s.clearState();
    for (Smoother& s : smoothers_)
      s.primed = false;
  }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const bool lowCut = paramOr(params, 0, 0) > 0.5;
    const bool highCut = paramOr(params, 9, 0) > 0.5;
    const double midQ = std::clamp(paramOr(params, 6, 1), 0.1, 18.0);
    const std::array<double, 8> targets = {
        logOf(params, 1, 80),   logOf(params, 2, 120),    paramOr(params, 3, 0),
        logOf(params, 4, 1000), paramOr(params, 5, 0),    logOf(params, 7, 8000),
        paramOr(params, 8, 0),  logOf(params, 10, 16000),
    };
    if (settled(targets)) {
      processSettled(frames, count, targets, midQ, lowCut, highCut);
      return;
    }
    std::array<double, 8> v{};
    for (int i = 0; i < count; ++i) {
      for (int s = 0; s < 8; ++s)
        v[s] = smoothers_[s].step(targets[s]);
      if (i % kDesignInterval == 0) design(v, targets, midQ, lowCut, highCut);
      const bool low = std::fabs(v[2]) > kGainEpsilon;
      const bool mid = std::fabs(v[4]) > kGainEpsilon;
      const bool high = std::fabs(v[6]) > kGainEpsilon;
      for (int c = 0; c < 2; ++c) {
        Svf* band = &sections_[5 * c];
        float x = frames[2 * i + c];
        if (lowCut) x = band[0].tick(x);
        if (low) x = band[1].tick(x);
        if (mid) x = band[2].tick(x);
        if (high) x = band[3].tick(x);
        if (highCut) x = band[4].tick(x);
        frames[2 * i + c] = x;
      }
    }
  }

private:
  // Every glide has stopped: a step would leave each value as it is, so it
  // does for the whole call.
  bool settled(const std::array<double, 8>& targets) const {
    for (std::size_t s = 0; s < targets.size(); ++s) {
      const Smoother& m = smoothers_[s];
      if (!m.primed || m.value + (targets[s] - m.value) * 0.02 != m.value) return false;
    }
    return true;
  }

  // The steady form of the loop: the values stand still, so the design at
  // the first frame holds for every later one (the later designs would see
  // the same inputs and be skipped), and the same stages run for every frame.
  void processSettled(float* frames, int count, const std::array<double, 8>& targets, double midQ,
                      bool lowCut, bool highCut) {
    std::array<double, 8> v{};
    for (std::size_t s = 0; s < v.size(); ++s)
      v[s] = smoothers_[s].value;
    design(v, targets, midQ, lowCut, highCut);
    std::array<int, 5> stages{};
    int active = 0;
    const std::array<bool, 5> runs = {lowCut, std::fabs(v[2]) > kGainEpsilon,
                                      std::fabs(v[4]) > kGainEpsilon,
                                      std::fabs(v[6]) > kGainEpsilon, highCut};
    for (int stage = 0; stage < 5; ++stage)
      if (runs[stage]) stages[active++] = stage;
    // A stage works on its own output only, so each may run over the whole
    // block before the next: both channels side by side.
    for (int k = 0; k < active; ++k)
      runStage(sections_[stages[k]], sections_[5 + stages[k]], frames, count);
  }

  // Svf::tick on the left and the right sample at once: the same operations
  // in the same order, so the same bits. The two channels share their
  // coefficients.
  static void runStage(Svf& left, Svf& right, float* frames, int count) {
    typedef double V2 __attribute__((vector_size(16)));
    const V2 a1 = {left.a1, left.a1}, a2 = {left.a2, left.a2}, a3 = {left.a3, left.a3};
    const V2 m0 = {left.m0, left.m0}, m1 = {left.m1, left.m1}, m2 = {left.m2, left.m2};
    const V2 two = {2, 2};
    V2 ic1 = {left.ic1eq, right.ic1eq};
    V2 ic2 = {left.ic2eq, right.ic2eq};
    for (int i = 0; i < count; ++i) {
      const V2 x = {frames[2 * i], frames[2 * i + 1]};
      const V2 v3 = x - ic2;
      const V2 v1 = a1 * ic1 + a2 * v3;
      const V2 v2 = ic2 + a2 * ic1 + a3 * v3;
      ic1 = two * v1 - ic1;
      ic2 = two * v2 - ic2;
      const V2 y = m0 * x + m1 * v1 + m2 * v2;
      frames[2 * i] = static_cast<float>(y[0]);
      frames[2 * i + 1] = static_cast<float>(y[1]);
    }
    left.ic1eq = ic1[0], right.ic1eq = ic1[1];
    left.ic2eq = ic2[0], right.ic2eq = ic2[1];
  }

  // Frequencies glide as logarithms, taken in single precision. A value
  // outside the range the sections are made for (0 Hz or less, infinity)
  // takes its nearer end first, and NaN the default: their logarithms would
  // turn the glide, and every sample after it, into NaN.
  static double logOf(const std::vector<float>& params, std::size_t index, float fallback) {
    float f = params.size() > index ? params[index] : fallback;
    if (std::isnan(f)) f = fallback;
    return static_cast<double>(std::log(std::clamp(f, 10.0f, 23520.0f)));
  }

  // Designs the stages that may run before the next design, for the left
  // channel, and gives the right channel the same coefficients. A stage is
  // left alone when it cannot run until then: a cut that is off for the
  // block, or a gain whose smoothed value and target both lie within the
  // threshold (the glide never leaves it).
  void design(const std::array<double, 8>& v, const std::array<double, 8>& targets, double midQ,
              bool lowCut, bool highCut) {
    auto mayRun = [&](int gain) {
      return !(std::fabs(v[gain]) <= kGainEpsilon && std::fabs(targets[gain]) <= kGainEpsilon);
    };
    if (lowCut) designStage(0, SvfType::highPass, v[0], kButterworthQ, 0);
    if (mayRun(2)) designStage(1, SvfType::lowShelf, v[1], kButterworthQ, v[2]);
    if (mayRun(4)) designStage(2, SvfType::bell, v[3], midQ, v[4]);
    if (mayRun(6)) designStage(3, SvfType::highShelf, v[5], kButterworthQ, v[6]);
    if (highCut) designStage(4, SvfType::lowPass, v[7], kButterworthQ, 0);
  }

  // Once the glides have settled the inputs repeat exactly, and so would the
  // coefficients: the design (exp, pow, tan) is skipped.
  void designStage(int stage, SvfType type, double logFreq, double q, double gainDb) {
    const std::array<double, 3> inputs = {logFreq, q, gainDb};
    if (designed_[stage] && inputs == designInputs_[stage]) return;
    designed_[stage] = true;
    designInputs_[stage] = inputs;
    Svf& left = sections_[stage];
    left.design(type, std::exp(logFreq), q, gainDb);
    Svf& right = sections_[5 + stage];
    right.a1 = left.a1, right.a2 = left.a2, right.a3 = left.a3;
    right.k = left.k, right.m0 = left.m0, right.m1 = left.m1, right.m2 = left.m2;
  }

  std::array<Svf, 10> sections_{};
  std::array<Smoother, 8> smoothers_{};
  std::array<bool, 5> designed_{};
  std::array<std::array<double, 3>, 5> designInputs_{};
};

class Filter final : public SoundProcessor {
public:
  void reset() override {
    for (Svf& s : sections_)
      s.clearState();
    cutoff_.primed = false;
    resonance_.primed = false;
  }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const int type = std::clamp(static_cast<int>(std::lround(paramOr(params, 0, 0))), 0, 3);
    const double cutoff = std::log(std::clamp(paramOr(params, 1, 1000), 20.0, 20000.0));
    const double resonance = std::clamp(paramOr(params, 2, 0.71f), 0.3, 20.0);
    const bool steep = paramOr(params, 3, 0) > 0.5;
    const float mix = static_cast<float>(std::clamp(paramOr(params, 4, 100), 0.0, 100.0) / 100);
    const SvfType svfType = static_cast<SvfType>(type);
    for (int i = 0; i < count; ++i) {
      const double logCut = cutoff_.step(cutoff);
      const double q = resonance_.step(resonance);
      if (i % kDesignInterval == 0) {
        const double g =
            std::tan(std::numbers::pi * std::clamp(std::exp(logCut), 10.0, 23520.0) / kSampleRate);
        for (int s = 0; s < 4; ++s) {
          const bool second = s % 2 == 1;
          const double stageQ = second && steep ? kButterworthQ : q;
          sections_[s].setCoefficients(g, 1 / std::max(stageQ, 0.05));
          sections_[s].setMix(svfType);
        }
      }
      for (int c = 0; c < 2; ++c) {
        const float x = frames[2 * i + c];
        float y = sections_[2 * c].tick(x);
        if (steep) y = sections_[2 * c + 1].tick(y);
        frames[2 * i + c] = x + (y - x) * mix;
      }
    }
  }

private:
  std::array<Svf, 4> sections_{};
  Smoother cutoff_;
  Smoother resonance_;
};

} // namespace

std::unique_ptr<SoundProcessor> makeEq() {
  return std::make_unique<Eq>();
}

std::unique_ptr<SoundProcessor> makeFilter() {
  return std::make_unique<Filter>();
}

} // namespace tarn::audio
