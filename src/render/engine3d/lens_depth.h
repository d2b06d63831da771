#pragma once
// The lens blur of a flat layer in a 3D scene with depth of field: every
// pixel of the layer's picture takes the camera depth of the plane it lies
// on, and the processor's depth of field blurs the picture by it. Pictures
// are linear premultiplied RGBA floats and stay linear.
#include <cstdint>

namespace tarn::render {

// Filled by the 2D renderer for one flat layer.
struct LensParams {
  // The plane's inverse camera depth is ix × x + iy × y + i0 at the pixel
  // centre (x, y), linear over the picture.
  float ix = 0, iy = 0, i0 = 0;
  float focus = 5;       // view depth in focus
  float amount = 0;      // blur amount, in pixels of this picture
  float maxRadius = 0;   // largest circle of confusion, in pixels of this picture
  std::int32_t mode = 0; // 0 both sides of the focus, 1 only behind it, 2 only in front
};

// What a pixel without a surface of its own holds as its depth: it only
// receives the blurred light of its neighbours.
inline constexpr float kLensNoDepth = 1e30f;

// Writes width × height depths: 1 / iz where the pixel has alpha above 0
// and the plane's iz there is above 0, kLensNoDepth elsewhere.
void lensPlaneDepth(const float* colour, std::int32_t width, std::int32_t height,
                    const LensParams& params, float* depth);

// Writes the blurred `source` into `target` (both width × height × 4; they
// may be the same buffer). Any width works. Returns false, leaving the
// target untouched, when a buffer is missing or the size is empty.
bool lensDepth(const float* source, std::int32_t width, std::int32_t height,
               const LensParams& params, float* target);

} // namespace tarn::render
