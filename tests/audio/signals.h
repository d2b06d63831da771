#pragma once
// Generated test sound: interleaved stereo float at 48,000 frames a second.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tarn::audio::test {

inline std::vector<float> sine(double freq, double seconds, float amplitude = 0.5f) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v =
        amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / 48000));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

// Deterministic white noise in −amplitude … amplitude, channels independent.
inline std::vector<float> noise(std::size_t frames, float amplitude = 0.5f,
                                std::uint32_t seed = 1) {
  std::vector<float> out(2 * frames);
  std::uint32_t s = seed;
  for (float& v : out) {
    s = s * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

// Root mean square of one channel over frames [from, to).
inline double rms(const std::vector<float>& s, std::size_t from, std::size_t to, int channel = 0) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i)
    sum += double(s[2 * i + channel]) * s[2 * i + channel];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

inline double db(double ratio) {
  return 20 * std::log10(ratio);
}

} // namespace tarn::audio::test
