#pragma once
// The magnifier: a shader that shows each picture pixel as a flat square
// whose last half screen pixel blends into its neighbour, so magnified
// pixels read as crisp squares without jagged seams. One pass over the
// destination, reading only the picture rows each destination row needs.
#include "gfx/shader.h"

namespace tarn::app {

// `magnify` is screen pixels per picture pixel; `local` maps the picture's
// pixel rectangle onto its destination. Null without a picture.
gfx::ShaderRef makeMagnifyShader(gfx::ImageRef picture, float magnify, const gfx::Matrix3& local);

// Where the magnifier samples for a point p (picture pixels) on one axis.
double magnifySample(double p, double magnify);

} // namespace tarn::app
