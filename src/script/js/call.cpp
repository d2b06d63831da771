/*
 * Gives a native function its arguments and its return value for one SpiderMonkey call. The
 * readers check the index against count first, so a missing argument yields a default instead of a
 * read past the end. The return methods write the call's result slot, and failed_ records that a
 * conversion, an allocation or the native itself went wrong.
 */
#include "script/js/call.h"

#include <cmath>
#include <limits>

#include "script/js/engine_state.h"
#include "script/js/utf8.h"

namespace tarn::js {
namespace {

JS::CallArgs& argsOf(void* p) {
  return *static_cast<JS::CallArgs*>(p);
}

// On false the engine call has failed and out hasn't been set, so callers must not use it.
bool setField(JSContext* cx, const Field& f, JS::MutableHandleValue out) {
  if (auto* d = std::get_if<double>(&f.value)) {
    out.setNumber(*d);
  } else if (auto* b = std::get_if<bool>(&f.value)) {
    out.setBoolean(*b);
  } else if (auto* t = std::get_if<std::string>(&f.value)) {
    JSString* s = newString(cx, *t);
    if (!s) return false;
    out.setString(s);
  } else {
    const auto& v = std::get<std::vector<double>>(f.value);
    // Rooted because setting the elements can allocate, and a collection may then move or free an
    // array that nothing else holds.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, v.size()));
    if (!array) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!JS_SetElement(cx, array, static_cast<uint32_t>(i), v[i])) return false;
    out.setObject(*array);
  }
  return true;
}

} // namespace

void* Call::opaque() const {
  return state_->opaque;
}
Context& Call::context() const {
  return *state_->owner;
}
unsigned Call::count() const {
  return argsOf(args_).length();
}

Kind Call::kind(unsigned i) const {
  if (i >= count()) return Kind::Undefined;
  return kindOf(state_->cx, argsOf(args_)[i]);
}

double Call::number(unsigned i) {
  if (i >= count()) return std::numeric_limits<double>::quiet_NaN();
  JS::HandleValue v = argsOf(args_)[i];
  if (v.isNumber()) return v.toNumber();
  double d = 0;
  // Conversion can run the script's own valueOf and throw, and a symbol always throws. The
  // exception stays pending and failed_ marks the call.
  if (!JS::ToNumber(state_->cx, v, &d)) {
    failed_ = true;
    return std::numeric_limits<double>::quiet_NaN();
  }
  return d;
}

bool Call::boolean(unsigned i) const {
  if (i >= count()) return false;
  return JS::ToBoolean(argsOf(args_)[i]);
}

std::optional<std::string> Call::text(unsigned i) const {
  JSContext* cx = state_->cx;
  // A missing argument is converted like undefined, so it gives the text "undefined" and not an
  // empty result.
  JS::RootedValue v(cx, i < count() ? argsOf(args_)[i].get() : JS::UndefinedValue());
  JS::RootedString str(cx, JS::ToString(cx, v));
  if (!str) {
    // Unlike number, this drops the exception and leaves failed_ alone; the caller sees only the
    // empty optional and may carry on.
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  return toUtf8(cx, str);
}

std::optional<std::vector<double>> Call::numbers(unsigned i) const {
  if (i >= count()) return std::nullopt;
  return readNumbers(state_->cx, argsOf(args_)[i]);
}

Value Call::arg(unsigned i) const {
  if (i >= count()) return state_->make(JS::UndefinedValue());
  return state_->make(argsOf(args_)[i]);
}

void Call::returnUndefined() {
  argsOf(args_).rval().setUndefined();
}
void Call::returnNull() {
  argsOf(args_).rval().setNull();
}
void Call::returnNumber(double v) {
  argsOf(args_).rval().setNumber(v);
}
void Call::returnBool(bool v) {
  argsOf(args_).rval().setBoolean(v);
}

void Call::returnText(std::string_view v) {
  JSString* s = newString(state_->cx, v);
  if (!s) {
    failed_ = true;
    return;
  }
  argsOf(args_).rval().setString(s);
}

void Call::returnNumbers(const std::vector<double>& v) {
  // Wrapped as a field to share setField's array building, which never reads the name.
  Field f{"", v};
  if (!setField(state_->cx, f, argsOf(args_).rval())) failed_ = true;
}

void Call::returnObject(const std::vector<Field>& fields) {
  JSContext* cx = state_->cx;
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj) {
    failed_ = true;
    return;
  }
  JS::RootedValue v(cx);
  for (const Field& f : fields) {
    // The object reaches the result slot only after the last field, so a failure midway never
    // returns a half-filled one.
    if (!setField(cx, f, &v) || !JS_DefineProperty(cx, obj, f.name.c_str(), v, JSPROP_ENUMERATE)) {
      failed_ = true;
      return;
    }
  }
  argsOf(args_).rval().setObject(*obj);
}

void Call::returnValue(const Value& v) {
  // A value rooted in another engine state must not enter this one, so it is returned as
  // undefined, as is a value without a slot.
  if (v.slot_ && v.slot_->state == state_)
    argsOf(args_).rval().set(v.slot_->root.get());
  else
    argsOf(args_).rval().setUndefined();
}

// Leaves an exception pending for the script and returns false, so a native can report and give
// its result in one statement.
bool Call::fail(std::string_view message) {
  std::string text = cutUtf8(sanitizeUtf8(message), 255);
  // The message is an argument, never the format.
  JS_ReportErrorUTF8(state_->cx, "%s", text.c_str());
  failed_ = true;
  return false;
}

} // namespace tarn::js
