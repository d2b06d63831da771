#include "app/grade/grade_pictures.h"

#include "color/aces2_transform.h"
#include "color/classic.h"
#include "color/warp.h"
#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::app {

std::vector<std::uint8_t> warperDiscPixels(int n, int toneMapping) {
  n = std::clamp(n, 1, 4096);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4, 0);
  constexpr double kPi = 3.14159265358979323846;
  // Each pixel runs the whole output transform: rows go to the pool.
  core::parallelForRows(n, [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j) {
      for (int i = 0; i < n; ++i) {
        const double x = 2 * (i + 0.5) / n - 1, y = 1 - 2 * (j + 0.5) / n;
        const double w = std::sqrt(x * x + y * y);
        if (w > 1.04) continue;
        double h = std::atan2(y, x) * 180 / kPi;
        if (h < 0) h += 360;
        const double m = 45 * color::warpRingSaturation(std::min(w, 1.0));
        const aces2::Float3 ap0 =
            aces2::jmhToRgb({45.0f, static_cast<float>(m), static_cast<float>(h)});
        double disp[3];
        if (toneMapping == 1) {
          const color::Vec3 d = color::classicFwd({ap0[0], ap0[1], ap0[2]});
          for (int c = 0; c < 3; ++c)
            disp[c] = d[static_cast<std::size_t>(c)];
        } else {
          const aces2::Float3 d = aces2::outputFwd(ap0);
          for (int c = 0; c < 3; ++c)
            disp[c] = d[static_cast<std::size_t>(c)];
        }
        const double alpha = std::clamp((1.04 - w) / 0.04, 0.0, 1.0);
        std::uint8_t* px = out.data() + (static_cast<std::size_t>(j) * n + i) * 4;
        for (int c = 0; c < 3; ++c) {
          const double v = std::isfinite(disp[c]) ? std::clamp(disp[c], 0.0, 1.0) : 0.0;
          px[c] = static_cast<std::uint8_t>(std::lround(std::pow(v, 1 / 2.4) * 255 * 0.55 * alpha));
        }
        px[3] = static_cast<std::uint8_t>(std::lround(255 * alpha));
      }
    }
  });
  return out;
}

ParadePicture buildParade(const std::uint8_t* rgba, int width, int height) {
  ParadePicture p;
  buildParade(rgba, width, height, p);
  return p;
}

VectorscopePicture buildVectorscope(const std::uint8_t* rgba, int width, int height) {
  VectorscopePicture v;
  buildVectorscope(rgba, width, height, v);
  return v;
}

void buildParade(const std::uint8_t* rgba, int width, int height, ParadePicture& p) {
  p.counted = 0;
  p.counts.assign(3 * 256 * 128, 0);
  // The parade's column of each picture column, worked out once per build.
  std::vector<int> columns(static_cast<std::size_t>(std::max(width, 0)));
  for (int x = 0; x < width; ++x)
    columns[static_cast<std::size_t>(x)] =
        static_cast<int>(static_cast<std::int64_t>(x) * 128 / width);
  std::uint32_t* const counts = p.counts.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
      if (px[3] < 128) continue;
      const int column = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < 3; ++c)
        ++counts[c * 32768 + (255 - px[c]) * 128 + column];
      ++p.counted;
    }
  }
  p.normaliser = std::max(1.0, static_cast<double>(p.counted) / 128 / 24);
  p.rgba.assign(static_cast<std::size_t>(kParadeWidth) * kParadeHeight * 4, 0);
  constexpr int kTint[3][3] = {{255, 46, 46}, {40, 255, 80}, {50, 120, 255}};
  // The brightness of a count, worked out once for each small count: most
  // cells of a parade hold a few pixels.
  constexpr std::uint32_t kKnown = 1024;
  double known[kKnown];
  std::fill_n(known, kKnown, -1.0);
  const auto brightness = [&](std::uint32_t n) {
    if (n < kKnown && known[n] >= 0) return known[n];
    const double g = std::min(1.0, 0.7 * std::sqrt(n / p.normaliser) + 0.3);
    if (n < kKnown) known[n] = g;
    return g;
  };
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 256; ++row) {
      for (int col = 0; col < 128; ++col) {
        const std::uint32_t n = p.counts[static_cast<std::size_t>(c * 32768 + row * 128 + col)];
        if (n == 0) continue;
        const double g = brightness(n);
        std::uint8_t* px =
            p.rgba.data() + (static_cast<std::size_t>(row) * kParadeWidth + c * 128 + col) * 4;
        px[0] = static_cast<std::uint8_t>(kTint[c][0] * g);
        px[1] = static_cast<std::uint8_t>(kTint[c][1] * g);
        px[2] = static_cast<std::uint8_t>(kTint[c][2] * g);
        px[3] = static_cast<std::uint8_t>(255 * g);
      }
    }
  }
}

void buildVectorscope(const std::uint8_t* rgba, int width, int height, VectorscopePicture& v) {
  constexpr int N = kVectorscopeSide;
  // Only the rows the last picture touched hold counts: clear those.
  if (v.bins.size() != static_cast<std::size_t>(N) * N * 4 || v.rowUsed.size() != N) {
    v.bins.assign(static_cast<std::size_t>(N) * N * 4, 0.0f);
  } else {
    for (int rw = 0; rw < N; ++rw)
      if (v.rowUsed[static_cast<std::size_t>(rw)])
        std::fill_n(v.bins.begin() + static_cast<std::ptrdiff_t>(rw) * N * 4, N * 4, 0.0f);
  }
  v.rowUsed.assign(N, 0);
  std::vector<char>& rowUsed = v.rowUsed;
  float peak = 1;
  // Neighbouring pixels mostly land in one bin: a run into the same bin is
  // summed in registers, in the same order, and stored once it ends.
  float* bin = nullptr;
  float sums[4] = {0, 0, 0, 0};
  const auto store = [&] {
    if (!bin) return;
    std::memcpy(bin, sums, sizeof sums);
    peak = std::max(peak, sums[3]);
  };
  // The bins of a block of pixels are worked out together (the same
  // operations on each, in vectors), then summed one pixel at a time.
  constexpr int kBlock = 16;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x0 = 0; x0 < width; x0 += kBlock) {
      const int count = std::min(kBlock, width - x0);
      std::uint8_t block[kBlock * 4] = {};
      std::memcpy(block, row + static_cast<std::size_t>(x0) * 4,
                  static_cast<std::size_t>(count) * 4);
      float r[kBlock], g[kBlock], b[kBlock];
      int cols[kBlock], rws[kBlock];
      for (int j = 0; j < kBlock; ++j) {
        r[j] = block[j * 4] / 255.0f;
        g[j] = block[j * 4 + 1] / 255.0f;
        b[j] = block[j * 4 + 2] / 255.0f;
        const float Y = 0.2126f * r[j] + 0.7152f * g[j] + 0.0722f * b[j];
        cols[j] = std::clamp(static_cast<int>((b[j] - Y) / 1.8556f * 240 + 128), 0, N - 1);
        rws[j] = std::clamp(static_cast<int>(128 - (r[j] - Y) / 1.5748f * 240), 0, N - 1);
      }
      for (int j = 0; j < count; ++j) {
        if (block[j * 4 + 3] < 128) continue;
        float* here = v.bins.data() + (static_cast<std::size_t>(rws[j]) * N + cols[j]) * 4;
        if (here != bin) {
          store();
          bin = here;
          std::memcpy(sums, bin, sizeof sums);
          rowUsed[static_cast<std::size_t>(rws[j])] = 1;
        }
        sums[0] += r[j];
        sums[1] += g[j];
        sums[2] += b[j];
        sums[3] += 1;
      }
    }
  }
  store();
  v.peak = peak;
  v.rgba.assign(static_cast<std::size_t>(N) * N * 4, 0);
  // The 3 × 3 weights (1 in the middle, 0.35 around) are 0.35 × the box sum
  // plus 0.65 × the middle; the box sum is taken as row sums, then column
  // sums, and rows with nothing near them are skipped.
  // Rows without counts are never read here: no clearing needed.
  v.rowSums.resize(static_cast<std::size_t>(N) * N * 4);
  std::vector<float>& across = v.rowSums;
  for (int rw = 0; rw < N; ++rw) {
    if (!rowUsed[rw]) continue;
    const float* in = v.bins.data() + static_cast<std::size_t>(rw) * N * 4;
    float* out = across.data() + static_cast<std::size_t>(rw) * N * 4;
    // Each bin, then the one to its left, then the one to its right; the
    // end bins lack one side.
    for (int k = 0; k < 4; ++k) {
      out[k] = in[k] + in[4 + k];
      out[(N - 1) * 4 + k] = in[(N - 1) * 4 + k] + in[(N - 2) * 4 + k];
    }
    for (int i = 4; i < (N - 1) * 4; ++i)
      out[i] = in[i] + in[i - 4] + in[i + 4];
  }
  for (int rw = 0; rw < N; ++rw) {
    const bool near = rowUsed[rw] || (rw > 0 && rowUsed[rw - 1]) || (rw + 1 < N && rowUsed[rw + 1]);
    if (!near) continue;
    const bool middle = rowUsed[rw], above = rw > 0 && rowUsed[rw - 1],
               below = rw + 1 < N && rowUsed[rw + 1];
    for (int col = 0; col < N; ++col) {
      const std::size_t at = (static_cast<std::size_t>(rw) * N + col) * 4;
      const auto spread = [&](int k) {
        float box = middle ? across[at + k] : 0.0f;
        if (above) box += across[at - N * 4 + k];
        if (below) box += across[at + N * 4 + k];
        return 0.35f * box + 0.65f * v.bins[at + k];
      };
      // The count first: most bins of a picture stay empty.
      const float w = spread(3);
      if (w <= 0) continue;
      const float sum[4] = {spread(0), spread(1), spread(2), w};
      float m[3] = {sum[0] / w, sum[1] / w, sum[2] / w};
      const float h = std::max({m[0], m[1], m[2], 0.0001f});
      const float k = (m[0] + m[1] + m[2]) / 3 / h;
      for (float& c : m)
        c = std::clamp((c / h - k) * 2.2f + k, 0.0f, 1.0f) * 0.85f + 0.15f;
      const float dens = std::min(1.0f, 2 * std::sqrt(w / peak) + 0.45f);
      std::uint8_t* px = v.rgba.data() + at;
      px[0] = static_cast<std::uint8_t>(m[0] * 255 * dens);
      px[1] = static_cast<std::uint8_t>(m[1] * 255 * dens);
      px[2] = static_cast<std::uint8_t>(m[2] * 255 * dens);
      px[3] = static_cast<std::uint8_t>(255 * dens);
    }
  }
}

void buildScopes(const std::uint8_t* rgba, int width, int height, ParadePicture& parade,
                 VectorscopePicture& vectorscope) {
  core::parallelFor(2, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      if (i == 0)
        buildParade(rgba, width, height, parade);
      else
        buildVectorscope(rgba, width, height, vectorscope);
    }
  });
}

gfx::ImageRef storedImage(const std::vector<std::uint8_t>& rgba, int width, int height) {
  gfx::ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Premul;
  info.transfer = gfx::Transfer::AsStored;
  if (!gfx::validImageInfo(info) || rgba.size() != info.byteSize()) return nullptr;
  // Pooled pixels: a scope computed again reuses the last one's memory.
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::copyOf(info, rgba.data());
  if (!pixels) return nullptr;
  return gfx::Image::wrap(std::move(pixels));
}

} // namespace tarn::app
