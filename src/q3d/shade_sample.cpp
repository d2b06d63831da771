#include "q3d/shade_sample.h"

#include "core/base/isa.h"
#include "q3d/coverage_groups.h"
#include "q3d/environment.h"
#include "q3d/raster_math.h"
#include "q3d/shade_parts.h"
#include "q3d/texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tarn::q3d {
namespace shading {

// log2 of the few values a frame's samples ask for again and again
// (texture sizes, UV scales), kept per thread by their exact bits. Each set
// keeps two values, so a texture size and a UV scale that hash alike (a 256²
// picture at scale 1 did) do not evict each other on every sample.
float keptLog2(float x) {
  constexpr std::size_t kSets = 32;
  struct Slot {
    std::uint32_t bits = 0;
    bool filled = false;
    float value = 0;
  };
  thread_local Slot slots[kSets][2];
  const auto bits = std::bit_cast<std::uint32_t>(x);
  Slot* set = slots[(bits * 0x9E3779B1u) >> 27];
  if (set[0].filled && set[0].bits == bits) return set[0].value;
  if (set[1].filled && set[1].bits == bits) return set[1].value;
  set[1] = set[0];
  set[0] = {bits, true, std::log2(x)};
  return set[0].value;
}

// The level 0 size term of a texture's level of detail.
float sizeLevel(const Texture& t) {
  if (t.levels.empty()) return 0.0f;
  const auto& l = t.levels[0];
  return 0.5f * keptLog2(static_cast<float>(l.width) * static_cast<float>(l.height));
}

// What a light's angles give its shading: the direction, the spot cone's
// cosines and the highlight's widening. The trigonometry is the same for
// every sample of a frame, so each thread keeps the last result per light,
// keyed by the exact bits of the angles it came from.
const LightTerms& lightTerms(std::size_t index, const Light& light) {
  const std::uint32_t key[5] = {
      std::bit_cast<std::uint32_t>(light.yaw), std::bit_cast<std::uint32_t>(light.pitch),
      std::bit_cast<std::uint32_t>(light.coneAngle),
      std::bit_cast<std::uint32_t>(light.coneSoftness), std::bit_cast<std::uint32_t>(light.size)};
  constexpr std::size_t kKept = 8;
  thread_local LightTerms kept[kKept];
  thread_local LightTerms spare;
  LightTerms& t = index < kKept ? kept[index] : spare;
  if (t.filled && std::equal(key, key + 5, t.key)) return t;
  std::copy(key, key + 5, t.key);
  t.filled = true;
  t.direction = lightDirection(light);
  const float cone = light.coneAngle * (3.14159265358979323846f / 180.0f);
  t.cosOuter = std::cos(cone);
  t.cosInner = std::cos((1.0f - std::clamp(light.coneSoftness, 0.0f, 1.0f)) * cone);
  t.sinSize = std::sin(std::max(light.size, 0.0f) * 0.008726646f);
  return t;
}

} // namespace shading

namespace {

constexpr float pi = 3.14159265358979323846f;
constexpr float degToRad = pi / 180.0f;

[[gnu::always_inline]] inline vec3 mul(const vec3& a, const vec3& b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}
[[gnu::always_inline]] inline vec3 mixv(const vec3& a, const vec3& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
[[gnu::always_inline]] inline vec3 rgb(const vec4& v) {
  return {v.x, v.y, v.z};
}
[[gnu::always_inline]] inline float saturate(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

template <class T> T at(const std::vector<T>& list, std::uint32_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

// Schlick's term with a metal's darkening near grazing angles.
[[gnu::always_inline]] inline float fresnel(float c, float metalness) {
  const float cT = c + (std::max(c, 0.1f) - c) * metalness;
  const float m = 1.0f - cT;
  const float m2 = m * m;
  const float m5 = m2 * m2 * m;
  return std::max(0.0f, m5 - metalness * 8.34f * cT * (m5 * m));
}

using shading::keptLog2;
using shading::sizeLevel;

float aspectOf(const Texture& t) {
  if (t.levels.empty() || t.levels[0].height <= 0) return 1.0f;
  return static_cast<float>(t.levels[0].width) / static_cast<float>(t.levels[0].height);
}

bool outsideUnit(vec2 uv) {
  return !(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f);
}

vec2 rotate(vec2 p, float degrees) {
  const float a = degrees * degToRad;
  const float c = std::cos(a), s = std::sin(a);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// Where the base colour picture is read: the material's UV, or for a picture
// fitted by its aspect (cards, projected pictures) the fit rectangle or the
// planar projection, then the picture's own placement.
vec2 baseUv(const FrameMaterial& fm, const Texture& base, vec2 uvRaw, vec2 uv, const vec3& p) {
  const Material& m = fm.material;
  const float ta = aspectOf(base);
  vec2 out = uv;
  if (m.fitCover && fm.fitAspect > 0) {
    const float aspect = fm.fitAspect;
    float px, py;
    if (fm.planarPending) {
      const vec3 d = p - fm.planarOrigin;
      // Both axes in units of the projection's height, as its fitted UVs.
      const float ev = 2.0f * fm.planarHeight;
      px = dot(d, fm.planarU) / ev;
      py = -dot(d, fm.planarV) / ev;
    } else {
      px = ((uvRaw.x - fm.fitMin.x) / std::max(1e-6f, fm.fitMax.x - fm.fitMin.x) - 0.5f) * aspect;
      py = (uvRaw.y - fm.fitMin.y) / std::max(1e-6f, fm.fitMax.y - fm.fitMin.y) - 0.5f;
    }
    if (m.uvFlip & 1) px = -px;
    if (m.uvFlip & 2) py = -py;
    if (m.uvRotation != 0.0f) {
      const vec2 r = rotate({px, py}, m.uvRotation);
      px = r.x;
      py = r.y;
    }
    px = px * m.uvScale - m.uvOffsetX;
    py = py * m.uvScale + m.uvOffsetY;
    const float vh = std::max(1.0f, aspect / ta);
    out = {px / (ta * vh) + 0.5f, py / vh + 0.5f};
  }
  if (m.basePosX != 0.0f || m.basePosY != 0.0f || m.baseSize != 1.0f || m.baseRot != 0.0f) {
    const float a = std::max(1e-4f, ta);
    const vec2 q0{(out.x - 0.5f - m.basePosX) * a, out.y - 0.5f - m.basePosY};
    const float r = m.baseRot * degToRad;
    const float c = std::cos(r), s = std::sin(r);
    const float size = std::max(1e-4f, m.baseSize);
    const vec2 q{(q0.x * c + q0.y * s) / size, (-q0.x * s + q0.y * c) / size};
    out = {q.x / a + 0.5f, q.y + 0.5f};
  }
  return out;
}

// The shadow of one light at a point: its single map, or for a point light
// the cube face its pushed position falls in. 1 is fully lit.
// The shadow lookup in each form of the shading, kept out of line so the
// shading's own small helpers still inline.
float lookShadowPortable(const ShadowMap& map, const vec3& point, const Light& light);
float lookShadowWide(const ShadowMap& map, const vec3& point, const Light& light);

template <bool Wide>
float lookShadowAs(const ShadowMap& map, const vec3& point, const Light& light) {
  if constexpr (Wide)
    return lookShadowWide(map, point, light);
  else
    return lookShadowPortable(map, point, light);
}

template <bool Wide>
float shadowOf(const Frame& frame, std::size_t li, const Light& light, const vec3& p, const vec3& n,
               float nDotL) {
  if (li < frame.shadowMaps.size() && frame.shadowMaps[li]) {
    const ShadowMap& map = *frame.shadowMaps[li];
    return lookShadowAs<Wide>(map, p + shadowPush(n, map.texelWorld, light, nDotL), light);
  }
  if (light.type != 1 || li >= frame.cubeShadowMaps.size()) return 1.0f;
  const auto& faces = frame.cubeShadowMaps[li];
  const ShadowMap* any = nullptr;
  for (const auto& f : faces)
    if (f) {
      any = f.get();
      break;
    }
  if (!any) return 1.0f;
  const vec3 q = p + shadowPush(n, any->texelWorld, light, nDotL);
  const vec3 d = q - light.position;
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int face;
  if (ax >= ay && ax >= az)
    face = d.x >= 0 ? 0 : 1;
  else if (ay >= az)
    face = d.y >= 0 ? 2 : 3;
  else
    face = d.z >= 0 ? 4 : 5;
  const auto& map = faces[static_cast<std::size_t>(face)];
  return map ? lookShadowAs<Wide>(*map, q, light) : 1.0f;
}

using shading::LightTerms;
using shading::lightTerms;

[[gnu::always_inline]] inline float hat(float u) {
  if (u <= -1.0f) return 0.0f;
  if (u <= 0.0f) return (u + 1.0f) * (u + 1.0f) * 0.5f;
  if (u < 1.0f) return 1.0f - (1.0f - u) * (1.0f - u) * 0.5f;
  return 1.0f;
}

// Inside this unit the weights are inlined into the lookup's loops: eight
// of them per lookup, two per sample and light.
[[gnu::always_inline]] inline float weightAt(float f, float rad, std::int32_t i) {
  const float fi = static_cast<float>(i);
  if (rad < 0.01f) return std::max(0.0f, 1.0f - std::fabs(f - fi));
  return (hat(f + rad - fi) - hat(f - rad - fi)) / (2.0f * rad);
}

// Four lanes of floats; each lane's arithmetic is that of the scalar code,
// so the results are the same bits.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));

// hat of each lane: every branch worked out, each lane taking the one the
// scalar tests choose (NaN takes the last, as there).
[[gnu::always_inline]] inline Lanes hatLanes(Lanes u) {
  const Lanes zero{0, 0, 0, 0}, one{1, 1, 1, 1};
  const Lanes rising = (u + 1.0f) * (u + 1.0f) * 0.5f;
  const Lanes falling = 1.0f - (1.0f - u) * (1.0f - u) * 0.5f;
  Lanes r = u < 1.0f ? falling : one;
  r = u <= 0.0f ? rising : r;
  return u <= -1.0f ? zero : r;
}

// weightAt of texels i0 .. i0 + 3.
[[gnu::always_inline]] inline Lanes weightLanes(float f, float rad, std::int32_t i0) {
  const Lanes fi{static_cast<float>(i0), static_cast<float>(i0 + 1), static_cast<float>(i0 + 2),
                 static_cast<float>(i0 + 3)};
  if (rad < 0.01f) {
    const Lanes d = f - fi;
    const Lanes away = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(d) & 0x7fffffff);
    const Lanes w = 1.0f - away;
    const Lanes zero{0, 0, 0, 0};
    return 0.0f < w ? w : zero; // std::max(0, w), NaN giving 0
  }
  const float up = f + rad, down = f - rad;
  return (hatLanes(up - fi) - hatLanes(down - fi)) / (2.0f * rad);
}

} // namespace

vec2 applyUvTransform(vec2 uv, const Material& material) {
  if (material.uvScale == 1.0f && material.uvRotation == 0.0f) return uv;
  const vec2 p{(uv.x - 0.5f) * material.uvScale, (uv.y - 0.5f) * material.uvScale};
  const vec2 r = rotate(p, material.uvRotation);
  return {r.x + 0.5f, r.y + 0.5f};
}

float shadowWeight(float f, float rad, std::int32_t i) {
  return weightAt(f, rad, i);
}

vec3 shadowPush(const vec3& normal, float texelWorld, const Light& light, float nDotL) {
  return normal * (texelWorld *
                   (1.5f + std::max(0.0f, light.shadowSoftness) + 3.0f * (1.0f - saturate(nDotL))));
}

namespace {

[[gnu::always_inline]] inline float lookShadow(const ShadowMap& map, const vec3& point,
                                               const Light& light) {
  const std::int32_t size = map.size;
  if (size <= 0 ||
      map.depth.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
    return 1.0f;
  const vec4 c = map.viewProj * vec4(point, 1.0f);
  if (!(c.w > 1e-6f)) return 1.0f;
  const float u = (c.x / c.w + 1.0f) / 2.0f;
  const float v = (c.y / c.w + 1.0f) / 2.0f;
  const float z = c.z / c.w;
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) || z > 1.0f) return 1.0f;
  const float bias = map.perspective ? 2e-4f : 1.5e-3f;
  const float fs = static_cast<float>(size);
  const float fx = u * fs - 0.5f, fy = v * fs - 0.5f;
  // A softness read from a file has no upper bound; a radius of millions of
  // texels would loop over trillions of them. Beyond every softness a light
  // can be given in the interface, the lookup keeps this radius.
  constexpr float kMaxRadius = 32.0f;
  const float rad = std::min(std::max(0.0f, light.shadowSoftness), kMaxRadius);
  const bool fades = map.hasFade && map.fadeDepth.size() == static_cast<std::size_t>(map.fw) *
                                                                static_cast<std::size_t>(map.fh);
  const float zb = z - bias;
  const auto y0 = static_cast<std::int32_t>(std::floor(fy - rad));
  const auto y1 = static_cast<std::int32_t>(std::ceil(fy + rad));
  const auto x0 = static_cast<std::int32_t>(std::floor(fx - rad));
  const auto x1 = static_cast<std::int32_t>(std::ceil(fx + rad));
  const bool inside = x0 >= 0 && x1 < size && y0 >= 0 && y1 < size && !fades;
  // The usual lookup (radius up to 1 texel, away from the map's last three
  // rows and columns) as a fixed 4 × 4 block: the weights past its last row
  // or column are 0 and add nothing, so the sum is the same as the loops'
  // below, without their varying trip counts. Its weights and tests run four
  // lanes at a time; the texels are still added one by one in row order.
  if (inside && x1 - x0 <= 3 && y1 - y0 <= 3 && x0 + 3 < size && y0 + 3 < size) {
    const Lanes zero{0, 0, 0, 0};
    const LaneMask step{0, 1, 2, 3};
    const Lanes columns = step <= x1 - x0 ? weightLanes(fx, rad, x0) : zero;
    const Lanes rows = step <= y1 - y0 ? weightLanes(fy, rad, y0) : zero;
    const float* row = map.depth.data() + static_cast<std::size_t>(y0) * size + x0;
    float lit = 0.0f;
    for (std::int32_t j = 0; j < 4; ++j, row += size) {
      Lanes depth;
      std::memcpy(&depth, row, sizeof depth);
      const Lanes w = rows[j] * columns;
      const Lanes added = (w > 0.0f) & !(zb > depth) ? w : zero;
      lit += added[0];
      lit += added[1];
      lit += added[2];
      lit += added[3];
    }
    const float s = saturate(light.shadowStrength);
    return 1.0f + (lit - 1.0f) * s;
  }
  // The weights are separable: one per column, computed once for all rows
  // (the same products as weighing each texel on its own).
  constexpr std::int32_t maxColumns = 64;
  float columnWeight[maxColumns];
  const bool tabled = x1 - x0 < maxColumns;
  if (tabled)
    for (std::int32_t x = x0; x <= x1; ++x)
      columnWeight[x - x0] = weightAt(fx, rad, x);
  float lit = 0.0f;
  for (std::int32_t y = y0; y <= y1; ++y) {
    const float wy = weightAt(fy, rad, y);
    if (inside && tabled) {
      const float* row = map.depth.data() + static_cast<std::size_t>(y) * size;
      // Without branches, so the reads of all rows overlap instead of
      // waiting on mispredicted texel tests; adding 0 leaves the sum as is
      // (also for a row of weight 0, which is not worth a branch).
      for (std::int32_t x = x0; x <= x1; ++x) {
        const float w = wy * columnWeight[x - x0];
        const bool adds = (w > 0.0f) & !(zb > row[x]);
        const std::uint32_t mask = 0u - static_cast<std::uint32_t>(adds);
        lit += std::bit_cast<float>(std::bit_cast<std::uint32_t>(w) & mask);
      }
      continue;
    }
    if (!(wy > 0.0f)) continue;
    for (std::int32_t x = x0; x <= x1; ++x) {
      const float w = wy * (tabled ? columnWeight[x - x0] : weightAt(fx, rad, x));
      if (!(w > 0.0f)) continue;
      float value = 1.0f;
      if (x >= 0 && x < size && y >= 0 && y < size) {
        const float d = map.depth[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * size];
        if (zb > d) {
          value = 0.0f;
        } else if (fades && x >= map.fx0 && x < map.fx0 + map.fw && y >= map.fy0 &&
                   y < map.fy0 + map.fh) {
          const std::size_t j = static_cast<std::size_t>(y - map.fy0) * map.fw + (x - map.fx0);
          if (zb > map.fadeDepth[j]) value = 1.0f - map.fadeAmount[j];
        }
      }
      lit += w * value;
    }
  }
  const float s = saturate(light.shadowStrength);
  return 1.0f + (lit - 1.0f) * s;
}

float lookShadowPortable(const ShadowMap& map, const vec3& point, const Light& light) {
  return lookShadow(map, point, light);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_SHADE_WIDE 1
[[gnu::target("avx2")]] float lookShadowWide(const ShadowMap& map, const vec3& point,
                                             const Light& light) {
  return lookShadow(map, point, light);
}
#else
float lookShadowWide(const ShadowMap& map, const vec3& point, const Light& light) {
  return lookShadow(map, point, light);
}
#endif

} // namespace

float shading::shadowOfLight(const Frame& frame, std::size_t li, const Light& light, const vec3& p,
                             const vec3& n, float nDotL) {
#ifdef TARN_SHADE_WIDE
  return shadowOf<true>(frame, li, light, p, n, nDotL);
#else
  return shadowOf<false>(frame, li, light, p, n, nDotL);
#endif
}

float shadowMapFactor(const ShadowMap& map, const vec3& point, const Light& light) {
  return lookShadowPortable(map, point, light);
}

vec4 shadeSample(const Frame& frame, const RTri& tri, float b1, float b2) {
  return shadeSample(frame, tri, b1, b2, rasterSwitches());
}

namespace {

// The shading itself, inlined into each form below.
template <bool Wide>
[[gnu::always_inline]] inline vec4 shade(const Frame& frame, const RTri& tri, float b1, float b2,
                                         const RasterSwitches& switches) {
  const std::size_t np = frame.positions.size();
  if (tri.v0 >= np || tri.v1 >= np || tri.v2 >= np || tri.material >= frame.materials.size())
    return {0, 0, 0, 0};
  const FrameMaterial& fm = frame.materials[tri.material];
  const Material& mat = fm.material;
  const float b0 = 1.0f - b1 - b2;

  // 1. The point, its normal and texture coordinate.
  const vec3 p0 = frame.positions[tri.v0], p1 = frame.positions[tri.v1],
             p2 = frame.positions[tri.v2];
  const vec3 P = p0 * b0 + p1 * b1 + p2 * b2;
  const vec3 zero{0, 0, 0};
  const vec3 n0 = at(frame.normals, tri.v0, zero), n1 = at(frame.normals, tri.v1, zero),
             n2 = at(frame.normals, tri.v2, zero);
  vec3 N = normalize(n0 * b0 + n1 * b1 + n2 * b2);
  const vec2 t0 = at(frame.uvs, tri.v0, vec2{}), t1 = at(frame.uvs, tri.v1, vec2{}),
             t2 = at(frame.uvs, tri.v2, vec2{});
  const vec2 uvRaw{t0.x * b0 + t1.x * b1 + t2.x * b2, t0.y * b0 + t1.y * b1 + t2.y * b2};

  // 2. Vertex normals that point against the winding follow the triangle.
  const vec3 e1 = p1 - p0, e2 = p2 - p0;
  vec3 Fn = normalize(cross(e1, e2));
  if (tri.flipped) Fn = -Fn;
  const float nf = dot(N, Fn);
  if (nf < 0.1f) N = normalize(Fn + (N - Fn) * std::clamp(10.0f * nf, 0.0f, 1.0f));
  if (switches.flatNormals) N = Fn;

  // 3, 4.
  const vec2 uv = applyUvTransform(uvRaw, mat);
  const vec3 V = normalize(frame.cameraPosition - P);
  if (tri.flipped) N = -N;

  // 5. Surface parameters. The maps read at the material's UV (with the
  // base colour when its placement leaves that UV as it is) are read in one
  // go, so maps of one size share their level choice and texel positions.
  const float lodBase = tri.lod + switches.lodBias;
  const float scaleLevel = keptLog2(std::max(1e-6f, mat.uvScale));
  const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
  const float det = du1 * dv2 - du2 * dv1;
  const bool normalFrame = fm.normalMap && std::fabs(det) > 1e-12f;
  vec2 bUv = uv;
  bool baseOutside = false;
  if (fm.baseColorMap) {
    bUv = baseUv(fm, *fm.baseColorMap, uvRaw, uv, P);
    baseOutside = mat.clampTex && outsideUnit(bUv);
  }
  const bool baseAtUv = std::bit_cast<std::uint64_t>(bUv) == std::bit_cast<std::uint64_t>(uv);
  constexpr std::size_t kNone = 8;
  const Texture* maps[7];
  float lods[7];
  vec4 texels[8];
  std::size_t reads = 0;
  auto read = [&](const std::shared_ptr<const Texture>& map, bool scaled) {
    maps[reads] = map.get();
    lods[reads] = scaled ? lodBase + sizeLevel(*map) + scaleLevel : lodBase + sizeLevel(*map);
    return reads++;
  };
  std::size_t baseSlot = kNone, emissiveSlot = kNone;
  const bool baseRead = fm.baseColorMap && !baseOutside;
  if (baseRead && baseAtUv) baseSlot = read(fm.baseColorMap, true);
  const std::size_t metalRoughSlot = fm.metalRoughMap ? read(fm.metalRoughMap, true) : kNone;
  const std::size_t roughSlot = fm.roughnessMap ? read(fm.roughnessMap, true) : kNone;
  const std::size_t metallicSlot = fm.metallicMap ? read(fm.metallicMap, true) : kNone;
  const std::size_t occlusionSlot = fm.occlusionMap ? read(fm.occlusionMap, false) : kNone;
  const bool emissiveAtBase = fm.emissiveMap && fm.emissiveMap == fm.baseColorMap;
  if (fm.emissiveMap && (!emissiveAtBase || (baseRead && baseAtUv)))
    emissiveSlot = read(fm.emissiveMap, false);
  const std::size_t normalSlot = normalFrame ? read(fm.normalMap, true) : kNone;
  sampleTogether(maps, lods, reads, uv.x, uv.y, texels);
  // The base colour (and an emissive map that is the same picture) where its
  // placement moves it.
  if (baseRead && !baseAtUv) {
    const Texture& t = *fm.baseColorMap;
    baseSlot = reads;
    texels[baseSlot] = t.sample(bUv.x, bUv.y, lodBase + sizeLevel(t) + scaleLevel);
    if (emissiveAtBase) {
      emissiveSlot = reads + 1;
      texels[reads + 1] = t.sample(bUv.x, bUv.y, lodBase + sizeLevel(t));
    }
  }

  vec3 base = mat.baseColor;
  float opacity = mat.opacity;
  if (fm.baseColorMap) {
    const vec4 texel = baseOutside ? vec4{0, 0, 0, 1} : texels[baseSlot];
    base = mul(base, rgb(texel));
    opacity *= texel.w;
  }
  opacity *= matteCoverage(fm, P);

  float metal = mat.metallic, rough = mat.roughness;
  if (metalRoughSlot != kNone) {
    rough *= texels[metalRoughSlot].y;
    metal *= texels[metalRoughSlot].z;
  }
  if (roughSlot != kNone) rough *= texels[roughSlot].x;
  if (metallicSlot != kNone) metal *= texels[metallicSlot].x;
  float ao = 1.0f;
  if (occlusionSlot != kNone) ao = 1.0f + (texels[occlusionSlot].x - 1.0f) * mat.occlusionStrength;
  vec3 emissive = mat.emissive * mat.emissiveStrength;
  if (fm.emissiveMap)
    emissive =
        emissiveAtBase && baseOutside ? vec3{0, 0, 0} : mul(emissive, rgb(texels[emissiveSlot]));
  if (normalFrame) {
    const vec3 tr = (e1 * dv2 - e2 * dv1) * (1.0f / det);
    const vec3 T = normalize(tr - N * dot(N, tr));
    const vec3 B = cross(N, T) * (det < 0 ? 1.0f : -1.0f);
    const vec4 texel = texels[normalSlot];
    const vec3 tn{(2.0f * texel.x - 1.0f) * mat.normalScale,
                  (2.0f * texel.y - 1.0f) * mat.normalScale, 2.0f * texel.z - 1.0f};
    N = normalize(T * tn.x + B * tn.y + N * tn.z);
  }

  // 6.
  if (switches.showNormals) return {(N.x + 1) / 2, (N.y + 1) / 2, (N.z + 1) / 2, 1.0f};

  // 7. Roughness widened where the normals of the triangle spread.
  rough = std::clamp(rough, 0.03f, 1.0f);
  metal = saturate(metal);
  if (!switches.noSpecAa && tri.normalVariance > 0) {
    const float al = std::min(1.0f, rough * rough + std::min(2.0f * tri.normalVariance, 0.18f));
    rough = std::clamp(std::sqrt(al), rough, 1.0f);
  }

  // 8. A normal turned away from the eye is tilted back to just visible.
  if (dot(N, V) < 0.02f) {
    const vec3 tangent = N - V * dot(N, V);
    const float len = length(tangent);
    N = len > 1e-20f ? tangent * (0.99979997f / len) + V * 0.02f : V;
  }
  const float nDotV = std::max(dot(N, V), 1e-4f);

  // 9.
  const vec3 F0 = mixv(vec3(0.08f * mat.specular), base, metal);
  const vec3 diffuseColour = base * (1.0f - metal);
  const float aL = std::max(rough, 0.08f) * std::max(rough, 0.08f);
  const float a2 = aL * aL;

  // 10. The lights.
  vec3 diffuse{0, 0, 0}, specular{0, 0, 0};
  for (std::size_t li = 0; li < frame.lights.size(); ++li) {
    const Light& light = frame.lights[li];
    if (!light.enabled || !(light.intensity > 0)) continue;
    vec3 radiance = light.color * light.intensity;
    const LightTerms& terms = lightTerms(li, light);
    const vec3 direction = terms.direction;
    vec3 L;
    if (light.type == 0) {
      L = -direction;
    } else {
      const vec3 d = light.position - P;
      const float dist = length(d);
      if (dist < 1e-5f) continue;
      L = d * (1.0f / dist);
      const float r = dist / std::max(light.range, 0.001f);
      const float r2 = r * r;
      const float fall = saturate(1.0f - r2 * r2);
      const float w = fall * fall;
      if (!(w > 0.0f)) continue;
      radiance = radiance * (w / (dist * dist + 0.01f));
      if (light.type == 2) {
        const float cosO = terms.cosOuter;
        const float cosI = terms.cosInner;
        const float t = saturate((dot(-L, direction) - cosO) / std::max(cosI - cosO, 1e-4f));
        const float s = t * t * (3.0f - 2.0f * t);
        if (!(s > 0.0f)) continue;
        radiance = radiance * s;
      }
    }
    const float nDotL = dot(N, L);
    if (!(nDotL > 0.0f)) continue;
    float sh = 1.0f;
    if (!switches.noShadow) sh = shadowOf<Wide>(frame, li, light, P, N, nDotL);
    if (!(sh > 0.0f)) continue;

    // A light with a size widens the highlight towards the mirror direction.
    const float sinS = terms.sinSize;
    vec3 Ls = L;
    float norm = 1.0f;
    if (sinS > 1e-4f) {
      const vec3 R = N * (2.0f * dot(N, V)) - V;
      const vec3 c = R * dot(R, L) - L;
      Ls = normalize(L + c * saturate(sinS / std::max(length(c), 1e-5f)));
      const float q = aL / std::min(aL + sinS / 2.0f, 1.0f);
      norm = q * q;
    }
    const vec3 H = normalize(Ls + V);
    const float nDotLs = saturate(dot(N, Ls));
    const float nDotH = saturate(dot(N, H));
    const float vDotH = saturate(dot(V, H));
    const float fr = fresnel(vDotH, metal);
    const vec3 F = F0 + (vec3(1.0f) - F0) * fr;
    const float k = nDotH * nDotH * (a2 - 1.0f) + 1.0f;
    const float D = a2 / (pi * k * k + 1e-7f) * norm;
    const float nl = std::max(nDotLs, 1e-4f);
    const float vis = 0.5f / (nl * std::sqrt(nDotV * nDotV * (1.0f - a2) + a2) +
                              nDotV * std::sqrt(nl * nl * (1.0f - a2) + a2) + 1e-6f);
    const vec3 kd = mul(diffuseColour, vec3(1.0f) - F) * ((1.0f - metal) / pi);
    diffuse = diffuse + mul(kd, radiance) * (nDotL * sh);
    specular = specular + mul(F * (D * vis), radiance) * (nDotLs * sh);
  }

  // 11. The environment.
  const float fv = fresnel(nDotV, metal);
  const vec3 kS{F0.x + (std::max(1.0f - rough, F0.x) - F0.x) * fv,
                F0.y + (std::max(1.0f - rough, F0.y) - F0.y) * fv,
                F0.z + (std::max(1.0f - rough, F0.z) - F0.z) * fv};
  const EnvIBL* env = frame.environment.get();
  if (env && !env->none && !env->levels.empty() && !switches.noEnvironment) {
    const vec3 kD = (vec3(1.0f) - kS) * (1.0f - metal);
    const float ss = static_cast<float>(std::max(frame.samplesPerSide, 1));
    const float roughEnv =
        saturate(std::max(rough, std::sqrt(std::max(tri.normalSpread, 0.0f) / ss)));
    const vec3 irradiance = env->irradiance(N, frame.envRotation);
    const vec3 R = N * (2.0f * dot(N, V)) - V;
    const vec3 prefiltered = env->specular(R, roughEnv, frame.envRotation);
    const vec2 ab = envBrdf(nDotV, roughEnv);
    diffuse = diffuse + mul(mul(kD, diffuseColour), irradiance) * (frame.envIntensity * ao / pi);
    specular = specular + mul(prefiltered, F0 * ab.x + vec3(ab.y)) * (frame.envIntensity * ao);
  }

  // 12. Highlights brighter than the frame allows are scaled down.
  const float lum = 0.2126f * specular.x + 0.7152f * specular.y + 0.0722f * specular.z;
  if (frame.specClamp > 0 && lum > frame.specClamp) specular = specular * (frame.specClamp / lum);

  // 13.
  const float o = saturate(opacity);
  const bool fading = fm.transparent && mat.fade;
  vec3 colour;
  float a;
  if (fading) {
    a = o;
    colour = (diffuse + specular + emissive) * o;
  } else if (fm.transparent && tri.flipped) {
    a = o;
    colour = (diffuse + emissive) * o;
  } else if (fm.transparent) {
    a = saturate(o + (1.0f - o) * (kS.x + kS.y + kS.z) / 3.0f);
    colour = (diffuse + emissive) * o + specular;
  } else {
    a = 1.0f;
    colour = diffuse + specular + emissive;
  }
  if (fm.transparent && !fading && mat.coverage < 1.0f) {
    colour = colour * mat.coverage;
    a *= mat.coverage;
  }
  return {colour, a};
}

vec4 shadePortable(const Frame& frame, const RTri& tri, float b1, float b2,
                   const RasterSwitches& switches) {
  return shade<false>(frame, tri, b1, b2, switches);
}

#ifdef TARN_SHADE_WIDE
// The same arithmetic in AVX2 encodings: three-operand instructions and
// single-instruction floors spare most of the register copies and rounding
// sequences of the portable form, and each lane's IEEE arithmetic is the
// same, so are the bits (no fused multiply-adds: contraction is off).
[[gnu::target("avx2")]] vec4 shadeWide(const Frame& frame, const RTri& tri, float b1, float b2,
                                       const RasterSwitches& switches) {
  return shade<true>(frame, tri, b1, b2, switches);
}
#endif

} // namespace

vec4 shadeSample(const Frame& frame, const RTri& tri, float b1, float b2,
                 const RasterSwitches& switches) {
#ifdef TARN_SHADE_WIDE
  if (core::isa() != core::Isa::Portable) return shadeWide(frame, tri, b1, b2, switches);
#endif
  return shadePortable(frame, tri, b1, b2, switches);
}

void shadeSamples(const Frame& frame, const RTri* tris, const ShadePoint* points, std::size_t count,
                  vec4* out, const RasterSwitches& switches) {
  if (core::isa() != core::Isa::Portable &&
      shading::shadeSamplesWide(frame, tris, points, count, out, switches))
    return;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = shadeSample(frame, tris[points[i].triangle], points[i].b1, points[i].b2, switches);
}

void shadeSamples(const Frame& frame, const RTri* tris, const ShadePoint* points, std::size_t count,
                  vec4* out) {
  shadeSamples(frame, tris, points, count, out, rasterSwitches());
}

} // namespace tarn::q3d
