#include "color/aces2_transform.h"

#include "color/aces2_params.h"

namespace tarn::aces2 {

// Table lookups need a hue in [0, 360]; a NaN (from NaN input) reads hue 0,
// so no index is ever formed from it.
float tableHue(float h) {
  if (!(h >= 0)) return 0;
  return std::min(h, 360.0f);
}

namespace {

float toneScaleFwd(float y, const ToneScale& t) {
  const float f = t.m2 * std::pow(y / (y + t.s2), t.g);
  const float out = std::max(f * f / (f + t.t1), 0.0f) * t.nR;
  return std::isnan(out) ? 0 : out;
}

float toneScaleInv(float y, const ToneScale& t) {
  const float z = std::max(std::min(y / 100, t.inverseLimit), 0.0f);
  const float f = (z + std::sqrt(z * (4 * t.t1 + z))) / 2;
  return t.s2 / (std::pow(t.m2 / f, 1 / t.g) - 1);
}

// Moves (j, m) along the focus line of its hue onto or inside the display
// gamut (or back out of it when inverting); jx picks the line's slope gain.
Float3 compressAlongFocus(float j, float m, float h, float jx, const HueParams& hp, float reach,
                          const Params& p, bool invert) {
  const float gain = focusGain(jx, hp.threshold, p.limitJMax, p.focusDist);
  const float ji = solveJIntersect(j, m, hp.focusJ, p.limitJMax, gain);
  const float slope = compressionSlope(ji, hp.focusJ, p.limitJMax, gain);
  const float jic = solveJIntersect(hp.jCusp, hp.mCusp, hp.focusJ, p.limitJMax, gain);
  const float boundary = gamutBoundary(hp.jCusp, hp.mCusp, p.limitJMax, hp.gammaTopInv,
                                       p.lowerHullGammaInv, ji, slope, jic);
  if (boundary <= 0) return {j, 0, h};
  const float reachBoundary =
      boundaryLine(ji, slope, p.modelGammaInv, p.limitJMax, reach, p.limitJMax);
  const float proportion = std::max(boundary / reachBoundary, 0.75f);
  const float thresholdM = proportion * boundary;
  float mNew = m;
  if (m > thresholdM && proportion < 1) {
    const float offset = m - thresholdM;
    const float gamutOffset = boundary - thresholdM;
    const float reachOffset = reachBoundary - thresholdM;
    const float scale = reachOffset / (reachOffset / gamutOffset - 1);
    const float n = offset / scale;
    if (!invert)
      mNew = thresholdM + scale * n / (1 + n);
    else
      mNew = n >= 1 ? thresholdM + scale : thresholdM - scale * n / (n - 1);
  }
  return {ji + mNew * slope, mNew, h};
}

// The colourfulness limit, normaliser and toe settings of the chroma
// compression at lightness jts.
struct ChromaSetup {
  float limit, norm, nJ, snJ;
};

ChromaSetup chromaSetup(float jts, float h, float c, float s, const Params& p) {
  ChromaSetup cs;
  cs.nJ = jts / p.limitJMax;
  cs.snJ = std::max(0.0f, 1 - cs.nJ);
  cs.norm = chromaNorm(c, s, p.chromaCompressScale);
  cs.limit = std::pow(cs.nJ, p.modelGammaInv) * reachM(h, p) / cs.norm;
  return cs;
}

} // namespace

Float3 rgbToJMh(const Float3& rgb, const JMhParams& block) {
  return aabToJMh(rgbToAab(rgb, block), block);
}

Float3 jmhToRgb(const Float3& jmh, const JMhParams& block) {
  const float hr = degToRad(jmh[2]);
  return aabToRgb(jmToAab(jmh[0], jmh[1], std::cos(hr), std::sin(hr), block), block);
}

Float3 rgbToJMh(const Float3& ap0) {
  return rgbToJMh(ap0, params().input);
}

Float3 jmhToRgb(const Float3& jmh) {
  return jmhToRgb(jmh, params().input);
}

Float3 outputFwd(const Float3& rgb) {
  const Params& p = params();
  const Float3 aab = rgbToAab(rgb, p.input);
  const Float3 jmh = aabToJMh(aab, p.input);
  const float j = jmh[0];
  const float h = tableHue(jmh[2]);
  const float hr = degToRad(jmh[2]);
  const float c = std::cos(hr), s = std::sin(hr);

  // Tone scale on the achromatic response's luminance.
  const float a = aab[0];
  float jts = 0;
  if (a > 0) {
    const float y = decompress(a * p.input.awJ) / p.input.flN;
    jts = yToJ(toneScaleFwd(y, p.tone), p.input);
  }

  float m = jmh[1];
  if (m != 0 && !(j > 0)) m = 0; // a lightness lost to underflow leaves black
  if (m != 0) {
    const ChromaSetup cs = chromaSetup(jts, h, c, s, p);
    m = m * std::pow(jts / j, p.modelGammaInv) / cs.norm;
    m = cs.limit -
        toe(cs.limit - m, cs.limit - 0.001f, cs.snJ * p.sat, std::sqrt(cs.nJ * cs.nJ + p.satThr));
    m = toe(m, cs.limit, cs.nJ * p.compr, cs.snJ);
    m *= cs.norm;
  }

  Float3 out{jts, m, h};
  if (jts <= 0) {
    out = {0, 0, h};
  } else if (m <= 0 || jts > p.limitJMax) {
    out = {jts, 0, h};
  } else {
    const HueParams hp = hueParams(h, p);
    out = compressAlongFocus(jts, m, h, jts, hp, reachM(h, p), p, false);
  }
  return aabToRgb(jmToAab(out[0], out[1], c, s, p.limit), p.limit);
}

Float3 outputInv(const Float3& rgb) {
  const Params& p = params();
  const Float3 jmh = aabToJMh(rgbToAab(rgb, p.limit), p.limit);
  const float h = tableHue(jmh[2]);
  const float hr = degToRad(jmh[2]);
  const float c = std::cos(hr), s = std::sin(hr);

  float jts = jmh[0];
  float m = jmh[1];
  if (jts <= 0) {
    jts = 0;
    m = 0;
  } else if (m <= 0 || jts > p.limitJMax) {
    m = 0;
  } else {
    const HueParams hp = hueParams(h, p);
    const float reach = reachM(h, p);
    // Above the threshold the slope gain depends on the lightness the forward
    // transform started from, which is what we are solving for. One estimate
    // leaves errors of a few 1e-4 at the top of the gamut; refining it as a
    // fixed point brings the round trip to float error. Bounded, and it stops
    // as soon as the estimate settles.
    float jx = jts;
    if (jx > hp.threshold) {
      for (int k = 0; k < 8; ++k) {
        const float next = compressAlongFocus(jts, m, h, jx, hp, reach, p, true)[0];
        if (next == jx) break;
        jx = next;
      }
    }
    const Float3 un = compressAlongFocus(jts, m, h, jx, hp, reach, p, true);
    jts = un[0];
    m = un[1];
  }

  const float j =
      std::copysign(yToJ(toneScaleInv(jToY(std::fabs(jts), p.input), p.tone), p.input), jts);
  if (m != 0 && j != 0) {
    const ChromaSetup cs = chromaSetup(jts, h, c, s, p);
    m = m / cs.norm;
    m = toeInv(m, cs.limit, cs.nJ * p.compr, cs.snJ);
    m = cs.limit - toeInv(cs.limit - m, cs.limit - 0.001f, cs.snJ * p.sat,
                          std::sqrt(cs.nJ * cs.nJ + p.satThr));
    m = m * cs.norm * std::pow(jts / j, -p.modelGammaInv);
  }
  return aabToRgb(jmToAab(j, m, c, s, p.input), p.input);
}

} // namespace tarn::aces2
