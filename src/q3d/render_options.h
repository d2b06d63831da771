#pragma once
// What one render call is asked to do and what it reports back.
//
// Other names for these fields: `samplesPerSide` supersampling, `depth`
// depthOut, `behind` and `behindDistance` the caller's own presentation data,
// `totalMs` total, `buildMs` gather, `shadowMs` shadow, `setupMs` setup,
// `rasterMs` tile, `rendered` gpu, `onGpu` keptOnGpu, `detail` error.
#include <atomic>
#include <cstdint>
#include <string>

namespace tarn::q3d {

struct ProgressState;

struct RenderOptions {
  std::int32_t width = 0, height = 0; // below 2 counts as 1
  std::int32_t samplesPerSide = 0;    // below 1: the scene's supersample; clamped to 1..8
  bool preview = false;
  bool allowGpu = false;
  const std::atomic<bool>* cancel = nullptr;
  const float* background = nullptr; // RGBA floats composited under the result
  std::int32_t backgroundWidth = 0, backgroundHeight = 0;
  bool behind[2] = {false, false};
  float behindDistance = 0;
  float* depth = nullptr; // width × height view distances, or null
  bool keepOnGpu = false;
  ProgressState* progressive = nullptr;
};

struct RenderStats {
  double totalMs = 0;
  double buildMs = 0;
  double shadowMs = 0;
  double setupMs = 0;
  double rasterMs = 0;
  std::uint64_t triangles = 0;
  bool cancelled = false;
  bool rendered = false;
  bool onGpu = false;
  std::string backend; // which backend drew and why
  std::string detail;  // the first model load error of the render, else empty
};

} // namespace tarn::q3d
