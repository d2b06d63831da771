#pragma once
// The modifier types: their table of settings, how a new modifier is fitted
// to its property, the keys that address settings, the numbered entries of
// the one-frame type and the classification and visibility of settings.
// The operations the project model calls are declared in core/model/scene_hooks.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time.h"
#include "core/model/property.h"

namespace tarn::core {

struct EffectInstance;
struct Layer;
struct Project;

struct ModifierDef {
  std::string type;
  std::string label;
  std::vector<Property> settings; // in display order
  std::int32_t mask = 0;          // 0 by type name; bit 1 numbers, bit 2 points
  std::vector<std::string> pointSettings;
};

inline constexpr std::string_view kTrackerEffect = "tarn.tracker";

bool isModifierType(std::string_view type);
bool isPluginModifier(std::string_view type);

std::string oneFrameKey(std::int64_t n, std::string_view name);
std::int64_t nextOneFrameIndex(const Modifier& modifier);

bool isPointValueSetting(std::string_view name);
bool isZCompanionKey(std::string_view name);
std::string zCompanionKey(std::string_view name);

// transform.positionZ for transform.position, transform.pointOfInterestZ for
// transform.pointOfInterest; empty otherwise. xyPartnerMatch is the reverse.
std::optional<std::string> zPartnerOf(std::string_view match);
std::optional<std::string> xyPartnerMatch(std::string_view match);
// A point property in composition space (1) or layer space (2); 0 otherwise.
int modifierPointSpace(const Property& property);
bool isSpatialPointProperty(const Property& property);

// A setting's keyed value at t as a number (bool as 1 or 0); the fallback
// when missing or of another kind. Neither expressions nor modifiers apply.
double modifierSettingNumber(const Modifier& modifier, std::string_view name, Time t,
                             double fallback);
bool isModifierSettingVisible(const Modifier& modifier, std::string_view setting, Time t);

bool isTrackSourceLayer(const Project& project, ObjectId comp, ObjectId candidate,
                        ObjectId ownLayer, std::string_view propertyMatch);
const EffectInstance* findTrackerEffect(const Layer& layer);

// Appends rows of new types; rows are never removed. Safe while other
// threads read the table: readers keep seeing a complete table.
void addPluginModifierDefs(const std::vector<ModifierDef>& rows);

// Whether the host of a plug-in modifier type has turned that plug-in off:
// the menus then leave the type out. Installed by the plug-in host; false
// while none answers.
using ModifierOffCheck = std::function<bool(std::string_view type)>;
void setModifierOffCheck(ModifierOffCheck check);
bool isModifierOff(std::string_view type);

const std::vector<ModifierDef>& modifierDefs();
const ModifierDef* findModifierDef(std::string_view type);
bool canHaveModifiers(const Property& property);
bool modifierAppliesTo(std::string_view type, const Property& property);
Modifier makeModifier(std::string_view type, const Property& property);

// "match#index/setting": the address of one setting of one modifier.
struct ModifierParamKey {
  std::string match;
  std::int64_t index = 0;
  std::string setting;
};

// A one-frame entry key "oneFrame.<n>.<name>".
struct OneFrameKey {
  std::int64_t n = 0;
  std::string name;
};

std::string modifierParamKey(std::string_view match, std::int64_t index, std::string_view setting);
std::optional<ModifierParamKey> parseModifierParamKey(std::string_view key);
bool isModifierParamKey(std::string_view key);
std::vector<Property> oneFrameParams(std::int64_t n, const Property& property);
std::optional<OneFrameKey> parseOneFrameKey(std::string_view key);
std::vector<std::int64_t> oneFrameIndices(const Modifier& modifier);
bool isModifierValueParam(std::string_view setting);
bool isModifierFrameParam(std::string_view setting);

} // namespace tarn::core
