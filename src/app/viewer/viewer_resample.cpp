#include "app/viewer/viewer_resample.h"

#include "app/viewer/viewer_magnify.h"
#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace tarn::app {

namespace {

// The source pixels and weights of each output pixel on one axis.
struct Taps {
  std::vector<int> first, count;
  std::vector<float> weights; // `stride` per output pixel
  int stride = 0;
};

Taps buildTaps(int outFirst, int outCount, double dstStart, double scale, int size, bool magnify) {
  Taps t;
  t.stride = magnify ? 2 : std::max(2, static_cast<int>(std::ceil(1.0 / scale)) + 2);
  t.first.resize(static_cast<std::size_t>(outCount));
  t.count.resize(static_cast<std::size_t>(outCount));
  t.weights.assign(static_cast<std::size_t>(outCount) * static_cast<std::size_t>(t.stride), 0.0f);
  for (int o = 0; o < outCount; ++o) {
    const double p = (outFirst + o + 0.5 - dstStart) / scale;
    float* w = &t.weights[static_cast<std::size_t>(o) * static_cast<std::size_t>(t.stride)];
    const std::size_t k = static_cast<std::size_t>(o);
    if (magnify) {
      const double f = magnifySample(p, scale) - 0.5;
      const double fl = std::floor(f);
      const int i = static_cast<int>(std::clamp(fl, -1.0, double(size)));
      const float frac = static_cast<float>(f - fl);
      const int i0 = std::clamp(i, 0, size - 1), i1 = std::clamp(i + 1, 0, size - 1);
      if (i0 == i1 || frac <= 0) {
        t.first[k] = i0;
        t.count[k] = 1;
        w[0] = 1;
      } else {
        t.first[k] = i0;
        t.count[k] = 2;
        w[0] = 1 - frac;
        w[1] = frac;
      }
      continue;
    }
    // The footprint of the output pixel, averaged by the area it covers.
    const double half = 0.5 / scale;
    const double lo = std::max(0.0, p - half), hi = std::min(double(size), p + half);
    if (!(hi > lo)) {
      t.first[k] = 0;
      t.count[k] = 0;
      continue;
    }
    const int a = static_cast<int>(std::floor(lo));
    const int b = std::min(size, static_cast<int>(std::ceil(hi)));
    const int n = std::min(b - a, t.stride);
    t.first[k] = a;
    t.count[k] = n;
    for (int j = 0; j < n; ++j)
      w[j] = static_cast<float>((std::min(hi, double(a + j + 1)) - std::max(lo, double(a + j))) /
                                (hi - lo));
  }
  return t;
}

// Four channels at once: lane by lane the same products and sums in the
// same order as one channel at a time (no contraction), so the same bytes.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using B4 = std::uint8_t __attribute__((vector_size(4)));

F4 pixelOf(const std::uint8_t* p) {
  B4 b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, F4);
}

// Rounded half up and cut at 255, as std::min(255.0f, v + 0.5f) converted.
void storeCodes(F4 sum, std::uint8_t* d) {
  F4 v = sum + 0.5f;
  const F4 top = {255, 255, 255, 255};
  v = top < v ? top : v;
  const B4 codes = __builtin_convertvector(__builtin_convertvector(v, I4), B4);
  std::memcpy(d, &codes, sizeof codes);
}

// The output columns in runs, for rows that take one source row. Columns of
// one tap copy their source pixel as it is (the float round trip gives back
// the same byte), so a magnified row costs a copy per pixel; the others are
// summed in the same order as the float pass, so both ways give the same
// bytes. Neighbouring columns that copy the same source pixel (a magnified
// pixel's width) go as one run.
struct Run {
  int out = 0;   // the first output column
  int width = 0; // columns copying source pixel `first`; 0: one summed column
  int first = 0;
};

std::vector<Run> columnRuns(const Taps& columns, int outW) {
  std::vector<Run> runs;
  for (int o = 0; o < outW; ++o) {
    const std::size_t k = static_cast<std::size_t>(o);
    if (columns.count[k] != 1) {
      runs.push_back({o, 0, columns.first[k]});
      continue;
    }
    Run* last = runs.empty() ? nullptr : &runs.back();
    if (last && last->width > 0 && last->first == columns.first[k] && last->out + last->width == o)
      ++last->width;
    else
      runs.push_back({o, 1, columns.first[k]});
  }
  return runs;
}

// Output rows [o0, o1) of `out` from `picture` with the taps of each axis
// and the columns' runs.
void resampleBand(const gfx::Image& picture, const Taps& columns, const std::vector<Run>& runs,
                  const Taps& rows, gfx::Pixels& out, int o0, int o1) {
  const int outW = out.info.width;
  // Horizontal pass per source row in floats, kept while later output rows
  // of the band that blend two or more source rows need it. Rows let go are
  // kept for the next ones: a fresh row per source row costs the system's
  // page clearing each time.
  std::deque<std::pair<int, std::vector<float>>> held;
  std::vector<std::vector<float>> spare;
  auto rowAcross = [&](int y) -> const std::vector<float>& {
    for (const auto& [row, values] : held)
      if (row == y) return values;
    std::vector<float> r;
    if (!spare.empty()) {
      r.swap(spare.back());
      spare.pop_back();
    }
    r.assign(static_cast<std::size_t>(outW) * 4, 0.0f);
    const auto* src = reinterpret_cast<const std::uint8_t*>(picture.pixels().row(y));
    for (int o = 0; o < outW; ++o) {
      const std::size_t k = static_cast<std::size_t>(o);
      const float* wt = &columns.weights[k * static_cast<std::size_t>(columns.stride)];
      const std::uint8_t* s = src + static_cast<std::size_t>(columns.first[k]) * 4;
      F4 d = {0, 0, 0, 0};
      for (int j = 0; j < columns.count[k]; ++j)
        d += wt[j] * pixelOf(s + j * 4);
      std::memcpy(&r[k * 4], &d, sizeof d);
    }
    held.emplace_back(y, std::move(r));
    return held.back().second;
  };
  // An output row that takes one source row is that row's horizontal pass
  // rounded to bytes, by the columns' runs (see columnRuns).
  auto bytesAcross = [&](int y, std::uint8_t* target) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(picture.pixels().row(y));
    for (const Run& run : runs) {
      const std::uint8_t* s = src + static_cast<std::size_t>(run.first) * 4;
      std::uint8_t* d = target + static_cast<std::size_t>(run.out) * 4;
      if (run.width > 0) {
        std::uint32_t pixel;
        std::memcpy(&pixel, s, 4);
        for (int i = 0; i < run.width; ++i)
          std::memcpy(d + static_cast<std::size_t>(i) * 4, &pixel, 4);
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(run.out);
      const int count = columns.count[k];
      const float* wt = &columns.weights[k * static_cast<std::size_t>(columns.stride)];
      F4 sum = {0, 0, 0, 0};
      for (int j = 0; j < count; ++j)
        sum += wt[j] * pixelOf(s + j * 4);
      storeCodes(sum, d);
    }
  };
  const std::size_t rowBytes = static_cast<std::size_t>(outW) * 4;
  std::vector<const float*> across;
  int previousSingle = -1; // the source row of the band's last output row of one tap
  for (int o = o0; o < o1; ++o) {
    const std::size_t k = static_cast<std::size_t>(o);
    auto* target = reinterpret_cast<std::uint8_t*>(out.row(o));
    const int first = rows.first[k], count = rows.count[k];
    // Rows no later output row reads are let go.
    while (!held.empty() && held.front().first < first) {
      spare.push_back(std::move(held.front().second));
      held.pop_front();
    }
    if (count == 0) {
      std::memset(target, 0, rowBytes);
      previousSingle = -1;
      continue;
    }
    if (count == 1) {
      // Magnified, each source row fills several output rows in a row.
      if (previousSingle == first)
        std::memcpy(target, out.row(o - 1), rowBytes);
      else
        bytesAcross(first, target);
      previousSingle = first;
      continue;
    }
    previousSingle = -1;
    const float* wt = &rows.weights[k * static_cast<std::size_t>(rows.stride)];
    across.resize(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j)
      across[static_cast<std::size_t>(j)] = rowAcross(first + j).data();
    // Each pixel sums its source rows in their order, as a row at a time did.
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      F4 sum = {0, 0, 0, 0};
      for (int j = 0; j < count; ++j) {
        F4 v;
        std::memcpy(&v, across[static_cast<std::size_t>(j)] + i, sizeof v);
        sum += wt[j] * v;
      }
      storeCodes(sum, target + i);
    }
  }
}

} // namespace

gfx::ImageRef resamplePicture(const gfx::ImageRef& picture, const gfx::Rect& dst,
                              const gfx::IRect& visible, bool magnify) {
  if (!picture || visible.isEmpty()) return nullptr;
  const gfx::ImageInfo& in = picture->info();
  if (in.format != gfx::PixelFormat::BGRA8 && in.format != gfx::PixelFormat::RGBA8) return nullptr;
  const int w = picture->width(), h = picture->height();
  const double sx = dst.width() / double(w), sy = dst.height() / double(h);
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return nullptr;
  const int outW = visible.width(), outH = visible.height();
  const Taps columns = buildTaps(visible.left, outW, dst.left, sx, w, magnify);
  const Taps rows = buildTaps(visible.top, outH, dst.top, sy, h, magnify);

  gfx::ImageInfo info = in;
  info.width = outW;
  info.height = outH;
  std::shared_ptr<gfx::Pixels> out = gfx::Pixels::makeForOverwrite(info);
  if (!out) return nullptr;

  // The output rows are split over the pool in bands; each band keeps the
  // horizontal passes of the source rows it reads, so a source row read by
  // two bands is weighed twice, with the same sums in the same order.
  const std::vector<Run> runs = columnRuns(columns, outW);
  core::parallelForRows(
      outH, [&](int o0, int o1) { resampleBand(*picture, columns, runs, rows, *out, o0, o1); });
  return gfx::Image::wrap(std::move(out));
}

void enlargeFourfold(const gfx::Pixels& small, gfx::Pixels& out) {
  const int sw = small.info.width, sh = small.info.height;
  const int w = out.info.width, h = out.info.height;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  // The sample place of a pixel centre and its weights, as the image
  // shader works them out for a map of scale 1/4 (exact in floats).
  struct Tap {
    int i0, i1;
    float a;
  };
  const auto tap = [](int pixel, int size) {
    const float at = 0.25f * (static_cast<float>(pixel) + 0.5f);
    const float f = std::max(std::min(at - 0.5f, 1e9f), -1e9f);
    const float whole = std::floor(f);
    const int i = static_cast<int>(whole);
    return Tap{std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), f - whole};
  };
  std::vector<Tap> columns(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x)
    columns[static_cast<std::size_t>(x)] = tap(x, sw);
  const std::size_t across = static_cast<std::size_t>(w) * 4;
  std::vector<float> texels(static_cast<std::size_t>(sw) * 4);
  // Two rows of `small` weighed across, by the source row they hold.
  std::vector<float> weighed[2] = {std::vector<float>(across), std::vector<float>(across)};
  int held[2] = {-1, -1};
  const auto weighedRow = [&](int row) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (held[k] == row) return weighed[k].data();
    const int k = held[0] < held[1] ? 0 : 1; // the lower row is no longer read
    small.loadRow(row, 0, sw, texels.data());
    float* o = weighed[k].data();
    for (int x = 0; x < w; ++x) {
      const Tap& t = columns[static_cast<std::size_t>(x)];
      const float* p0 = texels.data() + static_cast<std::size_t>(t.i0) * 4;
      const float* p1 = texels.data() + static_cast<std::size_t>(t.i1) * 4;
      for (int c = 0; c < 4; ++c)
        o[x * 4 + c] = p0[c] + (p1[c] - p0[c]) * t.a;
    }
    held[k] = row;
    return o;
  };
  std::vector<float> line(across);
  for (int y = 0; y < h; ++y) {
    const Tap t = tap(y, sh);
    const float* top = weighedRow(t.i0);
    const float* bottom = weighedRow(t.i1);
    for (std::size_t i = 0; i < across; ++i)
      line[i] = top[i] + (bottom[i] - top[i]) * t.a;
    out.storeRow(y, 0, w, line.data());
  }
}

} // namespace tarn::app
