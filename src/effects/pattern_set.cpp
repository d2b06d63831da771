#include "effects/builtin_sets.h"
#include "effects/pattern_effects.h"

namespace tarn::effects {

void addPatternEffects(Registry& registry, gpu::Context& context) {
  gpu::Context* ctx = &context;
  const char* displaceIds[] = {"tarn.displaceTurbulence", "tarn.displaceFisheye",
                               "tarn.displaceRipple",     "tarn.displaceGlitch",
                               "tarn.displaceWave",       "tarn.displaceShatter",
                               "tarn.displaceSmear",      "tarn.displaceSwipe",
                               "tarn.displaceSqueeze",    "tarn.displaceWobble"};
  for (int mode = 0; mode < 10; ++mode)
    registry.addBuiltin(displaceIds[mode], [ctx, mode] { return makeDisplace(*ctx, mode); });
  registry.addBuiltin("tarn.heatmap", [ctx] { return makeHeatmap(*ctx); });
  registry.addBuiltin("tarn.edgeDetect", [ctx] { return makeEdgeDetect(*ctx); });
  registry.addBuiltin("tarn.scanlines", [ctx] { return makeScanlines(*ctx); });
  registry.addBuiltin("tarn.motionTile", [ctx] { return makeMotionTile(*ctx); });
  registry.addBuiltin("tarn.liquidFlow", [ctx] { return makeLiquidFlow(*ctx); });
  registry.addBuiltin("tarn.lightSweep", [ctx] { return makeLightSweep(*ctx); });
  registry.addBuiltin("tarn.magicParticles", [ctx] { return makeMagicParticles(*ctx); });
  registry.addBuiltin("tarn.deband", [ctx] { return makeDeband(*ctx); });
}

} // namespace tarn::effects
