#pragma once
// What a library hands back when it may refuse: the value, or the reason it
// could not give one, so the reason reaches whoever asked (a script, a
// notice, the log) instead of a bare "failed".
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tarn::core {

// Why something was refused, in words for the person who asked.
struct Refusal {
  std::string reason;
};

inline Refusal refuse(std::string reason) {
  return Refusal{std::move(reason)};
}

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Refusal refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking a refusal for one throws its reason, so a caller that
  // did not look still fails with words.
  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }

  // The reason of a refusal; empty when there is a value.
  const std::string& reason() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_).reason;
  }

private:
  std::variant<T, Refusal>& checked() {
    if (!ok()) throw std::runtime_error(reason());
    return state_;
  }
  const std::variant<T, Refusal>& checked() const {
    if (!ok()) throw std::runtime_error(reason());
    return state_;
  }

  std::variant<T, Refusal> state_;
};

// Done, or refused with a reason.
template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Refusal refusal) : refusal_(std::move(refusal)), refused_(true) {}

  bool ok() const { return !refused_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return refusal_.reason; }

private:
  Refusal refusal_;
  bool refused_ = false;
};

} // namespace tarn::core
