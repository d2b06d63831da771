#pragma once
// The default camera of a 1920 × 1080 composition: 1500 pixels in front of
// its centre, looking straight at it, as the tests' 3D scenes are seen.
#include "core/scene/scene_types.h"

namespace tarn::render {

inline void lookAtTheComposition(core::SceneFrame& frame) {
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1500;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1500, 0, 0, 0, 1};
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1500, 0, 0, 0, 1};
}

} // namespace tarn::render
