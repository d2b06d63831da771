#pragma once
// The four blurs of one effect class told apart by a mode fixed at
// construction: 0 Gaussian, 1 Fast Box, 2 Directional, 3 Spin.
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

struct BlurOptions {
  // The vector form that sums the Gaussian's rows, as blur::groupLanes
  // takes it: −1 the processor's own; 0, 2 or 4 that form where the
  // processor has it (tests and benchmarks compare the forms).
  int groupLanes = -1;
};

std::unique_ptr<Effect> makeBlur(gpu::Context& context, int blurMode, BlurOptions options = {});

} // namespace tarn::effects
