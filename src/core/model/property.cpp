/*
 * Evaluates keyed values. For a time inside the keys, a binary search finds the two neighbouring
 * keys, the time becomes a fraction of their segment, the ease solver bends that fraction, and the
 * two values are mixed; velocity takes the same path with the slope of the ease. The searches need
 * keys in strictly increasing time order, which inserting and shifting preserve. The remaining
 * functions look up properties by key and walk the settings nested in modifiers.
 */
#include "core/model/property.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

// Indexed by the enum's stored number, so the order must stay Linear 0, Hold 1, Bezier 2; both
// name functions depend on it.
constexpr std::string_view kInterpolationNames[] = {"linear", "hold", "bezier"};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The unit cubic from 0 to 1 with inner control values p1 and p2.
double cubic(double p1, double p2, double s) {
  const double r = 1.0 - s;
  // The first control value is 0, so its term drops out. With p1 = 1/3 and p2 = 2/3 the result is
  // s itself: at 0.5, 0.125 + 0.25 + 0.125 = 0.5.
  return 3.0 * r * r * s * p1 + 3.0 * r * s * s * p2 + s * s * s;
}

double cubicSlope(double p1, double p2, double s) {
  const double r = 1.0 - s;
  return 3.0 * r * r * p1 + 6.0 * r * s * (p2 - p1) + 3.0 * s * s * (1.0 - p2);
}

// Key times come from files and may lie far apart: subtract in double so no
// pair of times overflows.
double ticksBetween(Time a, Time b) { return static_cast<double>(b) - static_cast<double>(a); }

} // namespace

std::string_view interpolationName(Interpolation i) {
  // A negative number turns into a huge unsigned one, so the single comparison catches both ends
  // and falls back to "linear".
  const auto index = static_cast<std::size_t>(i);
  return index < std::size(kInterpolationNames) ? kInterpolationNames[index] : kInterpolationNames[0];
}

std::optional<Interpolation> interpolationFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kInterpolationNames); ++i)
    if (kInterpolationNames[i] == name) return static_cast<Interpolation>(i);
  return std::nullopt;
}

Property* Modifier::setting(std::string_view key) { return findIn(settings, key); }
const Property* Modifier::setting(std::string_view key) const { return findIn(settings, key); }

// Defined here because comparing settings needs the complete Property, which the header declares
// only after Modifier.
bool Modifier::operator==(const Modifier& o) const {
  return type == o.type && enabled == o.enabled && settings == o.settings;
}

// Newton's method starting from s = x, which is already exact for the default handles. Bisection
// takes over when the slope is too flat or eight steps were not enough. Expects x within 0 … 1;
// both callers clamp it first.
double solveBezierX(double x1, double x2, double x) {
  x1 = clamp01(x1);
  x2 = clamp01(x2);
  double s = x;
  for (int i = 0; i < 8; ++i) {
    const double err = cubic(x1, x2, s) - x;
    if (std::fabs(err) < 1e-9) return s;
    const double d = cubicSlope(x1, x2, s);
    // Dividing by a slope this small would throw s far off.
    if (std::fabs(d) < 1e-6) break;
    s = clamp01(s - err / d);
  }
  // Newton stalled on a flat stretch of the time curve: bisection always
  // converges because the time curve is monotone for handles inside 0 … 1.
  double lo = 0.0;
  double hi = 1.0;
  s = x;
  // Each round halves the bracket, and the first probe reuses x as the guess.
  for (int i = 0; i < 60; ++i) {
    const double b = cubic(x1, x2, s);
    if (std::fabs(b - x) < 1e-10) break;
    if (b < x)
      lo = s;
    else
      hi = s;
    s = (lo + hi) / 2.0;
  }
  return s;
}

double bezierEase(EaseHandle a, EaseHandle b, double x) {
  x = clamp01(x);
  const double s = solveBezierX(a.x, b.x, x);
  // Only time handles are clamped, so the result can pass 1: handles (1/3, 1.5) and (2/3, 1) give
  // 1.0625 at x = 0.5.
  return cubic(a.y, b.y, s);
}

double easeSlope(EaseHandle a, EaseHandle b, double x) {
  const double ax = clamp01(a.x);
  const double bx = clamp01(b.x);
  const double s = solveBezierX(ax, bx, clamp01(x));
  // Both slopes are taken with respect to the curve parameter; their quotient is dy/dx.
  const double dx = cubicSlope(ax, bx, s);
  const double dy = cubicSlope(a.y, b.y, s);
  if (std::fabs(dx) < 1e-9) {
    if (std::fabs(dy) < 1e-9) return 0.0;
    return dy > 0 ? 1'000'000.0 : -1'000'000.0;
  }
  return dy / dx;
}

double curveEase(double x, double curve) {
  x = clamp01(x);
  // A NaN curve (from a damaged file) is read as no curve rather than
  // poisoning the fade.
  const double c = std::isnan(curve) ? 0.0 : std::clamp(curve, -1.0, 1.0) / 3.0;
  if (c == 0.0) return x;
  // Handles at 1/3 and 2/3 keep time linear, so only the values bend. At x = 0.5, curve 1 gives
  // 0.25 and curve −1 gives 0.75.
  return bezierEase({1.0 / 3.0, 1.0 / 3.0 - c}, {2.0 / 3.0, 2.0 / 3.0 - c}, x);
}

Value Property::keyframeValueAt(Time t) const {
  if (keys.empty()) return value;
  if (t <= keys.front().t) return keys.front().v;
  if (t >= keys.back().t) return keys.back().v;
  // First key later than t. The returns above leave t strictly between the end keys, so both
  // neighbours exist. Exactly on a key, that key is prev and its own interpolation applies.
  const auto next = std::upper_bound(keys.begin(), keys.end(), t,
                                     [](Time time, const Keyframe& k) { return time < k.t; });
  const auto prev = next - 1;
  if (prev->out == Interpolation::Hold) return prev->v;
  double x = ticksBetween(prev->t, t) / ticksBetween(prev->t, next->t);
  if (prev->out == Interpolation::Bezier) x = bezierEase(prev->easeOut, next->easeIn, x);
  return mixValues(prev->v, next->v, x);
}

std::optional<Value> Property::velocityAt(Time t) const {
  // Scaling a difference by 0 yields a zero of the property's own kind, or nothing for kinds
  // without a difference.
  auto zero = valueDelta(value, value, 0.0);
  if (!zero) return std::nullopt;
  if (keys.size() < 2 || t <= keys.front().t || t > keys.back().t) return zero;
  // Unlike keyframeValueAt, a time exactly on a key belongs to the segment ending there: with keys
  // at 0, 10 and 20, t = 10 uses 0 to 10. Hence the last key still has a velocity while the first
  // has none.
  const auto next = std::lower_bound(keys.begin(), keys.end(), t,
                                     [](const Keyframe& k, Time time) { return k.t < time; });
  const auto prev = next - 1;
  if (prev->out == Interpolation::Hold) return zero;
  const double span = ticksBetween(prev->t, next->t);
  double d = 1.0;
  if (prev->out == Interpolation::Bezier) d = easeSlope(prev->easeOut, next->easeIn, ticksBetween(prev->t, t) / span);
  // d is per whole segment; dividing by the span in seconds makes it per second. A linear segment
  // of 2 s gives the factor 0.5.
  auto delta = valueDelta(prev->v, next->v, d / (span / static_cast<double>(kTicksPerSecond)));
  // Keys of another kind than the static value have no difference: no motion.
  return delta ? delta : zero;
}

Value Property::clampToRange(const Value& v) const {
  // The maximum is applied last, so it wins if the bounds cross.
  auto clampOne = [this](double x) {
    if (min && x < *min) x = *min;
    if (max && x > *max) x = *max;
    return x;
  };
  if (const double* d = std::get_if<double>(&v)) return clampOne(*d);
  if (const Vec2* p = std::get_if<Vec2>(&v)) return Vec2{clampOne(p->x), clampOne(p->y)};
  return v;
}

void Property::setKeyAt(Time t, Value v) {
  auto it = std::lower_bound(keys.begin(), keys.end(), t, [](const Keyframe& k, Time time) { return k.t < time; });
  if (it != keys.end() && it->t == t) {
    // Only the value changes; the key keeps its interpolation and ease handles.
    it->v = std::move(v);
    return;
  }
  // Inserting before the first later key keeps the order, but may invalidate pointers obtained
  // from findKey.
  keys.insert(it, Keyframe{t, std::move(v)});
}

Keyframe* Property::findKey(Time t) {
  return const_cast<Keyframe*>(static_cast<const Property*>(this)->findKey(t));
}

const Keyframe* Property::findKey(Time t) const {
  auto it = std::lower_bound(keys.begin(), keys.end(), t, [](const Keyframe& k, Time time) { return k.t < time; });
  return it != keys.end() && it->t == t ? &*it : nullptr;
}

bool Property::hasActiveModifier() const {
  return std::any_of(modifiers.begin(), modifiers.end(), [](const Modifier& m) { return m.enabled; });
}

bool Property::isAnimated() const {
  if (!keys.empty() || !expression.empty()) return true;
  for (const Modifier& m : modifiers)
    for (const Property& s : m.settings)
      if (!s.keys.empty() || !s.expression.empty()) return true;
  return false;
}

// The value is stored as given, without being clamped to min and max.
Property makeProperty(SharedText match, SharedText name, Value value, std::optional<double> min,
                      std::optional<double> max) {
  Property p;
  p.match = std::move(match);
  p.name = std::move(name);
  p.value = std::move(value);
  p.min = min;
  p.max = max;
  return p;
}

void makeTextsLasting(std::vector<Property>& list) {
  for (Property& p : list) {
    p.match = SharedText::lasting(p.match);
    p.name = SharedText::lasting(p.name);
    for (Modifier& m : p.modifiers)
      makeTextsLasting(m.settings);
  }
}

// The pointer refers into the list, so it lasts only until the list reallocates or the element
// moves.
Property* findIn(std::vector<Property>& list, std::string_view key) {
  for (Property& p : list)
    if (p.match == key) return &p;
  return nullptr;
}

const Property* findIn(const std::vector<Property>& list, std::string_view key) {
  for (const Property& p : list)
    if (p.match == key) return &p;
  return nullptr;
}

namespace {

// Tests the whole tree, nested settings included, before anything moves, so a failure deep inside
// cannot leave a half-shifted property.
bool keysShiftable(const Property& p, Time offset) {
  for (const Keyframe& k : p.keys)
    if (!addTimes(k.t, offset)) return false;
  for (const Modifier& m : p.modifiers)
    for (const Property& s : m.settings)
      if (!keysShiftable(s, offset)) return false;
  return true;
}

// Adds without checking for overflow, so keysShiftable must have accepted the same offset first.
// One common offset keeps the keys' order and spacing.
void shiftAll(Property& p, Time offset) {
  for (Keyframe& k : p.keys)
    k.t += offset;
  for (Modifier& m : p.modifiers)
    for (Property& s : m.settings)
      shiftAll(s, offset);
}

} // namespace

bool Property::shiftKeys(Time offset) {
  if (!keysShiftable(*this, offset)) return false;
  shiftAll(*this, offset);
  return true;
}

} // namespace tarn::core
