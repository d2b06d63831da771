// Lens Blur: every pixel gathers taps along a golden-angle spiral shaped
// like the aperture; bright taps count more, so highlights bloom into
// bokeh. Weighting works on display-encoded values, colour comes from the
// lit taps and coverage is averaged on its own.
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "gpu/image_pool.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <tuple>
#include <vector>

namespace tarn::effects {

namespace {

using gpu::cpu::rgb;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

struct LensParams {
  float radius = 0, highlights = 5, ringStrength = 0, ringEdge = 1, cateye = 0;
  std::int32_t samples = 50, shape = 0, mirror = 1;
  float originX = 0, originY = 0, width = 1, height = 1;
  std::int32_t hasMask = 0;
  std::int32_t pad[3] = {};
};
static_assert(sizeof(LensParams) == 64);

constexpr int kMaxTaps = 2000;
// The most a thread keeps of copies of the rows one output row's taps read
// (a 1080p frame's blur at strength 2 takes about 5 MB, at strength 3 about
// 8 MB); every thread that ran the blur keeps its copies' memory.
constexpr std::size_t kPlanesBytes = std::size_t{8} << 20;

// One tap of the spiral at radius 1: its direction scaled by the aperture's
// reach that way, and the soap-bubble ring's gain.
struct SpiralTap {
  float x, y, ring;
};

float shapeReach(int shape, float theta) {
  const float pi = std::numbers::pi_v<float>;
  if (shape >= 1 && shape <= 3) {
    const float sides = shape == 1 ? 3.0f : (shape == 2 ? 5.0f : 6.0f);
    const float seg = 2 * pi / sides;
    const float a = theta + pi / 2;
    const float wrap = a - std::floor(a / seg) * seg;
    return std::cos(pi / sides) / std::cos(wrap - seg / 2);
  }
  if (shape == 4) {
    const float hs = std::sin(theta + pi), hc = std::cos(theta + pi);
    return ((hs * std::sqrt(std::fabs(hc))) / (hs + 1.4f) - 2 * hs + 2) * 0.5f;
  }
  return 1;
}

// Mirrors a texel index into the content (lo, n) when on; -1 outside the texture.
int lensIndex(int i, int lo, int n, int size, bool mirror) {
  if (mirror) {
    int kk = (i - lo) % (2 * n);
    if (kk < 0) kk += 2 * n;
    i = kk < n ? lo + kk : lo + 2 * n - 1 - kk;
  }
  return i >= 0 && i < size ? i : -1;
}

// Without a mask or cat eye every pixel of the frame takes the same spiral
// at the same radius: each tap sits at one fixed texel offset with fixed
// bilinear weights. Neighbouring pixels then take each tap side by side in
// vector registers, their sums kept there over the whole spiral (a pixel's
// taps span a disc of the source that the second-level cache keeps from one
// group of pixels to the next), from copies of the rows the taps read made
// channel by channel. Each pixel still sums its taps in order.
void lensRowUniform(const LensParams& u, const Tex& src, const std::vector<SpiralTap>& spiral,
                    int total, std::uint64_t dispatch, int y, int x0, int x1, float4* out) {
  const float radius = clamp(u.radius, 0.0f, 100.0f);
  if (radius < 0.001f) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  const float aspect = u.width / u.height;
  const bool mirror = u.mirror != 0;
  const int loX = gpu::cpu::toI32(std::floor(u.originX)),
            loY = gpu::cpu::toI32(std::floor(u.originY));
  const int nX = std::max(1, gpu::cpu::toI32(gpu::cpu::round(u.width)));
  const int nY = std::max(1, gpu::cpu::toI32(gpu::cpu::round(u.height)));
  // A row outside the texture (edges not repeated) reads as transparent.
  thread_local std::vector<float4> clear;
  // Only ever read, so it stays clear: it need only grow.
  if (clear.size() < std::size_t(std::max(src.width, 1)))
    clear.resize(std::size_t(std::max(src.width, 1)));
  const auto rowOf = [&](int iy) {
    const int row = lensIndex(iy, loY, nY, src.height, mirror);
    return reinterpret_cast<const float*>(row >= 0 ? src.row(row) : clear.data());
  };
  thread_local std::vector<img::LensTap> taps;
  taps.resize(std::size_t(total));
  float divA = 0;
  int dxMin = 0, dxMax = 0, dyMin = 0, dyMax = 0;
  for (int i = 0; i < total; ++i) {
    const SpiralTap& t = spiral[std::size_t(i)];
    // The sample sits at the pixel's centre plus this offset, in texels.
    const float offX = t.x * radius * u.width;
    const float offY = -(t.y * radius * aspect) * u.height;
    const float bx = std::floor(offX), by = std::floor(offY);
    const int dx = gpu::cpu::toI32(bx), dy = gpu::cpu::toI32(by);
    const float wx = offX - bx, wy = offY - by;
    taps[std::size_t(i)] = {nullptr, nullptr, dx, wx, 1.0f - wx, wy, 1.0f - wy, t.ring, dy};
    dxMin = std::min(dxMin, dx);
    dxMax = std::max(dxMax, dx);
    dyMin = std::min(dyMin, dy);
    dyMax = std::max(dyMax, dy);
    divA += t.ring;
  }
  // Columns that mirror into the content or lie outside the texture, for
  // every column a tap of this row can read.
  constexpr int kGroup = 16;
  const int count = x1 - x0;
  const int padded = (count + kGroup - 1) / kGroup * kGroup;
  const int firstColumn = x0 + dxMin, lastColumn = x0 + padded + dxMax + 1;
  thread_local std::vector<int> columns;
  columns.resize(std::size_t(lastColumn - firstColumn + 1));
  for (int c = firstColumn; c <= lastColumn; ++c)
    columns[std::size_t(c - firstColumn)] = lensIndex(c, loX, nX, src.width, mirror);
  const int straightLo = mirror ? std::max(loX, 0) : 0;
  const int straightHi = mirror ? std::min(loX + nX, src.width) : src.width;
  img::LensTaps row;
  const int rowsRead = dyMax + 2 - dyMin, width = lastColumn + 1 - firstColumn;
  const int stride = (width + kGroup - 1) / kGroup * kGroup;
  const std::size_t planeFloats = std::size_t(rowsRead) * 4 * std::size_t(stride);
  // The copies of the rows: rowsRead slots, row iy of the frame in slot iy
  // mod rowsRead, kept from one row of a dispatch to the next, so the next
  // row copies only the row its taps reach anew. Pooled image memory (large
  // pages where the system allows): a fresh heap block of this size would
  // cost each thread tens of milliseconds in page faults on its first row.
  struct Copies {
    std::unique_ptr<gpu::cpu::ImageMemory> memory;
    std::uint64_t dispatch = 0;
    int firstColumn = 0, width = 0, stride = 0;
    std::vector<int> rowOfSlot;         // the frame row a slot holds, INT_MIN for none
    std::vector<img::LensCopied> found; // what each slot's copy holds
  };
  thread_local Copies copies;
  float* planes = nullptr;
  const std::size_t slotFloats = 4 * std::size_t(stride);
  if (planeFloats * sizeof(float) <= kPlanesBytes) {
    if (copies.dispatch != dispatch || copies.rowOfSlot.size() != std::size_t(rowsRead) ||
        copies.firstColumn != firstColumn || copies.width != width || copies.stride != stride) {
      // A new dispatch (its source may have changed) or a new layout.
      copies.dispatch = dispatch;
      copies.firstColumn = firstColumn;
      copies.width = width;
      copies.stride = stride;
      copies.rowOfSlot.assign(std::size_t(rowsRead), INT_MIN);
      copies.found.assign(std::size_t(rowsRead), {});
    }
    if (!copies.memory || copies.memory->bytes() < planeFloats * sizeof(float)) {
      copies.memory.reset();
      copies.memory =
          gpu::cpu::acquireImageMemory(stride, rowsRead, gpu::cpu::TextureFormat::RGBA32Float);
      copies.rowOfSlot.assign(std::size_t(rowsRead), INT_MIN);
    }
    if (copies.memory) planes = reinterpret_cast<float*>(copies.memory->data());
  }
  const auto slotOf = [&](int iy) { return ((iy % rowsRead) + rowsRead) % rowsRead; };
  if (planes) {
    // The rows the taps read, copied channel by channel and with their
    // edges already mirrored or cleared: the groups then read every tap
    // straight.
    row.opaque = row.unit = true;
    for (int iy = y + dyMin; iy <= y + dyMax + 1; ++iy) {
      const int slot = slotOf(iy);
      if (copies.rowOfSlot[std::size_t(slot)] != iy) {
        const int source = lensIndex(iy, loY, nY, src.height, mirror);
        const float* row = source >= 0 ? reinterpret_cast<const float*>(src.row(source)) : nullptr;
        copies.found[std::size_t(slot)] =
            img::lensPlanes(row, columns.data(), firstColumn, width, straightLo, straightHi, stride,
                            planes + std::size_t(slot) * slotFloats);
        copies.rowOfSlot[std::size_t(slot)] = iy;
      }
      row.opaque = row.opaque && copies.found[std::size_t(slot)].opaque;
      row.unit = row.unit && copies.found[std::size_t(slot)].unit;
    }
    for (img::LensTap& t : taps) {
      t.row0 = planes + std::size_t(slotOf(y + t.strip)) * slotFloats;
      t.row1 = planes + std::size_t(slotOf(y + t.strip + 1)) * slotFloats;
    }
    row.planeStride = stride;
  } else {
    // Too many rows to copy (a very wide blur): the taps read the source
    // rows, and whole groups at the row's ends read copies of the rows'
    // edges, so that they load runs of texels as the groups inside do.
    const int leftEnd = std::clamp(straightLo + kGroup + 1, firstColumn, lastColumn + 1);
    const int rightBegin = std::clamp(straightHi - kGroup - 1, firstColumn, lastColumn + 1);
    const int leftWidth = leftEnd - firstColumn, rightWidth = lastColumn + 1 - rightBegin;
    const int stripStride = 4 * (leftWidth + rightWidth);
    thread_local std::vector<float> strips;
    strips.resize(std::size_t(dyMax + 2 - dyMin) * std::size_t(stripStride));
    for (int dy = dyMin; dy <= dyMax + 1; ++dy) {
      const float* source = rowOf(y + dy);
      float* strip = strips.data() + std::size_t(dy - dyMin) * std::size_t(stripStride);
      const auto copy = [&](int from, int to) {
        for (int c = from; c < to; ++c, strip += 4) {
          const int column = columns[std::size_t(c - firstColumn)];
          if (column < 0)
            std::fill_n(strip, 4, 0.0f);
          else
            std::copy_n(source + 4 * std::size_t(column), 4, strip);
        }
      };
      copy(firstColumn, leftEnd);
      copy(rightBegin, lastColumn + 1);
    }
    for (img::LensTap& t : taps) {
      t.row0 = rowOf(y + t.strip);
      t.row1 = rowOf(y + t.strip + 1);
      t.strip -= dyMin;
    }
    row.leftStrips = strips.data();
    row.rightStrips = strips.data() + 4 * std::size_t(leftWidth);
    row.leftEnd = leftEnd;
    row.rightBegin = rightBegin;
    row.stripStride = stripStride;
  }
  thread_local std::vector<float> sums;
  sums.resize(std::size_t(padded) * 7);
  row.taps = taps.data();
  row.total = total;
  row.columns = columns.data();
  row.firstColumn = firstColumn;
  row.straightLo = straightLo;
  row.straightHi = straightHi;
  row.exponent = u.highlights;
  row.x0 = x0;
  row.count = count;
  row.sums = sums.data();
  row.plane = padded;
  img::lensTaps(row);
  const auto sum = [&](int plane, int j) { return sums[std::size_t(plane) * padded + j]; };
  for (int j = 0; j < count; ++j) {
    const float3 acc{sum(0, j), sum(1, j), sum(2, j)}, div{sum(4, j), sum(5, j), sum(6, j)};
    const float3 colour = img::decode(acc / gpu::cpu::max(div, float3{0.0001f, 0.0001f, 0.0001f}));
    const float alpha = clamp(sum(3, j) / gpu::cpu::max(divA, 0.0001f), 0.0f, 1.0f);
    out[x0 + j] = gpu::cpu::withAlpha(colour * alpha, alpha);
  }
}

void lensKernel(const KernelArgs& args, int y, int x0, int x1) {
  const LensParams& u = args.uniform<LensParams>(2);
  const Tex src = Tex::of(args, 0), mask = Tex::of(args, 3);
  float4* out = args.row<float4>(1, y);
  const int total = std::clamp(u.samples * 10, 1, kMaxTaps);
  const int shape = u.shape;
  // The spiral depends on the tap count, the shape and the ring alone: kept
  // per thread while those stay the same.
  thread_local std::vector<SpiralTap> spiral;
  thread_local std::tuple<int, int, float, float> made{-1, -1, 0.0f, 0.0f};
  const std::tuple<int, int, float, float> wanted{total, shape, u.ringStrength, u.ringEdge};
  if (made != wanted) {
    spiral.resize(std::size_t(total));
    for (int i = 0; i < total; ++i) {
      const float normR = std::sqrt(float(i) / float(total));
      const float theta = float(i) * 2.3999632f;
      const float reach = normR * 0.02f * shapeReach(shape, theta);
      spiral[std::size_t(i)] = {std::cos(theta) * reach, std::sin(theta) * reach,
                                1 + u.ringStrength * std::pow(normR, u.ringEdge)};
    }
    made = wanted;
  }
  const bool mirror = u.mirror != 0;
  const int loX = gpu::cpu::toI32(std::floor(u.originX)),
            loY = gpu::cpu::toI32(std::floor(u.originY));
  const int nX = std::max(1, gpu::cpu::toI32(gpu::cpu::round(u.width)));
  const int nY = std::max(1, gpu::cpu::toI32(gpu::cpu::round(u.height)));
  const auto texelAt = [&](int tx, int ty) -> float4 {
    const int ix = lensIndex(tx, loX, nX, src.width, mirror);
    const int iy = lensIndex(ty, loY, nY, src.height, mirror);
    return ix < 0 || iy < 0 ? float4{} : src.at(ix, iy);
  };
  const auto bilinear = [&](float px, float py) {
    const float fx = px - 0.5f, fy = py - 0.5f;
    const float bx = std::floor(fx), by = std::floor(fy);
    const float wx = fx - bx, wy = fy - by;
    const int ix = gpu::cpu::toI32(bx), iy = gpu::cpu::toI32(by);
    // All four texels inside the content (and the texture) need no mirroring:
    // read them straight, without the divisions of the mirror.
    const bool inContent =
        !mirror || (ix >= loX && ix + 1 < loX + nX && iy >= loY && iy + 1 < loY + nY);
    if (inContent && ix >= 0 && iy >= 0 && ix + 1 < src.width && iy + 1 < src.height) {
      const float4* r0 = src.row(iy) + ix;
      const float4* r1 = src.row(iy + 1) + ix;
      return gpu::cpu::mix(gpu::cpu::mix(r0[0], r0[1], wx), gpu::cpu::mix(r1[0], r1[1], wx), wy);
    }
    const float4 top = gpu::cpu::mix(texelAt(ix, iy), texelAt(ix + 1, iy), wx);
    const float4 bottom = gpu::cpu::mix(texelAt(ix, iy + 1), texelAt(ix + 1, iy + 1), wx);
    return gpu::cpu::mix(top, bottom, wy);
  };
  const float aspect = u.width / u.height;
  if (!u.hasMask && u.cateye == 0) {
    lensRowUniform(u, src, spiral, total, args.dispatch, y, x0, x1, out);
    return;
  }
  for (int x = x0; x < x1; ++x) {
    float radius = clamp(u.radius, 0.0f, 100.0f);
    if (u.hasMask) {
      const float4 m = k::loadEdge(mask, x, y, k::EDGE_TRANSPARENT);
      radius *= img::encodeClamped(clamp(m.x, 0.0f, 1.0f));
    }
    if (radius < 0.001f) {
      out[x] = src.at(x, y);
      continue;
    }
    const float uvx = (float(x) + 0.5f - u.originX) / u.width;
    const float uvy = 1 - (float(y) + 0.5f - u.originY) / u.height;
    const float cx = uvx - 0.5f, cy = uvy - 0.5f;
    const float distC = std::sqrt(cx * cx + cy * cy);
    const float dirX = distC > 0.0001f ? cx / distC : 0.0f,
                dirY = distC > 0.0001f ? cy / distC : 0.0f;
    const float deform = u.cateye * distC * 2;
    // The taps' straight colours first, then their display values and
    // highlight weights for the whole spiral at once (in vector registers).
    thread_local std::vector<float> values, powered, alphas;
    values.resize(std::size_t(total) * 3);
    powered.resize(std::size_t(total) * 3);
    alphas.resize(std::size_t(total));
    for (int i = 0; i < total; ++i) {
      const SpiralTap& t = spiral[std::size_t(i)];
      float ox = t.x * radius, oy = t.y * radius;
      // Cat eye: the component towards the frame's centre is squeezed.
      const float along = (ox * dirX + oy * dirY) * deform;
      ox -= dirX * along;
      oy = (oy - dirY * along) * aspect;
      const float4 s =
          bilinear(u.originX + (uvx + ox) * u.width, u.originY + (1 - (uvy + oy)) * u.height);
      const float3 straight = s.w <= 0.00001f ? float3{} : clamp(rgb(s) / s.w, 0.0f, 1.0f);
      values[3 * std::size_t(i)] = straight.x;
      values[3 * std::size_t(i) + 1] = straight.y;
      values[3 * std::size_t(i) + 2] = straight.z;
      alphas[std::size_t(i)] = s.w;
    }
    img::encodeValues(values.data(), values.data(), 3 * total);
    img::powValues(values.data(), powered.data(), 3 * total, u.highlights);
    float3 acc{}, div{};
    float accA = 0, divA = 0;
    for (int i = 0; i < total; ++i) {
      const float ring = spiral[std::size_t(i)].ring, a = alphas[std::size_t(i)];
      const float* c = values.data() + 3 * std::size_t(i);
      const float* p = powered.data() + 3 * std::size_t(i);
      const float3 w{clamp(p[0] * ring, 0.0001f, 1000.0f) * a,
                     clamp(p[1] * ring, 0.0001f, 1000.0f) * a,
                     clamp(p[2] * ring, 0.0001f, 1000.0f) * a};
      acc += float3{c[0], c[1], c[2]} * w;
      div += w;
      accA += a * ring;
      divA += ring;
    }
    const float3 colour = img::decode(acc / gpu::cpu::max(div, float3{0.0001f, 0.0001f, 0.0001f}));
    const float alpha = clamp(accA / gpu::cpu::max(divA, 0.0001f), 0.0f, 1.0f);
    out[x] = gpu::cpu::withAlpha(colour * alpha, alpha);
  }
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    img::registerPixel(
        "lens-blur",
        {img::kSampled, img::kStorage, img::uniformSlot(sizeof(LensParams)), img::kSampled},
        lensKernel);
  });
}

class LensBlur final : public Effect {
public:
  explicit LensBlur(gpu::Context& context) : context_(&context) {
    registerKernels();
    pipeline_ = context.computePipeline("// lens-blur 1: aperture spiral, own sRGB and mirror",
                                        "lens-blur");
  }
  ~LensBlur() override {
    noMask_ = {}; // the texture first, then the pipeline
    pipeline_ = {};
  }
  int padding(const core::SceneEffect& e, double scale) override {
    if (boolParam(e, "lensBlur.repeatEdgePixels", true)) return 0;
    const double heart = shape(e) == 4 ? 2.0 : 1.0;
    return core::saturateToInt32(
               std::ceil(std::max(e.boundsWidth, 1.0) * strength(e) * 0.02 * heart * scale)) +
           2;
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const int w = source.width(), h = source.height();
    LensParams u;
    u.width = float(img::bounded(scale * e.boundsWidth, 1, w, 1));
    u.height = float(img::bounded(scale * e.boundsHeight, 1, h, 1));
    u.originX = (float(w) - u.width) / 2;
    u.originY = (float(h) - u.height) / 2;
    u.radius = float(strength(e));
    u.highlights = img::finite(numberParam(e, "lensBlur.highlights", 5));
    u.ringStrength = img::finite(numberParam(e, "lensBlur.ringStrength", 0));
    u.ringEdge = img::finite(numberParam(e, "lensBlur.ringEdge", 1));
    u.cateye = float(img::bounded(numberParam(e, "lensBlur.catEye", 0), 0, 1, 0));
    // samples × 10 taps: at most 2000 whatever an expression asks.
    u.samples = img::countParam(numberParam(e, "lensBlur.samples", 50), 1, kMaxTaps / 10);
    u.shape = shape(e);
    u.mirror = boolParam(e, "lensBlur.repeatEdgePixels", true) ? 1 : 0;
    const auto mask = layers.find("lensBlur.mask");
    const bool hasMask = mask != layers.end() && mask->second;
    if (!hasMask && !noMask_) noMask_ = context_->makeTexture(1, 1, "lens-blur-no-mask");
    u.hasMask = hasMask ? 1 : 0;
    img::pass(*context_, encoder, pipeline_,
              {Binding(source), Binding(destination), uniformBinding(*context_, u),
               Binding(hasMask ? mask->second : noMask_)},
              source);
  }

private:
  static double strength(const core::SceneEffect& e) {
    return img::bounded(numberParam(e, "lensBlur.strength", 0.5), 0, 100, 0);
  }
  static std::int32_t shape(const core::SceneEffect& e) {
    return img::menuClamped(e, "lensBlur.shape", 0, 0, 4);
  }

  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
  wgpu::Texture noMask_;
};

} // namespace

std::unique_ptr<Effect> makeLensBlur(gpu::Context& context) {
  return std::make_unique<LensBlur>(context);
}

} // namespace tarn::effects
