/*
 * Flattens a frame and its scene into the plain number arrays that a raster hook reads, and calls
 * that hook. renderSceneBackend has buildRasterWork fill one RasterWork through the pack
 * functions. Texture and environment tables live in the stores of threadRenderState() and are
 * rebuilt when their ids change, while the other arrays are packed anew for each call.
 * packTextures must run before shadows and materials are packed, because positions in its list are
 * the texture numbers they record. The finished work points into those stores, the frame and the
 * triangle list, so it must not outlive them.
 */
#include "q3d/gpu_pack.h"

#include "q3d/environment.h"
#include "q3d/hash_mix.h"
#include "q3d/parallel.h"
#include "q3d/raster_math.h"
#include "q3d/raster_switches.h"
#include "q3d/raster_tris.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace tarn::q3d {
namespace {

// Items handled by one parallel task. Each task writes its own range of the output, so the tasks
// need no locking.
constexpr std::int32_t kPackChunk = 16384;
constexpr float kDegToRad = 0.017453292f;

// Reads a list that may be shorter than its companion: past the end it gives a zero vector or a
// null pointer, so missing normals or shadow maps need no special case.
template <class T> T at(const std::vector<T>& list, std::size_t i) {
  return i < list.size() ? list[i] : T{};
}

std::int32_t textureNumber(const std::vector<std::shared_ptr<const Texture>>& list,
                           const std::shared_ptr<const Texture>& texture) {
  const std::uint32_t i = indexOfTexture(list, texture);
  // The tables are signed, so the "not found" number becomes -1.
  return i == 0xFFFFFFFFu ? -1 : static_cast<std::int32_t>(i);
}

bool usableTexture(const std::shared_ptr<const Texture>& t) {
  return t && (!t->levels.empty() || t->gpuLevels > 0);
}

// Writes four integers per level (first texel, width, height, level number) and four per texture
// (first level, level count, kind, alpha). Kind is 0 for plain texels, 1 for sRGB and 2 for a
// card.
void rebuildTextureTables(GpuStores& s, const std::vector<std::shared_ptr<const Texture>>& list) {
  s.texels.clear();
  s.texLevels.clear();
  s.texInfo.clear();
  for (const auto& t : list) {
    const auto firstLevel = static_cast<std::int32_t>(s.texLevels.size() / 4);
    const std::int32_t alpha = t->hasAlpha ? 1 : 0;
    if (t->gpuLevels > 0) {
      // A card: its texels live in the GPU's card store.
      std::int32_t w = std::max(t->gpuWidth, 1), h = std::max(t->gpuHeight, 1);
      for (std::int32_t level = 0; level < t->gpuLevels; ++level) {
        s.texLevels.insert(s.texLevels.end(), {0, w, h, level});
        // Each level halves the one before but never falls below 1: 5x3 is followed by 2x1 and
        // 1x1.
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
      }
      s.texInfo.insert(s.texInfo.end(), {firstLevel, t->gpuLevels, 2, alpha});
      continue;
    }
    for (const TextureLevel& level : t->levels) {
      // Negative sizes count as 0, which keeps the product from turning into a huge unsigned
      // number.
      const std::size_t texels = static_cast<std::size_t>(std::max(level.width, 0)) *
                                 static_cast<std::size_t>(std::max(level.height, 0));
      const auto start = static_cast<std::int32_t>(s.texels.size());
      s.texLevels.insert(s.texLevels.end(), {start, level.width, level.height, 0});
      s.texels.resize(s.texels.size() + texels, 0);
      // Room is made for the full level, but only texels with pixel data behind them are copied. A
      // level with too few pixels ends in zeros rather than reading past its data.
      const std::size_t bytes = std::min(texels * 4, level.pixels.size());
      // Red lands in the lowest byte of each word.
      for (std::size_t i = 0; i < bytes / 4; ++i) {
        const std::uint8_t* p = level.pixels.data() + i * 4;
        s.texels[static_cast<std::size_t>(start) + i] =
            std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
            std::uint32_t{p[3]} << 24;
      }
    }
    s.texInfo.insert(s.texInfo.end(), {firstLevel, static_cast<std::int32_t>(t->levels.size()),
                                       t->srgb ? 1 : 0, alpha});
  }
  ++s.textureBuilds;
}

void appendEnvLevel(GpuStores& s, const EnvLevel& level) {
  // Four floats make a texel, so starts are counted in texels. The fourth float of each stays 0.
  const auto start = static_cast<std::int32_t>(s.envTexels.size() / 4);
  s.envLevels.insert(s.envLevels.end(), {start, level.width, level.height, 0});
  // The length comes from the pixels present, not from width times height.
  const std::size_t n = level.pixels.size();
  s.envTexels.resize(s.envTexels.size() + n * 4, 0.0f);
  float* out = s.envTexels.data() + static_cast<std::size_t>(start) * 4;
  for (std::size_t i = 0; i < n; ++i) {
    out[i * 4] = level.pixels[i].x;
    out[i * 4 + 1] = level.pixels[i].y;
    out[i * 4 + 2] = level.pixels[i].z;
  }
}

void rebuildEnvTables(GpuStores& s, const EnvIBL* env, bool background) {
  // The tables are emptied before the null test, so losing the environment also clears what the
  // previous one left.
  s.envTexels.clear();
  s.envLevels.clear();
  s.envSh.fill(0);
  s.envLevelCount = 0;
  s.backgroundLevel = -1;
  ++s.envBuilds;
  if (!env) return;
  for (const EnvLevel& level : env->levels)
    appendEnvLevel(s, level);
  s.envLevelCount = static_cast<std::int32_t>(env->levels.size());
  if (background) {
    // The background follows the ordinary levels and is not counted among them: with 6 levels it
    // gets number 6 and envLevelCount stays 6.
    s.backgroundLevel = s.envLevelCount;
    appendEnvLevel(s, env->background);
  }
  s.envSh = env->sh;
}

} // namespace

void packVertices(const Frame& frame, RasterWork& work) {
  // Positions decide the vertex count; normals or texture coordinates that run short are filled
  // with zeros.
  const std::size_t n = frame.positions.size();
  work.vPos.assign(n * 4, 0.0f);
  work.vNrm.assign(n * 4, 0.0f);
  work.vUv.assign(n * 2, 0.0f);
  // Rounded up so that the last, partly filled chunk is included: 40000 vertices make 3 chunks.
  const auto chunks = static_cast<std::int32_t>((n + kPackChunk - 1) / kPackChunk);
  parallelFor(chunks, [&](std::int32_t c) {
    const std::size_t begin = static_cast<std::size_t>(c) * kPackChunk;
    const std::size_t end = std::min(n, begin + kPackChunk);
    for (std::size_t i = begin; i < end; ++i) {
      const vec3 p = frame.positions[i];
      const vec3 nr = at(frame.normals, i);
      const vec2 uv = at(frame.uvs, i);
      float* pos = work.vPos.data() + i * 4;
      float* nrm = work.vNrm.data() + i * 4;
      pos[0] = p.x, pos[1] = p.y, pos[2] = p.z;
      nrm[0] = nr.x, nrm[1] = nr.y, nrm[2] = nr.z;
      work.vUv[i * 2] = uv.x;
      work.vUv[i * 2 + 1] = uv.y;
    }
  });
}

void packRasterTris(const std::vector<RTri>& tris, RasterWork& work) {
  const std::size_t n = tris.size();
  work.triF.assign(n * kTriFloats, 0.0f);
  work.triI.assign(n * kTriInts, 0);
  work.plane.assign(n * kPlaneFloats, 0.0f);
  // Read once here, ahead of the parallel loop, so that the whole batch uses one value.
  const float lodBias = rasterSwitches().lodBias;
  const auto chunks = static_cast<std::int32_t>((n + kPackChunk - 1) / kPackChunk);
  parallelFor(chunks, [&](std::int32_t c) {
    const std::size_t begin = static_cast<std::size_t>(c) * kPackChunk;
    const std::size_t end = std::min(n, begin + kPackChunk);
    for (std::size_t i = begin; i < end; ++i) {
      const RTri& t = tris[i];
      float* f = work.triF.data() + i * kTriFloats;
      // Values are grouped by kind, not by corner: three x, three y, then three of iw. Slots that
      // are not written keep the zero given by assign.
      for (int k = 0; k < 3; ++k) {
        f[k] = t.sx[k];
        f[3 + k] = t.sy[k];
        f[6 + k] = t.iw[k];
      }
      f[9] = t.lod + lodBias;
      f[10] = t.normalVariance;
      f[11] = t.normalSpread;
      std::int32_t* d = work.triI.data() + i * kTriInts;
      d[0] = static_cast<std::int32_t>(t.v0);
      d[1] = static_cast<std::int32_t>(t.v1);
      d[2] = static_cast<std::int32_t>(t.v2);
      d[3] = static_cast<std::int32_t>(t.material);
      d[4] = t.flipped ? 1 : 0;
      float* pl = work.plane.data() + i * kPlaneFloats;
      pl[0] = static_cast<float>(t.planeA);
      pl[1] = static_cast<float>(t.planeB);
      pl[2] = static_cast<float>(t.planeC);
    }
  });
}

// Lists textures in the order they are first used and each just once, compared by pointer. The
// position in this list is the number stored in materials and shadow triangles, so it must not be
// reordered after packing.
std::vector<std::shared_ptr<const Texture>> frameTextures(const Frame& frame) {
  std::vector<std::shared_ptr<const Texture>> list;
  for (const FrameMaterial& m : frame.materials) {
    for (const auto* slot : {&m.baseColorMap, &m.metalRoughMap, &m.normalMap, &m.occlusionMap,
                             &m.emissiveMap, &m.roughnessMap, &m.metallicMap, &m.matteMap}) {
      if (usableTexture(*slot) && std::find(list.begin(), list.end(), *slot) == list.end())
        list.push_back(*slot);
    }
  }
  return list;
}

std::vector<std::shared_ptr<const Texture>> packTextures(const Frame& frame, bool withBackground,
                                                         bool& noEnvironment) {
  GpuStores& s = threadRenderState().stores;
  auto list = frameTextures(frame);
  std::uint64_t h = 122050438;
  std::vector<std::uint64_t> ids;
  ids.reserve(list.size());
  for (const auto& t : list) {
    h = hashing::mix(h, t->id);
    ids.push_back(t->id);
  }
  // The hash is a quick test and the id list settles it, so two lists with equal hashes are still
  // told apart. Order counts: ids 5, 9 and then 9, 5 cause a rebuild, as the numbers have changed.
  // Changed pixels under an old id do not, so new contents need a new id.
  if (!s.texturesBuilt || h != s.textureHash || ids != s.textureIds) {
    rebuildTextureTables(s, list);
    s.textureHash = h;
    s.textureIds = std::move(ids);
    s.texturesBuilt = true;
  }

  const EnvIBL* env = frame.environment.get();
  // An environment marked `none` or without levels is treated like a missing one, and the caller
  // is told through the reference.
  noEnvironment = !env || env->none || env->levels.empty();
  if (noEnvironment) env = nullptr;
  const bool background = env && withBackground && env->background.width > 0 &&
                          env->background.height > 0 && !env->background.pixels.empty();
  std::uint64_t key = 0;
  if (env) {
    const std::uint64_t id = env->id;
    // The background flag is part of the key because the tables differ with and without that extra
    // level; switching it must cause a rebuild. A key of 0 stands for no environment.
    key = id ^ (id * 64 + id / 4 + 0x9E3779B97F4A7C15ull + (background ? 1 : 0));
  }
  // The second test clears levels still present although both keys are 0.
  if (key != s.envKey || (key == 0 && s.envLevelCount != 0)) {
    s.envKey = key;
    rebuildEnvTables(s, env, background);
  }
  return list;
}

// Fills slots 0 to 24 of a record. The matrix takes 8 to 23, which is why the fade height stands
// apart from the width, at 24. Slots 25 and 26 are left to packShadows for lights with cube faces.
void packShadowRecord(float* record, const ShadowMap& map, std::int32_t offset) {
  record[0] = static_cast<float>(offset);
  record[1] = static_cast<float>(map.size);
  record[2] = map.texelWorld;
  record[3] = map.perspective ? 1.0f : 0.0f;
  record[4] = map.hasFade ? 1.0f : 0.0f;
  record[5] = static_cast<float>(map.fx0);
  record[6] = static_cast<float>(map.fy0);
  record[7] = static_cast<float>(map.fw);
  record[24] = static_cast<float>(map.fh);
  // Row by row: element (2, 1) goes to slot 8 + 8 + 1 = 17.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      record[8 + 4 * r + c] = map.viewProj(r, c);
}

void packMaterials(const Frame& frame, const std::vector<std::shared_ptr<const Texture>>& textures,
                   RasterWork& work) {
  const std::size_t n = frame.materials.size();
  work.matF.assign(n * kMatFloats, 0.0f);
  work.matI.assign(n * kMatInts, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const FrameMaterial& fm = frame.materials[i];
    const Material& m = fm.material;
    float* f = work.matF.data() + i * kMatFloats;
    std::int32_t* d = work.matI.data() + i * kMatInts;
    // The two arrays run in parallel: a vector added to one needs its slot at the same place in
    // the other.
    const vec3 triples[] = {m.baseColor, m.emissive, fm.planarOrigin, fm.planarU, fm.planarV};
    const int where[] = {M_BASE, M_EMIS, M_PC, M_PU, M_PV};
    for (int k = 0; k < 5; ++k) {
      f[where[k]] = triples[k].x;
      f[where[k] + 1] = triples[k].y;
      f[where[k] + 2] = triples[k].z;
    }
    f[M_OPACITY] = m.opacity;
    f[M_ROUGH] = m.roughness;
    f[M_METAL] = m.metallic;
    f[M_SPEC] = m.specular;
    f[M_EMISSTR] = m.emissiveStrength;
    f[M_NRMSCALE] = m.normalScale;
    f[M_OCCSTR] = m.occlusionStrength;
    f[M_CUTOFF] = m.alphaCutoff;
    f[M_UVASPECT] = fm.fitAspect;
    f[M_UVMIN] = fm.fitMin.x;
    f[M_UVMIN + 1] = fm.fitMin.y;
    f[M_UVMAX] = fm.fitMax.x;
    f[M_UVMAX + 1] = fm.fitMax.y;
    f[M_UVSCALE] = m.uvScale;
    // Rotations are held in degrees in the material and packed in radians.
    f[M_UVROT] = m.uvRotation * kDegToRad;
    f[M_UVOFFX] = m.uvOffsetX;
    f[M_UVOFFY] = m.uvOffsetY;
    f[M_EU] = fm.planarWidth;
    f[M_EV] = fm.planarHeight;
    f[M_IOR] = m.ior;
    f[M_IOR + 1] = m.dispersion;
    f[M_GLOW] = m.bloomIntensity;
    f[M_BASEXF] = m.basePosX;
    f[M_BASEXF + 1] = m.basePosY;
    f[M_BASEXF + 2] = m.baseSize;
    f[M_BASEXF + 3] = m.baseRot * kDegToRad;
    f[M_COVER] = m.coverage;
    for (int k = 0; k < 12; ++k)
      f[M_MATTEXF + k] = m.matteXf[static_cast<std::size_t>(k)];
    f[M_MATTEOUT] = m.matteOutside;

    // The order here fixes which map lands in which slot after MI_BASE. The matte map is not in
    // this list and has its own slot, MI_MATTE.
    const std::shared_ptr<const Texture>* slots[] = {
        &fm.baseColorMap, &fm.metalRoughMap, &fm.normalMap,  &fm.occlusionMap,
        &fm.emissiveMap,  &fm.roughnessMap,  &fm.metallicMap};
    for (int k = 0; k < 7; ++k)
      d[MI_BASE + k] = textureNumber(textures, *slots[k]);
    d[MI_ALPHAMODE] = m.alphaMode;
    d[MI_TWOSIDED] = fm.doubleSided ? 1 : 0;
    d[MI_FITCOVER] = m.fitCover ? 1 : 0;
    d[MI_PLANAR] = fm.planarPending ? 1 : 0;
    d[MI_UVFLIP] = m.uvFlip;
    d[MI_CLAMPTEX] = m.clampTex ? 1 : 0;
    // Blending needs just a transparent material; fading needs the material's fade setting as
    // well.
    d[MI_FADE] = fm.transparent && m.fade ? 1 : 0;
    d[MI_BLEND] = fm.transparent ? 1 : 0;
    // Without fade both numbers are -1, so the material is tied to no object or group.
    d[MI_OBJECT] = m.fade ? fm.objectOrdinal : -1;
    d[MI_GROUP] = m.fade ? fm.objectKey : -1;
    d[MI_BLOOMGROUP] = fm.bloomGroup;
    d[MI_EMITTER] = m.emitLight ? fm.objectOrdinal : -1;
    d[MI_MATTE] = textureNumber(textures, fm.matteMap);
  }
}

namespace {

bool hasMap(const std::shared_ptr<ShadowMap>& map) {
  return map && map->size > 0;
}

bool hasAnyFace(const Frame& frame, std::size_t light) {
  // The cube list may be shorter than the light list; a light past its end has no faces.
  if (light >= frame.cubeShadowMaps.size()) return false;
  for (const auto& face : frame.cubeShadowMaps[light])
    if (hasMap(face)) return true;
  return false;
}

} // namespace

void packLights(const Frame& frame, RasterWork& work) {
  const std::size_t n = frame.lights.size();
  // One zeroed record is kept even when there are no lights, so the array is never empty.
  work.lights.assign(std::max<std::size_t>(n, 1) * kLightFloats, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const Light& l = frame.lights[i];
    float* r = work.lights.data() + i * kLightFloats;
    const vec3 dir = lightDirection(l);
    r[0] = static_cast<float>(l.type);
    r[1] = l.enabled ? 1.0f : 0.0f;
    r[2] = l.intensity;
    r[3] = l.color.x, r[4] = l.color.y, r[5] = l.color.z;
    r[6] = dir.x, r[7] = dir.y, r[8] = dir.z;
    r[9] = l.position.x, r[10] = l.position.y, r[11] = l.position.z;
    r[12] = l.range;
    const float cone = l.coneAngle * kDegToRad;
    r[13] = std::cos(cone);
    // Two cosines bound the soft edge of the cone. At an angle of 40 and softness 0.25 they are
    // cos 40 and cos 30; at softness 0 they are equal and the edge is hard.
    r[14] = std::cos((1.0f - std::clamp(l.coneSoftness, 0.0f, 1.0f)) * cone);
    r[15] = l.shadowSoftness;
    r[16] = l.shadowStrength;
    r[17] = (hasMap(at(frame.shadowMaps, i)) || hasAnyFace(frame, i)) ? 1.0f : 0.0f;
    // The factor is half of kDegToRad, so `size` is taken as a full angle in degrees and the sine
    // is of its half. Negative sizes count as 0.
    r[18] = std::sin(std::max(l.size, 0.0f) * 0.008726646f);
  }
}

// Works in two rounds. The first gives each distinct map a place in one shared depth array and
// records a job for it; the second writes the records that lead from lights to those places. The
// second relies on the first having numbered each map it looks up.
void packShadows(const Frame& frame, const std::vector<std::shared_ptr<const Texture>>& textures,
                 RasterWork& work) {
  // Every distinct map once, in light order, faces after each light's map.
  std::unordered_map<const ShadowMap*, std::int32_t> offsets;
  std::int64_t total = 0;
  auto number = [&](const std::shared_ptr<ShadowMap>& map) {
    // A map shared by several lights gets one job and one offset.
    if (!hasMap(map) || offsets.count(map.get())) return;
    offsets[map.get()] = static_cast<std::int32_t>(total);
    RasterWork::ShadowJob job;
    job.key = map->key;
    job.offset = static_cast<std::int32_t>(total);
    job.size = map->size;
    job.fx0 = map->fx0, job.fy0 = map->fy0, job.fw = map->fw, job.fh = map->fh;
    job.hasFade = map->hasFade;
    job.tilesX = (map->size + kShadowTile - 1) / kShadowTile;
    // A map takes size squared entries, plus two blocks of fw times fh when it has a fade. Size
    // 1024 with a 256x128 fade takes 1048576 + 65536 = 1114112 entries, and the next map starts
    // there.
    total += std::int64_t{map->size} * map->size;
    if (map->hasFade) total += 2 * std::int64_t{map->fw} * map->fh;
    // A map that is not pending already has its depths, so the job borrows pointers to them and
    // holds the map to keep them alive. A pending one sends its triangles and bins instead.
    if (!map->pending) {
      job.map = map;
      job.depth = map->depth.data();
      job.fadeDepth = map->hasFade ? map->fadeDepth.data() : nullptr;
      job.fadeAmount = map->hasFade ? map->fadeAmount.data() : nullptr;
    } else {
      job.planned = map;
      for (const RTri& t : map->tris) {
        // A triangle whose material number is out of range is packed as opaque with full opacity.
        const FrameMaterial* m =
            t.material < frame.materials.size() ? &frame.materials[t.material] : nullptr;
        const bool blended = m && m->transparent;
        const bool fading = blended && m->material.fade;
        const float opacity = m ? std::clamp(m->material.opacity, 0.0f, 1.0f) : 1.0f;
        job.triF.insert(job.triF.end(), {t.sx[0], t.sx[1], t.sx[2], t.sy[0], t.sy[1], t.sy[2],
                                         t.zw[0], t.zw[1], t.zw[2], opacity});
        std::int32_t base = -1, matte = -1;
        if (fading) {
          const Material& mat = m->material;
          // The base map is passed on when it has alpha and is applied without planar mapping,
          // scaling or rotation; otherwise base stays -1.
          if (m->baseColorMap && m->baseColorMap->hasAlpha && !m->planarPending &&
              mat.uvScale == 1.0f && mat.uvRotation == 0.0f)
            base = textureNumber(textures, m->baseColorMap);
          // Unlike `base`, this is the number of the material, not of a texture.
          if (m->matteMap) matte = static_cast<std::int32_t>(t.material);
        }
        // The fourth integer tells the kind: 0 opaque, 1 fading, 2 blended without fade.
        job.triI.insert(job.triI.end(),
                        {static_cast<std::int32_t>(t.v0), static_cast<std::int32_t>(t.v1),
                         static_cast<std::int32_t>(t.v2), fading ? 1 : (blended ? 2 : 0), base,
                         matte});
      }
      // Bins are flattened into one list with offsets: bin i runs from binOff[i] to binOff[i + 1].
      // Bins of 2, 0 and 3 triangles give 0, 2, 2, 5.
      job.binOff.push_back(0);
      for (const auto& bin : map->bins) {
        for (const std::uint32_t i : bin)
          job.binList.push_back(static_cast<std::int32_t>(i));
        job.binOff.push_back(static_cast<std::int32_t>(job.binList.size()));
      }
    }
    work.shadowJobs.push_back(std::move(job));
  };
  for (std::size_t i = 0; i < frame.lights.size(); ++i) {
    number(at(frame.shadowMaps, i));
    if (i < frame.cubeShadowMaps.size())
      for (const auto& face : frame.cubeShadowMaps[i])
        number(face);
  }
  work.shadowDepthSize = total;

  std::size_t cubeLights = 0;
  for (std::size_t i = 0; i < frame.lights.size(); ++i)
    if (!hasMap(at(frame.shadowMaps, i)) && hasAnyFace(frame, i)) ++cubeLights;
  // One record per light comes first, then six for each light that relies on cube faces. Three
  // lights, one of them with a cube, take 9 records, and its faces are 3 to 8.
  const std::size_t records = std::max<std::size_t>(frame.lights.size() + 6 * cubeLights, 1);
  work.shInfo.assign(records * kShadowFloats, 0.0f);
  std::size_t nextFace = frame.lights.size();
  for (std::size_t i = 0; i < frame.lights.size(); ++i) {
    float* rec = work.shInfo.data() + i * kShadowFloats;
    const auto single = at(frame.shadowMaps, i);
    if (hasMap(single)) {
      packShadowRecord(rec, *single, offsets.at(single.get()));
      // A single map takes precedence: cube faces of the same light get no records. The count of
      // cubeLights above follows the same rule, and the two must agree.
      continue;
    }
    if (!hasAnyFace(frame, i)) continue;
    // The light's own record holds no map here; slot 25 marks a cube and slot 26 names the record
    // of its first face.
    rec[25] = 1;
    rec[26] = static_cast<float>(nextFace);
    for (std::size_t f = 0; f < 6; ++f) {
      const auto& face = frame.cubeShadowMaps[i][f];
      // The record of a missing face stays zero, and so does its size.
      if (!hasMap(face)) continue;
      if (rec[2] == 0) rec[2] = face->texelWorld;
      packShadowRecord(work.shInfo.data() + (nextFace + f) * kShadowFloats, *face,
                       offsets.at(face.get()));
    }
    // Six records are used up even when faces are missing, so a face is found by adding its number
    // to the first.
    nextFace += 6;
  }
}

// Picks how many rows to handle at once within a fixed budget, at least 8 but never more than the
// image has. A sample width of 3840 with ss 2 costs 245760 per row and allows 819 rows, so an
// image of 1080 rows gets 819. The sums are in 64 bits because the product can pass the 32-bit
// range.
std::int32_t bandRowsFor(std::int32_t height, std::int32_t sampleWidth, std::int32_t ss) {
  const std::int64_t perRow = std::max<std::int64_t>(std::int64_t{sampleWidth} * ss * 32, 1);
  const std::int64_t budget = 201326592 / perRow;
  const std::int64_t h = std::max(height, 1);
  return static_cast<std::int32_t>(std::min(h, std::max<std::int64_t>(8, std::min(h, budget))));
}

RasterWork buildRasterWork(const Frame& frame, const Scene& scene, const BackendInput& input) {
  // Static because the work keeps a pointer to the triangle list after this function returns.
  static const std::vector<RTri> noTris;
  const std::vector<RTri>& tris = input.tris ? *input.tris : noTris;
  RasterWork work;
  const Environment& env = scene.environment;
  const bool visibleBackground = env.enabled && env.showBackground;
  const bool wantBackground = input.transparencyPass && visibleBackground;
  // The extra background level is needed just for a sharp picture; a solid colour or a blurred
  // background does without it.
  const bool sharpBackground =
      wantBackground && !env.solidBackground && env.backgroundBlur <= 0.001f;

  bool noEnvironment = true;
  const auto textures = packTextures(frame, sharpBackground, noEnvironment);
  const GpuStores& stores = threadRenderState().stores;
  // The large texel arrays are passed by pointer and the small tables are copied. The pointers
  // hold until the stores are next rebuilt, so the work must be used before another frame is
  // packed there.
  work.texels = &stores.texels;
  work.textureHash = stores.textureHash;
  work.envTexels = &stores.envTexels;
  work.envHash = stores.envKey;
  work.texLevels = stores.texLevels;
  work.texInfo = stores.texInfo;
  work.envLevels = stores.envLevels;
  work.envSh.assign(stores.envSh.begin(), stores.envSh.end());
  work.brdf = &envBrdfTable()->x;
  // Cards have no texels in the tables, so their texture number is listed with the id that
  // identifies them.
  for (std::size_t i = 0; i < textures.size(); ++i)
    if (textures[i]->gpuLevels > 0)
      work.cards.push_back({static_cast<std::int32_t>(i), textures[i]->id});

  packShadows(frame, textures, work);
  packVertices(frame, work);
  packRasterTris(tris, work);

  if (input.tiles) {
    work.binOff.reserve(input.tiles->size() + 1);
    work.binOff.push_back(0);
    for (const auto& tile : *input.tiles) {
      for (const std::uint32_t i : tile)
        work.binList.push_back(static_cast<std::int32_t>(i));
      work.binOff.push_back(static_cast<std::int32_t>(work.binList.size()));
    }
  }
  if (input.passes) {
    for (const GpuPass& pass : *input.passes) {
      RasterWork::FadePass packed;
      std::vector<std::vector<std::uint32_t>> bins;
      // Each pass bins its own subset of the triangles on the same tile grid; the flat lists
      // follow the offset scheme used for the shadow bins.
      binRasterTrisSubset(tris, pass.tris, input.tileSize, input.tilesX, input.tilesY, bins);
      packed.binOff.push_back(0);
      for (const auto& bin : bins) {
        for (const std::uint32_t i : bin)
          packed.binList.push_back(static_cast<std::int32_t>(i));
        packed.binOff.push_back(static_cast<std::int32_t>(packed.binList.size()));
      }
      packed.rowFirst = pass.rowFirst;
      packed.rowLast = pass.rowLast;
      for (const PassRegion& r : pass.regions) {
        // Four numbers per region here and one in regionGroups, so both lists must grow together.
        packed.regions.insert(packed.regions.end(), {r.x0, r.y0, r.x1, r.y1});
        packed.regionGroups.push_back(r.object);
      }
      work.passes.push_back(std::move(packed));
    }
  }
  packLights(frame, work);
  packMaterials(frame, textures, work);
  work.bloomRadii = frame.bloomRadii;
  work.bloomStrengths = frame.bloomIntensities;

  const RenderSettings& rs = scene.render;
  const Camera& cam = scene.camera;
  const std::int32_t ss = std::max(frame.samplesPerSide, 1);
  work.width = frame.width;
  work.height = frame.height;
  work.sampleWidth = frame.rasterWidth;
  work.sampleHeight = frame.rasterHeight;
  work.ss = ss;
  // The margin is counted in samples: with ss 4 it is 8 for filter 1 and 4 otherwise.
  work.filterMargin = rs.filter == 1 ? 2 * ss : ss;
  work.bandRows = bandRowsFor(frame.height, frame.rasterWidth, ss);
  work.dof = cam.dof && cam.blurAmount > 0;
  work.frame = &frame;
  work.rasterTris = &tris;

  auto& p = work.p;
  p[P_SW] = static_cast<float>(frame.rasterWidth);
  p[P_SH] = static_cast<float>(frame.rasterHeight);
  p[P_SS] = static_cast<float>(ss);
  p[P_TILE] = static_cast<float>(input.tileSize);
  p[P_TILESX] = static_cast<float>(input.tilesX);
  p[P_CAMX] = frame.cameraPosition.x;
  p[P_CAMY] = frame.cameraPosition.y;
  p[P_CAMZ] = frame.cameraPosition.z;
  p[P_ENVROT] = frame.envRotation;
  p[P_ENVINT] = frame.envIntensity;
  p[P_OPACITY] = std::clamp(frame.opacity, 0.0f, 1.0f);
  p[P_EXPOSURE] = rs.exposure;
  p[P_TONEMAP] = static_cast<float>(rs.toneMap);
  // The numbers are shifted: encoding 0 is packed as 1, encoding 1 as 2, and other values as 0.
  p[P_ENCODING] = rs.encoding == 0 ? 1.0f : rs.encoding == 1 ? 2.0f : 0.0f;
  p[P_NLIGHTS] = static_cast<float>(frame.lights.size());
  p[P_NENVLV] = static_cast<float>(stores.envLevelCount);
  p[P_ENVBLACK] = !noEnvironment && frame.envIntensity > 0 ? 0.0f : 1.0f;
  p[P_W] = static_cast<float>(frame.width);
  p[P_H] = static_cast<float>(frame.height);
  p[P_SPECCLAMP] = frame.specClamp;
  p[P_FILTER] = rs.filter == 1 ? 1.0f : 0.0f;
  // Set for a pass list as well, even when the camera has no blur; the focus values below are
  // written for real blur alone.
  p[P_DOF] = input.passes || work.dof ? 1.0f : 0.0f;
  if (work.dof) {
    p[P_FOCUS] = cam.focusDistance;
    p[P_AMOUNT] = cam.blurAmount;
    p[P_MAXR] = cam.maxBlur;
    // Tiles of 16 pixels, rounded up: a width of 1920 gives 120 and 1921 gives 121.
    p[P_DTILESX] = static_cast<float>((frame.width + 15) / 16);
    p[P_DOFMODE] = static_cast<float>(cam.dofMode);
  }
  p[P_TRANS] = input.transparencyPass ? 1.0f : 0.0f;
  if (wantBackground) {
    p[P_BGMODE] = env.solidBackground ? 2.0f : 1.0f;
    if (env.solidBackground) {
      p[P_BGCOL] = env.backgroundColor.x;
      p[P_BGCOL + 1] = env.backgroundColor.y;
      p[P_BGCOL + 2] = env.backgroundColor.z;
    }
    p[P_BGBLUR] = env.backgroundBlur;
    p[P_BGINT] = env.backgroundIntensity * frame.envIntensity;
  }
  // This is -1 when no background level was stored.
  p[P_BGLEVEL] = static_cast<float>(stores.backgroundLevel);
  if (input.transparencyPass)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        p[P_INVVP + 4 * r + c] = frame.invViewProj(r, c);
  p[P_BLOOM] = frame.bloomRadii.empty() ? 0.0f : 1.0f;
  return work;
}

bool renderSceneBackend(const Frame& frame, const Scene& scene, const BackendInput& input,
                        float* colour, float* depth) {
  const RasterHook& hook = threadRenderState().rasterHook;
  // Without a hook nothing is packed and false tells the caller that nothing was drawn. Otherwise
  // the hook's own result is returned, and the work lives just until that call ends.
  if (!hook) return false;
  const RasterWork work = buildRasterWork(frame, scene, input);
  return hook(work, colour, depth);
}

} // namespace tarn::q3d
