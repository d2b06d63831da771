#include "app/grade/grade_pictures.h"

#include "color/aces2_transform.h"
#include "color/classic.h"
#include "color/warp.h"
#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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
  std::uint32_t* const counts = p.counts.data();
  // Neighbouring pixels often share a parade column and a value, and a count
  // raised right after itself waits on its own store. Each row is taken in
  // passes that step over the pixels of one column, so counts raised in turn
  // lie in different columns.
  const int step = width > 128 ? (width + 127) / 128 : 1;
  // Each entry: a picture column, then its parade column.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(std::max(width, 0)) * 2);
  for (int first = 0; first < step; ++first) {
    for (int x = first; x < width; x += step) {
      order.push_back(x);
      order.push_back(static_cast<int>(static_cast<std::int64_t>(x) * 128 / width));
    }
  }
  // Locals, and each pixel read once as a whole, so that no count stored
  // makes the compiler read pixels or the table again.
  const int* const entries = order.data();
  const std::size_t n = order.size();
  std::uint64_t counted = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    for (std::size_t i = 0; i < n; i += 2) {
      std::uint32_t px;
      std::memcpy(&px, row + static_cast<std::size_t>(entries[i]) * 4, 4);
      if ((px >> 24) < 128) continue;
      std::uint32_t* const column = counts + entries[i + 1];
      ++column[(255 - (px & 0xff)) * 128];
      ++column[32768 + (255 - ((px >> 8) & 0xff)) * 128];
      ++column[2 * 32768 + (255 - ((px >> 16) & 0xff)) * 128];
      ++counted;
    }
  }
  p.counted = counted;
  p.normaliser = std::max(1.0, static_cast<double>(p.counted) / 128 / 24);
  p.rgba.resize(static_cast<std::size_t>(kParadeWidth) * kParadeHeight * 4);
  // The pixel of each small count in each tint, worked out as far as the
  // counts met so far need it: most cells of a parade hold a few pixels.
  constexpr int kTint[3][3] = {{255, 46, 46}, {40, 255, 80}, {50, 120, 255}};
  constexpr std::uint32_t kKnown = 1024;
  std::uint32_t known[3][kKnown];
  std::uint32_t filled = 1;
  known[0][0] = known[1][0] = known[2][0] = 0; // an empty cell stays transparent
  const auto pixel = [&](int c, double g) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(kTint[c][0] * g)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(kTint[c][1] * g)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(kTint[c][2] * g)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(255 * g)) << 24;
  };
  const auto brightness = [&](std::uint32_t n) {
    return std::min(1.0, 0.7 * std::sqrt(n / p.normaliser) + 0.3);
  };
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 256; ++row) {
      const std::uint32_t* in = counts + c * 32768 + row * 128;
      std::uint8_t* out =
          p.rgba.data() + (static_cast<std::size_t>(row) * kParadeWidth + c * 128) * 4;
      for (int col = 0; col < 128; ++col) {
        const std::uint32_t n = in[col];
        std::uint32_t v;
        if (n < filled) {
          v = known[c][n];
        } else if (n < kKnown) {
          for (; filled <= n; ++filled) {
            const double g = brightness(filled);
            for (int k = 0; k < 3; ++k)
              known[k][filled] = pixel(k, g);
          }
          v = known[c][n];
        } else {
          v = pixel(c, brightness(n));
        }
        std::memcpy(out + col * 4, &v, 4);
      }
    }
  }
}

namespace {

// Four floats in one register: a bin's (red, green, blue, count), or one of
// those for four neighbouring bins. Pixels are read and written as 32-bit
// words, red in the low byte.
static_assert(std::endian::native == std::endian::little);
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof v);
}

// The four square roots at once where the processor has the instruction;
// each is the correctly rounded root either way.
Float4 squareRoot(Float4 v) {
#if defined(__SSE__)
  return _mm_sqrt_ps(v);
#else
  return Float4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// The sums of a bin row with each bin's left and right neighbours, in the
// order middle, left, right; the end bins lack one side.
void sumAcross(const float* in, float* out, int n) {
  store4(out, load4(in) + load4(in + 4));
  for (int i = 1; i < n - 1; ++i)
    store4(out + i * 4, load4(in + i * 4) + load4(in + (i - 1) * 4) + load4(in + (i + 1) * 4));
  store4(out + (n - 1) * 4, load4(in + (n - 1) * 4) + load4(in + (n - 2) * 4));
}

// One row of the picture from its spread bins, four bins at a time: the
// bins' mean colour pushed away from grey, brighter where more pixels fell.
// Empty bins stay transparent.
void colourRow(const float* spread, int n, float peak, std::uint8_t* out) {
  for (int i = 0; i < n; i += 4) {
    const Float4 a = load4(spread + i * 4), b = load4(spread + i * 4 + 4),
                 c = load4(spread + i * 4 + 8), d = load4(spread + i * 4 + 12);
    // Bins across, channels down.
    const Float4 ab0 = __builtin_shuffle(a, b, Int4{0, 4, 1, 5});
    const Float4 ab1 = __builtin_shuffle(a, b, Int4{2, 6, 3, 7});
    const Float4 cd0 = __builtin_shuffle(c, d, Int4{0, 4, 1, 5});
    const Float4 cd1 = __builtin_shuffle(c, d, Int4{2, 6, 3, 7});
    const Float4 red = __builtin_shuffle(ab0, cd0, Int4{0, 1, 4, 5});
    const Float4 green = __builtin_shuffle(ab0, cd0, Int4{2, 3, 6, 7});
    const Float4 blue = __builtin_shuffle(ab1, cd1, Int4{0, 1, 4, 5});
    const Float4 count = __builtin_shuffle(ab1, cd1, Int4{2, 3, 6, 7});
    const Int4 filled = count > 0;
    std::uint32_t* px = reinterpret_cast<std::uint32_t*>(out) + i;
    if (!(filled[0] | filled[1] | filled[2] | filled[3])) {
      std::memset(px, 0, 16);
      continue;
    }
    // Empty lanes divide by 1 instead, and are masked out at the end.
    const Float4 w = filled ? count : Float4{1, 1, 1, 1};
    Float4 m[3] = {red / w, green / w, blue / w};
    Float4 h = m[0];
    h = h < m[1] ? m[1] : h;
    h = h < m[2] ? m[2] : h;
    h = h < 0.0001f ? Float4{} + 0.0001f : h;
    const Float4 k = (m[0] + m[1] + m[2]) / 3.0f / h;
    for (Float4& ch : m) {
      Float4 t = (ch / h - k) * 2.2f + k;
      t = t < 0.0f ? Float4{} : t;
      t = 1.0f < t ? Float4{} + 1.0f : t;
      ch = t * 0.85f + 0.15f;
    }
    Float4 dens = 2.0f * squareRoot(w / peak) + 0.45f;
    dens = 1.0f < dens ? Float4{} + 1.0f : dens;
    const Int4 r8 = __builtin_convertvector(m[0] * 255.0f * dens, Int4);
    const Int4 g8 = __builtin_convertvector(m[1] * 255.0f * dens, Int4);
    const Int4 b8 = __builtin_convertvector(m[2] * 255.0f * dens, Int4);
    const Int4 a8 = __builtin_convertvector(255.0f * dens, Int4);
    const Int4 packed = (r8 | (g8 << 8) | (b8 << 16) | (a8 << 24)) & filled;
    std::memcpy(px, &packed, 16);
  }
}

} // namespace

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
  // A row is marked with a plain store, not a read and a write that would
  // wait on the last pixel's mark; pixels that do not count mark the spare.
  char used[N + 1] = {};
  float* const bins = v.bins.data();
  // Four pixels at a time: their bins are worked out together, then each is
  // added to its bin in picture order, so that every bin sums the same way.
  // A pixel that does not count adds zeros, so that no branch guesses wrong
  // on pictures with ragged alpha.
  Float4 peak = {1, 1, 1, 1};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; x += 4) {
      using Bytes4 = std::uint32_t __attribute__((vector_size(16)));
      Bytes4 p = {};
      if (x + 4 <= width) {
        std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, sizeof p);
      } else {
        // Pixels past the row's end are transparent and count nothing.
        for (int i = 0; i < width - x; ++i)
          std::memcpy(reinterpret_cast<char*>(&p) + i * 4,
                      row + static_cast<std::size_t>(x + i) * 4, 4);
      }
      const Int4 counts = __builtin_convertvector(p >> 24, Int4) >= 128;
      const Float4 r = __builtin_convertvector(Int4(p & 0xff), Float4) / 255.0f;
      const Float4 g = __builtin_convertvector(Int4((p >> 8) & 0xff), Float4) / 255.0f;
      const Float4 b = __builtin_convertvector(Int4((p >> 16) & 0xff), Float4) / 255.0f;
      const Float4 Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      // Every colour of 8-bit channels lands in columns and rows 8 to 248
      // (checked over all of them), so no clamping is needed; the mask only
      // keeps the bins inside the table whatever the sums do.
      const Int4 col = __builtin_convertvector((b - Y) / 1.8556f * 240.0f + 128.0f, Int4) & (N - 1);
      const Int4 rw = __builtin_convertvector(128.0f - (r - Y) / 1.5748f * 240.0f, Int4) & (N - 1);
      const Int4 at = (rw * N + col) * 4;
      // Pixels across, channels down, turned into one (red, green, blue, 1)
      // per pixel; zeros for a pixel that does not count.
      const auto kept = [&](Float4 v) { return Float4(Int4(v) & counts); };
      const Float4 kr = kept(r), kg = kept(g), kb = kept(b), k1 = kept(Float4{1, 1, 1, 1});
      const Float4 rg0 = __builtin_shuffle(kr, kg, Int4{0, 4, 1, 5});
      const Float4 rg1 = __builtin_shuffle(kr, kg, Int4{2, 6, 3, 7});
      const Float4 b10 = __builtin_shuffle(kb, k1, Int4{0, 4, 1, 5});
      const Float4 b11 = __builtin_shuffle(kb, k1, Int4{2, 6, 3, 7});
      const Float4 add[4] = {__builtin_shuffle(rg0, b10, Int4{0, 1, 4, 5}),
                             __builtin_shuffle(rg0, b10, Int4{2, 3, 6, 7}),
                             __builtin_shuffle(rg1, b11, Int4{0, 1, 4, 5}),
                             __builtin_shuffle(rg1, b11, Int4{2, 3, 6, 7})};
      for (int j = 0; j < 4; ++j) {
        float* bin = bins + at[j];
        const Float4 sum = load4(bin) + add[j];
        store4(bin, sum);
        peak = peak < sum ? sum : peak;
        used[counts[j] ? rw[j] : N] = 1;
      }
    }
  }
  v.peak = peak[3];
  v.rowUsed.assign(used, used + N);
  const char* const rowUsed = v.rowUsed.data();
  v.rgba.resize(static_cast<std::size_t>(N) * N * 4);
  // The 3 × 3 weights (1 in the middle, 0.35 around) are 0.35 × the box sum
  // plus 0.65 × the middle; the box sum is taken as row sums, kept for the
  // three bin rows around the one being drawn, then column sums. A row
  // without counts sums to zeros, which add nothing to the others exactly.
  v.rowSums.resize(static_cast<std::size_t>(4) * N * 4);
  float* above = v.rowSums.data();
  float* middle = above + N * 4;
  float* below = middle + N * 4;
  float* spread = below + N * 4;
  bool zeros[3] = {false, false, false}; // above, middle, below
  const auto sumRow = [&](int rw, float* out, bool& zero) {
    if (rw < N && rowUsed[rw]) {
      sumAcross(bins + static_cast<std::size_t>(rw) * N * 4, out, N);
      zero = false;
    } else if (!zero) {
      std::fill_n(out, N * 4, 0.0f);
      zero = true;
    }
  };
  sumRow(N, above, zeros[0]);
  sumRow(0, middle, zeros[1]);
  for (int rw = 0; rw < N; ++rw) {
    sumRow(rw + 1, below, zeros[2]);
    std::uint8_t* out = v.rgba.data() + static_cast<std::size_t>(rw) * N * 4;
    if (!(zeros[0] && zeros[1] && zeros[2])) {
      const float* in = bins + static_cast<std::size_t>(rw) * N * 4;
      for (int at = 0; at < N * 4; at += 4) {
        const Float4 box = load4(middle + at) + load4(above + at) + load4(below + at);
        store4(spread + at, 0.35f * box + 0.65f * load4(in + at));
      }
      colourRow(spread, N, v.peak, out);
    } else {
      std::memset(out, 0, static_cast<std::size_t>(N) * 4);
    }
    std::swap(above, middle);
    std::swap(middle, below);
    std::swap(zeros[0], zeros[1]);
    std::swap(zeros[1], zeros[2]);
  }
}

void buildScopes(const std::uint8_t* rgba, int width, int height, ParadePicture& parade,
                 VectorscopePicture& vectorscope) {
  // Two pieces, so that one worker at most is woken: on a busy machine every
  // worker woken for so small a picture is a wait, and a waker is often
  // stopped for the thread it woke. The calling thread takes the
  // vectorscope, the longer piece, whichever piece it is handed, since a
  // worker may wake before it asks; the worker takes the parade, and the
  // caller takes that too if no worker has started it by then.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> vectorscopeTaken{false}, paradeTaken{false};
  core::parallelFor(2, 1, [&](std::int64_t, std::int64_t) {
    // Each of the two pieces handed out runs one of the two builds.
    if (std::this_thread::get_id() == caller && !vectorscopeTaken.exchange(true))
      buildVectorscope(rgba, width, height, vectorscope);
    else if (!paradeTaken.exchange(true))
      buildParade(rgba, width, height, parade);
    else
      buildVectorscope(rgba, width, height, vectorscope);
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
