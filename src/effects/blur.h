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

// Process-wide switches, both on from the start: long line blurs without a
// map run in two stages, and wide Gaussians compute every step-th texel and
// fill the rest with a cubic. With both off every blur runs in one pass at
// step 1 (for comparisons).
void setSplitLineBlur(bool on);
void setWideGaussian(bool on);

} // namespace tarn::effects
