#pragma once
// A bare JavaScript context running the full prelude over a recording
// "__tarn_call" (and, when asked, a stub "__tarn_panel"), so the prelude can
// be checked without the command table.
#include "script/js/context.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace tarn::script::testing {

struct RecordedCall {
  std::string name;
  nlohmann::json args;
};

class PreludeHarness {
public:
  // Replies by command (or panel request) name; a reply that starts with "!"
  // fails the call with the rest as the message. Unlisted names reply "".
  std::map<std::string, std::string> replies;
  std::map<std::string, std::string> panelReplies;
  std::vector<RecordedCall> calls;
  std::vector<RecordedCall> panelCalls;

  explicit PreludeHarness(bool withPanel = false, std::string version = "9.8.7");
  // The completion value as text, or "threw " + the exception text.
  std::string eval(const std::string& code);
  js::Context& context() { return cx_; }

private:
  js::Context cx_;
};

} // namespace tarn::script::testing
