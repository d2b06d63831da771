/*
 * Plans a light's depth map first and draws it later. makeShadowMap sets the camera, gathers
 * triangles, drops those of the light's own object, measures the rectangle of fading casters and
 * sorts the triangles into tiles. rasterShadowMap draws the tiles in parallel from those lists,
 * sending triangles to the opaque or the fading texel code. The pending flag joins the two steps:
 * planning sets it, and it is cleared only when no tile was skipped, at which point the lists are
 * released.
 */
#include "q3d/shadow_map.h"

#include "q3d/coverage_groups.h"
#include "q3d/parallel.h"
#include "q3d/raster_tris.h"
#include "q3d/scan_convert.h"
#include "q3d/shadow_camera.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {
namespace {

constexpr float far = 1e30f;

// Null for an index outside the material list. Callers treat that as an opaque caster: it is kept,
// left out of the fading rectangle and drawn into the depth.
const FrameMaterial* materialOf(const Frame& frame, const RTri& t) {
  return t.material < frame.materials.size() ? &frame.materials[t.material] : nullptr;
}

template <class T> T vertexAt(const std::vector<T>& list, std::uint32_t i) {
  return i < list.size() ? list[i] : T{};
}

// Nearest opaque depth per texel.
void rasterDepthTriangle(ShadowMap& map, const RTri& t, std::int32_t x0, std::int32_t y0,
                         std::int32_t x1, std::int32_t y1) {
  rasterTriangle(t.sx, t.sy, 1, x0, y0, x1, y1, [&](int x, int y, float l0, float l1, float l2) {
    const float z = l1 * t.zw[1] + l0 * t.zw[0] + l2 * t.zw[2];
    float& d = map.depth[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * map.size];
    if (z < d) d = z;
  });
}

// A fading caster: its solid texels into the depth, the rest into the
// fading layer.
void rasterCoverageTriangle(const Frame& frame, ShadowMap& map, const RTri& t,
                            const FrameMaterial& m, std::int32_t x0, std::int32_t y0,
                            std::int32_t x1, std::int32_t y1) {
  const Material& mat = m.material;
  const bool useTextureAlpha = m.baseColorMap && m.baseColorMap->hasAlpha && !m.planarPending &&
                               mat.uvScale == 1.0f && mat.uvRotation == 0.0f;
  const bool fullOpacity = mat.opacity >= 0.999f;
  const float opacity = std::clamp(mat.opacity, 0.0f, 1.0f);
  rasterTriangle(t.sx, t.sy, 1, x0, y0, x1, y1, [&](int x, int y, float l0, float l1, float l2) {
    float a = opacity;
    if (useTextureAlpha) {
      const vec2 a1 = vertexAt(frame.uvs, t.v1), a0 = vertexAt(frame.uvs, t.v0),
                 a2 = vertexAt(frame.uvs, t.v2);
      const vec2 uv{a1.x * l1 + a0.x * l0 + a2.x * l2, a1.y * l1 + a0.y * l0 + a2.y * l2};
      a *= m.baseColorMap->sample(std::clamp(uv.x, 0.0f, 1.0f), std::clamp(uv.y, 0.0f, 1.0f), 0).w;
    }
    if (m.matteMap) {
      const vec3 p = vertexAt(frame.positions, t.v1) * l1 + vertexAt(frame.positions, t.v0) * l0 +
                     vertexAt(frame.positions, t.v2) * l2;
      a *= matteCoverage(m, p);
    }
    // Written as a negated test so that a NaN coverage is dropped along with the nearly clear
    // texels.
    if (!(a > 0.01f)) return;
    const float z = l0 * t.zw[0] + l1 * t.zw[1] + l2 * t.zw[2];
    // Both tests are needed. Opacity 0.995 with no texture or matte gives a = 0.995, yet
    // fullOpacity is false, so the texel still goes to the fading layer.
    if (fullOpacity && a >= 0.99f) {
      float& d = map.depth[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * map.size];
      if (z < d) d = z;
      return;
    }
    if (map.fadeDepth.empty() || x < map.fx0 || x >= map.fx0 + map.fw || y < map.fy0 ||
        y >= map.fy0 + map.fh)
      return;
    const std::size_t j = static_cast<std::size_t>(y - map.fy0) * map.fw + (x - map.fx0);
    // The nearest depth and the largest opacity are kept apart and may come from different
    // triangles, which makes the result independent of drawing order.
    map.fadeDepth[j] = std::min(map.fadeDepth[j], z);
    map.fadeAmount[j] = std::max(map.fadeAmount[j], a);
  });
}

} // namespace

std::shared_ptr<ShadowMap> makeShadowMap(Frame& frame, std::int32_t lightIndex, std::int32_t size,
                                         std::int32_t face, std::int32_t threads) {
  auto map = std::make_shared<ShadowMap>();
  map->size = std::max(size, 1);
  map->light = lightIndex;
  map->key = shadowKey(frame, lightIndex, map->size, face);
  const Light light = lightIndex >= 0 && static_cast<std::size_t>(lightIndex) < frame.lights.size()
                          ? frame.lights[static_cast<std::size_t>(lightIndex)]
                          : Light{};
  shadowCamera(frame, light, map->size, face, map->viewProj, map->texelWorld, map->perspective);
  buildRasterTris(frame, map->viewProj, map->size, map->size, false, map->tris, true, threads);

  // An emitting object does not shadow its own light.
  if (light.group >= 0) {
    // This must come before the fading rectangle and the bins: the bins hold indices into tris,
    // which removing a triangle would shift.
    std::erase_if(map->tris, [&](const RTri& t) {
      const FrameMaterial* m = materialOf(frame, t);
      return m && m->objectOrdinal == light.group;
    });
  }

  float loX = far, loY = far, hiX = -far, hiY = -far;
  for (const RTri& t : map->tris) {
    const FrameMaterial* m = materialOf(frame, t);
    if (!m || !fadingCaster(*m)) continue;
    loX = std::min({loX, t.sx[0], t.sx[1], t.sx[2]});
    hiX = std::max({hiX, t.sx[0], t.sx[1], t.sx[2]});
    loY = std::min({loY, t.sy[0], t.sy[1], t.sy[2]});
    hiY = std::max({hiY, t.sy[0], t.sy[1], t.sy[2]});
  }
  if (loX <= hiX) {
    const float s = static_cast<float>(map->size);
    // The box is widened and cut to the map. With size 512 and a box from 10.4 to 20.2, x0 is 9
    // and the end is 23, so fw is 14 and covers texels 9 to 22. A box ending at -5 gives a width
    // of 0 and no fading layer.
    const float x0 = std::clamp(std::floor(loX) - 1.0f, 0.0f, s - 1.0f);
    const float y0 = std::clamp(std::floor(loY) - 1.0f, 0.0f, s - 1.0f);
    map->fx0 = static_cast<std::int32_t>(x0);
    map->fy0 = static_cast<std::int32_t>(y0);
    map->fw = static_cast<std::int32_t>(std::clamp(std::ceil(hiX) + 2.0f, 0.0f, s) - x0);
    map->fh = static_cast<std::int32_t>(std::clamp(std::ceil(hiY) + 2.0f, 0.0f, s) - y0);
    map->hasFade = map->fw >= 1 && map->fh >= 1;
    if (!map->hasFade) map->fx0 = map->fy0 = map->fw = map->fh = 0;
  }

  // Rounds up, so a size of 100 gives 2 tiles a side. rasterShadowMap repeats this sum and must
  // keep it the same, because a bin's position is its tile number.
  const std::int32_t tiles = (map->size + kShadowTile - 1) / kShadowTile;
  binRasterTris(map->tris, kShadowTile, tiles, tiles, map->bins, 0);
  map->pending = true;
  return map;
}

void rasterShadowMap(const Frame& frame, ShadowMap& map, const std::atomic<bool>* cancel,
                     std::int32_t threads) {
  const std::size_t size = static_cast<std::size_t>(std::max(map.size, 0));
  // Both layers are reset on each run, so a cancelled map can be drawn again from the start. A
  // finished map must not be passed in: its bins are gone, and it would end up empty.
  map.depth.assign(size * size, far);
  map.fadeDepth.clear();
  map.fadeAmount.clear();
  if (map.hasFade) {
    const std::size_t n = static_cast<std::size_t>(map.fw) * static_cast<std::size_t>(map.fh);
    map.fadeDepth.assign(n, far);
    map.fadeAmount.assign(n, 0.0f);
  }
  const std::int32_t tilesPerRow = (map.size + kShadowTile - 1) / kShadowTile;
  std::atomic<bool> skipped{false};
  // No locks are needed: each job draws within its own tile's bounds and the layers are indexed by
  // texel, so no two jobs write the same element.
  parallelFor(
      tilesPerRow * tilesPerRow,
      [&](std::int32_t i) {
        if (cancel && cancel->load()) {
          skipped.store(true);
          return;
        }
        if (static_cast<std::size_t>(i) >= map.bins.size() || map.bins[i].empty()) return;
        const std::int32_t x0 = kShadowTile * (i % tilesPerRow);
        const std::int32_t y0 = kShadowTile * (i / tilesPerRow);
        // Inclusive ends, with the last tile cut at the map's edge. With size 100, tile 1 runs
        // from 64 to 99.
        const std::int32_t x1 = std::min(x0 + kShadowTile, map.size) - 1;
        const std::int32_t y1 = std::min(y0 + kShadowTile, map.size) - 1;
        for (const std::uint32_t index : map.bins[i]) {
          const RTri& t = map.tris[index];
          const FrameMaterial* m = materialOf(frame, t);
          if (!m || !m->transparent) {
            rasterDepthTriangle(map, t, x0, y0, x1, y1);
          } else if (m->material.fade) {
            rasterCoverageTriangle(frame, map, t, *m, x0, y0, x1, y1);
          }
          // Glass casts no shadow.
        }
      },
      threads);
  // A map with skipped tiles is not finished: it stays pending (with its
  // triangles) so no cache or later frame takes its holes for shadows.
  if (skipped.load()) return;
  map.pending = false;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<RTri>().swap(map.tris);
  std::vector<std::vector<std::uint32_t>>().swap(map.bins);
}

} // namespace tarn::q3d
