/*
 * Computes the curves, weights and random numbers that shape a modifier's effect. The results
 * depend on the arguments alone, so frames can be evaluated in any order or on several threads.
 * Noise is built by blending four neighbouring lattice numbers, and a seed hashed from a
 * property's identity can keep its noise apart from that of others.
 */
#include "core/model/modifier_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/numeric.h"

namespace tarn::core {

const std::vector<std::string>& motionCurveNames() {
  static const std::vector<std::string> names = {"Linear",  "Ease Out", "Ease Out Elastic",
                                                 "Easy Ease", "Ease In",  "Ease In Elastic"};
  return names;
}

double motionCurve(const MotionCurve& c, double x) {
  // Keeps a zero or negative duration from dividing by zero or running time backwards.
  const double d = std::max(c.duration, 1e-6);
  const double t = (x - c.start) / d;
  const double u = (c.end - x) / d;
  const double tp = std::max(t, 0.0);
  const double up = std::max(u, 0.0);
  const double k = c.damping;
  const double w = c.frequency;
  switch (c.curve) {
  case 1:
    return 1 - std::exp(-k * tp);
  case 2:
    return 1 - std::exp(-k * tp) * std::cos(w * tp);
  case 3: {
    // As damping nears 0 both differences below vanish, so a straight line stands in for 0 / 0.
    if (k < 1e-6) return t;
    const double f = c.quickEaseIn ? 1.0 / 3.0 : 0.5;
    auto sigma = [&](double s) { return 1 / (1 + std::exp(-k * (s - f))); };
    // Rescaled to pass through exactly 0 at t = 0 and 1 at t = 1; t is not clamped, so later
    // frames go slightly above 1.
    return (sigma(t) - sigma(0)) / (sigma(1) - sigma(0));
  }
  case 4:
    return std::exp(-k * up);
  case 5:
    return std::exp(-k * up) * std::cos(w * up);
  default:
    return std::clamp(t, 0.0, 1.0);
  }
}

double proximityWeight(double distance, double radius, double falloff) {
  // Written as negations so that a NaN radius or distance also gives 0.
  if (!(radius > 0) || !(distance < radius)) return 0;
  const double p = std::clamp(falloff, 0.0, 1.0);
  const double inner = (1 - p) * radius;
  if (distance <= inner) return 1;
  // Radius 100 with falloff 0.5 has an inner radius of 50; distance 75 gives s = 0.5 and a weight
  // of 0.5.
  const double s = (distance - inner) / std::max(radius - inner, 1e-9);
  return 1 - (3 - 2 * s) * s * s;
}

double pushAwayOffset(double distance, double radius, double softness) {
  if (!(radius > 0)) return 0;
  const double p = std::clamp(softness, 0.0, 1.0);
  const double w = radius * p;
  double m = std::max(radius, distance);
  if (w > 0) {
    // Radius 100 with softness 0.5 gives w = 50: the offset is 12.5 at distance 100 and reaches 0
    // at 150.
    const double h = std::max(w - std::abs(distance - radius), 0.0) / w;
    m += h * h * w * 0.25;
  }
  return m - distance;
}

double latticeRandom(std::uint64_t seed, std::uint64_t i) {
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ULL + i * 0xbf58476d1ce4e5b9ULL + 0x94d049bb133111ebULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  // The top 53 bits fit a double exactly.
  return double(z >> 11) * (1.0 / 9007199254740992.0) * 2 - 1;
}

double valueNoise(std::uint64_t seed, double x) {
  if (!std::isfinite(x)) return 0;
  const double b = std::floor(x);
  // Lattice indices wrap modulo 2^64 like the random numbers they feed.
  const std::uint64_t i = std::uint64_t(saturateToInt64(b));
  const double f = x - b;
  const double p0 = latticeRandom(seed, i - 1), p1 = latticeRandom(seed, i);
  const double p2 = latticeRandom(seed, i + 1), p3 = latticeRandom(seed, i + 2);
  const double v = 0.5 * ((2 * p1) + (p2 - p0) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f * f +
                          (3 * p1 - p0 - 3 * p2 + p3) * f * f * f);
  // The cubic can overshoot its lattice values: neighbours near -1, 1, 1, -1 reach about 1.25
  // halfway.
  return std::clamp(v, -1.0, 1.0);
}

std::int64_t oneFrameIndex(std::int64_t frame, bool fromEnd, std::int64_t count) {
  const std::int64_t n = std::max<std::int64_t>(frame, 1);
  if (!fromEnd) return n - 1;
  // Saturating: a count near the 64-bit limit must not wrap.
  if (count < 0 && n > count - std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  // Frame 3 from the end of 100 is index 97; a frame beyond the count gives a negative index.
  return count - n;
}

std::uint64_t modifierSeed(ObjectId layer, ObjectId effect, std::string_view match) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (ObjectId id : {layer, effect}) {
    const std::uint64_t bits = std::uint64_t(id);
    for (int k = 0; k < 8; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 0x100000001b3ULL;
  }
  // Each text byte is folded as if followed by seven zero bytes.
  for (unsigned char c : match) h = (h ^ c) * 0x1efac7090aef4a21ULL;
  return h;
}

} // namespace tarn::core
