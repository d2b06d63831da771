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
using Words2 = std::uint32_t __attribute__((vector_size(8)));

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

// One vector of pixels under the covered colour and the share of each
// pixel kept, both worked out before.
template <class W>
inline __attribute__((always_inline)) void keptStep(std::uint8_t* at, const W& covered,
                                                    const W& keep) {
  W d;
  std::memcpy(&d, at, sizeof d);
  scaleBy(d, keep);
  d += covered;
  std::memcpy(at, &d, sizeof d);
}

// Two pixels, worked in the first lanes of a vector of four: the compiler
// splits vectors of two into words.
inline __attribute__((always_inline)) void keptStep2(std::uint8_t* at, const Words4& covered,
                                                     const Words4& keep) {
  Words2 two;
  std::memcpy(&two, at, sizeof two);
  Words4 d = __builtin_shufflevector(two, two, 0, 1, 0, 1);
  scaleBy(d, keep);
  d += covered;
  two = __builtin_shufflevector(d, d, 0, 1);
  std::memcpy(at, &two, sizeof two);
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
  if (i + 2 <= n) {
    keptStep2(row + i * 4, Words4{} + word, Words4{} + keep);
    i += 2;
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

// One row under byte coverage in blocks of 16 pixels, one vector each:
// skipped when uncovered (the inside of an outline), laid as a whole colour
// when covered throughout (the inside of a fill); the pixels past the last
// sixteen as blendCovered lays them. Every pixel takes the same operations
// whichever way its block goes.
inline __attribute__((always_inline)) void maskRow(std::uint8_t* pixels, int n, std::uint32_t word,
                                                   const std::uint8_t* coverage, bool source) {
  const bool covers = source || (word >> 24) == 255;
  const std::uint32_t keep = 255 - (word >> 24);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint64_t a, b;
    std::memcpy(&a, coverage + i, 8);
    std::memcpy(&b, coverage + i + 8, 8);
    std::uint8_t* at = pixels + static_cast<std::ptrdiff_t>(i) * 4;
    if ((a | b) == 0) continue;
    if ((a & b) == ~std::uint64_t{0}) {
      if (covers) {
        const Words whole = Words{} + word;
        std::memcpy(at, &whole, sizeof whole);
      } else {
        uncoveredStep<Words>(at, word, keep);
      }
      continue;
    }
    coveredStep<Words, Bytes16>(at, coverage + i, word, source);
  }
  if (i < n)
    blendCovered(pixels + static_cast<std::ptrdiff_t>(i) * 4, n - i, word, coverage + i, source);
}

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
  // Coverage to bytes first, in chunks: the loops below then hold no float,
  // and laid as a mask's row, the uncovered inside of an outline is skipped.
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
    maskRow(pixels + static_cast<std::ptrdiff_t>(from) * 4, m, word, c8, source);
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
    // The pixels past the whole sixteens in vectors of eight, four and two
    // (narrow strips such as lines are only these), their columns' values
    // taken out once.
    const int whole = m / 16, rest = m - whole * 16;
    const auto* lastCovered = reinterpret_cast<const std::uint32_t*>(&covered[whole]);
    const auto* lastKeep = reinterpret_cast<const std::uint32_t*>(&keep[whole]);
    Words8 covered8{}, keep8{};
    Words4 covered4{}, keep4{};
    Words4 covered2{}, keep2{}; // the first two lanes
    std::uint32_t covered1 = 0, keep1 = 0;
    {
      int at = 0;
      if (rest & 8) {
        std::memcpy(&covered8, lastCovered + at, sizeof covered8);
        std::memcpy(&keep8, lastKeep + at, sizeof keep8);
        at += 8;
      }
      if (rest & 4) {
        std::memcpy(&covered4, lastCovered + at, sizeof covered4);
        std::memcpy(&keep4, lastKeep + at, sizeof keep4);
        at += 4;
      }
      if (rest & 2) {
        std::memcpy(&covered2, lastCovered + at, 8);
        std::memcpy(&keep2, lastKeep + at, 8);
        at += 2;
      }
      if (rest & 1) {
        covered1 = lastCovered[at];
        keep1 = lastKeep[at];
      }
    }
    std::uint8_t* rowStart = pixels + static_cast<std::ptrdiff_t>(from) * 4;
    for (int r = 0; r < rows; ++r, rowStart += stride) {
      for (int b = 0; b < whole; ++b)
        keptStep(rowStart + b * 64, covered[b], keep[b]);
      std::uint8_t* at = rowStart + whole * 64;
      if (rest & 8) {
        keptStep(at, covered8, keep8);
        at += 32;
      }
      if (rest & 4) {
        keptStep(at, covered4, keep4);
        at += 16;
      }
      if (rest & 2) {
        keptStep2(at, covered2, keep2);
        at += 8;
      }
      if (rest & 1) {
        std::uint32_t d;
        std::memcpy(&d, at, 4);
        d = covered1 + scalePixel(d, keep1);
        std::memcpy(at, &d, 4);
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

// One vector of an image's pixels over as many pixels (SrcOver, no coverage).
template <class W>
inline __attribute__((always_inline)) void imageOverStep(std::uint8_t* pixels,
                                                         const std::uint8_t* image) {
  W s, d;
  std::memcpy(&s, image, sizeof s);
  std::memcpy(&d, pixels, sizeof d);
  scaleBy(d, 255u - (s >> 24));
  d += s;
  std::memcpy(pixels, &d, sizeof d);
}

// One row of blendImageStoredRow; inlined into each clone of its callers.
inline __attribute__((always_inline)) void imageRow(std::uint8_t* pixels, const std::uint8_t* image,
                                                    int n, const float* coverage, bool source) {
  if (!coverage && source) {
    std::memcpy(pixels, image, static_cast<std::size_t>(n) * 4);
    return;
  }
  if (!coverage) {
    const int done = imageOverBlocks(pixels, image, n);
    pixels += static_cast<std::ptrdiff_t>(done) * 4;
    image += static_cast<std::ptrdiff_t>(done) * 4;
    n -= done;
    // The few pixels left (short runs of ink) in vectors of eight, four
    // and two: s + d·(255 − a) leaves d under a transparent pixel and gives
    // s for an opaque one, as the tests below do.
    if (n >= 8) {
      imageOverStep<Words8>(pixels, image);
      pixels += 32;
      image += 32;
      n -= 8;
    }
    if (n >= 4) {
      imageOverStep<Words4>(pixels, image);
      pixels += 16;
      image += 16;
      n -= 4;
    }
    if (n >= 2) {
      Words2 two, below;
      std::memcpy(&two, image, sizeof two);
      std::memcpy(&below, pixels, sizeof below);
      const Words4 s4 = __builtin_shufflevector(two, two, 0, 1, 0, 1);
      Words4 d4 = __builtin_shufflevector(below, below, 0, 1, 0, 1);
      scaleBy(d4, 255u - (s4 >> 24));
      d4 += s4;
      two = __builtin_shufflevector(d4, d4, 0, 1);
      std::memcpy(pixels, &two, sizeof two);
      pixels += 8;
      image += 8;
      n -= 2;
    }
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

} // namespace

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendImageStoredRow(std::uint8_t* pixels, const std::uint8_t* image, int n, const float* coverage,
                    bool source) {
  if (!coverage) {
    imageRow(pixels, image, n, nullptr, source);
    return;
  }
  // Coverage that takes a pixel whole (a clip's inside) lays it as no
  // coverage does: long runs of it take the vector path, the rest (a clip's
  // edges) goes pixel by pixel.
  constexpr int kLongRun = 16;
  int start = 0; // the first pixel not laid yet
  for (int i = 0; i < n;) {
    if (toByte(coverage[i]) != 255) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < n && toByte(coverage[end]) == 255)
      ++end;
    if (end - i >= kLongRun) {
      const auto at = [](int k) { return static_cast<std::ptrdiff_t>(k) * 4; };
      if (i > start)
        imageRow(pixels + at(start), image + at(start), i - start, coverage + start, source);
      imageRow(pixels + at(i), image + at(i), end - i, nullptr, source);
      start = end;
    }
    i = end;
  }
  if (start < n)
    imageRow(pixels + static_cast<std::ptrdiff_t>(start) * 4,
             image + static_cast<std::ptrdiff_t>(start) * 4, n - start, coverage + start, source);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void
blendImageStoredRows(std::uint8_t* pixels, std::size_t stride, const std::uint8_t* image,
                     std::size_t imageStride, int rows, int n, bool source) {
  for (int r = 0; r < rows; ++r, pixels += stride, image += imageStride)
    imageRow(pixels, image, n, nullptr, source);
}

} // namespace tarn::gfx
