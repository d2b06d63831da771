#pragma once
// From composition pixels to scene space: one scene unit is 100 pixels, x
// right, y up, z towards the viewer, the composition's centre at the origin.
#include "core/base/matrix.h"

namespace tarn::render {

// Row-major, as the composition's matrices are: translate by (−halfWidth,
// −halfHeight, 0), then scale by (0.01, −0.01, −0.01).
core::Mat4 compTo3D(double halfWidth, double halfHeight);

} // namespace tarn::render
