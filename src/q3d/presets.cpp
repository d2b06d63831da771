/*
 * Turns texture files on disk into a material, judging each file by its name alone. A reference is
 * resolved to a folder, the folder's textures are grouped into sets, one set is chosen, and its
 * paths fill the material's slots. Failure is reported through empty results or a cleared valid
 * flag, and no state is kept between calls.
 */
#include "q3d/presets.h"

#include "q3d/env_sources.h"
#include "q3d/map_names.h"
#include "q3d/material_packs.h"

#include <algorithm>
#include <filesystem>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

// The kind doubles as the array index and is not range-checked, so MapSet::maps must have a slot
// for every MapKind value.
const std::string& mapOf(const MapSet& set, MapKind kind) {
  return set.maps[static_cast<std::size_t>(kind)];
}

} // namespace

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<std::string> listPresets() {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the loop but keeps the names gathered so far; a folder that can't be opened
  // gives an empty list.
  for (fs::directory_iterator it(assetsDirectory() + "materials", ec), end; !ec && it != end;
       it.increment(ec)) {
    // A separate code, because a failed type query stored in ec would end the whole listing.
    std::error_code kind;
    if (it->is_directory(kind)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return toLower(a) < toLower(b); });
  return names;
}

PresetMaps readPreset(const std::string& reference) {
  if (reference.empty()) return {};
  std::string p = reference;
  std::replace(p.begin(), p.end(), '\\', '/');
  // Only a name without a slash is looked up among the assets, where it wins over a folder of that
  // name in the working directory.
  if (p.find('/') == std::string::npos) {
    const std::string bundled = assetsDirectory() + "materials/" + p;
    if (isDirectory(bundled)) p = bundled;
  }
  const std::string lower = toLower(p);
  if (lower.size() >= 5 && lower.ends_with(".zip")) p = unpackPresetZip(p);

  std::string folder;
  bool preferred = false;
  std::string preferredSet;
  if (isDirectory(p)) {
    folder = p.ends_with('/') ? p : p + "/";
  } else {
    // For "wood/oak.png" the folder becomes "wood/" and "oak.png" is classified to learn which set
    // to prefer.
    const std::size_t slash = p.rfind('/');
    folder = slash == std::string::npos ? "./" : p.substr(0, slash + 1);
    preferred = classifyMapName(p.substr(slash == std::string::npos ? 0 : slash + 1),
                                preferredSet) != MapKind::None;
  }

  std::vector<MapSet> sets;
  for (const std::string& file : listFiles(folder)) {
    if (!isTextureFile(file)) continue;
    std::string setName;
    const MapKind kind = classifyMapName(file, setName);
    if (kind == MapKind::None) continue;
    auto it =
        std::find_if(sets.begin(), sets.end(), [&](const MapSet& s) { return s.name == setName; });
    if (it == sets.end()) {
      sets.push_back({setName, {}, 0});
      // push_back may move the elements, so the iterator is taken again.
      it = sets.end() - 1;
    }
    std::string& slot = it->maps[static_cast<std::size_t>(kind)];
    // The first file of a kind wins, so count is the number of different kinds, not of files.
    if (slot.empty()) {
      slot = folder + file;
      ++it->count;
    }
  }
  if (sets.empty()) return {};

  const MapSet* chosen = nullptr;
  if (preferred)
    for (const MapSet& s : sets)
      if (s.name == preferredSet) chosen = &s;
  if (!chosen) {
    chosen = &sets.front();
    // A base colour beats any count, then more kinds win and ties keep the earlier set: counts 4
    // (no base colour), 3 and 5 (both with one) move the choice from the first to the second to
    // the third.
    for (const MapSet& s : sets)
      if (!mapOf(s, MapKind::BaseColor).empty() &&
          (mapOf(*chosen, MapKind::BaseColor).empty() || s.count > chosen->count))
        chosen = &s;
  }
  PresetMaps maps;
  maps.name = chosen->name.empty() ? "Preset" : chosen->name;
  maps.baseColorMap = mapOf(*chosen, MapKind::BaseColor);
  maps.roughnessMap = mapOf(*chosen, MapKind::Roughness);
  maps.metallicMap = mapOf(*chosen, MapKind::Metallic);
  for (MapKind k : {MapKind::NormalGL, MapKind::Normal, MapKind::NormalDX})
    if (maps.normalMap.empty()) maps.normalMap = mapOf(*chosen, k);
  maps.occlusionMap = mapOf(*chosen, MapKind::Occlusion);
  maps.armMap = mapOf(*chosen, MapKind::Arm);
  maps.valid = !maps.baseColorMap.empty() || !maps.normalMap.empty();
  return maps;
}

Material presetMaterial(const std::string& reference, float tiling, float normalStrength) {
  const PresetMaps maps = readPreset(reference);
  Material m;
  m.name = maps.valid ? maps.name : "Preset (missing)";
  m.baseColor = {1, 1, 1};
  m.metallic = maps.metallicMap.empty() ? 0.0f : 1.0f;
  m.roughness = maps.roughnessMap.empty() ? 0.5f : 1.0f;
  m.baseColorTex = maps.baseColorMap;
  m.roughnessTex = maps.roughnessMap;
  m.metallicTex = maps.metallicMap;
  m.normalTex = maps.normalMap;
  m.occlusionTex = maps.occlusionMap;
  if (!maps.armMap.empty()) {
    // The packed map serves only when both separate maps are absent; occlusion below is decided on
    // its own.
    if (maps.roughnessMap.empty() && maps.metallicMap.empty()) {
      m.metalRoughTex = maps.armMap;
      m.metalRoughPacked = true;
      m.roughness = 1;
      m.metallic = 1;
    }
    if (maps.occlusionMap.empty()) m.occlusionTex = maps.armMap;
  }
  m.uvScale = tiling > 0.01f ? tiling : 0.01f; // NaN too
  m.normalScale = normalStrength;
  // Comes last to override the values above; a set holding only a roughness map, say, also ends
  // here.
  if (!maps.valid) {
    m.baseColor = {0.8f, 0.2f, 0.8f};
    m.roughness = 0.6f;
  }
  return m;
}

} // namespace tarn::q3d
