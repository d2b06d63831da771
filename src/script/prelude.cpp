#include "script/engine.h"

namespace tarn::script {

// The smallest API over "__tarn_call": tarn.call sends a command and reads
// its reply, undefined for a null reply.
std::string_view preludeText() {
  static const char* const text = R"JS(var tarn = (function () {
  "use strict";
  var send = __tarn_call;
  function call(command, args) {
    var reply = send(String(command), args === undefined ? "" : JSON.stringify(args));
    return reply === "" ? undefined : JSON.parse(reply);
  }
  return Object.freeze({ call: call });
})();
)JS";
  return text;
}

} // namespace tarn::script
