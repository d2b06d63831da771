#include "gfx/colour.h"

#include <array>
#include <cmath>

namespace tarn::gfx {

namespace {

// The largest linear component a colour is drawn with: what a half-float
// picture still holds, and far enough from the float limit that blending
// such colours stays finite, so a huge or infinite colour draws finite pixels.
constexpr float kLargestDrawnComponent = 65504.0f;

float decodeForDrawing(float encoded) {
  return std::min(srgbDecodeExact(encoded), kLargestDrawnComponent);
}

} // namespace

Color4f linearPremulFromSrgb(const Color4f& s) {
  const float a = std::isnan(s.a) ? 0 : std::min(std::max(s.a, 0.0f), 1.0f);
  return {decodeForDrawing(s.r) * a, decodeForDrawing(s.g) * a, decodeForDrawing(s.b) * a, a};
}

const float* srgb8ToLinearTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[static_cast<std::size_t>(i)] = srgbDecodeExact(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table.data();
}

std::uint8_t linearToSrgb8(float linear) {
  return core::srgbByte(linear);
}

} // namespace tarn::gfx
