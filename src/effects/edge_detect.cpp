// Edge Detect: the edges of a layer drawn as lines, found by the Scharr
// gradient (Gradient), by non-maximum suppression and hysteresis (Canny) or
// by an extended difference of Gaussians that inks dark strokes (Line Art);
// thickened, then laid out over a background, over the image or alone.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "render/context.h"

#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;

// The widest dilation, in texels: beyond it a large thickness would cost
// (2R + 1)² reads per texel and stall the renderer.
constexpr float kMaxDilateRadius = 256;
constexpr int kHysteresisSteps = 24;

struct SourceBlock {
  std::int32_t source = 0, frame = 0, pad0 = 0, pad1 = 0;
  std::int32_t rect[4] = {0, 0, -1, -1};
};
static_assert(sizeof(SourceBlock) == 32);

struct BlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1;
  std::int32_t pad0 = 0, pad1 = 0;
};
static_assert(sizeof(BlurBlock) == 16);

struct GradientBlock {
  float threshold = 0.08f, strength = 2, gain = 1, pad = 0;
};
static_assert(sizeof(GradientBlock) == 16);

struct NmsBlock {
  float low = 0.05f, high = 0.15f, pad0 = 0, pad1 = 0;
};
static_assert(sizeof(NmsBlock) == 16);

// `steps` rounds of hysteresis in one pass, the last of them thresholding
// when `last` is set.
struct HysteresisBlock {
  std::int32_t steps = kHysteresisSteps, last = 1, pad0 = 0, pad1 = 0;
};
static_assert(sizeof(HysteresisBlock) == 16);

struct XdogBlock {
  float sharpness = 20, threshold = 0.02f, softness = 60, pad = 0;
};
static_assert(sizeof(XdogBlock) == 16);

struct DilateBlock {
  float radius = 0;
  std::int32_t frame = 0;
  float pad0 = 0, pad1 = 0;
  std::int32_t rect[4] = {0, 0, -1, -1};
};
static_assert(sizeof(DilateBlock) == 32);

struct CompositeBlock {
  float line[4] = {0, 0, 0, 1};
  float background[4] = {1, 1, 1, 1};
  std::int32_t output = 0, invert = 0;
  float blend = 0, pad = 0;
};
static_assert(sizeof(CompositeBlock) == 48);

void sourceKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SourceBlock& u = args.uniform<SourceBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  int qy = y, lo = 0, hi = src.width - 1;
  if (u.frame) {
    lo = std::clamp(u.rect[0], 0, src.width - 1);
    hi = std::max(lo, std::clamp(u.rect[2], 0, src.width - 1));
    const int top = std::clamp(u.rect[1], 0, src.height - 1);
    qy = std::clamp(y, top, std::max(top, std::clamp(u.rect[3], 0, src.height - 1)));
  }
  if (x1 <= x0) return;
  // The span's display colours: straight colours first, then the curve
  // over all of them in one loop.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour, alpha;
  colour.resize(3 * m);
  alpha.resize(m);
  for (int x = x0; x < x1; ++x) {
    const float4 raw = src.at(std::clamp(x, lo, hi), qy);
    const std::size_t i = std::size_t(x - x0);
    alpha[i] = straightColour(raw, &colour[3 * i]) ? raw.w : 0.0f;
  }
  encodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float a = alpha[i];
    // toDisplay gives 0 for what it does not keep, whatever the curve of 0.
    const float3 c =
        a > 0.0f ? float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} : float3{};
    const float3 rgb = gpu::cpu::clamp(c, 0.0f, 1.0f) * a;
    float3 v = rgb;
    if (u.source == 0) {
      const float l = k::luma709(rgb);
      v = {l, l, l};
    } else if (u.source == 2) {
      v = {a, a, a};
    }
    out[x] = gpu::cpu::withAlpha(v, a);
  }
}

void blurKernel(const KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  if (!(u.sigma > 0.05f)) {
    const Tex src = Tex::of(args, 0);
    if (y >= src.height) return;
    float4* out = args.row<float4>(1, y);
    for (int x = x0; x < std::min(x1, src.width); ++x)
      out[x] = src.at(x, y);
    return;
  }
  thread_local std::vector<float> weights;
  thread_local float weightsSigma = -1;
  if (weightsSigma != u.sigma) {
    const int r = std::min(core::saturateToInt32(std::ceil(3.0 * u.sigma)), 512);
    weights = lineWeights(u.sigma, r, false);
    weightsSigma = u.sigma;
  }
  linePass(args, y, x0, x1, weights, u.horizontal != 0);
}

void gradientKernel(const KernelArgs& args, int y, int x0, int x1) {
  const GradientBlock& u = args.uniform<GradientBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  const float4* up = src.row(std::max(y - 1, 0));
  const float4* mid = src.row(y);
  const float4* down = src.row(std::min(y + 1, src.height - 1));
  const int last = src.width - 1;
  for (int x = x0; x < x1; ++x) {
    const int l = std::max(x - 1, 0), r = std::min(x + 1, last);
    const float4 tl = up[l], t = up[x], tr = up[r], ml = mid[l], mr = mid[r], bl = down[l],
                 b = down[x], br = down[r];
    const float4 gx = ((tr + br - tl - bl) * 3.0f + (mr - ml) * 10.0f) / 16.0f;
    const float4 gy = ((bl + br - tl - tr) * 3.0f + (b - t) * 10.0f) / 16.0f;
    const float m[3] = {std::sqrt(gx.x * gx.x + gy.x * gy.x) * u.gain,
                        std::sqrt(gx.y * gx.y + gy.y * gy.y) * u.gain,
                        std::sqrt(gx.z * gx.z + gy.z * gy.z) * u.gain};
    int kk = 0;
    if (m[1] > m[0] && m[1] >= m[2])
      kk = 1;
    else if (m[2] > m[0] && m[2] > m[1])
      kk = 2;
    const float gxk = kk == 0 ? gx.x : (kk == 1 ? gx.y : gx.z);
    const float gyk = kk == 0 ? gy.x : (kk == 1 ? gy.y : gy.z);
    const float mag = m[kk];
    const float inv = 1.0f / gpu::cpu::max(mag, 1e-6f);
    const float line = gpu::cpu::clamp(
        (mag - u.threshold) * u.strength / gpu::cpu::max(1.0f - u.threshold, 0.001f), 0.0f, 1.0f);
    out[x] = {line, mag, gxk * inv, gyk * inv};
  }
}

void nmsKernel(const KernelArgs& args, int y, int x0, int x1) {
  const NmsBlock& u = args.uniform<NmsBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  for (int x = x0; x < x1; ++x) {
    const float4 g = src.at(x, y);
    float v = 0;
    if (g.y >= u.low) {
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      const float ahead = k::sampleEdge(src, {cx + g.z, cy + g.w}, k::EDGE_REPEAT).y;
      const float behind = k::sampleEdge(src, {cx - g.z, cy - g.w}, k::EDGE_REPEAT).y;
      if (g.y >= ahead && g.y > behind) v = g.y >= u.high ? 1.0f : 0.5f;
    }
    out[x] = {v, 0, 0, 1};
  }
}

// The texels one invocation of "edge-hysteresis" decides: a square tile.
constexpr int kHysteresisTile = 64;

// Each round turns a weak texel (0.25 … 0.75) strong when one of its eight
// neighbours (transparent outside the texture) was strong (above 0.75). After
// n rounds a weak texel is strong exactly when a chain of at most n steps
// through weak texels links it to a first strong one: a breadth-first search
// from the strong texels, n deep, gives all rounds at once. A chain from a
// tile's texel stays within n texels of it, so the tile grown by n holds
// everything it needs.
void hysteresisKernel(const KernelArgs& args, std::uint32_t tx, std::uint32_t ty) {
  const HysteresisBlock& u = args.uniform<HysteresisBlock>(2);
  const Tex src = Tex::of(args, 0);
  const int n = std::clamp(u.steps, 0, 1024);
  const int tileX0 = int(tx) * kHysteresisTile, tileY0 = int(ty) * kHysteresisTile;
  if (tileX0 >= src.width || tileY0 >= src.height) return;
  const int tileX1 = std::min(tileX0 + kHysteresisTile, src.width);
  const int tileY1 = std::min(tileY0 + kHysteresisTile, src.height);
  const int rx0 = std::max(tileX0 - n, 0), ry0 = std::max(tileY0 - n, 0);
  const int rx1 = std::min(tileX1 + n, src.width), ry1 = std::min(tileY1 + n, src.height);
  const int rw = rx1 - rx0, rh = ry1 - ry0;
  constexpr std::uint16_t kFar = 0xFFFF;
  thread_local std::vector<std::uint16_t> depth;
  thread_local std::vector<int> queue;
  depth.assign(std::size_t(rw) * std::size_t(rh), kFar);
  queue.clear();
  const auto weak = [](float v) { return v > 0.25f && v < 0.75f; };
  for (int y = ry0; y < ry1; ++y)
    for (int x = rx0; x < rx1; ++x)
      if (src.at(x, y).x > 0.75f) {
        const int i = (y - ry0) * rw + (x - rx0);
        depth[std::size_t(i)] = 0;
        queue.push_back(i);
      }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int i = queue[head];
    const int d = depth[std::size_t(i)];
    if (d >= n) continue;
    const int cx = i % rw, cy = i / rw;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= rw || y >= rh) continue;
        const int j = y * rw + x;
        if (depth[std::size_t(j)] != kFar || !weak(src.at(rx0 + x, ry0 + y).x)) continue;
        depth[std::size_t(j)] = std::uint16_t(d + 1);
        queue.push_back(j);
      }
  }
  for (int y = tileY0; y < tileY1; ++y) {
    float4* out = args.row<float4>(1, y);
    for (int x = tileX0; x < tileX1; ++x) {
      float v = src.at(x, y).x;
      if (weak(v) && depth[std::size_t((y - ry0) * rw + (x - rx0))] != kFar) v = 1;
      if (u.last) v = v > 0.75f ? 1.0f : 0.0f;
      out[x] = {v, 0, 0, 1};
    }
  }
}

void xdogKernel(const KernelArgs& args, int y, int x0, int x1) {
  const XdogBlock& u = args.uniform<XdogBlock>(3);
  const Tex fine = Tex::of(args, 0), coarse = Tex::of(args, 1);
  if (y >= fine.height) return;
  x1 = std::min(x1, fine.width);
  float4* out = args.row<float4>(2, y);
  for (int x = x0; x < x1; ++x) {
    const float3 a = gpu::cpu::rgb(fine.at(x, y)), b = gpu::cpu::rgb(coarse.at(x, y));
    const float3 d = a * (1.0f + u.sharpness) - b * u.sharpness;
    const float v = gpu::cpu::min(d.x, gpu::cpu::min(d.y, d.z));
    const float paper = v < u.threshold ? 1.0f + std::tanh(u.softness * (v - u.threshold)) : 1.0f;
    out[x] = {gpu::cpu::clamp(1.0f - paper, 0.0f, 1.0f), 0, 0, 1};
  }
}

// The offsets of the anti-aliased disc of one radius: per row offset dy,
// the half width of the run of full weight, and the rim taps of partial
// weight beyond it.
struct Disc {
  float radius = -1;
  int reach = 0;
  std::vector<int> full; // by dy + reach; −1: no full-weight tap on that row
  struct Tap {
    int dx, dy;
    float w;
  };
  std::vector<Tap> rim;
};

float discWeight(float r, int dx, int dy) {
  const float len = std::sqrt(float(dx) * float(dx) + float(dy) * float(dy));
  return gpu::cpu::clamp(r + 0.5f - len, 0.0f, 1.0f);
}

const Disc& discOf(float r) {
  thread_local Disc disc;
  if (disc.radius == r) return disc;
  disc.radius = r;
  disc.reach = core::saturateToInt32(std::ceil(r + 0.5f));
  const int R = disc.reach;
  disc.full.assign(std::size_t(2 * R + 1), -1);
  disc.rim.clear();
  for (int dy = -R; dy <= R; ++dy) {
    int a = -1;
    while (a + 1 <= R && discWeight(r, a + 1, dy) >= 1.0f)
      ++a;
    disc.full[std::size_t(dy + R)] = a;
    for (int dx = a + 1; dx <= R; ++dx) {
      const float w = discWeight(r, dx, dy);
      if (!(w > 0)) continue;
      disc.rim.push_back({dx, dy, w});
      disc.rim.push_back({-dx, dy, w});
    }
  }
  return disc;
}

// The largest value of every window [x − a, x + a] for x in the span, by the
// running maximum over a monotonic queue.
void windowMax(const float* values, int count, int a, float* out) {
  // values[i] is the value at the span's column i − a, for count + 2a entries.
  thread_local std::vector<int> queue;
  queue.resize(std::size_t(count + 2 * a));
  int head = 0, tail = 0;
  for (int i = 0; i < count + 2 * a; ++i) {
    while (tail > head && values[queue[std::size_t(tail - 1)]] <= values[i])
      --tail;
    queue[std::size_t(tail++)] = i;
    const int x = i - 2 * a; // the span index whose window ends here
    if (x < 0) continue;
    while (queue[std::size_t(head)] < x)
      ++head;
    out[x] = values[queue[std::size_t(head)]];
  }
}

void dilateKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DilateBlock& u = args.uniform<DilateBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float4* out = args.row<float4>(1, y);
  const auto inside = [&](int x, int yy) {
    if (x < 0 || yy < 0 || x >= src.width || yy >= src.height) return false;
    return !u.frame || (x >= u.rect[0] && x <= u.rect[2] && yy >= u.rect[1] && yy <= u.rect[3]);
  };
  const auto value = [&](int x, int yy) { return inside(x, yy) ? src.at(x, yy).x : 0.0f; };
  const float r = gpu::cpu::min(gpu::cpu::max(u.radius, 0.0f), kMaxDilateRadius);
  const int count = x1 - x0;
  thread_local std::vector<float> best;
  best.resize(std::size_t(count));
  for (int x = x0; x < x1; ++x)
    best[std::size_t(x - x0)] = value(x, y);
  if (r > 0) {
    const Disc& disc = discOf(r);
    const int R = disc.reach;
    thread_local std::vector<float> values, runMax;
    runMax.resize(std::size_t(count));
    for (int dy = -R; dy <= R; ++dy) {
      const int a = disc.full[std::size_t(dy + R)];
      if (a < 0) continue;
      const int yy = y + dy;
      if (yy < 0 || yy >= src.height) continue;
      values.resize(std::size_t(count + 2 * a));
      for (int i = 0; i < count + 2 * a; ++i)
        values[std::size_t(i)] = value(x0 - a + i, yy);
      windowMax(values.data(), count, a, runMax.data());
      for (int i = 0; i < count; ++i)
        best[std::size_t(i)] = gpu::cpu::max(best[std::size_t(i)], runMax[std::size_t(i)]);
    }
    for (const Disc::Tap& tap : disc.rim) {
      const int yy = y + tap.dy;
      if (yy < 0 || yy >= src.height) continue;
      for (int i = 0; i < count; ++i)
        best[std::size_t(i)] =
            gpu::cpu::max(best[std::size_t(i)], tap.w * value(x0 + i + tap.dx, yy));
    }
  }
  for (int x = x0; x < x1; ++x)
    out[x] = {best[std::size_t(x - x0)], 0, 0, 1};
}

void compositeKernel(const KernelArgs& args, int y, int x0, int x1) {
  const CompositeBlock& u = args.uniform<CompositeBlock>(3);
  const Tex layer = Tex::of(args, 0), lines = Tex::of(args, 1);
  if (y >= layer.height) return;
  x1 = std::min(x1, layer.width);
  float4* out = args.row<float4>(2, y);
  const float3 line{u.line[0], u.line[1], u.line[2]};
  const float3 bg{u.background[0], u.background[1], u.background[2]};
  const float blend = gpu::cpu::clamp(u.blend, 0.0f, 1.0f);
  if (x1 <= x0) return;
  // Three steps over the span, so the display curves run in loops of their
  // own: the layer's display colours (only the layer-over output reads
  // them; the others need its coverage alone), the lines laid out, and
  // their colours back through the curve.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour, alpha, cover;
  colour.resize(3 * m);
  alpha.resize(m);
  cover.resize(m);
  for (int x = x0; x < x1; ++x) {
    const float4 raw = layer.at(x, y);
    const std::size_t i = std::size_t(x - x0);
    if (u.output == 1)
      alpha[i] = straightColour(raw, &colour[3 * i]) ? raw.w : 0.0f;
    else
      alpha[i] = raw.w <= 1e-6f ? 0 : raw.w;
  }
  if (u.output == 1) encodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float cw = alpha[i];
    float m1 = gpu::cpu::clamp(k::loadEdge(lines, x, y, k::EDGE_TRANSPARENT).x, 0.0f, 1.0f);
    if (u.invert) m1 = (1.0f - m1) * cw;
    float3 rgb;
    float A;
    if (u.output == 0) {
      const float bgA = cw * u.background[3];
      A = gpu::cpu::max(bgA, m1 * u.line[3]);
      rgb = (line * (m1 * u.line[3]) + bg * (bgA * (1.0f - m1 * u.line[3]))) /
            gpu::cpu::max(A, 1e-6f);
    } else if (u.output == 1) {
      const float3 c =
          cw > 0.0f ? float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} : float3{};
      const float kk = m1 * u.line[3];
      A = kk + cw * (1.0f - kk);
      rgb = (line * kk + c * (cw * (1.0f - kk))) / gpu::cpu::max(A, 1e-6f);
    } else {
      rgb = line;
      A = m1 * u.line[3];
    }
    // fromDisplay's curve input: the colour, negatives as 0.
    rgb = gpu::cpu::max(rgb, float3{});
    colour[3 * i] = rgb.x;
    colour[3 * i + 1] = rgb.y;
    colour[3 * i + 2] = rgb.z;
    cover[i] = A;
  }
  decodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float a = gpu::cpu::clamp(cover[i], 0.0f, 1.0f);
    const float4 shown =
        gpu::cpu::withAlpha(float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} * a, a);
    out[x] = gpu::cpu::mix(shown, layer.at(x, y), blend);
  }
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto one = [](const char* label, std::size_t block, gpu::cpu::PixelKernel kernel) {
      addPixelKernel(label, {kSampled, kStorage, uniformSlot(block)}, kernel);
    };
    one("edge-source", sizeof(SourceBlock), sourceKernel);
    one("edge-blur", sizeof(BlurBlock), blurKernel);
    one("edge-gradient", sizeof(GradientBlock), gradientKernel);
    one("edge-nms", sizeof(NmsBlock), nmsKernel);
    gpu::cpu::KernelDef h;
    h.label = "edge-hysteresis";
    h.version = 2;
    h.bindings = {kSampled, kStorage, uniformSlot(sizeof(HysteresisBlock))};
    h.invocation = hysteresisKernel; // one tile per invocation
    h.workgroupX = 1;
    h.workgroupY = 1;
    gpu::cpu::registerKernel(h);
    one("edge-dilate", sizeof(DilateBlock), dilateKernel);
    addPixelKernel("edge-xdog", {kSampled, kSampled, kStorage, uniformSlot(sizeof(XdogBlock))},
                   xdogKernel);
    addPixelKernel("edge-composite",
                   {kSampled, kSampled, kStorage, uniformSlot(sizeof(CompositeBlock))},
                   compositeKernel);
  });
}

void setColor(float (&to)[4], core::Color c) {
  to[0] = float(c.r);
  to[1] = float(c.g);
  to[2] = float(c.b);
  to[3] = float(c.a);
}

class EdgeDetect final : public Effect {
public:
  explicit EdgeDetect(gpu::Context& context) : context_(&context), pool_(context) {
    registerKernels();
    source_ = kernelPipeline(context, "// edge-source 1", "edge-source");
    blur_ = kernelPipeline(context, "// edge-blur 1", "edge-blur");
    gradient_ = kernelPipeline(context, "// edge-gradient 1: Scharr", "edge-gradient");
    nms_ = kernelPipeline(context, "// edge-nms 1", "edge-nms");
    hysteresis_ =
        kernelPipeline(context, "// edge-hysteresis 2: all rounds in one pass", "edge-hysteresis");
    xdog_ = kernelPipeline(context, "// edge-xdog 1", "edge-xdog");
    dilate_ = kernelPipeline(context, "// edge-dilate 2: capped radius", "edge-dilate");
    composite_ = kernelPipeline(context, "// edge-composite 1", "edge-composite");
  }

  bool wantsLayerContext() override { return true; }

  // The lines reach half their thickness past the layer (no further than
  // the widest dilation).
  int padding(const core::SceneEffect& e, double scale) override {
    const double t = std::min(atLeast(numberParam(e, "edge.thickness", 1), 0) * scale,
                              2.0 * kMaxDilateRadius + 1);
    return core::saturateToInt32(std::ceil(t * 0.5)) + 2;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int w = source.width(), h = source.height();
    const wgpu::Texture s0 = pool_.get(0, w, h), s1 = pool_.get(1, w, h), s2 = pool_.get(2, w, h),
                        s3 = pool_.get(3, w, h), s4 = pool_.get(4, w, h);
    const Affine m = Affine::of(e.layerMatrix);
    const double left = e.layerRect[0], top = e.layerRect[1];
    const double right = left + e.layerRect[2], bottom = top + e.layerRect[3];
    const bool frame = e.hasFrame && e.layerRect[2] > 0 && e.layerRect[3] > 0;
    const std::int32_t rect[4] = {core::saturateToInt32(std::round(m.x(left, top))),
                                  core::saturateToInt32(std::round(m.y(left, top))),
                                  core::saturateToInt32(std::round(m.x(right, bottom))) - 1,
                                  core::saturateToInt32(std::round(m.y(right, bottom))) - 1};
    const int mode = int(std::clamp<std::int64_t>(menuParam(e, "edge.mode", 1), 0, 2));

    SourceBlock sourceBlock;
    sourceBlock.source =
        std::int32_t(std::clamp<std::int64_t>(menuParam(e, "edge.source", 0), 0, 2));
    sourceBlock.frame = frame ? 1 : 0;
    std::copy(rect, rect + 4, sourceBlock.rect);
    pass(encoder, source_, source, s0, sourceBlock);

    const double sigma = atLeast(numberParam(e, "edge.smoothing", 1.5), 0) * scale;
    wgpu::Texture lines;
    if (mode == 2) {
      const double sf = atLeast(numberParam(e, "edge.detail", 1), 0.3) * scale + sigma;
      blur(encoder, s0, sf, s1, s4);
      blur(encoder, s0, 1.6 * sf, s2, s4);
      XdogBlock x;
      x.sharpness = float(atLeast(numberParam(e, "edge.sharpness", 20), 0));
      x.threshold = float(numberParam(e, "edge.lineThreshold", 0.02));
      x.softness = float(atLeast(numberParam(e, "edge.softness", 60), 0.1));
      run(*context_, encoder, xdog_,
          {Binding(s1), Binding(s2), Binding(s3), uniformBinding(*context_, x)}, s3);
      lines = s3;
    } else {
      blur(encoder, s0, sigma, s1, s4);
      GradientBlock g;
      g.threshold = float(clampTo(numberParam(e, "edge.threshold", 0.08), 0, 1));
      g.strength = float(atLeast(numberParam(e, "edge.strength", 2), 0));
      g.gain = float(std::max(sigma * 2.5066, 1.0));
      pass(encoder, gradient_, s1, s2, g);
      lines = s2;
      if (mode == 1) {
        NmsBlock n;
        n.low = float(clampTo(numberParam(e, "edge.low", 0.05), 0, 1));
        n.high = std::max(float(clampTo(numberParam(e, "edge.high", 0.15), 0, 1)), n.low);
        pass(encoder, nms_, s2, s3, n);
        HysteresisBlock hb;
        dispatch(*context_, encoder, hysteresis_,
                 {Binding(s3), Binding(s4), uniformBinding(*context_, hb)},
                 groupsFor(w, kHysteresisTile), groupsFor(h, kHysteresisTile));
        lines = s4;
      }
    }

    const double t = atLeast(numberParam(e, "edge.thickness", 1), 0) * scale;
    DilateBlock d;
    d.radius = float(std::min(t > 1.05 ? (t - 1) * 0.5 : 0.0, double(kMaxDilateRadius)));
    d.frame = frame ? 1 : 0;
    std::copy(rect, rect + 4, d.rect);
    const wgpu::Texture dilated = lines == s3 ? s4 : s3;
    pass(encoder, dilate_, lines, dilated, d);
    lines = dilated;
    if (mode == 1) { // the lines' rounding
      blur(encoder, lines, 0.45, s1, s2);
      lines = s1;
    }

    CompositeBlock c;
    setColor(c.line, colorParam(e, "edge.lineColor", {0, 0, 0, 1}));
    setColor(c.background, colorParam(e, "edge.background", {1, 1, 1, 1}));
    c.output = std::int32_t(std::clamp<std::int64_t>(menuParam(e, "edge.output", 0), 0, 2));
    c.invert = boolParam(e, "edge.invert", false) ? 1 : 0;
    c.blend = float(clampTo(numberParam(e, "edge.blend", 0), 0, 100) / 100);
    run(*context_, encoder, composite_,
        {Binding(source), Binding(lines), Binding(destination), uniformBinding(*context_, c)},
        destination);
  }

private:
  template <class Block>
  void pass(wgpu::CommandEncoder& encoder, const wgpu::ComputePipeline& pipeline,
            const wgpu::Texture& from, const wgpu::Texture& to, const Block& block) {
    run(*context_, encoder, pipeline,
        {Binding(from), Binding(to), uniformBinding(*context_, block)}, to);
  }

  // Horizontal into `middle`, then vertical into `to`.
  void blur(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, double sigma,
            const wgpu::Texture& to, const wgpu::Texture& middle) {
    BlurBlock b;
    b.sigma = float(sigma);
    b.horizontal = 1;
    pass(encoder, blur_, from, middle, b);
    b.horizontal = 0;
    pass(encoder, blur_, middle, to, b);
  }

  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline source_, blur_, gradient_, nms_, hysteresis_, xdog_, dilate_, composite_;
};

} // namespace

std::unique_ptr<Effect> makeEdgeDetect(gpu::Context& context) {
  return std::make_unique<EdgeDetect>(context);
}

} // namespace tarn::effects
