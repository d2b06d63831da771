// The compressor and the look-ahead limiter.
#include "audio/processors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_DYNAMICS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARN_DYNAMICS_CLONES
#endif

namespace tarn::audio {

namespace {

double timeCoefficient(double milliseconds) {
  return std::exp(-1 / (milliseconds * 0.001 * kSampleRate));
}

// Level in dB of a positive, normal float: the exponent gives whole octaves,
// a short odd series of atanh the mantissa's logarithm (within 1e-9), with no
// call into the maths library, so whole blocks of it vectorise.
inline double levelDb(float peak) {
  // Mantissa in [√½, √2), so the series argument stays within ±0.172.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak) - 0x3f3504f3u;
  const int octaves = static_cast<std::int32_t>(bits) >> 23;
  const float m = std::bit_cast<float>((bits & 0x7fffffu) + 0x3f3504f3u);
  const double s = static_cast<double>(m - 1.0f) / (static_cast<double>(m) + 1);
  const double s2 = s * s;
  const double ln = 2 * s * (1 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9)))));
  constexpr double kDbPerNeper = 20 / std::numbers::ln10;
  return (octaves * std::numbers::ln2 + ln) * kDbPerNeper;
}

// 10^(dB / 20) from whole octaves and a short series for the rest (within
// 1e-8 relative); 0 dB gives exactly 1.
inline double gainOfDb(double levelDb) {
  constexpr double kOctavesPerDb = std::numbers::ln10 / (20 * std::numbers::ln2);
  const double y = std::clamp(levelDb * kOctavesPerDb, -1020.0, 1020.0);
  // Adding 1.5·2^52 rounds to the nearest whole number, which then stands
  // in the low bits (integer conversions of doubles do not vectorise here).
  constexpr double kRound = 6755399441055744.0;
  const double shifted = y + kRound;
  const double n = shifted - kRound;
  const double t = (y - n) * std::numbers::ln2;
  const double e =
      1 + t * (1 + t * (1.0 / 2 +
                        t * (1.0 / 6 + t * (1.0 / 24 + t * (1.0 / 120 +
                                                            t * (1.0 / 720 + t * (1.0 / 5040)))))));
  // Only the low bits survive the shift: those of n + 1023, the exponent.
  const std::uint64_t exponent = (std::bit_cast<std::uint64_t>(shifted) + 1023) << 52;
  return e * std::bit_cast<double>(exponent);
}

// Works in blocks: levels, the curve and the gains run over whole rows; only
// the envelope goes frame by frame.
class Compressor final : public SoundProcessor {
public:
  void reset() override { envelope_ = 0; }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const Settings s = settings(params);
    for (int done = 0; done < count; done += kBlock) {
      const int n = std::min(kBlock, count - done);
      float* f = frames + 2 * done;
      std::array<double, kBlock> row;
      curveRow(f, n, s.curve, row.data());
      V2 envelope = {envelope_, envelope_};
      glide(envelope, V2{s.attack, s.attack}, V2{s.release, s.release}, row.data(), row.data(), n,
            s.makeup, s.makeup);
      envelope_ = envelope[0];
      applyRow(f, n, row.data(), s.mix);
    }
  }

  // Two compressors' envelopes glide side by side in the two lanes that one
  // compressor fills with the same value.
  bool processPair(SoundProcessor& other, float* frames, float* otherFrames, int count,
                   const std::vector<float>& params,
                   const std::vector<float>& otherParams) override {
    auto* o = dynamic_cast<Compressor*>(&other);
    if (!o || o == this) return false;
    if (count <= 0) return true;
    const Settings s = settings(params), t = settings(otherParams);
    for (int done = 0; done < count; done += kBlock) {
      const int n = std::min(kBlock, count - done);
      float* f = frames + 2 * done;
      float* g = otherFrames + 2 * done;
      std::array<double, kBlock> row, otherRow;
      curveRow(f, n, s.curve, row.data());
      curveRow(g, n, t.curve, otherRow.data());
      V2 envelope = {envelope_, o->envelope_};
      glide(envelope, V2{s.attack, t.attack}, V2{s.release, t.release}, row.data(), otherRow.data(),
            n, s.makeup, t.makeup);
      envelope_ = envelope[0];
      o->envelope_ = envelope[1];
      applyRow(f, n, row.data(), s.mix);
      applyRow(g, n, otherRow.data(), t.mix);
    }
    return true;
  }

private:
  static constexpr int kBlock = 64;
  typedef double V2 __attribute__((vector_size(16)));

  struct Curve {
    double threshold, knee, halfKnee, inverseRatio, kneeSlope;
  };

  struct Settings {
    Curve curve;
    double attack, release, makeup;
    float mix;
  };

  static Settings settings(const std::vector<float>& params) {
    Settings s;
    Curve& c = s.curve;
    c.threshold = paramOr(params, 0, -18);
    const double ratio = std::max(paramOr(params, 1, 4), 1.0);
    const double attack = std::max(paramOr(params, 2, 10), 0.05);
    const double release = std::max(paramOr(params, 3, 120), 1.0);
    c.knee = std::max(paramOr(params, 4, 6), 0.0);
    s.makeup = paramOr(params, 5, 0);
    s.mix = static_cast<float>(std::clamp(paramOr(params, 6, 100), 0.0, 100.0) / 100);
    c.inverseRatio = 1 / ratio;
    c.halfKnee = c.knee / 2;
    // No rounded section without a knee: the slope's division is left out.
    c.kneeSlope = c.knee > 0 ? (c.inverseRatio - 1) / (2 * c.knee) : 0.0;
    s.attack = timeCoefficient(attack);
    s.release = timeCoefficient(release);
    return s;
  }

  // The gain change the curve asks for at each frame's level (0 below the
  // knee), into row.
  TARN_DYNAMICS_CLONES static void curveRow(const float* f, int count, const Curve& c,
                                            double* row) {
    for (int i = 0; i < count; ++i) {
      const float peak = std::max(std::fabs(f[2 * i]), std::fabs(f[2 * i + 1]));
      row[i] = levelDb(std::max(peak, 1e-9f));
    }
    for (int i = 0; i < count; ++i) {
      const double x = row[i];
      const double d = x - c.threshold;
      const double e = d + c.halfKnee;
      const double above = c.threshold + d * c.inverseRatio;
      const double inside = x + c.kneeSlope * e * e;
      const double y = 2 * d > c.knee ? above : 2 * std::fabs(d) <= c.knee ? inside : x;
      row[i] = y - x;
    }
  }

  // The envelope of lane 0 over `row` and of lane 1 over `otherRow`, each
  // value replaced by the envelope there plus its makeup. Both glides are
  // worked out and one is chosen: the same sums, with the choice off the
  // path from one frame's envelope to the next. The choice is a lane
  // select, so the compiler cannot make it a branch, which loud and quiet
  // frames in turn would mispredict.
  TARN_DYNAMICS_CLONES static void glide(V2& envelope, V2 attack, V2 release, double* row,
                                         double* otherRow, int count, double makeup,
                                         double otherMakeup) {
    const V2 attackKeep = 1 - attack;
    const V2 releaseKeep = 1 - release;
    for (int i = 0; i < count; ++i) {
      const V2 target = {row[i], otherRow[i]};
      const V2 attacked = attack * envelope + attackKeep * target;
      const V2 released = release * envelope + releaseKeep * target;
      envelope = envelope > target ? attacked : released;
      otherRow[i] = envelope[1] + otherMakeup;
      row[i] = envelope[0] + makeup;
    }
  }

  // The gains of the envelope's levels, mixed into the frames.
  TARN_DYNAMICS_CLONES static void applyRow(float* f, int count, const double* row, float mix) {
    std::array<float, kBlock> gains;
    for (int i = 0; i < count; ++i)
      gains[i] = static_cast<float>(gainOfDb(row[i]));
    for (int i = 0; i < count; ++i)
      for (int ch = 0; ch < 2; ++ch) {
        float& v = f[2 * i + ch];
        v = v + (v * gains[i] - v) * mix;
      }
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
