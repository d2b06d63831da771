/*
 * Copies a scene material into the frame, resolves its texture keys and decides whether it is
 * drawn blended. The new entry takes objectKey and objectOrdinal from the frame, so both must be
 * set for the current object before its materials are added.
 */
#include "q3d/frame.h"

#include "q3d/raster_math.h"

#include <cstdio>
#include <cstdlib>

namespace tarn::q3d {

namespace {

bool debugMaterials() {
  static const bool on = std::getenv("Q3D_DEBUG") != nullptr;
  return on;
}

} // namespace

std::uint32_t Frame::addMaterial(const Material& m, float fitAspect, vec2 fitMin, vec2 fitMax) {
  FrameMaterial fm;
  fm.material = m;
  fm.doubleSided = m.doubleSided;
  fm.fitAspect = fitAspect;
  fm.fitMin = fitMin;
  fm.fitMax = fitMax;
  // The flag is true for colour maps, which are sRGB, and false for maps holding plain data.
  fm.baseColorMap = textureForKey(m.baseColorTex, true);
  fm.metalRoughMap = textureForKey(m.metalRoughTex, false);
  fm.normalMap = textureForKey(m.normalTex, false);
  fm.occlusionMap = textureForKey(m.occlusionTex, false);
  fm.emissiveMap = textureForKey(m.emissiveTex, true);
  fm.roughnessMap = textureForKey(m.roughnessTex, false);
  fm.metallicMap = textureForKey(m.metallicTex, false);
  fm.matteMap = textureForKey(m.matteTex, false);
  if (debugMaterials() && !m.baseColorTex.empty())
    std::fprintf(stderr, "[mat] %s base='%s' loaded=%d\n", m.name.c_str(), m.baseColorTex.c_str(),
                 fm.baseColorMap ? 1 : 0);

  const bool notOpaque = m.opacity < 0.999f;
  if (transparency) {
    // Alpha mode 2 alone does not blend: with opacity 1 it also needs a base colour map with
    // alpha. Otherwise the material stays opaque.
    const bool blendsByAlpha =
        m.alphaMode == 2 && (notOpaque || (fm.baseColorMap && fm.baseColorMap->hasAlpha));
    const bool fadesAsWhole = m.fade && (notOpaque || fm.matteMap);
    fm.transparent = blendsByAlpha || fadesAsWhole;
  }
  // A see-through surface shows its back.
  if (fm.transparent && !m.fade && notOpaque) fm.doubleSided = true;

  fm.objectKey = objectKey;
  fm.objectOrdinal = objectOrdinal;
  materials.push_back(std::move(fm));
  return static_cast<std::uint32_t>(materials.size() - 1);
}

} // namespace tarn::q3d
