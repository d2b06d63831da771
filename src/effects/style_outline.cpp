// Three more layer styles: Stroke (an outline from an exact distance field
// made by jump flooding), Bevel Emboss (the blurred shape as a lit height
// map) and Gradient (a colour or gradient fill in the layer's coordinates).
#include "effects/gradient_prelude.h"
#include "effects/layer_styles.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace {

using k::float2;
using k::float3;
using k::float4;

// Padded to the 16 bytes that registerOutlineKernels declares for this slot; the static_assert
// guards the match.
struct FloodBlock {
  std::int32_t step = 1;
  std::int32_t pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(FloodBlock) == 16);

// Mode 0 draws the band outside the shape, 1 centred on its edge and 2 inside. The size is in
// texels, as encode has already multiplied it by the scale.
struct StrokeBlock {
  std::int32_t mode = 0;
  std::int32_t pad0 = 0;
  float size = 0;
  float opacity = 1;
  float r = 0, g = 0, b = 0;
  float pad1 = 0;
};
static_assert(sizeof(StrokeBlock) == 32);

// Style 0 shades the shape itself, any other value the area around it. The two modes are the
// numbers that blendColour switches on, and the angles are in radians.
struct BevelBlock {
  std::int32_t style = 0;
  std::int32_t hiMode = 7, shMode = 2;
  std::int32_t pad0 = 0;
  float bevH = 0, dirSign = 1, angRad = 0, altRad = 0;
  float hiR = 1, hiG = 1, hiB = 1, hiOp = 0;
  float shR = 0, shG = 0, shB = 0, shOp = 0;
};
static_assert(sizeof(BevelBlock) == 64);

// The matrix is split: toLayer0 holds a, b, c, d and toLayer1 holds e, f in its first two places.
// Kinds 0 to 3 read the corners; kind 4 reads the gradient stops, shape, repeatMode and offset
// instead.
struct FillBlock {
  float toLayer0[4] = {1, 0, 0, 1};
  float toLayer1[4] = {0, 0, 0, 0};
  float origin[2] = {0, 0};
  float size[2] = {0, 0};
  float start[2] = {0, 0};
  float end[2] = {0, 0};
  std::int32_t kind = 4;
  std::int32_t shape = 0;
  std::int32_t repeatMode = 0;
  std::int32_t hasRest = 0;
  float offset = 0, opacity = 1, pad1 = 0, pad2 = 0;
  float corners[4][4] = {};
};
static_assert(sizeof(FillBlock) == 160);

constexpr const char* kSeedText = "// stroke-seed 1: edge texels with their sub-texel edge point";
constexpr const char* kFloodText = "// stroke-flood 1: jump flooding of nearest edge points";
constexpr const char* kStrokeCompText = "// stroke-comp 1: outline band from the signed distance";
constexpr const char* kBevelText = "// bevel-shade 1: lit slopes of the blurred alpha";
constexpr const char* kFillText = "// gradient-fill 1: solid, two, four colours or stops";

// The distance given to a texel that no edge point has reached. It is large enough that the
// outside and centred bands clamp to zero there.
constexpr float kFar = 1e30f;

// Writes a seed where alpha crosses one half between a texel and one of its four neighbours: x and
// y are the edge point, z = 1 marks it valid. Reads beyond the texture are transparent, so a shape
// cut off by the border still gets an edge there.
void seedKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const auto alpha = [&](int x, int yy) { return k::loadEdge(src, x, yy, k::EDGE_TRANSPARENT).w; };
  for (int x = x0; x < x1; ++x) {
    const float a = alpha(x, y);
    const float l = alpha(x - 1, y), r = alpha(x + 1, y), u = alpha(x, y - 1), d = alpha(x, y + 1);
    const bool inside = a >= 0.5f;
    const bool edge = (l >= 0.5f) != inside || (r >= 0.5f) != inside || (u >= 0.5f) != inside ||
                      (d >= 0.5f) != inside;
    if (!edge) {
      out[x] = {};
      continue;
    }
    const float2 c{float(x) + 0.5f, float(y) + 0.5f};
    // Moves from the texel centre along the alpha slope to where alpha would be one half, by one
    // texel at most. With left 0.2, centre 0.6, right 1 and equal alpha above and below, the slope
    // is 0.4 and the point lies 0.25 texel to the left. A nearly flat slope, as on a one-texel
    // line, keeps the centre and avoids dividing by almost zero.
    const float2 g = float2{r - l, d - u} * 0.5f;
    const float len = gpu::cpu::length(g);
    const float2 p =
        len > 0.0001f ? c + g / len * gpu::cpu::clamp((0.5f - a) / len, -1.0f, 1.0f) : c;
    out[x] = {p.x, p.y, 1, 0};
  }
}

// Each texel keeps the nearest of the edge point it holds and those held by eight texels `step`
// away. What travels between passes is the point's position, not a distance, so every texel
// measures from its own centre.
void floodKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const FloodBlock& u = args.uniform<FloodBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  for (int x = x0; x < x1; ++x) {
    const float2 c{float(x) + 0.5f, float(y) + 0.5f};
    float4 best = src.at(x, y);
    const float2 d0 = c - float2{best.x, best.y};
    // Without a point of its own a texel starts at infinity, so the first valid candidate gets
    // past the square test.
    float bestSq = best.z > 0.5f ? gpu::cpu::dot(d0, d0) : std::numeric_limits<float>::infinity();
    float bestD = best.z > 0.5f ? std::sqrt(bestSq) : kFar;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int nx = x + dx * u.step, ny = y + dy * u.step;
        if (nx < 0 || ny < 0 || nx >= src.width || ny >= src.height) continue;
        const float4 v = src.at(nx, ny);
        if (v.z < 0.5f) continue;
        const float2 d = c - float2{v.x, v.y};
        const float sq = gpu::cpu::dot(d, d);
        // A square no smaller has a root no smaller: only nearer candidates
        // take the root, and the roots decide as before.
        if (sq >= bestSq) continue;
        const float dist = std::sqrt(sq);
        // Two different squares can round to the same root; the strict comparison then keeps the
        // earlier point. bestD and bestSq must change together, or the early skip would test
        // against the wrong candidate.
        if (dist < bestD) {
          bestD = dist;
          bestSq = sq;
          best = v;
        }
      }
    out[x] = best;
  }
}

// Turns the flooded edge points into a signed distance, then into band coverage, and composites
// the stroke in premultiplied colour.
void strokeCompKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StrokeBlock& u = args.uniform<StrokeBlock>(3);
  const k::Tex src = k::Tex::of(args, 0), field = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  const float3 colour{u.r, u.g, u.b};
  for (int x = x0; x < x1; ++x) {
    const float4 s = src.at(x, y);
    const float4 f = field.at(x, y);
    const float2 c{float(x) + 0.5f, float(y) + 0.5f};
    float sd = f.z > 0.5f ? gpu::cpu::length(c - float2{f.x, f.y}) : kFar;
    // Negative inside the shape. The threshold has to be the one seedKernel uses, or the sign
    // would flip away from the seeded edge.
    if (s.w >= 0.5f) sd = -sd;
    float a;
    // The added 0.5 gives the band a one-texel soft rim. At size 4 in mode 0, a distance of 3.5
    // gives full coverage, 4 gives half and 4.5 none. Mode 1 puts half the size on each side of
    // the edge, and mode 2 also multiplies by the picture's alpha so the stroke stays within the
    // shape.
    if (u.mode == 0)
      a = gpu::cpu::clamp(u.size - sd + 0.5f, 0.0f, 1.0f);
    else if (u.mode == 1)
      a = gpu::cpu::clamp(u.size / 2 - std::fabs(sd) + 0.5f, 0.0f, 1.0f);
    else
      a = gpu::cpu::clamp(u.size + sd + 0.5f, 0.0f, 1.0f) * s.w;
    a *= u.opacity;
    const float4 stroke = gpu::cpu::withAlpha(colour * a, a);
    // The outside stroke goes under the picture, so soft edge texels show it through; the other
    // two are laid over the picture.
    out[x] = u.mode == 0 ? s + stroke * (1.0f - s.w) : stroke + s * (1.0f - a);
  }
}

float luminance(float3 c) {
  return 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
}

// Blends one channel of base b with blend colour s. Modes 5 and 10 must not come here, since they
// choose between whole colours and would fall into the default; blendColour takes them first.
// Several cases overshoot and rely on the clamp at the end.
float blendChannel(float b, float s, int mode) {
  using gpu::cpu::clamp;
  float r;
  switch (mode) {
  case 0:
    r = s;
    break;
  case 1:
    r = std::min(b, s);
    break;
  case 2:
    r = b * s;
    break;
  case 3:
    // A zero blend value would divide by zero, so only a full base stays at 1. For b = 0.75 and s
    // = 0.5 the result is 1 - 0.25 / 0.5 = 0.5.
    r = s <= 0 ? (b >= 1 ? 1.0f : 0.0f) : 1 - std::min(1.0f, (1 - b) / s);
    break;
  case 4:
    r = b + s - 1;
    break;
  case 6:
    r = std::max(b, s);
    break;
  case 7:
    r = 1 - (1 - b) * (1 - s);
    break;
  case 8:
    // The mirror of mode 3, guarded at s = 1: b = 0.25 and s = 0.5 give 0.25 / 0.5 = 0.5.
    r = s >= 1 ? (b <= 0 ? 0.0f : 1.0f) : std::min(1.0f, b / (1 - s));
    break;
  case 9:
    r = b + s;
    break;
  case 11:
    r = b < 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    break;
  case 12: {
    if (s < 0.5f) {
      r = b - (1 - 2 * s) * b * (1 - b);
    } else {
      // The cubic and the square root meet at b = 0.25, where both give 0.5, so there is no jump
      // between them.
      const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(std::max(b, 0.0f));
      r = b + (2 * s - 1) * (d - b);
    }
    break;
  }
  case 13:
    r = s < 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    break;
  case 14:
    // Mode 3 with 2s in the lower half and mode 8 with 2s - 1 in the upper. At s = 0.5 both
    // formulas give b, so the halves join without a step.
    if (s < 0.5f) {
      const float t = 2 * s;
      r = t <= 0 ? 0.0f : 1 - std::min(1.0f, (1 - b) / t);
    } else {
      const float t = 2 * s - 1;
      r = t >= 1 ? 1.0f : std::min(1.0f, b / (1 - t));
    }
    break;
  case 15:
    r = b + 2 * s - 1;
    break;
  case 16:
    r = s < 0.5f ? std::min(b, 2 * s) : std::max(b, 2 * s - 1);
    break;
  case 17:
    r = b + s >= 1 ? 1.0f : 0.0f;
    break;
  case 18:
    r = std::fabs(b - s);
    break;
  case 19:
    r = b + s - 2 * b * s;
    break;
  case 20:
    r = b - s;
    break;
  default: // 21 Divide
    r = s <= 0 ? 1.0f : std::min(1.0f, b / s);
    break;
  }
  return clamp(r, 0.0f, 1.0f);
}

// The bevel's blend of a base colour with a blend colour.
float3 blendColour(float3 b, float3 s, int mode) {
  // On equal luminance the base colour is kept, here and in mode 10.
  if (mode == 5) return luminance(s) < luminance(b) ? s : b;
  if (mode == 10) return luminance(s) > luminance(b) ? s : b;
  return {blendChannel(b.x, s.x, mode), blendChannel(b.y, s.y, mode), blendChannel(b.z, s.z, mode)};
}

// Reads the blurred alpha as a height map, builds a surface normal from its slopes and lights it
// from one direction.
void bevelKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const BevelBlock& u = args.uniform<BevelBlock>(3);
  const k::Tex src = k::Tex::of(args, 0), height = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  // Points towards the light. The y part is negated because rows grow downwards: an angle of 120
  // and an altitude of 30 degrees give about (-0.43, -0.75, 0.5), light from the upper left.
  const float3 light{std::cos(u.angRad) * std::cos(u.altRad),
                     -std::sin(u.angRad) * std::cos(u.altRad), std::sin(u.altRad)};
  const float3 hi{u.hiR, u.hiG, u.hiB}, sh{u.shR, u.shG, u.shB};
  // Mirrored reads keep the texture border from looking like a cliff in the height map.
  const auto h = [&](int x, int yy) { return k::loadEdge(height, x, yy, k::EDGE_MIRROR).w; };
  for (int x = x0; x < x1; ++x) {
    const float4 s = src.at(x, y);
    const float sa = s.w;
    const float gx = (h(x + 1, y) - h(x - 1, y)) * 0.5f * u.bevH;
    const float gy = (h(x, y + 1) - h(x, y - 1)) * 0.5f * u.bevH;
    const float3 n = float3{-gx, -gy, 1.0f} / std::sqrt(gx * gx + gy * gy + 1.0f);
    // Subtracting light.z makes flat ground exactly 0, so only slopes are shaded. Positive values
    // become highlight and negative ones shadow, which means at most one of the two weights is
    // non-zero at a texel.
    const float d = (gpu::cpu::dot(n, light) - light.z) * 3.0f * u.dirSign;
    if (u.style == 0) {
      // Blending needs straight colour, so the alpha is divided out and multiplied back
      // afterwards; almost transparent texels pass through instead of being divided.
      if (sa > 0.0001f) {
        float3 c = gpu::cpu::rgb(s) / sa;
        c = c + (blendColour(c, hi, u.hiMode) - c) * (gpu::cpu::clamp(d, 0.0f, 1.0f) * u.hiOp);
        c = c + (blendColour(c, sh, u.shMode) - c) * (gpu::cpu::clamp(-d, 0.0f, 1.0f) * u.shOp);
        out[x] = gpu::cpu::withAlpha(c * sa, sa);
      } else {
        out[x] = s;
      }
      continue;
    }
    // The factor 1 - sa places the light and shadow beneath the picture, and the alpha grows by
    // the same weights to keep the result premultiplied.
    const float wHi = gpu::cpu::clamp(d, 0.0f, 1.0f) * u.hiOp * (1.0f - sa);
    const float wSh = gpu::cpu::clamp(-d, 0.0f, 1.0f) * u.shOp * (1.0f - sa);
    out[x] = gpu::cpu::withAlpha(gpu::cpu::rgb(s) + hi * wHi + sh * wSh, sa + wHi + wSh);
  }
}

// Gives the gradient position of a layer point, measured in lengths of the start-to-end axis: 0 at
// the start, 1 at the end for the straight gradient. With an axis from (0, 0) to (100, 0), the
// point (30, 40) has along 0.3 and across 0.4, so shape 0 gives 0.3, shape 2 gives 0.4, shape 3
// gives 0.3 and shape 4 gives 0.5.
float gradientT(const FillBlock& u, float2 lp) {
  const float2 start{u.start[0], u.start[1]}, end{u.end[0], u.end[1]};
  const float2 axis = end - start;
  // When start and end coincide the floor avoids a division by zero, and the direction becomes
  // zero.
  const float len = std::max(gpu::cpu::length(axis), 0.0001f);
  const float2 dir = axis / len;
  const float2 normal{-dir.y, dir.x};
  const float2 d = lp - start;
  const float along = gpu::cpu::dot(d, dir) / len, across = gpu::cpu::dot(d, normal) / len;
  switch (u.shape) {
  case 1:
    return std::fabs(along);
  case 2:
    return std::max(std::fabs(along), std::fabs(across));
  case 3:
    return std::min(std::fabs(along), std::fabs(across));
  case 4:
    return gpu::cpu::length(d) / len;
  case 5: {
    float angle = std::atan2(across, along);
    // atan2 returns negative angles for one half of the turn; adding a full turn makes the range
    // run from 0 to 1, so a quarter turn backwards gives 0.75.
    if (angle < 0) angle += 2 * std::numbers::pi_v<float>;
    return angle / (2 * std::numbers::pi_v<float>);
  }
  default:
    return along;
  }
}

float repeated(float t, int mode) {
  if (mode == 1) return t - std::floor(t);
  if (mode == 2) {
    const float k = t - 2 * std::floor(t / 2);
    return k > 1 ? 2 - k : k;
  }
  return gpu::cpu::clamp(t, 0.0f, 1.0f);
}

void fillKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const FillBlock& u = args.uniform<FillBlock>(2);
  const GradientStops& stops = args.uniform<GradientStops>(3);
  const k::Tex src = k::Tex::of(args, 0), rest = k::Tex::of(args, 4);
  float4* out = kit::outRow(args, 1, y);
  const float2 origin{u.origin[0], u.origin[1]}, size{u.size[0], u.size[1]};
  const auto corner = [&](int i) {
    return float4{u.corners[i][0], u.corners[i][1], u.corners[i][2], u.corners[i][3]};
  };
  for (int x = x0; x < x1; ++x) {
    const float4 s = src.at(x, y);
    // Also protects the division by s.w at the end of the loop.
    if (s.w <= 0.000001f) {
      out[x] = s;
      continue;
    }
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    // Maps the texel centre into layer coordinates with the a, b, c, d, e, f layout, so the x line
    // takes entries 0 and 2.
    float2 lp{u.toLayer0[0] * px + u.toLayer0[2] * py + u.toLayer1[0],
              u.toLayer0[1] * px + u.toLayer0[3] * py + u.toLayer1[1]};
    // The rest texture holds the texel's position within the layer rectangle as 0 to 1 fractions,
    // premultiplied by alpha. Where it has coverage, that position replaces the one from the
    // matrix. The flag must be tested first, since without a rest texture this binding holds the
    // picture itself.
    if (u.hasRest == 1 && x < rest.width && y < rest.height) {
      const float4 r = rest.at(x, y);
      if (r.w > 0.001f) lp = origin + float2{r.x, r.y} / r.w * size;
    }
    const float2 uv =
        gpu::cpu::clamp((lp - origin) / gpu::cpu::max(size, float2{0.0001f, 0.0001f}), 0.0f, 1.0f);
    float4 fill;
    switch (u.kind) {
    case 0:
      fill = corner(0);
      break;
    case 1:
      fill = gpu::cpu::mix(corner(0), corner(1), uv.x);
      break;
    case 2:
      fill = gpu::cpu::mix(corner(0), corner(1), uv.y);
      break;
    case 3:
      // Corners 0 and 1 are the top pair, 2 and 3 the bottom pair: both are mixed across, then the
      // results down.
      fill = gpu::cpu::mix(gpu::cpu::mix(corner(0), corner(1), uv.x),
                           gpu::cpu::mix(corner(2), corner(3), uv.x), uv.y);
      break;
    default:
      // The offset is added before repeating, so it shifts the gradient through the wrap or
      // reflection.
      fill = k::sampleStops(stops, repeated(gradientT(u, lp) + u.offset, u.repeatMode));
      break;
    }
    const float kk = gpu::cpu::clamp(fill.w * u.opacity, 0.0f, 1.0f);
    const float3 straight = gpu::cpu::rgb(s) / s.w;
    // Only the colour changes. Alpha stays that of the picture, so the fill cannot spread past the
    // shape.
    out[x] = gpu::cpu::withAlpha(gpu::cpu::mix(straight, gpu::cpu::rgb(fill), kk) * s.w, s.w);
  }
}

// Called by all three constructors ahead of their pipelines, and runs once per process. Each
// binding list must keep the order of the indices its kernel reads, and the slot sizes must equal
// the asserted block sizes.
void registerOutlineKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    registerPixel("stroke-seed", {kSampled, kStorage}, seedKernel);
    registerPixel("stroke-flood", {kSampled, kStorage, uniformSlot(16)}, floodKernel);
    registerPixel("stroke-comp", {kSampled, kSampled, kStorage, uniformSlot(32)}, strokeCompKernel);
    registerPixel("bevel-shade", {kSampled, kSampled, kStorage, uniformSlot(64)}, bevelKernel);
    registerPixel(
        "gradient-fill",
        {kSampled, kStorage, uniformSlot(160), uniformSlot(sizeof(GradientStops)), kSampled},
        fillKernel);
  });
}

using kit::clampTo;
using kit::nonNegative;

// Runs as a chain: picture to display colour, seeds, flooding, compositing, then back to linear
// light.
class Stroke final : public Style {
public:
  explicit Stroke(gpu::Context& context) : Style(context) {
    registerOutlineKernels();
    seed_ = kernelPipeline(context, kSeedText, "stroke-seed");
    flood_ = kernelPipeline(context, kFloodText, "stroke-flood");
    comp_ = kernelPipeline(context, kStrokeCompText, "stroke-comp");
  }

  // How far the stroke reaches past the shape, plus 2 of margin: a size of 4 needs 6 outside, 4
  // when centred and nothing inside.
  double extraExtent(const core::SceneEffect& e) override {
    const double size = nonNegative(numberParam(e, "stroke.size", 4));
    switch (position(e)) {
    case 2:
      return 0;
    case 1:
      return size / 2 + 2;
    default:
      return size + 2;
    }
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double w = nonNegative(numberParam(e, "stroke.size", 4)) * scale;
    const double opacity = clampTo(numberParam(e, "stroke.opacity", 100) / 100, 0, 1);
    // Written as a negated comparison so that a NaN width also ends in a plain copy.
    if (!(w > 0.01) || opacity <= 0.0001) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source), a = slot(1, source), b = slot(2, source),
                        result = slot(3, source);
    toDisplay(encoder, source, display);
    pass(encoder, seed_, {Binding(display), Binding(a)}, a);
    wgpu::Texture from = a, to = b;
    // The flood cannot read and write one texture, so a and b trade places after every pass. After
    // the swap `from` holds the newest result, whatever the number of steps, and that is why the
    // compositing pass binds it.
    for (int step : strokeFloodSteps(w)) {
      FloodBlock u;
      u.step = step;
      pass(encoder, flood_, {Binding(from), Binding(to), uniformBinding(*context_, u)}, to);
      std::swap(from, to);
    }
    const core::Color colour = colorParam(e, "stroke.color", {0, 0, 0, 1});
    StrokeBlock u;
    u.mode = position(e);
    u.size = float(w);
    u.opacity = float(opacity);
    u.r = float(colour.r);
    u.g = float(colour.g);
    u.b = float(colour.b);
    pass(encoder, comp_,
         {Binding(display), Binding(from), Binding(result), uniformBinding(*context_, u)}, result);
    toLinear(encoder, result, destination);
  }

private:
  // The clamp keeps stored menu values within the three modes that extraExtent and
  // strokeCompKernel distinguish.
  static int position(const core::SceneEffect& e) {
    return int(std::clamp<std::int64_t>(menuParam(e, "stroke.position", 0), 0, 2));
  }

  wgpu::ComputePipeline seed_, flood_, comp_;
};

class BevelEmboss final : public Style {
public:
  explicit BevelEmboss(gpu::Context& context) : Style(context) {
    registerOutlineKernels();
    shade_ = kernelPipeline(context, kBevelText, "bevel-shade");
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double size = nonNegative(numberParam(e, "bevel.size", 2));
    const double depth = nonNegative(numberParam(e, "bevel.depth", 100));
    const double soften = nonNegative(numberParam(e, "bevel.soften", 0));
    // These opacities already run from 0 to 1, unlike the stroke's and gradient's percentages. A
    // part that is switched off becomes opacity 0, which the early copy below tests for.
    const double hiOp =
        boolParam(e, "bevel.highlight", true) ? numberParam(e, "bevel.highlightOpacity", 0.75) : 0;
    const double shOp =
        boolParam(e, "bevel.shadow", true) ? numberParam(e, "bevel.shadowOpacity", 0.75) : 0;
    if (size <= 0.01 || depth <= 0.01 || (!(hiOp > 0) && !(shOp > 0))) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source), height = slot(2, source),
                        result = slot(3, source);
    toDisplay(encoder, source, display);
    // Half the bevel size plus the softening, in texels: size 2 and soften 0 at scale 2 blur by 2.
    blurAlpha(encoder, display, height, float((soften + size * 0.5) * scale), false, 0, 0);
    BevelBlock u;
    u.style = menuParam(e, "bevel.style", 0) == 1 ? 1 : 0;
    u.hiMode = int(std::clamp<std::int64_t>(menuParam(e, "bevel.highlightMode", 7), 0, 21));
    u.shMode = int(std::clamp<std::int64_t>(menuParam(e, "bevel.shadowMode", 2), 0, 21));
    // At a depth of 100 the height equals the size in texels; 50 halves the slopes.
    u.bevH = float(depth / 100 * size * scale);
    u.dirSign = menuParam(e, "bevel.direction", 0) == 1 ? -1.0f : 1.0f;
    double angle = numberParam(e, "bevel.angle", 120) * std::numbers::pi / 180;
    // Added after the conversion from degrees, so layerRotation is in radians. With choice 1 the
    // light keeps its direction when the layer turns.
    if (menuParam(e, "bevel.light", 0) != 1) angle += e.layerRotation;
    u.angRad = float(angle);
    // Stopping short of 90 degrees keeps a sideways part in the light; straight overhead, the
    // angle would make no difference.
    u.altRad = float(clampTo(numberParam(e, "bevel.altitude", 30), 1, 89) * std::numbers::pi / 180);
    const core::Color hi = colorParam(e, "bevel.highlightColor", {1, 1, 1, 1});
    const core::Color sh = colorParam(e, "bevel.shadowColor", {0, 0, 0, 1});
    u.hiR = float(hi.r);
    u.hiG = float(hi.g);
    u.hiB = float(hi.b);
    u.hiOp = float(hiOp);
    u.shR = float(sh.r);
    u.shG = float(sh.g);
    u.shB = float(sh.b);
    u.shOp = float(shOp);
    pass(encoder, shade_,
         {Binding(display), Binding(height), Binding(result), uniformBinding(*context_, u)},
         result);
    toLinear(encoder, result, destination);
  }

private:
  wgpu::ComputePipeline shade_;
};

class GradientFill final : public Style {
public:
  explicit GradientFill(gpu::Context& context) : Style(context) {
    registerOutlineKernels();
    fill_ = gradientPipeline(context, kFillText, "gradient-fill");
  }

  // Asks for the "@rest" texture that encode looks up; encode still works from the layer matrix if
  // it is absent.
  bool wantsRest() override { return true; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const wgpu::Texture display = slot(0, source), result = slot(1, source);
    toDisplay(encoder, source, display);
    const auto rest = layers.find("@rest");
    // An entry may be present with a null texture, so both are checked.
    const bool hasRest = rest != layers.end() && rest->second;
    // The kernel goes from texel to layer, so it needs the inverse matrix.
    const std::array<double, 6> inv = invertLayerMatrix(e.layerMatrix);
    const auto& r = e.layerRect;
    FillBlock u;
    for (int i = 0; i < 4; ++i)
      u.toLayer0[i] = float(inv[std::size_t(i)]);
    u.toLayer1[0] = float(inv[4]);
    u.toLayer1[1] = float(inv[5]);
    u.origin[0] = float(r[0]);
    u.origin[1] = float(r[1]);
    u.size[0] = float(r[2]);
    u.size[1] = float(r[3]);
    // By default the axis crosses the layer at mid-height: a rectangle at (10, 20) sized 100 by 50
    // runs from (10, 45) to (110, 45).
    const core::Vec2 start = pointParam(e, "gradient.start", {r[0], r[1] + r[3] / 2});
    const core::Vec2 end = pointParam(e, "gradient.end", {r[0] + r[2], r[1] + r[3] / 2});
    u.start[0] = float(start.x);
    u.start[1] = float(start.y);
    u.end[0] = float(end.x);
    u.end[1] = float(end.y);
    // The clamp also bounds the index into kColours, which has entries for kinds 0 to 3 only.
    u.kind = int(std::clamp<std::int64_t>(menuParam(e, "gradient.type", 4), 0, 4));
    u.shape = int(std::clamp<std::int64_t>(menuParam(e, "gradient.shape", 0), 0, 5));
    u.repeatMode = int(std::clamp<std::int64_t>(menuParam(e, "gradient.repeat", 0), 0, 2));
    u.hasRest = hasRest ? 1 : 0;
    u.offset = float(numberParam(e, "gradient.offset", 0));
    u.opacity = float(clampTo(numberParam(e, "gradient.opacity", 100) / 100, 0, 1));
    // The order of names in each entry is the corner order that fillKernel mixes by.
    static const std::vector<const char*> kColours[4] = {
        {"gradient.color"},
        {"gradient.left", "gradient.right"},
        {"gradient.top", "gradient.bottom"},
        {"gradient.topLeft", "gradient.topRight", "gradient.bottomLeft", "gradient.bottomRight"}};
    if (u.kind < 4) {
      const std::vector<const char*>& keys = kColours[u.kind];
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const core::Color c = colorParam(e, keys[i], {1, 1, 1, 1});
        u.corners[i][0] = float(c.r);
        u.corners[i][1] = float(c.g);
        u.corners[i][2] = float(c.b);
        u.corners[i][3] = float(c.a);
      }
    }
    // Binding 4 is filled in either case: without a rest texture it gets the display picture,
    // which hasRest = 0 keeps the kernel from reading as positions.
    pass(encoder, fill_,
         {Binding(display), Binding(result), uniformBinding(*context_, u),
          gradientBinding(*context_, e, "gradient.colors", "gradient.space"),
          Binding(hasRest ? rest->second : display)},
         result);
    toLinear(encoder, result, destination);
  }

private:
  wgpu::ComputePipeline fill_;
};

} // namespace

std::unique_ptr<Effect> makeStroke(gpu::Context& context) {
  return std::make_unique<Stroke>(context);
}
std::unique_ptr<Effect> makeBevelEmboss(gpu::Context& context) {
  return std::make_unique<BevelEmboss>(context);
}
std::unique_ptr<Effect> makeGradientFill(gpu::Context& context) {
  return std::make_unique<GradientFill>(context);
}

} // namespace tarn::effects
