/*
 * Registers the style effects in the caller's table, one factory lambda per id, so nothing is
 * built here, only when a factory is called.
 */
#include "effects/builtin_sets.h"
#include "effects/style_factories.h"

#include <string>

namespace tarn::effects {

void addStyleEffects(BuiltinFactories& builtins, gpu::Context& context) {
  // The lambdas keep this pointer, so the context must outlive every factory in the table.
  gpu::Context* ctx = &context;
  // One class under three ids; the registry keeps one object per id.
  for (const char* id : {"tarn.rectMask", "tarn.circleMask", "tarn.polyMask"})
    builtins[id] = [ctx] { return makeShapeMask(*ctx); };
  builtins["tarn.halation"] = [ctx] { return makeHalation(*ctx); };
  builtins["tarn.vignette"] = [ctx] { return makeVignette(*ctx); };
  builtins["tarn.glow"] = [ctx] { return makeGlow(*ctx); };
  for (const char* id : {"tarn.dropShadow", "tarn.stroke", "tarn.backgroundBox", "tarn.layerGlow",
                         "tarn.bevelEmboss", "tarn.realShadow", "tarn.gradient"}) {
    // Unlike the masks above, these seven share a maker that is passed the id: the "tarn.stroke"
    // factory calls makeLayerStyle with "tarn.stroke".
    const std::string name = id;
    builtins[id] = [ctx, name] { return makeLayerStyle(*ctx, name); };
  }
  builtins["tarn.liquidGlass"] = [ctx] { return makeLiquidGlass(*ctx); };
}

} // namespace tarn::effects
