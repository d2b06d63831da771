#include "render/engine3d/lens_depth.h"

#include "q3d/depth_of_field.h"
#include "q3d/scene.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace tarn::render {

void lensPlaneDepth(const float* colour, std::int32_t width, std::int32_t height,
                    const LensParams& params, float* depth) {
  if (!colour || !depth || width <= 0 || height <= 0) return;
  for (std::int32_t y = 0; y < height; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      const float iz = params.ix * (static_cast<float>(x) + 0.5f) + params.iy * py + params.i0;
      // `iz > 0` is false for NaN too, so a broken plane gives no depth.
      depth[i] = colour[i * 4 + 3] > 0.0f && iz > 0.0f ? 1.0f / iz : kLensNoDepth;
    }
  }
}

bool lensDepth(const float* source, std::int32_t width, std::int32_t height,
               const LensParams& params, float* target) {
  if (!source || !target || width <= 0 || height <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<float> depth(n);
  lensPlaneDepth(source, width, height, params, depth.data());
  if (source != target) std::memcpy(target, source, n * 4 * sizeof(float));

  // The depth of field scales its amounts by the picture's height over
  // 1080; giving them pre-divided keeps them in this picture's pixels.
  const float toReference = 1080.0f / static_cast<float>(height);
  q3d::Camera camera;
  camera.dof = true;
  camera.focusDistance = params.focus;
  camera.blurAmount = params.amount * toReference;
  camera.maxBlur = params.maxRadius * toReference;
  camera.dofMode = params.mode;
  q3d::RenderSettings settings;
  settings.exposure = 1;
  settings.toneMap = 0;
  q3d::dofCPU(target, depth.data(), width, height, camera, settings, false);
  return true;
}

} // namespace tarn::render
