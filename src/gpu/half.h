#pragma once
// IEEE 754 half floats, the texel type of RGBA16Float textures.
#include <cstdint>

namespace tarn::gpu::cpu {

// Exact: every half, subnormals included, is a float.
float halfToFloat(std::uint16_t h);
// Rounds to the nearest half, ties to even; overflow gives infinity and NaN
// stays NaN.
std::uint16_t floatToHalf(float f);

} // namespace tarn::gpu::cpu
