#pragma once
// The pins of a rigging effect as the viewer's rig tool reads them: where
// each sits on the unbent layer and where it is posed, its type, its bone's
// parent and whether its bones carry it. Until a rig solver places pins,
// the pose is the pins' own positions, the offset a solved pin would add is
// zero and there is no deformation mesh.
#include "core/base/time.h"
#include "core/model/layer.h"
#include "core/scene/scene_types.h"

#include <vector>

namespace tarn::core {

// In pin-number order; `flag` marks a joint: a Position pin with a parent
// that another Position pin names as its own parent.
std::vector<LayerPin> rigPose(const EffectInstance& effect, Time t);
Vec2 rigPinOffset(const EffectInstance& effect, int pin, Time t);

} // namespace tarn::core
