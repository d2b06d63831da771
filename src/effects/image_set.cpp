/*
 * Registers eleven image effects in the builtin table, each id mapped to a closure that calls its
 * make function on the given context.
 */
#include "effects/builtin_sets.h"
#include "effects/image_effects.h"

namespace tarn::effects {

void addImageEffects(BuiltinFactories& builtins, gpu::Context& context) {
  gpu::Context* ctx = &context;
  const auto add = [&](const char* id, std::unique_ptr<Effect> (*make)(gpu::Context&)) {
    // Captures the pointer and make by value, since add's locals end first; the context must
    // outlive the stored closures.
    builtins[id] = [ctx, make] { return make(*ctx); };
  };
  add("tarn.zoomBlur", makeZoomBlur);
  add("tarn.mosaic", makeMosaic);
  add("tarn.minMax", makeMinMax);
  add("tarn.colorama", makeColorama);
  add("tarn.noiseField", makeNoiseField);
  add("tarn.shake", makeShake);
  add("tarn.stopMotion", makeStopMotion);
  add("tarn.modulation", makeModulation);
  add("tarn.lensBlur", makeLensBlur);
  add("tarn.dispersion", makeDispersion);
  add("tarn.lightrays", makeLightrays);
}

} // namespace tarn::effects
