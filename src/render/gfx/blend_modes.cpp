#include "render/gfx/blend_modes.h"

#include "render/gfx/blend_rows.h"
#include "render/gfx/colour.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

// Rows are worked in blocks of lanes, one array per channel, so each step is
// a plain loop the compiler turns into vector code; the AVX2 variant is
// chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_GFX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARN_GFX_CLONES
#endif
// Helpers are forced inline so each variant compiles them for its own target.
#define TARN_GFX_INLINE inline __attribute__((always_inline))

namespace tarn::gfx {

namespace {

constexpr int kLanes = 16;
// Corrections of the non-separable modes whose denominator is this small are
// skipped: with greys above 1 allowed it can be 0, and NaN must never enter.
constexpr float kTinyDenominator = 1e-6f;
// A source this close to opaque covers what lies below as Normal: the rest
// would change a pixel by less than the fast curves' own error, and float
// work (a blur of an opaque frame) leaves alphas a unit or two below 1.
constexpr float kOpaqueEnough = 1.0f - 0x1p-21f;

struct Block {
  float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
};

// kLanes premultiplied pixels into unpremultiplied, encoded lanes.
TARN_GFX_INLINE void loadEncoded(const float* px, Block& o) {
  float r[kLanes], g[kLanes], b[kLanes];
  for (int i = 0; i < kLanes; ++i) {
    r[i] = px[i * 4 + 0];
    g[i] = px[i * 4 + 1];
    b[i] = px[i * 4 + 2];
    o.a[i] = px[i * 4 + 3];
  }
  for (int i = 0; i < kLanes; ++i) {
    const float a = o.a[i];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    o.r[i] = srgbEncodeFast(r[i] * inv);
    o.g[i] = srgbEncodeFast(g[i] * inv);
    o.b[i] = srgbEncodeFast(b[i] * inv);
  }
}

// Encoded colour g (not yet divided by alpha) and alpha a into kLanes
// premultiplied linear pixels; transparent where a is not above 0.
TARN_GFX_INLINE void storeDecoded(const Block& g, float* px) {
  float res[4][kLanes];
  for (int i = 0; i < kLanes; ++i) {
    const float a = g.a[i];
    const bool some = a > 0.0f;
    const float inv = some ? 1.0f / a : 0.0f;
    const float r = srgbDecodeFast(g.r[i] * inv) * a;
    const float gg = srgbDecodeFast(g.g[i] * inv) * a;
    const float b = srgbDecodeFast(g.b[i] * inv) * a;
    res[0][i] = some ? r : 0.0f;
    res[1][i] = some ? gg : 0.0f;
    res[2][i] = some ? b : 0.0f;
    res[3][i] = some ? a : 0.0f;
  }
  for (int i = 0; i < kLanes; ++i) {
    px[i * 4 + 0] = res[0][i];
    px[i * 4 + 1] = res[1][i];
    px[i * 4 + 2] = res[2][i];
    px[i * 4 + 3] = res[3][i];
  }
}

// A row's last partial block, padded with transparent pixels.
struct Tail {
  float s[kLanes * 4] = {}, d[kLanes * 4] = {}, o[kLanes * 4] = {};
  int floats = 0;
  Tail(const float* src, const float* dst, int x, int n) : floats((n - x) * 4) {
    std::copy(src + x * 4, src + x * 4 + floats, s);
    std::copy(dst + x * 4, dst + x * 4 + floats, d);
  }
  void finish(float* out, int x) const { std::copy(o, o + floats, out + x * 4); }
};

template <typename F>
TARN_GFX_INLINE void separable(const Block& b, const Block& s, Block& out, F f) {
  for (int i = 0; i < kLanes; ++i) {
    out.r[i] = f(b.r[i], s.r[i]);
    out.g[i] = f(b.g[i], s.g[i]);
    out.b[i] = f(b.b[i], s.b[i]);
  }
}

struct Rgb {
  float r, g, b;
};

inline float lum(Rgb c) {
  return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}
inline float maxOf(Rgb c) {
  return std::max(c.r, std::max(c.g, c.b));
}
inline float minOf(Rgb c) {
  return std::min(c.r, std::min(c.g, c.b));
}
inline float sat(Rgb c) {
  return maxOf(c) - minOf(c);
}

inline Rgb setSat(Rgb c, float s) {
  const float mx = maxOf(c), mn = minOf(c);
  if (!(mx > mn)) return {0, 0, 0};
  const float k = s / (mx - mn);
  return {(c.r - mn) * k, (c.g - mn) * k, (c.b - mn) * k};
}

inline Rgb clipColor(Rgb c) {
  const float l = lum(c), n = minOf(c), x = maxOf(c);
  if (n < 0 && l - n > kTinyDenominator) {
    const float k = l / (l - n);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  if (x > 1 && x - l > kTinyDenominator) {
    const float k = (1 - l) / (x - l);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  return c;
}

inline Rgb setLum(Rgb c, float l) {
  const float d = l - lum(c);
  return clipColor({c.r + d, c.g + d, c.b + d});
}

inline Rgb nonSeparable(int mode, Rgb b, Rgb s) {
  switch (mode) {
  case kBlendHue:
    return setLum(setSat(s, sat(b)), lum(b));
  case kBlendSaturation:
    return setLum(setSat(b, sat(s)), lum(b));
  case kBlendColor:
    return setLum(s, lum(b));
  default:
    return setLum(b, lum(s));
  }
}

inline float screen(float x, float y) {
  return x + y - x * y;
}

inline float softLightD(float b) {
  return b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(std::max(b, 0.0f));
}

// The mode's B(backdrop, source) for every lane.
TARN_GFX_INLINE void blendFunction(int mode, const Block& b, const Block& s, Block& out) {
  switch (mode) {
  case kBlendNormal:
    separable(b, s, out, [](float, float y) { return y; });
    break;
  case kBlendDarken:
    separable(b, s, out, [](float x, float y) { return std::min(x, y); });
    break;
  case kBlendMultiply:
    separable(b, s, out, [](float x, float y) { return x * y; });
    break;
  case kBlendColorBurn:
    separable(b, s, out, [](float x, float y) {
      return x >= 1 ? 1.0f : (y <= 0 ? 0.0f : 1 - std::min(1.0f, (1 - x) / y));
    });
    break;
  case kBlendAdd:
    separable(b, s, out, [](float x, float y) { return x + y; });
    break;
  case kBlendLighten:
    separable(b, s, out, [](float x, float y) { return std::max(x, y); });
    break;
  case kBlendScreen:
    separable(b, s, out, [](float x, float y) { return screen(x, y); });
    break;
  case kBlendColorDodge:
    separable(b, s, out, [](float x, float y) {
      return x <= 0 ? 0.0f : (y >= 1 ? 1.0f : std::min(1.0f, x / (1 - y)));
    });
    break;
  case kBlendOverlay:
    separable(b, s, out,
              [](float x, float y) { return x <= 0.5f ? 2 * y * x : screen(y, 2 * x - 1); });
    break;
  case kBlendSoftLight:
    separable(b, s, out, [](float x, float y) {
      return y <= 0.5f ? x - (1 - 2 * y) * x * (1 - x) : x + (2 * y - 1) * (softLightD(x) - x);
    });
    break;
  case kBlendHardLight:
    separable(b, s, out,
              [](float x, float y) { return y <= 0.5f ? 2 * x * y : screen(x, 2 * y - 1); });
    break;
  case kBlendDifference:
    separable(b, s, out, [](float x, float y) { return std::abs(y - x); });
    break;
  case kBlendExclusion:
    separable(b, s, out, [](float x, float y) { return y + x - 2 * y * x; });
    break;
  default:
    for (int i = 0; i < kLanes; ++i) {
      const Rgb r = nonSeparable(mode, {b.r[i], b.g[i], b.b[i]}, {s.r[i], s.g[i], s.b[i]});
      out.r[i] = r.r;
      out.g[i] = r.g;
      out.b[i] = r.b;
    }
    break;
  }
}

int modeFromUniform(float m) {
  // Half-integer thresholds: below 0.5 Normal, at or above 15.5 Luminosity.
  if (!(m >= 0.5f)) return kBlendNormal;
  if (m >= 15.5f) return kBlendLuminosity;
  return static_cast<int>(m + 0.5f);
}

// g = as(1 − ad)cs + ad(1 − as)cb + as·ad·B, a = as + ad − as·ad.
TARN_GFX_INLINE void compose(const Block& s, const Block& d, const Block& f, Block& out) {
  for (int i = 0; i < kLanes; ++i) {
    const float as = s.a[i], ad = d.a[i];
    const float ws = as * (1 - ad), wd = ad * (1 - as), wx = as * ad;
    out.a[i] = as + ad - as * ad;
    out.r[i] = ws * s.r[i] + wd * d.r[i] + wx * f.r[i];
    out.g[i] = ws * s.g[i] + wd * d.g[i] + wx * f.g[i];
    out.b[i] = ws * s.b[i] + wd * d.b[i] + wx * f.b[i];
  }
}

// What the blend gives when one side is transparent (or, for Normal, the
// source opaque): that side's pixel with colours clamped at 0 and nothing
// where its alpha is not above 0, the curve's round trip left out.
TARN_GFX_INLINE void passThrough(const float* p, float* out) {
  for (int i = 0; i < kLanes * 4; i += 4) {
    const float a = p[i + 3];
    const bool keep = a > 0.0f;
    for (int c = 0; c < 3; ++c)
      out[i + c] = keep && p[i + c] > 0.0f ? p[i + c] : 0.0f;
    out[i + 3] = keep ? a : 0.0f;
  }
}

TARN_GFX_INLINE void blendModesBlock(int mode, const float* sp, const float* dp, float* op) {
  bool srcClear = true, dstClear = true, srcOpaque = true;
  for (int i = 0; i < kLanes; ++i) {
    srcClear = srcClear && sp[i * 4 + 3] == 0.0f;
    dstClear = dstClear && dp[i * 4 + 3] == 0.0f;
    srcOpaque = srcOpaque && sp[i * 4 + 3] >= kOpaqueEnough;
  }
  if (srcClear) {
    passThrough(dp, op);
    return;
  }
  if (dstClear || (mode == kBlendNormal && srcOpaque)) {
    passThrough(sp, op);
    return;
  }
  Block s, d, f, o;
  loadEncoded(sp, s);
  loadEncoded(dp, d);
  blendFunction(mode, d, s, f);
  compose(s, d, f, o);
  storeDecoded(o, op);
}

TARN_GFX_CLONES void blendModesRowImpl(int mode, const float* src, const float* dst, float* out,
                                       int n) {
  int x = 0;
  for (; x + kLanes <= n; x += kLanes)
    blendModesBlock(mode, src + x * 4, dst + x * 4, out + x * 4);
  if (x < n) {
    Tail tail(src, dst, x, n);
    blendModesBlock(mode, tail.s, tail.d, tail.o);
    tail.finish(out, x);
  }
}

TARN_GFX_INLINE void crossFadeBlock(float t, const float* sp, const float* dp, float* op) {
  Block s, d, o;
  loadEncoded(sp, s);
  loadEncoded(dp, d);
  for (int i = 0; i < kLanes; ++i) {
    const float ws = s.a[i] * t, wd = d.a[i] * (1 - t);
    o.a[i] = ws + wd;
    o.r[i] = s.r[i] * ws + d.r[i] * wd;
    o.g[i] = s.g[i] * ws + d.g[i] * wd;
    o.b[i] = s.b[i] * ws + d.b[i] * wd;
  }
  storeDecoded(o, op);
}

// A whole row of passThrough.
TARN_GFX_INLINE void passThroughRow(const float* p, float* out, int n) {
  for (int i = 0; i < n * 4; i += 4) {
    const float a = p[i + 3];
    const bool keep = a > 0.0f;
    for (int c = 0; c < 3; ++c)
      out[i + c] = keep && p[i + c] > 0.0f ? p[i + c] : 0.0f;
    out[i + 3] = keep ? a : 0.0f;
  }
}

TARN_GFX_CLONES void crossFadeRowImpl(float t, const float* src, const float* dst, float* out,
                                      int n) {
  // At its ends the fade is one side alone: taken as it is, without the
  // curve's round trip (a full-strength adjustment puts its result down so).
  if (t >= 1.0f || t <= 0.0f) {
    passThroughRow(t >= 1.0f ? src : dst, out, n);
    return;
  }
  int x = 0;
  for (; x + kLanes <= n; x += kLanes)
    crossFadeBlock(t, src + x * 4, dst + x * 4, out + x * 4);
  if (x < n) {
    Tail tail(src, dst, x, n);
    crossFadeBlock(t, tail.s, tail.d, tail.o);
    tail.finish(out, x);
  }
}

} // namespace

namespace rows {

void blendModes(std::span<const float> uniforms, const float* src, const float* dst, float* out,
                int n) {
  blendModesRowImpl(modeFromUniform(uniforms.empty() ? 0.0f : uniforms[0]), src, dst, out, n);
}

void behind(std::span<const float>, const float* src, const float* dst, float* out, int n) {
  // What is drawn already goes over the new colour: Normal with the roles swapped.
  blendModesRowImpl(kBlendNormal, dst, src, out, n);
}

void crossFade(std::span<const float> uniforms, const float* src, const float* dst, float* out,
               int n) {
  const float t = uniforms.empty() ? 1.0f : uniforms[0];
  crossFadeRowImpl(std::isnan(t) ? 0.0f : std::min(std::max(t, 0.0f), 1.0f), src, dst, out, n);
}

void maxAlpha(std::span<const float>, const float* src, const float* dst, float* out, int n) {
  for (int i = 0; i < n * 4; i += 4) {
    const float sa = src[i + 3];
    float o[4];
    for (int c = 0; c < 4; ++c)
      o[c] = src[i + c] + dst[i + c] * (1 - sa);
    const float cap = std::max(sa, dst[i + 3]);
    const float k = o[3] > cap ? cap / o[3] : 1.0f;
    for (int c = 0; c < 4; ++c)
      out[i + c] = o[c] * k;
  }
}

} // namespace rows

BlenderRef blendModeBlender(int mode) {
  // Out-of-range modes are clamped first, so they share the entry of the mode
  // they composite as instead of growing the cache without bound.
  mode =
      std::min(std::max(mode, static_cast<int>(kBlendNormal)), static_cast<int>(kBlendLuminosity));
  static std::mutex mutex;
  static std::map<int, BlenderRef> cache;
  std::lock_guard lock(mutex);
  auto& entry = cache[mode];
  if (!entry) {
    const float uniform = static_cast<float>(mode);
    entry = makeBlender("blend modes", std::span<const float>(&uniform, 1));
  }
  return entry;
}

BlenderRef normalBlender() {
  return blendModeBlender(kBlendNormal);
}

BlenderRef behindBlender() {
  static const BlenderRef blender = makeBlender("behind");
  return blender;
}

BlenderRef crossFadeBlender(float t) {
  return makeBlender("cross-fade", std::span<const float>(&t, 1));
}

BlenderRef maxAlphaBlender() {
  static const BlenderRef blender = makeBlender("max-alpha");
  return blender;
}

void blendModeReference(int mode, const float src[4], const float dst[4], float out[4]) {
  mode = std::min(std::max(mode, 0), 16);
  auto enc = [](double c) {
    c = c > 0 ? c : 0.0;
    // Written so that 1 encodes to exactly 1 (Color Burn and Dodge test for it).
    return c <= 0.0031308 ? c * 12.92 : 1 + 1.055 * (std::pow(c, 1 / 2.4) - 1);
  };
  auto dec = [](double c) {
    c = c > 0 ? c : 0.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double as = src[3], ad = dst[3];
  double cs[3], cb[3];
  for (int c = 0; c < 3; ++c) {
    cs[c] = enc(as > 0 ? src[c] / as : 0.0);
    cb[c] = enc(ad > 0 ? dst[c] / ad : 0.0);
  }
  double f[3];
  if (mode >= kBlendHue) {
    Block bb{}, ss{}, ff{};
    bb.r[0] = static_cast<float>(cb[0]), bb.g[0] = static_cast<float>(cb[1]),
    bb.b[0] = static_cast<float>(cb[2]);
    ss.r[0] = static_cast<float>(cs[0]), ss.g[0] = static_cast<float>(cs[1]),
    ss.b[0] = static_cast<float>(cs[2]);
    blendFunction(mode, bb, ss, ff);
    f[0] = ff.r[0], f[1] = ff.g[0], f[2] = ff.b[0];
  } else {
    for (int c = 0; c < 3; ++c) {
      const double b = cb[c], s = cs[c];
      auto scr = [](double x, double y) { return x + y - x * y; };
      switch (mode) {
      case kBlendNormal:
        f[c] = s;
        break;
      case kBlendDarken:
        f[c] = std::min(b, s);
        break;
      case kBlendMultiply:
        f[c] = b * s;
        break;
      case kBlendColorBurn:
        f[c] = b >= 1 ? 1 : (s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s));
        break;
      case kBlendAdd:
        f[c] = b + s;
        break;
      case kBlendLighten:
        f[c] = std::max(b, s);
        break;
      case kBlendScreen:
        f[c] = scr(b, s);
        break;
      case kBlendColorDodge:
        f[c] = b <= 0 ? 0 : (s >= 1 ? 1 : std::min(1.0, b / (1 - s)));
        break;
      case kBlendOverlay:
        f[c] = b <= 0.5 ? 2 * s * b : scr(s, 2 * b - 1);
        break;
      case kBlendSoftLight: {
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        f[c] = s <= 0.5 ? b - (1 - 2 * s) * b * (1 - b) : b + (2 * s - 1) * (d - b);
        break;
      }
      case kBlendHardLight:
        f[c] = s <= 0.5 ? 2 * b * s : scr(b, 2 * s - 1);
        break;
      case kBlendDifference:
        f[c] = std::abs(s - b);
        break;
      default:
        f[c] = s + b - 2 * s * b;
        break;
      }
    }
  }
  const double a = as + ad - as * ad;
  if (!(a > 0)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const double g = as * (1 - ad) * cs[c] + ad * (1 - as) * cb[c] + as * ad * f[c];
    out[c] = static_cast<float>(dec(g / a) * a);
  }
  out[3] = static_cast<float>(a);
}

} // namespace tarn::gfx
