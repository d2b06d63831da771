#pragma once
// The property value variant and the small geometric records it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::core {

struct Vec2 {
  double x = 0;
  double y = 0;
  bool operator==(const Vec2&) const = default;
};

struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
  // Component-wise ==, so a NaN component makes a colour unequal even to itself.
  bool operator==(const Color&) const = default;
};

// Point, in and out tangents (offsets from the point) and a depth z.
struct PathVertex {
  double x = 0;
  double y = 0;
  double inX = 0;
  double inY = 0;
  double outX = 0;
  double outY = 0;
  double z = 0;
  bool operator==(const PathVertex&) const = default;
};

struct Path {
  std::vector<PathVertex> vertices;
  bool closed = false;
  bool operator==(const Path&) const = default;
};

// The index of each alternative is stored in files and compared throughout
// the system: never reorder.
enum class ValueKind : std::int32_t { Float = 0, Vec2 = 1, Color = 2, Bool = 3, Enum = 4, String = 5, Path = 6 };

using Value = std::variant<double, Vec2, Color, bool, std::int64_t, std::string, Path>;

inline ValueKind valueKind(const Value& v) { return static_cast<ValueKind>(v.index()); }

std::string_view valueKindName(ValueKind kind);
std::optional<ValueKind> valueKindFromName(std::string_view name);

// False when any number the value holds is NaN or infinite: such a number
// cannot be written to a file and read back.
bool isFiniteValue(const Value& v);

// a + (b − a)·t per component, t unclamped; kinds that cannot be mixed (and
// values of different kinds) give a copy of a.
Value mixValues(const Value& a, const Value& b, double t);
// (b − a)·scale for numbers, points and colours; empty for any other pair.
std::optional<Value> valueDelta(const Value& a, const Value& b, double scale);

} // namespace tarn::core
