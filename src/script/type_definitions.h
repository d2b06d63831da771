#pragma once
// "tarn.d.ts": the declarations of the script API for code editors.
#include <set>
#include <string>
#include <string_view>

namespace tarn::script {

// The declarations without the effect name unions.
std::string_view typeDefinitionsBaseText();
// The declarations followed by the unions EffectName and EffectMatchName of
// every catalogue row registered at the time of the call (plug-ins included).
std::string typeDefinitionsText();
// "\ntype Name =" then one "\n  | \"entry\"" per entry in byte order, then ";\n".
std::string unionTypeText(std::string_view name, const std::set<std::string>& entries);

} // namespace tarn::script
