#pragma once
// Factories of the pattern, distortion and line effects; each class lives in
// its own source file.
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

std::unique_ptr<Effect> makeScanlines(gpu::Context& context);
std::unique_ptr<Effect> makeMotionTile(gpu::Context& context);
std::unique_ptr<Effect> makeLiquidFlow(gpu::Context& context);
std::unique_ptr<Effect> makeLightSweep(gpu::Context& context);
std::unique_ptr<Effect> makeDeband(gpu::Context& context);
std::unique_ptr<Effect> makeMagicParticles(gpu::Context& context);
std::unique_ptr<Effect> makeEdgeDetect(gpu::Context& context);
std::unique_ptr<Effect> makeHeatmap(gpu::Context& context);
// Modes 0 to 9: Turbulence, Fisheye, Ripple, Glitch, Wave, Shatter, Smear,
// Swipe, Squeeze, Wobble.
std::unique_ptr<Effect> makeDisplace(gpu::Context& context, int mode);

} // namespace tarn::effects
