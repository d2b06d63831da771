#pragma once
// Cameras of the evaluated scene beyond the composition's own: the viewer's
// orbit camera and the picture mapping of a text unit's card.
#include "core/scene/scene_types.h"

#include <optional>

namespace tarn::core {

struct CompData;

// The viewer's free 3D view: an eye `distance` (at least 1) from `target`,
// turned by yaw and raised by pitch (degrees), looking at the target.
SceneCamera orbitCamera(const CompData& comp, Vec3 target, double yaw, double pitch,
                        double distance);

// The picture mapping of one text unit's card of a 3D text layer; none when
// the layer carries no camera or the card is at camera depth 1 or less.
std::optional<Mat3> cardHomography(const SceneLayer& layer, Vec2 point,
                                   const qta::UnitState& state);

} // namespace tarn::core
