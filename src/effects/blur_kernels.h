#pragma once
// Parameter blocks of the blur kernels and their registration with the
// device. Private to the blur effects.
#include <cstdint>

namespace tarn::effects::blur {

struct GaussianBlock {
  std::int32_t radius = 0;
  std::int32_t repeatEdges = 0;
  std::int32_t readTurned = 0;
  std::int32_t writeTurned = 0;
  std::int32_t step = 1;
  std::int32_t origin = 0;
  std::int32_t cols = 0;
  // The vector form that sums the rows, as blur::groupLanes takes it.
  std::int32_t lanes = -1;
};
static_assert(sizeof(GaussianBlock) == 32);

struct FillBlock {
  std::int32_t stepX = 1, stepY = 1, marginX = 0, marginY = 0;
};
static_assert(sizeof(FillBlock) == 16);

struct BoxBlock {
  float radius = 0;
  std::int32_t horizontal = 1;
  std::int32_t edge = 0;
  std::int32_t pad = 0;
};
static_assert(sizeof(BoxBlock) == 16);

struct LineBlock {
  std::int32_t mode = 0;
  std::int32_t edge = 0;
  std::int32_t hasMap = 0;
  std::int32_t stylized = 0;
  float length = 0;
  float dirX = 0, dirY = 0;
  float angle = 0;
  float reserved = 0;
  float cx = 0, cy = 0;
  float pad = 0;
};
static_assert(sizeof(LineBlock) == 48);

struct LineSplitBlock {
  std::int32_t stage = 0;
  std::int32_t edge = 0;
  std::int32_t stylized = 0;
  std::int32_t mode = 0;
  float length = 0;
  float dirX = 0, dirY = 0;
  float angle = 0;
  float cx = 0, cy = 0;
  float parts = 1;
  float sigma = 0;
};
static_assert(sizeof(LineSplitBlock) == 48);

struct MapMixBlock {
  std::int32_t nearest = 0;
  std::int32_t pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(MapMixBlock) == 16);

// Shader texts: they key the pipeline cache, so each names its kernel's version.
inline constexpr const char* kGaussianText = "// blur-gaussian 1: tiled row convolution";
inline constexpr const char* kFillText = "// blur-fill 1: cubic fill of stepped samples";
inline constexpr const char* kBoxText = "// blur-box 1: running sums along lines";
inline constexpr const char* kLineText = "// blur-line 1: directional and spin taps";
inline constexpr const char* kLineSplitText = "// blur-line-split 1: pieces of the path";
inline constexpr const char* kMapMixText = "// blur-map-mix 1: four levels by the map";

// Registers the six kernels once per process.
void registerKernels();

} // namespace tarn::effects::blur
