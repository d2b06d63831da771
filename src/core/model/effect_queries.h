#pragma once
// Questions about effects and their parameters that need the project records
// as well as the catalogue.
#include "core/model/layer.h"

#include <string>
#include <string_view>

namespace tarn::core {

// The instance's own name, else its catalogue row's display name, else the
// label stored with it, else its effect id.
std::string effectDisplayName(const EffectInstance& instance);
// The editors' group path of a parameter ("Pin 3" for rig pins); null when
// there is no definition or it has no group.
const char* paramGroup(std::string_view match);
// Properties that take neither keyframes nor expressions.
bool isUnanimatable(std::string_view match);

// The first instance on the layer with this effect id (`match`), with the
// given instance id when `id` is not 0, enabled when `enabledOnly` is set.
EffectInstance* findEffectByMatch(Layer& layer, std::string_view match, ObjectId id,
                                  bool enabledOnly);
const EffectInstance* findEffectByMatch(const Layer& layer, std::string_view match, ObjectId id,
                                        bool enabledOnly);

} // namespace tarn::core
