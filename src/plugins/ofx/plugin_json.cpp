/*
 * Converts plug-in description records to a JSON array and back. Writing builds one object per
 * record with nested arrays for parameters and clips; reading looks up the same keys through small
 * helpers that leave a field at its default when its key is absent. Text that is nested too
 * deeply, does not parse or is not an array gives an empty list, while a wrong type inside the
 * array throws out of the whole read, so no partial list is returned. Writer and reader share no
 * key table: a key added to one side has to be added to the other.
 */
#include "plugins/ofx/plugin_json.h"

#include "core/base/json_depth.h"
#include "core/base/numeric.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include <limits>

namespace tarn::ofx {

using nlohmann::json;

namespace {

json clipJson(const ClipInfo& c) {
  return {{"name", c.name}, {"label", c.label}, {"optional", c.optional}, {"mask", c.mask}};
}

json paramJson(const ParamInfo& p) {
  return {{"name", p.name},
          {"type", p.type},
          {"label", p.label},
          {"hint", p.hint},
          {"group", p.group},
          {"secret", p.secret},
          {"defaults", p.defaults},
          {"defaultText", p.defaultText},
          {"min", p.min},
          {"max", p.max},
          {"displayMin", p.displayMin},
          {"displayMax", p.displayMax},
          {"digits", p.digits},
          {"increment", p.increment},
          {"options", p.options},
          {"enumValues", p.enumValues},
          {"choiceOrder", p.choiceOrder},
          {"doubleType", p.doubleType},
          {"normalisedDefault", p.normalisedDefault},
          {"animates", p.animates}};
}

json pluginJson(const PluginInfo& r) {
  // Both start as arrays, not as default json values, so a record without clips writes [] and not
  // null, which readPlugin would reject.
  json clips = json::array(), params = json::array();
  for (const ClipInfo& c : r.clips)
    clips.push_back(clipJson(c));
  for (const ParamInfo& p : r.params)
    params.push_back(paramJson(p));
  return {{"binary", r.binary},
          {"index", r.index},
          {"id", r.id},
          {"label", r.label},
          {"grouping", r.grouping},
          {"description", r.description},
          {"versionMajor", r.versionMajor},
          {"versionMinor", r.versionMinor},
          {"context", r.context},
          {"cuda", r.cuda},
          {"openCL", r.openCL},
          {"metal", r.metal},
          {"multiResolution", r.multiResolution},
          {"temporal", r.temporal},
          {"tiles", r.tiles},
          {"pixelDepths", r.pixelDepths},
          {"params", std::move(params)},
          {"clips", std::move(clips)},
          {"error", r.error}};
}

// Reads `key` of `object` into `out` when present; a value of another type
// throws.
template <typename T> void take(const json& object, const char* key, T& out) {
  // The library's find returns end() for a value that is not an object, so without requireObject a
  // stray number would pass as a record full of defaults.
  const auto found = object.find(key);
  if (found != object.end()) found->get_to(out);
}

// A number that may have been written as null (NaN or an infinity).
void takeNumber(const json& object, const char* key, double& out) {
  const auto found = object.find(key);
  if (found != object.end() && !found->is_null()) found->get_to(out);
}

// A null keeps its place in the list: [0, null, 1] reads as 0, NaN, 1, so later components stay at
// their index. An infinity was also written as null and therefore comes back as NaN.
void takeNumbers(const json& object, const char* key, std::vector<double>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return;
  // Iterating a lone number in this library visits the number itself, so without this check 5
  // would read as the list [5].
  if (!found->is_array())
    throw json::type_error::create(302, std::string("\"") + key + "\" is not an array", &*found);
  // The file's list replaces whatever the new record started with; an absent key returned earlier
  // and keeps it.
  out.clear();
  for (const json& v : *found)
    out.push_back(v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>());
}

// An integer of the file, saturated: a number out of range (1e300 in a
// damaged cache) must not wrap or overflow the conversion.
std::int32_t readInt(const json& v) {
  if (v.is_number_integer()) {
    // The parser stores non-negative integers as unsigned. Capping before the signed conversion
    // matters: 18446744073709551615 would otherwise turn into -1, but is cut to INT64_MAX here and
    // then to 2147483647 below.
    const std::int64_t i =
        v.is_number_unsigned()
            ? std::int64_t(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
            : v.get<std::int64_t>();
    return std::int32_t(std::clamp<std::int64_t>(i, INT32_MIN, INT32_MAX));
  }
  // Reached for numbers with a fraction or exponent, and for integers too long for 64 bits, which
  // the parser turns into doubles.
  if (v.is_number_float()) return core::saturateToInt32(v.get<double>());
  throw json::type_error::create(302, "type must be number, but is " + std::string(v.type_name()),
                                 &v);
}

// Unlike takeNumber, a null is not skipped here: readInt throws for it.
void takeInt(const json& object, const char* key, std::int32_t& out) {
  const auto found = object.find(key);
  if (found != object.end()) out = readInt(*found);
}

void takeInts(const json& object, const char* key, std::vector<std::int32_t>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return;
  out.clear();
  // get_ref throws for a value that is not an array, so no separate check is needed as in
  // takeNumbers.
  for (const json& v : found->get_ref<const json::array_t&>())
    out.push_back(readInt(v));
}

void requireObject(const json& value) {
  if (!value.is_object())
    throw json::type_error::create(
        302, "type must be object, but is " + std::string(value.type_name()), &value);
}

ClipInfo readClip(const json& o) {
  requireObject(o);
  ClipInfo c;
  take(o, "name", c.name);
  take(o, "label", c.label);
  take(o, "optional", c.optional);
  take(o, "mask", c.mask);
  return c;
}

ParamInfo readParam(const json& o) {
  requireObject(o);
  ParamInfo p;
  take(o, "name", p.name);
  take(o, "type", p.type);
  take(o, "label", p.label);
  take(o, "hint", p.hint);
  take(o, "group", p.group);
  take(o, "secret", p.secret);
  // Plain take would throw on the nulls that the writer emits for NaN or infinite entries, so the
  // lists of doubles go through takeNumbers.
  takeNumbers(o, "defaults", p.defaults);
  take(o, "defaultText", p.defaultText);
  takeNumbers(o, "min", p.min);
  takeNumbers(o, "max", p.max);
  takeNumbers(o, "displayMin", p.displayMin);
  takeNumbers(o, "displayMax", p.displayMax);
  takeInt(o, "digits", p.digits);
  takeNumber(o, "increment", p.increment);
  take(o, "options", p.options);
  take(o, "enumValues", p.enumValues);
  takeInts(o, "choiceOrder", p.choiceOrder);
  take(o, "doubleType", p.doubleType);
  take(o, "normalisedDefault", p.normalisedDefault);
  take(o, "animates", p.animates);
  return p;
}

PluginInfo readPlugin(const json& o) {
  requireObject(o);
  PluginInfo r;
  take(o, "binary", r.binary);
  takeInt(o, "index", r.index);
  take(o, "id", r.id);
  take(o, "label", r.label);
  take(o, "grouping", r.grouping);
  take(o, "description", r.description);
  takeInt(o, "versionMajor", r.versionMajor);
  takeInt(o, "versionMinor", r.versionMinor);
  take(o, "context", r.context);
  take(o, "cuda", r.cuda);
  take(o, "openCL", r.openCL);
  take(o, "metal", r.metal);
  take(o, "multiResolution", r.multiResolution);
  take(o, "temporal", r.temporal);
  take(o, "tiles", r.tiles);
  take(o, "pixelDepths", r.pixelDepths);
  if (const auto params = o.find("params"); params != o.end())
    for (const json& p : params->get_ref<const json::array_t&>())
      r.params.push_back(readParam(p));
  if (const auto clips = o.find("clips"); clips != o.end())
    for (const json& c : clips->get_ref<const json::array_t&>())
      r.clips.push_back(readClip(c));
  take(o, "error", r.error);
  return r;
}

} // namespace

std::string writePluginInfos(const std::vector<PluginInfo>& records) {
  json array = json::array();
  for (const PluginInfo& r : records)
    array.push_back(pluginJson(r));
  // Non-ASCII text stays as UTF-8 instead of being escaped; an empty list of records gives an
  // empty array.
  return array.dump(1, ' ', false, json::error_handler_t::strict);
}

std::vector<PluginInfo> readPluginInfos(const std::string& text) {
  // Deeper than any record nests: damaged, and too deep for the parser.
  if (!core::jsonNestingWithin(text)) return {};
  // With exceptions turned off a syntax error yields a discarded value, which is not an array and
  // so ends in the empty result below.
  const json value = json::parse(text, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<PluginInfo> records;
  for (const json& element : value)
    records.push_back(readPlugin(element));
  return records;
}

} // namespace tarn::ofx
