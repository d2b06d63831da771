#pragma once
// Whether an effect parameter's row shows: the plug-in provider, the rig
// pins, then the definition's condition.
//
// Condition grammar: "never", or clauses joined by "&", each optionally
// negated by one leading "!": "@text" (a text layer), "@picture" (a layer
// that is not sound-only), "key" (the parameter is not 0) or "key=a|b|c" (the
// parameter equals one of the numbers). A clause that cannot be decided (no
// layer, no project, no such parameter on the instance) passes.
#include "core/base/time.h"
#include "core/model/layer.h"

#include <functional>
#include <optional>
#include <string_view>

namespace tarn::core {

struct Project;

using ParamVisibilityProvider =
    std::function<std::optional<bool>(const EffectInstance& instance, std::string_view match)>;

// Replaces the installed provider (an empty function removes it).
void setParamVisibilityProvider(ParamVisibilityProvider provider);

bool isParamVisible(const EffectInstance& instance, std::string_view match, Time t,
                    const Layer* layer, const Project* project);

// Evaluates one condition text against an instance (the last step above).
bool conditionHolds(std::string_view condition, const EffectInstance& instance, Time t,
                    const Layer* layer, const Project* project);

} // namespace tarn::core
