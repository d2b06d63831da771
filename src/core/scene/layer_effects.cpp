// The layer's effect stack in the scene.
#include "core/scene/scene_frame.h"

#include "core/scene/layer_build.h"

namespace tarn::core {

// Evaluated effects, duplicate instances, mask runs, the colour grade and
// the 3D effects (deformers, ball scatter) are added here. Until they are
// built a layer is drawn without its effects; the emission and glass
// overrides of its materials do not wait for this step
// (applyEffectMaterialOverrides).
void addLayerEffects(const LayerBuild&, SceneLayer&) {}

} // namespace tarn::core
