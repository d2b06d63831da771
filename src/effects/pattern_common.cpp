#include "effects/pattern_common.h"

#include "core/base/isa.h"
#include "effects/image_kernels.h"
#include "gpu/kernel.h"

#include <cstring>

namespace tarn::effects::pattern {

std::vector<float> lineWeights(double sigma, int radius, bool box) {
  std::vector<double> w(std::size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += w[std::size_t(i + radius)] = box ? 1.0 : std::exp(-double(i) * i / (2 * sigma * sigma));
  std::vector<float> out(w.size());
  for (std::size_t i = 0; i < w.size(); ++i)
    out[i] = float(w[i] / sum);
  return out;
}

namespace {

// Eight floats; on processors without the wide registers the compiler
// splits each operation in two.
typedef float V8 __attribute__((vector_size(32)));

// Adds (a + b)·w to s, eight lanes (by reference: a wide vector returned by
// value would change the calling convention on processors without it).
[[gnu::always_inline]] inline void addPair(V8& s, const float* a, const float* b, const V8& w) {
  V8 va, vb;
  std::memcpy(&va, a, sizeof va);
  std::memcpy(&vb, b, sizeof vb);
  s += (va + vb) * w;
}
[[gnu::always_inline]] inline void start(V8& s, const float* c, const V8& w) {
  std::memcpy(&s, c, sizeof s);
  s *= w;
}

// out[f] = c[f]·w[r] + Σ_{i<r} (a_i[f] + b_i[f])·w[i] for f in [0, n), where
// c, a_i and b_i are `line` shifted by r, i and 2r − i strides: a symmetric
// line blur over floats laid out `stride` apart (1 for alphas, 4 for
// texels). Every output is summed in that order, whatever the blocking.
[[gnu::always_inline]] inline void strideTaps(const float* line, std::ptrdiff_t stride, int n,
                                              const float* w, int r, float* out) {
  int f = 0;
  // Thirty-two outputs at a time in registers: two loads per tap and
  // vector, no traffic to memory for the sums.
  for (; f + 32 <= n; f += 32) {
    const float* c = line + std::ptrdiff_t(r) * stride + f;
    const V8 wr = V8{} + w[r];
    V8 s0, s1, s2, s3;
    start(s0, c, wr);
    start(s1, c + 8, wr);
    start(s2, c + 16, wr);
    start(s3, c + 24, wr);
    for (int i = 0; i < r; ++i) {
      const float* a = line + std::ptrdiff_t(i) * stride + f;
      const float* b = line + std::ptrdiff_t(2 * r - i) * stride + f;
      const V8 wi = V8{} + w[i];
      addPair(s0, a, b, wi);
      addPair(s1, a + 8, b + 8, wi);
      addPair(s2, a + 16, b + 16, wi);
      addPair(s3, a + 24, b + 24, wi);
    }
    std::memcpy(out + f, &s0, sizeof s0);
    std::memcpy(out + f + 8, &s1, sizeof s1);
    std::memcpy(out + f + 16, &s2, sizeof s2);
    std::memcpy(out + f + 24, &s3, sizeof s3);
  }
  for (; f < n; ++f) {
    float s = line[std::ptrdiff_t(r) * stride + f] * w[r];
    for (int i = 0; i < r; ++i)
      s += (line[std::ptrdiff_t(i) * stride + f] + line[std::ptrdiff_t(2 * r - i) * stride + f]) *
           w[i];
    out[f] = s;
  }
}

// The same down a column of rows: rows[k] is the row of tap k (0 … 2r), each
// read at floats [0, n). Walked a block of columns at a time, tap by tap,
// so each row is read in order and the sums stay in the first-level cache.
[[gnu::always_inline]] inline void rowTaps(const float* const* rows, int n, const float* w, int r,
                                           float* out) {
  constexpr int kChunk = 512;
  for (int f0 = 0; f0 < n; f0 += kChunk) {
    const int m = std::min(kChunk, n - f0);
    float* acc = out + f0;
    const float* c = rows[r] + f0;
    for (int f = 0; f < m; ++f)
      acc[f] = c[f] * w[r];
    for (int i = 0; i < r; ++i) {
      const float* a = rows[i] + f0;
      const float* b = rows[2 * r - i] + f0;
      const float wi = w[i];
      for (int f = 0; f < m; ++f)
        acc[f] += (a[f] + b[f]) * wi;
    }
  }
}

void strideTapsPlain(const float* line, std::ptrdiff_t stride, int n, const float* w, int r,
                     float* out) {
  strideTaps(line, stride, n, w, r, out);
}
void rowTapsPlain(const float* const* rows, int n, const float* w, int r, float* out) {
  rowTaps(rows, n, w, r, out);
}

#if defined(__x86_64__)
// The same operations eight lanes wide (no fused multiply-add: the sums
// keep their bits).
#pragma GCC push_options
#pragma GCC target("avx2")
void strideTapsWide(const float* line, std::ptrdiff_t stride, int n, const float* w, int r,
                    float* out) {
  strideTaps(line, stride, n, w, r, out);
}
void rowTapsWide(const float* const* rows, int n, const float* w, int r, float* out) {
  rowTaps(rows, n, w, r, out);
}
#pragma GCC pop_options

bool hasWide() {
  return core::isa() >= core::Isa::Avx2;
}
#else
bool hasWide() {
  return false;
}
#define strideTapsWide strideTapsPlain
#define rowTapsWide rowTapsPlain
#endif

void taps(const float* line, std::ptrdiff_t stride, int n, const float* w, int r, float* out) {
  if (n <= 0) return;
  if (hasWide())
    strideTapsWide(line, stride, n, w, r, out);
  else
    strideTapsPlain(line, stride, n, w, r, out);
}

void taps(const float* const* rows, int n, const float* w, int r, float* out) {
  if (n <= 0) return;
  if (hasWide())
    rowTapsWide(rows, n, w, r, out);
  else
    rowTapsPlain(rows, n, w, r, out);
}

// The rows of the taps of output row y, clamped to the texture, shifted to
// float `offset` of each row.
const float* const* tapRows(const Tex& src, int y, int r, std::size_t offset) {
  thread_local std::vector<const float*> rows;
  rows.resize(std::size_t(2 * r + 1));
  for (int k = 0; k <= 2 * r; ++k)
    rows[std::size_t(k)] =
        reinterpret_cast<const float*>(src.row(std::clamp(y - r + k, 0, src.height - 1))) + offset;
  return rows.data();
}

// What a blur gives where all its taps read one value: the same sum as
// taken tap by tap.
float constantSum(float v, const float* w, int r) {
  float s = v * w[r];
  for (int i = 0; i < r; ++i)
    s += (v + v) * w[i];
  return s;
}

std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The horizontal alpha pass notes after a row's packed alphas which value
// fills the row outside columns [lo, hi), so the vertical pass can give
// columns whose taps all read that value without summing them.
struct RowSummary {
  std::uint32_t value;
  std::int32_t lo, hi;
};

RowSummary summaryOf(const float* alphas, int width) {
  const std::uint32_t v = bitsOf(alphas[0]);
  int lo = 0;
  while (lo < width && bitsOf(alphas[lo]) == v)
    ++lo;
  int hi = width;
  while (hi > lo && bitsOf(alphas[hi - 1]) == v)
    --hi;
  return {v, lo, hi};
}

} // namespace

// The image effects' row curves give the single-value bits at every width.
void encodeDisplay(float* v, std::size_t count) {
  img::encodeValues(v, v, int(count));
}

void decodeDisplay(float* v, std::size_t count) {
  img::decodeValues(v, v, int(count));
}

void lineTaps(const float* line, int n, const std::vector<float>& weights, float* out) {
  taps(line, 1, n, weights.data(), int(weights.size() / 2), out);
}

void columnTaps(const Tex& src, int y, std::size_t offset, int n, const std::vector<float>& weights,
                float* out) {
  const int r = int(weights.size() / 2);
  taps(tapRows(src, y, r, offset), n, weights.data(), r, out);
}

void linePass(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
              bool horizontal) {
  const Tex src = Tex::of(args, 0);
  if (y >= src.height || src.width <= 0) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float* out = reinterpret_cast<float*>(args.row<float4>(1, y) + x0);
  const int r = int(weights.size() / 2);
  const float* w = weights.data();
  const int count = x1 - x0;
  if (horizontal) {
    // The row's texels from x0 − r to x1 − 1 + r, edges repeated.
    thread_local std::vector<float4> line;
    line.resize(std::size_t(count + 2 * r));
    const float4* row = src.row(y);
    for (int i = 0; i < count + 2 * r; ++i)
      line[std::size_t(i)] = row[std::clamp(x0 - r + i, 0, src.width - 1)];
    taps(reinterpret_cast<const float*>(line.data()), 4, 4 * count, w, r, out);
    return;
  }
  taps(tapRows(src, y, r, 4 * std::size_t(x0)), 4 * count, w, r, out);
}

void linePassAlpha(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
                   bool horizontal) {
  const Tex src = Tex::of(args, 0);
  if (y >= src.height || src.width <= 0) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float4* out = args.row<float4>(1, y);
  const int r = int(weights.size() / 2);
  const float* w = weights.data();
  const int count = x1 - x0;
  thread_local std::vector<float> line, sums;
  sums.resize(std::size_t(count));
  float* acc = sums.data();
  if (horizontal) {
    // The row's alphas from x0 − r to x1 − 1 + r, edges repeated.
    line.resize(std::size_t(count + 2 * r));
    const float4* row = src.row(y);
    for (int i = 0; i < count + 2 * r; ++i)
      line[std::size_t(i)] = row[std::clamp(x0 - r + i, 0, src.width - 1)].w;
    const float* a = line.data();
    // Outputs whose taps all read one value take its sum once; the others
    // are summed tap by tap. runEnd[i]: the last index of a[i]'s run.
    const int length = count + 2 * r;
    thread_local std::vector<int> runEnd;
    runEnd.resize(std::size_t(length));
    runEnd[std::size_t(length - 1)] = length - 1;
    for (int i = length - 2; i >= 0; --i)
      runEnd[std::size_t(i)] = bitsOf(a[i + 1]) == bitsOf(a[i]) ? runEnd[std::size_t(i + 1)] : i;
    const auto flat = [&](int x) { return runEnd[std::size_t(x)] >= x + 2 * r; };
    for (int x = 0; x < count;) {
      int end = x + 1;
      if (flat(x)) {
        while (end < count && flat(end))
          ++end;
        const float s = constantSum(a[x], w, r);
        for (int i = x; i < end; ++i)
          acc[i] = s;
      } else {
        while (end < count && !flat(end))
          ++end;
        taps(a + x, 1, end - x, w, r, acc + x);
      }
      x = end;
    }
    // Packed: the alpha of column x is float x of the row, so the
    // vertical pass reads a quarter of the memory, in order.
    float* packed = reinterpret_cast<float*>(out);
    std::memcpy(packed + x0, acc, sizeof(float) * std::size_t(count));
    RowSummary summary{0, 0, src.width}; // none: a span leaves the row's rest to others
    if (x0 == 0 && x1 == src.width) summary = summaryOf(packed, src.width);
    std::memcpy(packed + src.width, &summary, sizeof summary);
    return;
  }
  // Columns whose taps all read one value, by the rows' summaries.
  int lo = x0, hi = x0;
  std::uint32_t value = 0;
  {
    RowSummary first;
    std::memcpy(&first,
                reinterpret_cast<const float*>(src.row(std::clamp(y - r, 0, src.height - 1))) +
                    src.width,
                sizeof first);
    bool same = true;
    int l = first.lo, h = first.hi;
    for (int k = 1; k <= 2 * r && same; ++k) {
      RowSummary s;
      std::memcpy(
          &s,
          reinterpret_cast<const float*>(src.row(std::clamp(y - r + k, 0, src.height - 1))) +
              src.width,
          sizeof s);
      same = s.value == first.value;
      l = std::min(l, s.lo);
      h = std::max(h, s.hi);
    }
    if (same && l < h) {
      lo = std::clamp(l, x0, x1);
      hi = std::clamp(h, x0, x1);
      value = first.value;
    } else if (same) {
      lo = hi = x1;
      value = first.value;
    } else {
      lo = x0, hi = x1;
    }
  }
  if (lo > x0 || hi < x1) {
    float v;
    std::memcpy(&v, &value, sizeof v);
    const float s = constantSum(v, w, r);
    for (int x = x0; x < lo; ++x)
      acc[x - x0] = s;
    for (int x = hi; x < x1; ++x)
      acc[x - x0] = s;
  }
  taps(tapRows(src, y, r, std::size_t(lo)), hi - lo, w, r, acc + (lo - x0));
  for (int x = 0; x < count; ++x)
    out[x0 + x] = {0, 0, 0, acc[x]};
}

} // namespace tarn::effects::pattern
