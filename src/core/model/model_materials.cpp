/*
 * Keeps the installed hook and passes material queries on to it, answering with an empty list when
 * there is nothing to ask.
 */
#include "core/model/model_materials.h"

#include "core/base/hook.h"

#include <utility>

namespace tarn::core {

namespace {

// Built on first use, so even a call during static initialisation finds it ready.
Hook<ModelMaterialsHook>& materialsHook() {
  static Hook<ModelMaterialsHook> h;
  return h;
}

} // namespace

void setModelMaterialsHook(ModelMaterialsHook hook) {
  if (hook)
    materialsHook().set(std::move(hook));
  else
    materialsHook().reset();
}

std::vector<ModelMaterialInfo> modelMaterials(std::string_view path) {
  if (path.empty()) return {};
  const ModelMaterialsHook* hook = materialsHook().get();
  return hook ? (*hook)(std::string(path)) : std::vector<ModelMaterialInfo>{};
}

} // namespace tarn::core
