/*
 * Registers four effect makers by id; an effect is built only when its maker is called.
 */
#include "effects/builtin_sets.h"

#include "effects/ai_mask.h"
#include "effects/grade_kernel.h"
#include "effects/mirror.h"
#include "effects/stabilize.h"

namespace tarn::effects {

void addFootageEffects(BuiltinFactories& builtins, gpu::Context& context) {
  // The lambdas hold the context by reference, so it must outlive every copy of them.
  builtins["tarn.grade"] = [&context] { return makeGrade(context); };
  builtins["tarn.aiMask"] = [&context] { return makeAiMask(context); };
  builtins["tarn.tracker"] = [&context] { return makeStabilize(context); };
  builtins["tarn.mirror"] = [&context] { return makeMirror(context); };
}

} // namespace tarn::effects
