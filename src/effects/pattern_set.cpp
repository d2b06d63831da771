/*
 * Fills the built-in table with a factory for each pattern, distortion and line effect id. Nothing
 * is built here: a lambda runs when Registry::get first asks for its id.
 */
#include "effects/builtin_sets.h"
#include "effects/pattern_effects.h"

namespace tarn::effects {

void addPatternEffects(BuiltinFactories& builtins, gpu::Context& context) {
  // The lambdas outlive this call and hold only this pointer, so the context must outlive the
  // table.
  gpu::Context* ctx = &context;
  const char* displaceIds[] = {"tarn.displaceTurbulence", "tarn.displaceFisheye",
                               "tarn.displaceRipple",     "tarn.displaceGlitch",
                               "tarn.displaceWave",       "tarn.displaceShatter",
                               "tarn.displaceSmear",      "tarn.displaceSwipe",
                               "tarn.displaceSqueeze",    "tarn.displaceWobble"};
  // The position in displaceIds is the mode, so the list must keep makeDisplace's order: index 3,
  // displaceGlitch, passes mode 3.
  for (int mode = 0; mode < 10; ++mode)
    builtins[displaceIds[mode]] = [ctx, mode] { return makeDisplace(*ctx, mode); };
  builtins["tarn.heatmap"] = [ctx] { return makeHeatmap(*ctx); };
  builtins["tarn.edgeDetect"] = [ctx] { return makeEdgeDetect(*ctx); };
  builtins["tarn.scanlines"] = [ctx] { return makeScanlines(*ctx); };
  builtins["tarn.motionTile"] = [ctx] { return makeMotionTile(*ctx); };
  builtins["tarn.liquidFlow"] = [ctx] { return makeLiquidFlow(*ctx); };
  builtins["tarn.lightSweep"] = [ctx] { return makeLightSweep(*ctx); };
  builtins["tarn.magicParticles"] = [ctx] { return makeMagicParticles(*ctx); };
  builtins["tarn.deband"] = [ctx] { return makeDeband(*ctx); };
}

} // namespace tarn::effects
