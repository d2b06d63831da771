#pragma once
// The built-in effects beyond the blurs, in sets by family. Each set adds its
// effects' factories to a new registry's table of built-ins; every effect
// class lives beside its set and registers itself there.
#include "effects/effect.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// Effect id → factory; a later factory of an id replaces an earlier one.
using BuiltinFactories = std::map<std::string, std::function<std::unique_ptr<Effect>()>>;

void addFootageEffects(BuiltinFactories& builtins, gpu::Context& context);
void addStyleEffects(BuiltinFactories& builtins, gpu::Context& context);
void addImageEffects(BuiltinFactories& builtins, gpu::Context& context);
void addPatternEffects(BuiltinFactories& builtins, gpu::Context& context);
void addSinglePassEffects(BuiltinFactories& builtins, gpu::Context& context);

} // namespace tarn::effects
