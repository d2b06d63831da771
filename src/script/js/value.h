#pragma once
// A JavaScript value held across calls. It keeps the value alive through
// garbage collections until the handle goes; a handle that outlives its
// context becomes undefined instead of dangling.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarn::js {

class Context;
struct ContextState;

enum class Kind { Undefined, Null, Boolean, Number, String, Object, Array, Function, Other };

// The engine-side handle behind a Value (engine_state.h).
struct ValueSlot;

class Value {
public:
  Value() = default;
  ~Value();
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;

  Kind kind() const;
  bool isUndefined() const { return kind() == Kind::Undefined; }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isFunction() const { return kind() == Kind::Function; }

  // The raw number of a number or boolean (1 or 0); NaN for anything else.
  double number() const;
  // JavaScript's truthiness.
  bool truthy() const;
  // JavaScript's conversion to text; no value when the conversion throws
  // (the exception is dropped).
  std::optional<std::string> text() const;
  // The elements of an array whose every element is a number or a boolean
  // with a finite value; no value for anything else.
  std::optional<std::vector<double>> numbers() const;
  // Element count of an array, 0 for anything else.
  std::size_t length() const;

private:
  friend struct ContextState;
  friend class Context;
  friend class Call;
  using Slot = ValueSlot;
  explicit Value(Slot* slot) : slot_(slot) {}
  Slot* slot_release();
  Slot* slot_ = nullptr;
};

} // namespace tarn::js
