#pragma once
// Material presets: folders (or zip packs) of texture maps recognised by
// their file names, turned into a material whose texture slots hold the
// maps' paths. Nothing is cached here; the pictures are cached as textures.
#include "q3d/scene.h"

#include <array>
#include <string>
#include <vector>

namespace tarn::q3d {

// The maps of one set within a folder, by kind (index 1 … 10).
struct MapSet {
  std::string name;
  std::array<std::string, 11> maps;
  std::int32_t count = 0;
};

struct PresetMaps {
  std::string name; // the set's name, "Preset" when that is empty, empty when nothing was found
  std::string baseColorMap;
  std::string roughnessMap;
  std::string metallicMap;
  std::string normalMap; // OpenGL convention first, then unstated, then DirectX
  std::string occlusionMap;
  std::string armMap;
  bool valid = false; // a base colour or a normal map was found
};

// The names of the folders in the assets' "materials" folder, ordered by
// their lower-case form; packs and loose files are left out.
std::vector<std::string> listPresets();

// A bare name of a folder in the assets' materials, or a path to a preset
// folder, to one picture of a preset (whose set is then preferred) or to a
// zip pack.
PresetMaps readPreset(const std::string& reference);

// A missing preset shows as "Preset (missing)" in magenta.
Material presetMaterial(const std::string& reference, float tiling, float normalStrength);

bool isDirectory(const std::string& path);

} // namespace tarn::q3d
