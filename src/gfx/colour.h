#pragma once
// Colours through the sRGB curves (core/base/srgb.h holds the curves and
// their rule for values off them).
#include "core/base/srgb.h"
#include "gfx/types.h"

#include <cstdint>

namespace tarn::gfx {

using core::srgbDecodeExact;
using core::srgbDecodeFast;
using core::srgbEncodeExact;
using core::srgbEncodeFast;

// A colour given in sRGB (straight alpha) as linear premultiplied.
Color4f linearPremulFromSrgb(const Color4f& srgb);

// 8-bit sRGB to linear float, exactly rounded from the exact curve.
const float* srgb8ToLinearTable(); // 256 entries
// Linear float to 8-bit sRGB, rounded to nearest; values outside 0..1 clamp.
std::uint8_t linearToSrgb8(float linear);

} // namespace tarn::gfx
