/*
 * Builds the text of the script API's declarations: the fixed base, then two union types made
 * afresh from the effect catalogue on each call.
 */
#include "script/type_definitions.h"

#include "core/model/effect_def.h"

#include <nlohmann/json.hpp>

namespace tarn::script {

// An entry that is not valid UTF-8 gets replacement characters; with the JSON writer's default
// handler it would throw instead.
std::string unionTypeText(std::string_view name, const std::set<std::string>& entries) {
  std::string out = "\ntype ";
  out += name;
  out += " =";
  for (const std::string& entry : entries) {
    out += "\n  | ";
    // Names come from plug-ins too: the JSON writer quotes and escapes them.
    out += nlohmann::json(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += ";\n";
  return out;
}

std::string typeDefinitionsText() {
  // Sets drop duplicates and sort, so the catalogue's order doesn't show in the text.
  std::set<std::string> names;
  std::set<std::string> matches;
  for (const core::EffectDef& def : core::effectDefs()) {
    names.insert(def.name);
    matches.insert(def.match);
  }
  std::string out(typeDefinitionsBaseText());
  out += unionTypeText("EffectName", names);
  out += unionTypeText("EffectMatchName", matches);
  return out;
}

} // namespace tarn::script
