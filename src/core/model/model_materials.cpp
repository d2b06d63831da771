#include "core/model/model_materials.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tarn::core {

namespace {

struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const ModelMaterialsHook> hook;
};

HookSlot& slot() {
  static HookSlot s;
  return s;
}

} // namespace

void setModelMaterialsHook(ModelMaterialsHook hook) {
  auto fresh = hook ? std::make_shared<const ModelMaterialsHook>(std::move(hook)) : nullptr;
  std::shared_ptr<const ModelMaterialsHook> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::exchange(slot().hook, std::move(fresh));
  }
  // The old hook is destroyed here, outside the lock, once no caller still runs it.
}

std::vector<ModelMaterialInfo> modelMaterials(std::string_view path) {
  if (path.empty()) return {};
  std::shared_ptr<const ModelMaterialsHook> hook;
  {
    std::lock_guard lock(slot().mutex);
    hook = slot().hook;
  }
  // Called outside the lock: a model reader may take long or read other hooks.
  return hook ? (*hook)(std::string(path)) : std::vector<ModelMaterialInfo>{};
}

} // namespace tarn::core
