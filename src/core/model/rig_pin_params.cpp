/*
 * Holds the pin parameter templates and the key format that ties them to numbered pins. Template
 * keys carry no number, so findRigPinParamDef parses a real key and compares what follows the
 * number. rigPinMatch writes the format that parseRigPinMatch reads, so the two must change
 * together.
 */
#include "core/model/effect_def.h"

#include <limits>

namespace tarn::core {

namespace {

// A limit left out means the value is unbounded on that side.
ParamDef pinTemplate(const char* setting, const char* label, Value def,
                     std::optional<double> min = std::nullopt,
                     std::optional<double> max = std::nullopt, const char* suffix = nullptr) {
  ParamDef d;
  d.match = std::string(kRigPinPrefix) + setting;
  d.label = label;
  d.defaultValue = std::move(def);
  d.min = min;
  d.max = max;
  d.suffix = suffix;
  return d;
}

} // namespace

const std::vector<ParamDef>& rigPinParamDefs() {
  // Built once on the first call and never changed, so pointers from findRigPinParamDef stay valid
  // until exit.
  static const std::vector<ParamDef> defs = [] {
    std::vector<ParamDef> d;
    ParamDef type = pinTemplate("type", "Type", std::int64_t{0});
    // The order must follow RigPinType, because the stored value is the menu position.
    type.menu = {"Position", "Starch", "Bend", "Overlap"};
    d.push_back(type);
    ParamDef position = pinTemplate("position", "Position", Vec2{0, 0});
    position.layerPoint = true;
    d.push_back(position);
    ParamDef rest = pinTemplate("rest", "Rest", Vec2{0, 0});
    rest.layerPoint = true;
    d.push_back(rest);
    d.push_back(pinTemplate("amount", "Amount", 50.0, 0.0, 100.0, " %"));
    d.push_back(pinTemplate("extent", "Extent", 60.0, 1.0, std::nullopt, " px"));
    d.push_back(pinTemplate("rotation", "Rotation", 0.0, std::nullopt, std::nullopt, "\xC2\xB0"));
    d.push_back(pinTemplate("scale", "Scale", 100.0, 1.0, std::nullopt, " %"));
    d.push_back(pinTemplate("inFront", "In Front", 50.0, -100.0, 100.0, " %"));
    // Pin numbers start at 0, so −1 can stand for no parent.
    d.push_back(pinTemplate("parent", "Parent", std::int64_t{-1}));
    d.push_back(pinTemplate("flip", "Flip Bend", false));
    d.push_back(pinTemplate("stay", "Stay in Place", false));
    d.push_back(pinTemplate("sway", "Sway", 0.0, 0.0, 500.0, " px"));
    d.push_back(pinTemplate("swaySpeed", "Sway Speed", 1.0, 0.0, 20.0));
    return d;
  }();
  return defs;
}

// The number is not checked: a negative one yields a key that parseRigPinMatch refuses.
std::string rigPinMatch(std::int32_t n, std::string_view setting) {
  std::string key(kRigPinPrefix);
  key += std::to_string(n);
  key += '.';
  key += setting;
  return key;
}

// Writes n and rest only on success. "rig.pin.12.amount" gives 12 and "amount"; rest may be empty
// and is a view into key, so it must not outlive the key's text.
bool parseRigPinMatch(std::string_view key, std::int32_t& n, std::string_view& rest) {
  if (key.size() <= kRigPinPrefix.size() || key.substr(0, kRigPinPrefix.size()) != kRigPinPrefix)
    return false;
  const auto dot = key.find('.', kRigPinPrefix.size());
  if (dot == std::string_view::npos) return false;
  std::string_view number = key.substr(kRigPinPrefix.size(), dot - kRigPinPrefix.size());
  if (number.empty()) return false;
  const bool negative = number.front() == '-';
  if (negative) number.remove_prefix(1);
  if (number.empty()) return false;
  std::int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Testing after each digit stops a long number before the 64-bit value can overflow. One past
    // the limit gets through here and is refused below.
    if (value > std::numeric_limits<std::int32_t>::max() + std::int64_t{1}) return false;
  }
  if (negative) value = -value;
  // "-0" reads as 0; every other negative number, and anything beyond 32 bits, is refused.
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) return false;
  n = static_cast<std::int32_t>(value);
  rest = key.substr(dot + 1);
  return true;
}

const ParamDef* findRigPinParamDef(std::string_view key) {
  std::int32_t n = 0;
  std::string_view rest;
  if (!parseRigPinMatch(key, n, rest)) return nullptr;
  // Pins share templates, so the same setting on pin 0 and pin 7 finds the same entry.
  for (const ParamDef& d : rigPinParamDefs())
    if (std::string_view(d.match).substr(kRigPinPrefix.size()) == rest) return &d;
  return nullptr;
}

} // namespace tarn::core
