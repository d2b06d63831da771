#pragma once
// The GPU rasterizer's kernels on the device, registered under their pass
// labels, and the binding numbers each pass takes. The scene kernels read
// the parameter block and the packed scene of q3d::RasterWork; those that
// shade reach the processor frame the work was packed from through one more
// binding, and shade with the processor road's own shading function, so the
// two roads cannot drift apart in their lighting.
#include "q3d/frame.h"
#include "q3d/vec.h"

#include <cstdint>
#include <vector>

namespace tarn::render::raster_gpu {

inline constexpr const char* kSetup = "q3d setup";
inline constexpr const char* kVisibility = "q3d visibility";
inline constexpr const char* kShade = "q3d shade";
inline constexpr const char* kResolve = "q3d resolve";
inline constexpr const char* kFadeCompose = "q3d fade compose";
inline constexpr const char* kTransparent = "q3d transparent";
inline constexpr const char* kEmission = "q3d emission source";
inline constexpr const char* kCard = "q3d card";
inline constexpr const char* kPresent = "q3d present";

// The binding that carries the processor frame (a FrameRef).
inline constexpr std::uint32_t kFrameBinding = 30;
// The binding of the triangles' coverage set-up (a TriSetup each), made
// once a frame by "q3d setup" (kSetupRow triangles to a row of its grid)
// and read by the visibility and transparency passes.
inline constexpr std::uint32_t kSetupBinding = 26;
inline constexpr std::uint32_t kSetupRow = 1024;
// The pixels of a row that one invocation of "q3d shade" takes.
inline constexpr std::uint32_t kShadeRun = 16;

// A triangle's exact edge functions in 1/256 sample (edge k opposite corner
// k), its doubled area, and a box of samples outside which it covers
// nothing (empty for reversed and degenerate triangles).
struct TriSetup {
  std::int64_t A[3], B[3], C[3];
  std::int64_t area;
  std::int32_t x0, y0, x1, y1;
};

struct FrameRef {
  const q3d::Frame* frame = nullptr;
  const std::vector<q3d::RTri>* tris = nullptr;
};

std::vector<std::uint32_t> bindingsOf(const char* label);

// Registers every kernel once; later calls do nothing.
void registerRasterKernels();

// Exposure, tone curve and encoding (0 linear, 1 sRGB, 2 power) of a
// premultiplied colour, kept premultiplied.
q3d::vec4 displayColour(const q3d::vec4& c, float exposure, int toneMap, int encoding);

// The card upload's uniform and the present's.
struct CardUniform {
  std::uint32_t width, height, srcWidth, srcHeight, srcFirst, first, mode, pad;
};
static_assert(sizeof(CardUniform) == 32);
struct PresentUniform {
  std::uint32_t srcWidth, srcHeight, width, height;
};
static_assert(sizeof(PresentUniform) == 16);

} // namespace tarn::render::raster_gpu
