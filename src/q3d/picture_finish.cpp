/*
 * Finishes a premultiplied RGBA float picture in place, each row being one parallel index that
 * writes only its own pixels. applyDither scales its noise by alpha and skips clear pixels, so run
 * before compositeBackground it leaves the background without noise; run after, it would dither
 * that too.
 */
#include "q3d/picture_finish.h"

#include "q3d/parallel.h"

#include <algorithm>
#include <cstddef>

namespace tarn::q3d {

namespace {

// Relies on unsigned wrap-around. The 24 bits kept fit a float exactly, and two such values add up
// without overflow.
std::uint32_t ditherHash(std::uint32_t v) {
  const std::uint32_t t = (v ^ (v >> 13)) * 1274126177u;
  return (t ^ (t >> 16)) & 0xFFFFFFu;
}

} // namespace

void applyDither(float* picture, std::int32_t width, std::int32_t height, float amount) {
  if (!(amount > 0) || !picture || width <= 0 || height <= 0) return;
  const float a = amount / 255.0f;
  parallelFor(height, [&](std::int32_t y) {
    for (std::int32_t x = 0; x < width; ++x) {
      float* p = picture + (static_cast<std::size_t>(y) * width + x) * 4;
      const float alpha = p[3];
      if (!(alpha > 0)) continue;
      const std::uint32_t s =
          static_cast<std::uint32_t>(x) * 1973u + static_cast<std::uint32_t>(y) * 9277u;
      // Two hashes added make the noise triangular: a sum of 0 gives -1, 2^24 gives 0, and the
      // largest stays just below 1.
      const float n = static_cast<float>(ditherHash(s) + ditherHash(s + 26699u)) * 0x1p-24f - 1.0f;
      const float d = n * a * alpha;
      for (int c = 0; c < 3; ++c)
        p[c] = std::clamp(p[c] + d, 0.0f, alpha);
    }
  });
}

void compositeBackground(float* picture, std::int32_t width, std::int32_t height,
                         const RenderOptions& options) {
  const std::int64_t bw = options.backgroundWidth, bh = options.backgroundHeight;
  if (!picture || !options.background || bw <= 0 || bh <= 0 || width <= 0 || height <= 0) return;
  parallelFor(height, [&](std::int32_t y) {
    // The product is 64-bit, so large pictures do not overflow it. A background 2 rows high under
    // 4 rows is read as 0, 0, 1, 1.
    const std::int64_t by = std::min<std::int64_t>(y * bh / height, bh - 1);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int64_t bx = std::min<std::int64_t>(x * bw / width, bw - 1);
      const float* bg = options.background + static_cast<std::size_t>(by * bw + bx) * 4;
      float* p = picture + (static_cast<std::size_t>(y) * width + x) * 4;
      const float keep = 1.0f - p[3];
      for (int c = 0; c < 3; ++c)
        p[c] += keep * bg[c];
      p[3] = std::min(1.0f, keep * bg[3] + p[3]);
    }
  });
}

} // namespace tarn::q3d
