/*
 * Cuts a layer out with a 256 × 256 mask of logits by running a chain of pixel kernels. encode
 * looks up the mask frame named by the effect's key and frame number, keeps up to eight uploaded
 * frames in a ring of pool textures, then dispatches coverage, optional reshaping, optional
 * feathering and compositing in that order. Each stage reads what the one before it wrote, and
 * only the last writes the destination. The kernels are registered once per process, and their
 * binding numbers must agree with the lists given to dispatch.
 */
#include "effects/ai_mask.h"

#include "core/base/gaussian.h"
#include "core/scene/mask_cache.h"
#include "effects/cpu_bridge.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::effects {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using k::float4;
using wgpu::TextureFormat;

constexpr int kSide = 256;
// Pool slots must stay distinct, or two stages would share a texture. The ring takes 101 to 108
// (kRingSlot plus 0 to 7), and blur uses 7 and 8 for its results.
constexpr int kCoverageSlot = 1, kBlurBetweenSlot = 2, kShapedSlot = 4, kStandBySlot = 100,
              kRingSlot = 101;

struct AlphaBlock {
  float origin[2] = {0, 0};
  float size[2] = {1, 1};
  std::int32_t ready = 0;
  std::int32_t pad[3] = {0, 0, 0};
};
// The padding fills the block to 32 bytes, and the same sizeof is registered as the size of the
// kernel's uniform binding, so a new field has to take its room from pad or change this number.
static_assert(sizeof(AlphaBlock) == 32);

struct BlurBlock {
  float sigma = 0;
  std::int32_t radius = 0; // the taps summed one by one
  std::int32_t horizontal = 1;
  float tail = 0; // the weight of the taps past the radius on each side
};
static_assert(sizeof(BlurBlock) == 16);

struct ShapeBlock {
  float level = 0.5f;
  float width = 0.1f;
  float pad[2] = {0, 0};
};
static_assert(sizeof(ShapeBlock) == 16);

struct CompBlock {
  std::int32_t view = 0, invert = 0, overlay = 0, picked = 0;
};
static_assert(sizeof(CompBlock) == 16);

constexpr const char* kAlphaText = "// ai-mask-alpha 1: bilinear logits to coverage";
constexpr const char* kBlurText = "// ai-mask-blur 1: one Gaussian direction, edges repeat";
constexpr const char* kShapeText = "// ai-mask-shape 1: blurred level to a fresh edge";
constexpr const char* kCompText = "// ai-mask-comp 1: cut-out, mask view and overlay";

// e0 and e1 must differ, since their distance is the divisor; the shaping pass ensures it by
// keeping its half width at 0.002 or more.
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

void alphaRow(const KernelArgs& args, int y, int x0, int x1) {
  const AlphaBlock& p = args.uniform<AlphaBlock>(3);
  const k::Tex logits = k::Tex::of(args, 1);
  float4* out = args.row<float4>(2, y);
  // Turns layer pixels into logit texels: for a layer 1000 wide starting at 50, pixel 50 samples
  // at 0.5 × 0.256 = 0.128.
  const float sx = float(kSide) / std::max(p.size[0], 1.0f);
  const float sy = float(kSide) / std::max(p.size[1], 1.0f);
  for (int x = x0; x < x1; ++x) {
    float a = 0.0f;
    if (p.ready) {
      const k::float2 uv{(float(x) + 0.5f - p.origin[0]) * sx,
                         (float(y) + 0.5f - p.origin[1]) * sy};
      // A logit of 0 becomes coverage 0.5, and −1.5 and 1.5 are where it reaches 0 and 1. Without
      // a ready mask the texture is not read and the coverage is 0.
      a = smoothstep(-1.5f, 1.5f, k::sampleEdge(logits, uv, k::EDGE_REPEAT).x);
    }
    out[x] = {a, 0.0f, 0.0f, 1.0f};
  }
}

// One direction of a separable Gaussian. The weights are left unnormalised and the accumulated
// colour is divided by their sum at the end, so the tail weight computed in AiMask::blur must use
// the same formula and the same 1e-4 floor.
void blurRow(const KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& p = args.uniform<BlurBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  const int radius = std::max(p.radius, 0);
  std::vector<float> w(std::size_t(2 * radius + 1));
  float sum = 0.0f;
  for (int i = -radius; i <= radius; ++i)
    sum += w[std::size_t(i + radius)] =
        std::exp(-float(i) * float(i) * 0.5f / std::max(p.sigma * p.sigma, 1e-4f));
  // The radius reaches past the texture when there is a tail: those taps
  // all repeat the first or the last texel of the line.
  const bool tail = p.tail > 0;
  // The tail lies on both sides of the line, so it counts twice in the total; a flat input
  // therefore keeps its value.
  sum = std::max(tail ? sum + 2 * p.tail : sum, 1e-8f);
  const int last = p.horizontal ? src.width - 1 : src.height - 1;
  for (int x = x0; x < x1; ++x) {
    float4 acc{};
    for (int i = -radius; i <= radius; ++i) {
      const float4 t = p.horizontal ? k::loadEdge(src, x + i, y, k::EDGE_REPEAT)
                                    : k::loadEdge(src, x, y + i, k::EDGE_REPEAT);
      acc += t * w[std::size_t(i + radius)];
    }
    if (tail) {
      const float4 first = p.horizontal ? k::loadEdge(src, 0, y, k::EDGE_REPEAT)
                                        : k::loadEdge(src, x, 0, k::EDGE_REPEAT);
      const float4 end = p.horizontal ? k::loadEdge(src, last, y, k::EDGE_REPEAT)
                                      : k::loadEdge(src, x, last, k::EDGE_REPEAT);
      acc += (first + end) * p.tail;
    }
    out[x] = acc / sum;
  }
}

// Cuts a new edge out of the blurred coverage: the output is 0.5 where the blur equals level and
// reaches 0 and 1 one width to either side. The y channel is carried over from the unblurred
// coverage.
void shapeRow(const KernelArgs& args, int y, int x0, int x1) {
  const ShapeBlock& p = args.uniform<ShapeBlock>(3);
  const k::Tex base = k::Tex::of(args, 0), blurred = k::Tex::of(args, 1);
  float4* out = args.row<float4>(2, y);
  for (int x = x0; x < x1; ++x)
    out[x] = {smoothstep(p.level - p.width, p.level + p.width,
                         k::loadEdge(blurred, x, y, k::EDGE_REPEAT).x),
              k::loadEdge(base, x, y, k::EDGE_REPEAT).y, 0.0f, 1.0f};
}

void compRow(const KernelArgs& args, int y, int x0, int x1) {
  const CompBlock& p = args.uniform<CompBlock>(3);
  const k::Tex src = k::Tex::of(args, 0), coverage = k::Tex::of(args, 1);
  float4* out = args.row<float4>(2, y);
  for (int x = x0; x < x1; ++x) {
    const float4 c = k::loadEdge(src, x, y, k::EDGE_TRANSPARENT);
    // With nothing picked the source passes through untouched, whatever the coverage holds.
    if (!p.picked) {
      out[x] = c;
      continue;
    }
    float a = std::clamp(k::loadEdge(coverage, x, y, k::EDGE_REPEAT).x, 0.0f, 1.0f);
    if (p.invert) a = 1.0f - a;
    // The overlay takes precedence over the mask view. The tint is multiplied by the pixel's alpha
    // because the colours are premultiplied; outside the object the picture is dimmed to 35
    // percent, and alpha is kept in both parts.
    if (p.overlay) {
      const k::float3 rgb = gpu::cpu::rgb(c);
      const k::float3 inside = gpu::cpu::mix(rgb, k::float3{1.0f, 0.18f, 0.12f} * c.w, 0.45f);
      const k::float3 outside = rgb * 0.35f;
      out[x] = gpu::cpu::withAlpha(gpu::cpu::mix(outside, inside, a), c.w);
    } else if (p.view == 1) {
      const float v = a * c.w;
      out[x] = {v, v, v, c.w};
    } else {
      // Scaling all four channels keeps the colour premultiplied.
      out[x] = c * a;
    }
  }
}

void registerKernels() {
  // Every AiMask constructor comes through here, so the flag keeps later instances from
  // registering the same labels again.
  static std::once_flag once;
  std::call_once(once, [] {
    const gpu::cpu::BindingSlot sampled{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0};
    const gpu::cpu::BindingSlot storage{BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0};
    const auto uniform = [](std::size_t bytes) {
      return gpu::cpu::BindingSlot{BindingKind::UniformBuffer, TextureFormat::Undefined, bytes};
    };
    KernelDef a;
    a.label = "ai-mask-alpha";
    a.bindings = {sampled, sampled, storage, uniform(sizeof(AlphaBlock))};
    a.pixel = alphaRow;
    gpu::cpu::registerKernel(a);
    KernelDef b;
    b.label = "ai-mask-blur";
    b.bindings = {sampled, storage, uniform(sizeof(BlurBlock))};
    b.pixel = blurRow;
    gpu::cpu::registerKernel(b);
    KernelDef s;
    s.label = "ai-mask-shape";
    s.bindings = {sampled, sampled, storage, uniform(sizeof(ShapeBlock))};
    s.pixel = shapeRow;
    gpu::cpu::registerKernel(s);
    KernelDef c;
    c.label = "ai-mask-comp";
    c.bindings = {sampled, sampled, storage, uniform(sizeof(CompBlock))};
    c.pixel = compRow;
    gpu::cpu::registerKernel(c);
  });
}

std::string textParam(const core::SceneEffect& effect, const char* key) {
  const core::Value* value = effect.param(key);
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  return text ? *text : std::string();
}

// Not-a-number becomes −1, the same value encode uses for an absent frame number, and the clamp
// keeps the conversion to int within range.
int roundToInt(double v) {
  if (std::isnan(v)) return -1;
  return int(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

} // namespace

AiMask::AiMask(gpu::Context& context)
    : context_(&context), pool_(std::make_unique<WorkTextures>(context)) {
  registerKernels();
  alpha_ = kernelPipeline(context, kAlphaText, "ai-mask-alpha");
  blur_ = kernelPipeline(context, kBlurText, "ai-mask-blur");
  shape_ = kernelPipeline(context, kShapeText, "ai-mask-shape");
  comp_ = kernelPipeline(context, kCompText, "ai-mask-comp");
}

AiMask::~AiMask() = default;

void AiMask::releaseCache(double cutOff) {
  // A ring slot is stamped just before the pool stamps it, so a slot the
  // pool freed at this cut-off is always older than it here.
  for (std::size_t i = 0; i < ringKeys_.size(); ++i)
    if (!ringKeys_[i].empty() && ringUsed_[i] < cutOff) {
      // All eight keys are forgotten together, including those of slots that are still filled;
      // their frames are uploaded again when next needed.
      ringKeys_.fill({});
      return;
    }
}

wgpu::Texture AiMask::blur(wgpu::CommandEncoder& encoder, const wgpu::Texture& input,
                           double sigma) {
  // Alternating between two slots keeps the result of the reshaping blur apart from that of the
  // feathering blur within one encode.
  blurSlot_ = blurSlot_ == 7 ? 8 : 7;
  const int w = input.width(), h = input.height();
  const wgpu::Texture between = pool_->get(kBlurBetweenSlot, w, h);
  const wgpu::Texture output = pool_->get(blurSlot_, w, h);
  BlurBlock block;
  block.sigma = float(sigma);
  const int radius = core::blurRadius(sigma);
  // Taps further out than the line is long all read its edge texel: they
  // are summed here once as one weight, so the kernel's work stays that of
  // the texture whatever the radius.
  const auto along = [&](int length) {
    // For a line of 100 texels and a radius of 300, the kernel sums 100 taps on each side and the
    // weights of taps 101 to 300 go into tail.
    block.radius = std::min(radius, std::max(length, 1));
    block.tail = 0;
    const float spread = std::max(block.sigma * block.sigma, 1e-4f);
    for (int i = block.radius + 1; i <= radius; ++i)
      block.tail += std::exp(-float(i) * float(i) * 0.5f / spread);
  };
  along(w);
  block.horizontal = 1;
  dispatch(*context_, encoder, blur_,
           {Binding(input), Binding(between), uniformBinding(*context_, block)}, groupsFor(w),
           groupsFor(h));
  // The tail is worked out again because it depends on the line length, which is now the height.
  along(h);
  block.horizontal = 0;
  dispatch(*context_, encoder, blur_,
           {Binding(between), Binding(output), uniformBinding(*context_, block)}, groupsFor(w),
           groupsFor(h));
  return output;
}

void AiMask::encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
                    const wgpu::Texture& source, const wgpu::Texture& destination,
                    const LayerTextures& /*layers*/) {
  const int w = source.width(), h = source.height();
  const bool picked = boolParam(e, "aiMask.@picked", false);
  const std::string key = textParam(e, "aiMask.@key");
  const int frameNumber = roundToInt(numberParam(e, "aiMask.@frame", -1));
  const bool ready = boolParam(e, "aiMask.@ready", false);
  std::shared_ptr<const core::aimask::MaskFrame> frame;
  if (ready) frame = core::aimask::frame(key, frameNumber);
  // A frame with no positive score or too short a mask is treated like a missing one, so the
  // upload loop below does not read from it.
  if (frame && (frame->score <= 0 || frame->mask.size() < core::aimask::kMaskBytes)) frame.reset();

  // The kernel needs a texture bound at this place even without a frame; alpha.ready at 0 then
  // keeps it from reading the stand-by texture's contents.
  wgpu::Texture logits = pool_->get(kStandBySlot, kSide, kSide);
  if (frame) {
    // The key always contains "#", so it can never match the empty strings of unused ring entries.
    const std::string upload = key + "#" + std::to_string(frameNumber);
    const auto found = std::find(ringKeys_.begin(), ringKeys_.end(), upload);
    if (found != ringKeys_.end()) {
      const std::size_t i = std::size_t(found - ringKeys_.begin());
      ringUsed_[i] = nowSeconds();
      logits = pool_->get(kRingSlot + int(i), kSide, kSide);
    } else {
      // Slots are refilled in upload order, not by last use: the ninth new frame replaces the
      // first even if that one was just shown. Counting starts at index 1, as ringLast_ begins at
      // 0.
      ringLast_ = (ringLast_ + 1) % 8;
      const std::size_t i = std::size_t(ringLast_);
      ringKeys_[i] = upload;
      ringUsed_[i] = nowSeconds();
      logits = pool_->get(kRingSlot + ringLast_, kSide, kSide);
      std::vector<float> texels(std::size_t(kSide) * kSide * 4, 0.0f);
      // Mask values are eighths of a logit, so a stored 12 becomes 1.5, which the coverage kernel
      // takes as fully inside. Just the first of the four channels is filled.
      for (std::size_t p = 0; p < std::size_t(kSide) * kSide; ++p)
        texels[p * 4] = float(frame->mask[p]) * 0.125f;
      writeTexture(*context_, logits, texels);
      ++uploads_;
    }
  }

  const double layerW = scale * e.boundsWidth, layerH = scale * e.boundsHeight;
  AlphaBlock alpha;
  // The layer sits centred in the padded texture: a width of 1100 around a layer of 1000 gives an
  // origin of 50.
  alpha.origin[0] = float(std::floor((w - std::ceil(layerW)) / 2));
  alpha.origin[1] = float(std::floor((h - std::ceil(layerH)) / 2));
  alpha.size[0] = float(layerW);
  alpha.size[1] = float(layerH);
  alpha.ready = frame ? 1 : 0;
  wgpu::Texture coverage = pool_->get(kCoverageSlot, w, h);
  dispatch(*context_, encoder, alpha_,
           {Binding(source), Binding(logits), Binding(coverage), uniformBinding(*context_, alpha)},
           groupsFor(w), groupsFor(h));

  const double expand = numberParam(e, "aiMask.expand", 0) * scale;
  const double b = std::fabs(expand);
  if (b >= 0.25) {
    // The sigma is chosen so that the requested distance is 1.5 sigma: expanding by 6 pixels gives
    // sigma 4, and a straight edge blurred that much has fallen to 0.0668 six pixels outside.
    const double sigma = b / 1.5;
    const wgpu::Texture blurred = blur(encoder, coverage, sigma);
    ShapeBlock shape;
    // A blurred edge changes by about 0.13 / sigma per pixel at 1.5 sigma, so this width makes the
    // new edge ramp over roughly 0.75 pixel on each side, within the clamp.
    shape.width = float(std::clamp(0.13 / std::max(0.5, sigma) * 0.75, 0.002, 0.2));
    // Φ(−1.5) and Φ(1.5): the blurred level 1.5 sigma outside or inside the edge.
    shape.level = expand > 0 ? 0.0668f : 0.9332f;
    const wgpu::Texture shaped = pool_->get(kShapedSlot, w, h);
    dispatch(
        *context_, encoder, shape_,
        {Binding(coverage), Binding(blurred), Binding(shaped), uniformBinding(*context_, shape)},
        groupsFor(w), groupsFor(h));
    coverage = shaped;
  }
  const double feather = std::max(0.0, numberParam(e, "aiMask.feather", 0)) * scale;
  // Feather is scaled to output pixels first: 10 at half scale is 5 pixels and a sigma of 2.5.
  // Below a quarter pixel the pass is skipped.
  if (feather >= 0.25) coverage = blur(encoder, coverage, feather / 2);

  CompBlock comp;
  comp.view = menuParam(e, "aiMask.view", 0) == 1 ? 1 : 0;
  comp.invert = boolParam(e, "aiMask.invert", false) ? 1 : 0;
  comp.overlay = boolParam(e, "aiMask.@overlay", false) ? 1 : 0;
  comp.picked = picked ? 1 : 0;
  dispatch(
      *context_, encoder, comp_,
      {Binding(source), Binding(coverage), Binding(destination), uniformBinding(*context_, comp)},
      groupsFor(destination.width()), groupsFor(destination.height()));
}

std::unique_ptr<Effect> makeAiMask(gpu::Context& context) {
  return std::make_unique<AiMask>(context);
}

} // namespace tarn::effects
