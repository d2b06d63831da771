#pragma once
// An optional value kept on the heap. The holder is one pointer wide, so a
// record with a large member that is mostly absent stays small to move: a
// composition's layers shift by their size whenever one is inserted above
// thousands of others. Copies are deep; the interface is the part of
// std::optional the records use.
#include <memory>
#include <optional>
#include <utility>

namespace tarn::core {

template <typename T>
class BoxedOptional {
public:
  BoxedOptional() noexcept = default;
  BoxedOptional(std::nullopt_t) noexcept {}
  BoxedOptional(const T& value) : value_(std::make_unique<T>(value)) {}
  BoxedOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
  BoxedOptional(const std::optional<T>& value)
      : value_(value ? std::make_unique<T>(*value) : nullptr) {}
  BoxedOptional(const BoxedOptional& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  ~BoxedOptional() = default;

  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this != &other) assign(other.value_.get());
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  BoxedOptional& operator=(const T& value) {
    assign(&value);
    return *this;
  }
  BoxedOptional& operator=(T&& value) {
    if (value_)
      *value_ = std::move(value);
    else
      value_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  BoxedOptional& operator=(const std::optional<T>& value) {
    assign(value ? &*value : nullptr);
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }
  T& value() {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  void reset() noexcept { value_.reset(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a.value_ == *b.value_);
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }

private:
  void assign(const T* value) {
    if (!value)
      value_.reset();
    else if (value_)
      *value_ = *value;
    else
      value_ = std::make_unique<T>(*value);
  }

  std::unique_ptr<T> value_;
};

} // namespace tarn::core
