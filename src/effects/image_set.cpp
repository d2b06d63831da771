#include "effects/builtin_sets.h"

namespace tarn::effects {

void addImageEffects(Registry& /*registry*/, gpu::Context& /*context*/) {}

} // namespace tarn::effects
