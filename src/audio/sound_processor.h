#pragma once
// Sound processors: the effects of the "Sound" category run on interleaved
// stereo float at 48,000 frames a second, plus the filter building blocks
// they share.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarn::audio {

inline constexpr int kSampleRate = 48000;

// One sound effect at work. `process` rewrites `count` interleaved frames in
// place from the effect's parameter values in catalogue order; a value the
// vector does not hold takes its default. It allocates nothing.
class SoundProcessor {
public:
  virtual ~SoundProcessor() = default;
  virtual void reset() = 0;
  virtual void process(float* frames, int count, const std::vector<float>& params) = 0;
  // Frames by which the output lags the input.
  virtual int latency() const { return 0; }
  // Runs this processor on `frames` and `other`, a processor of the same
  // kind, on `otherFrames`, `count` frames each, with the same results as
  // the two `process` calls, and answers true; answers false, having done
  // nothing, where the two cannot go together. Side by side, each sound's
  // work fills the time the other's waits on its frame before.
  virtual bool processPair(SoundProcessor& /*other*/, float* /*frames*/, float* /*otherFrames*/,
                           int /*count*/, const std::vector<float>& /*params*/,
                           const std::vector<float>& /*otherParams*/) {
    return false;
  }
};

// Exact effect id; any id outside the five gives an empty pointer. Defined
// beside the five (processors.cpp).
std::unique_ptr<SoundProcessor> makeProcessor(std::string_view effectId);
// Seconds the effect goes on sounding after its input ends.
double processorTail(std::string_view effectId, const std::vector<float>& params);

// The value at `index`, or `fallback` when the vector is shorter.
inline double paramOr(const std::vector<float>& params, std::size_t index, double fallback) {
  return params.size() > index ? static_cast<double>(params[index]) : fallback;
}

enum class SvfType {
  lowPass = 0,
  highPass = 1,
  bandPass = 2,
  notch = 3,
  bell = 4,
  lowShelf = 5,
  highShelf = 6
};

// One trapezoidal (zero-delay-feedback) state-variable section.
struct Svf {
  double ic1eq = 0, ic2eq = 0;
  double a1 = 1, a2 = 0, a3 = 0;
  double k = 1;
  double m0 = 1, m1 = 0, m2 = 0;

  void design(SvfType type, double freq, double q, double gainDb);
  // Coefficients from a warped frequency g and damping k.
  void setCoefficients(double g, double damping);
  // Output mix of a plain response (lowPass … notch) at the current damping.
  void setMix(SvfType type);
  float tick(float x) {
    const double xd = x;
    const double v3 = xd - ic2eq;
    const double v1 = a1 * ic1eq + a2 * v3;
    const double v2 = ic2eq + a2 * ic1eq + a3 * v3;
    ic1eq = 2 * v1 - ic1eq;
    ic2eq = 2 * v2 - ic2eq;
    return static_cast<float>(m0 * xd + m1 * v1 + m2 * v2);
  }
  void clearState() { ic1eq = ic2eq = 0; }
};

// Transposed direct form II second-order section.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

  void designLowPass(double freq, double q);
  void designHighPass(double freq, double q);
  double tick(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void clearState() { z1 = z2 = 0; }
};

// One-pole glide towards a target, stepped once per frame.
struct Smoother {
  double value = 0;
  bool primed = false;

  double step(double target) {
    if (!primed) {
      value = target;
      primed = true;
    }
    value = value + (target - value) * 0.02;
    return value;
  }
};

struct DelayLine {
  std::vector<float> samples;
  std::size_t write = 0;

  explicit DelayLine(std::size_t capacity = 0) : samples(capacity, 0.0f) {}
  void push(float x) {
    samples[write] = x;
    write = write + 1 == samples.size() ? 0 : write + 1;
  }
  // `count` samples pushed in order (count at most the size).
  void pushBlock(const float* x, int count) {
    const std::size_t n = samples.size();
    const std::size_t k = static_cast<std::size_t>(count);
    const std::size_t first = std::min(k, n - write);
    std::copy(x, x + first, samples.begin() + static_cast<std::ptrdiff_t>(write));
    std::copy(x + first, x + k, samples.begin());
    write = write + k >= n ? write + k - n : write + k;
  }
  // The sample `delay` behind the write index, linearly interpolated.
  float read(double delay) const { return readAt(static_cast<std::int64_t>(write), delay); }
  // The same read as if the write index stood at `at` (0 … size): block-wise
  // processing reads for later frames before their samples are pushed.
  float readAt(std::int64_t at, double delay) const {
    // Signed conversions: unsigned 64-bit ones cost a branch each way on
    // this machine's baseline instruction set.
    const auto n = static_cast<std::int64_t>(samples.size());
    const double p = static_cast<double>(at + n) - delay;
    const auto i = static_cast<std::int64_t>(p);
    // i lies in [0, 2n) for every delay from 0 to n, so one subtraction
    // wraps it; the remainder is the general case.
    const std::int64_t i0 = i >= 0 && i < n ? i : i >= n && i < 2 * n ? i - n : ((i % n) + n) % n;
    const std::int64_t i1 = i0 + 1 == n ? 0 : i0 + 1;
    const float a = samples[static_cast<std::size_t>(i0)];
    const float b = samples[static_cast<std::size_t>(i1)];
    return a + (b - a) * static_cast<float>(p - static_cast<double>(i));
  }
  // Reads for up to kMaxBlockRead frames: frame f reads delays[f] behind a
  // write index of `at` + f, wrapped (`at` below the size, the size above
  // kMaxBlockRead). Every delay must lie in [0, size]: then the index needs
  // one wrap at most and the loops run without branches. Each value equals
  // readAt's.
  static constexpr int kMaxBlockRead = 64;
  // Inlined, so each vector variant of a caller compiles it for its own target.
  [[gnu::always_inline]] void readBlock(std::int64_t at, const double* delays, float* out,
                                        int count) const {
    const auto n = static_cast<std::int32_t>(samples.size());
    const auto first = static_cast<std::int32_t>(at);
    std::int32_t lower[kMaxBlockRead];
    std::int32_t upper[kMaxBlockRead];
    float fraction[kMaxBlockRead];
    for (int f = 0; f < count; ++f) {
      const std::int32_t w = first + f >= n ? first + f - n : first + f;
      const double p = static_cast<double>(w + n) - delays[f];
      const auto i = static_cast<std::int32_t>(p);
      const std::int32_t i0 = i >= n ? i - n : i;
      lower[f] = i0;
      upper[f] = i0 + 1 == n ? 0 : i0 + 1;
      fraction[f] = static_cast<float>(p - static_cast<double>(i));
    }
    const float* s = samples.data();
    // A delay that moves by less than a sample over the block reads one run
    // of neighbouring samples: the same values by plain vector loads.
    if (count > 0 && lower[0] + count < n) {
      std::int32_t off = 0; // any bit set: not one run
      for (int f = 0; f < count; ++f)
        off |= lower[f] ^ (lower[0] + f);
      if (off == 0) {
        const float* a = s + lower[0];
        for (int f = 0; f < count; ++f)
          out[f] = a[f] + (a[f + 1] - a[f]) * fraction[f];
        return;
      }
    }
    for (int f = 0; f < count; ++f) {
      const float a = s[lower[f]];
      const float b = s[upper[f]];
      out[f] = a + (b - a) * fraction[f];
    }
  }
  void clear();
};

} // namespace tarn::audio
