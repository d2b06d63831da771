#include "q3d/environment.h"

#include "q3d/mesh.h"
#include "q3d/parallel.h"
#include "q3d/texel_split.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace tarn::q3d {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr std::int32_t kSamples = 64;
constexpr std::int32_t kBrdfSize = 32;
constexpr std::int32_t kBrdfSamples = 128;

std::int64_t floorToIndex(float f) {
  if (std::isnan(f)) return 0;
  const float limit = 1073741824.0f; // 2^30, so the conversion cannot overflow
  return static_cast<std::int64_t>(std::clamp(std::floor(f), -limit, limit));
}

float fraction(float f) {
  return std::isfinite(f) ? f - std::floor(f) : 0.0f;
}

bool usable(const EnvLevel& l) {
  return l.width > 0 && l.height > 0 &&
         l.pixels.size() >= static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height);
}

vec3 lerp(const vec3& a, const vec3& b, float t) {
  return a + (b - a) * t;
}

vec3 nonNegative(const vec3& v) {
  return {std::max(v.x, 0.0f), std::max(v.y, 0.0f), std::max(v.z, 0.0f)};
}

// The basis functions in coefficient order.
std::array<float, 9> shBasis(const vec3& d) {
  const float x = d.x, y = d.y, z = d.z;
  return {0.282095f,
          0.488603f * y,
          0.488603f * z,
          0.488603f * x,
          1.092548f * x * y,
          1.092548f * y * z,
          0.946176f * z * z - 0.315392f,
          1.092548f * x * z,
          0.546274f * (x * x - y * y)};
}

// The GGX half vector of one sample in tangent space (z along the normal).
vec3 ggxHalfVector(float xi1, float xi2, float roughness) {
  const float alpha2 = roughness * roughness * roughness * roughness;
  const float phi = 2 * kPi * xi1;
  const float cos2 = (1 - xi2) / ((alpha2 - 1) * xi2 + 1);
  const float cosT = std::sqrt(cos2);
  const float sinT = std::sqrt(std::max(1 - cos2, 0.0f));
  return {std::cos(phi) * sinT, std::sin(phi) * sinT, cosT};
}

struct TangentBasis {
  vec3 t, b, n;
};

TangentBasis tangentBasis(const vec3& n) {
  const vec3 up = std::fabs(n.z) >= 0.999f ? vec3(1, 0, 0) : vec3(0, 0, 1);
  const vec3 t = normalize(cross(up, n));
  return {t, cross(n, t), n};
}

vec3 toWorld(const vec3& h, const TangentBasis& basis) {
  return normalize(basis.t * h.x + basis.b * h.y + basis.n * h.z);
}

// One GGX sample of a prefiltering pass. In the texel's tangent frame the
// half vector, n·h, n·l and the mip level to read depend on the sample and
// the roughness only, so a pass works them out once for all its texels.
struct PassSample {
  vec3 half; // tangent space, z along the normal
  float nh;  // n·h
  float nl;  // n·l, with l the reflection of the normal about h
  float lod; // the mip whose texels match the sample's share of the sphere
};

std::vector<PassSample> passSamples(float roughness, float texelSolidAngle) {
  const float alpha2 = roughness * roughness * roughness * roughness;
  std::vector<PassSample> samples;
  for (std::int32_t j = 0; j < kSamples; ++j) {
    const vec3 h = ggxHalfVector((static_cast<float>(j) + 0.5f) / static_cast<float>(kSamples),
                                 radicalInverse(static_cast<std::uint32_t>(j)), roughness);
    const float nh = h.z;
    const float nl = 2 * nh * nh - 1;
    if (!(nl > 0)) continue; // reflected below the surface: adds nothing
    const float ndoth = std::clamp(nh, 0.0f, 1.0f);
    const float denom = ndoth * ndoth * (alpha2 - 1) + 1;
    const float d = alpha2 / (kPi * denom * denom);
    const float lod =
        0.5f * std::log2(1.0f / ((d * 0.25f + 1e-6f) * kSamples * texelSolidAngle)) + 1;
    samples.push_back({h, nh, nl, lod});
  }
  return samples;
}

vec3 prefilterTexel(const std::vector<EnvLevel>& mips, const std::vector<PassSample>& samples,
                    float u, float v) {
  const vec3 n = equirectToDir(u, v);
  const TangentBasis basis = tangentBasis(n);
  vec3 sum(0);
  float weight = 0;
  for (const PassSample& s : samples) {
    const vec3 h = basis.t * s.half.x + basis.b * s.half.y + basis.n * s.half.z;
    const vec3 l = h * (2 * s.nh) - n;
    const vec2 uv = dirToEquirect(l, 0);
    sum = sum + sampleLevels(mips, uv.x, uv.y, s.lod) * s.nl;
    weight += s.nl;
  }
  return weight > 0 ? sum * (1.0f / weight) : vec3(0);
}

struct BrdfTable {
  std::array<vec2, kBrdfSize * kBrdfSize> cells;
  BrdfTable() {
    const vec3 n(0, 0, 1);
    for (std::int32_t r = 0; r < kBrdfSize; ++r) {
      const float rho = (static_cast<float>(r) + 0.5f) / kBrdfSize;
      const float k = rho * rho * rho * rho / 2;
      for (std::int32_t c = 0; c < kBrdfSize; ++c) {
        const float nv = (static_cast<float>(c) + 0.5f) / kBrdfSize;
        const vec3 view(std::sqrt(1 - nv * nv), 0, nv);
        float a = 0, b = 0;
        for (std::int32_t s = 0; s < kBrdfSamples; ++s) {
          const float xi1 = (static_cast<float>(s) + 0.5f) / kBrdfSamples;
          const vec3 h =
              importanceSampleGGX(xi1, radicalInverse(static_cast<std::uint32_t>(s)), rho, n);
          const float vh = dot(view, h);
          const float nl = std::clamp(2 * vh * h.z - nv, 0.0f, 1.0f);
          const float nh = std::clamp(h.z, 0.0f, 1.0f);
          const float vdoth = std::clamp(vh, 0.0f, 1.0f);
          if (!(nl > 0)) continue;
          const float g = nl / (nl * (1 - k) + k) * (nv / (nv * (1 - k) + k));
          const float gv = g * vdoth / (nh * nv + 1e-6f);
          const float fc = std::pow(1 - vdoth, 5.0f);
          a += (1 - fc) * gv;
          b += fc * gv;
        }
        a /= kBrdfSamples;
        b /= kBrdfSamples;
        // With few samples at grazing angles on rough surfaces the estimate
        // can exceed 1, which would reflect more light than arrives; such a
        // cell is scaled back to reflect all of it and no more.
        if (a + b > 1) {
          const float scale = 1 / (a + b);
          a *= scale;
          b *= scale;
          while (a + b > 1)
            b = std::nextafter(b, 0.0f); // float rounding of the scaling
        }
        cells[static_cast<std::size_t>(r * kBrdfSize + c)] = {a, b};
      }
    }
  }
};

} // namespace

// --- directions --------------------------------------------------------------

vec2 dirToEquirect(vec3 d, float rotation) {
  float u = (std::atan2(d.x, -d.z) + rotation) / (2 * kPi) + 0.5f;
  u -= std::floor(u);
  const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
  return {u, v};
}

vec3 equirectToDir(float u, float v) {
  const float phi = (u - 0.5f) * 2 * kPi;
  const float theta = v * kPi;
  return {std::sin(phi) * std::sin(theta), std::cos(theta), -std::cos(phi) * std::sin(theta)};
}

float radicalInverse(std::uint32_t i) {
  i = (i << 16) | (i >> 16);
  i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
  i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
  i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
  i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
  return static_cast<float>(i) * 2.3283064365386963e-10f;
}

vec3 importanceSampleGGX(float xi1, float xi2, float roughness, vec3 n) {
  return toWorld(ggxHalfVector(xi1, xi2, roughness), tangentBasis(n));
}

std::array<float, 4> cubicWeights(float t) {
  const float t2 = t * t, t3 = t2 * t;
  return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1, -1.5f * t3 + 2 * t2 + 0.5f * t,
          0.5f * t3 - 0.5f * t2};
}

// --- levels ------------------------------------------------------------------

vec3 EnvLevel::fetch(std::int64_t x, std::int64_t y) const {
  const std::int64_t w = width, h = height;
  const std::int64_t xi = x >= 0 && x < w ? x : ((x % w) + w) % w;
  const std::int64_t yi = std::clamp<std::int64_t>(y, 0, h - 1);
  return pixels[static_cast<std::size_t>(yi * w + xi)];
}

namespace {

// Where a bilinear read of a usable level falls: its four texels' offsets
// (columns wrapped and rows clamped once, as fetch would for each) and the
// blend weights. It depends only on the level's size, so levels of one size
// share it.
struct Footprint {
  std::int64_t top = 0, bottom = 0, xa = 0, xb = 0;
  float tx = 0, ty = 0;
};

[[gnu::always_inline]] inline Footprint footprint(std::int32_t width, std::int32_t height, float u,
                                                  float v) {
  const float fx = static_cast<float>(width) * u - 0.5f;
  const float fy = static_cast<float>(height) * v - 0.5f;
  const TexelSplit sx = splitTexel(fx), sy = splitTexel(fy);
  const std::int64_t x0 = sx.index, y0 = sy.index;
  const std::int64_t w = width, h = height;
  Footprint f;
  f.tx = sx.fraction;
  f.ty = sy.fraction;
  f.xa = x0 >= 0 && x0 < w ? x0 : ((x0 % w) + w) % w;
  f.xb = f.xa + 1 == w ? 0 : f.xa + 1;
  f.top = std::clamp<std::int64_t>(y0, 0, h - 1) * w;
  f.bottom = std::clamp<std::int64_t>(y0 + 1, 0, h - 1) * w;
  return f;
}

[[gnu::always_inline]] inline vec3 read(const EnvLevel& level, const Footprint& f) {
  const vec3* top = level.pixels.data() + f.top;
  const vec3* bottom = level.pixels.data() + f.bottom;
  return lerp(lerp(top[f.xa], top[f.xb], f.tx), lerp(bottom[f.xa], bottom[f.xb], f.tx), f.ty);
}

} // namespace

vec3 EnvLevel::bilinear(float u, float v) const {
  if (!usable(*this)) return vec3(0);
  return read(*this, footprint(width, height, u, v));
}

vec3 EnvLevel::cubic(float u, float v) const {
  if (!usable(*this)) return vec3(0);
  const float fx = static_cast<float>(width) * u - 0.5f;
  const float fy = static_cast<float>(height) * v - 0.5f;
  const std::int64_t x0 = floorToIndex(fx), y0 = floorToIndex(fy);
  const auto wx = cubicWeights(fraction(fx));
  const auto wy = cubicWeights(fraction(fy));
  vec3 sum(0);
  for (std::int64_t j = 0; j < 4; ++j)
    for (std::int64_t i = 0; i < 4; ++i)
      sum = sum + fetch(x0 - 1 + i, y0 - 1 + j) *
                      (wx[static_cast<std::size_t>(i)] * wy[static_cast<std::size_t>(j)]);
  return nonNegative(sum);
}

EnvLevel halveLevel(const EnvLevel& src) {
  EnvLevel dst;
  dst.width = std::max(src.width / 2, 1);
  dst.height = std::max(src.height / 2, 1);
  dst.pixels.resize(static_cast<std::size_t>(dst.width) * static_cast<std::size_t>(dst.height));
  auto at = [&](std::int32_t x, std::int32_t y) {
    return src.pixels[static_cast<std::size_t>(std::min(y, src.height - 1)) * src.width +
                      static_cast<std::size_t>(std::min(x, src.width - 1))];
  };
  // Rows apart: each texel is its own four sources' mean, so the halving of
  // a large picture need not hold up the passes behind it on one thread.
  parallelFor(dst.height, [&](std::int32_t y) {
    for (std::int32_t x = 0; x < dst.width; ++x)
      dst.pixels[static_cast<std::size_t>(y) * dst.width + x] =
          (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
           at(2 * x + 1, 2 * y + 1)) *
          0.25f;
  });
  return dst;
}

void shrinkLevel(EnvLevel& level, std::int32_t maxWidth) {
  while (level.width > maxWidth)
    level = halveLevel(level);
}

vec3 sampleLevels(const std::vector<EnvLevel>& levels, float u, float v, float lod) {
  if (levels.empty()) return vec3(0);
  const float last = static_cast<float>(levels.size() - 1);
  const float l = lod >= 0 ? std::min(lod, last) : 0.0f; // NaN reads level 0
  const auto i0 = static_cast<std::size_t>(l);
  const float t = l - static_cast<float>(i0);
  const vec3 a = levels[i0].bilinear(u, v);
  if (t >= 0.01f && i0 + 1 < levels.size()) return lerp(a, levels[i0 + 1].bilinear(u, v), t);
  return a;
}

void projectSH(const EnvLevel& level, float out[27]) {
  double sum[27] = {};
  if (usable(level)) {
    const double weightScale = 19.73921 / (static_cast<double>(level.width) * level.height);
    for (std::int32_t y = 0; y < level.height; ++y) {
      const float theta = (static_cast<float>(y) + 0.5f) / static_cast<float>(level.height) * kPi;
      const double weight = weightScale * std::sin(theta);
      for (std::int32_t x = 0; x < level.width; ++x) {
        const float phi =
            ((static_cast<float>(x) + 0.5f) / static_cast<float>(level.width) - 0.5f) * 2 * kPi;
        const vec3 d(std::sin(phi) * std::sin(theta), std::cos(theta),
                     -std::cos(phi) * std::sin(theta));
        const auto basis = shBasis(d);
        const vec3& texel = level.pixels[static_cast<std::size_t>(y) * level.width + x];
        for (std::size_t k = 0; k < 9; ++k) {
          const double b = basis[k] * weight;
          sum[k * 3 + 0] += texel.x * b;
          sum[k * 3 + 1] += texel.y * b;
          sum[k * 3 + 2] += texel.z * b;
        }
      }
    }
  }
  for (int i = 0; i < 27; ++i)
    out[i] = static_cast<float>(sum[i]);
}

// --- building ----------------------------------------------------------------

EnvIBL::EnvIBL() : id(nextId()) {}

std::shared_ptr<EnvIBL> buildIBL(EnvLevel level) {
  auto ibl = std::make_shared<EnvIBL>();
  if (!usable(level)) level = EnvLevel{1, 1, {vec3(0)}}; // callers never pass this; no overrun
  shrinkLevel(level, 4096);
  // The working picture, at most 2048 wide; the background keeps the larger
  // one. Pictures are moved rather than copied where they can be: a fresh
  // 24 MB copy costs more in page faults than the halving that makes it.
  // A picture no wider than 2048 is both: the background's copy of it is
  // made beside the passes below, not before them on this thread.
  const bool copyBackground = level.width <= 2048;
  EnvLevel work;
  if (!copyBackground) {
    work = halveLevel(level);
    shrinkLevel(work, 2048);
    ibl->background = std::move(level);
  } else {
    work = std::move(level);
  }

  // The mip chain starts with the working picture itself; it goes to
  // levels[0] once the passes are done.
  std::vector<EnvLevel> mips;
  mips.push_back(std::move(work));
  while (mips.back().width > 8)
    mips.push_back(halveLevel(mips.back()));
  const EnvLevel& sharp = mips[0];

  ibl->levels.resize(6);
  const float solidAngle =
      12.566371f / (static_cast<float>(sharp.width) * static_cast<float>(sharp.height));
  std::array<std::vector<PassSample>, 6> samples;
  // The rows of all five passes in one loop, so the threads that finish one
  // pass's rows go on to the next instead of waiting for its last row.
  std::vector<std::pair<std::int32_t, std::int32_t>> rows; // (pass, row)
  for (std::int32_t i = 1; i <= 5; ++i) {
    const float roughness = static_cast<float>(i) * 0.2f;
    EnvLevel& out = ibl->levels[static_cast<std::size_t>(i)];
    out.width = std::max(std::min(sharp.width >> i, 256), 32);
    out.height = std::max(out.width / 2, 16);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, vec3(0));
    samples[static_cast<std::size_t>(i)] = passSamples(roughness, solidAngle);
    for (std::int32_t y = 0; y < out.height; ++y)
      rows.emplace_back(i, y);
  }
  // Claimed first, the copy starts at once and the rows share out around it.
  const std::int32_t first = copyBackground ? 1 : 0;
  parallelFor(static_cast<std::int32_t>(rows.size()) + first, [&](std::int32_t k) {
    if (k < first) {
      ibl->background = mips[0];
      return;
    }
    const auto [i, y] = rows[static_cast<std::size_t>(k - first)];
    EnvLevel& out = ibl->levels[static_cast<std::size_t>(i)];
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(out.height);
    vec3* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
    for (std::int32_t x = 0; x < out.width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(out.width);
      row[x] = prefilterTexel(mips, samples[static_cast<std::size_t>(i)], u, v);
    }
  });

  // The irradiance reads the picture halved while wider than 128: the first
  // entry of the chain that is not.
  const auto small =
      std::find_if(mips.begin(), mips.end(), [](const EnvLevel& l) { return l.width <= 128; });
  projectSH(small != mips.end() ? *small : mips.back(), ibl->sh.data());
  ibl->levels[0] = std::move(mips[0]);
  return ibl;
}

// --- lookups -----------------------------------------------------------------

vec3 EnvIBL::irradiance(vec3 n, float rotation) const {
  if (none) return vec3(0);
  // An unrotated environment (the usual case) needs no trigonometry:
  // cos 0 and sin 0 are exactly 1 and 0.
  const bool still = std::bit_cast<std::uint32_t>(rotation) == 0;
  const float c = still ? 1.0f : std::cos(rotation), s = still ? 0.0f : std::sin(rotation);
  const float x = n.x * c - n.z * s, y = n.y, z = n.x * s + n.z * c;
  constexpr float c1 = 0.429043f, c2 = 0.511664f, c3 = 0.743125f, c4 = 0.886227f, c5 = 0.247708f;
  // The three channels side by side, one lane each: every lane does the
  // scalar sum's operations in its order, so the bits are the same.
  using Lanes = float __attribute__((vector_size(16)));
  auto L = [&](std::size_t k) { return Lanes{sh[k * 3], sh[k * 3 + 1], sh[k * 3 + 2], 0.0f}; };
  const Lanes e = c1 * L(8) * (x * x - y * y) + c3 * L(6) * z * z + c4 * L(0) - c5 * L(6) +
                  2 * c1 * (L(4) * x * y + L(7) * x * z + L(5) * y * z) +
                  2 * c2 * (L(3) * x + L(1) * y + L(2) * z);
  return nonNegative({e[0], e[1], e[2]});
}

vec3 EnvIBL::specular(vec3 dir, float roughness, float rotation) const {
  if (none || levels.empty()) return vec3(0);
  const vec2 uv = dirToEquirect(dir, rotation);
  const float rho = std::isnan(roughness) ? 0.0f : std::clamp(roughness, 0.0f, 1.0f);
  const float lf = rho * static_cast<float>(levels.size() - 1);
  const auto l0 = static_cast<std::size_t>(lf);
  const float t = lf - static_cast<float>(l0);
  const bool blend = t >= 0.01f && l0 + 1 < levels.size();
  if (blend && l0 > 0 && usable(levels[l0]) && usable(levels[l0 + 1]) &&
      levels[l0].width == levels[l0 + 1].width && levels[l0].height == levels[l0 + 1].height) {
    // Two levels of one size: one footprint for both reads.
    const Footprint f = footprint(levels[l0].width, levels[l0].height, uv.x, uv.y);
    return lerp(read(levels[l0], f), read(levels[l0 + 1], f), t);
  }
  const vec3 a =
      l0 == 0 && lf < 0.5f ? levels[0].cubic(uv.x, uv.y) : levels[l0].bilinear(uv.x, uv.y);
  if (blend) return lerp(a, levels[l0 + 1].bilinear(uv.x, uv.y), t);
  return a;
}

vec3 EnvIBL::radiance(vec3 dir, float blur, float rotation) const {
  if (blur > 0.001f || background.width < 1) return specular(dir, blur, rotation);
  const vec2 uv = dirToEquirect(dir, rotation);
  return background.cubic(uv.x, uv.y);
}

const vec2* envBrdfTable() {
  static const BrdfTable table; // built once, by the first thread that asks
  return table.cells.data();
}

vec2 envBrdf(float nDotV, float roughness) {
  const vec2* cells = envBrdfTable();
  auto scaled = [](float x) {
    return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f) * (kBrdfSize - 1);
  };
  const float fr = scaled(roughness), fv = scaled(nDotV);
  const auto r0 = static_cast<std::int32_t>(fr), v0 = static_cast<std::int32_t>(fv);
  const std::int32_t r1 = std::min(r0 + 1, kBrdfSize - 1), v1 = std::min(v0 + 1, kBrdfSize - 1);
  const float tr = fr - static_cast<float>(r0), tv = fv - static_cast<float>(v0);
  auto cell = [&](std::int32_t r, std::int32_t v) {
    return cells[static_cast<std::size_t>(r * kBrdfSize + v)];
  };
  auto mix = [](const vec2& a, const vec2& b, float t) {
    return vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
  };
  return mix(mix(cell(r0, v0), cell(r0, v1), tv), mix(cell(r1, v0), cell(r1, v1), tv), tr);
}

} // namespace tarn::q3d
