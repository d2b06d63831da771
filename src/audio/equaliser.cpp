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
    const Settings s = settingsOf(params);
    const bool lowCut = s.lowCut, highCut = s.highCut;
    const double midQ = s.midQ;
    const std::array<double, 8>& targets = s.targets;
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

  // Two settled equalisers with the same stages run each stage side by
  // side; anything else goes one after the other.
  bool processPair(SoundProcessor& other, float* frames, float* otherFrames, int count,
                   const std::vector<float>& params,
                   const std::vector<float>& otherParams) override {
    auto* o = dynamic_cast<Eq*>(&other);
    if (!o || o == this) return false;
    if (count <= 0) return true;
    const Settings s = settingsOf(params), t = settingsOf(otherParams);
    if (!settled(s.targets) || !o->settled(t.targets)) return false;
    const Stages mine = settledStages(s);
    const Stages theirs = o->settledStages(t);
    if (mine.count != theirs.count || mine.index != theirs.index) {
      runStages(mine, frames, count);
      o->runStages(theirs, otherFrames, count);
      return true;
    }
    for (int k = 0; k < mine.count; ++k) {
      const int stage = mine.index[k];
      runStagePair(sections_[stage], sections_[5 + stage], frames, o->sections_[stage],
                   o->sections_[5 + stage], otherFrames, count);
    }
    return true;
  }

private:
  struct Settings {
    bool lowCut, highCut;
    double midQ;
    std::array<double, 8> targets;
  };

  static Settings settingsOf(const std::vector<float>& params) {
    return {paramOr(params, 0, 0) > 0.5,
            paramOr(params, 9, 0) > 0.5,
            std::clamp(paramOr(params, 6, 1), 0.1, 18.0),
            {
                logOf(params, 1, 80),
                logOf(params, 2, 120),
                paramOr(params, 3, 0),
                logOf(params, 4, 1000),
                paramOr(params, 5, 0),
                logOf(params, 7, 8000),
                paramOr(params, 8, 0),
                logOf(params, 10, 16000),
            }};
  }

  // The stages that run, in order.
  struct Stages {
    std::array<int, 5> index{};
    int count = 0;
  };

  Stages settledStages(const Settings& s) {
    return prepareSettled(s.targets, s.midQ, s.lowCut, s.highCut);
  }

  void runStages(const Stages& stages, float* frames, int count) {
    for (int k = 0; k < stages.count; ++k)
      runStage(sections_[stages.index[k]], sections_[5 + stages.index[k]], frames, count);
  }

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
    // A stage works on its own output only, so each may run over the whole
    // block before the next: both channels side by side.
    runStages(prepareSettled(targets, midQ, lowCut, highCut), frames, count);
  }

  // The design at the settled values, and the stages it runs.
  Stages prepareSettled(const std::array<double, 8>& targets, double midQ, bool lowCut,
                        bool highCut) {
    std::array<double, 8> v{};
    for (std::size_t s = 0; s < v.size(); ++s)
      v[s] = smoothers_[s].value;
    design(v, targets, midQ, lowCut, highCut);
    Stages stages;
    const std::array<bool, 5> runs = {lowCut, std::fabs(v[2]) > kGainEpsilon,
                                      std::fabs(v[4]) > kGainEpsilon,
                                      std::fabs(v[6]) > kGainEpsilon, highCut};
    for (int stage = 0; stage < 5; ++stage)
      if (runs[stage]) stages.index[static_cast<std::size_t>(stages.count++)] = stage;
    return stages;
  }

  typedef double V2 __attribute__((vector_size(16)));

  // One stage on the left and the right channel at once, as vectors; the two
  // channels share their coefficients.
  struct StageLanes {
    V2 a1, a2, a3, m0, m1, m2, ic1, ic2;

    StageLanes(const Svf& left, const Svf& right)
        : a1{left.a1, left.a1}, a2{left.a2, left.a2}, a3{left.a3, left.a3}, m0{left.m0, left.m0},
          m1{left.m1, left.m1}, m2{left.m2, left.m2}, ic1{left.ic1eq, right.ic1eq},
          ic2{left.ic2eq, right.ic2eq} {}

    // Svf::tick on both samples: the same operations in the same order, so
    // the same bits.
    V2 tick(V2 x) {
      const V2 two = {2, 2};
      const V2 v3 = x - ic2;
      const V2 v1 = a1 * ic1 + a2 * v3;
      const V2 v2 = ic2 + a2 * ic1 + a3 * v3;
      ic1 = two * v1 - ic1;
      ic2 = two * v2 - ic2;
      return m0 * x + m1 * v1 + m2 * v2;
    }

    void keep(Svf& left, Svf& right) const {
      left.ic1eq = ic1[0], right.ic1eq = ic1[1];
      left.ic2eq = ic2[0], right.ic2eq = ic2[1];
    }
  };

  static void runStage(Svf& left, Svf& right, float* frames, int count) {
    StageLanes lanes(left, right);
    for (int i = 0; i < count; ++i) {
      const V2 y = lanes.tick(V2{frames[2 * i], frames[2 * i + 1]});
      frames[2 * i] = static_cast<float>(y[0]);
      frames[2 * i + 1] = static_cast<float>(y[1]);
    }
    lanes.keep(left, right);
  }

  // runStage on two sounds in one loop, with two chains from frame to frame
  // in flight at once.
  static void runStagePair(Svf& left, Svf& right, float* frames, Svf& otherLeft, Svf& otherRight,
                           float* otherFrames, int count) {
    StageLanes mine(left, right), theirs(otherLeft, otherRight);
    for (int i = 0; i < count; ++i) {
      const V2 y = mine.tick(V2{frames[2 * i], frames[2 * i + 1]});
      const V2 z = theirs.tick(V2{otherFrames[2 * i], otherFrames[2 * i + 1]});
      frames[2 * i] = static_cast<float>(y[0]);
      frames[2 * i + 1] = static_cast<float>(y[1]);
      otherFrames[2 * i] = static_cast<float>(z[0]);
      otherFrames[2 * i + 1] = static_cast<float>(z[1]);
    }
    mine.keep(left, right);
    theirs.keep(otherLeft, otherRight);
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
