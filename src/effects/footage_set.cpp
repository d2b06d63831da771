#include "effects/builtin_sets.h"

#include "effects/ai_mask.h"
#include "effects/grade_kernel.h"
#include "effects/mirror.h"
#include "effects/stabilize.h"

namespace tarn::effects {

void addFootageEffects(Registry& registry, gpu::Context& context) {
  registry.addBuiltin("tarn.grade", [&context] { return makeGrade(context); });
  registry.addBuiltin("tarn.aiMask", [&context] { return makeAiMask(context); });
  registry.addBuiltin("tarn.tracker", [&context] { return makeStabilize(context); });
  registry.addBuiltin("tarn.mirror", [&context] { return makeMirror(context); });
}

} // namespace tarn::effects
