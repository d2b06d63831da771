#include "q3d/texture.h"

#include "core/base/half.h"
#include "core/base/isa.h"
#include "q3d/mesh.h"
#include "q3d/parallel.h"
#include "q3d/texel_split.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn::q3d {

namespace {

constexpr float kByteScale = 0.003921569f; // 1 / 255 as the table and alpha use it
constexpr std::size_t kMaxLevels = 17;

struct SrgbTable {
  std::array<float, 256> values;
  SrgbTable() {
    for (int i = 0; i < 256; ++i)
      values[static_cast<std::size_t>(i)] = srgbToLinear(i * kByteScale);
  }
};

// Most reads lie inside the level and need no division; sampled positions
// come saturated to ±2^30, so the rest take one 32-bit remainder.
[[gnu::always_inline]] inline std::int64_t wrap(std::int64_t i, std::int64_t n) {
  if (i >= 0 && i < n) return i;
  // Levels of power-of-two sides (the usual pictures and every level below
  // them) wrap with a mask: the same as the remainder taken upwards.
  if (n > 0 && (n & (n - 1)) == 0) return i & (n - 1);
  if (i >= INT32_MIN && i <= INT32_MAX && n <= INT32_MAX) {
    std::int32_t r = static_cast<std::int32_t>(i) % static_cast<std::int32_t>(n);
    if (r < 0) r += static_cast<std::int32_t>(n);
    return r;
  }
  return ((i % n) + n) % n;
}

// One row of the next level: each texel the rounded mean of a 2 × 2 block.
void halveRow(const TextureLevel& src, TextureLevel& dst, std::int32_t y) {
  const std::size_t srcRow = static_cast<std::size_t>(src.width) * 4;
  const std::uint8_t* row0 = src.pixels.data() + std::min(2 * y, src.height - 1) * srcRow;
  const std::uint8_t* row1 = src.pixels.data() + std::min(2 * y + 1, src.height - 1) * srcRow;
  std::uint8_t* out = dst.pixels.data() + static_cast<std::size_t>(y) * dst.width * 4;
  if (src.width >= 2) {
    // Every block lies inside the row: no clamping in the loop.
    for (std::size_t x = 0; x < static_cast<std::size_t>(dst.width); ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        const unsigned sum =
            2u + row0[8 * x + c] + row0[8 * x + 4 + c] + row1[8 * x + c] + row1[8 * x + 4 + c];
        out[4 * x + c] = static_cast<std::uint8_t>(sum >> 2);
      }
    return;
  }
  for (std::size_t c = 0; c < 4; ++c) // one column: it stands in for its missing neighbour
    out[c] = static_cast<std::uint8_t>((2u + 2u * row0[c] + 2u * row1[c]) >> 2);
}

TextureLevel halve(const TextureLevel& src) {
  TextureLevel dst;
  dst.width = std::max(src.width / 2, 1);
  dst.height = std::max(src.height / 2, 1);
  dst.pixels.resize(static_cast<std::size_t>(dst.width) * dst.height * 4);
  constexpr std::int32_t kBand = 16;
  const std::int32_t bands = (dst.height + kBand - 1) / kBand;
  auto band = [&](std::int32_t b) {
    for (std::int32_t y = b * kBand; y < std::min(dst.height, (b + 1) * kBand); ++y)
      halveRow(src, dst, y);
  };
  // Large levels share their rows with the pool; each row has one writer.
  if (static_cast<std::int64_t>(dst.width) * dst.height >= 65536)
    parallelFor(bands, band);
  else
    for (std::int32_t b = 0; b < bands; ++b)
      band(b);
  return dst;
}

struct HalfTable {
  std::vector<float> values;
  HalfTable() : values(65536) {
    for (std::uint32_t h = 0; h < 65536; ++h)
      values[h] = core::halfToFloat(static_cast<std::uint16_t>(h));
  }
};

// One texel in linear light; `table` decodes sRGB bytes, null reads them
// as linear. Inlined into the bilinear read, which looks the table up once.
[[gnu::always_inline]] inline vec4 decodeTexel(const TextureLevel& level, std::size_t xi,
                                               std::size_t yi, const float* table) {
  const std::size_t at = yi * static_cast<std::size_t>(level.width) + xi;
  if (level.halves) {
    const std::uint32_t* w = level.halves.get() + at * 2;
    const float* h = halfToFloatTable();
    return {h[w[0] & 0xffffu], h[w[0] >> 16], h[w[1] & 0xffffu], h[w[1] >> 16]};
  }
  const std::uint8_t* p = level.pixels.data() + at * 4;
  if (table) return {table[p[0]], table[p[1]], table[p[2]], p[3] * kByteScale};
  return {p[0] * kByteScale, p[1] * kByteScale, p[2] * kByteScale, p[3] * kByteScale};
}

// Four channels at once: each lane is the scalar arithmetic of one channel,
// so the results are the same bits.
using Lanes = float __attribute__((vector_size(16)));

vec4 vecOf(Lanes l) {
  return {l[0], l[1], l[2], l[3]};
}

// A texel's four bytes, read as one word (R in the low byte).
[[gnu::always_inline]] inline Lanes decodeLanes(const std::uint8_t* p, const float* table) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native != std::endian::little)
    word = (word >> 24) | ((word >> 8) & 0xff00u) | ((word << 8) & 0xff0000u) | (word << 24);
  if (table)
    return Lanes{table[word & 255u], table[(word >> 8) & 255u], table[(word >> 16) & 255u],
                 static_cast<float>(word >> 24) * kByteScale};
#if defined(__SSE2__)
  // The bytes widened to four 32-bit integers and converted in one go.
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
  const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  return reinterpret_cast<Lanes>(_mm_cvtepi32_ps(ints)) * kByteScale;
#else
  return Lanes{static_cast<float>(word & 255u), static_cast<float>((word >> 8) & 255u),
               static_cast<float>((word >> 16) & 255u), static_cast<float>(word >> 24)} *
         kByteScale;
#endif
}

// A half-float texel's four channels; `table` is halfToFloatTable().
[[gnu::always_inline]] inline Lanes halfLanes(const std::uint32_t* w, const float* table) {
  return Lanes{table[w[0] & 0xffffu], table[w[0] >> 16], table[w[1] & 0xffffu], table[w[1] >> 16]};
}

bool intact(const TextureLevel& level) {
  if (level.width < 1 || level.height < 1) return false;
  const std::size_t texels = static_cast<std::size_t>(level.width) * level.height;
  if (level.halves) return level.halfTexels >= texels;
  return level.pixels.size() >= texels * 4;
}

// Where a bilinear read of an intact level falls: the byte offsets of its
// rows and columns, wrapped once, and the blend weights. Levels of one size
// share it.
struct Footprint {
  std::size_t top, bottom, left, right;
  float tx, ty;
};

[[gnu::always_inline]] inline Footprint footprintOf(const TextureLevel& level, float u, float v) {
  const float fx = u * static_cast<float>(level.width) - 0.5f;
  const float fy = v * static_cast<float>(level.height) - 0.5f;
  const TexelSplit sx = splitTexel(fx), sy = splitTexel(fy);
  // The right and lower neighbours of a wrapped index are the next one or,
  // past the edge, 0.
  const auto xa = static_cast<std::size_t>(wrap(sx.index, level.width));
  const auto ya = static_cast<std::size_t>(wrap(sy.index, level.height));
  const std::size_t xb = xa + 1 == static_cast<std::size_t>(level.width) ? 0 : xa + 1;
  const std::size_t yb = ya + 1 == static_cast<std::size_t>(level.height) ? 0 : ya + 1;
  const std::size_t row = static_cast<std::size_t>(level.width) * 4;
  return {ya * row, yb * row, xa * 4, xb * 4, sx.fraction, sy.fraction};
}

[[gnu::always_inline]] inline Lanes readFootprint(const TextureLevel& level, const Footprint& f,
                                                  const float* table) {
  if (level.halves) {
    // The offsets count four bytes a texel; a half-float texel is two words.
    const std::uint32_t* words = level.halves.get();
    const float* h = halfToFloatTable();
    auto at = [&](std::size_t row, std::size_t column) {
      return halfLanes(words + (row + column) / 4 * 2, h);
    };
    const Lanes a = at(f.top, f.left), b = at(f.top, f.right);
    const Lanes c = at(f.bottom, f.left), d = at(f.bottom, f.right);
    const Lanes upper = a + (b - a) * f.tx;
    const Lanes lower = c + (d - c) * f.tx;
    return upper + (lower - upper) * f.ty;
  }
  const std::uint8_t* top = level.pixels.data() + f.top;
  const std::uint8_t* bottom = level.pixels.data() + f.bottom;
  const Lanes a = decodeLanes(top + f.left, table), b = decodeLanes(top + f.right, table);
  const Lanes c = decodeLanes(bottom + f.left, table), d = decodeLanes(bottom + f.right, table);
  const Lanes upper = a + (b - a) * f.tx;
  const Lanes lower = c + (d - c) * f.tx;
  return upper + (lower - upper) * f.ty;
}

// A level read on its own: a level whose bytes do not match its size reads
// as transparent black rather than past its end.
[[gnu::always_inline]] inline Lanes readLevel(const TextureLevel& level, float u, float v,
                                              const float* table) {
  if (!intact(level)) return Lanes{0, 0, 0, 0};
  return readFootprint(level, footprintOf(level, u, v), table);
}

// The level pair and blend of a trilinear read: a lod below 0 (or NaN)
// reads level 0, one past the last the last; a blend under 0.01 reads one.
struct LevelChoice {
  std::size_t first;
  float t;
  bool blends;
};

LevelChoice chooseLevels(std::size_t count, float lod) {
  const float last = static_cast<float>(count - 1);
  const float l = (std::isnan(lod) || lod < 0) ? 0.0f : std::min(lod, last);
  const auto l0 = static_cast<std::size_t>(l);
  const float t = l - static_cast<float>(l0);
  return {l0, t, !(t < 0.01f || l0 + 1 >= count)};
}

bool sameSize(const TextureLevel& a, const TextureLevel& b) {
  return a.width == b.width && a.height == b.height;
}

} // namespace

float srgbToLinear(float x) {
  if (x > 0.04045f) return std::pow(x * 0.94786733f + 0.052132703f, 2.4f);
  return x * 0.07739938f;
}

float linearToSrgb(float x) {
  if (!(x > 0)) return 0; // NaN and negative values
  x = std::min(x, 1.0f);
  if (x > 0.0031308f) return 1.055f * std::pow(x, 0.41666666f) - 0.055f;
  return 12.92f * x;
}

const float* srgbToLinearTable() {
  static const SrgbTable table; // thread-safe once-initialisation
  return table.values.data();
}

const float* halfToFloatTable() {
  static const HalfTable table;
  return table.values.data();
}

Texture::Texture() : id(nextId()) {}

Texture::Texture(const Texture& other)
    : levels(other.levels), id(nextId()), srgb(other.srgb), hasAlpha(other.hasAlpha),
      gpuWidth(other.gpuWidth), gpuHeight(other.gpuHeight), gpuLevels(other.gpuLevels) {}

void Texture::buildMips() {
  if (levels.empty() || levels[0].halves) return;
  levels.resize(1);
  while (levels.size() < kMaxLevels) {
    const TextureLevel& last = levels.back();
    if (last.width <= 1 && last.height <= 1) break;
    levels.push_back(halve(last));
  }
}

vec4 Texture::fetch(const TextureLevel& level, std::int64_t x, std::int64_t y) const {
  return texel(level, static_cast<std::size_t>(wrap(x, level.width)),
               static_cast<std::size_t>(wrap(y, level.height)));
}

vec4 Texture::texel(const TextureLevel& level, std::size_t xi, std::size_t yi) const {
  return decodeTexel(level, xi, yi, srgb ? srgbToLinearTable() : nullptr);
}

vec4 Texture::sampleLevel(const TextureLevel& level, float u, float v) const {
  return vecOf(readLevel(level, u, v, srgb ? srgbToLinearTable() : nullptr));
}

vec4 Texture::sample(float u, float v, float lod) const {
  if (levels.empty()) return {1, 1, 1, 1};
  const LevelChoice c = chooseLevels(levels.size(), lod);
  const float* table = srgb ? srgbToLinearTable() : nullptr;
  const Lanes s0 = readLevel(levels[c.first], u, v, table);
  if (!c.blends) return vecOf(s0);
  const Lanes s1 = readLevel(levels[c.first + 1], u, v, table);
  return vecOf(s0 + (s1 - s0) * c.t);
}

namespace {

[[gnu::always_inline]] inline void readTogether(const Texture* const* textures, const float* lods,
                                                std::size_t count, float u, float v, vec4* out) {
  if (count == 0) return;
  const Texture& lead = *textures[0];
  if (lead.levels.empty()) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = textures[i]->sample(u, v, lods[i]);
    return;
  }
  const LevelChoice c = chooseLevels(lead.levels.size(), lods[0]);
  const TextureLevel& near = lead.levels[c.first];
  const TextureLevel* far = c.blends ? &lead.levels[c.first + 1] : nullptr;
  // The footprints need only the sizes; each map's own bytes are checked
  // before it is read.
  auto sized = [](const TextureLevel* l) { return l && l->width >= 1 && l->height >= 1; };
  const Footprint f0 = sized(&near) ? footprintOf(near, u, v) : Footprint{};
  const Footprint f1 = sized(far) ? footprintOf(*far, u, v) : Footprint{};
  const auto lodBits = std::bit_cast<std::uint32_t>(lods[0]);
  for (std::size_t i = 0; i < count; ++i) {
    const Texture& t = *textures[i];
    // Another chain of the same sizes read at the same lod picks the same
    // levels and blend, and its levels share the lead's footprints.
    const bool shared =
        t.levels.size() == lead.levels.size() && std::bit_cast<std::uint32_t>(lods[i]) == lodBits &&
        sameSize(t.levels[c.first], near) && (!far || sameSize(t.levels[c.first + 1], *far));
    if (!shared) {
      out[i] = t.sample(u, v, lods[i]);
      continue;
    }
    const float* table = t.srgb ? srgbToLinearTable() : nullptr;
    const TextureLevel& n = t.levels[c.first];
    const Lanes s0 = intact(n) ? readFootprint(n, f0, table) : Lanes{0, 0, 0, 0};
    if (!far) {
      out[i] = vecOf(s0);
      continue;
    }
    const TextureLevel& fl = t.levels[c.first + 1];
    const Lanes s1 = intact(fl) ? readFootprint(fl, f1, table) : Lanes{0, 0, 0, 0};
    out[i] = vecOf(s0 + (s1 - s0) * c.t);
  }
}

void readTogetherPortable(const Texture* const* textures, const float* lods, std::size_t count,
                          float u, float v, vec4* out) {
  readTogether(textures, lods, count, u, v, out);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_TEXTURE_WIDE 1
// The same lane arithmetic in AVX2 encodings, so the same bits.
[[gnu::target("avx2")]] void readTogetherWide(const Texture* const* textures, const float* lods,
                                              std::size_t count, float u, float v, vec4* out) {
  readTogether(textures, lods, count, u, v, out);
}
#endif

} // namespace

void sampleTogether(const Texture* const* textures, const float* lods, std::size_t count, float u,
                    float v, vec4* out) {
#ifdef TARN_TEXTURE_WIDE
  if (core::isa() != core::Isa::Portable) return readTogetherWide(textures, lods, count, u, v, out);
#endif
  readTogetherPortable(textures, lods, count, u, v, out);
}

} // namespace tarn::q3d
