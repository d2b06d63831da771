#pragma once
// What an effect does, for the script API's effect list. The texts belong to
// the effect kernels, a later library; it installs its describer here.
#include <optional>
#include <string>
#include <string_view>

namespace tarn::script {

using EffectDescriber = std::optional<std::string> (*)(std::string_view match);

// Installs (or, given nullptr, removes) the describer; set once at start-up.
void setEffectDescriber(EffectDescriber describer);
// The description of the effect with this match, when one exists.
std::optional<std::string> effectDescription(std::string_view match);

} // namespace tarn::script
