#pragma once
// The sRGB curves under the names kernels use; the one definition and its
// rule for values off the curve are in core/base/srgb.h.
#include "core/base/srgb.h"

namespace tarn::gpu::cpu {

using core::srgbDecodeExact;
using core::srgbDecodeFast;
using core::srgbEncodeExact;
using core::srgbEncodeFast;
using core::fast::exp2Series;
using core::fast::log2Series;
using core::fast::powFiveTwelfths;
using core::fast::selectBits;

} // namespace tarn::gpu::cpu
