#pragma once
// The image effects' factories, one per class: blurs beyond the four of
// effects/blur, sharpening, channel and colour adjustments, keying, film
// looks, generators, rays and lens effects. Each class lives in the file
// named for it; image_set.cpp registers them under their effect ids.
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

std::unique_ptr<Effect> makeZoomBlur(gpu::Context& context);
std::unique_ptr<Effect> makeMosaic(gpu::Context& context);
std::unique_ptr<Effect> makeMinMax(gpu::Context& context);
std::unique_ptr<Effect> makeColorama(gpu::Context& context);
std::unique_ptr<Effect> makeNoiseField(gpu::Context& context);
std::unique_ptr<Effect> makeShake(gpu::Context& context);
std::unique_ptr<Effect> makeStopMotion(gpu::Context& context);
std::unique_ptr<Effect> makeModulation(gpu::Context& context);
std::unique_ptr<Effect> makeLightrays(gpu::Context& context);
std::unique_ptr<Effect> makeLensBlur(gpu::Context& context);
std::unique_ptr<Effect> makeDispersion(gpu::Context& context);

// The one value per frame that Flicker applies to every pixel: the exponent
// (Gamma), the gain (Brightness) or the alpha factor (Opacity).
double flickerValue(const core::SceneEffect& effect);

} // namespace tarn::effects
