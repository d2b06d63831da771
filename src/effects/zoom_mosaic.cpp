// Zoom Blur and Mosaic Blur. The Zoom Blur averages taps along the ray
// through a centre on display-encoded values; the Mosaic Blur cuts the layer
// into blocks laid from the corner of its bounds, each one colour. Both take
// a Blur Map.
#include "effects/blur_kernels.h"
#include "effects/cpu_bridge.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "effects/tap_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn::effects {

namespace zoom_mosaic {
namespace {

using gpu::cpu::rgb;
using img::clamp;
using k::float2;
using k::float4;
using k::KernelArgs;
using k::Tex;

// The centre is a fraction of the way from the first texel to the last, the same scale the kernel
// gives its pixels. The sign of strength picks the side of the taps, and direction 0 takes both
// sides.
struct ZoomBlock {
  float size[2] = {1, 1};
  float centre[2] = {0.5f, 0.5f};
  float strength = 0;
  std::int32_t samples = 100;
  std::int32_t direction = 0;
  std::int32_t hasMap = 0;
};
static_assert(sizeof(ZoomBlock) == 32);

// Two doubles handled as one value, so that adding many float texels loses little to rounding.
typedef double V2D __attribute__((vector_size(16)));

// A texel's channels added to two double sums (red and green, blue and
// alpha); the compiler keeps two such registers where one wider vector
// would spill.
inline void addTexel(const float* texel, V2D& lo, V2D& hi) {
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(texel);
  lo += V2D(_mm_cvtps_pd(v));
  // The conversion reads only the two low floats, so blue and alpha are moved down first.
  hi += V2D(_mm_cvtps_pd(_mm_movehl_ps(v, v)));
#else
  lo += V2D{double(texel[0]), double(texel[1])};
  hi += V2D{double(texel[2]), double(texel[3])};
#endif
}

// The index of the block over the first texel is firstX or firstY, negative when the grid's origin
// lies further in. Texel 0 of the block texture stands for that block, so both mosaic kernels must
// apply the same offset.
struct MosaicBlock {
  float originX = 0, originY = 0, blockW = 1, blockH = 1;
  std::int32_t firstX = 0, firstY = 0, sharp = 0, pad = 0;
};
static_assert(sizeof(MosaicBlock) == 32);

// The map's brightness as it looks, 0 … 1.
float mapBrightness(float4 m) {
  return clamp(k::luma709(img::encodeClamped(rgb(m))), 0.0f, 1.0f);
}

// Works a row at a time: tap weights first, then a start and a step for each pixel, then
// taps::zoomRow over the whole row, and last the division by the summed weights.
void zoomKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ZoomBlock& u = args.uniform<ZoomBlock>(2);
  const Tex src = Tex::of(args, 0), map = Tex::of(args, 3);
  float4* out = args.row<float4>(1, y);
  // Positions run from 0 at the first texel to 1 at the last; the lower limit avoids dividing by
  // zero in a picture one texel wide or high.
  const float sx = gpu::cpu::max(u.size[0] - 1, 1.0f), sy = gpu::cpu::max(u.size[1] - 1, 1.0f);
  const int n = std::max(u.samples, 1);
  if (u.strength == 0) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  // The cosine falloff depends on the tap's index alone.
  thread_local std::vector<float> weight;
  // Tap i has its weight at index i. The loop leaves slot 0 alone, because the pixel's own texel
  // counts as 1 through the initial value of weights and the seeded sum.
  weight.resize(std::size_t(n) + 1);
  float weights = 1;
  for (int i = 1; i <= n; ++i) {
    // 1.57 is just under half of pi, so the weights fall almost to zero without going negative.
    // Two taps weigh about 0.707 and 0.001, for a total near 2.416 when both sides are taken.
    weight[std::size_t(i)] = std::cos(float(i) / float(n) * 1.57f);
    weights += u.direction == 0 ? 2 * weight[std::size_t(i)] : weight[std::size_t(i)];
  }
  // Each pixel's ray, then its taps side by side with its neighbours'.
  const int count = x1 - x0;
  thread_local std::vector<float> rays;
  // One buffer holds four arrays of count floats: start u, start v, step x and step y.
  rays.resize(std::size_t(count) * 4);
  float *pu = rays.data(), *pv = pu + count, *stepX = pv + count, *stepY = stepX + count;
  // The output row doubles as the accumulator and is written before the taps are read, so source
  // and destination must be different textures.
  float4* acc = out + x0;
  for (int j = 0; j < count; ++j) {
    const int x = x0 + j;
    const float ux = float(x) / sx, uy = float(y) / sy;
    float dx = ux - u.centre[0], dy = uy - u.centre[1];
    // The small addition keeps the division finite for a pixel right on the centre, whose step
    // then comes out as zero.
    const float dist = std::sqrt(dx * dx + dy * dy) + 1e-6f;
    dx /= dist;
    dy /= dist;
    const float kk = u.hasMap ? mapBrightness(k::loadEdge(map, x, y, k::EDGE_REPEAT)) : 1.0f;
    // The reach grows with the distance from the centre, which gives the zoom its look: strength 1
    // at distance 0.5 reaches 0.2, or 0.002 per tap with 100 taps. A black map texel brings it to
    // zero.
    const float radius = std::fabs(u.strength) * dist * 0.4f * kk;
    const float stepLen = radius / float(n);
    pu[j] = ux;
    pv[j] = uy;
    stepX[j] = dx * stepLen;
    stepY[j] = dy * stepLen;
    acc[j] = src.at(x, y);
  }
  taps::ZoomRow row;
  row.src = {reinterpret_cast<const float*>(src.base), src.stride, src.width, src.height};
  row.pu = pu;
  row.pv = pv;
  row.stepX = stepX;
  row.stepY = stepY;
  row.count = count;
  row.weight = weight.data();
  row.n = n;
  row.both = u.direction == 0;
  // Positive strength gathers from nearer the centre, so the picture
  // streaks away from it.
  row.sign = u.strength > 0 ? -1.0f : 1.0f;
  row.acc = reinterpret_cast<float*>(acc);
  taps::zoomRow(row);
  for (int j = 0; j < count; ++j)
    acc[j] = acc[j] / weights;
}

// One texel of the block texture per block: its average or its centre texel.
void mosaicAverageKernel(const KernelArgs& args, int by, int x0, int x1) {
  const MosaicBlock& u = args.uniform<MosaicBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, by);
  if (x1 <= x0) return;
  const float y0 = u.originY + float(by + u.firstY) * u.blockH;
  const auto left = [&](int bx) { return u.originX + float(bx + u.firstX) * u.blockW; };
  if (u.sharp) {
    // A block at the border can have its centre off the texture, so the position is clamped to the
    // nearest texel.
    const int cy = std::clamp(gpu::cpu::toI32(std::floor(y0 + u.blockH / 2)), 0, src.height - 1);
    for (int bx = x0; bx < x1; ++bx) {
      const int cx =
          std::clamp(gpu::cpu::toI32(std::floor(left(bx) + u.blockW / 2)), 0, src.width - 1);
      out[bx] = src.at(cx, cy);
    }
    return;
  }
  // A texel belongs to the block that holds its centre. A block from 10.2 to 15.2 takes rows 10 to
  // 14, as ceil(9.7) = 10 and the end, ceil(14.7) = 15, is exclusive.
  const int r0 = std::clamp(gpu::cpu::toI32(std::ceil(y0 - 0.5f)), 0, src.height);
  const int r1 = std::clamp(gpu::cpu::toI32(std::ceil(y0 + u.blockH - 0.5f)), 0, src.height);
  // Each block's columns, then its sums row by row: the source is read in
  // order, and every block adds its texels in the same order as one block at
  // a time.
  const std::size_t n = std::size_t(x1 - x0);
  thread_local std::vector<int> c0, c1;
  thread_local std::vector<V2D> sums;
  c0.resize(n);
  c1.resize(n);
  // The buffer outlives the call on its thread, so assign is needed to zero the sums; resize would
  // leave old ones in place.
  sums.assign(2 * n, V2D{});
  for (std::size_t i = 0; i < n; ++i) {
    const float xs = left(x0 + int(i));
    c0[i] = std::clamp(gpu::cpu::toI32(std::ceil(xs - 0.5f)), 0, src.width);
    c1[i] = std::clamp(gpu::cpu::toI32(std::ceil(xs + u.blockW - 0.5f)), 0, src.width);
  }
  for (int yy = r0; yy < r1; ++yy) {
    const float* row = reinterpret_cast<const float*>(src.row(yy));
    for (std::size_t i = 0; i < n; ++i) {
      V2D lo = sums[2 * i], hi = sums[2 * i + 1];
      for (int xx = c0[i]; xx < c1[i]; ++xx)
        addTexel(row + 4 * xx, lo, hi);
      sums[2 * i] = lo;
      sums[2 * i + 1] = hi;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A block that holds no texel centre has zero sums, and dividing by 1 makes it transparent
    // black instead of NaN.
    const double count = std::max(1.0, double(c1[i] - c0[i]) * double(r1 - r0));
    const V2D lo = sums[2 * i], hi = sums[2 * i + 1];
    out[x0 + int(i)] = {float(lo[0] / count), float(lo[1] / count), float(hi[0] / count),
                        float(hi[1] / count)};
  }
}

// Each block's run of columns in a row, the same for every row: a thread
// keeps the last one it worked out, keyed by everything it depends on.
struct BlockRuns {
  float originX = 0, blockW = 0;
  // A block count of -1 matches no texture width, so the first update builds the runs.
  int firstX = 0, blocks = -1, x0 = 0, x1 = 0;
  // Entry i of both lists describes one run: end is one past its last column, and block is its
  // texel in the block texture.
  std::vector<int> end, block;

  void update(const MosaicBlock& u, int blockCount, int from, int to) {
    // Comparing the floats by their bits lets a NaN match itself, and at worst treats 0 and -0 as
    // different and rebuilds.
    if (std::memcmp(&originX, &u.originX, sizeof originX) == 0 &&
        std::memcmp(&blockW, &u.blockW, sizeof blockW) == 0 && firstX == u.firstX &&
        blocks == blockCount && x0 == from && x1 == to)
      return;
    originX = u.originX;
    blockW = u.blockW;
    firstX = u.firstX;
    blocks = blockCount;
    x0 = from;
    x1 = to;
    end.clear();
    block.clear();
    const auto blockOf = [&](int x) {
      return std::clamp(gpu::cpu::toI32(std::floor((float(x) + 0.5f - u.originX) / u.blockW)) -
                            u.firstX,
                        0, blockCount - 1);
    };
    // The block index never falls as x grows, so each block's run of texels
    // is found from its far edge and checked there.
    for (int x = from; x < to;) {
      const int bx = blockOf(x);
      // The first column whose centre lies past the block. With origin 0 and width 2.5, block 0
      // ends at ceil(2.5 - 0.5) = 2, so it has columns 0 and 1.
      const double edge = std::ceil((double(bx) + u.firstX + 1) * u.blockW + u.originX - 0.5);
      int stop = x + 1;
      // The edge is compared as a double and converted only when below the limit, so a huge one
      // cannot overflow the int. Starting at x + 1 makes every turn of the loop advance.
      if (edge > x + 1) stop = edge < to ? int(edge) : to;
      // The edge is worked out in double but blockOf in float, and rounding can set them a column
      // apart. These two loops let blockOf decide; the second also stretches the last block over
      // columns that the clamp assigns to it.
      while (stop > x + 1 && blockOf(stop - 1) != bx)
        --stop;
      while (stop < to && blockOf(stop) == bx)
        ++stop;
      end.push_back(stop);
      block.push_back(bx);
      x = stop;
    }
  }
};

void mosaicKernel(const KernelArgs& args, int y, int x0, int x1) {
  const MosaicBlock& u = args.uniform<MosaicBlock>(2);
  const Tex blocks = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  // The block's index in the grid, less the first one. For y = 3, origin 10 and height 4,
  // floor(-6.5 / 4) = -2, and with firstY = -3 that is row 1 of the block texture.
  const int by =
      std::clamp(gpu::cpu::toI32(std::floor((float(y) + 0.5f - u.originY) / u.blockH)) - u.firstY,
                 0, blocks.height - 1);
  const float4* row = blocks.row(by);
  thread_local BlockRuns runs;
  runs.update(u, blocks.width, x0, x1);
  int x = x0;
  for (std::size_t r = 0; r < runs.end.size(); ++r) {
    // The runs follow one another from x0 to x1 without gaps, so each begins where the one before
    // ended.
    std::fill(out + x, out + runs.end[r], row[runs.block[r]]);
    x = runs.end[r];
  }
}

// The blur map picks one of five levels per pixel, the nearest (a blend of
// two block sizes would look wrong).
void mosaicMapMixKernel(const KernelArgs& args, int y, int x0, int x1) {
  // Slot 0 is the source itself, and slots 1 to 4 hold mosaics of growing block size, in the order
  // that Mosaic::encode binds them.
  const Tex levels[5] = {Tex::of(args, 0), Tex::of(args, 1), Tex::of(args, 2), Tex::of(args, 3),
                         Tex::of(args, 4)};
  const Tex map = Tex::of(args, 5);
  float4* out = args.row<float4>(6, y);
  for (int x = x0; x < x1; ++x) {
    // Brightness 0.6 gives 2.4 and so level 2, the mosaic at half the block size; black keeps the
    // source.
    const float t = mapBrightness(k::loadEdge(map, x, y, k::EDGE_REPEAT)) * 4.0f;
    const int level = std::clamp(gpu::cpu::toI32(gpu::cpu::round(t)), 0, 4);
    out[x] = k::loadEdge(levels[level], x, y, k::EDGE_TRANSPARENT);
  }
}

void registerKernels() {
  static std::once_flag once;
  // Each slot list must keep the order in which the encode methods bind their textures and the
  // kernels index them.
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    img::registerPixel("zoom-blur", {kSampled, kStorage, uniformSlot(sizeof(ZoomBlock)), kSampled},
                       zoomKernel);
    img::registerPixel("mosaic-average", {kSampled, kStorage, uniformSlot(sizeof(MosaicBlock))},
                       mosaicAverageKernel);
    img::registerPixel("mosaic", {kSampled, kStorage, uniformSlot(sizeof(MosaicBlock))},
                       mosaicKernel);
    img::registerPixel("mosaic-map-mix",
                       {kSampled, kSampled, kSampled, kSampled, kSampled, kSampled, kStorage,
                        uniformSlot(sizeof(blur::MapMixBlock))},
                       mosaicMapMixKernel);
  });
}

// Gives null both for a missing key and for an empty texture. The pointer leads into the map, so
// it is good only while the caller's layers are.
const wgpu::Texture* findLayer(const LayerTextures& layers, const char* key) {
  const auto found = layers.find(key);
  return found != layers.end() && found->second ? &found->second : nullptr;
}

class ZoomBlur final : public Effect {
public:
  explicit ZoomBlur(gpu::Context& context) : context_(&context), pool_(context), convert_(context) {
    registerKernels();
    pipeline_ =
        kernelPipeline(context, "// zoom-blur 1: cosine-weighted taps along the ray", "zoom-blur");
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const int w = source.width(), h = source.height();
    const wgpu::Texture* map = findLayer(layers, "zoomBlur.map");
    // The pipeline's fourth slot takes a texture even when there is no map; hasMap = 0 keeps the
    // kernel from reading this one.
    if (!noMap_) noMap_ = context_->makeTexture(1, 1, "zoom-blur-no-map");
    ZoomBlock u;
    u.size[0] = float(w);
    u.size[1] = float(h);
    const core::Vec2 centre = pointParam(e, "zoomBlur.center", img::boundsCentre(e));
    // Taking off half a texel turns a position into the kernel's index scale: 50.5 in a width of
    // 101 gives 50 / 100 = 0.5.
    u.centre[0] = img::finite((img::toTexelX(e, centre.x, scale, w) - 0.5) / std::max(1, w - 1));
    u.centre[1] = img::finite((img::toTexelY(e, centre.y, scale, h) - 0.5) / std::max(1, h - 1));
    u.strength = img::finite(numberParam(e, "zoomBlur.strength", 0));
    // At most 500 taps on each side, whatever an expression asks.
    u.samples = img::countParam(numberParam(e, "zoomBlur.samples", 100), 1, 500);
    u.direction = img::menuClamped(e, "zoomBlur.direction", 0, 0, 1);
    u.hasMap = map ? 1 : 0;
    // Two separate pool slots, because the blur cannot run in place.
    const wgpu::Texture display = pool_.get(0, w, h), blurred = pool_.get(1, w, h);
    convert_.encode(encoder, source, display, 0, false);
    img::pass(*context_, encoder, pipeline_,
              {Binding(display), Binding(blurred), uniformBinding(*context_, u),
               Binding(map ? *map : noMap_)},
              display);
    convert_.encode(encoder, blurred, destination, 2, false);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline pipeline_;
  wgpu::Texture noMap_;
};

class Mosaic final : public Effect {
public:
  explicit Mosaic(gpu::Context& context) : context_(&context), pool_(context) {
    registerKernels();
    average_ =
        kernelPipeline(context, "// mosaic-average 1: one colour per block", "mosaic-average");
    mosaic_ = kernelPipeline(context, "// mosaic 1: texels take their block", "mosaic");
    mapMix_ = kernelPipeline(context, blur::kMapMixText, "mosaic-map-mix");
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const bool separate = boolParam(e, "mosaic.separate", false);
    const double size = numberParam(e, "mosaic.size", 20);
    const double bw = blockSize(separate ? numberParam(e, "mosaic.width", 20) : size, scale);
    const double bh = blockSize(separate ? numberParam(e, "mosaic.height", 20) : size, scale);
    const bool sharp = boolParam(e, "mosaic.sharp", false);
    const wgpu::Texture* map = findLayer(layers, "mosaic.map");
    // Without a map a single mosaic goes straight to the destination.
    if (!map) {
      blocks(encoder, e, scale, sharp, source, destination, bw, bh, 0);
      return;
    }
    const int w = source.width(), h = source.height();
    std::vector<Binding> bindings{Binding(source)};
    // The levels step by quarters of the block size, so 20 gives 5, 10, 15 and 20, none below one
    // texel. Full-size results take pool slots 1 to 4 and their block textures 5 to 8, so no two
    // levels share a texture.
    for (int i = 1; i <= 4; ++i) {
      const wgpu::Texture level = pool_.get(i, w, h);
      blocks(encoder, e, scale, sharp, source, level, std::max(1.0, i * bw / 4),
             std::max(1.0, i * bh / 4), i + 4);
      bindings.emplace_back(level);
    }
    bindings.emplace_back(*map);
    bindings.emplace_back(destination);
    blur::MapMixBlock mix;
    mix.nearest = 1;
    bindings.push_back(uniformBinding(*context_, mix));
    img::pass(*context_, encoder, mapMix_, bindings, destination);
  }

private:
  // At least one texel; the texture's size bounds it above, so NaN and
  // infinity cannot reach a kernel.
  static double blockSize(double layerPixels, double scale) {
    const double v = layerPixels * scale;
    return std::isnan(v) ? 1.0 : std::clamp(v, 1.0, 1e6);
  }

  // Runs two passes: the first shrinks the source to one texel per block, and the second spreads
  // those texels over the target.
  void blocks(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale, bool sharp,
              const wgpu::Texture& source, const wgpu::Texture& target, double bw, double bh,
              int blockSlot) {
    const int w = source.width(), h = source.height();
    // Bounds that are not numbers put the corner at the texture's corner.
    const double ox = img::finite(img::layerPad(w, e.boundsWidth, scale));
    const double oy = img::finite(img::layerPad(h, e.boundsHeight, scale));
    // Finds the blocks over the first and last texel centres and returns how many there are from
    // one to the other. Origin 10, block 4 and size 20 give floor(-2.375) = -3 and floor(2.375) =
    // 2, so first is -3 and the count 6. The count stays between 1 and size + 1.
    const auto span = [](double origin, double block, int size, std::int32_t& first) {
      const double lo = std::floor((0.5 - origin) / block);
      const double hi = std::floor((size - 0.5 - origin) / block);
      first = core::saturateToInt32(lo);
      return int(img::bounded(hi - lo + 1, 1, double(size) + 1, 1));
    };
    MosaicBlock u;
    u.originX = img::finite(ox);
    u.originY = img::finite(oy);
    u.blockW = float(bw);
    u.blockH = float(bh);
    u.sharp = sharp ? 1 : 0;
    // These calls also fill in firstX and firstY, so they must come before the block is bound.
    const int blocksX = span(ox, bw, w, u.firstX), blocksY = span(oy, bh, h, u.firstY);
    const wgpu::Texture blockTexture = pool_.get(blockSlot, blocksX, blocksY);
    // Both passes get the same block, since the second finds its texel by the grid that the first
    // averaged over.
    img::pass(*context_, encoder, average_,
              {Binding(source), Binding(blockTexture), uniformBinding(*context_, u)}, blockTexture);
    img::pass(*context_, encoder, mosaic_,
              {Binding(blockTexture), Binding(target), uniformBinding(*context_, u)}, target);
  }

  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline average_, mosaic_, mapMix_;
};

} // namespace
} // namespace zoom_mosaic

std::unique_ptr<Effect> makeZoomBlur(gpu::Context& context) {
  return std::make_unique<zoom_mosaic::ZoomBlur>(context);
}
std::unique_ptr<Effect> makeMosaic(gpu::Context& context) {
  return std::make_unique<zoom_mosaic::Mosaic>(context);
}

} // namespace tarn::effects
