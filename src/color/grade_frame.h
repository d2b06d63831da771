#pragma once
// A grade applied to many pixels at once: the same result as gradePixel for
// each pixel, within single-precision error, many times faster. The frame is
// split across the process-wide pool by rows.
#include "color/grade_eval.h"

#include <cstddef>

namespace tarn::color {

// Which vector form grades the pixels: the widest this processor has, or
// with `maxLanes` > 0 none wider than that many pixels at once (tests and
// benchmarks compare the forms on one machine).
struct GradeForm {
  int maxLanes = 0;
};

// `pixels` pixels of `channels` floats each (3: RGB, 4: RGBA with alpha kept
// as it is). `in` and `out` may be the same buffer.
void gradeSpan(const GradeConstants& constants, const GradeParams& grade, const float* in,
               float* out, std::size_t pixels, int channels = 3, GradeForm form = {});

// A width × height image whose rows start `rowStride` floats apart.
void gradeImage(const GradeConstants& constants, const GradeParams& grade, const float* in,
                float* out, int width, int height, std::size_t rowStride, int channels = 3,
                GradeForm form = {});

// Pixels graded at once in `form`: 16 where the processor has AVX-512, 8
// where it has AVX2 and FMA, else 4, and never more than form.maxLanes.
int gradeVectorWidth(GradeForm form = {});

} // namespace tarn::color
