#pragma once
// The four blurs of one effect class told apart by a mode fixed at
// construction: 0 Gaussian, 1 Fast Box, 2 Directional, 3 Spin.
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

std::unique_ptr<Effect> makeBlur(gpu::Context& context, int blurMode);

} // namespace tarn::effects
