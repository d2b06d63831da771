#pragma once
// What the 3D engine's asset side tells the rest of the program: the
// materials of a model file (through the project model's hook) and the
// names behind the environment and material menus.
#include "core/model/asset_presets.h"
#include "core/model/model_materials.h"

#include <string>
#include <vector>

namespace tarn::render {

// The materials of the model at `path` from the model cache: name, base
// colour in sRGB with alpha 1, roughness and metallic. Empty for a path that
// is empty or does not load.
std::vector<core::ModelMaterialInfo> modelMaterialInfo(const std::string& path);

// Installs modelMaterialInfo as the project model's hook; called once at
// start-up.
void installModelMaterials();

// The HDRI presets in the assets' "hdri/" folder.
std::vector<std::string> hdriPresets();
// The material presets in the assets' "materials/" folder.
std::vector<std::string> materialPresets();

// Installs the two lists as the project model's preset hook, through which
// the property editors' menus reach them; called once at start-up.
void installAssetPresets();

} // namespace tarn::render
