#include "effects/builtin_sets.h"

namespace tarn::effects {

void addFootageEffects(Registry& /*registry*/, gpu::Context& /*context*/) {}

} // namespace tarn::effects
