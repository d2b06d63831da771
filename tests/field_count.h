#pragma once
// The number of fields of an aggregate, counted by how many initialisers its
// braces take (a base class counts as one). Coverage tests compare it with
// their tables, so a field added to a record fails them until a row says
// whether it is saved or hashed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace tarn::testing {

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// Converts to any field's type. An optional field is built through its own
// converting constructor, which would otherwise tie with this conversion.
struct AnyField {
  template <class T>
  requires(!IsOptional<T>::value)
  operator T() const; // never called: used in unevaluated braces only
};
} // namespace detail

template <class T, class... Given> constexpr std::size_t fieldCount() {
  static_assert(std::is_aggregate_v<T>);
  if constexpr (requires { T{Given{}..., detail::AnyField{}}; })
    return fieldCount<T, Given..., detail::AnyField>();
  else
    return sizeof...(Given);
}

// Changes a field's value so that it differs from what it held; coverage
// tests add their own overloads for records and bring these in with
// `using tarn::testing::bump`.
inline void bump(double& v) {
  v = v * 1.5 + 0.75;
}
inline void bump(bool& v) {
  v = !v;
}
inline void bump(std::int32_t& v) {
  v += 3;
}
inline void bump(std::int64_t& v) {
  v += 3;
}
inline void bump(std::uint64_t& v) {
  v += 3;
}
inline void bump(std::string& v) {
  v += "+";
}

} // namespace tarn::testing
