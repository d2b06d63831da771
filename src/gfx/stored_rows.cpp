#include "gfx/stored_rows.h"

#include <cstring>

namespace tarn::gfx {

namespace {

inline std::uint32_t toByte(float v) {
  v = v * 255.0f + 0.5f;
  v = v > 0 ? v : 0.0f; // NaN too
  v = v < 255 ? v : 255.0f;
  return static_cast<std::uint32_t>(static_cast<int>(v));
}

// Sixteen pixel words, and sixteen coverage bytes, as vectors; eight and
// four of each for the pixels a row leaves over.
using Words = std::uint32_t __attribute__((vector_size(64)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words8 = std::uint32_t __attribute__((vector_size(32)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Words4 = std::uint32_t __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

// Each byte of a pixel times m / 255, rounded to nearest, two bytes a
// multiply (the red-blue and alpha-green pairs); for one word or sixteen
// (in place, so no vector crosses a call).
template <class T> inline __attribute__((always_inline)) void scaleBy(T& x, const T& m) {
  T rb = (x & 0x00FF00FFu) * m + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  T ag = ((x >> 8) & 0x00FF00FFu) * m + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  x = rb | ag;
}

inline std::uint32_t scalePixel(std::uint32_t x, std::uint32_t m) {
  scaleBy(x, m);
  return x;
}

// A premultiplied colour as a pixel word, in the colour's channel order.
inline std::uint32_t colourWord(const float colour[4]) {
  std::uint8_t s[4];
  for (int k = 0; k < 4; ++k)
    s[k] = static_cast<std::uint8_t>(toByte(colour[k]));
  for (int k = 0; k < 3; ++k)
    s[k] = s[k] < s[3] ? s[k] : s[3]; // premultiplied: never above alpha
  std::uint32_t word;
  std::memcpy(&word, s, 4);
  return word;
}

// One vector of pixels wholly covered by a colour that lets some of them show.
template <class W>
inline __attribute__((always_inline)) void uncoveredStep(std::uint8_t* at, std::uint32_t word,
                                                         std::uint32_t keep) {
  W d;
  std::memcpy(&d, at, sizeof d);
  const W k = W{} + keep;
  scaleBy(d, k);
  d += word;
  std::memcpy(at, &d, sizeof d);
}

// One vector of pixels under byte coverage.
template <class W, class B>
inline __attribute__((always_inline)) void coveredStep(std::uint8_t* at, const std::uint8_t* c8,
                                                       std::uint32_t word, bool source) {
  B b;
  std::memcpy(&b, c8, sizeof b);
  const W c = __builtin_convertvector(b, W);
  W d;
  std::memcpy(&d, at, sizeof d);
  W sc = W{} + word;
  scaleBy(sc, c);
  const W keep = 255u - (source ? c : sc >> 24);
  scaleBy(d, keep);
  d += sc;
  std::memcpy(at, &d, sizeof d);
}

// n pixels wholly covered: what blendCovered gives for coverage 255, the
// colour's word itself when nothing shows through. Sixteen pixels a step as
// vectors, then one at a time: every pixel takes the same operations.
inline __attribute__((always_inline)) void blendUncovered(std::uint8_t* row, int n,
                                                          std::uint32_t word, bool source) {
  if (source || (word >> 24) == 255) {
    for (int i = 0; i < n; ++i)
      std::memcpy(row + i * 4, &word, 4);
    return;
  }
  const std::uint32_t keep = 255 - (word >> 24);
  int i = 0;
  for (; i + 16 <= n; i += 16)
    uncoveredStep<Words>(row + i * 4, word, keep);
  if (i + 8 <= n) {
    uncoveredStep<Words8>(row + i * 4, word, keep);
    i += 8;
  }
  if (i + 4 <= n) {
    uncoveredStep<Words4>(row + i * 4, word, keep);
    i += 4;
  }
  for (; i < n; ++i) {
    std::uint32_t d;
    std::memcpy(&d, row + i * 4, 4);
    d = word + scalePixel(d, keep);
    std::memcpy(row + i * 4, &d, 4);
  }
}

// n pixels under byte coverage; inlined into each clone of its callers.
inline __attribute__((always_inline)) void
blendCovered(std::uint8_t* row, int n, std::uint32_t word, const std::uint8_t* c8, bool source) {
  int j = 0;
  for (; j + 16 <= n; j += 16)
    coveredStep<Words, Bytes16>(row + j * 4, c8 + j, word, source);
  if (j + 8 <= n) {
    coveredStep<Words8, Bytes8>(row + j * 4, c8 + j, word, source);
    j += 8;
  }
  if (j + 4 <= n) {
    coveredStep<Words4, Bytes4>(row + j * 4, c8 + j, word, source);
    j += 4;
  }
  for (; j < n; ++j) {
    std::uint32_t d;
    std::memcpy(&d, row + j * 4, 4);
    const std::uint32_t c = c8[j];
    const std::uint32_t sc = scalePixel(word, c);
    d = sc + scalePixel(d, source ? 255u - c : 255u - (sc >> 24));
    std::memcpy(row + j * 4, &d, 4);
  }
}

} // namespace

// In 8-bit integers: SrcOver gives s·c + d·(255 − a·c), Src gives
// s·c + d·(255 − c), with c the coverage in 0..255 and each product divided
// by 255 with rounding. No byte can carry into the next: the two terms of a
// channel add up to at most 255. The loops are plain so they run in vectors.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendSolidStoredRow(std::uint8_t* pixels, int n, const float colour[4], const float* coverage,
                    bool source) {
  const std::uint32_t word = colourWord(colour);
  // Pixels are read and written as words through memcpy: no alignment assumed.
  if (!coverage) {
    blendUncovered(pixels, n, word, source);
    return;
  }
  // Coverage to bytes first, in chunks: the loops below then hold no float.
  constexpr int kChunk = 256;
  std::uint8_t c8[kChunk];
  for (int from = 0; from < n; from += kChunk) {
    const int m = n - from < kChunk ? n - from : kChunk;
    for (int j = 0; j < m; ++j) {
      float v = coverage[from + j] * 255.0f + 0.5f;
      v = v > 0 ? v : 0.0f;
      v = v < 255 ? v : 255.0f;
      c8[j] = static_cast<std::uint8_t>(static_cast<int>(v));
    }
    blendCovered(pixels + static_cast<std::ptrdiff_t>(from) * 4, m, word, c8, source);
  }
}

// One row under byte coverage in blocks of 32 pixels: skipped when
// uncovered (the inside of an outline), laid as a whole colour when covered
// throughout (the inside of a fill).
inline __attribute__((always_inline)) void maskRow(std::uint8_t* pixels, int n, std::uint32_t word,
                                                   const std::uint8_t* coverage, bool source) {
  constexpr int kBlock = 32;
  for (int from = 0; from < n; from += kBlock) {
    const int m = n - from < kBlock ? n - from : kBlock;
    bool none = true, whole = true;
    if (m == kBlock) {
      // Eight coverages a test.
      std::uint64_t any = 0, all = ~std::uint64_t{0};
      for (int k = 0; k < kBlock; k += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, coverage + from + k, 8);
        any |= eight;
        all &= eight;
      }
      none = any == 0;
      whole = all == ~std::uint64_t{0};
    } else {
      std::uint8_t any = 0, all = 255;
      for (int j = 0; j < m; ++j) {
        any |= coverage[from + j];
        all &= coverage[from + j];
      }
      none = any == 0;
      whole = all == 255;
    }
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(from) * 4;
    if (whole)
      blendUncovered(row, m, word, source);
    else if (!none)
      blendCovered(row, m, word, coverage + from, source);
  }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendSolidStoredMaskRow(std::uint8_t* pixels, int n, const float colour[4],
                        const std::uint8_t* coverage, bool source) {
  maskRow(pixels, n, colourWord(colour), coverage, source);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendSolidStoredMaskRows(std::uint8_t* pixels, std::size_t stride, int rows, int n,
                         const float colour[4], const std::uint8_t* coverage,
                         std::size_t coverageStride, bool source) {
  const std::uint32_t word = colourWord(colour);
  for (int r = 0; r < rows; ++r, pixels += stride, coverage += coverageStride)
    maskRow(pixels, n, word, coverage, source);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendSolidStoredRows(std::uint8_t* pixels, std::size_t stride, int rows, int n,
                     const float colour[4], const std::uint8_t* coverage, bool source) {
  const std::uint32_t word = colourWord(colour);
  if (!coverage) {
    for (int r = 0; r < rows; ++r, pixels += stride)
      blendUncovered(pixels, n, word, source);
    return;
  }
  // Every row takes the same coverage: each column's covered colour and
  // what it keeps of the pixel below are worked out once for all rows
  // (tall narrow strips, such as marker lines, are mostly this).
  constexpr int kChunk = 256;
  Words covered[kChunk / 16], keep[kChunk / 16];
  for (int from = 0; from < n; from += kChunk) {
    const int m = n - from < kChunk ? n - from : kChunk;
    const int blocks = (m + 15) / 16;
    for (int b = 0; b < blocks; ++b) {
      Bytes16 c8{};
      std::memcpy(&c8, coverage + from + b * 16,
                  static_cast<std::size_t>(m - b * 16 < 16 ? m - b * 16 : 16));
      const Words c = __builtin_convertvector(c8, Words);
      Words sc = Words{} + word;
      scaleBy(sc, c);
      covered[b] = sc;
      keep[b] = 255u - (source ? c : sc >> 24);
    }
    std::uint8_t* rowStart = pixels + static_cast<std::ptrdiff_t>(from) * 4;
    for (int r = 0; r < rows; ++r, rowStart += stride) {
      int b = 0;
      for (; (b + 1) * 16 <= m; ++b) {
        Words d;
        std::memcpy(&d, rowStart + b * 64, sizeof d);
        scaleBy(d, keep[b]);
        d += covered[b];
        std::memcpy(rowStart + b * 64, &d, sizeof d);
      }
      for (int j = b * 16; j < m; ++j) {
        std::uint32_t d;
        std::memcpy(&d, rowStart + j * 4, 4);
        d = covered[b][j - b * 16] + scalePixel(d, keep[b][j - b * 16]);
        std::memcpy(rowStart + j * 4, &d, 4);
      }
    }
  }
}

namespace {

// An image's pixels over a row without coverage (SrcOver), sixteen at a
// time: a block with nothing in it is left, an opaque one copied, any other
// blended whole, s + d·(255 − a) for each pixel, which is s itself for an
// opaque pixel and d for a transparent one. Returns the pixels done.
inline __attribute__((always_inline)) int imageOverBlocks(std::uint8_t* pixels,
                                                          const std::uint8_t* image, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    Words s;
    std::memcpy(&s, image + i * 4, sizeof s);
    std::uint32_t any = 0, all = 0xFF000000u;
    for (int j = 0; j < 16; ++j) {
      any |= s[j];
      all &= s[j];
    }
    if (any == 0) continue;
    if (all == 0xFF000000u) {
      std::memcpy(pixels + i * 4, &s, sizeof s);
      continue;
    }
    Words d;
    std::memcpy(&d, pixels + i * 4, sizeof d);
    const Words keep = 255u - (s >> 24);
    scaleBy(d, keep);
    d += s;
    std::memcpy(pixels + i * 4, &d, sizeof d);
  }
  return i;
}

} // namespace

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendImageStoredRow(std::uint8_t* pixels, const std::uint8_t* image, int n, const float* coverage,
                    bool source) {
  if (!coverage && source) {
    std::memcpy(pixels, image, static_cast<std::size_t>(n) * 4);
    return;
  }
  if (!coverage) {
    const int done = imageOverBlocks(pixels, image, n);
    pixels += static_cast<std::ptrdiff_t>(done) * 4;
    image += static_cast<std::ptrdiff_t>(done) * 4;
    n -= done;
  }
  for (int i = 0; i < n; ++i) {
    std::uint32_t s, d;
    if (!source) {
      // Runs of transparent pixels leave what lies below (the empty parts
      // of a kept picture), four pixels a test.
      int end = i;
      for (std::uint64_t a, b; end + 4 <= n; end += 4) {
        std::memcpy(&a, image + end * 4, 8);
        std::memcpy(&b, image + end * 4 + 8, 8);
        if ((a | b) != 0) break;
      }
      for (std::uint32_t one; end < n; ++end) {
        std::memcpy(&one, image + end * 4, 4);
        if (one != 0) break;
      }
      if (end > i) {
        i = end - 1;
        continue;
      }
    }
    if (!coverage) {
      // Runs of opaque pixels are copied whole.
      int end = i;
      // Two pixels a test while both are opaque.
      for (std::uint64_t pair; end + 2 <= n; end += 2) {
        std::memcpy(&pair, image + end * 4, 8);
        if ((pair & 0xFF000000FF000000ull) != 0xFF000000FF000000ull) break;
      }
      while (end < n && image[end * 4 + 3] == 255)
        ++end;
      if (end > i) {
        std::memcpy(pixels + i * 4, image + i * 4, static_cast<std::size_t>(end - i) * 4);
        i = end - 1;
        continue;
      }
    }
    std::memcpy(&s, image + i * 4, 4);
    const std::uint32_t c = coverage ? toByte(coverage[i]) : 255u;
    if (c == 255 && (source || (s >> 24) == 255)) {
      std::memcpy(pixels + i * 4, &s, 4);
      continue;
    }
    if (c == 0 || (!source && s == 0)) continue;
    std::memcpy(&d, pixels + i * 4, 4);
    const std::uint32_t sc = c == 255 ? s : scalePixel(s, c);
    d = sc + scalePixel(d, source ? 255u - c : 255u - (sc >> 24));
    std::memcpy(pixels + i * 4, &d, 4);
  }
}

} // namespace tarn::gfx
