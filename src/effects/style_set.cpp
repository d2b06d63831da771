#include "effects/builtin_sets.h"
#include "effects/style_factories.h"

namespace tarn::effects {

void addStyleEffects(Registry& registry, gpu::Context& context) {
  gpu::Context* ctx = &context;
  registry.addBuiltin("tarn.halation", [ctx] { return makeHalation(*ctx); });
  registry.addBuiltin("tarn.vignette", [ctx] { return makeVignette(*ctx); });
}

} // namespace tarn::effects
