// The calls from the panel into its script: callbacks of the tree and of
// dialogs, and the application's events. Every value crosses as text.
#include "app/extensions/script_panel.h"

#include "script/engine.h"

namespace tarn::app {
namespace {

// Paths and names from the system may hold bytes that are not UTF-8; they
// cross as replacement characters rather than failing the call.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

ScriptPanel::json ScriptPanel::callbackOf(const json& props, const std::string& name) {
  if (!props.is_object()) return nullptr;
  const auto found = props.find(name);
  if (found == props.end() || !found->is_object() || !found->contains("$cb")) return nullptr;
  return *found;
}

void ScriptPanel::uiEvent(const json& callback, const json& args, bool noUndoGroup,
                          std::string* answer) {
  if (!callback.is_object() || !callback.contains("$cb") || !engine_) return;
  const json& id = callback["$cb"];
  // {"$cb": 4} and {"$cb": "4"} name one callback.
  const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
  callScript("__tarn_ui_event", {text, compact(args)}, noUndoGroup ? std::string() : manifest_.name,
             answer);
  needsRender_ = true;
}

bool ScriptPanel::callFunction(const std::string& function, const std::vector<std::string>& args,
                               std::string* answer) {
  if (!engineStarted()) return false;
  return callScript(function, args, std::string(), answer);
}

void ScriptPanel::dispatchEvent(const std::string& name, const json& args) {
  if (!engineStarted()) return;
  callScript("__tarn_dispatch", {name, compact(args)}, manifest_.name);
}

} // namespace tarn::app
