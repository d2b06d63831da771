/*
 * Cuts a scene's layer list down in place, dropping what follows an adjustment layer and
 * everything around another kind.
 */
#include "app/state/layer_isolation.h"

#include <algorithm>
#include <utility>

namespace tarn::app {

bool isolateLayer(core::SceneFrame& scene, core::ObjectId layer) {
  const auto it = std::find_if(scene.layers.begin(), scene.layers.end(),
                               [layer](const core::SceneLayer& l) { return l.id == layer; });
  if (it == scene.layers.end()) return false;
  if (it->adjustment) {
    scene.layers.erase(it + 1, scene.layers.end());
  } else {
    // Moved out first, because clear() destroys the element `it` points to.
    core::SceneLayer alone = std::move(*it);
    scene.layers.clear();
    scene.layers.push_back(std::move(alone));
  }
  return true;
}

} // namespace tarn::app
