#include "core/io/json_records.h"

#include "core/model/effect_def.h"
#include "core/model/rig_pin.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace tarn::core {

namespace {

// Every element walked by the upgrades must be an object with a string match.
std::string_view elementMatch(const JsonView& e) {
  return e.at("match").getString();
}

// The target's value, keys and expression become the source's; name, key,
// bounds and modifiers stay.
void takeAnimation(Property& target, const Property& source) {
  target.value = source.value;
  target.keys = source.keys;
  target.expression = source.expression;
  target.expressionEnabled = source.expressionEnabled;
}

// Older files chose one blur axis with a menu; now two amounts and a switch.
void upgradeBlurDimensions(std::int64_t dims, const Property& amount, Property& separate, Property& amountX,
                           Property& amountY) {
  if (dims != 1 && dims != 2) return;
  Property& taker = dims == 1 ? amountX : amountY;
  Property& other = dims == 1 ? amountY : amountX;
  separate.value = true;
  takeAnimation(taker, amount);
  other.value = 0.0;
  other.keys.clear();
}

void upgradeGrid(EffectInstance& e, const JsonView& params) {
  bool hasSize = false;
  std::optional<Property> width;
  std::optional<Property> height;
  for (JsonView p : params) {
    const std::string_view match = elementMatch(p);
    if (match == "grid.size") hasSize = true;
    else if (match == "grid.width") width = propertyFromJson(p);
    else if (match == "grid.height") height = propertyFromJson(p);
  }
  if (hasSize) return;
  for (Property& p : e.params)
    if (p.match == "grid.size") mergeXY(p, width ? &*width : nullptr, height ? &*height : nullptr);
}

void upgradeSwitch(EffectInstance& e, const JsonView& p, std::string_view match) {
  if (match == "displace.resizeLayer") {
    const Property old = propertyFromJson(p);
    const bool* on = std::get_if<bool>(&old.value);
    if (on && *on)
      for (Property& q : e.params)
        if (q.match == "displace.pinning") q.value = std::int64_t{3};
  } else if (match == "blur.dimensions" && e.effect == "tarn.gaussianBlur") {
    const Property old = propertyFromJson(p);
    const std::int64_t* dims = std::get_if<std::int64_t>(&old.value);
    Property* amount = e.param("amount");
    Property* separate = e.param("blur.separate");
    Property* amountX = e.param("blur.amountX");
    Property* amountY = e.param("blur.amountY");
    if (dims && amount && separate && amountX && amountY) {
      const Property source = *amount;
      upgradeBlurDimensions(*dims, source, *separate, *amountX, *amountY);
    }
  }
}

// Older switches upgraded, and rig pins the definition does not list
// added, in one walk of the records: the two touch different parameters.
void upgradeSwitchesAndAddRigPins(EffectInstance& e, const JsonView& params) {
  for (JsonView p : params) {
    const std::string_view match = elementMatch(p);
    upgradeSwitch(e, p, match);
    if (match.starts_with(kRigPinPrefix) && !e.param(match)) e.params.push_back(propertyFromJson(p));
  }
}

// A new instance's parameters at their defaults. Built once per row, with
// texts that last: rows are kept until exit, so their addresses are never
// reused, and each instance then copies its list without allocating a text.
const std::vector<Property>& defaultParams(const EffectDef& def) {
  static std::mutex* const lock = new std::mutex;
  static auto* const lists = new std::unordered_map<const EffectDef*, std::vector<Property>>;
  std::lock_guard guard(*lock);
  auto [it, added] = lists->try_emplace(&def);
  if (added) {
    it->second.reserve(def.params.size());
    for (const ParamDef& d : def.params)
      it->second.push_back(makeProperty(d.match, d.label, d.defaultValue, d.min, d.max));
    makeTextsLasting(it->second);
  }
  return it->second;
}

} // namespace

Json effectToJson(const EffectInstance& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["effect"] = e.effect;
  j["enabled"] = e.enabled;
  j["params"] = propertyListToJson(e.params);
  const EffectDef* def = findEffectDef(e.effect);
  const std::string& label = def ? def->name : e.label;
  if (!label.empty()) j["label"] = label;
  if (!e.name.empty()) j["name"] = e.name;
  return j;
}

EffectInstance effectFromJson(const JsonView& j) {
  EffectInstance e;
  e.id = jsonId(j.at("id"));
  e.effect = j.at("effect").getStringCopy();
  e.enabled = boolMember(j, "enabled", true);
  e.name = stringMember(j, "name", "");
  const JsonView params = j.at("params");
  const EffectDef* def = findEffectDef(e.effect);
  if (!def) {
    // Not installed here: keep what the file says so that saving loses nothing.
    e.label = stringMember(j, "label", "");
    for (JsonView p : params)
      e.params.push_back(propertyFromJson(p));
    return e;
  }
  e.params = defaultParams(*def);
  applyPropertyList(e.params, params);
  if (e.effect == "tarn.grid") upgradeGrid(e, params);
  upgradeSwitchesAndAddRigPins(e, params);
  return e;
}

} // namespace tarn::core
