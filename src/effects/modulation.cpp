// Modulation Glitch: the layer redrawn as parallel lines whose phase the
// picture's brightness shifts, so they bend around shapes like contour
// lines, drawn as light and shown like an overexposed sensor with a
// chromatic fringe, on black where the layer is.
#include "core/base/gaussian.h"
#include "effects/gradient_prelude.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"

#include <cmath>
#include <mutex>

namespace tarn::effects {

namespace modulation {
namespace {

using gpu::cpu::rgb;
using gpu::cpu::withAlpha;
using img::clamp;
using k::float2;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

// The same kernel serves both directions; horizontal selects the axis.
struct BlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1;
  std::int32_t pad[2] = {};
};
static_assert(sizeof(BlurBlock) == 16);

// Lengths are already in output pixels and percentages already fractions; linesBlock does the
// conversion. slide and flowTime have time multiplied in, so the kernel sees no clock of its own.
struct LinesBlock {
  float spacing = 10, displace = 80, thick = 1, exposure = 3;
  float color[4] = {};
  float slide = 0, flow = 0.3f, flowScale = 250, flowTime = 0;
  std::int32_t colorMode = 0;
  float repeat = 12, gradOffset = 0, width = 1, softness = 1, jitter = 1.5f, pxScale = 1, frame = 0,
        noise = 0.3f, colorNoise = 0.6f, byImage = 0.6f;
  std::int32_t vertical = 0;
  std::int32_t origin[2] = {};
  std::int32_t pad[2] = {};
};
static_assert(sizeof(LinesBlock) == 112);

struct FinalBlock {
  float fringe = 1;
  std::int32_t vertical = 0;
  float pad[2] = {};
};
static_assert(sizeof(FinalBlock) == 16);

// Also sizes the weight array on the stack in blurKernel, so the radius there must never exceed
// it.
constexpr int kMaxBlurRadius = 512;

void blurKernel(const KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  // Written as a negation so that a NaN sigma also takes the plain copy. It also keeps a sigma
  // near zero out of the division below.
  if (!(u.sigma > 0.05f)) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  const int r = core::blurRadius(u.sigma, 3.0f, kMaxBlurRadius);
  float weights[2 * kMaxBlurRadius + 1];
  float total = 0;
  for (int i = -r; i <= r; ++i)
    total += weights[i + r] = std::exp(-float(i * i) / (2 * u.sigma * u.sigma));
  for (int x = x0; x < x1; ++x) {
    float4 sum{};
    for (int i = -r; i <= r; ++i) {
      const int sx = u.horizontal ? x + i : x, sy = u.horizontal ? y : y + i;
      // Edge texels are repeated, so the border is not darkened by emptiness beyond it.
      sum += k::loadEdge(src, sx, sy, k::EDGE_REPEAT) * weights[i + r];
    }
    // Dividing by the sum makes up for the cut-off tails: a flat area keeps its exact level.
    out[x] = sum / total;
  }
}

// A fixed value in 0 … 1, never 1 itself, for a cell and salt. Different salts give unrelated
// patterns over the same cells.
float hash2(std::int32_t cx, std::int32_t cy, std::uint32_t salt) {
  std::uint32_t h =
      std::uint32_t(cx) * 0x8da6b343u ^ std::uint32_t(cy) * 0xd8163841u ^ salt * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return float(h >> 8) / 16777216.0f;
}

// Value noise in −0.5 … 0.5.
float valueNoise(float x, float y, std::uint32_t salt) {
  const float fx = std::floor(x), fy = std::floor(y);
  const std::int32_t ix = gpu::cpu::toI32(fx), iy = gpu::cpu::toI32(fy);
  const float tx = x - fx, ty = y - fy;
  // Eases the blend so its slope is zero at the cell borders, which hides the grid: a quarter of
  // the way across, the weight is about 0.16.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = hash2(ix, iy, salt), b = hash2(ix + 1, iy, salt);
  const float c = hash2(ix, iy + 1, salt), d = hash2(ix + 1, iy + 1, salt);
  const float top = a + (b - a) * sx, bottom = c + (d - c) * sx;
  return top + (bottom - top) * sy - 0.5f;
}

// Works out the line pattern's phase at a pixel. It holds references only, so the block and
// texture must outlive it.
struct Lines {
  const LinesBlock& u;
  const Tex& smooth;

  float across(float2 pf) const { return u.vertical ? pf.x : pf.y; }
  float along(float2 pf) const { return u.vertical ? pf.y : pf.x; }
  // Counted from the layer's corner rather than the texture's, so padding does not move the
  // pattern.
  float2 local(int x, int y) const {
    return {float(x - u.origin[0]) + 0.5f, float(y - u.origin[1]) + 0.5f};
  }
  // The picture's brightness as it looks, over black.
  float lum(int x, int y) const {
    const float4 s = img::toDisplay(k::loadEdge(smooth, x, y, k::EDGE_REPEAT));
    return clamp(k::luma709(rgb(s)), 0.0f, 1.0f) * clamp(s.w, 0.0f, 1.0f);
  }
  // A slow drift added to the phase, from a broad noise and a finer one at half strength moving
  // different ways. It stays within ±1.2 × flow, so flow 0.3 bends the lines by at most 0.36 of
  // their spacing.
  float current(float2 pf) const {
    if (u.flow == 0) return 0;
    const float scale = gpu::cpu::max(u.flowScale, 1.0f);
    const float cx = pf.x / scale, cy = pf.y / scale, t = u.flowTime;
    return (valueNoise(cx + 0.6f * t, cy + 0.25f * t, 11) +
            0.5f * valueNoise(2.1f * cx - 0.4f * t, 2.1f * cy + 0.7f * t, 23)) *
           u.flow * 1.6f;
  }
  // The phase counts lines, and a whole number is a line's middle. With spacing 10 and
  // displacement 80, a pixel at 50 with brightness 0.5 gives (50 + 40) / 10 = 9, before slide and
  // flow. Jitter is left out because linesKernel takes slopes from this value, and noise there
  // would make the line width flicker.
  float calm(int x, int y) const {
    const float2 pf = local(x, y);
    return (across(pf) + lum(x, y) * u.displace) / gpu::cpu::max(u.spacing, 0.5f) + u.slide +
           current(pf);
  }
  // A sideways shake in pixels, rolled anew every frame through the salt. Dark areas get a quarter
  // of it and full white all of it. The noise varies quickly along a line and slowly across, so it
  // roughens a line rather than breaking it into dots.
  float jitter(float2 pf, float l) const {
    if (u.jitter == 0) return 0;
    const float qx = along(pf) / gpu::cpu::max(u.pxScale * 1.6f, 0.5f);
    const float qy = across(pf) / gpu::cpu::max(u.spacing * 3, 1.0f);
    const std::uint32_t salt = std::uint32_t(gpu::cpu::toI32(u.frame)) * 0x9e37u + 5u;
    return (valueNoise(qx, qy, salt) + 0.5f * valueNoise(qx * 2.7f, qy, salt + 1)) * u.jitter *
           (0.25f + 0.75f * l);
  }
};

// Draws the lines as unbounded light. Values above 1 are kept on purpose, as finalKernel's
// overexposed look depends on them.
void linesKernel(const KernelArgs& args, int y, int x0, int x1) {
  const LinesBlock& u = args.uniform<LinesBlock>(2);
  const GradientStops& stops = args.uniform<GradientStops>(3);
  const Tex smooth = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  const Lines lines{u, smooth};
  const float spacing = gpu::cpu::max(u.spacing, 0.5f);
  const float s = gpu::cpu::max(u.softness, 0.01f);
  const std::uint32_t noiseSalt = std::uint32_t(gpu::cpu::toI32(u.frame)) * 0x51u + 9u;
  for (int x = x0; x < x1; ++x) {
    const float2 pf = lines.local(x, y);
    const float l = lines.lum(x, y);
    // Jitter is in pixels, so it is divided by the spacing to become phase.
    const float phase = lines.calm(x, y) + lines.jitter(pf, l) / spacing;
    // Phase per texel, so a line stays Thickness wide however crowded.
    const float gx = (lines.calm(x + 1, y) - lines.calm(x - 1, y)) / 2;
    const float gy = (lines.calm(x, y + 1) - lines.calm(x, y - 1)) / 2;
    const float g = gpu::cpu::max(std::sqrt(gx * gx + gy * gy), 1e-4f);
    const float line = gpu::cpu::round(phase);
    float profile = 0;
    // The neighbours on both sides are added too, so crowded lines merge their light without a
    // seam halfway between them.
    for (int kk = -1; kk <= 1; ++kk) {
      const float d = std::fabs(phase - (line + float(kk))) / g;
      // A hard core with a one-pixel soft edge, plus a faint glow whose width follows softness. At
      // the middle of a line of thickness 1 this gives 2 + 0.35.
      profile += clamp(u.thick / 2 + 0.5f - d, 0.0f, 1.0f) * 2 + std::exp(-d * d / (s * s)) * 0.35f;
    }
    float3 colour{u.color[0], u.color[1], u.color[2]};
    // Mode 0 keeps the plain colour. The others pick a gradient position: 1 from brightness, 2
    // from the line's number, 3 from the place along the line.
    if (u.colorMode != 0) {
      float t;
      if (u.colorMode == 1) {
        t = l + u.gradOffset;
        // Without an offset the position is clamped, because wrapping would send full white, 1,
        // back to the gradient's first colour.
        t = u.gradOffset != 0 ? gpu::cpu::fract(t) : clamp(t, 0.0f, 1.0f);
      } else {
        t = u.colorMode == 2 ? line / gpu::cpu::max(u.repeat, 1.0f)
                             : lines.along(pf) / gpu::cpu::max(u.width, 1.0f);
        t = gpu::cpu::fract(t + u.gradOffset);
      }
      colour = rgb(img::fromDisplay(withAlpha(rgb(k::sampleStops(stops, t)), 1)));
    }
    const float a = clamp(k::loadEdge(smooth, x, y, k::EDGE_REPEAT).w, 0.0f, 1.0f);
    // byImage fades between even light and light that follows the picture: at 0.6, black areas
    // still keep 0.4 of it.
    float3 light = colour * (profile * u.exposure * gpu::cpu::mix(1.0f, l, u.byImage) * a);
    if (u.noise > 0) {
      const std::int32_t cx = x - u.origin[0], cy = y - u.origin[1];
      const float n = hash2(cx, cy, noiseSalt) - 0.5f;
      const float3 each{n, hash2(cx, cy, noiseSalt + 1) - 0.5f,
                        hash2(cx, cy, noiseSalt + 2) - 0.5f};
      const float3 grain = gpu::cpu::mix(float3{n, n, n}, each, u.colorNoise);
      // Grain multiplies the light, so the black between lines stays black. Noise 0.3 varies it
      // between 0.7 and 1.3 times, and the lower bound keeps light from going negative.
      light = light * gpu::cpu::max(1.0f + grain * 2.0f * u.noise, float3{});
    }
    out[x] = withAlpha(light, clamp(profile * a, 0.0f, 1.0f));
  }
}

// Turns the light into a displayable picture and lays it over black wherever the source has
// coverage.
void finalKernel(const KernelArgs& args, int y, int x0, int x1) {
  const FinalBlock& u = args.uniform<FinalBlock>(3);
  const Tex lines = Tex::of(args, 0), source = Tex::of(args, 1);
  float4* out = args.row<float4>(2, y);
  for (int x = x0; x < x1; ++x) {
    float3 light = rgb(lines.at(x, y));
    if (u.fringe != 0) {
      const float2 pf{float(x) + 0.5f, float(y) + 0.5f};
      // The offset runs across the lines, where it shows as coloured edges; along them it would
      // hardly be visible. Red and blue move in opposite directions while green stays put.
      const float2 shift = u.vertical ? float2{u.fringe, 0} : float2{0, u.fringe};
      light.x = k::sampleEdge(lines, pf - shift, k::EDGE_TRANSPARENT).x;
      light.z = k::sampleEdge(lines, pf + shift, k::EDGE_TRANSPARENT).z;
    }
    const float3 hdr = gpu::cpu::max(light, float3{});
    // Compresses unbounded light into 0 … 1 without a hard clip: 1 becomes about 0.63 and 3 about
    // 0.95.
    float3 shown{1 - std::exp(-hdr.x), 1 - std::exp(-hdr.y), 1 - std::exp(-hdr.z)};
    // Beyond 1 a line's core goes white, its edges stay coloured.
    const float excess = gpu::cpu::max(std::fmax(hdr.x, std::fmax(hdr.y, hdr.z)) - 1, 0.0f);
    // A strongest channel of 3 has an excess of 2 and moves about 0.59 of the way to white.
    shown = gpu::cpu::mix(shown, float3{1, 1, 1}, 1 - std::exp(-0.45f * excess));
    const float back = clamp(k::loadEdge(source, x, y, k::EDGE_TRANSPARENT).w, 0.0f, 1.0f);
    const float strongest = std::fmax(shown.x, std::fmax(shown.y, shown.z));
    // Glow outside the layer brings its own alpha: with no coverage and a strongest channel of
    // 0.4, alpha is 0.4. Alpha is thus never below a colour channel, as premultiplied colour
    // requires.
    out[x] = withAlpha(shown, clamp(back + (1 - back) * strongest, 0.0f, 1.0f));
  }
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    img::registerPixel("modulation-blur", {kSampled, kStorage, uniformSlot(sizeof(BlurBlock))},
                       blurKernel);
    // The gradient's stops take a second uniform slot here, after the block, matching indices 2
    // and 3 in linesKernel.
    img::registerPixel(
        "modulation-lines",
        {kSampled, kStorage, uniformSlot(sizeof(LinesBlock)), uniformSlot(sizeof(GradientStops))},
        linesKernel);
    img::registerPixel("modulation-final",
                       {kSampled, kSampled, kStorage, uniformSlot(sizeof(FinalBlock))},
                       finalKernel);
  });
}

using kit::nonNegative;

// Runs four passes in a fixed order: blur across, blur down, lines, final. Each reads what an
// earlier one wrote, and the last also reads the untouched source for its coverage.
class Modulation final : public Effect {
public:
  explicit Modulation(gpu::Context& context) : context_(&context), pool_(context) {
    registerKernels();
    blur_ =
        kernelPipeline(context, "// modulation-blur 1: one-direction Gaussian", "modulation-blur");
    lines_ = gradientPipeline(context, "// modulation-lines 1: modulated lines as light",
                              "modulation-lines");
    final_ = kernelPipeline(context, "// modulation-final 1: sensor look and fringe",
                            "modulation-final");
  }
  int padding(const core::SceneEffect& e, double scale) override {
    // Light can leave the layer by the fringe offset plus the glow. At three times softness the
    // glow has fallen to e^-9 of its peak, so the rest can be cut. The defaults at scale 1 give 1
    // + 3 + 2 = 6 pixels.
    const double reach = nonNegative(numberParam(e, "mod.fringe", 1)) +
                         3 * nonNegative(numberParam(e, "mod.softness", 1));
    return core::saturateToInt32(std::ceil(std::min(reach, 1e6) * scale)) + 2;
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int w = source.width(), h = source.height();
    // Three separate slots, because a pass must not write the texture it is reading.
    const wgpu::Texture between = pool_.get(0, w, h), smooth = pool_.get(1, w, h),
                        light = pool_.get(2, w, h);
    BlurBlock blur;
    blur.sigma = img::finite(nonNegative(numberParam(e, "mod.smoothing", 3)) * scale);
    img::pass(*context_, encoder, blur_,
              {Binding(source), Binding(between), uniformBinding(*context_, blur)}, between);
    blur.horizontal = 0;
    img::pass(*context_, encoder, blur_,
              {Binding(between), Binding(smooth), uniformBinding(*context_, blur)}, smooth);

    const LinesBlock u = linesBlock(e, scale, w, h);
    img::pass(*context_, encoder, lines_,
              {Binding(smooth), Binding(light), uniformBinding(*context_, u),
               gradientBinding(*context_, e, "mod.gradient", nullptr)},
              light);
    FinalBlock f;
    f.fringe = img::finite(nonNegative(numberParam(e, "mod.fringe", 1)) * scale);
    // Taken from the lines' block so the fringe cannot disagree with the direction the lines were
    // drawn in.
    f.vertical = u.vertical;
    img::pass(*context_, encoder, final_,
              {Binding(light), Binding(source), Binding(destination), uniformBinding(*context_, f)},
              destination);
  }

private:
  // Converts the parameters to what linesKernel expects: lengths times scale, percentages over
  // 100. Lower limits keep later divisors above zero.
  static LinesBlock linesBlock(const core::SceneEffect& e, double scale, int w, int h) {
    const double time = e.layerTime;
    LinesBlock u;
    u.spacing = img::finite(img::atLeast(numberParam(e, "mod.lineSpacing", 10) * scale, 0.5));
    u.displace = img::finite(numberParam(e, "mod.displacement", 80) * scale);
    u.thick = img::finite(img::atLeast(numberParam(e, "mod.thickness", 1) * scale, 0.05));
    u.exposure = img::finite(nonNegative(numberParam(e, "mod.exposure", 300)) / 100);
    const core::Color c = colorParam(e, "mod.color", {0.55, 0.3, 1, 1});
    u.color[0] = img::decode(img::finite(c.r));
    u.color[1] = img::decode(img::finite(c.g));
    u.color[2] = img::decode(img::finite(c.b));
    u.color[3] = 1;
    // Negative so that a positive speed moves the lines towards growing coordinates, by one
    // spacing per second at speed 1.
    u.slide = img::finite(numberParam(e, "mod.lineSpeed", 1) * -time);
    u.flow = img::finite(nonNegative(numberParam(e, "mod.flow", 30)) / 100);
    u.flowScale = img::finite(img::atLeast(numberParam(e, "mod.flowScale", 250) * scale, 1));
    u.flowTime = img::finite(numberParam(e, "mod.flowSpeed", 0.3) * time);
    u.colorMode = img::menuClamped(e, "mod.colorMode", 0, 0, 3);
    u.repeat = img::finite(img::atLeast(numberParam(e, "mod.gradientRepeat", 12), 1));
    u.gradOffset = img::finite(numberParam(e, "mod.gradientOffset", 0) / 100 +
                               numberParam(e, "mod.gradientSpeed", 0) * time);
    u.softness = img::finite(img::atLeast(numberParam(e, "mod.softness", 1) * scale, 0.01));
    u.jitter = img::finite(nonNegative(numberParam(e, "mod.jitter", 1.5)) * scale);
    u.pxScale = img::finite(std::max(0.001, scale));
    const double fps = e.frameRate > 0 ? e.frameRate : 30;
    // The small addition stops a product just under a whole number from repeating the previous
    // frame's grain and jitter.
    u.frame = img::finite(std::floor(fps * time + 0.001));
    u.noise = float(img::bounded(numberParam(e, "mod.noise", 30) / 100, 0, 1, 0));
    u.colorNoise = float(img::bounded(numberParam(e, "mod.colorNoise", 60) / 100, 0, 1, 0));
    u.byImage = float(img::bounded(numberParam(e, "mod.brightnessByImage", 60) / 100, 0, 1, 0));
    u.vertical = menuParam(e, "mod.direction", 0) == 1 ? 1 : 0;
    const double lw = std::ceil(std::max(1.0, scale * e.boundsWidth));
    const double lh = std::ceil(std::max(1.0, scale * e.boundsHeight));
    // Assumes the layer sits centred in its padded texture: a width of 112 around a layer of 100
    // puts the origin at 6.
    u.origin[0] = core::saturateToInt32(std::floor((w - lw) / 2));
    u.origin[1] = core::saturateToInt32(std::floor((h - lh) / 2));
    // The layer's extent along the lines, so gradient mode 3 spans it exactly once.
    u.width = img::finite(u.vertical ? lh : lw);
    return u;
  }

  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline blur_, lines_, final_;
};

} // namespace
} // namespace modulation

std::unique_ptr<Effect> makeModulation(gpu::Context& context) {
  return std::make_unique<modulation::Modulation>(context);
}

} // namespace tarn::effects
