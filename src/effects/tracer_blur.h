#pragma once
// Box blur of one float plane for the tracer's detection grid: separable,
// edge samples repeated, a running sum so the cost does not grow with the
// radius.
namespace tarn::effects::tracer {

// Blurs `count` floats from source into destination (distinct arrays); a
// radius ≤ 0 copies.
void boxBlurLine(const float* source, float* destination, int count, int radius);

// Replaces the width × height plane (rows from the top) by its
// (2r + 1) × (2r + 1) box blur; nothing for radius ≤ 0 or an empty plane.
void blurPlane(float* plane, int width, int height, int radius);

} // namespace tarn::effects::tracer
