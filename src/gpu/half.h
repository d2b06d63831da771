#pragma once
// Half floats, the texel type of RGBA16Float textures (core/base/half.h).
#include "core/base/half.h"

namespace tarn::gpu::cpu {

using core::floatToHalf;
using core::halfToFloat;

} // namespace tarn::gpu::cpu
