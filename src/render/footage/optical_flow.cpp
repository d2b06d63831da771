/*
 * Builds an in-between image of two frames by estimating how far each pixel moves from the first
 * to the second and pulling both along that motion. Both frames are reduced to pyramids of gray
 * images, and the motion is solved from the coarsest level to the finest, each level starting from
 * the one below it. The last flow then steers a warp at full frame size. The row functions are the
 * kernels' CPU bodies, and the class records the passes that run them, reading and writing
 * textures it keeps between calls. The flow must be computed before the warp that reads it, from
 * the same two frames.
 */
#include "render/footage/optical_flow.h"

#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace tarn::render {

namespace {

namespace k = effects::k;
using gpu::cpu::BindingKind;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using k::float2;
using k::float4;
using wgpu::TextureFormat;

// `scale` is the source texels covered by one output texel along each axis. Despite its name,
// `pad0` is read: above 0.5 it makes the kernel take luma from RGB instead of the red channel.
struct GrayBlock {
  float scale = 1, pad0 = 0, pad1 = 0, pad2 = 0;
};
// `mode` 0 starts a level from the coarser flow, 1 refines a flow of the same size and 2 smooths.
// `coarsest` matters in mode 0 alone, where it replaces the coarser flow with zero.
struct LkBlock {
  std::int32_t mode = 0, coarsest = 0, pad0 = 0, pad1 = 0;
};
// `t` is the position between the frames, 0 at the first and 1 at the second. `flowScale` is flow
// texels per frame pixel, so it is 1 or less.
struct WarpBlock {
  float t = 0, flowScale = 1, pad0 = 0, pad1 = 0;
};
// The uniform slots are registered with 16 bytes, so a field added to a block must keep this size
// or change the slot too.
static_assert(sizeof(GrayBlock) == 16 && sizeof(LkBlock) == 16 && sizeof(WarpBlock) == 16);

constexpr const char* kGrayText = "// flow-gray 1: box mean of red or Rec. 709 luma";
constexpr const char* kLkText = "// flow-lk 1: Lucas-Kanade step (7x7) and edge-aware smoothing";
constexpr const char* kWarpText = "// flow-warp 1: both frames pushed to t, disagreement picks one";

float clampedRed(const k::Tex& t, int x, int y) {
  return k::loadEdge(t, x, y, k::EDGE_REPEAT).x;
}

void grayRow(const KernelArgs& args, int y, int x0, int x1) {
  const GrayBlock& p = args.uniform<GrayBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  // A fractional scale rounds the box up, so neighbouring boxes may overlap. At scale 2.667 the
  // box is 3 wide: texel 0 averages columns 0 to 2 and texel 1 starts at int(2.667) = 2 and
  // averages 2 to 4.
  const int n = std::max(1, int(std::ceil(p.scale)));
  const bool colour = p.pad0 > 0.5f;
  const int sy = gpu::cpu::toI32(float(y) * p.scale);
  for (int x = x0; x < x1; ++x) {
    const int sx = gpu::cpu::toI32(float(x) * p.scale);
    float sum = 0.0f;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const float4 c = k::loadEdge(src, sx + i, sy + j, k::EDGE_REPEAT);
        sum += colour ? k::luma709(gpu::cpu::rgb(c)) : c.x;
      }
    out[x] = {sum / float(n * n), 0.0f, 0.0f, 1.0f};
  }
}

// The spatial weights exp(−(dx² + dy²) / 8) of the two windows, the same
// floats the kernels would compute at every texel.
struct WindowWeights {
  float lk[7][7];
  float smooth[5][5];
};
// The table is built on first use and only read afterwards, so concurrent rows can share it. The
// centre weighs 1 and a corner of the 7x7 window exp(−18 / 8), about 0.11.
const WindowWeights& windowWeights() {
  static const WindowWeights w = [] {
    WindowWeights t{};
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx)
        t.lk[dy + 3][dx + 3] = std::exp(-float(dx * dx + dy * dy) / 8.0f);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        t.smooth[dy + 2][dx + 2] = std::exp(-float(dx * dx + dy * dy) / 8.0f);
    return t;
  }();
  return w;
}

float2 flowAt(const k::Tex& t, int x, int y) {
  const float4 f = k::loadEdge(t, x, y, k::EDGE_REPEAT);
  return {f.x, f.y};
}

// Gray A, its gradients and the B reads of one window, shared by the
// texels of a span: the window's rows y − 3 … y + 3 and columns x0 − 3 …
// x1 + 2, each value computed once instead of once per texel reaching it.
struct SpanGradients {
  int left = 0, width = 0;
  std::vector<float> gray, ix, iy;
  // Valid for x from `left` to `left + width - 1`, with `left` and `width` set first. `left` may
  // be negative near the image's edge; the subtraction brings the index back to zero.
  float& at(std::vector<float>& v, int row, int x) {
    return v[std::size_t(row) * std::size_t(width) + std::size_t(x - left)];
  }
};

// Averages the flow over 5x5 texels, trusting neighbours of similar gray more, so motion does not
// bleed across an edge in the first frame.
void smoothRow(const KernelArgs& args, int y, int x0, int x1) {
  const k::Tex a = k::Tex::of(args, 0), prev = k::Tex::of(args, 2);
  float4* out = args.row<float4>(3, y);
  const WindowWeights& weights = windowWeights();
  for (int x = x0; x < x1; ++x) {
    const float centre = clampedRed(a, x, y);
    float sx = 0, sy = 0, sw = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        // A gray difference of 0.1 scales the weight by exp(−2), about 0.14, and one of 0.5 by
        // exp(−10), which all but removes the neighbour.
        const float w = std::exp(-std::fabs(clampedRed(a, x + dx, y + dy) - centre) * 20.0f) *
                        weights.smooth[dy + 2][dx + 2];
        const float2 f = flowAt(prev, x + dx, y + dy);
        sx += w * f.x;
        sy += w * f.y;
        sw += w;
      }
    sw = std::max(sw, 1e-6f);
    out[x] = {sx / sw, sy / sw, 0.0f, 1.0f};
  }
}

// One Lucas-Kanade step: finds the small shift that best explains, over a 7x7 window, the
// difference between A and B displaced by the flow so far, and adds it to that flow.
void lkRow(const KernelArgs& args, int y, int x0, int x1) {
  const LkBlock& p = args.uniform<LkBlock>(4);
  if (p.mode == 2) {
    smoothRow(args, y, x0, x1);
    return;
  }
  const k::Tex a = k::Tex::of(args, 0), b = k::Tex::of(args, 1), prev = k::Tex::of(args, 2);
  float4* out = args.row<float4>(3, y);
  const WindowWeights& weights = windowWeights();
  // Kept per thread so that spans reuse the allocation without sharing it. Old contents do no
  // harm, since the loop below fills every cell before any is read.
  thread_local SpanGradients g;
  g.left = x0 - 3;
  g.width = (x1 + 3) - g.left;
  const std::size_t cells = std::size_t(7) * std::size_t(g.width);
  g.gray.resize(cells);
  g.ix.resize(cells);
  g.iy.resize(cells);
  for (int row = 0; row < 7; ++row) {
    const int qy = y + row - 3;
    for (int qx = g.left; qx < x1 + 3; ++qx) {
      g.at(g.gray, row, qx) = clampedRed(a, qx, qy);
      g.at(g.ix, row, qx) = (clampedRed(a, qx + 1, qy) - clampedRed(a, qx - 1, qy)) / 2;
      g.at(g.iy, row, qx) = (clampedRed(a, qx, qy + 1) - clampedRed(a, qx, qy - 1)) / 2;
    }
  }
  for (int x = x0; x < x1; ++x) {
    float2 f{};
    if (p.mode == 1) {
      f = flowAt(prev, x, y);
    } else if (!p.coarsest) {
      // Halving the texel centre finds the same place in the coarser level: x = 5 samples at 2.75.
      // The vector is doubled because one coarse texel spans two here.
      const float4 c =
          k::sampleEdge(prev, {(float(x) + 0.5f) / 2, (float(y) + 0.5f) / 2}, k::EDGE_REPEAT);
      f = {2 * c.x, 2 * c.y};
    }
    // Sums of the 2x2 normal equations: the a terms hold the gradient products, the b terms the
    // gradients times the remaining difference.
    float a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const int qx = x + dx, qy = y + dy;
        const float w = weights.lk[dy + 3][dx + 3];
        const float ix = g.at(g.ix, dy + 3, qx);
        const float iy = g.at(g.iy, dy + 3, qx);
        // The whole window is displaced by the centre texel's flow, which may be fractional, so B
        // is sampled here for each texel and cannot be cached like A.
        const float it =
            k::sampleEdge(b, {float(qx) + 0.5f + f.x, float(qy) + 0.5f + f.y}, k::EDGE_REPEAT).x -
            g.at(g.gray, dy + 3, qx);
        a11 += w * ix * ix;
        a12 += w * ix * iy;
        a22 += w * iy * iy;
        b1 += w * ix * it;
        b2 += w * iy * it;
      }
    const float det = a11 * a22 - a12 * a12;
    // In flat areas, or along a single straight edge, the determinant is near zero and the shift
    // undefined, so the starting flow is kept. Otherwise a step moves at most 2 texels per axis,
    // which stops a poorly conditioned window from throwing the flow far off.
    if (det > 1e-7f) {
      f.x += std::clamp(-(a22 * b1 - a12 * b2) / det, -2.0f, 2.0f);
      f.y += std::clamp(-(a11 * b2 - a12 * b1) / det, -2.0f, 2.0f);
    }
    out[x] = {f.x, f.y, 0.0f, 1.0f};
  }
}

void warpRow(const KernelArgs& args, int y, int x0, int x1) {
  const WarpBlock& p = args.uniform<WarpBlock>(4);
  const k::Tex a = k::Tex::of(args, 0), b = k::Tex::of(args, 1), flow = k::Tex::of(args, 2);
  float4* out = args.row<float4>(3, y);
  const float t = p.t;
  const float nearer = t >= 0.5f ? 1.0f : 0.0f;
  const float cy = float(y) + 0.5f;
  for (int x = x0; x < x1; ++x) {
    const float cx = float(x) + 0.5f;
    // The flow is looked up at the output pixel and its vector converted to frame pixels. With
    // `flowScale` 0.25, a flow of 1.5 becomes 6.
    const float4 f = k::sampleEdge(flow, {cx * p.flowScale, cy * p.flowScale}, k::EDGE_REPEAT);
    const float fx = f.x / p.flowScale, fy = f.y / p.flowScale;
    // The two reads lie one full motion vector apart. For t = 0.25 and fx = 6, A is read 1.5
    // pixels to the left and B 4.5 to the right.
    const float4 pa = k::sampleEdge(a, {cx - t * fx, cy - t * fy}, k::EDGE_REPEAT);
    const float4 pb = k::sampleEdge(b, {cx + (1 - t) * fx, cy + (1 - t) * fy}, k::EDGE_REPEAT);
    const float dr = pa.x - pb.x, dg = pa.y - pb.y, db = pa.z - pb.z;
    const float disagreement = std::sqrt(dr * dr + dg * dg + db * db);
    // Up to a colour distance of 0.15 the frames blend by t; from 0.4 on only the nearer one
    // shows, which avoids ghosts where the flow fails. At t = 0.3 and a distance of 0.275 the
    // weight is halfway from 0.3 to 0, so 0.15.
    const float weight = gpu::cpu::mix(t, nearer, gpu::cpu::smoothstep(0.15f, 0.4f, disagreement));
    // Written as a weighted sum so weight 0 gives A and weight 1 gives B exactly.
    out[x] = pa * (1.0f - weight) + pb * weight;
  }
}

// Runs once per process, however many objects are built. The slot order must match the indices the
// row functions use and the order in which `pass` binds: inputs, output, uniform.
void registerFlowKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const gpu::cpu::BindingSlot sampled{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0};
    const gpu::cpu::BindingSlot storage{BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0};
    const gpu::cpu::BindingSlot uniform{BindingKind::UniformBuffer, TextureFormat::Undefined, 16};
    KernelDef g;
    g.label = "flow-gray";
    g.bindings = {sampled, storage, uniform};
    g.pixel = grayRow;
    gpu::cpu::registerKernel(g);
    KernelDef l;
    l.label = "flow-lk";
    l.bindings = {sampled, sampled, sampled, storage, uniform};
    l.pixel = lkRow;
    gpu::cpu::registerKernel(l);
    KernelDef w;
    w.label = "flow-warp";
    w.bindings = {sampled, sampled, sampled, storage, uniform};
    w.pixel = warpRow;
    gpu::cpu::registerKernel(w);
  });
}

} // namespace

OpticalFlow::OpticalFlow(gpu::Context& context) : context_(&context) {
  // Registration comes before the pipelines, which are requested under the same labels.
  registerFlowKernels();
  gray_ = context.computePipeline(kGrayText, "flow-gray");
  lk_ = context.computePipeline(kLkText, "flow-lk");
  warp_ = context.computePipeline(kWarpText, "flow-warp");
}

OpticalFlow::~OpticalFlow() = default;

// Records one compute pass without submitting it. With n inputs, the output gets binding n and the
// parameters n + 1.
void OpticalFlow::pass(wgpu::CommandEncoder& encoder, const wgpu::ComputePipeline& pipeline,
                       const std::vector<wgpu::Texture>& inputs, const wgpu::Texture& output,
                       const void* params, std::size_t size) {
  wgpu::BufferDescriptor descriptor;
  descriptor.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
  descriptor.size = size;
  // Each pass needs its own buffer: queue writes take effect before the later submit, so a shared
  // buffer would give all recorded passes the last parameters.
  const wgpu::Buffer buffer = context_->device().createBuffer(descriptor);
  context_->queue().writeBuffer(buffer, 0, params, size);
  std::vector<wgpu::BindGroupEntry> entries(inputs.size() + 2);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    entries[i].binding = std::uint32_t(i);
    entries[i].textureView = inputs[i].createView();
  }
  entries[inputs.size()].binding = std::uint32_t(inputs.size());
  entries[inputs.size()].textureView = output.createView();
  entries[inputs.size() + 1].binding = std::uint32_t(inputs.size() + 1);
  entries[inputs.size() + 1].buffer = buffer;
  const wgpu::BindGroup group = context_->device().createBindGroup(pipeline, entries);
  wgpu::ComputePassEncoder compute = encoder.beginComputePass();
  compute.setPipeline(pipeline);
  compute.setBindGroup(0, group);
  // Rounds up to cover a partial tile of 16 at the edge: a width of 1000 takes 63 groups.
  compute.dispatchWorkgroups((std::uint32_t(output.width()) + 15) / 16,
                             (std::uint32_t(output.height()) + 15) / 16, 1);
  compute.end();
}

void OpticalFlow::buildPyramid(int width, int height) {
  width_ = width;
  height_ = height;
  // Limits the finest level to about 960 texels across; narrower frames keep their size. A
  // 3840x2160 frame gives scale 4 and 960x540.
  scale_ = std::max(double(width) / 960.0, 1.0);
  levels_.clear();
  int w = std::max(1, int(std::ceil(width / scale_)));
  int h = std::max(1, int(std::ceil(height / scale_)));
  for (;;) {
    Level level;
    level.width = w;
    level.height = h;
    level.grayA = context_->makeTexture(w, h, "flow-gray-a");
    level.grayB = context_->makeTexture(w, h, "flow-gray-b");
    level.flow0 = context_->makeTexture(w, h, "flow-0");
    level.flow1 = context_->makeTexture(w, h, "flow-1");
    levels_.push_back(std::move(level));
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    // Tested after the push, so even a tiny frame has one level. From 960x540 the sizes halve,
    // rounding up, to 15x9; the next, 8x5, is too small, which leaves seven levels.
    if (std::min(w, h) < 8 || levels_.size() >= 8) break;
  }
}

void OpticalFlow::computeFlow(wgpu::CommandEncoder& encoder, const wgpu::Texture& a,
                              const wgpu::Texture& b) {
  // The textures are reused while the frame size stays the same. Only the size of `a` is compared,
  // so `b` is expected to match it.
  if (a.width() != width_ || a.height() != height_) buildPyramid(a.width(), a.height());
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    const Level& level = levels_[i];
    GrayBlock block;
    // The first level shrinks the colour frame by `scale_`; later ones halve the gray level
    // before, so they must be recorded in this order.
    block.scale = i == 0 ? float(scale_) : 2.0f;
    block.pad0 = i == 0 ? 1.0f : 0.0f;
    pass(encoder, gray_, {i == 0 ? a : levels_[i - 1].grayA}, level.grayA, &block, sizeof block);
    pass(encoder, gray_, {i == 0 ? b : levels_[i - 1].grayB}, level.grayB, &block, sizeof block);
  }
  for (std::size_t n = levels_.size(); n-- > 0;) {
    const Level& level = levels_[n];
    const bool coarsest = n + 1 == levels_.size();
    // The coarsest level has nothing below it, but the binding still needs a texture. `flow1`
    // serves because the kernel ignores it there and the first step writes `flow0`.
    const wgpu::Texture& coarser = coarsest ? level.flow1 : levels_[n + 1].flow1;
    // The steps alternate between the two textures, as a pass cannot read the one it writes. Their
    // number is even, so the smoothed result ends in `flow1`, where the finer level and the warp
    // look for it; an added step must keep that.
    const struct {
      std::int32_t mode;
      const wgpu::Texture* previous;
      const wgpu::Texture* output;
    } steps[] = {{0, &coarser, &level.flow0},
                 {1, &level.flow0, &level.flow1},
                 {1, &level.flow1, &level.flow0},
                 {2, &level.flow0, &level.flow1}};
    for (const auto& step : steps) {
      LkBlock block;
      block.mode = step.mode;
      block.coarsest = coarsest ? 1 : 0;
      pass(encoder, lk_, {level.grayA, level.grayB, *step.previous}, *step.output, &block,
           sizeof block);
    }
  }
}

void OpticalFlow::warp(wgpu::CommandEncoder& encoder, const wgpu::Texture& a,
                       const wgpu::Texture& b, float t, const wgpu::Texture& output) {
  // Without a computed flow nothing is recorded and `output` keeps its contents.
  if (levels_.empty()) return;
  WarpBlock block;
  block.t = t;
  block.flowScale = float(1.0 / scale_);
  pass(encoder, warp_, {a, b, levels_.front().flow1}, output, &block, sizeof block);
}

// Flow and warp go into one encoder and one submit, recorded in the order they depend on each
// other. The call does not wait for the result.
void OpticalFlow::interpolate(const wgpu::Texture& a, const wgpu::Texture& b, float t,
                              const wgpu::Texture& output) {
  wgpu::CommandEncoder encoder = context_->device().createCommandEncoder();
  computeFlow(encoder, a, b);
  warp(encoder, a, b, t, output);
  context_->queue().submit(encoder.finish());
}

} // namespace tarn::render
