/*
 * Answers questions about effect instances and parameter keys by joining the layer's records with
 * the registered definitions, asking rig pins separately because they are made per instance.
 */
#include "core/model/effect_queries.h"

#include "core/base/material_keys.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/rig_pin.h"

namespace tarn::core {

std::string effectDisplayName(const EffectInstance& instance) {
  if (!instance.name.empty()) return instance.name;
  if (const EffectDef* def = findEffectDef(instance.effect)) return def->name;
  if (!instance.label.empty()) return instance.label;
  return instance.effect;
}

const char* paramGroup(std::string_view match) {
  // Pins are asked first because their group name depends on the pin number in the key, which a
  // shared template cannot hold.
  if (findRigPinParamDef(match) != nullptr) return rigPinGroupName(match);
  const ParamDef* def = findParamDef(match);
  return def != nullptr ? def->group : nullptr;
}

bool isUnanimatable(std::string_view match) {
  if (match == keys::materialSurface || match == edgeMaterialMatch("surface")) return true;
  if (isMaterialLayerProperty(match)) return true;
  std::int32_t slot = 0;
  std::string_view rest;
  // Only the "base" setting of a material slot is refused here; other slot settings go on to the
  // checks below.
  if (splitSlotMatch(match, slot, rest) && rest == "base") return true;
  for (std::string_view prefix : {"time.", "captions.", "markers.", "autocut.", "voiceover."})
    if (match.substr(0, prefix.size()) == prefix) return true;
  if (match == "voice.model") return true;
  return isPhysicsLinkProperty(match);
}

EffectInstance* findEffectByMatch(Layer& layer, std::string_view match, ObjectId id,
                                  bool enabledOnly) {
  // Effects are tried in layer order, so with id 0 the first match wins.
  for (EffectInstance& e : layer.effects)
    if (e.effect == match && (id == 0 || e.id == id) && (!enabledOnly || e.enabled)) return &e;
  return nullptr;
}

const EffectInstance* findEffectByMatch(const Layer& layer, std::string_view match, ObjectId id,
                                        bool enabledOnly) {
  // The cast only reuses the search, which writes nothing, and the result is const again.
  return findEffectByMatch(const_cast<Layer&>(layer), match, id, enabledOnly);
}

} // namespace tarn::core
