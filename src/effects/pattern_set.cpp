#include "effects/builtin_sets.h"

namespace tarn::effects {

void addPatternEffects(Registry& /*registry*/, gpu::Context& /*context*/) {}

} // namespace tarn::effects
