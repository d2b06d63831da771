/*
 * Reads material values and preset names from the 3D engine's asset code and hands them to the
 * project model through hooks, installed as plain function pointers.
 */
#include "render/engine3d/model_assets.h"

#include "q3d/env_sources.h"
#include "q3d/model.h"
#include "q3d/presets.h"

#include <cmath>

namespace tarn::render {

namespace {

// The sRGB curve in doubles; values above 1 give exactly 1.
double toSrgb(double x) {
  // The negated test sends NaN to 0 along with negative values.
  if (!(x >= 0)) return 0;
  if (x > 1) return 1;
  if (x <= 0.0031308) return x * 12.92;
  // Linear 0.5 comes out as about 0.735.
  return 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

} // namespace

std::vector<core::ModelMaterialInfo> modelMaterialInfo(const std::string& path) {
  const std::shared_ptr<const q3d::Model> model = q3d::loadModel(path);
  if (!model || !model->error.empty()) return {};
  std::vector<core::ModelMaterialInfo> out;
  out.reserve(model->materials.size());
  // Keeps the file's order, so entry i here is the material that slot i overrides in the model
  // builder.
  for (const q3d::Material& m : model->materials)
    out.push_back({m.name,
                   {toSrgb(m.baseColor.x), toSrgb(m.baseColor.y), toSrgb(m.baseColor.z), 1.0},
                   m.roughness,
                   m.metallic});
  return out;
}

void installModelMaterials() {
  core::setModelMaterialsHook(&modelMaterialInfo);
}

std::vector<std::string> hdriPresets() {
  return q3d::hdriList();
}

std::vector<std::string> materialPresets() {
  return q3d::listPresets();
}

void installAssetPresets() {
  // Both functions have the same type, so the compiler would not notice if the two were swapped.
  core::setAssetPresetsHook({&hdriPresets, &materialPresets});
}

} // namespace tarn::render
