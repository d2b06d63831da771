#include "effects/builtin_sets.h"

namespace tarn::effects {

void addStyleEffects(Registry& /*registry*/, gpu::Context& /*context*/) {}

} // namespace tarn::effects
