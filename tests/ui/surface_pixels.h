#pragma once
// Reading an 8-bit interface surface back in tests: a pixel as an ARGB word,
// whatever order the surface stores its channels in, and the interface's
// colours mixed and compared as its surfaces mix them.
#include "gfx/surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tarn::ui::testing {

inline std::uint32_t argbAt(gfx::Surface& s, int x, int y) {
  const std::byte* px = s.pixels().row(y) + static_cast<std::size_t>(x) * 4;
  const bool blueFirst = s.pixels().info.format == gfx::PixelFormat::BGRA8;
  const std::uint32_t first = std::uint32_t(px[0]), third = std::uint32_t(px[2]);
  return std::uint32_t(px[3]) << 24 | (blueFirst ? third : first) << 16 |
         std::uint32_t(px[1]) << 8 | (blueFirst ? first : third);
}

// Stored values mixed as the interface mixes them: below + (above − below) × alpha.
inline std::uint32_t over(std::uint32_t below, std::uint32_t above) {
  const int a = int(above >> 24);
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int b = int((below >> shift) & 0xFF), c = int((above >> shift) & 0xFF);
    out |= std::uint32_t(std::lround(b + (c - b) * a / 255.0)) << shift;
  }
  return out;
}

// The largest difference of one channel, alpha included.
inline int channelDistance(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

} // namespace tarn::ui::testing
