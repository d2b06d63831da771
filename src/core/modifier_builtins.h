#pragma once
// The evaluators of the ten built-in modifier types.
#include <string>
#include <utility>
#include <vector>

#include "core/modifier_eval.h"

namespace tarn::core {

std::vector<std::pair<std::string, ModifierEvaluator>> builtInModifierEvaluators();

} // namespace tarn::core
