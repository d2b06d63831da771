// The single-pass effects: one row each, its id and its pass (defined in the
// effect's own file).
#include "effects/builtin_sets.h"
#include "effects/single_pass.h"

namespace tarn::effects {

extern const SinglePass kSharpenPass, kInvertPass, kGridPass, kBrightnessContrastPass, kKeyerPass,
    kFilmGrainPass, kDirtPass, kFlickerPass;

namespace {

struct Row {
  const char* id;
  const SinglePass* pass;
};

const Row kRows[] = {
    {"tarn.sharpen", &kSharpenPass}, {"tarn.invert", &kInvertPass},
    {"tarn.grid", &kGridPass},       {"tarn.brightnessContrast", &kBrightnessContrastPass},
    {"tarn.keyer", &kKeyerPass},     {"tarn.filmGrain", &kFilmGrainPass},
    {"tarn.dirt", &kDirtPass},       {"tarn.flicker", &kFlickerPass},
};

} // namespace

void addSinglePassEffects(BuiltinFactories& builtins, gpu::Context& context) {
  gpu::Context* ctx = &context;
  for (const Row& row : kRows)
    builtins[row.id] = [ctx, pass = row.pass] { return makeSinglePass(*ctx, *pass); };
}

} // namespace tarn::effects
