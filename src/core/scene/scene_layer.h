#pragma once
// One layer of a composition at one time as a SceneLayer: what it shows,
// where it sits, how it blends, its material and its effects.
#include "core/model/project.h"
#include "core/scene/scene_types.h"

namespace tarn::core {

// depth: the reference depth, 0 for the frame builder's own layers. Track
// mattes are followed while it is below 4, other layer references below 3.
SceneLayer sceneLayer(const Project& project, const CompData& comp, const Layer& layer, Time t,
                      int depth, const SceneCamera& camera);

// The layer in composition space. Within a frame build each layer's matrix
// is computed once per time, so long parent chains stay linear.
Mat4 sceneWorldMatrix(const CompData& comp, const Layer& layer, Time t, bool flat);

// Keeps world matrices for the duration of the outermost frame build on this
// thread; nested scopes share the outer one.
class WorldMatrixCacheScope {
public:
  WorldMatrixCacheScope();
  ~WorldMatrixCacheScope();
  WorldMatrixCacheScope(const WorldMatrixCacheScope&) = delete;
  WorldMatrixCacheScope& operator=(const WorldMatrixCacheScope&) = delete;
};

} // namespace tarn::core
