#pragma once
// The built-in effects beyond the blurs, in sets by family. Each set adds its
// effects' factories to a new registry; every effect class lives beside its
// set and registers itself there.
#include "effects/registry.h"

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

void addFootageEffects(Registry& registry, gpu::Context& context);
void addStyleEffects(Registry& registry, gpu::Context& context);
void addImageEffects(Registry& registry, gpu::Context& context);
void addPatternEffects(Registry& registry, gpu::Context& context);
void addSinglePassEffects(Registry& registry, gpu::Context& context);

} // namespace tarn::effects
