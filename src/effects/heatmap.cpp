// Heatmap: a thermal-camera look. A heat field from a radial ramp and an
// inner glow of the layer's shape picks colours from a palette texture (a
// vertical ramp over the layer through a cyclic palette, wavering with
// turbulent noise); an outer glow around the shape picks its own.
#include "effects/gradient_prelude.h"
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "effects/pattern_noise.h"
#include "gpu/context.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace heatmap {
namespace {

using namespace pattern;

// Renders a layer's heat look as a chain of compute passes recorded by Heatmap::encode. Two
// coverage blurs of the source and a generated colour ramp come first, then an optional blur of
// that ramp, and finalKernel turns heat into rows of the ramp and composites the result. The
// uniform blocks carry each pass's values from encode to its kernel; slot numbers in the kernels,
// the lists in registerKernels and the bindings in encode must agree in order. Ramp colours stay
// display-encoded until finalKernel decodes and premultiplies them.
struct BlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1, box = 0;
  std::int32_t alphaOnly = 0; // the glows read only the blurred coverage
};
// The size is also what registerKernels declares for the slot, so a new field has to change the
// padding or this number along with it.
static_assert(sizeof(BlurBlock) == 16);

// Origin, height and noise size are in texels, already scaled by encode; phase counts whole turns
// of the palette, not degrees.
struct TextureBlock {
  float originX = 0, originY = 0, layerH = 2, dispAmt = 0, dispSize = 1000, dispEvo = 0, cycles = 1,
        phase = 0;
  std::int32_t dispOct = 2, palette = 0, pad0 = 0, pad1 = 0;
};
static_assert(sizeof(TextureBlock) == 48);

// A block of its own beside TextureBlock: when `on` is set the kernel reads the user's gradient
// stops and ignores TextureBlock::palette.
struct CustomBlock {
  std::int32_t on = 0, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(CustomBlock) == 16);

// originY and layerH are copied from TextureBlock so that a heat of 0 and 1 land on the ramp's
// first and last layer rows. radiusPx is at least 1 because the kernel divides by it.
struct FinalBlock {
  float cx = 0, cy = 0, radiusPx = 1, rampStart = 1, rampEnd = 0, igSoft = 1, igStr = 1, ogSoft = 1,
        ogStr = 1, originY = 0, layerH = 2;
  std::int32_t showTex = 0, showField = 0, pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(FinalBlock) == 64);

// Positions rise from 0 to exactly 1 within a palette; paletteAt relies on the final 1 to end its
// search. Colours are display-encoded.
struct Stop {
  float pos, r, g, b;
};

// The seven preset palettes; cyclic, the last stop returns to the first colour.
constexpr Stop kThermal[] = {{0, 0, 0, 0},
                             {0.15f, 0.01f, 0.02f, 0.28f},
                             {0.35f, 0.03f, 0.23f, 0.90f},
                             {0.50f, 0.25f, 0.63f, 1.00f},
                             {0.62f, 0.85f, 0.92f, 0.95f},
                             {0.75f, 1.00f, 0.80f, 0.20f},
                             {0.86f, 1.00f, 0.40f, 0.02f},
                             {0.94f, 0.45f, 0.04f, 0.03f},
                             {1.0f, 0, 0, 0}};
constexpr Stop kIronbow[] = {{0, 0, 0, 0},
                             {0.18f, 0.12f, 0.02f, 0.35f},
                             {0.40f, 0.55f, 0.05f, 0.55f},
                             {0.58f, 0.90f, 0.25f, 0.15f},
                             {0.72f, 1.00f, 0.55f, 0.02f},
                             {0.84f, 1.00f, 0.85f, 0.15f},
                             {0.92f, 1, 1, 1},
                             {1.0f, 0, 0, 0}};
constexpr Stop kJet[] = {{0, 0, 0, 0.5f},   {0.125f, 0, 0, 1}, {0.375f, 0, 1, 1},
                         {0.625f, 1, 1, 0}, {0.85f, 1, 0, 0},  {0.93f, 0.5f, 0, 0.25f},
                         {1.0f, 0, 0, 0.5f}};
constexpr Stop kPlasma[] = {{0, 0.05f, 0.03f, 0.53f},     {0.22f, 0.42f, 0.00f, 0.66f},
                            {0.44f, 0.69f, 0.16f, 0.56f}, {0.62f, 0.88f, 0.39f, 0.38f},
                            {0.76f, 0.99f, 0.66f, 0.19f}, {0.88f, 0.94f, 0.97f, 0.13f},
                            {1.0f, 0.05f, 0.03f, 0.53f}};
constexpr Stop kTurbo[] = {{0, 0.19f, 0.07f, 0.23f},     {0.18f, 0.27f, 0.51f, 0.99f},
                           {0.38f, 0.15f, 0.90f, 0.62f}, {0.56f, 0.83f, 0.99f, 0.24f},
                           {0.74f, 0.98f, 0.56f, 0.05f}, {0.88f, 0.48f, 0.02f, 0.01f},
                           {1.0f, 0.19f, 0.07f, 0.23f}};
constexpr Stop kWhiteHot[] = {{0, 0, 0, 0}, {0.5f, 1, 1, 1}, {1.0f, 0, 0, 0}};
constexpr Stop kBlackHot[] = {{0, 1, 1, 1}, {0.5f, 0, 0, 0}, {1.0f, 1, 1, 1}};

struct Palette {
  const Stop* stops;
  int count;
};
// The index is the value of the "heatmap.palette" menu, and the menu's next value, 7, selects the
// custom gradient. Another preset would also mean changing the clamps to 6 in paletteAt and
// encode, and the test for 7.
constexpr Palette kPalettes[7] = {{kThermal, 9}, {kIronbow, 8},  {kJet, 7},     {kPlasma, 7},
                                  {kTurbo, 7},   {kWhiteHot, 3}, {kBlackHot, 3}};

float3 paletteAt(int palette, float t) {
  const Palette& p = kPalettes[std::clamp(palette, 0, 6)];
  // Keeps the fraction, so 1.25 and −0.75 both become 0.25. A tiny negative t can round to exactly
  // 1, which ends on the last stop and so still gives the first colour.
  t = t - std::floor(t);
  Stop prev = p.stops[0];
  // Eight steps reach the last stop of the longest table, which has nine; shorter ones repeat
  // their last stop through the min. Thermal at t = 0.25 stops between 0.15 and 0.35 with f = 0.5,
  // giving (0.02, 0.125, 0.59).
  for (int i = 1; i <= 8; ++i) {
    const Stop s = p.stops[std::min(i, p.count - 1)];
    if (t < s.pos || s.pos >= 1.0f) {
      const float f =
          gpu::cpu::clamp((t - prev.pos) / gpu::cpu::max(s.pos - prev.pos, 1e-6f), 0.0f, 1.0f);
      return gpu::cpu::mix(float3{prev.r, prev.g, prev.b}, float3{s.r, s.g, s.b}, f);
    }
    prev = s;
  }
  return {prev.r, prev.g, prev.b};
}

// Fractional octaves of simplex noise at the points (x[e], y) of one row.
void fbmRow(const float* x, float y, float z, float seed, int octaves, int n, float* out) {
  // Scratch kept per thread so that rows don't allocate each time; both are overwritten for each
  // octave before being read.
  thread_local std::vector<float> at, v;
  at.resize(std::size_t(n));
  v.resize(std::size_t(n));
  std::fill(out, out + n, 0.0f);
  float norm = 0;
  // Octave o doubles the frequency and halves the weight o times, and its offsets and seed keep
  // the octaves from lining up. Two octaves with values 0.6 and −0.3 give (0.6 − 0.15) / 1.5 =
  // 0.3.
  for (int o = 0; o < std::min(octaves, 8); ++o) {
    const float f = float(1 << o), amp = std::ldexp(1.0f, -o);
    for (int e = 0; e < n; ++e)
      at[std::size_t(e)] = x[e] * f + 19.19f * float(o);
    simplexRow(at.data(), y * f + 7.77f * float(o), z * (1.0f + 0.5f * float(o)),
               seed + 17.0f * float(o), n, v.data());
    for (int e = 0; e < n; ++e) {
      float p = v[std::size_t(e)];
      p = p > -1.0f ? p : -1.0f; // NaN gives −1, as the clamp does
      p = p < 1.0f ? p : 1.0f;
      out[e] += amp * p;
    }
    // The sum of the weights used; dividing by it keeps the result within −1 … 1 for whatever
    // number of octaves ran.
    norm += amp;
  }
  if (!(norm > 0)) std::fill(out, out + n, 0.0f);
  for (int e = 0; e < n && norm > 0; ++e)
    out[e] /= norm;
}

void blurKernel(const KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  // Without a positive sigma (NaN included) the pass is a plain copy of all four channels, so a
  // blur of size 0 still fills its target for the passes that read it.
  if (!(u.sigma > 0)) {
    const Tex src = Tex::of(args, 0);
    if (y >= src.height) return;
    float4* out = args.row<float4>(1, y);
    for (int x = x0; x < std::min(x1, src.width); ++x)
      out[x] = src.at(x, y);
    return;
  }
  // The weights last built on this thread, kept because the rows of a pass share them. Direction
  // is not part of the key, as both directions use the same weights; the −1 start can't match,
  // since sigma is above 0 here.
  thread_local std::vector<float> weights;
  thread_local float weightsSigma = -1;
  thread_local int weightsBox = -1;
  if (weightsSigma != u.sigma || weightsBox != u.box) {
    // Taps to each side, in texels: a sigma of 30 gives ceil(51.9) = 52 for the box and 105
    // otherwise. outerExtent uses the same 3.5, so the two must change together.
    const double reach = u.box ? 1.73 * u.sigma : 3.5 * u.sigma;
    // Past a few texture widths more taps only add edge texels.
    const int r = std::clamp(core::saturateToInt32(std::ceil(reach)), 1, 4 * 16384);
    weights = lineWeights(u.sigma, r, u.box != 0);
    weightsSigma = u.sigma;
    weightsBox = u.box;
  }
  if (u.alphaOnly)
    linePassAlpha(args, y, x0, x1, weights, u.horizontal != 0);
  else
    linePass(args, y, x0, x1, weights, u.horizontal != 0);
}

void textureKernel(const KernelArgs& args, int y, int x0, int x1) {
  const TextureBlock& u = args.uniform<TextureBlock>(1);
  const CustomBlock& custom = args.uniform<CustomBlock>(2);
  const GradientStops& stops = args.uniform<GradientStops>(3);
  x1 = std::min(x1, args.width(0));
  float4* out = args.row<float4>(0, y);
  const float ly = float(y) - u.originY;
  // 0 at the layer's first row and 1 at its last: with layerH 101, row originY + 50 gives 0.5.
  // Rows outside the layer fall beyond 0 … 1 and are clamped below, after the noise is added.
  const float base = ly / gpu::cpu::max(u.layerH - 1.0f, 1.0f);
  // The wavering noise of the span.
  thread_local std::vector<float> noise, columns;
  // One noise row serves the whole span; with next to no displacement it is skipped and `noise` is
  // not read.
  const bool wavers = u.dispAmt > 0.0001f;
  if (wavers && x1 > x0) {
    const int n = x1 - x0;
    noise.resize(std::size_t(n));
    columns.resize(std::size_t(n));
    for (int x = x0; x < x1; ++x)
      columns[std::size_t(x - x0)] = (float(x) - u.originX) / u.dispSize + 311.7f;
    fbmRow(columns.data(), ly / u.dispSize + 137.3f, u.dispEvo, 11.0f, u.dispOct, n, noise.data());
  }
  for (int x = x0; x < x1; ++x) {
    float tf = base;
    if (wavers) tf += u.dispAmt * noise[std::size_t(x - x0)];
    tf = gpu::cpu::clamp(tf, 0.0f, 1.0f);
    // The clamp comes before the cycles and phase, so the phase can run on without limit and only
    // the fraction counts: tf 0.5 with 2 cycles and phase 0.25 gives 1.25, the colour at 0.25.
    const float t = tf * u.cycles + u.phase;
    const float3 c = custom.on ? gpu::cpu::rgb(k::sampleStops(stops, t - std::floor(t)))
                               : paletteAt(u.palette, t);
    out[x] = gpu::cpu::withAlpha(c, 1.0f);
  }
}

// The palette texture at column x and a fractional row, the two nearest rows
// mixed.
float3 paletteRow(const Tex& palette, int x, float row) {
  // A NaN row would otherwise carry through the fraction into the colour.
  if (!(row == row)) row = 0;
  const float r0 = std::floor(row);
  // Taken before the rows are clamped; past an edge both rows become the same one, so the fraction
  // no longer matters. Row 10.25 mixes three quarters of row 10 with a quarter of row 11.
  const float f = row - r0;
  const int last = palette.height - 1;
  const int a = std::clamp(gpu::cpu::toI32(r0), 0, last);
  const int b = std::clamp(gpu::cpu::toI32(r0 + 1.0f), 0, last);
  return gpu::cpu::mix(gpu::cpu::rgb(palette.at(x, a)), gpu::cpu::rgb(palette.at(x, b)), f);
}

// x^e, with the softness's usual 1 skipping the library call (x^1 is x).
float softened(float x, float e) {
  return e == 1.0f ? x : std::pow(x, e);
}

void finalKernel(const KernelArgs& args, int y, int x0, int x1) {
  const FinalBlock& u = args.uniform<FinalBlock>(5);
  const Tex src = Tex::of(args, 0), inner = Tex::of(args, 1), outer = Tex::of(args, 2),
            palette = Tex::of(args, 3);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float4* out = args.row<float4>(4, y);
  // Subtracting this from the softened glow cuts it to 0 where the blurred coverage is 0.0005 or
  // less, whatever the softness. encode keeps ogSoft at 0.1 or more, so the level stays below 1
  // and the division by 1 − floorLevel holds.
  const float floorLevel = std::pow(0.0005f, u.ogSoft);
  // The span's display colours first, then the curve back over all of them
  // in one loop, then the texels: coverage (0 where nothing shows) times
  // the decoded colour.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour, cover;
  colour.resize(3 * m);
  cover.resize(m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float dx = float(x) - u.cx, dy = float(y) - u.cy;
    const float d = gpu::cpu::min(std::sqrt(dx * dx + dy * dy) / u.radiusPx, 1.0f);
    // Runs from rampStart at the centre to rampEnd at radiusPx and stays there further out. Either
    // end may lie outside 0 … 1, hence the clamp after the glow is added.
    float field = u.rampStart + (u.rampEnd - u.rampStart) * d;
    // Strong where the blurred coverage is low, that is near the shape's edge. The inner clamp
    // keeps the power's base from going negative.
    const float g = gpu::cpu::clamp(
        softened(gpu::cpu::clamp(1.0f - inner.at(x, y).w, 0.0f, 1.0f), u.igSoft) * u.igStr, 0.0f,
        1.0f);
    // A screen blend, so the glow adds heat without passing 1 when both are within 0 … 1: field
    // 0.5 and glow 0.4 give 0.7.
    field = 1.0f - (1.0f - field) * (1.0f - g);
    const float a = gpu::cpu::clamp(src.at(x, y).w, 0.0f, 1.0f);
    float v = softened(gpu::cpu::clamp(outer.at(x, y).w, 0.0f, 1.0f), u.ogSoft);
    v = gpu::cpu::max((v - floorLevel) / (1.0f - floorLevel), 0.0f);
    v = gpu::cpu::min(v * u.ogStr, 1.0f);
    field = gpu::cpu::clamp(field, 0.0f, 1.0f);
    float3 shown;
    float A = 1.0f;
    // The texture view wins when both debug switches are on. It shows the ramp as bound, blurred
    // if encode blurred it.
    if (u.showTex) {
      shown = gpu::cpu::rgb(palette.at(x, y));
    } else if (u.showField) {
      const float grey = field * a + v * (1.0f - a);
      shown = {grey, grey, grey};
    } else {
      // The layer over its glow. With a = 0.5 and v = 0.4, A is 0.7 and the two colours weigh 0.5
      // and 0.2 of it; dividing by A gives the straight colour that the decode needs.
      A = a + v * (1.0f - a);
      if (A <= 1e-6f) {
        // An exact 0, because the last loop tests for equality to write a clear texel.
        A = 0; // stored as 0
        shown = {};
      } else {
        const float span = u.layerH - 1.0f;
        // Heat picks the row while x stays the texel's own column, so the noise's waver in the
        // ramp carries over into the picture.
        const float3 tin = paletteRow(palette, x, field * span + u.originY);
        const float3 tog = paletteRow(palette, x, v * span + u.originY);
        shown = (tin * a + tog * (v * (1.0f - a))) / A;
      }
    }
    // The decode's input: the colour, negatives as 0.
    shown = gpu::cpu::max(shown, float3{});
    colour[3 * i] = shown.x;
    colour[3 * i + 1] = shown.y;
    colour[3 * i + 2] = shown.z;
    cover[i] = A;
  }
  // Decoded in place before multiplying by coverage: the curve isn't linear, so premultiplied
  // values would come out wrong.
  decodeDisplay(colour.data(), 3 * m);
  const bool opaque = u.showTex || u.showField;
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float3 c{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]};
    const float A = cover[i];
    if (opaque)
      out[x] = gpu::cpu::withAlpha(c, 1.0f);
    else if (A == 0.0f)
      out[x] = {};
    else
      out[x] = gpu::cpu::withAlpha(c * A, A);
  }
}

// Once per process however many effects are made. The position of a slot in each list is the index
// its kernel passes to args and Tex::of.
void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    addPixelKernel("heatmap-blur", {kSampled, kStorage, uniformSlot(sizeof(BlurBlock))},
                   blurKernel);
    addPixelKernel("heatmap-texture",
                   {kStorage, uniformSlot(sizeof(TextureBlock)), uniformSlot(sizeof(CustomBlock)),
                    uniformSlot(sizeof(GradientStops))},
                   textureKernel);
    addPixelKernel(
        "heatmap-final",
        {kSampled, kSampled, kSampled, kSampled, kStorage, uniformSlot(sizeof(FinalBlock))},
        finalKernel);
  });
}

// Keeps the three pipelines and the work textures between frames; the settings are read afresh
// from the scene effect on every call.
class Heatmap final : public Effect {
public:
  explicit Heatmap(gpu::Context& context) : context_(&context), pool_(context) {
    // Comes first so that the kernels are registered under these names when the pipelines are
    // made.
    registerKernels();
    blur_ = kernelPipeline(context, "// heatmap-blur 1", "heatmap-blur");
    final_ = kernelPipeline(context, "// heatmap-final 1", "heatmap-final");
    texture_ = gradientPipeline(context, "// heatmap-texture 1", "heatmap-texture");
  }

  ~Heatmap() override {
    texture_ = {};
    final_ = {};
    blur_ = {};
  }

  // Margin in texels for the outer glow: size 100 at scale 1 gives 3.5 × 100 + 2 = 352, and 354
  // with the 2 added here.
  int padding(const core::SceneEffect& e, double scale) override {
    return outerExtent(e, scale) + 2;
  }
  double extraExtent(const core::SceneEffect& e) override { return outerExtent(e, 1); }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int W = source.width(), H = source.height();
    const Affine m = Affine::of(e.layerMatrix);
    const double k = m.scale(), t = e.layerTime;
    const double left = e.layerRect[0], top = e.layerRect[1];
    const double width = e.layerRect[2], height = e.layerRect[3];
    // Each role has its own pool index. `middle` is scratch that every blur overwrites, so nothing
    // may be kept in it from one blur to the next.
    const wgpu::Texture middle = pool_.get(0, W, H), inner = pool_.get(1, W, H),
                        outer = pool_.get(2, W, H), palette = pool_.get(3, W, H);

    // Alpha only, as finalKernel reads nothing but w from the inner and outer textures.
    blur(encoder, source, k * atLeast(numberParam(e, "heatmap.innerSize", 30), 0), false, inner,
         middle, true);
    const double outerStrength = atLeast(numberParam(e, "heatmap.outerStrength", 1), 0);
    // At a strength of 0.001 or less the sigma is 0 and the pass merely copies, which still fills
    // the texture the final pass binds. outerExtent tests the same threshold, so no padding is
    // asked for then.
    blur(encoder, source,
         outerStrength > 0.001 ? atLeast(numberParam(e, "heatmap.outerSize", 100), 0) * k : 0.0,
         false, outer, middle, true);

    TextureBlock tb;
    tb.originX = float(m.x(left, top));
    tb.originY = float(m.y(left, top));
    // At least 2 rows, so layerH − 1 never drops below 1 and a flat layer still has a first and a
    // last row.
    tb.layerH = float(std::round(std::max(2.0, k * height)));
    tb.dispAmt = float(atLeast(numberParam(e, "heatmap.displaceAmount", 0.2), 0));
    // The setting counts thousands of layer units: 1 at scale 0.5 gives 500 texels. The lower
    // bound keeps the kernel from dividing by 0 through this setting.
    tb.dispSize = float(atLeast(numberParam(e, "heatmap.displaceSize", 1), 0.01) * 1000 * k);
    tb.dispEvo = float(numberParam(e, "heatmap.displaceSpeed", 0.2) * t);
    tb.cycles = float(atLeast(numberParam(e, "heatmap.cycles", 1), 0.05));
    // Degrees to turns, plus `speed` turns per second of layer time: 90° at speed 0.5 after 2
    // seconds is 0.25 + 1, the same colours as 0.25.
    tb.phase =
        float(numberParam(e, "heatmap.phase", 0) / 360 + numberParam(e, "heatmap.speed", 0.5) * t);
    // Rounds half up (2.5 gives 3) and clamps in 64 bits before narrowing, so a huge value can't
    // wrap into a wrong octave count.
    tb.dispOct = std::int32_t(std::clamp<std::int64_t>(
        core::saturateToInt64(std::floor(numberParam(e, "heatmap.displaceComplexity", 2) + 0.5)), 1,
        8));
    const std::int64_t menu = menuParam(e, "heatmap.palette", 0);
    tb.palette = std::int32_t(std::clamp<std::int64_t>(menu, 0, 6));
    CustomBlock custom;
    custom.on = menu == 7 ? 1 : 0;
    run(*context_, encoder, texture_,
        {Binding(palette), uniformBinding(*context_, tb), uniformBinding(*context_, custom),
         gradientBinding(*context_, e, "heatmap.colors", nullptr)},
        palette);

    // The final pass reads whichever texture this names: the palette itself, or its blurred copy
    // in slot 4, which is only fetched when needed. This blur carries colour, so alphaOnly stays
    // off.
    wgpu::Texture ramp = palette;
    const double blurSigma = atLeast(numberParam(e, "heatmap.blurSize", 30), 0) * k;
    if (blurSigma > 0.01) {
      ramp = pool_.get(4, W, H);
      blur(encoder, palette, blurSigma, menuParam(e, "heatmap.blurType", 0) == 1, ramp, middle);
    }

    FinalBlock fb;
    const core::Vec2 centre =
        pointParam(e, "heatmap.center", {left + 0.3 * width, top + 0.3 * height});
    fb.cx = float(m.x(centre.x, centre.y));
    fb.cy = float(m.y(centre.x, centre.y));
    // A fraction of the layer's shorter side, in texels: 0.5 of a 400 × 300 layer at scale 2 gives
    // 300.
    fb.radiusPx = float(std::max(1.0, atLeast(numberParam(e, "heatmap.radius", 0.5), 0.01) *
                                          std::min(width, height) * k));
    fb.rampStart = float(numberParam(e, "heatmap.rampStart", 1));
    fb.rampEnd = float(numberParam(e, "heatmap.rampEnd", 0));
    fb.igSoft = float(atLeast(numberParam(e, "heatmap.innerSoftness", 1), 0.1));
    fb.igStr = float(atLeast(numberParam(e, "heatmap.innerStrength", 1), 0));
    fb.ogSoft = float(atLeast(numberParam(e, "heatmap.outerSoftness", 1), 0.1));
    fb.ogStr = float(outerStrength);
    fb.originY = tb.originY;
    fb.layerH = tb.layerH;
    fb.showTex = boolParam(e, "heatmap.showTexture", false) ? 1 : 0;
    fb.showField = boolParam(e, "heatmap.showField", false) ? 1 : 0;
    run(*context_, encoder, final_,
        {Binding(source), Binding(inner), Binding(outer), Binding(ramp), Binding(destination),
         uniformBinding(*context_, fb)},
        destination);
  }

private:
  static int outerExtent(const core::SceneEffect& e, double scale) {
    if (!(numberParam(e, "heatmap.outerStrength", 1) > 0.001)) return 0;
    const double a = atLeast(numberParam(e, "heatmap.outerSize", 100), 0) * scale;
    if (!(a > 0.01)) return 0;
    // The cap stops the extent growing once the scaled size passes about 1142.
    return int(roundToInt(std::min(3.5 * a + 2, 4000.0)));
  }

  // Horizontal into `middle`, then vertical into `to`.
  void blur(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, double sigma, bool box,
            const wgpu::Texture& to, const wgpu::Texture& middle, bool alphaOnly = false) {
    BlurBlock b;
    b.sigma = float(sigma);
    b.box = box ? 1 : 0;
    b.alphaOnly = alphaOnly ? 1 : 0;
    b.horizontal = 1;
    run(*context_, encoder, blur_, {Binding(from), Binding(middle), uniformBinding(*context_, b)},
        middle);
    // The second pass reads what the first wrote, so `middle` must be a different texture from
    // `to`, and the order of the two runs matters.
    b.horizontal = 0;
    run(*context_, encoder, blur_, {Binding(middle), Binding(to), uniformBinding(*context_, b)},
        to);
  }

  // Not owned; it has to outlive the effect, because encode hands it to each run.
  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline blur_, final_, texture_;
};

} // namespace
} // namespace heatmap

std::unique_ptr<Effect> makeHeatmap(gpu::Context& context) {
  return std::make_unique<heatmap::Heatmap>(context);
}

} // namespace tarn::effects
