/*
 * Runs the prelude in a JavaScript context whose native functions record each call and give a
 * canned reply. A call goes through recordCall or recordPanel, which find the harness by the
 * context's opaque pointer and pass its log and replies to answer. Tests fill in replies, run code
 * with eval and then read the logs.
 */
#include "prelude_harness.h"

#include "script/engine.h"

#include <stdexcept>

namespace tarn::script::testing {

namespace {

bool answer(js::Call& call, std::vector<RecordedCall>& log,
            const std::map<std::string, std::string>& replies) {
  std::string name = call.text(0).value_or("");
  std::string args = call.text(1).value_or("");
  nlohmann::json parsed = nlohmann::json::parse(args, nullptr, false);
  // Arguments that are not JSON are logged as a JSON string and not lost.
  log.push_back({name, parsed.is_discarded() ? nlohmann::json(args) : parsed});
  auto it = replies.find(name);
  if (it == replies.end()) {
    call.returnText("");
    return true;
  }
  if (!it->second.empty() && it->second[0] == '!') return call.fail(it->second.substr(1));
  call.returnText(it->second);
  return true;
}

bool recordCall(js::Call& call) {
  auto* h = static_cast<PreludeHarness*>(call.opaque());
  return answer(call, h->calls, h->replies);
}

bool recordPanel(js::Call& call) {
  auto* h = static_cast<PreludeHarness*>(call.opaque());
  return answer(call, h->panelCalls, h->panelReplies);
}

} // namespace

PreludeHarness::PreludeHarness(bool withPanel, std::string version) {
  replies["app.info"] = nlohmann::json{{"version", version}, {"projectPath", "/p/a.tarn"}}.dump();
  // Set before the prelude is evaluated, so native calls made while it runs find the harness and
  // the app.info reply.
  cx_.setOpaque(this);
  cx_.defineNative("__tarn_call", 2, recordCall);
  if (!cx_.evaluate(preludeText(), "tarn.js"))
    throw std::runtime_error("the prelude failed: " + cx_.lastException().text);
  // Panels define their native after the prelude has run.
  if (withPanel) cx_.defineNative("__tarn_panel", 2, recordPanel);
}

std::string PreludeHarness::eval(const std::string& code) {
  auto v = cx_.evaluate(code, "test.js");
  if (!v) return "threw " + cx_.lastException().text;
  if (v->isUndefined()) return "undefined";
  return v->text().value_or("<no text>");
}

} // namespace tarn::script::testing
