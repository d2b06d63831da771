#pragma once
// Export frame conversion: a rendered frame (linear sRGB, premultiplied,
// float) becomes the writers' straight-alpha, sRGB-encoded RGBA of 8 or 16
// bits a channel, rows packed from the top. The processor device has the
// frame in memory already, so the conversion runs on the process-wide pool,
// row bands in parallel, with look-up tables in place of the power curve.
#include "gfx/image.h"

#include <cstdint>
#include <vector>

namespace tarn::media {

// One texel (premultiplied linear RGBA) as the writers' straight sRGB values:
// alpha 0 gives all zeros; colour and alpha are clamped to 0…1 before encoding.
void convertTexel8(const float* texel, std::uint8_t* out);
void convertTexel16(const float* texel, std::uint16_t* out);
// n texels of one row.
void convertRow8(const float* texels, int n, std::uint8_t* out);
void convertRow16(const float* texels, int n, std::uint16_t* out);

// The export's read-back, made with the first frame read and kept for the
// export job. One thread uses it at a time.
class ExportGpuResources {
public:
  // False for a null frame; out is resized to width × height × 4.
  bool readRgba8(const gfx::ImageRef& frame, std::vector<std::uint8_t>& out);
  bool readRgba16(const gfx::ImageRef& frame, std::vector<std::uint16_t>& out);
};

} // namespace tarn::media
