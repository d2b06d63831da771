#pragma once
// "tarn.grade": a layer's colour grade. The layer's pixels are taken back to
// the code values the footage carried, graded with the colour-grading
// mathematics (input curve and gamut, exposure, white balance, wheels,
// contrast, look, tone mapping, soft black and white points) and returned to
// linear premultiplied light.
#include "color/color_space.h"
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// What the grade kernel applies, read from the evaluated effect's "grade."
// parameters with the grade's defaults and clamps.
struct GradeSettings {
  const color::ColorSpace* space = nullptr; // never null: unknown ids take the first
  bool legal = false;
  int bitDepth = 10;
  color::GradeParams grade;
};
GradeSettings readGrade(const core::SceneEffect& effect);

std::unique_ptr<Effect> makeGrade(gpu::Context& context);

} // namespace tarn::effects
