#include "script/package/minify.h"

#include <exception>
#include <optional>

#include "script/js/context.h"
#include "script/js/utf8.h"
#include "script/package/embedded.h"

namespace tarn::pkg {

namespace {

bool isUtf8(std::string_view text) {
  return js::sanitizeUtf8(text) == text;
}

} // namespace

struct Minifier::State {
  js::Context context;
  js::Value minify;
  bool ready = false;
};

Minifier::Minifier() {
  try {
    auto state = std::make_unique<State>();
    state->ready = state->context.evaluate(acornSource(), "acorn.js") &&
                   state->context.evaluate(minifySource(), "minify.js");
    if (state->ready) state->minify = state->context.global("__minify");
    state_ = std::move(state);
  } catch (const std::exception&) {
    // An engine that cannot start leaves every script as it was.
  }
}

Minifier::~Minifier() = default;

std::string Minifier::minify(std::string_view text) {
  if (!state_ || !state_->ready) return std::string(text);
  // The engine reads malformed UTF-8 as U+FFFD; such a script would come
  // back with its bytes changed, so it is stored as it is.
  if (!isUtf8(text)) return std::string(text);
  try {
    js::Value argument = state_->context.text(text);
    std::optional<js::Value> result = state_->context.call(state_->minify, {&argument, 1});
    if (!result || !result->isString()) return std::string(text);
    return result->text().value_or(std::string(text));
  } catch (const std::exception&) {
    return std::string(text);
  }
}

std::string minifyScript(std::string_view text) {
  return Minifier().minify(text);
}

bool isScriptPath(std::string_view path) {
  return path.size() > 3 && path.ends_with(".js");
}

} // namespace tarn::pkg
