// Edge Detect: the edges of a layer drawn as lines, found by the Scharr
// gradient (Gradient), by non-maximum suppression and hysteresis (Canny) or
// by an extended difference of Gaussians that inks dark strokes (Line Art);
// thickened, then laid out over a background, over the image or alone.
//
// Between the passes the values travel as planes: plane k of texel row y
// holds one channel of that row at floats [k·W, (k + 1)·W), so each pass
// reads and writes only the channels that carry something (one for the
// luminance and alpha sources, whose three channels are equal, and for the
// lines; three for the colour source).
#include "core/base/gaussian.h"
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;

// The widest dilation, in texels: beyond it a large thickness would cost
// (2R + 1)² reads per texel and stall the renderer.
constexpr float kMaxDilateRadius = 256;
constexpr int kHysteresisSteps = 24;
// The rows one invocation of "edge-gradient" finds the lines of.
constexpr int kBand = 64;

// The source's channels, each blurred along the rows with one or two sigmas
// (Line Art's fine and coarse blurs) into planes of two textures.
struct SourceBlock {
  std::int32_t source = 0, frame = 0, blurs = 1, pad0 = 0;
  std::int32_t rect[4] = {0, 0, -1, -1};
  float sigma[2] = {0, 0};
  float pad1 = 0, pad2 = 0;
};
static_assert(sizeof(SourceBlock) == 48);

// The blurs finished down the columns, then Scharr's gradient with the line
// above the threshold (Gradient) or thinned by non-maximum suppression
// (Canny), or the extended difference of the two blurs (Line Art).
struct GradientBlock {
  std::int32_t mode = 1, planes = 1, pad0 = 0, pad1 = 0;
  float sigma[2] = {0, 0};
  float threshold = 0.08f, strength = 2, gain = 1, low = 0.05f, high = 0.15f;
  float sharpness = 20, lineThreshold = 0.02f, softness = 60, pad2 = 0, pad3 = 0;
};
static_assert(sizeof(GradientBlock) == 64);

// `steps` rounds of hysteresis in one pass, the last of them thresholding
// when `last` is set; `packed`: values in one plane rather than in the red
// of texels.
struct HysteresisBlock {
  std::int32_t steps = kHysteresisSteps, last = 1, packed = 0, pad = 0;
};
static_assert(sizeof(HysteresisBlock) == 16);

// `round`: the sigma of a blur along the rows after the dilation (the first
// half of Canny's rounding), 0 for none.
struct DilateBlock {
  float radius = 0;
  std::int32_t frame = 0;
  float round = 0, pad = 0;
  std::int32_t rect[4] = {0, 0, -1, -1};
};
static_assert(sizeof(DilateBlock) == 32);

struct CompositeBlock {
  float line[4] = {0, 0, 0, 1};
  float background[4] = {1, 1, 1, 1};
  std::int32_t output = 0, invert = 0;
  // `round`: the sigma of a blur down the columns of the lines before they
  // are laid out (the second half of Canny's rounding), 0 for none.
  float blend = 0, round = 0;
};
static_assert(sizeof(CompositeBlock) == 48);

// Row y of a binding's texture as floats: its planes one after another.
float* planes(const KernelArgs& args, int binding, int y) {
  return reinterpret_cast<float*>(args.row<float4>(binding, y));
}
const float* planes(const Tex& t, int y) {
  return reinterpret_cast<const float*>(t.row(y));
}

// The normalised Gaussian of one sigma, kept per thread while the sigma
// stays.
const std::vector<float>& blurWeights(float sigma, int which) {
  thread_local std::vector<float> weights[2];
  thread_local float of[2] = {-1, -1};
  if (of[which] != sigma) {
    const int r = core::blurRadius(double(sigma), 3.0, 512);
    weights[which] = lineWeights(sigma, r, false);
    of[which] = sigma;
  }
  return weights[which];
}

// A row of n values blurred along itself into out, the ends repeated (a
// copy when sigma ≤ 0.05).
void blurRow(const float* values, int n, float sigma, int which, float* out) {
  if (!(sigma > 0.05f)) {
    std::memcpy(out, values, sizeof(float) * std::size_t(n));
    return;
  }
  const std::vector<float>& w = blurWeights(sigma, which);
  const int r = int(w.size() / 2);
  thread_local std::vector<float> line;
  line.resize(std::size_t(n + 2 * r));
  std::fill(line.begin(), line.begin() + r, values[0]);
  std::memcpy(line.data() + r, values, sizeof(float) * std::size_t(n));
  std::fill(line.begin() + r + n, line.end(), values[n - 1]);
  lineTaps(line.data(), n, w, out);
}

// Row y of a plane blurred down its column, rows clamped to the texture;
// `offset` picks the plane. Without a blur, the row itself.
const float* blurColumn(const Tex& src, int y, std::size_t offset, int n, float sigma, int which,
                        float* out) {
  if (!(sigma > 0.05f)) return planes(src, y) + offset;
  columnTaps(src, y, offset, n, blurWeights(sigma, which), out);
  return out;
}

void sourceKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SourceBlock& u = args.uniform<SourceBlock>(3);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height || x1 <= x0) return;
  const int width = src.width;
  x1 = std::min(x1, width);
  int qy = y, lo = 0, hi = width - 1;
  if (u.frame) {
    lo = std::clamp(u.rect[0], 0, width - 1);
    hi = std::max(lo, std::clamp(u.rect[2], 0, width - 1));
    const int top = std::clamp(u.rect[1], 0, src.height - 1);
    qy = std::clamp(y, top, std::max(top, std::clamp(u.rect[3], 0, src.height - 1)));
  }
  // The whole row's display colours (the blur reads along it): straight
  // colours first, then the curve over all of them in one loop.
  const std::size_t m = std::size_t(width);
  const int count = u.source == 1 ? 3 : 1;
  thread_local std::vector<float> colour, alpha, value;
  colour.resize(3 * m);
  alpha.resize(m);
  value.resize(std::size_t(count) * m);
  // straightColour over the row, in loops without branches, the channels
  // as planes: texels left and right of the frame repeat its edge.
  float* red = colour.data();
  float* green = red + m;
  float* blue = green + m;
  const float4* row = src.row(qy);
  const auto straight = [&](int x, float4 raw) {
    const bool keep = !(raw.w <= 1e-6f);
    const std::size_t i = std::size_t(x);
    red[i] = keep ? raw.x / raw.w : 0.0f;
    green[i] = keep ? raw.y / raw.w : 0.0f;
    blue[i] = keep ? raw.z / raw.w : 0.0f;
    alpha[i] = keep ? raw.w : 0.0f;
  };
  for (int x = 0; x < lo; ++x)
    straight(x, row[lo]);
  for (int x = lo; x <= hi; ++x)
    straight(x, row[x]);
  for (int x = hi + 1; x < width; ++x)
    straight(x, row[hi]);
  if (u.source == 2) {
    std::memcpy(value.data(), alpha.data(), sizeof(float) * m);
  } else {
    encodeDisplay(colour.data(), 3 * m);
    // toDisplay gives 0 for what it does not keep, whatever the curve of 0.
    const auto channel = [&](const float* c, std::size_t i) {
      const float a = alpha[i], v = c[i];
      const float kept = a > 0.0f ? v : 0.0f;
      const float low = kept > 0.0f ? kept : 0.0f; // NaN as 0
      return (low < 1.0f ? low : 1.0f) * a;
    };
    if (u.source == 0) {
      for (std::size_t i = 0; i < m; ++i)
        value[i] = k::luma709({channel(red, i), channel(green, i), channel(blue, i)});
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        value[i] = channel(red, i);
        value[m + i] = channel(green, i);
        value[2 * m + i] = channel(blue, i);
      }
    }
  }
  thread_local std::vector<float> blurred;
  blurred.resize(m);
  for (int b = 0; b < std::clamp(u.blurs, 1, 2); ++b) {
    float* out = planes(args, 1 + b, y);
    for (int c = 0; c < count; ++c) {
      blurRow(&value[std::size_t(c) * m], width, u.sigma[b], b, blurred.data());
      std::memcpy(out + std::size_t(c) * m + std::size_t(x0), blurred.data() + x0,
                  sizeof(float) * std::size_t(x1 - x0));
    }
  }
}

// Bilinear read of a plane at texel coordinates (centres at +0.5), the
// edges repeated, rows kept within [rowLo, rowHi] (the rows at hand; only a
// direction that is not a number reaches past them, and it reads NaN
// whatever it reads). `rows[y]` is row y's plane.
[[gnu::always_inline]] inline float bilinear(const float* const* rows, int width, int height,
                                             int rowLo, int rowHi, float ux, float uy) {
  const float fx = ux - 0.5f, fy = uy - 0.5f;
  const float bx = k::floorFast(fx), by = k::floorFast(fy);
  const float wx = fx - bx, wy = fy - by;
  const int x = gpu::cpu::toI32(bx), y = gpu::cpu::toI32(by);
  const int xa = std::clamp(x, 0, width - 1), xb = std::clamp(x + 1, 0, width - 1);
  const int ya = std::clamp(std::clamp(y, 0, height - 1), rowLo, rowHi);
  const int yb = std::clamp(std::clamp(y + 1, 0, height - 1), rowLo, rowHi);
  const float* r0 = rows[ya];
  const float* r1 = rows[yb];
  return gpu::cpu::mix(gpu::cpu::mix(r0[xa], r0[xb], wx), gpu::cpu::mix(r1[xa], r1[xb], wx), wy);
}

// Scharr's gradient of one channel's row (t, mid and b: the rows above, at
// and below it, each readable one value past either end) and its strength.
void scharrRow(const float* __restrict t, const float* __restrict mid, const float* __restrict b,
               std::size_t w, float gain, float* __restrict gx, float* __restrict gy,
               float* __restrict m) {
  for (std::size_t x = 0; x < w; ++x) {
    const float tl = t[x - 1], tc = t[x], tr = t[x + 1], ml = mid[x - 1], mr = mid[x + 1],
                bl = b[x - 1], bc = b[x], br = b[x + 1];
    const float sx = ((tr + br - tl - bl) * 3.0f + (mr - ml) * 10.0f) / 16.0f;
    const float sy = ((bl + br - tl - tr) * 3.0f + (bc - tc) * 10.0f) / 16.0f;
    gx[x] = sx;
    gy[x] = sy;
    m[x] = std::sqrt(sx * sx + sy * sy) * gain;
  }
}

// Gradient and Canny for the rows [y0, y1): the blurred rows, Scharr's
// gradient per channel (the strongest channel gives the direction), then
// the line above the threshold or the suppressed, doubly thresholded
// maximum along the direction.
void gradientBand(const KernelArgs& args, const GradientBlock& u, int y0, int y1) {
  const Tex src = Tex::of(args, 0);
  const int width = src.width, height = src.height;
  const std::size_t w = std::size_t(width), stride = w + 2;
  const int count = std::clamp(u.planes, 1, 3);
  const bool canny = u.mode == 1;
  // NMS reads the gradient up to two rows away, the gradient the blurred
  // rows next to its own.
  const int g0 = canny ? std::max(y0 - 2, 0) : y0, g1 = canny ? std::min(y1 + 2, height) : y1;
  const int b0 = std::max(g0 - 1, 0), b1 = std::min(g1 + 1, height);
  thread_local std::vector<float> blurred, column, mag, dirX, dirY;
  // Blurred rows with one repeated value at each end, for the neighbours.
  blurred.resize(std::size_t(b1 - b0) * std::size_t(count) * stride);
  column.resize(w);
  for (int y = b0; y < b1; ++y)
    for (int c = 0; c < count; ++c) {
      float* row = &blurred[(std::size_t(y - b0) * std::size_t(count) + std::size_t(c)) * stride];
      const float* v = blurColumn(src, y, std::size_t(c) * w, width, u.sigma[0], 0, column.data());
      std::memcpy(row + 1, v, sizeof(float) * w);
      row[0] = row[1];
      row[w + 1] = row[w];
    }
  const auto blurredRow = [&](int y, int c) {
    y = std::clamp(y, 0, height - 1);
    return &blurred[(std::size_t(y - b0) * std::size_t(count) + std::size_t(c)) * stride] + 1;
  };
  const std::size_t rows = std::size_t(g1 - g0);
  mag.resize(rows * w);
  dirX.resize(rows * w);
  dirY.resize(rows * w);
  thread_local std::vector<float> gxs, gys, ms;
  gxs.resize(3 * w);
  gys.resize(3 * w);
  ms.resize(3 * w);
  const float gain = u.gain, threshold = u.threshold;
  const float scaleLine = u.strength, below = gpu::cpu::max(1.0f - threshold, 0.001f);
  for (int y = g0; y < g1; ++y) {
    for (int c = 0; c < count; ++c) {
      const float* t = blurredRow(y - 1, c);
      const float* mid = blurredRow(y, c);
      const float* b = blurredRow(y + 1, c);
      scharrRow(t, mid, b, w, gain, &gxs[std::size_t(c) * w], &gys[std::size_t(c) * w],
                &ms[std::size_t(c) * w]);
    }
    const std::size_t at = std::size_t(y - g0) * w;
    float* outMag = &mag[at];
    float* outX = &dirX[at];
    float* outY = &dirY[at];
    if (count == 3) {
      // The channel with the strongest edge: red, unless green is above red
      // and not below blue, or blue above both.
      for (std::size_t x = 0; x < w; ++x) {
        const float m0 = ms[x], m1 = ms[w + x], m2 = ms[2 * w + x];
        std::size_t k = 0;
        if (m1 > m0 && m1 >= m2)
          k = 1;
        else if (m2 > m0 && m2 > m1)
          k = 2;
        outMag[x] = ms[k * w + x];
        outX[x] = gxs[k * w + x];
        outY[x] = gys[k * w + x];
      }
    } else {
      std::memcpy(outMag, ms.data(), sizeof(float) * w);
      std::memcpy(outX, gxs.data(), sizeof(float) * w);
      std::memcpy(outY, gys.data(), sizeof(float) * w);
    }
    if (!canny) {
      float* out = planes(args, 2, y);
      for (std::size_t x = 0; x < w; ++x)
        out[x] = gpu::cpu::clamp((outMag[x] - threshold) * scaleLine / below, 0.0f, 1.0f);
      continue;
    }
    // The direction's length is 1 / gain.
    for (std::size_t x = 0; x < w; ++x) {
      const float inv = 1.0f / gpu::cpu::max(outMag[x], 1e-6f);
      outX[x] *= inv;
      outY[x] *= inv;
    }
  }
  if (!canny) return;
  thread_local std::vector<const float*> magRows;
  magRows.resize(std::size_t(height));
  for (int y = g0; y < g1; ++y)
    magRows[std::size_t(y)] = &mag[std::size_t(y - g0) * w];
  for (int y = y0; y < y1; ++y) {
    float* out = planes(args, 2, y);
    const std::size_t at = std::size_t(y - g0) * w;
    const float cy = float(y) + 0.5f;
    for (int x = 0; x < width; ++x) {
      const float g = mag[at + std::size_t(x)];
      float v = 0;
      if (g >= u.low) {
        const float cx = float(x) + 0.5f;
        const float dx = dirX[at + std::size_t(x)], dy = dirY[at + std::size_t(x)];
        const float ahead = bilinear(magRows.data(), width, height, g0, g1 - 1, cx + dx, cy + dy);
        const float behind = bilinear(magRows.data(), width, height, g0, g1 - 1, cx - dx, cy - dy);
        if (g >= ahead && g > behind) v = g >= u.high ? 1.0f : 0.5f;
      }
      out[x] = v;
    }
  }
}

// Line Art for the rows [y0, y1): the fine and coarse blurs, their extended
// difference per channel, inked where the darkest channel falls below the
// threshold.
void xdogBand(const KernelArgs& args, const GradientBlock& u, int y0, int y1) {
  const Tex fine = Tex::of(args, 0), coarse = Tex::of(args, 1);
  const int width = fine.width;
  const std::size_t w = std::size_t(width);
  const int count = std::clamp(u.planes, 1, 3);
  thread_local std::vector<float> columnA, columnB, least;
  columnA.resize(w);
  columnB.resize(w);
  least.resize(w);
  const float keep = 1.0f + u.sharpness;
  for (int y = y0; y < y1; ++y) {
    // min(red, min(green, blue)): the channels taken blue, green, red.
    for (int c = count - 1; c >= 0; --c) {
      const float* a =
          blurColumn(fine, y, std::size_t(c) * w, width, u.sigma[0], 0, columnA.data());
      const float* b =
          blurColumn(coarse, y, std::size_t(c) * w, width, u.sigma[1], 1, columnB.data());
      const bool first = c == count - 1;
      for (std::size_t x = 0; x < w; ++x) {
        const float d = a[x] * keep - b[x] * u.sharpness;
        least[x] = first ? d : gpu::cpu::min(d, least[x]);
      }
    }
    float* out = planes(args, 2, y);
    for (std::size_t x = 0; x < w; ++x) {
      const float v = least[x];
      const float paper =
          v < u.lineThreshold ? 1.0f + std::tanh(u.softness * (v - u.lineThreshold)) : 1.0f;
      out[x] = gpu::cpu::clamp(1.0f - paper, 0.0f, 1.0f);
    }
  }
}

void gradientKernel(const KernelArgs& args, std::uint32_t, std::uint32_t band) {
  const GradientBlock& u = args.uniform<GradientBlock>(3);
  const Tex src = Tex::of(args, 0);
  const int y0 = int(band) * kBand;
  if (y0 >= src.height || src.width <= 0) return;
  const int y1 = std::min(y0 + kBand, src.height);
  if (u.mode == 2)
    xdogBand(args, u, y0, y1);
  else
    gradientBand(args, u, y0, y1);
}

// The texels one invocation of "edge-hysteresis" decides: a square tile.
constexpr int kHysteresisTile = 128;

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
  // The region's texels as strong, weak or neither, read once.
  enum : std::uint8_t { kNone = 0, kWeak = 1, kStrong = 2, kReached = 4 };
  thread_local std::vector<std::uint8_t> kind;
  thread_local std::vector<std::uint16_t> depth;
  thread_local std::vector<int> queue;
  kind.resize(std::size_t(rw) * std::size_t(rh));
  queue.clear();
  const auto kindOf = [](float v) {
    return std::uint8_t((v > 0.75f) * kStrong + (v > 0.25f && v < 0.75f) * kWeak);
  };
  bool strong = false;
  for (int y = ry0; y < ry1; ++y) {
    std::uint8_t* row = &kind[std::size_t(y - ry0) * std::size_t(rw)] - rx0;
    std::uint8_t any = 0;
    if (u.packed) {
      const float* v = planes(src, y);
      for (int x = rx0; x < rx1; ++x)
        any |= row[x] = kindOf(v[x]);
    } else {
      for (int x = rx0; x < rx1; ++x)
        any |= row[x] = kindOf(src.at(x, y).x);
    }
    strong = strong || (any & kStrong);
  }
  // The strong texels, eight kinds at a time past those without one.
  constexpr std::uint64_t kAnyStrong = 0x0202020202020202u;
  std::size_t i = 0;
  for (; strong && i + 8 <= kind.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, &kind[i], sizeof eight);
    if (!(eight & kAnyStrong)) continue;
    for (std::size_t j = i; j < i + 8; ++j)
      if (kind[j] == kStrong) queue.push_back(int(j));
  }
  for (; strong && i < kind.size(); ++i)
    if (kind[i] == kStrong) queue.push_back(int(i));
  if (!queue.empty() && n > 0) {
    depth.resize(kind.size());
    for (const int i : queue)
      depth[std::size_t(i)] = 0;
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
          if (kind[std::size_t(j)] != kWeak) continue;
          kind[std::size_t(j)] = kReached;
          depth[std::size_t(j)] = std::uint16_t(d + 1);
          queue.push_back(j);
        }
    }
  }
  for (int y = tileY0; y < tileY1; ++y) {
    const std::uint8_t* row = &kind[std::size_t(y - ry0) * std::size_t(rw)] - rx0;
    const auto grown = [&](int x, float v) {
      v = row[x] == kReached ? 1.0f : v;
      return u.last ? (v > 0.75f ? 1.0f : 0.0f) : v;
    };
    if (u.packed) {
      const float* in = planes(src, y);
      float* out = planes(args, 1, y);
      for (int x = tileX0; x < tileX1; ++x)
        out[x] = grown(x, in[x]);
    } else {
      for (int x = tileX0; x < tileX1; ++x)
        args.row<float4>(1, y)[x] = {grown(x, src.at(x, y).x), 0, 0, 1};
    }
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
  float* out = planes(args, 1, y);
  // The blur along the row reads all of it.
  const int spanX0 = x0, spanX1 = x1;
  if (u.round > 0) x0 = 0, x1 = src.width;
  const auto inside = [&](int x, int yy) {
    if (x < 0 || yy < 0 || x >= src.width || yy >= src.height) return false;
    return !u.frame || (x >= u.rect[0] && x <= u.rect[2] && yy >= u.rect[1] && yy <= u.rect[3]);
  };
  const auto value = [&](int x, int yy) { return inside(x, yy) ? planes(src, yy)[x] : 0.0f; };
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
  const float* done = best.data();
  if (u.round > 0) {
    thread_local std::vector<float> rounded;
    rounded.resize(std::size_t(count));
    blurRow(best.data(), count, u.round, 0, rounded.data());
    done = rounded.data();
  }
  std::memcpy(out + spanX0, done + (spanX0 - x0), sizeof(float) * std::size_t(spanX1 - spanX0));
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
  // their colours back through the curve. Without the layer's colours a
  // texel's result depends on its coverage and line value alone, so a run
  // of texels that share both takes the first one's.
  const std::size_t m = std::size_t(x1 - x0);
  const float* lineRow = y < lines.height ? planes(lines, y) : nullptr;
  thread_local std::vector<float> rounded;
  if (lineRow && u.round > 0) {
    rounded.resize(std::size_t(lines.width));
    lineRow = blurColumn(lines, y, 0, lines.width, u.round, 0, rounded.data());
  }
  thread_local std::vector<float> colour, alpha, cover;
  thread_local std::vector<std::uint32_t> result;
  colour.resize(3 * m);
  alpha.resize(m);
  cover.resize(m);
  result.resize(m);
  const float4* layerRow = layer.row(y);
  if (u.output == 1) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = std::size_t(x - x0);
      alpha[i] = straightColour(layerRow[x], &colour[3 * i]) ? layerRow[x].w : 0.0f;
    }
  } else {
    for (int x = x0; x < x1; ++x) {
      const float a = layerRow[x].w;
      alpha[std::size_t(x - x0)] = a <= 1e-6f ? 0.0f : a;
    }
  }
  if (u.output == 1) encodeDisplay(colour.data(), 3 * m);
  std::size_t made = 0;
  float lastAlpha = 0, lastLine = 0;
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float cw = alpha[i];
    const float found = lineRow && x < lines.width ? lineRow[x] : 0.0f;
    if (u.output != 1 && made > 0 && std::memcmp(&cw, &lastAlpha, sizeof cw) == 0 &&
        std::memcmp(&found, &lastLine, sizeof found) == 0) {
      result[i] = std::uint32_t(made - 1);
      continue;
    }
    lastAlpha = cw;
    lastLine = found;
    float m1 = gpu::cpu::clamp(found, 0.0f, 1.0f);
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
    colour[3 * made] = rgb.x;
    colour[3 * made + 1] = rgb.y;
    colour[3 * made + 2] = rgb.z;
    cover[made] = A;
    result[i] = std::uint32_t(made++);
  }
  decodeDisplay(colour.data(), 3 * made);
  thread_local std::vector<float4> shown;
  shown.resize(m + made);
  float4* unique = shown.data() + m;
  for (std::size_t j = 0; j < made; ++j) {
    const float a = gpu::cpu::clamp(cover[j], 0.0f, 1.0f);
    unique[j] =
        gpu::cpu::withAlpha(float3{colour[3 * j], colour[3 * j + 1], colour[3 * j + 2]} * a, a);
  }
  for (std::size_t i = 0; i < m; ++i)
    shown[i] = unique[result[i]];
  // mix(shown, layer, blend), float by float.
  const float* from = reinterpret_cast<const float*>(shown.data());
  const float* raw = reinterpret_cast<const float*>(layer.row(y) + x0);
  float* to = reinterpret_cast<float*>(out + x0);
  const float keep = 1.0f - blend;
  for (std::size_t f = 0; f < 4 * m; ++f)
    to[f] = from[f] * keep + raw[f] * blend;
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto one = [](const char* label, std::size_t block, gpu::cpu::PixelKernel kernel) {
      addPixelKernel(label, {kSampled, kStorage, uniformSlot(block)}, kernel);
    };
    addPixelKernel("edge-source", {kSampled, kStorage, kStorage, uniformSlot(sizeof(SourceBlock))},
                   sourceKernel);
    const auto perTile = [](const char* label, std::uint32_t version,
                            std::vector<BindingSlot> bindings, gpu::cpu::InvocationKernel kernel) {
      gpu::cpu::KernelDef def;
      def.label = label;
      def.version = version;
      def.bindings = std::move(bindings);
      def.invocation = kernel; // one tile or band per invocation
      def.workgroupX = 1;
      def.workgroupY = 1;
      gpu::cpu::registerKernel(std::move(def));
    };
    perTile("edge-gradient", 2, {kSampled, kSampled, kStorage, uniformSlot(sizeof(GradientBlock))},
            gradientKernel);
    perTile("edge-hysteresis", 3, {kSampled, kStorage, uniformSlot(sizeof(HysteresisBlock))},
            hysteresisKernel);
    one("edge-dilate", sizeof(DilateBlock), dilateKernel);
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
    source_ =
        kernelPipeline(context, "// edge-source 2: blurred along rows, as planes", "edge-source");
    gradient_ = kernelPipeline(
        context, "// edge-gradient 2: Scharr with suppression or XDoG, in bands", "edge-gradient");
    hysteresis_ =
        kernelPipeline(context, "// edge-hysteresis 3: all rounds in one pass", "edge-hysteresis");
    dilate_ = kernelPipeline(context, "// edge-dilate 3: capped radius, one plane", "edge-dilate");
    composite_ = kernelPipeline(context, "// edge-composite 2: lines as a plane", "edge-composite");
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
    const std::int32_t sourceMode =
        std::int32_t(std::clamp<std::int64_t>(menuParam(e, "edge.source", 0), 0, 2));
    const double sigma = atLeast(numberParam(e, "edge.smoothing", 1.5), 0) * scale;
    // Line Art's fine sigma; its coarse one is 1.6 times as wide.
    const double sf = atLeast(numberParam(e, "edge.detail", 1), 0.3) * scale + sigma;

    // The source's channels blurred along the rows: into slot 0 (slot 1
    // holds Line Art's coarse blur).
    SourceBlock sourceBlock;
    sourceBlock.source = sourceMode;
    sourceBlock.frame = frame ? 1 : 0;
    std::copy(rect, rect + 4, sourceBlock.rect);
    sourceBlock.blurs = mode == 2 ? 2 : 1;
    sourceBlock.sigma[0] = float(mode == 2 ? sf : sigma);
    sourceBlock.sigma[1] = float(1.6 * sf);
    run(*context_, encoder, source_,
        {Binding(source), Binding(s0), Binding(s1), uniformBinding(*context_, sourceBlock)}, s0);

    // The blurs finished down the columns and the lines found, into slot 3.
    GradientBlock g;
    g.mode = mode;
    // The luminance and alpha sources have three equal channels.
    g.planes = sourceMode == 1 ? 3 : 1;
    g.sigma[0] = sourceBlock.sigma[0];
    g.sigma[1] = sourceBlock.sigma[1];
    g.threshold = float(clampTo(numberParam(e, "edge.threshold", 0.08), 0, 1));
    g.strength = float(atLeast(numberParam(e, "edge.strength", 2), 0));
    g.gain = float(std::max(sigma * 2.5066, 1.0));
    g.low = float(clampTo(numberParam(e, "edge.low", 0.05), 0, 1));
    g.high = std::max(float(clampTo(numberParam(e, "edge.high", 0.15), 0, 1)), g.low);
    g.sharpness = float(atLeast(numberParam(e, "edge.sharpness", 20), 0));
    g.lineThreshold = float(numberParam(e, "edge.lineThreshold", 0.02));
    g.softness = float(atLeast(numberParam(e, "edge.softness", 60), 0.1));
    dispatch(*context_, encoder, gradient_,
             {Binding(s0), Binding(s1), Binding(s3), uniformBinding(*context_, g)}, 1,
             groupsFor(h, kBand));
    wgpu::Texture lines = s3;
    if (mode == 1) {
      HysteresisBlock hb;
      hb.packed = 1;
      dispatch(*context_, encoder, hysteresis_,
               {Binding(s3), Binding(s4), uniformBinding(*context_, hb)},
               groupsFor(w, kHysteresisTile), groupsFor(h, kHysteresisTile));
      lines = s4;
    }

    const double t = atLeast(numberParam(e, "edge.thickness", 1), 0) * scale;
    DilateBlock d;
    d.radius = float(std::min(t > 1.05 ? (t - 1) * 0.5 : 0.0, double(kMaxDilateRadius)));
    d.frame = frame ? 1 : 0;
    std::copy(rect, rect + 4, d.rect);
    // Canny's lines are rounded by a blur of sigma 0.45, along the rows as
    // the dilation ends and down the columns as the composite begins.
    const float round = mode == 1 ? 0.45f : 0.0f;
    d.round = round;
    const wgpu::Texture dilated = lines == s3 ? s4 : s3;
    pass(encoder, dilate_, lines, dilated, d);
    lines = dilated;

    CompositeBlock c;
    setColor(c.line, colorParam(e, "edge.lineColor", {0, 0, 0, 1}));
    setColor(c.background, colorParam(e, "edge.background", {1, 1, 1, 1}));
    c.output = std::int32_t(std::clamp<std::int64_t>(menuParam(e, "edge.output", 0), 0, 2));
    c.invert = boolParam(e, "edge.invert", false) ? 1 : 0;
    c.blend = float(clampTo(numberParam(e, "edge.blend", 0), 0, 100) / 100);
    c.round = round;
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

  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline source_, gradient_, hysteresis_, dilate_, composite_;
};

} // namespace

std::unique_ptr<Effect> makeEdgeDetect(gpu::Context& context) {
  return std::make_unique<EdgeDetect>(context);
}

} // namespace tarn::effects
