#pragma once
// The arguments and result of one call of a native function.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "script/js/value.h"

namespace tarn::js {

struct ContextState;

// One member of a plain object handed back by a native.
struct Field {
  std::string name;
  std::variant<double, bool, std::string, std::vector<double>> value;
};

class Call {
public:
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  int magic() const { return magic_; }
  void* opaque() const;
  Context& context() const;

  unsigned count() const;
  Kind kind(unsigned i) const; // Undefined for a missing argument
  // JavaScript's conversion to number; NaN for a missing argument. A throwing
  // conversion marks the call failed.
  double number(unsigned i);
  bool boolean(unsigned i) const;
  // JavaScript's conversion to text; no value when it throws (the exception
  // is dropped).
  std::optional<std::string> text(unsigned i) const;
  std::optional<std::vector<double>> numbers(unsigned i) const;
  Value arg(unsigned i) const;

  void returnUndefined();
  void returnNull();
  void returnNumber(double v);
  void returnBool(bool v);
  void returnText(std::string_view v);
  void returnNumbers(const std::vector<double>& v);
  void returnObject(const std::vector<Field>& fields);
  void returnValue(const Value& v);

  // Throws a plain Error with this message (used as text, never as a format;
  // cut at 255 bytes). The native should return false afterwards.
  bool fail(std::string_view message);
  bool failed() const { return failed_; }

private:
  friend struct ContextState;
  Call(ContextState* state, void* args, int magic) : state_(state), args_(args), magic_(magic) {}
  ContextState* state_;
  void* args_;
  int magic_;
  bool failed_ = false;
};

// A native function: returns false after a failure (see Call::fail).
using NativeFunction = bool (*)(Call& call);

} // namespace tarn::js
