#include "script/package/minify.h"

#include <exception>
#include <optional>

#include "script/js/context.h"
#include "script/package/embedded.h"

namespace tarn::pkg {

std::string minifyScript(std::string_view text) {
  try {
    js::Context context;
    if (!context.evaluate(acornSource(), "acorn.js")) return std::string(text);
    if (!context.evaluate(minifySource(), "minify.js")) return std::string(text);
    js::Value minify = context.global("__minify");
    js::Value argument = context.text(text);
    std::optional<js::Value> result = context.call(minify, {&argument, 1});
    if (!result || !result->isString()) return std::string(text);
    std::optional<std::string> minified = result->text();
    return minified ? *minified : std::string(text);
  } catch (const std::exception&) {
    // An engine that cannot start leaves the script as it was.
    return std::string(text);
  }
}

bool isScriptPath(std::string_view path) {
  return path.size() > 3 && path.ends_with(".js");
}

} // namespace tarn::pkg
