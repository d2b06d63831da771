#include "effects/blur_kernels.h"
#include "effects/effect_kit.h"

#include "core/base/isa.h"
#include "effects/blur_convolve.h"
#include "effects/blur_groups.h"
#include "effects/prelude.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <mutex>
#include <vector>

namespace tarn::effects::blur {

namespace {

using gpu::cpu::KernelDef;
using k::float2;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;
using gpu::cpu::BindingKind;
using gpu::cpu::TextureFormat;
using kit::kSampled;
using kit::kStorage;
using kit::uniformSlot;

using k::load4;
using k::toFloat4;
using k::V4;

float4& destination(const KernelArgs& args, int binding, int x, int y) {
  return args.row<float4>(binding, y)[x];
}

// The sums of one row's run of outputs. The window of source texels the
// run needs is read once, then each output sums its taps.
void gaussianRun(const GaussianBlock& u, const Tex& src, const float* w, int passWidth, int row,
                 int first, int count, float4* out) {
  const int step = std::max(u.step, 1);
  const int r = u.radius;
  const int start = first * step + u.origin - r;
  if (!u.readTurned) {
    convolveRow(reinterpret_cast<const float*>(src.row(row)), passWidth, u.repeatEdges != 0, start,
                count, step, r, w, reinterpret_cast<float*>(out));
    return;
  }
  // Turned, the window is gathered down a column of the picture, through
  // the edge rule at the ends.
  const int length = convolveWindowLength(count, step, r);
  thread_local std::vector<float4> window;
  window.resize(std::size_t(length));
  for (int i = 0; i < length; ++i) {
    int p = start + i;
    if (p < 0 || p >= passWidth) {
      if (!u.repeatEdges) {
        window[std::size_t(i)] = {};
        continue;
      }
      p = std::clamp(p, 0, passWidth - 1);
    }
    window[std::size_t(i)] = src.at(row, p);
  }
  convolveRun(reinterpret_cast<const float*>(window.data()), count, step, r, w,
              reinterpret_cast<float*>(out));
}

#if defined(__x86_64__)
bool hasWidest() {
  return core::isa() == core::Isa::Avx512;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
namespace widest {
// Lanes of four from a (two) then b (two), picked by `pick` as the shuffle
// instruction does.
template <int pick> inline __m512 lanes(__m512 a, __m512 b) {
  return __m512(__builtin_ia32_shuf_f32x4_mask(__v16sf(a), __v16sf(b), pick,
                                               __v16sf(_mm512_setzero_ps()), 0xffff));
}

// Four texels of each of four rows (`from`, rows `fromPitch` floats apart)
// stored turned: row i of `to` (rows `toPitch` floats apart) gets texel i of
// each. Moves only, so the bits stay.
void turn4(const float* from, std::size_t fromPitch, float* to, std::size_t toPitch) {
  const __m512 r0 = _mm512_loadu_ps(from), r1 = _mm512_loadu_ps(from + fromPitch);
  const __m512 r2 = _mm512_loadu_ps(from + 2 * fromPitch),
               r3 = _mm512_loadu_ps(from + 3 * fromPitch);
  const __m512 t0 = lanes<0x44>(r0, r1), t1 = lanes<0xEE>(r0, r1);
  const __m512 t2 = lanes<0x44>(r2, r3), t3 = lanes<0xEE>(r2, r3);
  _mm512_storeu_ps(to, lanes<0x88>(t0, t2));
  _mm512_storeu_ps(to + toPitch, lanes<0xDD>(t0, t2));
  _mm512_storeu_ps(to + 2 * toPitch, lanes<0x88>(t1, t3));
  _mm512_storeu_ps(to + 3 * toPitch, lanes<0xDD>(t1, t3));
}
} // namespace widest
#pragma GCC pop_options
#else
bool hasWidest() {
  return false;
}
#endif

// Rows handled by one invocation: sixteen turned rows fill four whole cache
// lines of each output row, so the turned stores touch a quarter of the pages.
constexpr int kRowGroup = 16;

// A workgroup's run of 256 output texels of a row, for a group of rows.
// The kernel is registered with one invocation per workgroup, so x counts
// runs.
void gaussian(const KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  if (y % kRowGroup != 0) return;
  const GaussianBlock& u = args.uniform<GaussianBlock>(2);
  const Tex src = Tex::of(args, 0);
  const int passWidth = u.readTurned ? src.height : src.width;
  const int rows = std::min<int>(u.readTurned ? src.width : src.height, int(args.invocationsY));
  const int row0 = int(y), first = int(x) * 256;
  const int count = std::min(256, u.cols - first);
  if (row0 >= rows || count <= 0 || passWidth <= 0) return;
  const int group = std::min(kRowGroup, rows - row0);
  const int outWidth = args.width(1), outHeight = args.height(1);
  const auto store = [&](int row, int o, float4 value) {
    const int dx = u.writeTurned ? row : o, dy = u.writeTurned ? o : row;
    if (dx >= 0 && dy >= 0 && dx < outWidth && dy < outHeight) destination(args, 1, dx, dy) = value;
  };
  const int step = std::max(u.step, 1);
  const int r = u.radius;
  if (r <= 0) {
    for (int row = row0; row < row0 + group; ++row)
      for (int j = 0; j < count; ++j) {
        const int p = (first + j) * step + u.origin;
        if (p >= 0 && p < passWidth)
          store(row, first + j, u.readTurned ? src.at(row, p) : src.at(p, row));
      }
    return;
  }
  if (args.bufferSize(3) < std::size_t(2 * r + 1) * sizeof(float)) return;
  const float* w = args.bufferData<const float>(3);
  if (passesInGroups(u.lanes)) {
    // Neighbouring rows summed side by side.
    GroupPass pass;
    pass.source = {reinterpret_cast<const float*>(src.base), 4 * src.stride, src.width, src.height};
    pass.out = reinterpret_cast<float*>(args.row<float4>(1, 0));
    pass.outPitch = 4 * Tex::of(args, 1).stride;
    pass.outWidth = outWidth;
    pass.outHeight = outHeight;
    pass.readTurned = u.readTurned != 0;
    pass.writeTurned = u.writeTurned != 0;
    pass.repeatEdges = u.repeatEdges != 0;
    pass.radius = r;
    pass.step = step;
    pass.origin = u.origin;
    pass.weights = w;
    pass.lanes = u.lanes;
    convolveGroup(pass, row0, group, first, count);
    return;
  }
  // Kept rows sit a little more than 4 KiB apart, so the turned reads below
  // do not all fall on one cache set.
  constexpr int kPitch = 260;
  thread_local std::vector<float4> results;
  results.resize(std::size_t(kRowGroup) * kPitch);
  // The next row's window is fetched while this row is summed.
  const int start = first * step + u.origin - r;
  const int from = std::clamp(start, 0, passWidth),
            to = std::clamp(start + convolveWindowLength(count, step, r), from, passWidth);
  for (int g = 0; g < group; ++g) {
    if (!u.readTurned && g + 1 < group) {
      const char* next = reinterpret_cast<const char*>(src.row(row0 + g + 1));
      for (int p = from; p < to; p += 4)
        __builtin_prefetch(next + std::size_t(p) * sizeof(float4));
    }
    gaussianRun(u, src, w, passWidth, row0 + g, first, count, results.data() + g * kPitch);
  }
  if (u.writeTurned) {
    // Turned, the group's rows are neighbours in each output row.
    const int across = std::clamp(outWidth - row0, 0, group);
    const int down = std::clamp(outHeight - first, 0, count);
    int j = 0;
#if defined(__x86_64__)
    if (across % 4 == 0 && hasWidest()) {
      // Four by four texels a time: one whole-register load per kept row,
      // one whole-register store per output row.
      float* base = reinterpret_cast<float*>(&destination(args, 1, row0, first));
      const std::size_t pitch = std::size_t(reinterpret_cast<const float*>(args.row<float4>(1, 1)) -
                                            reinterpret_cast<const float*>(args.row<float4>(1, 0)));
      for (; j + 4 <= down; j += 4)
        for (int g = 0; g < across; g += 4)
          widest::turn4(reinterpret_cast<const float*>(results.data() + g * kPitch + j),
                        4 * std::size_t(kPitch), base + std::size_t(j) * pitch + 4 * std::size_t(g),
                        pitch);
    }
#endif
    for (; j < down; ++j) {
      float4* d = &destination(args, 1, row0, first + j);
      for (int g = 0; g < across; ++g)
        d[g] = results[std::size_t(g * kPitch + j)];
    }
  } else {
    const int along = std::clamp(outWidth - first, 0, count);
    for (int g = 0; g < std::min(group, outHeight - row0); ++g)
      std::copy_n(results.data() + g * kPitch, along, &destination(args, 1, first, row0 + g));
  }
}

struct AxisWeights {
  int base = 0;
  int taps = 1; // 1 or 4
  float w[4] = {1, 0, 0, 0};
};

// Weights of the cubic through the samples at −1, 0, 1, 2 around a texel.
AxisWeights fillAxis(int p, int step, int margin) {
  AxisWeights a;
  step = std::max(step, 1);
  const int cell = p / step;
  a.base = cell + margin;
  const float t = float(p - cell * step) / float(step);
  if (step > 1 && t > 0) {
    a.taps = 4;
    a.base -= 1;
    a.w[0] = -t * (t - 1) * (t - 2) / 6;
    a.w[1] = (t + 1) * (t - 1) * (t - 2) / 2;
    a.w[2] = -(t + 1) * t * (t - 2) / 2;
    a.w[3] = (t + 1) * t * (t - 1) / 6;
  }
  return a;
}

// One texel's mix across: four sample columns (clamped into the samples)
// and their weights; a texel on a sample takes that column alone.
struct Across {
  int column[4] = {0, 0, 0, 0};
  float w[4] = {1, 0, 0, 0};
  bool single = true;
};

// Across a row the cubic's weights and columns are the same on every row:
// kept per thread for the last step, margin and sample width.
struct AcrossTable {
  int step = 0, margin = 0, samples = 0;
  std::vector<Across> texels;
};
const std::vector<Across>& acrossTable(int step, int margin, int samples, int width) {
  thread_local AcrossTable table;
  if (table.step != step || table.margin != margin || table.samples != samples ||
      table.texels.size() < std::size_t(width)) {
    table.texels.resize(std::max(table.texels.size(), std::size_t(width)));
    for (int x = 0; x < int(table.texels.size()); ++x) {
      const AxisWeights a = fillAxis(x, step, margin);
      Across& t = table.texels[std::size_t(x)];
      t.single = a.taps == 1;
      for (int i = 0; i < 4; ++i) {
        t.column[i] = std::clamp(a.base + (t.single ? 0 : i), 0, samples - 1);
        t.w[i] = a.w[i];
      }
    }
    table.step = step;
    table.margin = margin;
    table.samples = samples;
  }
  return table.texels;
}

// The column mix down the rows and the cubic across in sixteen-wide
// registers. Products and sums run in the same order in every lane, so they
// give the four-wide form's bits.
#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
namespace widest {
typedef float V16 __attribute__((vector_size(64)));
inline V16 load16(const float* p) {
  V16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// d = r0 w0 + r1 w1 + r2 w2 + r3 w3 over n floats.
void mixDown(const float* const rows[4], const float w[4], int n, float* d) {
  for (int i = 0; i < n; ++i)
    d[i] = rows[0][i] * w[0] + rows[1][i] * w[1] + rows[2][i] * w[2] + rows[3][i] * w[3];
}

// Cells c0 … c1 − 1 (a multiple of four of them) of a stepped row: texel
// c·step + p takes columns c + margin − 1 … c + margin + 2 of `d` (which
// starts at column `lo`) with the phase's weights, or column c + margin
// alone at phase 0. Four cells a register, each register's four texels
// stored to their places.
void mixAcross(const float* d, int lo, int step, int margin, const float (*phaseWeights)[4], int c0,
               int c1, float* out) {
  for (int c = c0; c < c1; c += 4) {
    const float* cols = d + 4 * std::size_t(c + margin - 1 - lo);
    const V16 a = load16(cols), b = load16(cols + 4), e = load16(cols + 8), f = load16(cols + 12);
    float* o = out + 4 * std::size_t(c) * std::size_t(step);
    const std::size_t stride = 4 * std::size_t(step);
    std::memcpy(o, &b, 16);
    std::memcpy(o + stride, reinterpret_cast<const float*>(&b) + 4, 16);
    std::memcpy(o + 2 * stride, reinterpret_cast<const float*>(&b) + 8, 16);
    std::memcpy(o + 3 * stride, reinterpret_cast<const float*>(&b) + 12, 16);
    for (int p = 1; p < step; ++p) {
      const float* w = phaseWeights[p];
      const V16 v = a * w[0] + b * w[1] + e * w[2] + f * w[3];
      float* q = o + 4 * std::size_t(p);
      std::memcpy(q, &v, 16);
      std::memcpy(q + stride, reinterpret_cast<const float*>(&v) + 4, 16);
      std::memcpy(q + 2 * stride, reinterpret_cast<const float*>(&v) + 8, 16);
      std::memcpy(q + 3 * stride, reinterpret_cast<const float*>(&v) + 12, 16);
    }
  }
}
} // namespace widest
#pragma GCC pop_options
#endif

void fill(const KernelArgs& args, int y, int x0, int x1) {
  const FillBlock& u = args.uniform<FillBlock>(2);
  const Tex samples = Tex::of(args, 0);
  if (samples.width <= 0 || samples.height <= 0 || x1 <= x0) return;
  float* out = reinterpret_cast<float*>(args.row<float4>(1, y));
  // The cubic is separable: the sample columns the span needs are first
  // mixed down the rows, then each texel mixes four of them across.
  const AxisWeights ay = fillAxis(y, u.stepY, u.marginY);
  const float* rows[4];
  for (int j = 0; j < ay.taps; ++j)
    rows[j] =
        reinterpret_cast<const float*>(samples.row(std::clamp(ay.base + j, 0, samples.height - 1)));
  const int stepX = std::max(u.stepX, 1);
  const int lo = std::clamp(x0 / stepX + u.marginX - 1, 0, samples.width - 1);
  const int hi = std::clamp((x1 - 1) / stepX + u.marginX + 2, 0, samples.width - 1);
  const bool widest = hasWidest();
  thread_local std::vector<float4> down;
  down.resize(std::size_t(hi - lo + 1));
  float* mixed = reinterpret_cast<float*>(down.data());
  // On a sample row the columns are that row's own.
  const float* d = ay.taps == 1 ? rows[0] + 4 * lo : mixed;
  if (ay.taps > 1 && widest) {
    const float* from[4] = {rows[0] + 4 * lo, rows[1] + 4 * lo, rows[2] + 4 * lo, rows[3] + 4 * lo};
    widest::mixDown(from, ay.w, 4 * (hi - lo + 1), mixed);
  } else if (ay.taps > 1) {
    for (int c = lo; c <= hi; ++c) {
      const std::size_t o = 4 * std::size_t(c);
      const V4 sum = load4(rows[0] + o) * ay.w[0] + load4(rows[1] + o) * ay.w[1] +
                     load4(rows[2] + o) * ay.w[2] + load4(rows[3] + o) * ay.w[3];
      std::memcpy(mixed + 4 * std::size_t(c - lo), &sum, sizeof sum);
    }
  }
  const std::vector<Across>& across = acrossTable(u.stepX, u.marginX, samples.width, x1);
  const auto column = [&](int c) { return load4(d + 4 * std::size_t(c - lo)); };
  const auto mixAt = [&](int x) {
    const Across& t = across[std::size_t(x)];
    const V4 sum = t.single ? column(t.column[0])
                            : column(t.column[0]) * t.w[0] + column(t.column[1]) * t.w[1] +
                                  column(t.column[2]) * t.w[2] + column(t.column[3]) * t.w[3];
    std::memcpy(out + 4 * std::size_t(x), &sum, sizeof sum);
  };
  // Whole cells whose four columns need no clamping go four at a time.
  int c0 = 0, c1 = 0;
  if (widest && stepX > 1 && stepX <= 32) {
    c0 = std::max((x0 + stepX - 1) / stepX, lo - u.marginX + 1);
    c1 = std::min(x1 / stepX, hi - u.marginX - 1);
    c1 = c1 > c0 ? c0 + (c1 - c0) / 4 * 4 : c0;
  }
  if (c1 > c0) {
    float phaseWeights[32][4];
    for (int p = 0; p < stepX && p < 32; ++p)
      for (int i = 0; i < 4; ++i)
        phaseWeights[p][i] = across[std::size_t(c0 * stepX + p)].w[i];
    for (int x = x0; x < c0 * stepX; ++x)
      mixAt(x);
    widest::mixAcross(d, lo, stepX, u.marginX, phaseWeights, c0, c1, out);
    for (int x = c1 * stepX; x < x1; ++x)
      mixAt(x);
    return;
  }
  for (int x = x0; x < x1; ++x)
    mixAt(x);
}

// One line (a row or a column) with a running sum: the cost does not depend
// on the radius. Columns are walked 64 at a time, row by row, so reads stay
// along rows; every line keeps its own sum in its own order.
void box(const KernelArgs& args, std::uint32_t x, std::uint32_t) {
  const BoxBlock& u = args.uniform<BoxBlock>(2);
  const Tex src = Tex::of(args, 0);
  const bool horizontal = u.horizontal != 0;
  const int group = horizontal ? 1 : 64;
  if (int(x) % group != 0) return;
  const int lines =
      std::min(horizontal ? src.height : src.width, horizontal ? args.height(1) : args.width(1));
  const int length = horizontal ? src.width : src.height;
  const int first = int(x);
  const int count = std::min(group, lines - first);
  if (count <= 0 || length <= 0) return;
  const bool repeat = u.edge == k::EDGE_REPEAT;
  const auto texel = [&](int j, std::int64_t i) -> float4 {
    if (i < 0 || i >= length) {
      if (!repeat) return {};
      i = i < 0 ? 0 : length - 1;
    }
    return horizontal ? src.at(int(i), first + j) : src.at(first + j, int(i));
  };
  const float radius = std::max(u.radius, 0.0f);
  const std::int64_t ri = std::int64_t(std::min(std::floor(radius), 1e9f));
  const float frac = radius - float(ri);
  const float norm = 1.0f / (2.0f * radius + 1.0f);

  // Taps outside the line are zero or the edge texel, counted rather than
  // walked, so a radius far past the line costs nothing more.
  float4 sums[64];
  const float left = float(std::max<std::int64_t>(0, std::min<std::int64_t>(ri, -1) + ri + 1));
  const float right =
      float(std::max<std::int64_t>(0, ri - std::max<std::int64_t>(-ri, length) + 1));
  for (int j = 0; j < count; ++j) {
    float4 sum{};
    for (std::int64_t i = std::max<std::int64_t>(-ri, 0);
         i <= std::min<std::int64_t>(ri, length - 1); ++i)
      sum += texel(j, i);
    if (repeat) sum += texel(j, 0) * left + texel(j, length - 1) * right;
    sums[j] = sum;
  }
  const auto step = [&](int i) {
    for (int j = 0; j < count; ++j) {
      float4& sum = sums[j];
      const float4 value = (sum + (texel(j, i - ri - 1) + texel(j, i + ri + 1)) * frac) * norm;
      if (horizontal)
        destination(args, 1, i, first + j) = value;
      else
        destination(args, 1, first + j, i) = value;
      sum += texel(j, i + ri + 1);
      sum -= texel(j, i - ri);
    }
  };
  // Where every tap lies inside the line the texels are read straight from
  // the rows, the same sums in the same order without the edge rule.
  const int inFirst = int(std::min<std::int64_t>(ri + 1, length));
  const int inEnd = int(std::clamp<std::int64_t>(length - ri - 1, inFirst, length));
  for (int i = 0; i < inFirst; ++i)
    step(i);
  if (horizontal) {
    const float* row = reinterpret_cast<const float*>(src.row(first));
    float* out = reinterpret_cast<float*>(args.row<float4>(1, first));
    V4 sum = load4(reinterpret_cast<const float*>(&sums[0]));
    for (int i = inFirst; i < inEnd; ++i) {
      const V4 before = load4(row + 4 * (i - ri - 1)), after = load4(row + 4 * (i + ri + 1));
      const V4 value = (sum + (before + after) * frac) * norm;
      std::memcpy(out + 4 * i, &value, sizeof value);
      sum += after;
      sum -= load4(row + 4 * (i - ri));
    }
    std::memcpy(reinterpret_cast<float*>(sums), &sum, sizeof sum);
  } else {
    float* acc = reinterpret_cast<float*>(sums);
    for (int i = inFirst; i < inEnd; ++i) {
      const float* before = reinterpret_cast<const float*>(src.row(int(i - ri - 1)) + first);
      const float* after = reinterpret_cast<const float*>(src.row(int(i + ri + 1)) + first);
      const float* leaving = reinterpret_cast<const float*>(src.row(int(i - ri)) + first);
      float* out = reinterpret_cast<float*>(args.row<float4>(1, i) + first);
      for (int c = 0; c < 4 * count; ++c) {
        out[c] = (acc[c] + (before[c] + after[c]) * frac) * norm;
        acc[c] += after[c];
        acc[c] -= leaving[c];
      }
    }
  }
  for (int i = inEnd; i < length; ++i)
    step(i);
}

float2 turn(float2 v, float c, float s) {
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}
float len2(float2 v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}
int tapCount(float reach) {
  return std::clamp(gpu::cpu::toI32(std::ceil(reach)) + 1, 1, 512);
}
// A display value premultiplied by its alpha, as the Stylized look sums it.
float4 displayPremultiplied(float4 tap) {
  const float4 d = k::toDisplay(tap);
  return gpu::cpu::withAlpha(gpu::cpu::rgb(d) * d.w, d.w);
}
float4 stylizedResult(float4 weighted, float weights) {
  const float alpha = weights > 0 ? weighted.w / weights : 0;
  const float3 straight = weighted.w > 1e-6f ? gpu::cpu::rgb(weighted) / weighted.w : float3{};
  return k::fromDisplay(gpu::cpu::withAlpha(straight, alpha));
}

void line(const KernelArgs& args, int y, int x0, int x1) {
  const LineBlock& u = args.uniform<LineBlock>(2);
  const Tex src = Tex::of(args, 0);
  const Tex map = Tex::of(args, 3);
  if (y >= src.height) return;
  const int edge = u.edge ? k::EDGE_REPEAT : k::EDGE_TRANSPARENT;
  const float2 centre{u.cx, u.cy}, dir{u.dirX, u.dirY};
  float4* out = args.row<float4>(1, y);
  for (int x = x0; x < std::min(x1, src.width); ++x) {
    const float2 c{float(x) + 0.5f, float(y) + 0.5f};
    float strength = 1;
    if (u.hasMap)
      strength = gpu::cpu::clamp(
          k::luma709(k::srgbEncode(gpu::cpu::rgb(k::loadEdge(map, x, y, k::EDGE_REPEAT)))), 0.0f,
          1.0f);
    const float len = u.length * strength, ang = u.angle * strength;
    const float2 rel = c - centre;
    const float reach = u.mode == 0 ? len : len2(rel) * std::fabs(ang);
    const int n = tapCount(reach);
    if (n <= 1) {
      out[x] = src.at(x, y);
      continue;
    }
    float4 sum{};
    float weights = 0;
    for (int i = 0; i < n; ++i) {
      const float t = float(i) / float(n - 1) - 0.5f;
      const float2 at = u.mode == 0 ? c + dir * (t * len)
                                    : centre + turn(rel, std::cos(t * ang), std::sin(t * ang));
      const float4 tap = k::sampleEdge(src, at, edge);
      if (u.stylized) {
        const float w = std::exp(-t * t / (2 * 0.22f * 0.22f));
        sum += displayPremultiplied(tap) * w;
        weights += w;
      } else {
        sum += tap;
      }
    }
    out[x] = u.stylized ? stylizedResult(sum, weights) : sum / float(n);
  }
}

// The average over one of the path's pieces centred on q.
float4 piece(const Tex& layer, const LineSplitBlock& u, float2 q) {
  const int edge = u.edge ? k::EDGE_REPEAT : k::EDGE_TRANSPARENT;
  const float2 centre{u.cx, u.cy}, dir{u.dirX, u.dirY};
  const float reach =
      u.mode == 0 ? u.length / u.parts : len2(q - centre) * std::fabs(u.angle) / u.parts;
  const int n = tapCount(reach);
  if (n <= 1) {
    const float4 tap = k::sampleEdge(layer, q, edge);
    return u.stylized ? displayPremultiplied(tap) : tap;
  }
  const float step = (1.0f / u.parts) / float(n - 1);
  float4 sum{};
  if (u.mode == 0) {
    for (int i = 0; i < n; ++i) {
      const float t = -0.5f / u.parts + float(i) * step;
      const float4 tap = k::sampleEdge(layer, q + dir * (t * u.length), edge);
      sum += u.stylized ? displayPremultiplied(tap) : tap;
    }
  } else {
    const float a0 = -0.5f * u.angle / u.parts;
    float2 rel = turn(q - centre, std::cos(a0), std::sin(a0));
    const float c = std::cos(step * u.angle), s = std::sin(step * u.angle);
    for (int i = 0; i < n; ++i) {
      const float4 tap = k::sampleEdge(layer, centre + rel, edge);
      sum += u.stylized ? displayPremultiplied(tap) : tap;
      rel = turn(rel, c, s);
    }
  }
  return sum / float(n);
}

void lineSplit(const KernelArgs& args, int y, int x0, int x1) {
  const LineSplitBlock& u = args.uniform<LineSplitBlock>(2);
  const Tex input = Tex::of(args, 0);
  const Tex layer = Tex::of(args, 3);
  float4* out = args.row<float4>(1, y);
  if (u.stage == 0) {
    for (int x = x0; x < x1; ++x)
      out[x] = piece(layer, u, {float(x) + 0.5f, float(y) + 0.5f});
    return;
  }
  const float2 centre{u.cx, u.cy}, dir{u.dirX, u.dirY};
  const int parts = std::max(gpu::cpu::toI32(u.parts), 1);
  const bool transparent = u.edge == 0;
  const float sc = std::cos(u.angle / u.parts), ss = std::sin(u.angle / u.parts);
  for (int x = x0; x < x1; ++x) {
    const float2 c{float(x) + 0.5f, float(y) + 0.5f};
    const float t0 = -0.5f + 0.5f / u.parts;
    float2 rel = turn(c - centre, std::cos(t0 * u.angle), std::sin(t0 * u.angle));
    float4 sum{};
    float weights = 0;
    for (int j = 0; j < parts; ++j) {
      const float t = -0.5f + (float(j) + 0.5f) / u.parts;
      float2 q;
      if (u.mode == 0) {
        q = c + dir * (t * u.length);
      } else {
        q = centre + rel;
        rel = turn(rel, sc, ss);
      }
      const float fx = k::floorFast(q.x - 0.5f), fy = k::floorFast(q.y - 0.5f);
      float4 value;
      if (fx >= 0 && fy >= 0 && fx + 1 < float(input.width) && fy + 1 < float(input.height)) {
        value = k::sampleEdge(input, q, k::EDGE_REPEAT);
      } else {
        const float half = 0.5f * (u.mode == 0 ? u.length / u.parts
                                               : len2(q - centre) * std::fabs(u.angle) / u.parts);
        const float outside =
            std::max({-q.x, q.x - float(input.width), -q.y, q.y - float(input.height)});
        value = transparent && outside > half + 1 ? float4{} : piece(layer, u, q);
      }
      const float w = u.stylized ? std::exp(-t * t / (2 * u.sigma * u.sigma)) : 1.0f;
      sum += value * w;
      weights += w;
    }
    out[x] = u.stylized ? stylizedResult(sum, weights) : sum / weights;
  }
}

void mapMix(const KernelArgs& args, int y, int x0, int x1) {
  const MapMixBlock& u = args.uniform<MapMixBlock>(7);
  const Tex levels[5] = {Tex::of(args, 0), Tex::of(args, 1), Tex::of(args, 2), Tex::of(args, 3),
                         Tex::of(args, 4)};
  const Tex map = Tex::of(args, 5);
  float4* out = args.row<float4>(6, y);
  const auto level = [&](int i, int x) {
    return k::loadEdge(levels[i], x, y, k::EDGE_TRANSPARENT);
  };
  for (int x = x0; x < x1; ++x) {
    const float4 m = k::loadEdge(map, x, y, k::EDGE_REPEAT);
    const float t = gpu::cpu::clamp(k::luma709(k::srgbEncode(gpu::cpu::rgb(m))), 0.0f, 1.0f) * 4.0f;
    if (u.nearest) {
      out[x] = level(std::clamp(gpu::cpu::toI32(gpu::cpu::round(t)), 0, 4), x);
      continue;
    }
    const int i = std::min(gpu::cpu::toI32(std::floor(t)), 3);
    out[x] = gpu::cpu::mix(level(i, x), level(i + 1, x), t - float(i));
  }
}

} // namespace

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    KernelDef g;
    g.label = "blur-gaussian";
    g.bindings = {kSampled,
                  kStorage,
                  uniformSlot(sizeof(GaussianBlock)),
                  {BindingKind::StorageBuffer, TextureFormat::Undefined, 4}};
    g.invocation = gaussian;
    g.workgroupX = 1; // a run of 256 texels is one call
    g.workgroupY = 1;
    gpu::cpu::registerKernel(g);

    KernelDef f;
    f.label = "blur-fill";
    f.bindings = {kSampled, kStorage, uniformSlot(sizeof(FillBlock))};
    f.pixel = fill;
    gpu::cpu::registerKernel(f);

    KernelDef b;
    b.label = "blur-box";
    b.bindings = {kSampled, kStorage, uniformSlot(sizeof(BoxBlock))};
    b.invocation = box;
    b.workgroupX = 64;
    b.workgroupY = 1;
    gpu::cpu::registerKernel(b);

    KernelDef l;
    l.label = "blur-line";
    l.bindings = {kSampled, kStorage, uniformSlot(sizeof(LineBlock)), kSampled};
    l.pixel = line;
    gpu::cpu::registerKernel(l);

    KernelDef s;
    s.label = "blur-line-split";
    s.bindings = {kSampled, kStorage, uniformSlot(sizeof(LineSplitBlock)), kSampled};
    s.pixel = lineSplit;
    gpu::cpu::registerKernel(s);

    KernelDef m;
    m.label = "blur-map-mix";
    m.bindings = {kSampled, kSampled, kSampled, kSampled,
                  kSampled, kSampled, kStorage, uniformSlot(sizeof(MapMixBlock))};
    m.pixel = mapMix;
    gpu::cpu::registerKernel(m);
  });
}

} // namespace tarn::effects::blur
