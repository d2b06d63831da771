/*
 * Computes filter coefficients for the two kinds of filter section and estimates how long an
 * effect rings on. The designs write coefficients but leave the running state alone, so a filter
 * can be retuned in mid-sound. In Svf, design picks g and the damping, setCoefficients stores them
 * as the recursion's factors, and the output weights come last because plain responses read the
 * stored k.
 */
#include "audio/sound_processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::audio {

void Svf::setCoefficients(double g, double damping) {
  k = damping;
  a1 = 1 / (1 + g * (g + k));
  a2 = g * a1;
  a3 = g * a2;
}

void Svf::setMix(SvfType type) {
  switch (type) {
  case SvfType::lowPass:
    m0 = 0, m1 = 0, m2 = 1;
    break;
  case SvfType::highPass:
    m0 = 1, m1 = -k, m2 = -1;
    break;
  case SvfType::bandPass:
    m0 = 0, m1 = k, m2 = 0;
    break;
  case SvfType::notch:
    m0 = 1, m1 = -k, m2 = 0;
    break;
  default:
    break;
  }
}

void Svf::design(SvfType type, double freq, double q, double gainDb) {
  // Half the gain in decibels, so a * a is the full linear gain: 12 dB gives a ≈ 2 and a * a ≈ 4.
  const double a = std::pow(10.0, gainDb / 40);
  // The upper clamp stays below half the sample rate, 24,000, where the tangent would blow up.
  double g = std::tan(std::numbers::pi * std::clamp(freq, 10.0, 23520.0) / kSampleRate);
  double damping = 1 / std::max(q, 0.05);
  switch (type) {
  case SvfType::bell:
    damping = 1 / (std::max(q, 0.05) * a);
    setCoefficients(g, damping);
    m0 = 1, m1 = damping * (a * a - 1), m2 = 0;
    return;
  case SvfType::lowShelf:
    g /= std::sqrt(a);
    setCoefficients(g, damping);
    m0 = 1, m1 = damping * (a - 1), m2 = a * a - 1;
    return;
  case SvfType::highShelf:
    g *= std::sqrt(a);
    setCoefficients(g, damping);
    m0 = a * a, m1 = damping * (1 - a) * a, m2 = 1 - a * a;
    return;
  default:
    setCoefficients(g, damping);
    setMix(type);
    return;
  }
}

namespace {

struct Cookbook {
  double cosw, alpha, a0;
};

// Unlike Svf::design, this does not bound q: it must be above zero.
Cookbook cookbook(double freq, double q) {
  const double w = 2 * std::numbers::pi * std::clamp(freq, 10.0, 21600.0) / kSampleRate;
  const double alpha = std::sin(w) / (2 * q);
  return {std::cos(w), alpha, 1 + alpha};
}

} // namespace

// Dividing by a0 gives the leading 1 that tick assumes. A constant input passes at gain 1.
void Biquad::designLowPass(double freq, double q) {
  const Cookbook c = cookbook(freq, q);
  b0 = b2 = (1 - c.cosw) / 2 / c.a0;
  b1 = (1 - c.cosw) / c.a0;
  a1 = -2 * c.cosw / c.a0;
  a2 = (1 - c.alpha) / c.a0;
}

void Biquad::designHighPass(double freq, double q) {
  const Cookbook c = cookbook(freq, q);
  b0 = b2 = (1 + c.cosw) / 2 / c.a0;
  b1 = -(1 + c.cosw) / c.a0;
  a1 = -2 * c.cosw / c.a0;
  a2 = (1 - c.alpha) / c.a0;
}

void DelayLine::clear() {
  std::fill(samples.begin(), samples.end(), 0.0f);
}

// The reverb's clamps and defaults match those in its process and must change together. With
// defaults: 0.02 + 2 + 0.2 = 2.22 s.
double processorTail(std::string_view effectId, const std::vector<float>& params) {
  if (effectId == "tarn.reverb") {
    const double decay = std::clamp(paramOr(params, 1, 2), 0.1, 20.0);
    const double preDelay = std::clamp(paramOr(params, 2, 20), 0.0, 500.0);
    return preDelay / 1000 + decay + 0.2;
  }
  if (effectId == "tarn.limiter") return 0.006;
  if (effectId == "tarn.filter" || effectId == "tarn.eq") return 0.05;
  return 0;
}

} // namespace tarn::audio
