// Shape masks: a rectangle with rounded corners, an ellipse or a closed path
// cut the layer out. Masks that follow one another form a run, combined mask
// after mask by their modes into one coverage that the run's first mask
// applies; the further masks pass their input through.
#include "core/base/gaussian.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "gfx/surface.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarn::effects {

namespace {

using k::float2;
using k::float4;

// One rectangle or ellipse for coverageKernel, with lengths in texels. Kind 0 is the box and any
// other value the ellipse, which ignores roundness; sigma is the feather's blur width.
struct CoverageBlock {
  float center[2] = {0, 0};
  float halfSize[2] = {0, 0};
  float roundness = 0;
  float expansion = 0;
  float sigma = 0;
  std::int32_t kind = 0;
};
static_assert(sizeof(CoverageBlock) == 32);

struct CombineBlock {
  std::int32_t mode = 0;
  std::int32_t invert = 0;
  float opacity = 1;
  std::int32_t pad = 0;
};
static_assert(sizeof(CombineBlock) == 16);

struct ApplyBlock {
  float start = -1;
  float pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(ApplyBlock) == 16);

struct BlurBlock {
  float sigma = 0;
  std::int32_t radius = 0;
  std::int32_t horizontal = 1;
  std::int32_t pad = 0;
};
static_assert(sizeof(BlurBlock) == 16);

struct ShapeBlock {
  float level = 0.5f;
  float width = 0.1f;
  float pad0 = 0, pad1 = 0;
};
static_assert(sizeof(ShapeBlock) == 16);

constexpr const char* kCoverageText =
    "// shape-mask-cov 1: rounded box or ellipse distance, feathered";
constexpr const char* kCombineText =
    "// shape-mask-combine 1: add, subtract, intersect, difference";
constexpr const char* kApplyText = "// shape-mask-apply 1: fill a coverage or apply it";
constexpr const char* kBlurText = "// mask-blur 1: separable Gaussian, edges repeated";
constexpr const char* kShapeText = "// mask-shape 1: smoothstep remap of a blurred coverage";

// Finds a signed distance to the shape's edge, negative inside, and turns it into coverage in the
// red channel, the channel that combineKernel and applyKernel read.
void coverageKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const CoverageBlock& u = args.uniform<CoverageBlock>(1);
  float4* out = kit::outRow(args, 0, y);
  const float bx = std::max(u.halfSize[0], 0.0f), by = std::max(u.halfSize[1], 0.0f);
  // The negated tests count a NaN size as empty too. An empty shape covers nothing, even when a
  // positive expansion would otherwise grow it from a point.
  const bool empty = !(u.halfSize[0] > 0) || !(u.halfSize[1] > 0);
  for (int x = x0; x < x1; ++x) {
    const float2 q{float(x) + 0.5f - u.center[0], float(y) + 0.5f - u.center[1]};
    float d;
    if (u.kind == 0) {
      // The corner radius cannot pass the smaller half side: half sizes 50 and 20 with roundness
      // 30 give 20.
      const float rr = std::min({std::max(u.roundness, 0.0f), bx, by});
      const float2 v = gpu::cpu::abs(q) - float2{bx, by} + rr;
      d = gpu::cpu::length(gpu::cpu::max(v, float2{})) + std::min(std::max(v.x, v.y), 0.0f) - rr;
    } else {
      // The floor keeps the divisions below away from zero for a very thin ellipse.
      const float2 r{std::max(u.halfSize[0], 0.001f), std::max(u.halfSize[1], 0.001f)};
      const float k0 = gpu::cpu::length(q / r);
      const float k1 = gpu::cpu::length(q / (r * r));
      // A close estimate, exact on the axes: radii 100 and 50 with q = (120, 0) give k0 = 1.2, k1
      // = 0.012 and d = 20. At the centre k1 reaches 0, so the smaller radius stands in for the
      // quotient.
      d = k1 < 1e-6f ? -std::min(r.x, r.y) : k0 * (k0 - 1.0f) / k1;
    }
    // Moves the edge outward for a positive expansion and inward for a negative one.
    d -= u.expansion;
    // A ramp one texel wide centred on the edge: d = 0 gives 0.5, and d = −0.5 already gives 1.
    float c = gpu::cpu::clamp(0.5f - d, 0.0f, 1.0f);
    if (u.sigma > 0.25f) {
      const float t = gpu::cpu::clamp(-d / u.sigma, -20.0f, 20.0f);
      // Approximates a straight edge blurred by a Gaussian without a blur pass: on the edge c is
      // 0.5, and one sigma inside it is about 0.841.
      c = 1.0f / (1.0f + std::exp(-1.5976f * t - 0.070566f * t * t * t));
    }
    if (empty) c = 0;
    out[x] = {c, 0, 0, 1};
  }
}

void combineKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const CombineBlock& u = args.uniform<CombineBlock>(3);
  const k::Tex run = k::Tex::of(args, 0), mask = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  for (int x = x0; x < x1; ++x) {
    const float a = run.at(x, y).x;
    float m = gpu::cpu::clamp(mask.at(x, y).x, 0.0f, 1.0f);
    // Inversion comes before opacity, so an inverted mask fades out like any other: 0.8 inverted
    // at half opacity gives 0.1, not 0.6.
    if (u.invert) m = 1.0f - m;
    m *= u.opacity;
    float r;
    // With a = 1 and m = 0.4, add gives 1, subtract 0.6, intersect 0.4 and difference 0.6. An m of
    // 0 leaves the run alone in every mode but intersect, which it clears.
    switch (u.mode) {
    case 0:
      r = std::min(a + m, 1.0f);
      break;
    case 1:
      r = std::max(a - m, 0.0f);
      break;
    case 2:
      r = std::min(a, m);
      break;
    default:
      r = std::fabs(a - m);
      break;
    }
    out[x] = {r, 0, 0, 1};
  }
}

void applyKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ApplyBlock& u = args.uniform<ApplyBlock>(3);
  float4* out = kit::outRow(args, 2, y);
  // A start of 0 or more fills the output and reads neither input, which is why encode can bind a
  // one-texel placeholder for both.
  if (u.start >= 0) {
    for (int x = x0; x < x1; ++x)
      out[x] = {u.start, 0, 0, 1};
    return;
  }
  const k::Tex layer = k::Tex::of(args, 0), run = k::Tex::of(args, 1);
  for (int x = x0; x < x1; ++x)
    out[x] = layer.at(x, y) * gpu::cpu::clamp(run.at(x, y).x, 0.0f, 1.0f);
}

// One axis of the blur; the weights are worked out again for each call, in a buffer the thread
// keeps.
void maskBlurKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  // The floor under sigma squared avoids dividing by zero when sigma is 0.
  const float inv = -0.5f / std::max(u.sigma * u.sigma, 1e-4f);
  const int r = std::max(u.radius, 0);
  thread_local std::vector<k::V4> w;
  w.resize(std::size_t(2 * r + 1));
  float total = 0;
  for (int i = -r; i <= r; ++i) {
    const float v = std::exp(float(i) * float(i) * inv);
    w[std::size_t(i + r)] = kit::splat(v);
    total += v;
  }
  // Dividing by the weights' sum keeps a flat coverage at its value although the tails are cut off
  // at r.
  const k::V4 norm = kit::splat(1 / std::max(total, 1e-8f));
  if (u.horizontal)
    kit::convolveRow(src, y, x0, x1, w.data(), r, 0, src.width - 1, false, norm, out);
  else
    kit::convolveColumn(src, y, x0, x1, w.data(), r, 0, src.height - 1, false, norm, out);
  kit::releaseIfLarge(w);
}

// Turns a blurred coverage back into a firm edge: a value equal to level becomes 0.5, and the
// change from 0 to 1 spans twice width. Where level lies decides whether the shape grew or shrank.
void shapeKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ShapeBlock& u = args.uniform<ShapeBlock>(3);
  const k::Tex base = k::Tex::of(args, 0), blurred = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  for (int x = x0; x < x1; ++x)
    out[x] = {gpu::cpu::smoothstep(u.level - u.width, u.level + u.width, blurred.at(x, y).x),
              base.at(x, y).y, 0, 1};
}

void registerShapeMask() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    // The literal sizes repeat those in the static_asserts above, so a block that changes size
    // needs both changed. The slot order is the one the kernels index by.
    registerPixel("shape-mask-cov", {kStorage, uniformSlot(32)}, coverageKernel);
    registerPixel("shape-mask-combine", {kSampled, kSampled, kStorage, uniformSlot(16)},
                  combineKernel);
    registerPixel("shape-mask-apply", {kSampled, kSampled, kStorage, uniformSlot(16)}, applyKernel);
    registerPixel("shape-mask-blur", {kSampled, kStorage, uniformSlot(16)}, maskBlurKernel);
    registerPixel("shape-mask-shape", {kSampled, kSampled, kStorage, uniformSlot(16)}, shapeKernel);
  });
}

// The parameter prefix the catalogue forms from the effect id.
std::string prefixOf(const std::string& id) {
  if (id == "tarn.rectMask") return "rectMask.";
  if (id == "tarn.circleMask") return "circleMask.";
  return "polyMask.";
}

// Must name the same ids as the first two cases of prefixOf; any other id is handled as a path
// mask.
bool isAnalytic(const std::string& id) {
  return id == "tarn.rectMask" || id == "tarn.circleMask";
}

// Null when the parameter is missing or holds another type.
const core::Path* maskPath(const core::SceneEffect& e) {
  const core::Value* v = e.param("polyMask.path");
  return v ? std::get_if<core::Path>(v) : nullptr;
}

// Keeps a mask without a closed path of at least three vertices out of the run. coverageOf relies
// on this when it dereferences maskPath.
bool usable(const core::SceneEffect& e) {
  if (isAnalytic(e.match)) return true;
  const core::Path* path = maskPath(e);
  return path && path->closed && path->vertices.size() >= 3;
}

double param(const core::SceneEffect& e, const std::string& prefix, const char* name,
             double fallback) {
  return numberParam(e, (prefix + name).c_str(), fallback);
}

// Straight segments where both tangents are exactly zero, cubics elsewhere.
void addSegment(gfx::Path& out, const core::PathVertex& from, const core::PathVertex& to) {
  if (from.outX == 0 && from.outY == 0 && to.inX == 0 && to.inY == 0) {
    out.lineTo(float(to.x), float(to.y));
    return;
  }
  // Tangents are stored relative to their vertex, so the control points are sums.
  out.cubicTo({float(from.x + from.outX), float(from.y + from.outY)},
              {float(to.x + to.inX), float(to.y + to.inY)}, {float(to.x), float(to.y)});
}

gfx::Path buildPath(const core::Path& path) {
  gfx::Path out;
  const auto& v = path.vertices;
  if (v.empty()) return out;
  out.moveTo(float(v[0].x), float(v[0].y));
  for (std::size_t i = 1; i < v.size(); ++i)
    addSegment(out, v[i - 1], v[i]);
  // The segment back to the start is added explicitly, since close alone would join with a
  // straight line and lose the tangents of the last and first vertices.
  addSegment(out, v.back(), v.front());
  out.close();
  return out;
}

// Layer points to texels: the layer's bounds centred in the work texture.
struct Mapping {
  double left = 0, top = 0, scale = 1, offsetX = 0, offsetY = 0;
  // With left 10, scale 2 and offsetX 5, a layer x of 30 lands at texel 45.
  double x(double lx) const { return (lx - left) * scale + offsetX; }
  double y(double ly) const { return (ly - top) * scale + offsetY; }
};

// Slots of pool_: 1 and 2 hold the run's coverage in turn, 3 a rectangle's or ellipse's, 5 a
// resized path, 6 the blur's middle step, 7 and 8 blur results, 9 the placeholder, and 20 onwards
// one drawn path per mask.
class ShapeMask final : public Effect {
public:
  explicit ShapeMask(gpu::Context& context) : context_(&context), pool_(context) {
    registerShapeMask();
    coverage_ = kernelPipeline(context, kCoverageText, "shape-mask-cov");
    combine_ = kernelPipeline(context, kCombineText, "shape-mask-combine");
    apply_ = kernelPipeline(context, kApplyText, "shape-mask-apply");
    blur_ = kernelPipeline(context, kBlurText, "shape-mask-blur");
    shape_ = kernelPipeline(context, kShapeText, "shape-mask-shape");
  }

  int padding(const core::SceneEffect&, double) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int W = source.width(), H = source.height();
    // The run's first mask has already applied this one through its maskRun, so cutting again here
    // would count it twice.
    if (boolParam(e, "masks.@inRun", false)) {
      kit::copyWhole(encoder, source, destination);
      return;
    }
    // Lent to the helpers for this call only; each way out from here on sets it back to null.
    encoder_ = &encoder;
    std::vector<const core::SceneEffect*> run;
    // This mask may itself be unusable while later ones are not, so run[0] need not be e.
    if (usable(e)) run.push_back(&e);
    for (const core::SceneEffect& further : e.maskRun)
      if (usable(further)) run.push_back(&further);
    if (run.empty()) {
      kit::copyWhole(encoder, source, destination);
      encoder_ = nullptr;
      return;
    }
    Mapping map;
    map.left = e.boundsX;
    map.top = e.boundsY;
    map.scale = scale;
    // Whole texels, rounded down: a work width of 100 and bounds of 81 texels give 9, not 9.5.
    map.offsetX = std::floor((W - std::ceil(scale * e.boundsWidth)) / 2);
    map.offsetY = std::floor((H - std::ceil(scale * e.boundsHeight)) / 2);

    const std::int64_t firstMode =
        menuParam(*run[0], (prefixOf(run[0]->match) + "mode").c_str(), 0);
    // Subtract and intersect begin from full coverage, because taking from or intersecting with
    // nothing would leave nothing. Add and difference begin from 0, which yields the first mask
    // itself.
    const float start = firstMode == 1 || firstMode == 2 ? 1.0f : 0.0f;
    wgpu::Texture a = pool_.get(1, W, H), b = pool_.get(2, W, H);
    const wgpu::Texture none = pool_.get(9, 1, 1);
    applyPass(start, none, none, a);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const core::SceneEffect& mask = *run[i];
      const std::string prefix = prefixOf(mask.match);
      const wgpu::Texture cov = coverageOf(mask, int(i), scale, map, W, H);
      CombineBlock u;
      // Any mode beyond the menu acts as Difference.
      const std::int64_t mode = menuParam(mask, (prefix + "mode").c_str(), 0);
      u.mode = mode >= 0 && mode <= 2 ? int(mode) : 3;
      u.invert = boolParam(mask, (prefix + "invert").c_str(), false) ? 1 : 0;
      const double opacity = param(mask, prefix, "opacity", 100) / 100;
      // clamp would let a NaN through, so it is made 0 first.
      u.opacity = float(std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0));
      kit::run(*context_, encoder, combine_,
               {Binding(a), Binding(cov), Binding(b), uniformBinding(*context_, u)}, b);
      // Each pass reads a and writes b, so after the swap a holds the newest coverage, also when
      // the loop ends.
      std::swap(a, b);
    }
    applyPass(-1, source, a, destination);
    encoder_ = nullptr;
  }

private:
  void applyPass(float start, const wgpu::Texture& layer, const wgpu::Texture& coverage,
                 const wgpu::Texture& into) {
    ApplyBlock u;
    u.start = start;
    kit::run(*context_, *encoder_, apply_,
             {Binding(layer), Binding(coverage), Binding(into), uniformBinding(*context_, u)},
             into);
  }

  // The texture returned belongs to a pool slot that later masks may reuse, so encode records its
  // combine pass before asking for the next coverage.
  wgpu::Texture coverageOf(const core::SceneEffect& mask, int index, double scale,
                           const Mapping& map, int W, int H) {
    const std::string prefix = prefixOf(mask.match);
    const double expansion = param(mask, prefix, "expansion", 0) * scale;
    const double feather = std::max(0.0, param(mask, prefix, "feather", 0)) * scale;
    // Bounded, so a huge or infinite feather blurs as the widest blur does.
    const double sigma = core::boundedBlurSigma(feather / 2);
    if (isAnalytic(mask.match)) {
      const bool rect = mask.match == "tarn.rectMask";
      const core::Vec2 centre =
          pointParam(mask, (prefix + "center").c_str(),
                     {mask.boundsX + mask.boundsWidth / 2, mask.boundsY + mask.boundsHeight / 2});
      const core::Vec2 size = pointParam(mask, (prefix + "size").c_str(),
                                         {mask.boundsWidth / 2, mask.boundsHeight / 2});
      // A negative size gives the same shape as its positive.
      const double w = std::fabs(size.x), h = std::fabs(size.y);
      CoverageBlock u;
      u.center[0] = float(map.x(centre.x));
      u.center[1] = float(map.y(centre.y));
      u.halfSize[0] = float(w * scale / 2);
      u.halfSize[1] = float(h * scale / 2);
      if (rect) {
        double roundness = numberParam(mask, "rectMask.roundness", 0);
        roundness = std::isnan(roundness) ? 0.0 : std::clamp(roundness, 0.0, 100.0);
        // 100 percent means half the shorter side: a 200 by 100 rectangle at 50 percent and scale
        // 1 gets a radius of 25.
        u.roundness = float(std::min(w, h) * roundness / 100 * 0.5 * scale);
      }
      u.expansion = float(expansion);
      u.sigma = float(sigma);
      u.kind = rect ? 0 : 1;
      const wgpu::Texture cov = pool_.get(3, W, H);
      kit::run(*context_, *encoder_, coverage_, {Binding(cov), uniformBinding(*context_, u)}, cov);
      return cov;
    }
    wgpu::Texture cov = pool_.get(20 + index, W, H);
    drawPath(*maskPath(mask), map, cov);
    // Changes under a quarter texel are skipped, sparing three passes.
    if (std::fabs(expansion) >= 0.25) {
      const float blurSigma = float(core::boundedBlurSigma(std::fabs(expansion) / 1.5));
      const wgpu::Texture blurred = blur(cov, blurSigma, W, H);
      ShapeBlock u;
      // A blurred straight edge falls to about 0.0668 at 1.5 sigma outside and rises to 0.9332 at
      // 1.5 sigma inside. With sigma = expansion / 1.5 that is the wanted distance: 6 texels give
      // sigma 4, and the level is met 6 texels out.
      u.level = expansion > 0 ? 0.0668f : 0.9332f;
      u.width = std::clamp(0.13f / std::max(0.5f, blurSigma) * 0.75f, 0.002f, 0.2f);
      const wgpu::Texture grown = pool_.get(5, W, H);
      kit::run(*context_, *encoder_, shape_,
               {Binding(cov), Binding(blurred), Binding(grown), uniformBinding(*context_, u)},
               grown);
      cov = grown;
    }
    // Feathering follows the resize, so it softens the moved edge; the other order would have the
    // remap firm it up again.
    if (feather >= 0.25) cov = blur(cov, float(sigma), W, H);
    return cov;
  }

  // The path filled white, anti-aliased, straight into the slot: drawing
  // runs at once, before the encoder's passes, so every path of a run has a
  // slot of its own.
  void drawPath(const core::Path& path, const Mapping& map, const wgpu::Texture& into) {
    const int W = into.width(), H = into.height();
    gfx::SurfaceRef surface = gfx::Surface::make(W, H);
    if (!surface) return;
    gfx::Canvas& canvas = surface->canvas();
    // The last call acts on a point first: subtract the layer's corner, scale, then add the
    // offset, the same sum as Mapping makes.
    canvas.translate(float(map.offsetX), float(map.offsetY));
    canvas.scale(float(map.scale), float(map.scale));
    canvas.translate(float(-map.left), float(-map.top));
    gfx::Paint paint;
    paint.setColor({1, 1, 1, 1});
    paint.antiAlias = true;
    canvas.drawPath(buildPath(path), paint);
    const gfx::Pixels& pixels = surface->pixels();
    // Copied row by row because the surface may use a longer row stride than the width needs; its
    // pixels must be four floats each, as in the texture.
    const std::size_t rowBytes = std::size_t(W) * sizeof(float4);
    for (int y = 0; y < H; ++y)
      std::memcpy(into.row<float4>(y),
                  pixels.bytes.data() + pixels.info.rowBytes() * std::size_t(y), rowBytes);
  }

  wgpu::Texture blur(const wgpu::Texture& from, float sigma, int W, int H) {
    // Alternating slots keeps the previous blur's result intact while this one is written, so it
    // may also serve as the input.
    outputSlot_ = outputSlot_ == 7 ? 8 : 7;
    const wgpu::Texture middle = pool_.get(6, W, H), result = pool_.get(outputSlot_, W, H);
    BlurBlock u;
    u.sigma = sigma;
    u.radius = core::blurRadius(sigma);
    u.horizontal = 1;
    // Rows first, then columns: for radius 10 that is 2 × 21 = 42 taps a texel, where a square
    // window would take 441.
    kit::run(*context_, *encoder_, blur_,
             {Binding(from), Binding(middle), uniformBinding(*context_, u)}, middle);
    u.horizontal = 0;
    kit::run(*context_, *encoder_, blur_,
             {Binding(middle), Binding(result), uniformBinding(*context_, u)}, result);
    return result;
  }

  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline coverage_, combine_, apply_, blur_, shape_;
  wgpu::CommandEncoder* encoder_ = nullptr;
  int outputSlot_ = 7;
};

} // namespace

std::unique_ptr<Effect> makeShapeMask(gpu::Context& context) {
  return std::make_unique<ShapeMask>(context);
}

} // namespace tarn::effects
