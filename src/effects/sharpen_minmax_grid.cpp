// Sharpen, Invert, MinMax and Grid: small kernels on display-encoded values,
// so their look matches what a user sees.
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "effects/single_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using gpu::cpu::rgb;
using gpu::cpu::withAlpha;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

struct SharpenBlock {
  float amount = 0;
  float pad = 0;
  std::uint64_t generation = 0; // tells one dispatch's rows from another's
};
static_assert(sizeof(SharpenBlock) == 16);

struct InvertBlock {
  std::int32_t channel = 0;
  std::int32_t pad[3] = {};
};
static_assert(sizeof(InvertBlock) == 16);

struct MinMaxBlock {
  std::int32_t horizontal = 1;
  std::int32_t dilate = 1;
  std::int32_t shape = 0;
  std::int32_t displayIn = 0; // the source already holds premultiplied display values
  float radius = 0;
  std::int32_t displayOut = 0; // write premultiplied display values for the other axis
  float pad[2] = {};
};
static_assert(sizeof(MinMaxBlock) == 32);

struct CircleBlock {
  std::int32_t dilate = 1;
  std::int32_t displayIn = 0; // the source already holds premultiplied display values
  std::int32_t pad[2] = {};
  float rx = 0, ry = 0;
  float pad1[2] = {};
};
static_assert(sizeof(CircleBlock) == 32);

struct GridBlock {
  float origin[2] = {};
  float layer[2] = {};
  float anchor[2] = {};
  float cell[2] = {};
  float color[4] = {};
  float border = 0;
  float feather = 0;
  std::int32_t invert = 0;
  std::int32_t gridOnly = 0;
};
static_assert(sizeof(GridBlock) == 64);

struct DisplayBlock {
  std::int32_t premultiplied = 0;
  std::int32_t pad[3] = {};
};
static_assert(sizeof(DisplayBlock) == 16);

// Work texels to display values once, for passes that read each texel
// several times: straight, or premultiplied.
void displayKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DisplayBlock& u = args.uniform<DisplayBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  if (x1 <= x0 || y >= src.height) return;
  if (u.premultiplied)
    img::displayPremultipliedRow(src.row(y) + x0, out + x0, x1 - x0);
  else
    img::toDisplayRow(src.row(y) + x0, out + x0, x1 - x0);
}

// The display rows a thread converted last, for its next rows: a row is read
// by the three output rows around it, and a thread's rows come in order.
// Rows are kept as planes (red, green, blue, alpha, `stride` floats apart)
// with the edge values repeated one column past each end, as sharpenRow
// reads them.
struct DisplayRows {
  std::uint64_t generation = 0;
  int y[3] = {-1, -1, -1};
  std::vector<float> row[3];
  int next = 0;

  static std::size_t strideFor(int width) { return std::size_t(width) + 2 + 16; }

  // Row yy of src as straight display values (toDisplayPlanes), converted
  // unless this dispatch's copy is at hand; keepA and keepB are rows the
  // caller still reads. The result points at column 0 of the red plane.
  const float* get(const Tex& src, std::uint64_t dispatch, int yy, int keepA, int keepB) {
    if (generation != dispatch) {
      generation = dispatch;
      y[0] = y[1] = y[2] = -1;
    }
    for (int s = 0; s < 3; ++s)
      if (y[s] == yy) return row[s].data() + 1;
    int slot = next;
    while (y[slot] >= 0 && (y[slot] == keepA || y[slot] == keepB))
      slot = (slot + 1) % 3;
    next = (slot + 1) % 3;
    const std::size_t w = std::size_t(src.width), stride = strideFor(src.width);
    row[slot].resize(4 * stride);
    float* p = row[slot].data() + 1;
    img::toDisplayPlanes(src.row(yy), src.width, p, p + stride, p + 2 * stride, p + 3 * stride,
                         img::Curves::Tabled);
    for (int c = 0; c < 4; ++c) {
      float* plane = p + std::size_t(c) * stride;
      plane[-1] = plane[0];
      plane[w] = plane[w - 1];
    }
    y[slot] = yy;
    return p;
  }
};

void sharpenKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SharpenBlock& u = args.uniform<SharpenBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  const int n = x1 - x0;
  if (n <= 0) return;
  if (!(u.amount > 0)) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  // Display planes of the rows above, at and below, the edges repeated.
  const int up = std::max(y - 1, 0), down = std::min(y + 1, src.height - 1);
  thread_local DisplayRows rows;
  img::SharpenPlanes planes;
  planes.here = rows.get(src, u.generation, y, up, down);
  planes.above = rows.get(src, u.generation, up, y, down);
  planes.below = rows.get(src, u.generation, down, y, up);
  planes.stride = DisplayRows::strideFor(src.width);
  img::sharpenRow(planes, src.row(y), x0, x1, u.amount, out);
}

void invertKernel(const KernelArgs& args, int y, int x0, int x1) {
  const InvertBlock& u = args.uniform<InvertBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  const int n = x1 - x0;
  if (n <= 0) return;
  // Display planes, each inverted channel in vector registers.
  thread_local std::vector<float> planes;
  planes.resize(4 * std::size_t(n));
  float* r = planes.data();
  float* g = r + n;
  float* b = g + n;
  float* a = b + n;
  img::toDisplayPlanes(src.row(y) + x0, n, r, g, b, a);
  const auto invert = [n](float* p) {
    for (int i = 0; i < n; ++i)
      p[i] = gpu::cpu::max(1.0f - p[i], 0.0f);
  };
  if (u.channel == 4) {
    for (int i = 0; i < n; ++i)
      a[i] = 1 - clamp(a[i], 0.0f, 1.0f);
  } else {
    if (u.channel == 0 || u.channel == 1) invert(r);
    if (u.channel == 0 || u.channel == 2) invert(g);
    if (u.channel == 0 || u.channel == 3) invert(b);
  }
  img::fromDisplayPlanes(r, g, b, a, n, out + x0);
}

float4 fromExtreme(float4 e) {
  if (!(e.w > 1e-6f)) return {};
  return img::fromDisplay(withAlpha(rgb(e) / e.w, e.w));
}

float shapeWeight(int shape, float radius, int d) {
  const float fd = float(d);
  switch (shape) {
  case 1:
    return clamp(1 - fd / (radius + 1), 0.0f, 1.0f);
  case 2: {
    const float sigma = gpu::cpu::max(radius * 0.5f, 0.5f);
    const float q = fd / sigma;
    return std::exp(-0.5f * q * q);
  }
  default: // Box: the last texel partly, so the radius moves smoothly
    return clamp(radius - fd + 1, 0.0f, 1.0f);
  }
}

// Premultiplied display values of columns x0 … x1 − 1 of row y, transparent
// outside the picture; `converted` when the source holds them already.
void displayRow(const Tex& src, int y, int x0, int x1, float4* out, bool converted = false) {
  const int n = x1 - x0;
  if (y < 0 || y >= src.height) {
    std::fill(out, out + n, float4{});
    return;
  }
  const int in0 = std::clamp(x0, 0, src.width), in1 = std::clamp(x1, 0, src.width);
  std::fill(out, out + (in0 - x0), float4{});
  if (in1 > in0) std::memcpy(out + (in0 - x0), src.row(y) + in0, std::size_t(in1 - in0) * 16);
  std::fill(out + std::max(in1 - x0, in0 - x0), out + n, float4{});
  if (!converted) img::displayPremultipliedRow(out, out, n);
}

// e = the larger (or smaller) of e and the mix of own and other by w, lane by
// lane as img::max and img::min pick (a NaN mix keeps e).
template <bool Dilate>
void takeExtremes(float* e, const float* own, const float* other, float w, int n) {
  for (int i = 0; i < 4 * n; i += 4) {
    const k::V4 o = k::load4(own + i), t = k::load4(other + i), x = k::load4(e + i);
    const k::V4 v = o * (1.0f - w) + t * w;
    k::V4 picked;
    if constexpr (Dilate)
      picked = x > v ? x : v;
    else
      picked = x < v ? x : v;
    picked = v != v ? x : picked;
    std::memcpy(e + i, &picked, sizeof picked);
  }
}

// The farthest a Min/Max line reaches, in texels; a larger amount gives the
// same picture, so the layer grows no further either.
constexpr int kMaxMinMaxRadius = 2048;

void minMaxKernel(const KernelArgs& args, int y, int x0, int x1) {
  const MinMaxBlock& u = args.uniform<MinMaxBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  const int n = x1 - x0;
  if (n <= 0) return;
  if (!(u.radius > 0)) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  const bool dilate = u.dilate != 0;
  const int r = gpu::cpu::toI32(clamp(std::ceil(u.radius), 0.0f, float(kMaxMinMaxRadius)));
  const bool converted = u.displayIn != 0;
  thread_local std::vector<float4> own, extreme, line;
  own.resize(std::size_t(n));
  extreme.resize(std::size_t(n));
  if (u.horizontal) {
    // The row's own texels are the middle of the line.
    line.resize(std::size_t(n + 2 * r));
    displayRow(src, y, x0 - r, x1 + r, line.data(), converted);
    std::copy(line.begin() + r, line.begin() + r + n, own.begin());
  } else {
    displayRow(src, y, x0, x1, own.data(), converted);
    line.resize(std::size_t(n));
  }
  extreme = own;
  float* e = reinterpret_cast<float*>(extreme.data());
  const float* o = reinterpret_cast<const float*>(own.data());
  const auto take = [&](const float* t, float w) {
    if (dilate)
      takeExtremes<true>(e, o, t, w, n);
    else
      takeExtremes<false>(e, o, t, w, n);
  };
  // A tap that reads only outside the picture mixes every texel with
  // transparent black, own × (1 − w), which rises or falls with w alone: the
  // smallest and the largest of those weights stand for all such taps, so
  // the work follows the picture's size, not the radius.
  const int extent = u.horizontal ? src.width : src.height;
  const int at = u.horizontal ? x0 : y, last = u.horizontal ? x1 - 1 : y;
  float outsideLow = 2, outsideHigh = -1;
  for (int kk = -r; kk <= r; ++kk) {
    if (kk == 0) continue;
    const float w = shapeWeight(u.shape, u.radius, kk < 0 ? -kk : kk);
    if (!(w > 0)) continue;
    if (at + kk >= extent || last + kk < 0) {
      outsideLow = std::min(outsideLow, w);
      outsideHigh = std::max(outsideHigh, w);
      continue;
    }
    const float4* other = line.data() + (r + kk);
    if (!u.horizontal) {
      const int yy = y + kk;
      // Converted rows inside the picture are read in place.
      if (converted && yy >= 0 && yy < src.height) {
        other = src.row(yy) + x0;
      } else {
        displayRow(src, yy, x0, x1, line.data(), converted);
        other = line.data();
      }
    }
    take(reinterpret_cast<const float*>(other), w);
  }
  if (outsideHigh > 0) {
    thread_local std::vector<float4> clear;
    clear.assign(std::size_t(n), float4{});
    take(reinterpret_cast<const float*>(clear.data()), outsideLow);
    take(reinterpret_cast<const float*>(clear.data()), outsideHigh);
  }
  if (u.displayOut) {
    // For the other axis: the display values its conversion would give back
    // from work texels (alpha at most 1, the straight colour at least 0),
    // without the curves' round trip.
    const float* e = reinterpret_cast<const float*>(extreme.data());
    float* o = reinterpret_cast<float*>(out + x0);
    for (int i = 0; i < n; ++i) {
      const k::V4 v = k::load4(e + 4 * i);
      const float w = v[3];
      k::V4 c{};
      if (w > 1e-6f) {
        const float a = w < 1.0f ? w : 1.0f;
        c = v / w;
        c = c > 0.0f ? c : k::V4{};
        c = c * a;
        c[3] = a;
      }
      std::memcpy(o + 4 * i, &c, sizeof c);
    }
    return;
  }
  // Extremes of premultiplied display values back to work texels.
  img::fromDisplayPremultipliedRow(extreme.data(), out + x0, n);
}

// Weight of the disc's tap (dx, dy): whole inside the ellipse of radii rx, ry,
// fading over a rim of about one texel outside it.
float circleWeight(float rx, float ry, float rim, int dx, int dy) {
  const float ex = rx == 0 ? 0.0f : float(dx) / rx, ey = ry == 0 ? 0.0f : float(dy) / ry;
  return clamp((1 - std::sqrt(ex * ex + ey * ey)) * rim + 1, 0.0f, 1.0f);
}

// The disc of one pair of radii, row by row: the chord of taps that count
// whole around dx = 0, and the taps that count partly. The chords are where
// the work lies, and the extreme over a chord is a windowed extreme of one
// source row, which costs the same whatever its width.
struct CircleShape {
  // A rim tap at dx, and at −dx as well when `pair`: the disc is symmetric,
  // so the two have the same weight.
  struct Tap {
    int dx;
    float w;
    bool pair;
  };
  float rx = -1, ry = -1;
  int ix = 0, iy = 0;
  std::vector<int> half;           // per dy + iy: the chord's half-width, −1 when none
  std::vector<std::size_t> rimEnd; // per dy + iy: end of that row's taps in `rim`
  std::vector<Tap> rim;

  void build(float x, float y) {
    rx = x;
    ry = y;
    ix = gpu::cpu::toI32(clamp(std::ceil(rx), 0.0f, 512.0f));
    iy = gpu::cpu::toI32(clamp(std::ceil(ry), 0.0f, 512.0f));
    const float e = gpu::cpu::max(gpu::cpu::min(rx, ry), 1.0f);
    half.assign(std::size_t(2 * iy + 1), -1);
    rimEnd.assign(std::size_t(2 * iy + 1), 0);
    rim.clear();
    for (int dy = -iy; dy <= iy; ++dy) {
      int h = -1;
      while (h < ix && !(circleWeight(rx, ry, e, h + 1, dy) < 1) &&
             !(circleWeight(rx, ry, e, -(h + 1), dy) < 1))
        ++h;
      half[std::size_t(dy + iy)] = h;
      // Every other tap that counts at all, whole ones included should the
      // weights not fall off evenly; dx and −dx weigh the same (only the
      // square of dx / rx counts), so they are kept as one pair.
      for (int dx = std::max(h + 1, 0); dx <= ix; ++dx) {
        const float w = circleWeight(rx, ry, e, dx, dy);
        if (w > 0) rim.push_back({dx, w, dx > 0});
      }
      rimEnd[std::size_t(dy + iy)] = rim.size();
    }
  }
};

// a = the larger (or smaller) of a and b, lane by lane; a NaN loses to a
// number on either side, as the shader's max and min.
template <bool Dilate> [[gnu::always_inline]] inline k::V4 extreme4(k::V4 a, k::V4 b) {
  k::V4 m;
  if constexpr (Dilate)
    m = a > b ? a : b;
  else
    m = a < b ? a : b;
  m = b != b ? a : m;
  return m;
}

// The running extremes of one block from its start (see windowExtremes).
template <bool Dilate>
[[gnu::always_inline]] inline void blockPrefixes(const float* seg, float* prefix, int start,
                                                 int end) {
  k::V4 p = k::load4(seg + 4 * start);
  std::memcpy(prefix + 4 * start, &p, sizeof p);
  for (int j = start + 1; j < end; ++j) {
    p = extreme4<Dilate>(p, k::load4(seg + 4 * j));
    std::memcpy(prefix + 4 * j, &p, sizeof p);
  }
}

// The suffixes of one block, each window's as it comes, with the prefix of
// the block its window ends in already known.
template <bool Dilate>
[[gnu::always_inline]] inline void blockSuffixes(const float* seg, int n, int h, float* acc,
                                                 const float* prefix, int start, int end) {
  k::V4 q{};
  for (int j = end - 1; j >= start; --j) {
    const k::V4 v = k::load4(seg + 4 * j);
    q = j == end - 1 ? v : extreme4<Dilate>(v, q);
    if (j >= n) continue;
    const k::V4 w = extreme4<Dilate>(q, k::load4(prefix + 4 * (j + 2 * h)));
    const k::V4 a = extreme4<Dilate>(k::load4(acc + 4 * j), w);
    std::memcpy(acc + 4 * j, &a, sizeof a);
  }
}

// The prefixes of C whole blocks from block b on, side by side.
template <bool Dilate, int C>
[[gnu::always_inline]] inline void prefixGroup(const float* seg, float* prefix, int block, int b) {
  const std::size_t step = 4 * std::size_t(block), at = std::size_t(b) * step;
  const float* s = seg + at;
  float* p = prefix + at;
  k::V4 run[C];
  for (int c = 0; c < C; ++c) {
    run[c] = k::load4(s + c * step);
    std::memcpy(p + c * step, &run[c], sizeof run[c]);
  }
  for (int j = 1; j < block; ++j)
    for (int c = 0; c < C; ++c) {
      run[c] = extreme4<Dilate>(run[c], k::load4(s + c * step + 4 * j));
      std::memcpy(p + c * step + 4 * j, &run[c], sizeof run[c]);
    }
}

// The suffixes of C whole blocks from block b on, side by side, each
// window taken as it comes (only those that start inside the row).
template <bool Dilate, int C>
[[gnu::always_inline]] inline void suffixGroup(const float* seg, int n, int h, float* acc,
                                               const float* prefix, int block, int b) {
  const std::size_t step = 4 * std::size_t(block), at = std::size_t(b) * step;
  const float* s = seg + at;
  const float* p = prefix + at + 4 * std::size_t(2 * h);
  float* a = acc + at;
  const int first = b * block;
  k::V4 run[C];
  for (int c = 0; c < C; ++c)
    run[c] = k::load4(s + c * step + 4 * (block - 1));
  for (int j = block - 1; j >= 0; --j)
    for (int c = 0; c < C; ++c) {
      const std::size_t i = c * step + 4 * std::size_t(j);
      if (j < block - 1) run[c] = extreme4<Dilate>(k::load4(s + i), run[c]);
      if (first + c * block + j >= n) continue;
      const k::V4 w = extreme4<Dilate>(run[c], k::load4(p + i));
      const k::V4 e = extreme4<Dilate>(k::load4(a + i), w);
      std::memcpy(a + i, &e, sizeof e);
    }
}

// acc[i] = extreme of acc[i] and of seg[i … i + 2h] for i < n (van Herk /
// Gil–Werman: running extremes from each block's start and to its end, a
// block being one window long, so any window is one suffix and one prefix).
// `prefix` holds n + 2h values of scratch.
//
// Each block's running extreme is a chain of steps that wait on each other:
// several blocks are run side by side so that their chains overlap. Every
// value is still found by the same steps in the same order.
template <bool Dilate>
[[gnu::always_inline]] inline void windowExtremes(const float* seg, int n, int h, float* acc,
                                                  float* prefix) {
  const int len = n + 2 * h, block = 2 * h + 1;
  // Whole blocks in groups of four, two or one, then the last, partial
  // block alone.
  const int whole = len / block;
  int b = 0;
  for (; b + 4 <= whole; b += 4)
    prefixGroup<Dilate, 4>(seg, prefix, block, b);
  for (; b + 2 <= whole; b += 2)
    prefixGroup<Dilate, 2>(seg, prefix, block, b);
  for (; b < whole; ++b)
    prefixGroup<Dilate, 1>(seg, prefix, block, b);
  if (whole * block < len) blockPrefixes<Dilate>(seg, prefix, whole * block, len);
  // Only the blocks that hold a window's start, each window taken once.
  const int starts = (n + block - 1) / block, wholeStarts = std::min(whole, starts);
  b = 0;
  for (; b + 4 <= wholeStarts; b += 4)
    suffixGroup<Dilate, 4>(seg, n, h, acc, prefix, block, b);
  for (; b + 2 <= wholeStarts; b += 2)
    suffixGroup<Dilate, 2>(seg, n, h, acc, prefix, block, b);
  for (; b < wholeStarts; ++b)
    suffixGroup<Dilate, 1>(seg, n, h, acc, prefix, block, b);
  if (wholeStarts < starts) blockSuffixes<Dilate>(seg, n, h, acc, prefix, wholeStarts * block, len);
}

// e = the larger (or smaller) of e and the mix of own and other by w, as
// takeExtremes, float by float so that the wider instruction sets take
// several texels at once.
template <bool Dilate>
[[gnu::always_inline]] inline void
takeExtremesFloats(float* __restrict e, const float* __restrict own, const float* __restrict other,
                   float w, int n) {
  const float keep = 1.0f - w;
  for (int i = 0; i < 4 * n; ++i) {
    const float x = e[i], v = own[i] * keep + other[i] * w;
    const float picked = Dilate ? (x > v ? x : v) : (x < v ? x : v);
    e[i] = v != v ? x : picked;
  }
}

// takeExtremesFloats for two taps of one weight: the mix rises and falls
// with the tap, so the extreme of the two mixes is the mix of the taps'
// extreme (a NaN tap, whose mix would keep e, loses to the other).
template <bool Dilate>
[[gnu::always_inline]] inline void
takeExtremesPair(float* __restrict e, const float* __restrict own, const float* __restrict one,
                 const float* __restrict other, float w, int n) {
  const float keep = 1.0f - w;
  for (int i = 0; i < 4 * n; ++i) {
    const float a = one[i], b = other[i];
    float t = Dilate ? (a > b ? a : b) : (a < b ? a : b);
    t = b != b ? a : t;
    const float x = e[i], v = own[i] * keep + t * w;
    const float picked = Dilate ? (x > v ? x : v) : (x < v ? x : v);
    e[i] = v != v ? x : picked;
  }
}

// Scratch of one row of the disc: n texels each of own, chords and
// extremes, n + 2 · ix of seg and prefix.
struct CircleScratch {
  float* own;
  float* chords;
  float* extremes;
  float4* seg;
  float* prefix;
};

template <bool Dilate>
[[gnu::always_inline]] inline void circleExtremes(const Tex& src, const CircleShape& shape,
                                                  bool converted, int y, int x0, int x1,
                                                  const CircleScratch& b) {
  const int n = x1 - x0, ix = shape.ix, iy = shape.iy;
  float* acc = b.chords;
  float* e = b.extremes;
  const float* o = b.own;
  const float* s = reinterpret_cast<const float*>(b.seg);
  std::size_t rimBegin = 0;
  for (int dy = -iy; dy <= iy; ++dy) {
    const std::size_t row = std::size_t(dy + iy);
    const int h = shape.half[row];
    const std::size_t rimEnd = shape.rimEnd[row];
    const int yy = y + dy;
    if (h < 0 && rimEnd == rimBegin) continue;
    displayRow(src, yy, x0 - ix, x1 + ix, b.seg, converted);
    if (h >= 0 && (yy < 0 || yy >= src.height)) {
      // A row outside the picture is transparent all along.
      for (int i = 0; i < n; ++i) {
        const k::V4 v = extreme4<Dilate>(k::load4(acc + 4 * i), k::V4{});
        std::memcpy(acc + 4 * i, &v, sizeof v);
      }
    } else if (h >= 0) {
      windowExtremes<Dilate>(s + 4 * (ix - h), n, h, acc, b.prefix);
    }
    for (std::size_t t = rimBegin; t < rimEnd; ++t) {
      const CircleShape::Tap tap = shape.rim[t];
      if (tap.pair)
        takeExtremesPair<Dilate>(e, o, s + 4 * (ix + tap.dx), s + 4 * (ix - tap.dx), tap.w, n);
      else
        takeExtremesFloats<Dilate>(e, o, s + 4 * (ix + tap.dx), tap.w, n);
    }
    rimBegin = rimEnd;
  }
  // Mixing by a whole weight rises and falls with the tap, so the extreme of
  // the chords' mixes is the mix of their extreme.
  takeExtremesFloats<Dilate>(e, o, acc, 1.0f, n);
}

// The disc's taps in each instruction set the processor may have: the same
// operations in the same order, more texels to an instruction.
#define TARN_CIRCLE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

TARN_CIRCLE_CLONES void circleDilate(const Tex& src, const CircleShape& shape, bool converted,
                                     int y, int x0, int x1, const CircleScratch& b) {
  circleExtremes<true>(src, shape, converted, y, x0, x1, b);
}

TARN_CIRCLE_CLONES void circleErode(const Tex& src, const CircleShape& shape, bool converted, int y,
                                    int x0, int x1, const CircleScratch& b) {
  circleExtremes<false>(src, shape, converted, y, x0, x1, b);
}

void circleRow(const Tex& src, const CircleShape& shape, bool converted, bool dilate, int y, int x0,
               int x1, float4* out) {
  const int n = x1 - x0, ix = shape.ix;
  thread_local std::vector<float4> own, chords, extremes, seg, prefix;
  own.resize(std::size_t(n));
  seg.resize(std::size_t(n + 2 * ix));
  prefix.resize(seg.size());
  displayRow(src, y, x0, x1, own.data(), converted);
  chords = own; // the centre tap lies on the middle chord
  extremes = own;
  const CircleScratch scratch{reinterpret_cast<float*>(own.data()),
                              reinterpret_cast<float*>(chords.data()),
                              reinterpret_cast<float*>(extremes.data()), seg.data(),
                              reinterpret_cast<float*>(prefix.data())};
  if (dilate)
    circleDilate(src, shape, converted, y, x0, x1, scratch);
  else
    circleErode(src, shape, converted, y, x0, x1, scratch);
  for (int i = 0; i < n; ++i)
    out[x0 + i] = fromExtreme(extremes[std::size_t(i)]);
}

// The disc's extremes in O(radius) a texel: each row of the disc is a chord
// of whole taps (a windowed extreme of one source row) and a few rim taps.
void minMaxCircleKernel(const KernelArgs& args, int y, int x0, int x1) {
  const CircleBlock& u = args.uniform<CircleBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  const float rx = gpu::cpu::max(u.rx, 0.0f), ry = gpu::cpu::max(u.ry, 0.0f);
  thread_local CircleShape shape;
  if (shape.rx != rx || shape.ry != ry) shape.build(rx, ry);
  const bool converted = u.displayIn != 0;
  circleRow(src, shape, converted, u.dilate != 0, y, x0, x1, out);
}

float gridDistance(float x, float anchor, float cell) {
  const float s = gpu::cpu::max(cell, 0.001f);
  const float m = (x - anchor) - std::floor((x - anchor) / s) * s;
  return gpu::cpu::min(m, s - m);
}

void gridKernel(const KernelArgs& args, int y, int x0, int x1) {
  const GridBlock& u = args.uniform<GridBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  x1 = std::min(x1, src.width);
  const int n = x1 - x0;
  if (n <= 0) return;
  const float cy = float(y) + 0.5f;
  const bool rowInside = cy >= u.origin[1] && cy < u.origin[1] + u.layer[1];
  thread_local std::vector<float4> row;
  row.resize(std::size_t(n));
  if (u.gridOnly)
    std::fill(row.begin(), row.end(), float4{});
  else
    img::displayPremultipliedRow(src.row(y) + x0, row.data(), n);
  const auto inside = [&](int x) {
    const float cx = float(x) + 0.5f;
    return rowInside && cx >= u.origin[0] && cx < u.origin[0] + u.layer[0];
  };
  for (int i = 0; i < n; ++i) {
    const int x = x0 + i;
    if (!inside(x)) continue;
    const float cx = float(x) + 0.5f;
    const float d = gpu::cpu::min(gridDistance(cx, u.anchor[0], u.cell[0]),
                                  gridDistance(cy, u.anchor[1], u.cell[1]));
    const float hw = u.border / 2;
    float cover = 1 - gpu::cpu::smoothstep(hw - 0.5f - u.feather / 2, hw + 0.5f + u.feather / 2, d);
    // A line thinner than a texel gets fainter, not wider.
    cover *= clamp(u.border, 0.0f, 1.0f);
    if (u.invert) cover = 1 - cover;
    const float a = clamp(cover * u.color[3], 0.0f, 1.0f);
    const float4 mixed = withAlpha(float3{u.color[0], u.color[1], u.color[2]} * a, a) +
                         row[std::size_t(i)] * (1 - a);
    row[std::size_t(i)] = mixed.w > 1e-6f ? withAlpha(rgb(mixed) / mixed.w, mixed.w) : float4{};
  }
  img::fromDisplayRow(row.data(), out + x0, n);
  for (int x = x0; x < x1; ++x)
    if (!inside(x)) out[x] = u.gridOnly ? float4{} : src.at(x, y);
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    img::registerPixel("display-values", {kSampled, kStorage, uniformSlot(sizeof(DisplayBlock))},
                       displayKernel);
    img::registerPixel("min-max", {kSampled, kStorage, uniformSlot(sizeof(MinMaxBlock))},
                       minMaxKernel);
    img::registerPixel("min-max-circle", {kSampled, kStorage, uniformSlot(sizeof(CircleBlock))},
                       minMaxCircleKernel);
  });
}

SharpenBlock sharpenBlock(const core::SceneEffect& e, double, const wgpu::Texture&) {
  // Every dispatch its own number, so no thread reads rows converted for
  // another picture.
  static std::atomic<std::uint64_t> dispatches{0};
  SharpenBlock block;
  block.amount = img::finite(img::atLeast(numberParam(e, "sharpen.amount", 0), 0) / 100);
  block.generation = ++dispatches;
  return block;
}

InvertBlock invertBlock(const core::SceneEffect& e, double, const wgpu::Texture&) {
  InvertBlock block;
  block.channel = img::menuClamped(e, "invert.channel", 0, 0, 4);
  return block;
}

struct MinMaxAmounts {
  double x = 0, y = 0;
};
MinMaxAmounts minMaxAmounts(const core::SceneEffect& e) {
  const auto read = [&](const char* key) {
    const double v = numberParam(e, key, 0);
    return std::isnan(v) ? 0.0 : v;
  };
  if (boolParam(e, "minMax.lock", true)) {
    const double a = read("minMax.amount");
    return {a, a};
  }
  return {read("minMax.amountX"), read("minMax.amountY")};
}

class MinMax final : public Effect {
public:
  explicit MinMax(gpu::Context& context) : context_(&context), pool_(context) {
    registerKernels();
    line_ = kernelPipeline(context, "// min-max 2: one axis, weighted extremes", "min-max");
    display_ =
        kernelPipeline(context, "// display-values 1: straight or premultiplied", "display-values");
    circle_ = kernelPipeline(context, "// min-max-circle 2: elliptic extremes, chord by chord",
                             "min-max-circle");
  }
  int padding(const core::SceneEffect& e, double scale) override {
    const MinMaxAmounts a = minMaxAmounts(e);
    // Only dilation grows the layer, and no further than the kernel reaches.
    const double reach = std::ceil(scale * std::max({0.0, a.x, a.y}));
    return core::saturateToInt32(std::min(reach, double(kMaxMinMaxRadius)));
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const MinMaxAmounts m = minMaxAmounts(e);
    const double a = m.x * scale, b = m.y * scale;
    if (!(std::fabs(a) >= 0.001) && !(std::fabs(b) >= 0.001)) {
      img::copyTexture(encoder, source, destination);
      return;
    }
    const std::int32_t filter = img::menuClamped(e, "minMax.filter", 0, 0, 3);
    if (filter == 3 && ((a >= 0) == (b >= 0))) {
      CircleBlock block;
      block.dilate = a + b > 0 ? 1 : 0;
      block.rx = img::finite(std::fabs(a));
      block.ry = img::finite(std::fabs(b));
      // Every source row is read once for each row of the disc: its display
      // values are worked out once beforehand.
      const wgpu::Texture shown = pool_.get(1, source.width(), source.height());
      DisplayBlock display;
      display.premultiplied = 1;
      img::pass(*context_, encoder, display_,
                {Binding(source), Binding(shown), uniformBinding(*context_, display)}, source);
      block.displayIn = 1;
      img::pass(*context_, encoder, circle_,
                {Binding(shown), Binding(destination), uniformBinding(*context_, block)}, source);
      return;
    }
    const wgpu::Texture between = pool_.get(0, source.width(), source.height());
    // With both axes at work the rows pass hand the columns display values
    // directly: no curve back to work texels and forth again in between.
    const bool handOver = img::finite(std::fabs(a)) > 0 && img::finite(std::fabs(b)) > 0;
    const auto axis = [&](double amount, bool horizontal, const wgpu::Texture& from,
                          const wgpu::Texture& to) {
      MinMaxBlock block;
      block.horizontal = horizontal ? 1 : 0;
      block.dilate = amount > 0 ? 1 : 0;
      block.shape = filter == 3 ? 0 : filter; // Circle with mixed signs runs as Box
      block.radius = img::finite(std::fabs(amount));
      block.displayOut = handOver && horizontal ? 1 : 0;
      block.displayIn = handOver && !horizontal ? 1 : 0;
      wgpu::Texture input = from;
      // Across rows every texel is read once per tap: its display value is
      // worked out once beforehand.
      if (!horizontal && block.radius > 0 && !handOver) {
        input = pool_.get(1, from.width(), from.height());
        DisplayBlock display;
        display.premultiplied = 1;
        img::pass(*context_, encoder, display_,
                  {Binding(from), Binding(input), uniformBinding(*context_, display)}, from);
        block.displayIn = 1;
      }
      img::pass(*context_, encoder, line_,
                {Binding(input), Binding(to), uniformBinding(*context_, block)}, from);
    };
    axis(a, true, source, between);
    axis(b, false, between, destination);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline line_, circle_, display_;
};

GridBlock gridBlock(const core::SceneEffect& e, double scale, const wgpu::Texture& source) {
  const int w = source.width(), h = source.height();
  GridBlock block;
  block.origin[0] = img::finite(img::layerPad(w, e.boundsWidth, scale));
  block.origin[1] = img::finite(img::layerPad(h, e.boundsHeight, scale));
  block.layer[0] = img::finite(e.boundsWidth * scale);
  block.layer[1] = img::finite(e.boundsHeight * scale);
  const core::Vec2 anchor = pointParam(e, "grid.anchor", img::boundsCentre(e));
  block.anchor[0] = img::finite(img::toTexelX(e, anchor.x, scale, w));
  block.anchor[1] = img::finite(img::toTexelY(e, anchor.y, scale, h));
  const core::Vec2 size = pointParam(e, "grid.size", {100, 100});
  block.cell[0] = img::finite(img::atLeast(size.x, 1) * scale);
  block.cell[1] = img::finite(img::atLeast(size.y, 1) * scale);
  const core::Color c = colorParam(e, "grid.color", {0, 0, 0, 1});
  block.color[0] = img::finite(c.r);
  block.color[1] = img::finite(c.g);
  block.color[2] = img::finite(c.b);
  block.color[3] = float(img::bounded(numberParam(e, "grid.opacity", 100) / 100, 0, 1, 0));
  block.border = img::finite(img::atLeast(numberParam(e, "grid.border", 2), 0) * scale);
  block.feather = img::finite(img::atLeast(numberParam(e, "grid.feather", 0), 0) * scale);
  block.invert = boolParam(e, "grid.invert", false) ? 1 : 0;
  block.gridOnly = menuParam(e, "grid.blend", 0) == 1 ? 1 : 0;
  return block;
}

} // namespace

extern const SinglePass kSharpenPass = singlePass<SharpenBlock, sharpenBlock>(
    "sharpen", "// sharpen 3: four neighbours in display values, rows converted by each thread",
    sharpenKernel);
extern const SinglePass kInvertPass = singlePass<InvertBlock, invertBlock>(
    "invert", "// invert 1: channels in display values", invertKernel);
extern const SinglePass kGridPass = singlePass<GridBlock, gridBlock>(
    "grid", "// grid 1: lines over the layer's bounds", gridKernel);

std::unique_ptr<Effect> makeMinMax(gpu::Context& context) {
  return std::make_unique<MinMax>(context);
}

} // namespace tarn::effects
