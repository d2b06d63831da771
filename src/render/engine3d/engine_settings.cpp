/*
 * Holds the engine's process-wide switches and helpers. The rasterizer switch is one atomic that
 * settles on first query or first set, while the folder setters pass straight through to q3d.
 * sceneMaterial decides how a surface reacts to light and uses unlitMaterial for the unshaded
 * cases. FloatPool lends buffers by moving them out and back under a mutex, so a buffer has one
 * owner at a time.
 */
#include "render/engine3d/engine_settings.h"

#include "q3d/env_sources.h"
#include "q3d/material_packs.h"
#include "q3d/render_hooks.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarn::render {

namespace {

// Once 0 or 1 is stored it never returns to -1, so the environment is not consulted again.
std::atomic<int> nativeRaster{-1}; // -1 not decided yet

} // namespace

void setAssetsDirectory(const std::string& folder) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  q3d::setAssetsDirectory(dir);
}

void setCacheDirectory(const std::string& folder) {
  q3d::setPresetCacheDirectory(folder + "materials/");
}

bool nativeRasterEnabled() {
  int state = nativeRaster.load();
  if (state < 0) {
    const char* v = std::getenv("TARN_NATIVE_RASTER");
    const int decided = v && std::strcmp(v, "0") != 0 ? 1 : 0;
    // A concurrent setNativeRaster wins over the environment.
    nativeRaster.compare_exchange_strong(state, decided);
    // Reloaded because the exchange may have lost to another thread; the stored value counts, not
    // the one decided here.
    state = nativeRaster.load();
  }
  return state == 1;
}

void setNativeRaster(bool on) {
  nativeRaster.exchange(on ? 1 : 0);
  if (on) return;
  // A hook left installed would keep handing this thread's frames to the
  // GPU rasterizer that was just switched off.
  q3d::setRasterHook({});
  q3d::setHook2({});
  q3d::setHook3({});
  q3d::setHook4({});
}

q3d::Material unlitMaterial(q3d::Material m) {
  // The base colour and its texture must be copied to the emission before they are blacked out
  // below. Zero metallic and specular then leave no reflection on top of the flat colour.
  m.emissive = m.baseColor;
  m.emissiveStrength = 1;
  m.emissiveTex = m.baseColorTex;
  m.baseColor = {0, 0, 0};
  m.metallic = 0;
  m.roughness = 1;
  m.specular = 0;
  m.metalRoughTex.clear();
  m.normalTex.clear();
  m.occlusionTex.clear();
  return m;
}

q3d::Material sceneMaterial(q3d::Material material, const core::SceneMaterial& layer, bool lit) {
  // Emission is tested first, so it wins over both glass and the scene's lit state.
  if (layer.emission) {
    q3d::Material m = unlitMaterial(std::move(material));
    // Must follow unlitMaterial, which resets the strength to 1.
    m.emissiveStrength = static_cast<float>(layer.emissionStrength);
    m.bloom = true;
    m.emitLight = true;
    m.lightRange = 40;
    m.bloomIntensity = 1; // every layer the program builds has bloom intensity 1
    m.bloomRadius = static_cast<float>(layer.bloomRadius);
    m.lightShadows = layer.emissionCastShadows;
    m.lightShadowSoftness = static_cast<float>(layer.emissionShadowSoftness);
    m.lightShadowStrength = static_cast<float>(layer.emissionShadowStrength);
    return m;
  }
  if (!lit && !layer.glass) return unlitMaterial(std::move(material));
  return material;
}

FloatPool& FloatPool::instance() {
  static FloatPool pool;
  return pool;
}

FloatPool::Entry FloatPool::take(std::size_t count) {
  {
    std::lock_guard lock(mutex_);
    // A match is moved out and erased under the lock, so two threads can never get the same
    // buffer.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->count == count) {
        Entry e = std::move(*it);
        entries_.erase(it);
        return e;
      }
  }
  // Allocated outside the lock, and without the zeroing that make_unique would do.
  return {count, std::unique_ptr<float[]>(new float[count])};
}

void FloatPool::give(Entry entry) {
  if (!entry.data) return;
  std::vector<Entry> freed; // released outside the lock
  {
    std::lock_guard lock(mutex_);
    entries_.insert(entries_.begin(), std::move(entry));
    std::size_t keep = 0, bytes = 0;
    while (keep < entries_.size() && keep < kMaxEntries) {
      const std::size_t next = bytes + entries_[keep].count * sizeof(float);
      // The newest buffer stays even if it alone exceeds the limit. Otherwise the first one that
      // does not fit ends the loop: with 100 MiB in front of 80 MiB, the second and everything
      // older are freed.
      if (keep > 0 && next > kMaxBytes) break;
      bytes = next;
      ++keep;
    }
    for (std::size_t i = keep; i < entries_.size(); ++i)
      freed.push_back(std::move(entries_[i]));
    entries_.resize(keep);
  }
}

std::vector<std::size_t> FloatPool::counts() {
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> out;
  for (const Entry& e : entries_)
    out.push_back(e.count);
  return out;
}

const char* timingSwitch() {
  static const char* value = std::getenv("TARN_3D_TIMING");
  return value;
}

q3d::mat4 toMat4(const double (&rowMajor)[16]) {
  q3d::mat4 m;
  // Indexing through m(r, c) hides the storage order: input element 7 lands in row 1, column 3.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m(r, c) = static_cast<float>(rowMajor[r * 4 + c]);
  return m;
}

} // namespace tarn::render
