#pragma once
// "tarn.mirror": reflects the layer's picture across a line through a centre
// at an angle; the side the angle points to shows the other side mirrored.
#include "effects/effect.h"

#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

std::unique_ptr<Effect> makeMirror(gpu::Context& context);

} // namespace tarn::effects
