/*
 * Reads engine values from C++ through a handle that owns one rooted slot. The readers first test
 * the slot and its state pointer; when either is null they answer as undefined would, without
 * calling the engine. Calls that may work on an object open an Entry first, while the two free
 * helpers rely on their caller having done so. A failure inside the engine is cleared and becomes
 * an ordinary result, so no exception stays pending for the next call.
 */
#include "script/js/value.h"

#include <cmath>
#include <limits>

#include "script/js/engine_state.h"

namespace tarn::js {
// The order of the tests matters: arrays and functions are objects too, so Object is what remains
// once both are ruled out. If the array test itself fails, the value counts as not an array.
Kind kindOf(JSContext* cx, const JS::Value& v) {
  if (v.isUndefined()) return Kind::Undefined;
  if (v.isNull()) return Kind::Null;
  if (v.isBoolean()) return Kind::Boolean;
  if (v.isNumber()) return Kind::Number;
  if (v.isString()) return Kind::String;
  if (!v.isObject()) return Kind::Other;
  JS::RootedObject obj(cx, &v.toObject());
  bool isArray = false;
  if (!JS::IsArrayObject(cx, obj, &isArray)) {
    JS_ClearPendingException(cx);
    isArray = false;
  }
  if (isArray) return Kind::Array;
  if (JS::IsCallable(obj)) return Kind::Function;
  return Kind::Object;
}

// Reads the elements of an array of finite numbers (booleans as 1 and 0).
std::optional<std::vector<double>> readNumbers(JSContext* cx, JS::HandleValue v) {
  if (!v.isObject()) return std::nullopt;
  JS::RootedObject obj(cx, &v.toObject());
  bool isArray = false;
  if (!JS::IsArrayObject(cx, obj, &isArray) || !isArray) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  uint32_t n = 0;
  if (!JS::GetArrayLength(cx, obj, &n)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  std::vector<double> out;
  // The script controls the length, so it only hints at the reservation. After `a.length =
  // 4000000000` a full reservation would ask for 32 GB before one element was read; this asks for
  // 64 doubles.
  out.reserve(std::min<uint32_t>(n, 64));
  JS::RootedValue e(cx);
  for (uint32_t i = 0; i < n; ++i) {
    // Reading an element can run a getter, which may throw. A hole reads as undefined and rejects
    // the whole array: [1, true, 2.5] gives 1, 1, 2.5, but [1, , 2] gives no value.
    if (!JS_GetElement(cx, obj, i, &e)) {
      JS_ClearPendingException(cx);
      return std::nullopt;
    }
    double d;
    if (e.isNumber()) {
      d = e.toNumber();
    } else if (e.isBoolean()) {
      d = e.toBoolean() ? 1.0 : 0.0;
    } else {
      return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    out.push_back(d);
  }
  return out;
}

Value::~Value() {
  if (!slot_) return;
  delete slot_;
}

Value::Value(const Value& other) {
  // The copy gets a slot of its own, rooted in the same context. Taking it out of the temporary
  // that make() returns keeps that temporary's destructor from deleting it. Copying a handle whose
  // context is gone gives an empty one.
  if (other.slot_ && other.slot_->state)
    slot_ = other.slot_->state->make(other.slot_->root.get()).slot_release();
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // After the swap the copy holds the old slot and deletes it on leaving the block.
    Value copy(other);
    std::swap(slot_, copy.slot_);
  }
  return *this;
}

Value::Value(Value&& other) noexcept : slot_(other.slot_) {
  other.slot_ = nullptr;
}

Value& Value::operator=(Value&& other) noexcept {
  // The slot held here so far moves to other and stays rooted until other lets go of it.
  if (this != &other) std::swap(slot_, other.slot_);
  return *this;
}

// Gives up ownership: the caller must store or delete the slot.
Value::Slot* Value::slot_release() {
  Slot* s = slot_;
  slot_ = nullptr;
  return s;
}

Kind Value::kind() const {
  if (!slot_ || !slot_->state) return Kind::Undefined;
  const JS::Value& v = slot_->root.get();
  if (!v.isObject()) return kindOf(slot_->state->cx, v);
  Entry entry(slot_->state);
  return kindOf(slot_->state->cx, v);
}

double Value::number() const {
  if (!slot_ || !slot_->state) return std::numeric_limits<double>::quiet_NaN();
  const JS::Value& v = slot_->root.get();
  // Nothing is converted: the string "5" gives NaN, and so does null, which JavaScript itself
  // would turn into 0.
  if (v.isNumber()) return v.toNumber();
  if (v.isBoolean()) return v.toBoolean() ? 1.0 : 0.0;
  return std::numeric_limits<double>::quiet_NaN();
}

bool Value::truthy() const {
  if (!slot_ || !slot_->state) return false;
  return JS::ToBoolean(slot_->root);
}

std::optional<std::string> Value::text() const {
  if (!slot_ || !slot_->state) return std::string("undefined");
  ContextState* s = slot_->state;
  Entry entry(s);
  // Converting an object can run its script's toString, and a symbol always throws, so failure is
  // an ordinary outcome here.
  JS::RootedString str(s->cx, JS::ToString(s->cx, slot_->root));
  if (!str) {
    JS_ClearPendingException(s->cx);
    return std::nullopt;
  }
  return toUtf8(s->cx, str);
}

std::optional<std::vector<double>> Value::numbers() const {
  if (!slot_ || !slot_->state) return std::nullopt;
  ContextState* s = slot_->state;
  if (!slot_->root.get().isObject()) return std::nullopt;
  Entry entry(s);
  return readNumbers(s->cx, slot_->root);
}

std::size_t Value::length() const {
  if (!slot_ || !slot_->state || !slot_->root.get().isObject()) return 0;
  ContextState* s = slot_->state;
  Entry entry(s);
  JS::RootedObject obj(s->cx, &slot_->root.get().toObject());
  bool isArray = false;
  uint32_t n = 0;
  if (!JS::IsArrayObject(s->cx, obj, &isArray) || !isArray || !JS::GetArrayLength(s->cx, obj, &n)) {
    JS_ClearPendingException(s->cx);
    return 0;
  }
  return n;
}

} // namespace tarn::js
