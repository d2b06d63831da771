#pragma once
// Mapping the pointer back into a layer's own pixels for the tools that edit
// on the picture. A layer scaled to nothing has no way back: its tools refuse
// the edit instead of writing points that are not numbers.
#include "core/base/matrix.h"
#include "core/scene/scene_types.h"

#include <optional>

namespace tarn::app {

inline constexpr const char* kScaledToNothing =
    "The layer is scaled to nothing: scale it up to edit it here";

double determinant(const core::Mat3& m);
// The inverse of a layer's map into the window, or none when the map
// flattens the layer (determinant below a small epsilon, or not a number).
std::optional<core::Mat3> invertLayerMap(const core::Mat3& m);
core::Mat3 affineToMat3(const core::Affine2D& m);
// A world point in the camera's picture; none at a depth below 1.
std::optional<core::Vec2> projectToPicture(const core::SceneCamera& camera, core::Vec3 p);
// The camera's distance to a world point along its view.
double cameraDepth(const core::SceneCamera& camera, core::Vec3 p);
// The world point that shows at a picture point at that camera depth.
core::Vec3 unprojectFromPicture(const core::SceneCamera& camera, core::Vec2 picture, double depth);
core::Vec3 applyPoint(const core::Mat4& m, core::Vec3 p);
// A layer frame moved along its own z: the plane of the points at that depth.
core::Mat4 atDepth(const core::Mat4& frame, double depth);

} // namespace tarn::app
