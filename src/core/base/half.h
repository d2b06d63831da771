#pragma once
// IEEE 754 half floats: the texel type of 16-bit float images and textures.
#include <cstdint>

namespace tarn::core {

// Exact: every half, subnormals included, is a float. A NaN stays NaN.
float halfToFloat(std::uint16_t h);
// Rounds to the nearest half, ties to even; overflow gives infinity of the
// value's sign and NaN gives a quiet NaN.
std::uint16_t floatToHalf(float f);

} // namespace tarn::core
