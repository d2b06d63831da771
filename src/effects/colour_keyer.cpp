// Brightness Contrast, Colorama and Keyer: per-pixel colour effects on
// display-encoded values that keep the layer's alpha (the Keyer sets it).
#include "effects/gradient_prelude.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "effects/single_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using gpu::cpu::rgb;
using gpu::cpu::withAlpha;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

struct BrightnessContrastBlock {
  float gain = 1, lift = 0, gamma = 1, contrast = 0, brightness = 0, saturation = 1, low = 0,
        high = 1;
  std::int32_t clipBlack = 0, clipWhite = 0;
  std::int32_t pad[2] = {};
};
static_assert(sizeof(BrightnessContrastBlock) == 48);

struct ColoramaBlock {
  std::int32_t phaseFrom = 0;
  std::int32_t pad = 0;
  float shift = 0;
  float repetitions = 1;
};
static_assert(sizeof(ColoramaBlock) == 16);

struct KeyerBlock {
  float key[4] = {};
  std::int32_t kind = 0, invert = 0, showMatte = 0, pad0 = 0;
  float low = 0, high = 1, lowSoft = 0, highSoft = 0, tolerance = 0, softness = 0, despill = 0;
  float pad1 = 0;
};
static_assert(sizeof(KeyerBlock) == 64);

// The span's texels as straight display colours, in a scratch row of this
// thread; null for an empty span.
float4* displayRow(const Tex& src, int y, int x0, int& x1) {
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return nullptr;
  thread_local std::vector<float4> row;
  row.resize(std::size_t(x1 - x0));
  img::toDisplayRow(src.row(y) + x0, row.data(), x1 - x0);
  return row.data();
}

// Back to work texels; fully transparent texels pass unchanged.
void finishRow(const Tex& src, int y, int x0, int x1, const float4* row, float4* out) {
  img::fromDisplayRow(row, out + x0, x1 - x0);
  for (int x = x0; x < x1; ++x)
    if (!(src.at(x, y).w > 1e-6f)) out[x] = src.at(x, y);
}

float signedPow(float c, float e) {
  return gpu::cpu::sign(c) * std::pow(std::fabs(c), e);
}

void brightnessContrastKernel(const KernelArgs& args, int y, int x0, int x1) {
  const BrightnessContrastBlock& u = args.uniform<BrightnessContrastBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  const float exponent = 1 / gpu::cpu::max(u.gamma, 0.001f);
  const float range = gpu::cpu::max(u.high - u.low, 1e-4f);
  float4* row = displayRow(src, y, x0, x1);
  if (!row) return;
  for (int i = 0; i < x1 - x0; ++i) {
    const float4 s = row[i];
    if (s.w <= 1e-6f) continue;
    float3 c = rgb(s) + u.brightness;
    c = c + u.lift * (1.0f - c);
    c = c * u.gain;
    // A gamma of 1 leaves the values as they are (the power would too).
    if (exponent != 1)
      c = {signedPow(c.x, exponent), signedPow(c.y, exponent), signedPow(c.z, exponent)};
    c = (c - 0.5f) * (1 + u.contrast) + 0.5f;
    const float l = k::luma601(c);
    c = l + (c - l) * u.saturation;
    c = (c - u.low) / range;
    if (u.clipBlack) c = gpu::cpu::max(c, float3{});
    if (u.clipWhite) c = gpu::cpu::min(c, float3{1, 1, 1});
    row[i] = withAlpha(c, s.w);
  }
  finishRow(src, y, x0, x1, row, out);
}

float coloramaPhase(int from, float3 c, float alpha) {
  switch (from) {
  case 1:
    return (std::fmax(c.x, std::fmax(c.y, c.z)) + std::fmin(c.x, std::fmin(c.y, c.z))) / 2;
  case 2:
    return k::rgbToHsv(c).x;
  case 3:
    return k::rgbToHsv(c).y;
  case 4:
    return k::rgbToHsv(c).z;
  case 5:
    return c.x;
  case 6:
    return c.y;
  case 7:
    return c.z;
  case 8:
    return alpha;
  default:
    return (c.x + c.y + c.z) / 3;
  }
}

// std::floor(v) to the bit (NaN, infinities and −0 included) in a form that
// runs in vector registers: below 2^23 through the truncated whole number,
// above it every float is whole already.
inline float floorExact(float v) {
  const bool small = std::fabs(v) < 8388608.0f;
  const float safe = small ? v : 0.0f;
  const float truncated = float(int(safe));
  const float down = truncated > safe ? truncated - 1.0f : truncated;
  return small && v != 0 ? down : v;
}

// The palette's colour at t for the RGB space, as sampleStops gives it: the
// stops copied once into one table (which the vector mix reads too), a
// texel's segment found by a short scan.
struct RgbPalette {
  int count = 0;
  float pos[32] = {};
  float rgba[32][4] = {};

  explicit RgbPalette(const GradientStops& g) {
    count = std::clamp(g.count, 1, 32);
    for (int i = 0; i < count; ++i) {
      pos[i] = g.pos[i][0];
      std::memcpy(rgba[i], g.color[i], sizeof rgba[i]);
    }
  }
  k::V4 at(float t) const {
    if (t <= pos[0]) return k::load4(rgba[0]);
    if (t >= pos[count - 1]) return k::load4(rgba[count - 1]);
    int i = 1;
    while (i < count - 1 && pos[i] < t)
      ++i;
    const float a = pos[i - 1], b = pos[i];
    const float f = b - a > 1e-9f ? (t - a) / (b - a) : 1.0f;
    return k::load4(rgba[i - 1]) * (1.0f - f) + k::load4(rgba[i]) * f;
  }
};

// A row's straight display colour and alpha in planes, with one more plane
// for the caller's own values, in this thread's scratch.
struct DisplayPlanes {
  float* r;
  float* g;
  float* b;
  float* shown; // display alpha
  float* spare;
};

DisplayPlanes displayPlanes(const float4* in, int n) {
  thread_local std::vector<float> planes;
  planes.resize(std::size_t(n) * 5);
  float* r = planes.data();
  const DisplayPlanes p{r, r + n, r + 2 * n, r + 3 * n, r + 4 * n};
  img::toDisplayPlanes(in, n, p.r, p.g, p.b, p.shown, img::Curves::Tabled);
  return p;
}

void coloramaKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ColoramaBlock& u = args.uniform<ColoramaBlock>(2);
  const GradientStops& stops = args.uniform<GradientStops>(3);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  const int n = x1 - x0;
  const float4* in = src.row(y) + x0;
  const RgbPalette palette(stops);
  img::PaletteStops rgbStops;
  rgbStops.count = palette.count;
  rgbStops.pos = palette.pos;
  rgbStops.colour = palette.rgba;
  if (stops.space == 0) {
    // The common measures and an RGB palette in one pass in vector registers.
    img::ColoramaRow row;
    row.phaseFrom = u.phaseFrom;
    row.shift = u.shift;
    row.repetitions = u.repetitions;
    row.stops = rgbStops;
    if (img::coloramaRow(in, out + x0, n, row)) return;
  }
  const auto [r, g, b, shown, phase] = displayPlanes(in, n);
  // The phase from the clamped display colour; the simple measures in
  // vector registers.
  const auto channel = [](const float* p, int i) { return clamp(p[i], 0.0f, 1.0f); };
  switch (u.phaseFrom) {
  case 0:
    for (int i = 0; i < n; ++i)
      phase[i] = (channel(r, i) + channel(g, i) + channel(b, i)) / 3;
    break;
  case 5:
    for (int i = 0; i < n; ++i)
      phase[i] = channel(r, i);
    break;
  case 6:
    for (int i = 0; i < n; ++i)
      phase[i] = channel(g, i);
    break;
  case 7:
    for (int i = 0; i < n; ++i)
      phase[i] = channel(b, i);
    break;
  case 8:
    std::copy(shown, shown + n, phase);
    break;
  default:
    for (int i = 0; i < n; ++i)
      phase[i] =
          coloramaPhase(u.phaseFrom, float3{channel(r, i), channel(g, i), channel(b, i)}, shown[i]);
  }
  for (int i = 0; i < n; ++i) {
    const float cycles = phase[i] * u.repetitions;
    const float turned = cycles + u.shift;
    const float t = turned - floorExact(turned);
    // A whole number of the picture's own cycles lands on the cycle's end, so
    // the brightest value takes the last stop; the shift alone never does, so
    // a shift of a whole turn changes nothing.
    phase[i] = (t == 0) & (cycles > 0) ? 1.0f : t;
  }
  const bool mixed = stops.space == 0 && img::paletteMix(rgbStops, phase, shown, n, r, g, b);
  for (int i = 0; i < n && !mixed; ++i) {
    if (shown[i] <= 1e-6f) continue;
    k::V4 col;
    if (stops.space == 0) {
      col = palette.at(phase[i]);
    } else {
      const float4 c = k::sampleStops(stops, phase[i]);
      col = k::V4{c.x, c.y, c.z, c.w};
    }
    const float w = clamp(col[3], 0.0f, 1.0f);
    r[i] = r[i] * (1.0f - w) + col[0] * w;
    g[i] = g[i] * (1.0f - w) + col[1] * w;
    b[i] = b[i] * (1.0f - w) + col[2] * w;
  }
  img::fromDisplayPlanes(r, g, b, shown, n, out + x0, img::Curves::Tabled);
  // Fully transparent texels pass unchanged.
  for (int i = 0; i < n; ++i)
    if (!(in[i].w > 1e-6f)) out[x0 + i] = in[i];
}

struct YCbCr {
  float y, cb, cr;
};
YCbCr toYCbCr(float3 c) {
  const float yy = k::luma709(c);
  return {yy, (c.z - yy) / 1.8556f, (c.x - yy) / 1.5748f};
}
float3 fromYCbCr(YCbCr v) {
  const float r = v.y + 1.5748f * v.cr, b = v.y + 1.8556f * v.cb;
  return {r, (v.y - 0.2126f * r - 0.0722f * b) / 0.7152f, b};
}

// gpu::cpu::smoothstep with its clamp written as plain picks (the same bits:
// the clamp's bounds are never NaN), so loops over it vectorise.
inline float smoothstepPicked(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  t = t > 0.0f ? t : 0.0f;
  t = t < 1.0f ? t : 1.0f;
  return t * t * (3.0f - 2.0f * t);
}

// The luma key's matte for n texels from their display planes: each loop
// takes one kind of edge, so it runs in vector registers.
void lumaMatte(const KeyerBlock& u, const float* __restrict r, const float* __restrict g,
               const float* __restrict b, int n, float* __restrict m) {
  // The edges in locals: the block could otherwise be written through m.
  const float low = u.low, lowSoft = u.lowSoft, high = u.high, highSoft = u.highSoft;
  const auto luma = [&](int i) {
    return k::luma709(
        float3{clamp(r[i], 0.0f, 1.0f), clamp(g[i], 0.0f, 1.0f), clamp(b[i], 0.0f, 1.0f)});
  };
  if (highSoft > 1e-6f)
    for (int i = 0; i < n; ++i)
      m[i] = 1 - smoothstepPicked(high, high + highSoft, luma(i));
  else
    for (int i = 0; i < n; ++i)
      m[i] = float(luma(i) <= high);
  if (lowSoft > 1e-6f)
    for (int i = 0; i < n; ++i)
      m[i] = smoothstepPicked(low - lowSoft, low, luma(i)) * m[i];
  else
    for (int i = 0; i < n; ++i)
      m[i] = float(luma(i) >= low) * m[i];
}

// Whether the luma range keeps every luma a clamped colour can have (0 up to
// white's luma, which bounds every other as the rounding of each step never
// falls as its inputs rise): then every texel's matte is the same.
bool lumaKeepsEveryLuma(const KeyerBlock& u) {
  const float white = k::luma709(float3{1, 1, 1});
  return u.low <= 0 && u.high >= white;
}

void keyerKernel(const KernelArgs& args, int y, int x0, int x1) {
  const KeyerBlock& u = args.uniform<KeyerBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  const int n = x1 - x0;
  const float4* in = src.row(y) + x0;
  if (u.kind == 0 && !u.showMatte) {
    // One pass in vector registers; when the range keeps every luma, the
    // matte is the same for every texel and no display value is needed.
    img::LumaKey key;
    key.low = u.low;
    key.high = u.high;
    key.lowSoft = u.lowSoft;
    key.highSoft = u.highSoft;
    key.invert = u.invert != 0;
    key.everyLuma = lumaKeepsEveryLuma(u);
    img::lumaKeyRow(in, out + x0, n, key);
    return;
  }
  // Straight display colours in planes.
  const auto [r, g, b, shown, matte] = displayPlanes(in, n);
  // Where the colour stays as it was only alpha changes: the texel's own
  // linear colour is kept rather than decoded back from its display value.
  thread_local std::vector<unsigned char> recoloured;
  recoloured.assign(std::size_t(n), 0);
  bool anyRecoloured = false;
  if (u.kind == 0) {
    lumaMatte(u, r, g, b, n, matte);
  } else {
    const YCbCr key = toYCbCr(float3{u.key[0], u.key[1], u.key[2]});
    const float keyChroma = std::sqrt(key.cb * key.cb + key.cr * key.cr);
    const bool despill = keyChroma > 1e-4f && u.despill > 0;
    const float dirCb = despill ? key.cb / keyChroma : 0, dirCr = despill ? key.cr / keyChroma : 0;
    for (int i = 0; i < n; ++i) {
      const float3 clamped = clamp(float3{r[i], g[i], b[i]}, 0.0f, 1.0f);
      YCbCr v = toYCbCr(clamped);
      const float dy = (v.y - key.y) * 0.5f, dcb = v.cb - key.cb, dcr = v.cr - key.cr;
      const float distance = std::sqrt(dy * dy + dcb * dcb + dcr * dcr);
      matte[i] = u.softness <= 1e-6f
                     ? float(distance >= u.tolerance)
                     : gpu::cpu::smoothstep(u.tolerance, u.tolerance + u.softness, distance);
      if (!despill) continue;
      const float along = v.cb * dirCb + v.cr * dirCr;
      if (along > 0) {
        v.cb -= dirCb * along * u.despill;
        v.cr -= dirCr * along * u.despill;
        const float3 c = gpu::cpu::max(fromYCbCr(v), float3{});
        r[i] = c.x;
        g[i] = c.y;
        b[i] = c.z;
        recoloured[std::size_t(i)] = 1;
        anyRecoloured = true;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const float m = u.invert ? 1 - matte[i] : matte[i];
    matte[i] = clamp(shown[i] * m, 0.0f, 1.0f);
  }
  if (u.showMatte) {
    // The matte as opaque grey.
    std::fill(shown, shown + n, 1.0f);
    img::fromDisplayPlanes(matte, matte, matte, shown, n, out + x0, img::Curves::Tabled);
    return;
  }
  if (anyRecoloured) img::fromDisplayPlanes(r, g, b, matte, n, out + x0, img::Curves::Tabled);
  const float* texels = reinterpret_cast<const float*>(in);
  float* kept = reinterpret_cast<float*>(out + x0);
  for (int i = 0; i < n; ++i) {
    if (recoloured[std::size_t(i)]) continue;
    // max(colour / alpha, 0) × matte, the matte as alpha, in one register.
    const k::V4 t = k::load4(texels + 4 * i);
    const float inv = t[3] > 1e-6f ? 1 / t[3] : 0.0f;
    const float a = matte[i];
    k::V4 c = t * inv;
    c = c > 0.0f ? c : k::V4{};
    c = c * a;
    c[3] = a;
    std::memcpy(kept + 4 * i, &c, sizeof c);
  }
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    img::registerPixel("colorama",
                       {kSampled, kStorage, uniformSlot(sizeof(ColoramaBlock)),
                        uniformSlot(sizeof(GradientStops))},
                       coloramaKernel);
  });
}

BrightnessContrastBlock brightnessContrastBlock(const core::SceneEffect& e, double,
                                                const wgpu::Texture&) {
  BrightnessContrastBlock b;
  b.gain = img::finite(numberParam(e, "bc.gain", 1));
  b.lift = img::finite(numberParam(e, "bc.lift", 0));
  b.gamma = img::finite(numberParam(e, "bc.gamma", 1));
  b.contrast = img::finite(numberParam(e, "bc.contrast", 0));
  b.brightness = img::finite(numberParam(e, "bc.brightness", 0));
  b.saturation = img::finite(numberParam(e, "bc.saturation", 1));
  b.low = img::finite(numberParam(e, "bc.low", 0));
  b.high = img::finite(numberParam(e, "bc.high", 1));
  b.clipBlack = boolParam(e, "bc.clipBlack", false) ? 1 : 0;
  b.clipWhite = boolParam(e, "bc.clipWhite", false) ? 1 : 0;
  return b;
}

class Colorama final : public Effect {
public:
  explicit Colorama(gpu::Context& context) : context_(&context) {
    registerKernels();
    pipeline_ =
        gradientPipeline(context, "// colorama 2: phase cycles through the palette", "colorama");
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    ColoramaBlock b;
    b.phaseFrom = img::menuClamped(e, "colorama.phaseFrom", 0, 0, 8);
    // Whole turns change nothing, so large shifts keep their precision.
    b.shift = float(std::fmod(img::finite(numberParam(e, "colorama.shift", 0)) / 360.0, 1.0));
    b.repetitions = img::finite(img::atLeast(numberParam(e, "colorama.repetitions", 1), 0));
    img::pass(*context_, encoder, pipeline_,
              {Binding(source), Binding(destination), uniformBinding(*context_, b),
               gradientBinding(*context_, e, "colorama.palette", "colorama.space")},
              source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

KeyerBlock keyerBlock(const core::SceneEffect& e, double, const wgpu::Texture&) {
  KeyerBlock b;
  const core::Color key = colorParam(e, "keyer.color", {0.15, 0.75, 0.3, 1});
  b.key[0] = img::finite(key.r);
  b.key[1] = img::finite(key.g);
  b.key[2] = img::finite(key.b);
  b.key[3] = 1;
  b.kind = img::menuClamped(e, "keyer.type", 0, 0, 1);
  b.invert = boolParam(e, "keyer.invert", false) ? 1 : 0;
  b.showMatte = menuParam(e, "keyer.view", 0) == 1 ? 1 : 0;
  b.low = img::finite(numberParam(e, "keyer.low", 0));
  b.high = img::finite(numberParam(e, "keyer.high", 1));
  b.lowSoft = img::finite(img::atLeast(numberParam(e, "keyer.lowSoftness", 0), 0));
  b.highSoft = img::finite(img::atLeast(numberParam(e, "keyer.highSoftness", 0), 0));
  b.tolerance = img::finite(img::atLeast(numberParam(e, "keyer.tolerance", 20), 0) / 100 * 0.4);
  b.softness = img::finite(img::atLeast(numberParam(e, "keyer.softness", 10), 0) / 100 * 0.4);
  b.despill = float(img::bounded(numberParam(e, "keyer.despill", 50) / 100, 0, 1, 0));
  return b;
}

} // namespace

extern const SinglePass kBrightnessContrastPass =
    singlePass<BrightnessContrastBlock, brightnessContrastBlock>(
        "brightness-contrast", "// brightness-contrast 1: lift, gain, gamma, contrast",
        brightnessContrastKernel);
extern const SinglePass kKeyerPass = singlePass<KeyerBlock, keyerBlock>(
    "keyer", "// keyer 1: luma and colour mattes, spill", keyerKernel);

std::unique_ptr<Effect> makeColorama(gpu::Context& context) {
  return std::make_unique<Colorama>(context);
}

} // namespace tarn::effects
