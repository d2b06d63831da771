#pragma once
// A grade applied to many pixels at once: the same result as gradePixel for
// each pixel, within single-precision error, many times faster. The frame is
// split across the process-wide pool by rows.
#include "color/grade_eval.h"

#include <cstddef>

namespace tarn::color {

// `pixels` pixels of `channels` floats each (3: RGB, 4: RGBA with alpha kept
// as it is). `in` and `out` may be the same buffer.
void gradeSpan(const GradeConstants& constants, const GradeParams& grade, const float* in,
               float* out, std::size_t pixels, int channels = 3);

// A width × height image whose rows start `rowStride` floats apart.
void gradeImage(const GradeConstants& constants, const GradeParams& grade, const float* in,
                float* out, int width, int height, std::size_t rowStride, int channels = 3);

// Pixels graded at once: 16 where the processor has AVX-512, 8 where it has
// AVX2 and FMA, else 4.
int gradeVectorWidth();
// Limits the width for later calls (tests and benchmarks compare them);
// 0 restores the widest the processor has.
void setGradeVectorWidth(int lanes);

} // namespace tarn::color
