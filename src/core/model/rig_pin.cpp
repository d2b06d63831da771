/*
 * Creates, counts and filters pin parameters, which sit in the effect's one flat list and are told
 * apart by the number in their key. Which rows show depends on the pin's type and parent at the
 * given time, and for the stay and sway rows also on how many other pins name it as parent.
 */
#include "core/model/rig_pin.h"

#include "core/base/numeric.h"

#include <limits>
#include <set>

namespace tarn::core {

namespace {

// An absent parameter gives an empty optional, leaving the choice of default to the caller.
std::optional<Value> pinValue(const EffectInstance& e, std::int32_t n, std::string_view setting,
                              Time t) {
  const Property* p = e.param(rigPinMatch(n, setting));
  if (!p) return std::nullopt;
  return p->keyframeValueAt(t);
}

// −1 (none) for a missing parent parameter.
double parentOf(const EffectInstance& e, std::int32_t n, Time t) {
  return numberOrDefault(pinValue(e, n, "parent", t), -1);
}

} // namespace

std::vector<Property> rigPinParams(std::int32_t n, Vec2 p, std::int64_t type) {
  std::vector<Property> list;
  for (const ParamDef& d : rigPinParamDefs()) {
    // Template keys are the prefix followed directly by the setting, so cutting off the prefix
    // leaves the bare setting name.
    const std::string_view setting = std::string_view(d.match).substr(kRigPinPrefix.size());
    Property prop = makeProperty(rigPinMatch(n, setting), d.label, d.defaultValue, d.min, d.max);
    if (setting == "position" || setting == "rest")
      prop.value = p;
    else if (setting == "type")
      prop.value = type;
    else if (setting == "parent")
      prop.value = std::int64_t{-1};
    list.push_back(std::move(prop));
  }
  return list;
}

std::int32_t rigPinCount(const EffectInstance& effect) {
  std::int32_t count = 0;
  // Pins may come in any order and leave gaps: pins 0 and 4 alone give 5, so the result is a bound
  // for numbering and not a tally.
  for (const Property& p : effect.params) {
    std::int32_t n = 0;
    std::string_view rest;
    // n + 1 cannot overflow a larger type; pin numbers stop at the 32-bit limit.
    if (parseRigPinMatch(p.match, n, rest) && n >= count)
      count = n == std::numeric_limits<std::int32_t>::max() ? n : n + 1;
  }
  return count;
}

const char* rigPinGroupName(std::string_view key) {
  std::int32_t n = 0;
  std::string_view rest;
  if (!parseRigPinMatch(key, n, rest)) return nullptr;
  // Widening to 64 bits before adding keeps the largest pin number from overflowing.
  return internString("Pin " + std::to_string(std::int64_t{n} + 1));
}

double numberOrDefault(const std::optional<Value>& value, double fallback) {
  if (!value) return fallback;
  if (const double* d = std::get_if<double>(&*value)) return *d;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&*value)) return static_cast<double>(*i);
  if (const bool* b = std::get_if<bool>(&*value)) return *b ? 1.0 : 0.0;
  return fallback;
}

bool isRigPinSettingShown(const EffectInstance& e, std::string_view key, Time t) {
  std::int32_t n = 0;
  std::string_view setting;
  if (!parseRigPinMatch(key, n, setting)) return true;
  if (setting == "rest" || setting == "parent") return false;
  if (setting == "flip") return parentOf(e, n, t) >= 0;
  if (setting == "type" || setting == "position") return true;
  // A pin without a type parameter counts as type 0, Position.
  const std::int64_t ty = saturateToInt64(numberOrDefault(pinValue(e, n, "type", t), 0));
  if (setting == "stay" || setting == "sway" || setting == "swaySpeed") {
    if (ty != 0) return false;
    const bool hasParent = parentOf(e, n, t) >= 0;
    // Walk the parent parameters that exist rather than every number below
    // the pin count: a file may name pin 2,000,000,000.
    std::set<std::int32_t> children;
    for (const Property& p : e.params) {
      std::int32_t j = 0;
      std::string_view rest;
      // Skips a pin that names itself and pins already counted, so a repeated parent key adds one
      // child at most.
      if (!parseRigPinMatch(p.match, j, rest) || rest != "parent" || j == n || children.count(j))
        continue;
      if (saturateToInt64(parentOf(e, j, t)) == n) children.insert(j);
    }
    // A pin in the middle of a chain, with a parent and exactly one child, hides all three rows.
    // With a parent and two children it shows them; with no parent it shows the sway rows but not
    // stay.
    if (hasParent && children.size() == 1) return false;
    return setting == "stay" ? hasParent : true;
  }
  if (setting == "amount") return ty == 1;
  if (setting == "extent") return ty != 0;
  if (setting == "rotation" || setting == "scale") return ty == 2;
  if (setting == "inFront") return ty == 3;
  // Settings not named above stay visible.
  return true;
}

RigState evaluateRig(const EffectInstance&, Time) {
  return RigState{};
}

} // namespace tarn::core
