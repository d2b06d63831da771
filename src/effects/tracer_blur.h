#pragma once
// Box blur of one float plane for the tracer's detection grid: separable,
// edge samples repeated, a running sum so the cost does not grow with the
// radius.
#include <cstddef>

namespace tarn::effects::tracer {

// Blurs `count` floats from source into destination (distinct arrays); a
// radius ≤ 0 copies.
void boxBlurLine(const float* source, float* destination, int count, int radius);

// Blurs `lines` lines of `count` floats, `stride` floats apart, from source
// into destination (distinct planes), each exactly as boxBlurLine would.
void boxBlurLines(const float* source, float* destination, int lines, int count, std::size_t stride,
                  int radius);

// Columns first … last − 1 of the width × height plane source blurred down
// into destination (distinct planes), each as boxBlurLine would blur it;
// nothing for radius ≤ 0.
void blurColumns(const float* source, float* destination, int width, int height, int radius,
                 int first, int last);

// Replaces the width × height plane (rows from the top) by its
// (2r + 1) × (2r + 1) box blur; nothing for radius ≤ 0 or an empty plane.
void blurPlane(float* plane, int width, int height, int radius);

} // namespace tarn::effects::tracer
