#pragma once
// A grade with every control away from its default, shared by the grade tests.
#include "color/color_space.h"

namespace tarn::color {

inline GradeParams everyControlMoved() {
  GradeParams g;
  g.exposure = 0.7;
  g.contrast = 1.3;
  g.pivot = 0.45;
  g.saturation = 1.2;
  g.hue = 12;
  g.blackPoint = 0.03;
  g.whitePoint = 0.95;
  g.temperature = 30;
  g.tint = -20;
  g.lift = {0.1, -0.2, 0.05};
  g.gamma = {-0.1, 0.3, 0.2};
  g.gain = {0.2, 0.1, -0.1};
  g.offset = {-0.05, 0.1, 0.02};
  g.mesh.points[3] = {8, 1.3};
  g.mesh.points[10] = {-5, 0.8};
  return g;
}

} // namespace tarn::color
