#pragma once
// The shared argument readers, reply writers and project lookups of the
// script commands. Every failure throws script::Error with the text scripts see.
#include "core/base/value.h"
#include "core/document/document.h"
#include "core/model/project.h"
#include "core/model/property.h"
#include "script/api.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::script {

// ASCII lower case, independent of the locale.
std::string toLower(std::string_view text);
// The two hexadecimal digits at pos as a fraction of 255.
double hexByte(std::string_view text, std::size_t pos);
// "Directional", "Spot", "Point", "Environment".
const std::vector<std::string>& lightTypeNames();
// One entry of layer.properties.
json propertyEntry(const core::Property& p, const char* section, const char* group);

} // namespace tarn::script

namespace tarn::script::detail {

// Seconds scripts may give for a time: beyond this the tick count leaves 64 bits.
inline constexpr double kMaxScriptSeconds = 1e9;

core::ObjectId idArg(const json& args, const char* key);
core::ObjectId optionalIdArg(const json& args, const char* key);
double numberArg(const json& args, const char* key);
double numberArgOr(const json& args, const char* key, double fallback);
// Required seconds, as ticks; "'key' is out of range" beyond kMaxScriptSeconds.
core::Time timeArg(const json& args, const char* key);
core::Time timeArgOr(const json& args, const char* key, core::Time fallback);
bool boolArg(const json& args, const char* key);
std::string textArg(const json& args, const char* key);
std::string textArgOr(const json& args, const char* key, const std::string& fallback);
core::PropertyRef propertyRefArg(const json& args);
// A JSON value as an id (the same checks as idArg), for list elements.
core::ObjectId idFromJson(const json& value, const char* key);
// Items of an "items"/"layers" argument: an array, a single number or null.
std::vector<core::ObjectId> idListFromJson(const json& value, const char* key);

// An integer from a script number inside [lo, hi]; no value when it is not
// finite or lies outside (the caller gives its own range error).
std::optional<std::int32_t> int32In(double v, std::int32_t lo, std::int32_t hi);
// Truncated to an int32 when finite and in range, else no value.
std::optional<std::int32_t> truncatedInt32(double v);

core::Time secondsToTime(double seconds);

core::Color colorFromJson(const json& value);
core::EaseHandle easeFromJson(const json& value);
core::Interpolation interpolationFromName(std::string_view name);
std::string interpolationName(int interpolation);
core::Value valueFromJson(const json& value, core::ValueKind kind,
                          const std::vector<std::string>& menuEntries);
json valueToJson(const core::Value& value);
std::string valueTypeName(core::ValueKind kind);
json keyframeToJson(const core::Keyframe& key);
json colorToJson(const core::Color& c);
json vec2ToJson(double x, double y);
core::Path pathFromJson(const json& value);
std::vector<std::string> menuEntries(const core::PropertyRef& ref);
std::string itemTypeName(const core::Item& item);
json layerToJson(const core::Project& project, core::ObjectId comp, const core::Layer& layer);

// Index of the name in the list ignoring ASCII case; fails listing every name.
std::int64_t indexOfName(const std::vector<std::string>& names, std::string_view name,
                         std::string_view what);
std::string nameOr(const std::string& name, const std::string& fallback);

core::Document& document(Api& api);
Host& host(Api& api);

const core::CompData& requireComp(const core::Project& project, core::ObjectId comp);
const core::Layer& requireLayer(const core::Project& project, core::ObjectId comp,
                                core::ObjectId layer);
const core::EffectInstance& requireEffect(const core::Layer& layer, core::ObjectId effect);
const core::Item& requireItem(const core::Project& project, core::ObjectId item);
const core::Item& requireFootage(const core::Project& project, core::ObjectId item);
const core::Property& requireProperty(const core::Project& project, const core::PropertyRef& ref);

void check(bool ok, const std::string& message);
// Throws `message` with the document's reason for refusing, when it gave one
// (each command starts with no reason; an edit repeated within one command
// calls takeRefusal() before it).
void checkEdit(core::Document& doc, bool ok, const std::string& message);

} // namespace tarn::script::detail
