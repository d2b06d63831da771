#include "effects/builtin_sets.h"
#include "effects/style_factories.h"

#include <string>

namespace tarn::effects {

void addStyleEffects(Registry& registry, gpu::Context& context) {
  gpu::Context* ctx = &context;
  // One class under three ids; the registry keeps one object per id.
  for (const char* id : {"tarn.rectMask", "tarn.circleMask", "tarn.polyMask"})
    registry.addBuiltin(id, [ctx] { return makeShapeMask(*ctx); });
  registry.addBuiltin("tarn.halation", [ctx] { return makeHalation(*ctx); });
  registry.addBuiltin("tarn.vignette", [ctx] { return makeVignette(*ctx); });
  registry.addBuiltin("tarn.glow", [ctx] { return makeGlow(*ctx); });
  for (const char* id : {"tarn.dropShadow", "tarn.stroke", "tarn.backgroundBox", "tarn.layerGlow",
                         "tarn.bevelEmboss", "tarn.realShadow", "tarn.gradient"}) {
    const std::string name = id;
    registry.addBuiltin(id, [ctx, name] { return makeLayerStyle(*ctx, name); });
  }
  registry.addBuiltin("tarn.liquidGlass", [ctx] { return makeLiquidGlass(*ctx); });
}

} // namespace tarn::effects
