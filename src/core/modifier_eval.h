#pragma once
// Runs a property's modifier stack through evaluators found by type prefix,
// and derives the Z share of a position's modifiers. evaluateModifiers and
// zModifierProperty themselves are declared in core/scene_hooks.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/modifier_time.h"
#include "core/property.h"
#include "core/scene_hooks.h"

namespace tarn::core {

using ModifierEvaluator = std::function<Value(const Modifier&, const Property&, Value, const ModifierTime&)>;

// Stores the evaluator under the prefix, replacing an earlier one. Safe while
// other threads evaluate: they keep using the registry they started with.
// The ten built-in types are registered under their exact names from the start.
void registerModifierEvaluator(std::string prefix, ModifierEvaluator evaluator);

// The level (0 … 1) of a sound band ("Full", "Bass", "Mids", "Highs" as 0 … 3)
// of a layer at a time, as the audio subsystem measures it.
using SoundLevelHook =
    std::function<std::optional<double>(const Project&, ObjectId comp, ObjectId layer, std::int32_t band, Time t)>;

void setSoundLevelHook(SoundLevelHook hook);
// None until the audio subsystem installs its hook.
std::optional<double> soundLevel(const Project& project, ObjectId comp, ObjectId layer, std::int32_t band, Time t);

} // namespace tarn::core
