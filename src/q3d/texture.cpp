#include "q3d/texture.h"

#include "q3d/mesh.h"
#include "q3d/parallel.h"
#include "q3d/texel_split.h"

#include <algorithm>
#include <array>
#include <cmath>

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

// One texel in linear light; `table` decodes sRGB bytes, null reads them
// as linear. Inlined into the bilinear read, which looks the table up once.
[[gnu::always_inline]] inline vec4 decodeTexel(const TextureLevel& level, std::size_t xi,
                                               std::size_t yi, const float* table) {
  const std::uint8_t* p =
      level.pixels.data() + (yi * static_cast<std::size_t>(level.width) + xi) * 4;
  if (table) return {table[p[0]], table[p[1]], table[p[2]], p[3] * kByteScale};
  return {p[0] * kByteScale, p[1] * kByteScale, p[2] * kByteScale, p[3] * kByteScale};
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

Texture::Texture() : id(nextId()) {}

Texture::Texture(const Texture& other)
    : levels(other.levels), id(nextId()), srgb(other.srgb), hasAlpha(other.hasAlpha),
      gpuWidth(other.gpuWidth), gpuHeight(other.gpuHeight), gpuLevels(other.gpuLevels) {}

void Texture::buildMips() {
  if (levels.empty()) return;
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
  // A level whose bytes do not match its size reads as transparent black
  // rather than past its end.
  if (level.width < 1 || level.height < 1 ||
      level.pixels.size() < static_cast<std::size_t>(level.width) * level.height * 4)
    return {0, 0, 0, 0};
  const float fx = u * static_cast<float>(level.width) - 0.5f;
  const float fy = v * static_cast<float>(level.height) - 0.5f;
  const TexelSplit sx = splitTexel(fx), sy = splitTexel(fy);
  const std::int64_t x0 = sx.index;
  const std::int64_t y0 = sy.index;
  const float tx = sx.fraction;
  const float ty = sy.fraction;
  // The four texels wrapped once: the right and lower neighbours of a
  // wrapped index are the next one or, past the edge, 0.
  const auto xa = static_cast<std::size_t>(wrap(x0, level.width));
  const auto ya = static_cast<std::size_t>(wrap(y0, level.height));
  const std::size_t xb = xa + 1 == static_cast<std::size_t>(level.width) ? 0 : xa + 1;
  const std::size_t yb = ya + 1 == static_cast<std::size_t>(level.height) ? 0 : ya + 1;
  const float* table = srgb ? srgbToLinearTable() : nullptr;
  const vec4 a = decodeTexel(level, xa, ya, table);
  const vec4 b = decodeTexel(level, xb, ya, table);
  const vec4 c = decodeTexel(level, xa, yb, table);
  const vec4 d = decodeTexel(level, xb, yb, table);
  auto mix = [](float p, float q, float t) { return p + (q - p) * t; };
  auto row = [&](const vec4& p, const vec4& q) {
    return vec4{mix(p.x, q.x, tx), mix(p.y, q.y, tx), mix(p.z, q.z, tx), mix(p.w, q.w, tx)};
  };
  const vec4 top = row(a, b);
  const vec4 bottom = row(c, d);
  return {mix(top.x, bottom.x, ty), mix(top.y, bottom.y, ty), mix(top.z, bottom.z, ty),
          mix(top.w, bottom.w, ty)};
}

vec4 Texture::sample(float u, float v, float lod) const {
  if (levels.empty()) return {1, 1, 1, 1};
  const float last = static_cast<float>(levels.size() - 1);
  const float l = (std::isnan(lod) || lod < 0) ? 0.0f : std::min(lod, last);
  const auto l0 = static_cast<std::size_t>(l);
  const float t = l - static_cast<float>(l0);
  const vec4 s0 = sampleLevel(levels[l0], u, v);
  if (t < 0.01f || l0 + 1 >= levels.size()) return s0;
  const vec4 s1 = sampleLevel(levels[l0 + 1], u, v);
  return {s0.x + (s1.x - s0.x) * t, s0.y + (s1.y - s0.y) * t, s0.z + (s1.z - s0.z) * t,
          s0.w + (s1.w - s0.w) * t};
}

} // namespace tarn::q3d
