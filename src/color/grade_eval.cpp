/*
 * Grades one pixel from an input signal to a display signal. gradeConstants first works out what
 * is the same for every pixel, and gradePixel then brings the input to linear AP1, applies the
 * corrections in the log working encoding, applies the look in AP0, tone maps, and shapes black
 * and white last. Display input first goes backwards through the chosen tone mapping, so that the
 * forward pass largely cancels it.
 */
#include "color/grade_eval.h"

#include "color/aces2_transform.h"
#include "color/classic.h"
#include "color/curves.h"
#include "color/warp.h"

#include <algorithm>
#include <cmath>

namespace tarn::color {

namespace {

Vec3 toDouble(const aces2::Float3& v) {
  return {v[0], v[1], v[2]};
}

aces2::Float3 toFloat(const Vec3& v) {
  return {float(v[0]), float(v[1]), float(v[2])};
}

bool classic(const GradeParams& g) {
  return g.toneMapping == 1;
}

} // namespace

double ap1Upper() {
  static const double upper = [] {
    const double n = 100;
    // With n = 100 the logarithm is 0, which leaves 8 · 128 = 1024.
    return 8 * (128 + 768 * std::log(n / 100) / std::log(100.0));
  }();
  return upper;
}

Vec3 whiteBalance(double temperature, double tint) {
  if (temperature == 0 && tint == 0) return {1, 1, 1};
  const double t = std::clamp(temperature, -100.0, 100.0) / 100;
  const double n = std::clamp(tint, -100.0, 100.0) / 100;
  const double r = std::exp2(0.175 * n + 0.5 * t);
  const double g = std::exp2(-0.35 * n);
  const double b = std::exp2(0.175 * n - 0.5 * t);
  // Dividing by the weighted sum keeps that sum at 1, so the balance shifts colour and not overall
  // level. Temperature 100 with tint 0 gives about (1.289, 0.912, 0.645).
  const double sum = 0.2722287168 * r + 0.6740817658 * g + 0.0536895174 * b;
  return {r / sum, g / sum, b / sum};
}

Vec3 wheelRgb(double x, double y) {
  // The centre gives zero for all channels; y = 0.1 gives about (0.157, −0.047, 0).
  return {1.5748 * y, -0.1873 * x - 0.4681 * y, 1.8556 * x};
}

WheelParams wheelParams(const GradeParams& g) {
  const Vec3 lift = wheelRgb(g.lift.x, g.lift.y);
  const Vec3 gamma = wheelRgb(g.gamma.x, g.gamma.y);
  const Vec3 gain = wheelRgb(g.gain.x, g.gain.y);
  const Vec3 offset = wheelRgb(g.offset.x, g.offset.y);
  WheelParams w;
  for (std::size_t c = 0; c < 3; ++c) {
    w.lift[c] = 0.25 * g.lift.master + 0.05 * lift[c];
    // Kept as an exponent of two so that it stays positive; gradeConstants divides by it.
    w.gamma[c] = std::exp2(0.75 * g.gamma.master + 0.2 * gamma[c]);
    w.gain[c] = (1 + 0.5 * g.gain.master) * (1 + 0.05 * gain[c]);
    w.offset[c] = 0.04 * offset[c] + 0.25 * g.offset.master;
  }
  return w;
}

Vec3 look(const GradeParams& g, const Vec3& ap0) {
  if (lookIsIdentity(g)) return ap0;
  const aces2::Float3 jmh = aces2::rgbToJMh(toFloat(ap0));
  // Black has no colour to turn or scale, so it goes back untouched.
  if (jmh[0] <= 0) return ap0;
  const core::grade::WarpPoint w = warpAt(g.mesh, jmh[2], saturationRatio(jmh[0], jmh[1]));
  const double m = jmh[1] * w.scale * g.saturation;
  // Not wrapped: the way back reads only its cosine and sine.
  const double h = w.hueShift + jmh[2] + g.hue;
  return toDouble(aces2::jmhToRgb({jmh[0], float(m), float(h)}));
}

double softPoints(double e, double blackPoint, double whitePoint) {
  const double black = std::clamp(blackPoint, -0.1, 0.2);
  const double white = std::clamp(whitePoint, 0.8, 1.0);
  if (black > 0) {
    // The lift is the full amount at e = 0 and fades out at k. With black 0.1, k is 0.3, so 0
    // becomes 0.1 and 0.15 becomes 0.175. A k of at least 3 · black keeps the slope at 1/3 or
    // more, so tones keep their order.
    const double k = std::max(3 * black, 0.2);
    if (e < k) {
      const double u = 1 - e / k;
      e = e + black * u * u;
    }
  } else if (black < 0) {
    if (e < 0.3) {
      // Zero stays zero here and tones below 0.3 are pulled down. The cap of 0.9 leaves a slope of
      // at least 0.1 at black.
      const double a = std::min(-9 * black, 0.9);
      const double u = 1 - e / 0.3;
      e = e - a * e * u * u;
    }
  }
  if (white < 1) {
    const double d = 1 - white;
    // The same shape mirrored at the top: white 0.9 takes 1 to 0.9 and 0.85 to 0.825.
    const double k = std::max(3 * d, 0.2);
    if (e > 1 - k) {
      const double u = 1 - (1 - e) / k;
      e = e - d * u * u;
    }
  }
  return e;
}

GradeConstants gradeConstants(const ColorSpace& space, const GradeParams& g, bool legal,
                              int bitDepth) {
  GradeConstants k;
  k.curve = space.curve;
  k.toCodeValues = space.codeValues && legal;
  k.bitDepth = bitDepth;
  k.identity = space.curve == Curve::None && g.isIdentity();
  // The other fields keep their defaults, so gradePixel must test identity before it reads them.
  if (k.identity) return k;
  k.input = inputMatrix(space);
  k.exposureGain = std::exp2(g.exposure);
  k.balance = whiteBalance(g.temperature, g.tint);
  k.wheels = wheelParams(g);
  for (std::size_t c = 0; c < 3; ++c)
    k.gammaInv[c] = 1 / k.wheels.gamma[c];
  k.lookIdentity = lookIsIdentity(g);
  return k;
}

// The constants must come from this same grade: exposure, balance and wheels are read from k, but
// pivot, contrast, mesh, tone mapping and end points from g.
Vec3 gradePixel(const GradeConstants& k, const GradeParams& g, const Vec3& rgb) {
  if (k.identity) return rgb;
  Vec3 ap1;
  if (k.curve != Curve::None) {
    Vec3 lin;
    for (std::size_t c = 0; c < 3; ++c) {
      const double v = k.toCodeValues ? codeValue(rgb[c], k.bitDepth) : rgb[c];
      lin[c] = decode(k.curve, v);
    }
    ap1 = apply(k.input, lin);
  } else {
    // Display input: back through the tone mapping to scene values, so a
    // slight grade leaves the picture close to itself.
    Vec3 display;
    for (std::size_t c = 0; c < 3; ++c)
      display[c] = std::pow(std::clamp(rgb[c], 0.0, 1.0), 2.4);
    const Vec3 ap0 =
        classic(g) ? classicInv(display) : toDouble(aces2::outputInv(toFloat(display)));
    ap1 = apply(ap0ToAp1, ap0);
  }

  const WheelParams& w = k.wheels;
  Vec3 lin;
  for (std::size_t c = 0; c < 3; ++c) {
    double x = toCct(ap1[c] * k.exposureGain * k.balance[c]);
    x = x + w.offset[c];
    // Lift fades to nothing at x = 1, so it moves the shadows most.
    x = x + w.lift[c] * (1 - x);
    x = x * w.gain[c];
    // x^1 is x, so a neutral gamma skips the power and changes no bit.
    if (x > 0 && k.gammaInv[c] != 1) x = std::pow(x, k.gammaInv[c]);
    x = (x - g.pivot) * g.contrast + g.pivot;
    lin[c] = std::clamp(fromCct(x), 0.0, ap1Upper());
  }

  Vec3 ap0 = apply(ap1ToAp0, lin);
  if (!k.lookIdentity) ap0 = look(g, ap0);
  const Vec3 display = classic(g) ? classicFwd(ap0) : toDouble(aces2::outputFwd(toFloat(ap0)));
  Vec3 out;
  // The exponent is 1/2.4, the reverse of the power applied to display input above.
  for (std::size_t c = 0; c < 3; ++c)
    out[c] = softPoints(std::pow(std::min(std::max(display[c], 0.0), 1.0), 0.4166666666666667),
                        g.blackPoint, g.whitePoint);
  return out;
}

Vec3 gradePixel(const ColorSpace& space, const GradeParams& grade, const Vec3& rgb, bool legal,
                int bitDepth) {
  // Rebuilds the constants on each call; for many pixels, build them once and use the other
  // overload.
  return gradePixel(gradeConstants(space, grade, legal, bitDepth), grade, rgb);
}

} // namespace tarn::color
