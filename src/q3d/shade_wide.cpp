// The sample shading eight points at a time, one point per lane (AVX2).
// Every lane does the single-point shading's operations in its order, with
// no contraction and no reassociation, so each point gets the bits
// shadeSample gives it alone. Lookups without a lane form run lane by lane
// on the lanes' values; branches become lane masks.
#include "q3d/shade_sample.h"

#include "q3d/coverage_groups.h"
#include "q3d/environment.h"
#include "q3d/shade_parts.h"
#include "q3d/texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define TARN_SHADE_EIGHT 1
#endif

namespace tarn::q3d::shading {

#ifndef TARN_SHADE_EIGHT

bool shadeSamplesWide(const Frame&, const RTri*, const ShadePoint*, std::size_t, vec4*,
                      const RasterSwitches&) {
  return false;
}

#else

#pragma GCC push_options
#pragma GCC target("avx2")
namespace eight {

using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

constexpr float pi = 3.14159265358979323846f;
constexpr float degToRad = pi / 180.0f;

inline F8 splat(float v) {
  return F8{v, v, v, v, v, v, v, v};
}
inline F8 load(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The standard library's choices, lane by lane, NaN included:
// std::max(a, b), std::min(a, b), std::clamp(v, lo, hi).
inline F8 vmax(F8 a, F8 b) {
  return a < b ? b : a;
}
inline F8 vmin(F8 a, F8 b) {
  return b < a ? b : a;
}
inline F8 vclamp(F8 v, F8 lo, F8 hi) {
  return vmin(vmax(v, lo), hi);
}
inline F8 saturate(F8 v) {
  return vclamp(v, splat(0.0f), splat(1.0f));
}
inline F8 vsqrt(F8 v) {
  return reinterpret_cast<F8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
}
inline F8 vabs(F8 v) {
  return reinterpret_cast<F8>(reinterpret_cast<I8>(v) & 0x7fffffff);
}
inline bool any(I8 m) {
  return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0;
}

struct V3 {
  F8 x, y, z;
};
inline V3 splat3(const vec3& v) {
  return {splat(v.x), splat(v.y), splat(v.z)};
}
inline V3 operator+(const V3& a, const V3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(const V3& a, const V3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator-(const V3& a) {
  return {-a.x, -a.y, -a.z};
}
inline V3 operator*(const V3& a, F8 s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline V3 operator*(const V3& a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline F8 dot(const V3& a, const V3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline F8 length(const V3& a) {
  return vsqrt(dot(a, a));
}
inline V3 pick(I8 m, const V3& a, const V3& b) {
  return {m ? a.x : b.x, m ? a.y : b.y, m ? a.z : b.z};
}
// A vector too short to have a direction gives (0, 0, 1), as normalize does.
inline V3 normalize(const V3& a) {
  const F8 len = length(a);
  const I8 ok = len > 1e-20f;
  const V3 r = a * (1.0f / len);
  return {ok ? r.x : splat(0.0f), ok ? r.y : splat(0.0f), ok ? r.z : splat(1.0f)};
}
inline V3 mul(const V3& a, const V3& b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline V3 mixv(const V3& a, const V3& b, F8 t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
inline vec3 laneOf(const V3& v, int i) {
  return {v.x[i], v.y[i], v.z[i]};
}

struct V4 {
  F8 x, y, z, w;
};

inline F8 fresnel(F8 c, F8 metalness) {
  const F8 cT = c + (vmax(c, splat(0.1f)) - c) * metalness;
  const F8 m = 1.0f - cT;
  const F8 m2 = m * m;
  const F8 m5 = m2 * m2 * m;
  return vmax(splat(0.0f), m5 - metalness * 8.34f * cT * (m5 * m));
}

inline unsigned bitsOf(I8 m) {
  return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
}
inline I8 truncated(F8 v) { // static_cast<std::int32_t>
  return reinterpret_cast<I8>(_mm256_cvttps_epi32(reinterpret_cast<__m256>(v)));
}
inline F8 floatOf(I8 v) {
  return reinterpret_cast<F8>(_mm256_cvtepi32_ps(reinterpret_cast<__m256i>(v)));
}
inline F8 floorOf(F8 v) {
  return reinterpret_cast<F8>(_mm256_floor_ps(reinterpret_cast<__m256>(v)));
}
inline F8 ceilOf(F8 v) {
  return reinterpret_cast<F8>(_mm256_ceil_ps(reinterpret_cast<__m256>(v)));
}
inline I8 gatherWords(const void* base, I8 index) {
  return reinterpret_cast<I8>(
      _mm256_i32gather_epi32(static_cast<const int*>(base), reinterpret_cast<__m256i>(index), 4));
}
inline F8 gatherFloats(const float* base, I8 index) {
  return reinterpret_cast<F8>(_mm256_i32gather_ps(base, reinterpret_cast<__m256i>(index), 4));
}
inline F8 select(I8 m, F8 a, F8 b) {
  return m ? a : b;
}

// The smallest and the largest of the lanes.
inline std::int32_t lowestOf(I8 v) {
  __m256i m = reinterpret_cast<__m256i>(v);
  m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
  m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
  return _mm256_extract_epi32(m, 0);
}
inline std::int32_t highestOf(I8 v) {
  __m256i m = reinterpret_cast<__m256i>(v);
  m = _mm256_max_epi32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
  m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
  return _mm256_extract_epi32(m, 0);
}

// ---- Textures ----

constexpr float kByteScale = 0.003921569f; // the texture reads' 1 / 255

// A texel position's index (saturated at 2^30, NaN giving 0) and blend
// weight, as the texture reads split it.
struct Split {
  I8 index;
  F8 fraction;
};
inline Split splitTexels(F8 f) {
  const F8 limit = splat(1073741824.0f);
  const F8 whole = floorOf(f);
  const I8 nan = f != f;
  const I8 finite = vabs(f) < splat(__builtin_inff());
  return {nan ? I8{} : truncated(vclamp(whole, -limit, limit)), finite ? f - whole : splat(0.0f)};
}

// An index wrapped into 0 .. n − 1 as the texture reads wrap it.
inline I8 wrapIndex(I8 i, std::int32_t n) {
  const I8 inside = (i >= 0) & (i < n);
  if (!any(~inside)) return i;
  if ((n & (n - 1)) == 0) return inside ? i : i & (n - 1);
  I8 r = i;
  for (int k = 0; k < kLanes; ++k)
    if (!inside[k]) {
      std::int32_t m = i[k] % n;
      if (m < 0) m += n;
      r[k] = m;
    }
  return r;
}

// Four texels' bytes decoded to linear light, channel by channel.
inline V4 decodeWords(I8 words, const float* table) {
  const I8 low = words & 255;
  const I8 mid = (words >> 8) & 255;
  const I8 high = (words >> 16) & 255;
  const I8 top = reinterpret_cast<I8>(
      _mm256_srli_epi32(reinterpret_cast<__m256i>(words), 24)); // word >> 24, unsigned
  if (table)
    return {gatherFloats(table, low), gatherFloats(table, mid), gatherFloats(table, high),
            floatOf(top) * kByteScale};
  return {floatOf(low) * kByteScale, floatOf(mid) * kByteScale, floatOf(high) * kByteScale,
          floatOf(top) * kByteScale};
}

inline I8 highHalf(I8 w) { // w >> 16, unsigned
  return reinterpret_cast<I8>(_mm256_srli_epi32(reinterpret_cast<__m256i>(w), 16));
}

// Half-float texels at texel indices `at`: each two words, decoded by the
// table the single reads use.
inline V4 decodeHalves(const std::uint32_t* words, I8 at, const float* table) {
  const I8 first = gatherWords(words, at + at), second = gatherWords(words, at + at + 1);
  return {gatherFloats(table, first & 0xffff), gatherFloats(table, highHalf(first)),
          gatherFloats(table, second & 0xffff), gatherFloats(table, highHalf(second))};
}

inline F8 blendRows(F8 a, F8 b, F8 c, F8 d, F8 tx, F8 ty) {
  const F8 upper = a + (b - a) * tx;
  const F8 lower = c + (d - c) * tx;
  return upper + (lower - upper) * ty;
}

// Where a bilinear read of a level of some size falls in every lane: the
// offsets of its four texels (upper left, upper right, lower left, lower
// right) and the blend weights.
struct TexelQuad {
  I8 at[4];
  F8 tx, ty;
};

// The quads of one position for each level size met, worked out once: the
// maps of a material mostly share their sizes.
class Footprints {
public:
  Footprints(F8 u, F8 v) : u_(u), v_(v) {}
  [[gnu::always_inline]] const TexelQuad& of(std::int32_t width, std::int32_t height, F8 u, F8 v) {
    const bool here = same(u, u_) && same(v, v_);
    if (here)
      for (int i = 0; i < count_; ++i)
        if (width_[i] == width && height_[i] == height) return quads_[i];
    const int slot = here && count_ < kKept ? count_++ : kKept;
    if (slot < kKept) {
      width_[slot] = width;
      height_[slot] = height;
    }
    TexelQuad& q = quads_[slot];
    const Split sx = splitTexels(u * static_cast<float>(width) - 0.5f);
    const Split sy = splitTexels(v * static_cast<float>(height) - 0.5f);
    const I8 xa = wrapIndex(sx.index, width), ya = wrapIndex(sy.index, height);
    const I8 xb = xa + 1 == width ? I8{} : xa + 1;
    const I8 yb = ya + 1 == height ? I8{} : ya + 1;
    const I8 top = ya * width, bottom = yb * width;
    q = {{top + xa, top + xb, bottom + xa, bottom + xb}, sx.fraction, sy.fraction};
    return q;
  }

private:
  static bool same(F8 a, F8 b) { return !any(reinterpret_cast<I8>(a) != reinterpret_cast<I8>(b)); }
  static constexpr int kKept = 4;
  F8 u_, v_;
  int count_ = 0;
  std::int32_t width_[kKept] = {}, height_[kKept] = {};
  TexelQuad quads_[kKept + 1]; // the last for positions or sizes not kept
};

// A bilinear read of one level in every lane, wrapped as the single reads
// wrap; a level whose bytes do not match its size reads transparent black.
V4 readLevelLanes(const Texture& t, const TextureLevel& level, F8 u, F8 v, const float* table,
                  Footprints& feet) {
  const std::size_t texels =
      level.width >= 1 && level.height >= 1
          ? static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height)
          : 0;
  const bool halves = level.halves != nullptr;
  const bool intact =
      texels > 0 && (halves ? level.halfTexels >= texels : level.pixels.size() >= texels * 4);
  if (!intact) return {splat(0.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
  // Half-float texels take two words each, so half as many fit the offsets.
  if (static_cast<std::int64_t>(texels) > (halves ? INT32_MAX / 2 : INT32_MAX)) {
    // Too many texels for 32-bit gather offsets: one read per lane.
    alignas(32) float r[4][kLanes];
    for (int i = 0; i < kLanes; ++i) {
      const vec4 s = t.sampleLevel(level, u[i], v[i]);
      r[0][i] = s.x;
      r[1][i] = s.y;
      r[2][i] = s.z;
      r[3][i] = s.w;
    }
    return {load(r[0]), load(r[1]), load(r[2]), load(r[3])};
  }
  const TexelQuad& q = feet.of(level.width, level.height, u, v);
  V4 a, b, c, d;
  if (halves) {
    const float* h = halfToFloatTable();
    const std::uint32_t* words = level.halves.get();
    a = decodeHalves(words, q.at[0], h), b = decodeHalves(words, q.at[1], h);
    c = decodeHalves(words, q.at[2], h), d = decodeHalves(words, q.at[3], h);
  } else {
    const void* base = level.pixels.data();
    a = decodeWords(gatherWords(base, q.at[0]), table);
    b = decodeWords(gatherWords(base, q.at[1]), table);
    c = decodeWords(gatherWords(base, q.at[2]), table);
    d = decodeWords(gatherWords(base, q.at[3]), table);
  }
  return {blendRows(a.x, b.x, c.x, d.x, q.tx, q.ty), blendRows(a.y, b.y, c.y, d.y, q.tx, q.ty),
          blendRows(a.z, b.z, c.z, d.z, q.tx, q.ty), blendRows(a.w, b.w, c.w, d.w, q.tx, q.ty)};
}

// Trilinear samples of one texture, each lane of `lanes` (bit i for lane i)
// the bits of t.sample(u, v, lod) for its values; the other lanes hold
// whatever their values read.
V4 sampleLanes(const Texture& t, F8 u, F8 v, F8 lod, unsigned lanes, Footprints& feet) {
  if (t.levels.empty()) return {splat(1.0f), splat(1.0f), splat(1.0f), splat(1.0f)};
  if (!lanes) return {splat(0.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
  const std::size_t count = t.levels.size();
  const float last = static_cast<float>(count - 1);
  const F8 l = (lod != lod) | (lod < 0.0f) ? splat(0.0f) : vmin(lod, splat(last));
  const I8 l0 = truncated(l);
  const F8 blend = l - floatOf(l0);
  const I8 blends = ~((blend < 0.01f) | (l0 + 1 >= static_cast<std::int32_t>(count)));
  // Each level some lane reads, read once for all lanes: as the first of
  // its pair by the lanes on it, as the second by those blending from the
  // level above.
  const I8 on = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<std::int32_t>(lanes)) != 0;
  const std::int32_t lowest = lowestOf(on ? l0 : I8{} + static_cast<std::int32_t>(count));
  const std::int32_t highest = highestOf(on ? l0 - blends : I8{}); // blends is −1 or 0
  const float* table = t.srgb ? srgbToLinearTable() : nullptr;
  V4 first{}, second{};
  for (std::int32_t level = lowest; level <= highest; ++level) {
    const I8 asFirst = on & (l0 == level);
    const I8 asSecond = on & blends & (l0 + 1 == level);
    if (!any(asFirst | asSecond)) continue;
    const V4 r = readLevelLanes(t, t.levels[static_cast<std::size_t>(level)], u, v, table, feet);
    first = {select(asFirst, r.x, first.x), select(asFirst, r.y, first.y),
             select(asFirst, r.z, first.z), select(asFirst, r.w, first.w)};
    second = {select(asSecond, r.x, second.x), select(asSecond, r.y, second.y),
              select(asSecond, r.z, second.z), select(asSecond, r.w, second.w)};
  }
  return {select(blends, first.x + (second.x - first.x) * blend, first.x),
          select(blends, first.y + (second.y - first.y) * blend, first.y),
          select(blends, first.z + (second.z - first.z) * blend, first.z),
          select(blends, first.w + (second.w - first.w) * blend, first.w)};
}

// ---- Shadows ----

// The lookup's tent and box weights of texels i0 + k in every lane, as the
// single lookup weighs them.
inline F8 hatOf(F8 u) {
  const F8 rising = (u + 1.0f) * (u + 1.0f) * 0.5f;
  const F8 falling = 1.0f - (1.0f - u) * (1.0f - u) * 0.5f;
  F8 r = u < 1.0f ? falling : splat(1.0f);
  r = u <= 0.0f ? rising : r;
  return u <= -1.0f ? splat(0.0f) : r;
}
inline F8 weightOf(F8 f, float rad, I8 i) {
  const F8 fi = floatOf(i);
  if (rad < 0.01f) {
    const F8 w = 1.0f - vabs(f - fi);
    return 0.0f < w ? w : splat(0.0f);
  }
  const F8 up = f + rad, down = f - rad;
  return (hatOf(up - fi) - hatOf(down - fi)) / (2.0f * rad);
}

// Four neighbouring texels of one row in each lane, from offset at[i] of
// lane i (0 where `on` is not set), turned so that out[k] holds texel k of
// every lane: eight row loads instead of four gathers.
inline void blockRow(const float* base, I8 at, I8 on, F8* out) {
  const I8 from = on ? at : I8{};
  __m128 r[kLanes];
#pragma GCC unroll 8
  for (int i = 0; i < kLanes; ++i)
    r[i] = _mm_loadu_ps(base + from[i]);
  const __m256 t0 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[0]), r[4], 1);
  const __m256 t1 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[1]), r[5], 1);
  const __m256 t2 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[2]), r[6], 1);
  const __m256 t3 = _mm256_insertf128_ps(_mm256_castps128_ps256(r[3]), r[7], 1);
  const __m256 u0 = _mm256_unpacklo_ps(t0, t1), u1 = _mm256_unpackhi_ps(t0, t1);
  const __m256 u2 = _mm256_unpacklo_ps(t2, t3), u3 = _mm256_unpackhi_ps(t2, t3);
  out[0] = reinterpret_cast<F8>(_mm256_shuffle_ps(u0, u2, 0x44));
  out[1] = reinterpret_cast<F8>(_mm256_shuffle_ps(u0, u2, 0xEE));
  out[2] = reinterpret_cast<F8>(_mm256_shuffle_ps(u1, u3, 0x44));
  out[3] = reinterpret_cast<F8>(_mm256_shuffle_ps(u1, u3, 0xEE));
}

// Asks for the shadow map rows each lane's point will read, so that they
// arrive while the textures and normals are worked out: the lookups land at
// scattered places of maps of megabytes.
void prefetchShadows(const Frame& frame, const V3& P, unsigned lanes) {
  for (std::size_t li = 0; li < frame.lights.size() && li < frame.shadowMaps.size(); ++li) {
    const Light& light = frame.lights[li];
    const ShadowMap* map = frame.shadowMaps[li].get();
    if (!map || !light.enabled || !(light.intensity > 0)) continue;
    const std::int32_t size = map->size;
    if (size < 4 ||
        map->depth.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
      continue;
    const auto& m = map->viewProj.m;
    const F8 cx = m[0] * P.x + m[4] * P.y + m[8] * P.z + m[12];
    const F8 cy = m[1] * P.x + m[5] * P.y + m[9] * P.z + m[13];
    const F8 cw = m[3] * P.x + m[7] * P.y + m[11] * P.z + m[15];
    const F8 fs = splat(static_cast<float>(size));
    const F8 top = splat(static_cast<float>(size - 4));
    // Near the point's texel, kept inside the map (NaN giving 0).
    const F8 fx = (cx / cw + 1.0f) * 0.5f * fs - 1.5f;
    const F8 fy = (cy / cw + 1.0f) * 0.5f * fs - 1.5f;
    const I8 x = truncated(vmin(vmax(splat(0.0f), fx), top));
    const I8 y = truncated(vmin(vmax(splat(0.0f), fy), top));
    const I8 at = y * size + x;
    const float* depth = map->depth.data();
    for (int i = 0; i < kLanes; ++i)
      if (lanes >> i & 1u)
        for (std::int32_t j = 0; j < 4; ++j)
          _mm_prefetch(reinterpret_cast<const char*>(depth + at[i] + j * size), _MM_HINT_T0);
  }
}

// The lit share of light `li` in the lanes of `lanes`, 1 in the others. A
// light with one map looks it up in every lane at once where the lookup is
// the usual 4 × 4 block; cube faces and wider lookups go lane by lane.
// The single lookup's shadow of light `li` for the lanes of `which`, the
// others keeping `into`.
F8 shadowOneByOne(const Frame& frame, std::size_t li, const Light& light, const V3& P, const V3& N,
                  F8 nDotL, unsigned which, F8 into) {
  if (!which) return into; // spares the lanes' round trip through memory
  alignas(32) float lit[kLanes];
  std::memcpy(lit, &into, sizeof lit);
  for (int i = 0; i < kLanes; ++i)
    if (which >> i & 1u)
      lit[i] = shadowOfLight(frame, li, light, laneOf(P, i), laneOf(N, i), nDotL[i]);
  return load(lit);
}

// The point pushed off its surface before its lookup in a map of texels
// `texelWorld` wide.
inline V3 pushed(const V3& P, const V3& N, float texelWorld, const Light& light, F8 nDotL) {
  const F8 push =
      texelWorld * (1.5f + std::max(0.0f, light.shadowSoftness) + 3.0f * (1.0f - saturate(nDotL)));
  return P + N * push;
}

// One map's lookup of the pushed points q in the lanes of `lanes`.
F8 lookLanes(const Frame& frame, std::size_t li, const Light& light, const ShadowMap& map,
             const V3& q, const V3& P, const V3& N, F8 nDotL, unsigned lanes) {
  auto oneByOne = [&](unsigned which, F8 into) {
    return shadowOneByOne(frame, li, light, P, N, nDotL, which, into);
  };
  const std::int32_t size = map.size;
  if (size < 4 ||
      map.depth.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) ||
      static_cast<std::int64_t>(size) * size > INT32_MAX)
    return oneByOne(lanes, splat(1.0f));
  const auto& m = map.viewProj.m;
  const F8 cx = m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12] * 1.0f;
  const F8 cy = m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13] * 1.0f;
  const F8 cz = m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14] * 1.0f;
  const F8 cw = m[3] * q.x + m[7] * q.y + m[11] * q.z + m[15] * 1.0f;
  I8 seen = cw > 1e-6f;
  const F8 u = (cx / cw + 1.0f) / 2.0f;
  const F8 v = (cy / cw + 1.0f) / 2.0f;
  const F8 z = cz / cw;
  seen &= (u >= 0.0f) & (u <= 1.0f) & (v >= 0.0f) & (v <= 1.0f) & ~(z > 1.0f);
  const float bias = map.perspective ? 2e-4f : 1.5e-3f;
  const float fs = static_cast<float>(size);
  const F8 fx = u * fs - 0.5f, fy = v * fs - 0.5f;
  constexpr float kMaxRadius = 32.0f; // as the single lookup bounds it
  const float rad = std::min(std::max(0.0f, light.shadowSoftness), kMaxRadius);
  const bool fades = map.hasFade && map.fadeDepth.size() == static_cast<std::size_t>(map.fw) *
                                                                static_cast<std::size_t>(map.fh);
  const F8 zb = z - bias;
  const I8 y0 = truncated(floorOf(fy - rad)), y1 = truncated(ceilOf(fy + rad));
  const I8 x0 = truncated(floorOf(fx - rad)), x1 = truncated(ceilOf(fx + rad));
  I8 block = (x0 >= 0) & (x1 < size) & (y0 >= 0) & (y1 < size) & (x1 - x0 <= 3) & (y1 - y0 <= 3) &
             (x0 + 3 < size) & (y0 + 3 < size);
  // Fade layers are read with gathers at 32-bit offsets.
  const bool fadeLanes = !fades || (map.fadeAmount.size() == map.fadeDepth.size() &&
                                    static_cast<std::int64_t>(map.fw) * map.fh <= INT32_MAX);
  if (!fadeLanes) block = I8{};
  const unsigned looked = lanes & bitsOf(seen);
  const unsigned together = looked & bitsOf(block);
  F8 result = splat(1.0f);
  if (together) {
    const I8 on = block & seen;
    F8 columns[4], rows[4];
#pragma GCC unroll 4
    for (std::int32_t k = 0; k < 4; ++k) {
      columns[k] = k <= x1 - x0 ? weightOf(fx, rad, x0 + k) : splat(0.0f);
      rows[k] = k <= y1 - y0 ? weightOf(fy, rad, y0 + k) : splat(0.0f);
    }
    // Lanes outside the block read the map's first texels and add nothing.
    const I8 corner = on ? y0 * size + x0 : I8{};
    F8 sum = splat(0.0f);
#pragma GCC unroll 4
    for (std::int32_t j = 0; j < 4; ++j) {
      F8 depth[4];
      blockRow(map.depth.data(), corner + j * size, on, depth);
#pragma GCC unroll 4
      for (std::int32_t k = 0; k < 4; ++k) {
        const F8 w = rows[j] * columns[k];
        const I8 behind = zb > depth[k];
        F8 value = behind ? splat(0.0f) : splat(1.0f);
        if (fades) {
          // A texel in front of every opaque caster is dimmed by the fading
          // ones in front of the point.
          const I8 x = x0 + k, y = y0 + j;
          const I8 faded = on & ~behind & (x >= map.fx0) & (x < map.fx0 + map.fw) & (y >= map.fy0) &
                           (y < map.fy0 + map.fh);
          if (any(faded)) {
            const I8 at = faded ? (y - map.fy0) * map.fw + (x - map.fx0) : I8{};
            const F8 fadeDepth = gatherFloats(map.fadeDepth.data(), at);
            const F8 fadeAmount = gatherFloats(map.fadeAmount.data(), at);
            value = faded & (zb > fadeDepth) ? 1.0f - fadeAmount : value;
          }
        }
        sum += w > 0.0f ? w * value : splat(0.0f);
      }
    }
    const float strength = std::clamp(light.shadowStrength, 0.0f, 1.0f);
    result = on ? 1.0f + (sum - 1.0f) * strength : result;
  }
  return oneByOne(looked & ~together, result);
}

// The lit share of light `li` in the lanes of `lanes`: its single map, or
// for a point light the cube face each lane's pushed point falls in.
F8 shadowLanes(const Frame& frame, std::size_t li, const Light& light, const V3& P, const V3& N,
               F8 nDotL, unsigned lanes) {
  if (li < frame.shadowMaps.size() && frame.shadowMaps[li]) {
    const ShadowMap& map = *frame.shadowMaps[li];
    return lookLanes(frame, li, light, map, pushed(P, N, map.texelWorld, light, nDotL), P, N, nDotL,
                     lanes);
  }
  if (light.type != 1 || li >= frame.cubeShadowMaps.size()) return splat(1.0f);
  const auto& faces = frame.cubeShadowMaps[li];
  const ShadowMap* first = nullptr;
  for (const auto& f : faces)
    if (f) {
      first = f.get();
      break;
    }
  if (!first) return splat(1.0f);
  const V3 q = pushed(P, N, first->texelWorld, light, nDotL);
  const V3 d = q - splat3(light.position);
  const F8 ax = vabs(d.x), ay = vabs(d.y), az = vabs(d.z);
  const I8 xMajor = (ax >= ay) & (ax >= az);
  const I8 yMajor = ~xMajor & (ay >= az);
  const I8 face = xMajor   ? (d.x >= 0.0f ? I8{} : I8{} + 1)
                  : yMajor ? (d.y >= 0.0f ? I8{} + 2 : I8{} + 3)
                           : (d.z >= 0.0f ? I8{} + 4 : I8{} + 5);
  F8 result = splat(1.0f);
  for (std::int32_t f = 0; f < 6; ++f) {
    const unsigned onFace = lanes & bitsOf(face == f);
    if (!onFace || !faces[static_cast<std::size_t>(f)]) continue;
    const F8 r =
        lookLanes(frame, li, light, *faces[static_cast<std::size_t>(f)], q, P, N, nDotL, onFace);
    result = face == f ? r : result;
  }
  return result;
}

// ---- Environment ----

// EnvIBL::irradiance in every lane, the channels one after another with
// each channel's sum in the lane order of the single lookup.
V3 irradianceLanes(const EnvIBL& env, const V3& n, float rotation) {
  const bool still = std::bit_cast<std::uint32_t>(rotation) == 0;
  const float c = still ? 1.0f : std::cos(rotation), s = still ? 0.0f : std::sin(rotation);
  const F8 x = n.x * c - n.z * s, y = n.y, z = n.x * s + n.z * c;
  constexpr float c1 = 0.429043f, c2 = 0.511664f, c3 = 0.743125f, c4 = 0.886227f, c5 = 0.247708f;
  auto channel = [&](std::size_t ch) {
    auto L = [&](std::size_t k) { return env.sh[k * 3 + ch]; };
    const F8 e = c1 * L(8) * (x * x - y * y) + c3 * L(6) * z * z + c4 * L(0) - c5 * L(6) +
                 2 * c1 * (L(4) * x * y + L(7) * x * z + L(5) * y * z) +
                 2 * c2 * (L(3) * x + L(1) * y + L(2) * z);
    return vmax(e, splat(0.0f));
  };
  return {channel(0), channel(1), channel(2)};
}

inline F8 brdfScaled(F8 x, std::int32_t size) {
  return x != x ? splat(0.0f) : vclamp(x, splat(0.0f), splat(1.0f)) * static_cast<float>(size - 1);
}
inline F8 mix1(F8 a, F8 b, F8 t) {
  return a + (b - a) * t;
}
inline V3 lerp3(const V3& p, const V3& q, F8 t) {
  return p + (q - p) * t;
}

// envBrdf in every lane, from the same table cells.
void brdfLanes(F8 nDotV, F8 roughness, F8& scale, F8& bias) {
  static_assert(sizeof(vec2) == 2 * sizeof(float));
  const float* cells = reinterpret_cast<const float*>(envBrdfTable());
  constexpr std::int32_t kSize = 32;
  const F8 fr = brdfScaled(roughness, kSize), fv = brdfScaled(nDotV, kSize);
  const I8 r0 = truncated(fr), v0 = truncated(fv);
  const I8 last = I8{} + (kSize - 1);
  const I8 r1 = r0 + 1 < last ? r0 + 1 : last, v1 = v0 + 1 < last ? v0 + 1 : last;
  const F8 tr = fr - floatOf(r0), tv = fv - floatOf(v0);
  for (int half = 0; half < 2; ++half) {
    auto cell = [&](I8 r, I8 v) { return gatherFloats(cells, (r * kSize + v) * 2 + half); };
    const F8 out =
        mix1(mix1(cell(r0, v0), cell(r0, v1), tv), mix1(cell(r1, v0), cell(r1, v1), tv), tr);
    (half == 0 ? scale : bias) = out;
  }
}

// EnvLevel::bilinear of one usable level in every lane (columns wrapped,
// rows clamped).
V3 bilinearLanes(const EnvLevel& level, F8 u, F8 v) {
  static_assert(sizeof(vec3) == 3 * sizeof(float));
  const std::int32_t w = level.width, h = level.height;
  const Split sx = splitTexels(static_cast<float>(w) * u - 0.5f);
  const Split sy = splitTexels(static_cast<float>(h) * v - 0.5f);
  const I8 x0 = sx.index, y0 = sy.index;
  I8 xa = x0 < 0 ? x0 + w : (x0 >= w ? x0 - w : x0);
  const I8 far = (x0 < -w) | (x0 >= 2 * w);
  if (any(far))
    for (int k = 0; k < kLanes; ++k)
      if (far[k]) xa[k] = ((x0[k] % w) + w) % w;
  const I8 xb = xa + 1 == w ? I8{} : xa + 1;
  auto row = [&](I8 y) {
    const I8 lo = y < 0 ? I8{} : y;
    return (lo > h - 1 ? I8{} + (h - 1) : lo) * w;
  };
  const I8 top = row(y0), bottom = row(y0 + 1);
  const float* base = reinterpret_cast<const float*>(level.pixels.data());
  auto texel = [&](I8 at) {
    const I8 i = at * 3;
    return V3{gatherFloats(base, i), gatherFloats(base, i + 1), gatherFloats(base, i + 2)};
  };
  const V3 a = texel(top + xa), b = texel(top + xb), c = texel(bottom + xa), d = texel(bottom + xb);
  return lerp3(lerp3(a, b, sx.fraction), lerp3(c, d, sx.fraction), sy.fraction);
}

// dirToEquirect in every lane of `lanes` (the others read 0): only the two
// library angles go lane by lane, the scaling and wrapping around them run
// in lanes.
void equirectLanes(const V3& dir, float rotation, unsigned lanes, F8& u, F8& v) {
  alignas(32) float across[kLanes] = {}, down[kLanes] = {};
  for (int i = 0; i < kLanes; ++i)
    if (lanes >> i & 1u) {
      across[i] = std::atan2(dir.x[i], -dir.z[i]);
      down[i] = std::acos(std::clamp(dir.y[i], -1.0f, 1.0f));
    }
  const I8 on = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<std::int32_t>(lanes)) != 0;
  const F8 wrapped = (load(across) + rotation) / (2 * pi) + 0.5f;
  u = select(on, wrapped - floorOf(wrapped), splat(0.0f));
  v = select(on, load(down) / pi, splat(0.0f));
}

// EnvIBL::specular in every lane of `lanes`: the direction's picture
// position in lanes around the library's angles, the level reads gathered
// level by level; the sharp level's cubic reads lane by lane.
V3 specularLanes(const EnvIBL& env, const V3& dir, F8 roughness, float rotation, unsigned lanes) {
  F8 u, v;
  equirectLanes(dir, rotation, lanes, u, v);
  const std::size_t count = env.levels.size();
  const F8 rho = roughness != roughness ? splat(0.0f) : vclamp(roughness, splat(0.0f), splat(1.0f));
  const F8 lf = rho * static_cast<float>(count - 1);
  const I8 l0 = truncated(lf);
  const F8 t = lf - floatOf(l0);
  const I8 blend = (t >= 0.01f) & (l0 + 1 < static_cast<std::int32_t>(count));
  const I8 cubic = (l0 == 0) & (lf < 0.5f);
  const I8 on = (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<std::int32_t>(lanes)) != 0;
  V3 first{splat(0.0f), splat(0.0f), splat(0.0f)}, second = first;
  for (std::size_t level = 0; level < count; ++level) {
    const auto L = static_cast<std::int32_t>(level);
    const I8 asFirst = on & (l0 == L) & ~cubic;
    const I8 asSecond = on & blend & (l0 + 1 == L);
    if (!any(asFirst | asSecond)) continue;
    const EnvLevel& e = env.levels[level];
    const bool usable =
        e.width > 0 && e.height > 0 &&
        e.pixels.size() >= static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height) &&
        static_cast<std::int64_t>(e.width) * e.height * 3 <= INT32_MAX;
    V3 r{splat(0.0f), splat(0.0f), splat(0.0f)};
    if (usable) {
      r = bilinearLanes(e, u, v);
    } else if (e.width > 0 && e.height > 0 &&
               e.pixels.size() >=
                   static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height)) {
      alignas(32) float q[3][kLanes] = {}; // too large for 32-bit gather offsets
      for (int i = 0; i < kLanes; ++i) {
        const vec3 b = e.bilinear(u[i], v[i]);
        q[0][i] = b.x;
        q[1][i] = b.y;
        q[2][i] = b.z;
      }
      r = {load(q[0]), load(q[1]), load(q[2])};
    }
    first = pick(asFirst, r, first);
    second = pick(asSecond, r, second);
  }
  const unsigned sharp = bitsOf(cubic & on);
  if (sharp) {
    alignas(32) float q[3][kLanes];
    std::memcpy(q[0], &first.x, sizeof q[0]);
    std::memcpy(q[1], &first.y, sizeof q[1]);
    std::memcpy(q[2], &first.z, sizeof q[2]);
    for (int i = 0; i < kLanes; ++i)
      if (sharp >> i & 1u) {
        const vec3 b = env.levels[0].cubic(u[i], v[i]);
        q[0][i] = b.x;
        q[1][i] = b.y;
        q[2][i] = b.z;
      }
    first = {load(q[0]), load(q[1]), load(q[2])};
  }
  return pick(blend, first + (second - first) * t, first);
}

// The per-lane inputs of a group: the triangle's vertices and terms and the
// point's weights.
// The base picture's position in every lane, as the single form's baseUv
// places it: the fit rectangle or planar projection of a picture fitted by
// its aspect, then the picture's own placement.
void placeBase(const FrameMaterial& fm, const Texture& picture, F8 rawX, F8 rawY, const V3& p,
               F8& x, F8& y) {
  const Material& m = fm.material;
  const float ta = picture.levels.empty() || picture.levels[0].height <= 0
                       ? 1.0f
                       : static_cast<float>(picture.levels[0].width) /
                             static_cast<float>(picture.levels[0].height);
  if (m.fitCover && fm.fitAspect > 0) {
    const float aspect = fm.fitAspect;
    F8 px, py;
    if (fm.planarPending) {
      const V3 d = p - splat3(fm.planarOrigin);
      const float ev = 2.0f * fm.planarHeight;
      px = dot(d, splat3(fm.planarU)) / ev;
      py = -dot(d, splat3(fm.planarV)) / ev;
    } else {
      px = ((rawX - fm.fitMin.x) / std::max(1e-6f, fm.fitMax.x - fm.fitMin.x) - 0.5f) * aspect;
      py = (rawY - fm.fitMin.y) / std::max(1e-6f, fm.fitMax.y - fm.fitMin.y) - 0.5f;
    }
    if (m.uvFlip & 1) px = -px;
    if (m.uvFlip & 2) py = -py;
    if (m.uvRotation != 0.0f) {
      const float a = m.uvRotation * degToRad;
      const float c = std::cos(a), s = std::sin(a);
      const F8 rx = px * c - py * s;
      const F8 ry = px * s + py * c;
      px = rx;
      py = ry;
    }
    px = px * m.uvScale - m.uvOffsetX;
    py = py * m.uvScale + m.uvOffsetY;
    const float vh = std::max(1.0f, aspect / ta);
    x = px / (ta * vh) + 0.5f;
    y = py / vh + 0.5f;
  }
  if (m.basePosX != 0.0f || m.basePosY != 0.0f || m.baseSize != 1.0f || m.baseRot != 0.0f) {
    const float a = std::max(1e-4f, ta);
    const F8 q0x = (x - 0.5f - m.basePosX) * a, q0y = y - 0.5f - m.basePosY;
    const float r = m.baseRot * degToRad;
    const float c = std::cos(r), s = std::sin(r);
    const float size = std::max(1e-4f, m.baseSize);
    const F8 qx = (q0x * c + q0y * s) / size, qy = (-q0x * s + q0y * c) / size;
    x = qx / a + 0.5f;
    y = qy + 0.5f;
  }
}

struct Group {
  const RTri* tri[kLanes];
  alignas(32) float b1[kLanes], b2[kLanes];
  unsigned lanes = 0; // the lanes that hold points of their own
};

template <class T> T at(const std::vector<T>& list, std::uint32_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

// The lanes' triangles as the shading reads them: corner positions (rows
// 0–8), normals (9–17) and texture coordinates (18–23) lane by lane, and
// each triangle's own terms.
struct GroupCorners {
  alignas(32) float c[24][kLanes];
  I8 flipped;
  alignas(32) float lod[kLanes], variance[kLanes], spread[kLanes];

  V3 v3(int k) const { return V3{load(c[k]), load(c[k + 1]), load(c[k + 2])}; }
};

inline void gatherCorners(const Frame& frame, const Group& g, GroupCorners& out) {
  alignas(32) std::int32_t flippedBits[kLanes];
  alignas(32) std::int32_t corner[3][kLanes];
  const vec3 zero3{0, 0, 0};
  for (int i = 0; i < kLanes; ++i) {
    const RTri& t = *g.tri[i];
    corner[0][i] = static_cast<std::int32_t>(t.v0);
    corner[1][i] = static_cast<std::int32_t>(t.v1);
    corner[2][i] = static_cast<std::int32_t>(t.v2);
    flippedBits[i] = t.flipped ? -1 : 0;
    out.lod[i] = t.lod;
    out.variance[i] = t.normalVariance;
    out.spread[i] = t.normalSpread;
  }
  const std::size_t np = frame.positions.size();
  if (np <= INT32_MAX / 3 && frame.normals.size() >= np && frame.uvs.size() >= np) {
    // Every corner has its normal and UV (the caller checked the positions):
    // the lanes' vertex data is gathered straight from the frame's arrays,
    // not stored lane by lane and read back.
    static_assert(sizeof(vec3) == 3 * sizeof(float) && sizeof(vec2) == 2 * sizeof(float));
    const float* positions = &frame.positions.data()->x;
    const float* normals = &frame.normals.data()->x;
    const float* uvs = &frame.uvs.data()->x;
    for (int k = 0; k < 3; ++k) {
      I8 v;
      std::memcpy(&v, corner[k], sizeof v);
      const I8 at3 = v * 3, at2 = v * 2;
      for (int e = 0; e < 3; ++e) {
        const F8 p = gatherFloats(positions, at3 + e), n = gatherFloats(normals, at3 + e);
        std::memcpy(out.c[k * 3 + e], &p, sizeof p);
        std::memcpy(out.c[9 + k * 3 + e], &n, sizeof n);
      }
      for (int e = 0; e < 2; ++e) {
        const F8 t = gatherFloats(uvs, at2 + e);
        std::memcpy(out.c[18 + k * 2 + e], &t, sizeof t);
      }
    }
  } else {
    for (int i = 0; i < kLanes; ++i) {
      const RTri& t = *g.tri[i];
      const vec3 p[3] = {frame.positions[t.v0], frame.positions[t.v1], frame.positions[t.v2]};
      const vec3 n[3] = {at(frame.normals, t.v0, zero3), at(frame.normals, t.v1, zero3),
                         at(frame.normals, t.v2, zero3)};
      const vec2 uv[3] = {at(frame.uvs, t.v0, vec2{}), at(frame.uvs, t.v1, vec2{}),
                          at(frame.uvs, t.v2, vec2{})};
      for (int k = 0; k < 3; ++k) {
        out.c[k * 3][i] = p[k].x;
        out.c[k * 3 + 1][i] = p[k].y;
        out.c[k * 3 + 2][i] = p[k].z;
        out.c[9 + k * 3][i] = n[k].x;
        out.c[9 + k * 3 + 1][i] = n[k].y;
        out.c[9 + k * 3 + 2][i] = n[k].z;
        out.c[18 + k * 2][i] = uv[k].x;
        out.c[18 + k * 2 + 1][i] = uv[k].y;
      }
    }
  }
  std::memcpy(&out.flipped, flippedBits, sizeof out.flipped);
}

// Where the lanes' points lie on their triangles: the point, its normal
// facing the eye side the winding says, the direction to the eye, the
// texture coordinates raw and as the material places them, and the
// triangle's edges in space and in texture coordinates.
struct SurfacePoint {
  V3 P, N, V;
  F8 uvRawX, uvRawY, uvX, uvY;
  V3 e1, e2;
  F8 du1, dv1, du2, dv2;
};

inline SurfacePoint placePoints(const Frame& frame, const Material& mat, const Group& g,
                                const GroupCorners& corners, const RasterSwitches& switches) {
  SurfacePoint s;
  const F8 b1 = load(g.b1), b2 = load(g.b2);
  const F8 b0 = 1.0f - b1 - b2;

  // 1. The point, its normal and texture coordinate.
  const V3 p0 = corners.v3(0), p1 = corners.v3(3), p2 = corners.v3(6);
  s.P = p0 * b0 + p1 * b1 + p2 * b2;
  if (!switches.noShadow) prefetchShadows(frame, s.P, g.lanes);
  V3 N = normalize(corners.v3(9) * b0 + corners.v3(12) * b1 + corners.v3(15) * b2);
  const F8 t0x = load(corners.c[18]), t0y = load(corners.c[19]), t1x = load(corners.c[20]),
           t1y = load(corners.c[21]), t2x = load(corners.c[22]), t2y = load(corners.c[23]);
  s.uvRawX = t0x * b0 + t1x * b1 + t2x * b2;
  s.uvRawY = t0y * b0 + t1y * b1 + t2y * b2;

  // 2. Vertex normals that point against the winding follow the triangle.
  s.e1 = p1 - p0, s.e2 = p2 - p0;
  V3 Fn = normalize(cross(s.e1, s.e2));
  Fn = pick(corners.flipped, -Fn, Fn);
  const F8 nf = dot(N, Fn);
  if (any(nf < 0.1f))
    N = pick(nf < 0.1f, normalize(Fn + (N - Fn) * vclamp(10.0f * nf, splat(0.0f), splat(1.0f))), N);
  if (switches.flatNormals) N = Fn;

  // 3, 4.
  s.uvX = s.uvRawX, s.uvY = s.uvRawY;
  if (!(mat.uvScale == 1.0f && mat.uvRotation == 0.0f)) {
    const F8 px = (s.uvRawX - 0.5f) * mat.uvScale, py = (s.uvRawY - 0.5f) * mat.uvScale;
    const float a = mat.uvRotation * degToRad;
    const float co = std::cos(a), si = std::sin(a);
    s.uvX = px * co - py * si + 0.5f;
    s.uvY = px * si + py * co + 0.5f;
  }
  s.V = normalize(splat3(frame.cameraPosition) - s.P);
  s.N = pick(corners.flipped, -N, N);
  s.du1 = t1x - t0x, s.dv1 = t1y - t0y, s.du2 = t2x - t0x, s.dv2 = t2y - t0y;
  return s;
}

// What the material and its maps make of the lanes' points, and the normal
// as the normal map bends it.
struct SurfaceLook {
  V3 base;
  F8 opacity, metal, rough, ao;
  V3 emissive;
  V3 N;
};

// 5. Surface parameters; the maps are read at the material's UV.
inline SurfaceLook readMaterial(const FrameMaterial& fm, const SurfacePoint& s, const Group& g,
                                const GroupCorners& corners, const RasterSwitches& switches) {
  const Material& mat = fm.material;
  const vec3 zero3{0, 0, 0};
  SurfaceLook look;
  look.N = s.N;
  const F8 lodBase = load(corners.lod) + switches.lodBias;
  const float scaleLevel = keptLog2(std::max(1e-6f, mat.uvScale));
  const F8 det = s.du1 * s.dv2 - s.du2 * s.dv1;
  const I8 normalFrame = fm.normalMap ? I8(vabs(det) > 1e-12f) : I8{};
  // Where the base colour picture (and an emissive map that is the same
  // picture) is read; reads at the same place give the same bits whichever
  // way the single form groups them.
  F8 baseX = s.uvX, baseY = s.uvY;
  if (fm.baseColorMap) placeBase(fm, *fm.baseColorMap, s.uvRawX, s.uvRawY, s.P, baseX, baseY);
  I8 baseOutside{};
  if (fm.baseColorMap && mat.clampTex)
    baseOutside = ~((baseX >= 0.0f) & (baseX <= 1.0f) & (baseY >= 0.0f) & (baseY <= 1.0f));
  const unsigned lanes = g.lanes;
  Footprints feet(s.uvX, s.uvY);
  auto sampleAt = [&](const Texture& t, bool scaled, unsigned which, F8 x, F8 y) {
    const F8 lod = scaled ? lodBase + sizeLevel(t) + scaleLevel : lodBase + sizeLevel(t);
    return sampleLanes(t, x, y, lod, which, feet);
  };
  auto sample = [&](const Texture& t, bool scaled, unsigned which) {
    return sampleAt(t, scaled, which, s.uvX, s.uvY);
  };

  look.base = splat3(mat.baseColor);
  look.opacity = splat(mat.opacity);
  if (fm.baseColorMap) {
    const V4 t = sampleAt(*fm.baseColorMap, true, lanes & ~bitsOf(baseOutside), baseX, baseY);
    const V4 texel{baseOutside ? splat(0.0f) : t.x, baseOutside ? splat(0.0f) : t.y,
                   baseOutside ? splat(0.0f) : t.z, baseOutside ? splat(1.0f) : t.w};
    look.base = mul(look.base, V3{texel.x, texel.y, texel.z});
    look.opacity = look.opacity * texel.w;
  }
  if (fm.matteMap) { // without a matte every point is covered whole
    alignas(32) float cover[kLanes];
    for (int i = 0; i < kLanes; ++i)
      cover[i] = lanes >> i & 1u ? matteCoverage(fm, laneOf(s.P, i)) : 1.0f;
    look.opacity = look.opacity * load(cover);
  }

  look.metal = splat(mat.metallic), look.rough = splat(mat.roughness);
  if (fm.metalRoughMap) {
    const V4 t = sample(*fm.metalRoughMap, true, lanes);
    look.rough = look.rough * t.y;
    look.metal = look.metal * t.z;
  }
  if (fm.roughnessMap) look.rough = look.rough * sample(*fm.roughnessMap, true, lanes).x;
  if (fm.metallicMap) look.metal = look.metal * sample(*fm.metallicMap, true, lanes).x;
  look.ao = splat(1.0f);
  if (fm.occlusionMap)
    look.ao = 1.0f + (sample(*fm.occlusionMap, false, lanes).x - 1.0f) * mat.occlusionStrength;
  look.emissive = splat3(mat.emissive * mat.emissiveStrength);
  if (fm.emissiveMap) {
    const bool emissiveAtBase = fm.emissiveMap == fm.baseColorMap;
    const I8 dark = emissiveAtBase ? baseOutside : I8{};
    const V4 t = emissiveAtBase
                     ? sampleAt(*fm.emissiveMap, false, lanes & ~bitsOf(dark), baseX, baseY)
                     : sample(*fm.emissiveMap, false, lanes);
    const V3 lit = mul(look.emissive, V3{t.x, t.y, t.z});
    look.emissive = pick(dark, splat3(zero3), lit);
  }
  if (fm.normalMap && any(normalFrame)) {
    const V3 N = look.N;
    const V3 tr = (s.e1 * s.dv2 - s.e2 * s.dv1) * (1.0f / det);
    const V3 T = normalize(tr - N * dot(N, tr));
    const V3 B = cross(N, T) * (det < 0.0f ? splat(1.0f) : splat(-1.0f));
    const V4 texel = sample(*fm.normalMap, true, lanes & bitsOf(normalFrame));
    const V3 tn{(2.0f * texel.x - 1.0f) * mat.normalScale,
                (2.0f * texel.y - 1.0f) * mat.normalScale, 2.0f * texel.z - 1.0f};
    look.N = pick(normalFrame, normalize(T * tn.x + B * tn.y + N * tn.z), N);
  }
  return look;
}

// 7. Roughness widened where the normals of the triangle spread.
// 8. A normal turned away from the eye is tilted back to just visible.
inline void settleRoughnessAndNormal(SurfaceLook& look, const V3& V, const GroupCorners& corners,
                                     const RasterSwitches& switches) {
  look.rough = vclamp(look.rough, splat(0.03f), splat(1.0f));
  look.metal = saturate(look.metal);
  if (!switches.noSpecAa) {
    const F8 variance = load(corners.variance);
    const F8 al = vmin(splat(1.0f), look.rough * look.rough + vmin(2.0f * variance, splat(0.18f)));
    look.rough = variance > 0.0f ? vclamp(vsqrt(al), look.rough, splat(1.0f)) : look.rough;
  }
  const V3 N = look.N;
  const I8 away = dot(N, V) < 0.02f;
  if (any(away)) {
    const V3 tangent = N - V * dot(N, V);
    const F8 len = length(tangent);
    look.N = pick(away, pick(len > 1e-20f, tangent * (0.99979997f / len) + V * 0.02f, V), N);
  }
}

// The terms of the reflectance model the lights and the environment share.
struct Reflectance {
  F8 nDotV;
  V3 F0, diffuseColour;
  F8 aL, a2;
};

// 9.
inline Reflectance reflectanceOf(const Material& mat, const SurfaceLook& look, const V3& V) {
  Reflectance r;
  r.nDotV = vmax(dot(look.N, V), splat(1e-4f));
  r.F0 = mixv(splat3(vec3(0.08f * mat.specular)), look.base, look.metal);
  r.diffuseColour = look.base * (1.0f - look.metal);
  r.aL = vmax(look.rough, splat(0.08f)) * vmax(look.rough, splat(0.08f));
  r.a2 = r.aL * r.aL;
  return r;
}

// 10. The frame's lights on the lanes, each lane only where a light reaches
// it: adds to `diffuse` and `specular`.
inline void addLights(const Frame& frame, const SurfacePoint& s, const SurfaceLook& look,
                      const Reflectance& r, unsigned lanes, const RasterSwitches& switches,
                      V3& diffuse, V3& specular) {
  const V3& P = s.P;
  const V3& V = s.V;
  const V3& N = look.N;
  const F8 metal = look.metal;
  const I8 real = I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<std::int32_t>(lanes);
  const I8 laneOn = real != 0;
  for (std::size_t li = 0; li < frame.lights.size(); ++li) {
    const Light& light = frame.lights[li];
    if (!light.enabled || !(light.intensity > 0)) continue;
    V3 radiance = splat3(light.color * light.intensity);
    const LightTerms& terms = lightTerms(li, light);
    const vec3 direction = terms.direction;
    I8 on = laneOn;
    V3 L;
    if (light.type == 0) {
      L = splat3(-direction);
    } else {
      const V3 d = splat3(light.position) - P;
      const F8 dist = length(d);
      on &= ~(dist < 1e-5f);
      L = d * (1.0f / dist);
      const F8 rr = dist / std::max(light.range, 0.001f);
      const F8 r2 = rr * rr;
      const F8 fall = saturate(1.0f - r2 * r2);
      const F8 w = fall * fall;
      on &= w > 0.0f;
      radiance = radiance * (w / (dist * dist + 0.01f));
      if (light.type == 2) {
        const float cosO = terms.cosOuter;
        const float cosI = terms.cosInner;
        const F8 t = saturate((dot(-L, splat3(direction)) - cosO) / std::max(cosI - cosO, 1e-4f));
        const F8 sm = t * t * (3.0f - 2.0f * t);
        on &= sm > 0.0f;
        radiance = radiance * sm;
      }
    }
    const F8 nDotL = dot(N, L);
    on &= nDotL > 0.0f;
    if (!any(on)) continue;
    F8 sh = splat(1.0f);
    if (!switches.noShadow) {
      sh = shadowLanes(frame, li, light, P, N, nDotL, bitsOf(on));
      on &= sh > 0.0f;
      if (!any(on)) continue;
    }

    // A light with a size widens the highlight towards the mirror direction.
    const float sinS = terms.sinSize;
    V3 Ls = L;
    F8 norm = splat(1.0f);
    if (sinS > 1e-4f) {
      const V3 R = N * (2.0f * dot(N, V)) - V;
      const V3 cv = R * dot(R, L) - L;
      Ls = normalize(L + cv * saturate(sinS / vmax(length(cv), splat(1e-5f))));
      const F8 q = r.aL / vmin(r.aL + sinS / 2.0f, splat(1.0f));
      norm = q * q;
    }
    const V3 H = normalize(Ls + V);
    const F8 nDotLs = saturate(dot(N, Ls));
    const F8 nDotH = saturate(dot(N, H));
    const F8 vDotH = saturate(dot(V, H));
    const F8 fr = fresnel(vDotH, metal);
    const V3 F = r.F0 + (splat3(vec3(1.0f)) - r.F0) * fr;
    const F8 k = nDotH * nDotH * (r.a2 - 1.0f) + 1.0f;
    const F8 D = r.a2 / (pi * k * k + 1e-7f) * norm;
    const F8 nl = vmax(nDotLs, splat(1e-4f));
    const F8 vis = 0.5f / (nl * vsqrt(r.nDotV * r.nDotV * (1.0f - r.a2) + r.a2) +
                           r.nDotV * vsqrt(nl * nl * (1.0f - r.a2) + r.a2) + 1e-6f);
    const V3 kd = mul(r.diffuseColour, splat3(vec3(1.0f)) - F) * ((1.0f - metal) / pi);
    diffuse = pick(on, diffuse + mul(kd, radiance) * (nDotL * sh), diffuse);
    specular = pick(on, specular + mul(F * (D * vis), radiance) * (nDotLs * sh), specular);
  }
}

// 11. The environment's share, where the frame has one: adds to `diffuse`
// and `specular`. `kS` is the specular weight the transparent forms read.
inline void addEnvironment(const Frame& frame, const SurfacePoint& s, const SurfaceLook& look,
                           const Reflectance& r, const V3& kS, const GroupCorners& corners,
                           unsigned lanes, const RasterSwitches& switches, V3& diffuse,
                           V3& specular) {
  const EnvIBL* env = frame.environment.get();
  if (!env || env->none || env->levels.empty() || switches.noEnvironment) return;
  const V3& N = look.N;
  const V3 kD = (splat3(vec3(1.0f)) - kS) * (1.0f - look.metal);
  const float ss = static_cast<float>(std::max(frame.samplesPerSide, 1));
  const F8 roughEnv =
      saturate(vmax(look.rough, vsqrt(vmax(load(corners.spread), splat(0.0f)) / ss)));
  const V3 R = N * (2.0f * dot(N, s.V)) - s.V;
  const V3 irradiance = irradianceLanes(*env, N, frame.envRotation);
  const V3 prefiltered = specularLanes(*env, R, roughEnv, frame.envRotation, lanes);
  F8 abX, abY;
  brdfLanes(r.nDotV, roughEnv, abX, abY);
  diffuse =
      diffuse + mul(mul(kD, r.diffuseColour), irradiance) * (frame.envIntensity * look.ao / pi);
  specular =
      specular + mul(prefiltered, r.F0 * abX + V3{abY, abY, abY}) * (frame.envIntensity * look.ao);
}

// 12. Highlights brighter than the frame allows are scaled down.
// 13. The lanes' colours and coverage as the material's transparency puts
// them together.
inline void finishColours(const Frame& frame, const FrameMaterial& fm, const SurfaceLook& look,
                          const V3& kS, I8 flipped, const V3& diffuse, V3 specular, vec4* result) {
  const Material& mat = fm.material;
  const F8 lum = 0.2126f * specular.x + 0.7152f * specular.y + 0.0722f * specular.z;
  if (frame.specClamp > 0)
    specular = pick(lum > frame.specClamp, specular * (frame.specClamp / lum), specular);

  const F8 o = saturate(look.opacity);
  const bool fading = fm.transparent && mat.fade;
  const V3& emissive = look.emissive;
  V3 colour;
  F8 a;
  if (fading) {
    a = o;
    colour = (diffuse + specular + emissive) * o;
  } else if (fm.transparent) {
    const F8 seen = saturate(o + (1.0f - o) * (kS.x + kS.y + kS.z) / 3.0f);
    a = flipped ? o : seen;
    colour = pick(flipped, (diffuse + emissive) * o, (diffuse + emissive) * o + specular);
  } else {
    a = splat(1.0f);
    colour = diffuse + specular + emissive;
  }
  if (fm.transparent && !fading && mat.coverage < 1.0f) {
    colour = colour * mat.coverage;
    a = a * mat.coverage;
  }
  for (int i = 0; i < kLanes; ++i)
    result[i] = {colour.x[i], colour.y[i], colour.z[i], a[i]};
}

// Eight points of one material; results for the lanes of g.lanes.
void shadeGroup(const Frame& frame, const Group& g, const FrameMaterial& fm,
                const RasterSwitches& switches, vec4* result) {
  GroupCorners corners;
  gatherCorners(frame, g, corners);
  const SurfacePoint s = placePoints(frame, fm.material, g, corners, switches);
  SurfaceLook look = readMaterial(fm, s, g, corners, switches);

  // 6.
  if (switches.showNormals) {
    const V3& N = look.N;
    const V3 shown{(N.x + 1.0f) / 2.0f, (N.y + 1.0f) / 2.0f, (N.z + 1.0f) / 2.0f};
    for (int i = 0; i < kLanes; ++i)
      result[i] = {shown.x[i], shown.y[i], shown.z[i], 1.0f};
    return;
  }

  settleRoughnessAndNormal(look, s.V, corners, switches);
  const Reflectance r = reflectanceOf(fm.material, look, s.V);
  const vec3 zero3{0, 0, 0};
  V3 diffuse = splat3(zero3), specular = splat3(zero3);
  addLights(frame, s, look, r, g.lanes, switches, diffuse, specular);

  const F8 fv = fresnel(r.nDotV, look.metal);
  const F8 rest = 1.0f - look.rough;
  const V3 kS{r.F0.x + (vmax(rest, r.F0.x) - r.F0.x) * fv,
              r.F0.y + (vmax(rest, r.F0.y) - r.F0.y) * fv,
              r.F0.z + (vmax(rest, r.F0.z) - r.F0.z) * fv};
  addEnvironment(frame, s, look, r, kS, corners, g.lanes, switches, diffuse, specular);
  finishColours(frame, fm, look, kS, corners.flipped, diffuse, specular, result);
}

} // namespace eight
#pragma GCC pop_options

// The lanes are filled outside the AVX2 code, which sees only whole groups.
bool shadeSamplesWide(const Frame& frame, const RTri* tris, const ShadePoint* points,
                      std::size_t count, vec4* out, const RasterSwitches& switches) {
  using namespace eight;
  const std::size_t np = frame.positions.size();
  // The points that go into lanes, material by material in passes; the
  // others shade one by one at once.
  thread_local std::vector<std::uint32_t> waiting;
  waiting.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const RTri& t = tris[points[i].triangle];
    if (t.v0 < np && t.v1 < np && t.v2 < np && t.material < frame.materials.size())
      waiting.push_back(static_cast<std::uint32_t>(i));
    else
      out[i] = shadeSample(frame, t, points[i].b1, points[i].b2, switches);
  }
  Group g;
  std::uint32_t members[kLanes];
  vec4 result[kLanes];
  auto flush = [&](const FrameMaterial& fm, int n) {
    g.lanes = (1u << n) - 1u;
    for (int i = n; i < kLanes; ++i) { // spare lanes repeat the first point
      g.tri[i] = g.tri[0];
      g.b1[i] = g.b1[0];
      g.b2[i] = g.b2[0];
    }
    shadeGroup(frame, g, fm, switches, result);
    for (int i = 0; i < n; ++i)
      out[members[i]] = result[i];
  };
  while (!waiting.empty()) {
    const std::uint32_t material = tris[points[waiting[0]].triangle].material;
    const FrameMaterial& fm = frame.materials[material];
    std::size_t kept = 0;
    int n = 0;
    for (const std::uint32_t i : waiting) {
      const RTri& t = tris[points[i].triangle];
      if (t.material != material) {
        waiting[kept++] = i;
        continue;
      }
      members[n] = i;
      g.tri[n] = &t;
      g.b1[n] = points[i].b1;
      g.b2[n] = points[i].b2;
      if (++n == kLanes) {
        flush(fm, n);
        n = 0;
      }
    }
    if (n > 0) flush(fm, n);
    waiting.resize(kept);
  }
  return true;
}

#endif

} // namespace tarn::q3d::shading
