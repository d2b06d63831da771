#pragma once
// The hook through which the project model lists the materials of a 3D
// model file; the 3D engine installs it at start-up.
#include "core/base/value.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct ModelMaterialInfo {
  std::string name;
  Color color{1, 1, 1, 1}; // sRGB-encoded red, green, blue and alpha
  double roughness = 0.5;
  double metallic = 0;
  bool operator==(const ModelMaterialInfo&) const = default;
};

using ModelMaterialsHook = std::function<std::vector<ModelMaterialInfo>(const std::string& path)>;

// Replaces any earlier hook (an empty function removes it). Safe to call
// from any thread.
void setModelMaterialsHook(ModelMaterialsHook hook);
// The materials of a model file; empty for an empty path or with no hook.
std::vector<ModelMaterialInfo> modelMaterials(std::string_view path);

} // namespace tarn::core
