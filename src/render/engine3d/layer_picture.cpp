/*
 * Makes the key of a layer's flat picture by hashing a copy stripped of its 3D settings, and
 * copies named presets into materials. Presets live in one cache for the whole process, guarded by
 * its mutex, and card pictures are counted in an atomic, so both can be used from several threads.
 */
#include "render/engine3d/layer_picture.h"

#include "core/scene/scene_hash.h"
#include "q3d/presets.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace tarn::render {

namespace {

// Decoding a preset reads its files; a frame of many preset layers decodes
// each once.
constexpr std::size_t kPresetCacheLimit = 64;

struct PresetCache {
  std::mutex mutex;
  std::map<std::string, q3d::Material> map;
};

PresetCache& presetCache() {
  static PresetCache c;
  return c;
}

std::atomic<std::uint64_t> cardPictures{0};

} // namespace

// Six significant digits: 1234567 and 1234568 both give "1.23457e+06|". The bar keeps 1, 23 apart
// from 12, 3.
void appendKeyNumber(std::string& key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g|", value);
  key += text;
}

std::string layerPictureKey(const core::SceneLayer& layer) {
  core::SceneLayer copy = layer;
  // A 3D layer's matte is applied in 3D, not in its flat picture.
  if (copy.threeD) copy.matte.reset();
  // Fields reset from here on no longer affect the hash, so changing them keeps the picture. A
  // field that the flat picture shows must not be reset.
  copy.matrix = core::Mat3{};
  // Must stay below the matte test, which still reads this flag.
  copy.threeD = false;
  copy.world = core::Mat4{};
  copy.ballScatter.reset();
  copy.material = core::SceneMaterial{};
  copy.depth = 0;
  copy.bevelWidth = 0;
  copy.bevelDepth = 0;
  copy.bevelSegments = 8;
  copy.bevelProfile = 0;
  copy.deformers.clear();
  copy.opacity = 1;
  copy.blendMode = 0;
  std::string key = std::to_string(core::sceneLayerHash(copy)) + "|";
  const bool linked = std::any_of(layer.effects.begin(), layer.effects.end(),
                                  [](const core::SceneEffect& e) { return !e.links.empty(); });
  // Asks the copy, not the layer: a 3D layer's matte is already gone there and does not tie the
  // picture to its place.
  if (copy.matte || linked)
    for (double v : layer.flatMatrix.m) // row by row
      appendKeyNumber(key, v);
  return key;
}

void applyPreset(q3d::Material& m, const core::SceneMaterial& sm) {
  if (sm.preset.empty() || sm.emission) return;
  q3d::Material preset;
  {
    PresetCache& c = presetCache();
    std::lock_guard lock(c.mutex);
    auto it = c.map.find(sm.preset);
    if (it == c.map.end()) {
      // Tested before the insert, so the map reaches 65 entries and the next new name empties it
      // down to one.
      if (c.map.size() > kPresetCacheLimit) c.map.clear();
      // Decoding happens under the lock, so threads wanting the same preset wait instead of
      // decoding it twice. The name alone is the key; each layer's tiling and normal strength are
      // set on `m` below.
      it = c.map.emplace(sm.preset, q3d::presetMaterial(sm.preset, 1, 1)).first;
    }
    // Copied while locked, since another thread may clear the map afterwards.
    preset = it->second;
  }
  m.baseColor = preset.baseColor;
  m.baseColorTex = preset.baseColorTex;
  m.roughness = preset.roughness;
  m.metallic = preset.metallic;
  m.roughnessTex = preset.roughnessTex;
  m.metallicTex = preset.metallicTex;
  m.normalTex = preset.normalTex;
  m.occlusionTex = preset.occlusionTex;
  m.metalRoughTex.clear(); // the preset brings separate roughness and metallic maps
  m.uvScale = sm.presetTiling >= 0.01 ? static_cast<float>(sm.presetTiling) : 0.01f; // NaN too
  m.normalScale = static_cast<float>(sm.presetNormal);
}

std::size_t presetCacheSize() {
  PresetCache& c = presetCache();
  std::lock_guard lock(c.mutex);
  return c.map.size();
}

std::uint64_t cardPictureCount() {
  return cardPictures.load();
}

void countCardPicture() {
  cardPictures.fetch_add(1);
}

} // namespace tarn::render
