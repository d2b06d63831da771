#pragma once
// Animated properties: the property record, its keyframes and modifiers, and
// the evaluation of keyed values at a time with the ease solver.
#include "core/base/shared_text.h"
#include "core/base/time.h"
#include "core/base/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// A control point of the unit ease square: x is the time fraction (clamped
// to 0 … 1 wherever used), y the value fraction (never clamped, so eases may
// overshoot).
struct EaseHandle {
  double x = 0;
  double y = 0;
  bool operator==(const EaseHandle&) const = default;
};

// Interpolation of the segment leaving a keyframe. Stored in files: never
// renumber.
enum class Interpolation : std::int32_t { Linear = 0, Hold = 1, Bezier = 2 };

std::string_view interpolationName(Interpolation i);
std::optional<Interpolation> interpolationFromName(std::string_view name);

inline constexpr EaseHandle kDefaultEaseIn{2.0 / 3.0, 2.0 / 3.0};
inline constexpr EaseHandle kDefaultEaseOut{1.0 / 3.0, 1.0 / 3.0};

struct Keyframe {
  Time t = 0;
  Value v;
  Interpolation out = Interpolation::Linear;
  EaseHandle easeIn = kDefaultEaseIn;   // second control point of the segment ending here
  EaseHandle easeOut = kDefaultEaseOut; // first control point of the segment starting here
  bool operator==(const Keyframe&) const = default;
};

struct Property;

struct Modifier {
  std::string type;
  bool enabled = true;
  std::vector<Property> settings;

  // The first setting whose key equals `key` exactly.
  Property* setting(std::string_view key);
  const Property* setting(std::string_view key) const;

  bool operator==(const Modifier&) const;
};

struct Property {
  SharedText match;
  SharedText name;
  Value value;
  std::vector<Keyframe> keys; // sorted by t, strictly increasing
  std::optional<double> min;
  std::optional<double> max;
  std::string expression;
  bool expressionEnabled = true;
  std::vector<Modifier> modifiers;

  // Static value and keyframes only (no expression, no modifiers).
  Value keyframeValueAt(Time t) const;
  // Rate of change of the keyed value per second; empty for kinds without a
  // difference (bool, enum, text, path).
  std::optional<Value> velocityAt(Time t) const;
  Value clampToRange(const Value& v) const;
  // Replaces the value of the key at exactly t, or inserts a linear key there.
  void setKeyAt(Time t, Value v);
  Keyframe* findKey(Time t);
  const Keyframe* findKey(Time t) const;
  bool hasActiveModifier() const;
  // Keys or an expression on the property or on any setting of any of its
  // modifiers (one level deep), enabled or not.
  bool isAnimated() const;
  // Moves every key, and every key of its modifiers' settings, by the
  // offset. False, with nothing moved, when a key would leave the range of
  // Time (the keys would fall out of order).
  [[nodiscard]] bool shiftKeys(Time offset);

  bool operator==(const Property&) const = default;
};

// Ease of a segment whose control points are a and b, at time fraction x.
double bezierEase(EaseHandle a, EaseHandle b, double x);
// Slope dy/dx of that ease; a vertical tangent gives ±1e6, never infinity.
double easeSlope(EaseHandle a, EaseHandle b, double x);
// Curve parameter at which the ease's time coordinate equals x.
double solveBezierX(double x1, double x2, double x);
// One-number ease used by layer fades; curve in −1 … 1, positive starts slowly.
double curveEase(double x, double curve);

// A property with the given key, name and value and no animation.
Property makeProperty(SharedText match, SharedText name, Value value,
                      std::optional<double> min = std::nullopt,
                      std::optional<double> max = std::nullopt);

// Makes the keys and names of a list built from fixed tables last until exit,
// so the copies of the list that every layer takes share them uncounted.
void makeTextsLasting(std::vector<Property>& list);

// First property with exactly that key in a list, null when absent.
Property* findIn(std::vector<Property>& list, std::string_view key);
const Property* findIn(const std::vector<Property>& list, std::string_view key);

} // namespace tarn::core
