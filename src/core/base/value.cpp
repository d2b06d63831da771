/*
 * Names, checks, blends and subtracts property values according to the alternative the variant
 * holds. Blending and subtraction first require both values to hold the same alternative, which is
 * what lets them call std::get on either without a throw. Kinds without arithmetic fall to the
 * default cases, where a blend keeps its first value and a difference is empty.
 */
#include "core/base/value.h"

#include <array>
#include <cmath>
#include <initializer_list>

namespace tarn::core {

namespace {

// Indexed by the number of the ValueKind, so the order must match the enum.
constexpr std::array<std::string_view, 7> kKindNames = {"float", "vec2", "color", "bool", "enum", "string", "path"};

// Outside 0 to 1 this extrapolates: from 10 to 20 at t = 1.5 gives 25.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Vertices pair up by index, so paths that differ in vertex count or in being closed cannot be
// blended and give a.
Path mixPaths(const Path& a, const Path& b, double t) {
  if (a.vertices.size() != b.vertices.size() || a.closed != b.closed) return a;
  Path out = a;
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    const PathVertex& p = a.vertices[i];
    const PathVertex& q = b.vertices[i];
    // Filled by position: the order must follow the members of PathVertex.
    out.vertices[i] = {lerp(p.x, q.x, t),       lerp(p.y, q.y, t),       lerp(p.inX, q.inX, t), lerp(p.inY, q.inY, t),
                       lerp(p.outX, q.outX, t), lerp(p.outY, q.outY, t), lerp(p.z, q.z, t)};
  }
  return out;
}

} // namespace

std::string_view valueKindName(ValueKind kind) {
  auto i = static_cast<std::size_t>(kind);
  // A number outside the enum reads as "float"; a negative one becomes a huge index and takes the
  // same way.
  return i < kKindNames.size() ? kKindNames[i] : kKindNames[0];
}

std::optional<ValueKind> valueKindFromName(std::string_view name) {
  // Every property record names its kind, so one probe by length and first
  // letter replaces a walk of the names.
  auto is = [name](ValueKind kind) -> std::optional<ValueKind> {
    // The switch only picks a candidate; this full comparison decides, so "bolt" probes "bool" and
    // is rejected.
    if (name == kKindNames[static_cast<std::size_t>(kind)]) return kind;
    return std::nullopt;
  };
  // A new kind needs a branch here as well as a name in the table. Empty names reach the default,
  // so name[0] is read only when a character exists.
  switch (name.size()) {
  case 4:
    switch (name[0]) {
    case 'v':
      return is(ValueKind::Vec2);
    case 'b':
      return is(ValueKind::Bool);
    case 'e':
      return is(ValueKind::Enum);
    case 'p':
      return is(ValueKind::Path);
    default:
      return std::nullopt;
    }
  case 5:
    return name[0] == 'f' ? is(ValueKind::Float) : is(ValueKind::Color);
  case 6:
    return is(ValueKind::String);
  default:
    return std::nullopt;
  }
}

bool isFiniteValue(const Value& v) {
  auto finite = [](std::initializer_list<double> list) {
    for (double d : list)
      if (!std::isfinite(d)) return false;
    return true;
  };
  if (const double* d = std::get_if<double>(&v)) return finite({*d});
  if (const Vec2* p = std::get_if<Vec2>(&v)) return finite({p->x, p->y});
  if (const Color* c = std::get_if<Color>(&v)) return finite({c->r, c->g, c->b, c->a});
  if (const Path* path = std::get_if<Path>(&v)) {
    for (const PathVertex& q : path->vertices)
      if (!finite({q.x, q.y, q.inX, q.inY, q.outX, q.outY, q.z})) return false;
  }
  // Bools, enums and strings hold no floating-point number, so they pass, as does a path without
  // vertices.
  return true;
}

Value mixValues(const Value& a, const Value& b, double t) {
  if (a.index() != b.index()) return a;
  switch (valueKind(a)) {
  case ValueKind::Float:
    return lerp(std::get<double>(a), std::get<double>(b), t);
  case ValueKind::Vec2: {
    const auto& p = std::get<Vec2>(a);
    const auto& q = std::get<Vec2>(b);
    return Vec2{lerp(p.x, q.x, t), lerp(p.y, q.y, t)};
  }
  case ValueKind::Color: {
    const auto& p = std::get<Color>(a);
    const auto& q = std::get<Color>(b);
    return Color{lerp(p.r, q.r, t), lerp(p.g, q.g, t), lerp(p.b, q.b, t), lerp(p.a, q.a, t)};
  }
  case ValueKind::Path:
    return mixPaths(std::get<Path>(a), std::get<Path>(b), t);
  // Bool, enum and string hold the first value for every t, even at t = 1.
  default:
    return a;
  }
}

// With a = 2, b = 5 and scale = 10 the result is 30. Paths give nothing here, although mixValues
// can blend them.
std::optional<Value> valueDelta(const Value& a, const Value& b, double scale) {
  if (a.index() != b.index()) return std::nullopt;
  switch (valueKind(a)) {
  case ValueKind::Float:
    return Value((std::get<double>(b) - std::get<double>(a)) * scale);
  case ValueKind::Vec2: {
    const auto& p = std::get<Vec2>(a);
    const auto& q = std::get<Vec2>(b);
    return Value(Vec2{(q.x - p.x) * scale, (q.y - p.y) * scale});
  }
  case ValueKind::Color: {
    const auto& p = std::get<Color>(a);
    const auto& q = std::get<Color>(b);
    return Value(Color{(q.r - p.r) * scale, (q.g - p.g) * scale, (q.b - p.b) * scale, (q.a - p.a) * scale});
  }
  default:
    return std::nullopt;
  }
}

} // namespace tarn::core
