/*
 * Turns the JSON arguments of script commands into ids, times, colours and property values, and
 * turns project data back into JSON replies. The argument readers look a key up and check what
 * they find, often through a shared converter, as idArg does with idFromJson; what doesn't fit
 * ends in a thrown Error. Property values go in through valueFromJson and out through valueToJson,
 * both steered by the value's kind, with menuEntries supplying the names an Enum may take. The
 * require functions turn a failed lookup into an Error and work from the outside in: comp, then
 * layer, then effect and property. A layer or effect id of 0 in a PropertyRef means there is none.
 */
#include "script/readers.h"

#include "core/base/numeric.h"
#include "core/editing/menus.h"
#include "core/editing/param_menu.h"
#include "core/io/property_record.h"
#include "core/model/effect_queries.h"
#include "core/model/modifier_table.h"
#include "script/host.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::script {

// Only the bytes A to Z change, so UTF-8 text keeps its length and its other letters: two names
// that differ in the case of an accented letter stay different for indexOfName.
std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
const char* const kColorError = "a colour is [r, g, b(, a)] (0..1) or \"#rrggbb\"";

// Gives -1 for anything that is no hexadecimal digit; hexByte relies on that to refuse the pair.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

// Needs both digits inside the text, so pos may be at most size - 2. "80" gives 8 * 16 + 0 = 128,
// and 128 / 255 is about 0.502.
double hexByte(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) throw Error(kColorError);
  int hi = hexDigit(text[pos]);
  int lo = hexDigit(text[pos + 1]);
  if (hi < 0 || lo < 0) throw Error(kColorError);
  return (hi * 16 + lo) / 255.0;
}

const std::vector<std::string>& lightTypeNames() {
  static const std::vector<std::string> names{"Directional", "Spot", "Point", "Environment"};
  return names;
}

} // namespace tarn::script

namespace tarn::script::detail {

namespace {
std::string quoteKey(const char* key, const char* tail) { return std::string("'") + key + "' " + tail; }

// Ids are unsigned in scripts; the project keeps them as signed 64-bit
// numbers, so anything from 2^63 on names nothing that can exist.
constexpr double kIdLimit = 9223372036854775808.0; // 2^63
} // namespace

// The unsigned test has to come first, because the JSON library also counts unsigned numbers as
// integers. An unsigned number above the signed maximum enters that first branch, returns nothing
// there and falls through to the error. Fractions are cut off, so 7.9 names id 7.
core::ObjectId idFromJson(const json& v, const char* key) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<core::ObjectId>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return i;
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // The limit itself is excluded: 2^63 doesn't fit a signed 64-bit number, and casting it would
    // be undefined. NaN and the infinities are stopped by isfinite before the cast.
    if (std::isfinite(d) && d >= 0 && d < kIdLimit) return static_cast<core::ObjectId>(d);
  }
  throw Error(quoteKey(key, "must be an id"));
}

core::ObjectId idArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) throw Error(quoteKey(key, "must be an id"));
  return idFromJson(*it, key);
}

// A missing key and an explicit null both give 0, the value that requireProperty and menuEntries
// read as "no layer" or "no effect". A value of the wrong type still fails.
core::ObjectId optionalIdArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return 0;
  return idFromJson(*it, key);
}

// Null gives an empty list and a single number a list of one. Array elements keep their order and
// their duplicates, and one bad element, a null included, fails the whole list.
std::vector<core::ObjectId> idListFromJson(const json& value, const char* key) {
  std::vector<core::ObjectId> ids;
  if (value.is_null()) return ids;
  if (value.is_number()) {
    ids.push_back(idFromJson(value, key));
    return ids;
  }
  if (!value.is_array()) throw Error(quoteKey(key, "must be an id"));
  for (const json& e : value) ids.push_back(idFromJson(e, key));
  return ids;
}

double numberArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) throw Error(quoteKey(key, "must be a number"));
  return it->get<double>();
}

// The fallback is for a missing key only. An explicit null counts as present and fails in
// numberArg, whereas timeArgOr takes null as missing.
double numberArgOr(const json& args, const char* key, double fallback) {
  if (!args.contains(key)) return fallback;
  return numberArg(args, key);
}

namespace {
core::Time checkedTime(double seconds, const char* key) {
  // Written as a negated <= so that NaN, for which every comparison is false, is refused along
  // with the values that are too large. Exactly plus or minus 1e9 still passes.
  if (!(std::fabs(seconds) <= kMaxScriptSeconds)) throw Error(quoteKey(key, "is out of range"));
  return secondsToTime(seconds);
}
} // namespace

core::Time timeArg(const json& args, const char* key) { return checkedTime(numberArg(args, key), key); }

core::Time timeArgOr(const json& args, const char* key, core::Time fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  return timeArg(args, key);
}

bool boolArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) throw Error(quoteKey(key, "must be true or false"));
  return it->get<bool>();
}

std::string textArg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw Error(quoteKey(key, "must be text"));
  return it->get<std::string>();
}

std::string textArgOr(const json& args, const char* key, const std::string& fallback) {
  if (!args.contains(key)) return fallback;
  return textArg(args, key);
}

// comp and match are required, layer and effect optional. Nothing is looked up here: a reference
// to something that doesn't exist is only noticed in requireProperty.
core::PropertyRef propertyRefArg(const json& args) {
  core::PropertyRef ref;
  ref.comp = idArg(args, "comp");
  ref.layer = optionalIdArg(args, "layer");
  ref.effect = optionalIdArg(args, "effect");
  ref.match = textArg(args, "match");
  return ref;
}

std::optional<std::int32_t> int32In(double v, std::int32_t lo, std::int32_t hi) {
  auto t = truncatedInt32(v);
  if (!t || *t < lo || *t > hi) return std::nullopt;
  return t;
}

std::optional<std::int32_t> truncatedInt32(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // Truncating before the range test lets 2147483647.9 through as 2147483647. The cast comes last
  // because converting a double that is out of range is undefined.
  double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(t);
}

core::Time secondsToTime(double seconds) { return core::secondsToTime(seconds); }

// Text must be '#' with six or eight digits; an array needs three or four numbers, which are taken
// as given, without clamping. Alpha is 1 when left out. Any other shape falls through to the one
// error at the end.
core::Color colorFromJson(const json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      // The '#' sits at 0, so the digit pairs start at 1, 3 and 5, and alpha at 7. "#ff8000" gives
      // 1, about 0.502, and 0.
      core::Color c{hexByte(s, 1), hexByte(s, 3), hexByte(s, 5), 1.0};
      if (s.size() == 9) c.a = hexByte(s, 7);
      return c;
    }
  } else if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    bool numbers = true;
    for (const json& e : value) numbers = numbers && e.is_number();
    if (numbers) {
      return core::Color{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                         value.size() == 4 ? value[3].get<double>() : 1.0};
    }
  }
  throw Error(kColorError);
}

core::EaseHandle easeFromJson(const json& value) {
  if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number()) {
    // std::clamp would hand NaN back unchanged, so NaN is replaced before x is clamped: 1.4
    // becomes 1 and NaN becomes 0. y isn't limited.
    double x = value[0].get<double>();
    // NaN is not a place in the segment: treat it as its start.
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    return core::EaseHandle{x, value[1].get<double>()};
  }
  throw Error("an ease handle is [x, y] (x 0..1)");
}

core::Interpolation interpolationFromName(std::string_view name) {
  std::string n = toLower(name);
  if (n == "linear") return core::Interpolation::Linear;
  if (n == "hold") return core::Interpolation::Hold;
  if (n == "bezier") return core::Interpolation::Bezier;
  throw Error("interpolation is \"linear\", \"hold\" or \"bezier\"");
}

// keyframeToJson passes the enum cast to int, so 1 and 2 must stay the numbers of Hold and Bezier.
// Any other number reads as "linear".
std::string interpolationName(int interpolation) {
  if (interpolation == 1) return "hold";
  if (interpolation == 2) return "bezier";
  return "linear";
}

namespace {
const char* const kPathError = "this property takes a path {closed, v: [[x, y, inX, inY, outX, outY], …]}";
} // namespace

core::Path pathFromJson(const json& value) {
  // The project file's own reader, so scripts and files agree on paths.
  try {
    // The value is written out as text and parsed again by the core reader. Whatever that throws
    // is dropped, and so is a result that holds no path, so scripts see the same kPathError for
    // every malformed path.
    core::Value v = core::valueFromJsonText(value.dump(), core::ValueKind::Path);
    if (auto* path = std::get_if<core::Path>(&v)) return *path;
  } catch (const std::exception&) {
  }
  throw Error(kPathError);
}

// The kind decides which JSON shape is accepted; there is no conversion between types, so "5" is
// no number and 1 is no boolean. menuEntries matters for Enum alone.
core::Value valueFromJson(const json& value, core::ValueKind kind, const std::vector<std::string>& menuEntries) {
  switch (kind) {
  case core::ValueKind::Float:
    if (!value.is_number()) throw Error("this property takes a number");
    return value.get<double>();
  case core::ValueKind::Vec2:
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number())
      throw Error("this property takes a point [x, y]");
    return core::Vec2{value[0].get<double>(), value[1].get<double>()};
  case core::ValueKind::Color:
    return colorFromJson(value);
  case core::ValueKind::Bool:
    if (!value.is_boolean()) throw Error("this property takes true or false");
    return value.get<bool>();
  case core::ValueKind::Enum: {
    // Text is matched by name, ignoring ASCII case. It fails when the list is empty, although a
    // number would be accepted then.
    if (value.is_string()) return indexOfName(menuEntries, value.get<std::string>(), "menu entry");
    std::int64_t index = 0;
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      // Cast to a signed number, such an index would turn negative, so it is refused here and the
      // message quotes the unsigned value. The empty list is handled first because size() - 1
      // would wrap around to a huge number.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        if (menuEntries.empty()) throw Error("this property takes a menu entry (its name or number)");
        throw Error("menu entry " + std::to_string(u) + " doesn't exist (0.." +
                    std::to_string(menuEntries.size() - 1) + ")");
      }
      index = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
      index = value.get<std::int64_t>();
    } else {
      throw Error("this property takes a menu entry (its name or number)");
    }
    // With three entries 0 to 2 pass, and 3 fails with "(0..2)". An empty list means the entries
    // aren't known, and any index is then accepted, negative ones too. The sign is tested before
    // the cast to unsigned.
    if (!menuEntries.empty() && (index < 0 || static_cast<std::uint64_t>(index) >= menuEntries.size()))
      throw Error("menu entry " + std::to_string(index) + " doesn't exist (0.." +
                  std::to_string(menuEntries.size() - 1) + ")");
    return index;
  }
  case core::ValueKind::String:
    if (!value.is_string()) throw Error("this property takes text");
    return value.get<std::string>();
  case core::ValueKind::Path:
    return pathFromJson(value);
  }
  throw Error("unknown value type");
}

// Gives back shapes that valueFromJson accepts for the same kind. An Enum comes out as its index,
// not its name.
json valueToJson(const core::Value& value) {
  switch (core::valueKind(value)) {
  case core::ValueKind::Float:
    return std::get<double>(value);
  case core::ValueKind::Vec2: {
    const auto& v = std::get<core::Vec2>(value);
    return vec2ToJson(v.x, v.y);
  }
  case core::ValueKind::Color:
    return colorToJson(std::get<core::Color>(value));
  case core::ValueKind::Bool:
    return std::get<bool>(value);
  case core::ValueKind::Enum:
    return std::get<std::int64_t>(value);
  case core::ValueKind::String:
    return std::get<std::string>(value);
  case core::ValueKind::Path: {
    const auto& p = std::get<core::Path>(value);
    json v = json::array();
    for (const auto& x : p.vertices) {
      json vertex = {x.x, x.y, x.inX, x.inY, x.outX, x.outY};
      // A vertex has six numbers, and a seventh only when z isn't 0, so a flat path keeps the
      // plain form that kPathError describes.
      if (x.z != 0) vertex.push_back(x.z);
      v.push_back(std::move(vertex));
    }
    return json{{"closed", p.closed}, {"v", std::move(v)}};
  }
  }
  return nullptr;
}

std::string valueTypeName(core::ValueKind kind) {
  switch (kind) {
  case core::ValueKind::Vec2: return "point";
  case core::ValueKind::Color: return "color";
  case core::ValueKind::Bool: return "boolean";
  case core::ValueKind::Enum: return "menu";
  case core::ValueKind::String: return "text";
  case core::ValueKind::Path: return "path";
  default: return "number";
  }
}

json keyframeToJson(const core::Keyframe& key) {
  return json{{"easeIn", vec2ToJson(key.easeIn.x, key.easeIn.y)},
              {"easeOut", vec2ToJson(key.easeOut.x, key.easeOut.y)},
              {"interpolation", interpolationName(static_cast<int>(key.out))},
              {"time", core::toSeconds(key.t)},
              {"value", valueToJson(key.v)}};
}

json colorToJson(const core::Color& c) { return json::array({c.r, c.g, c.b, c.a}); }
json vec2ToJson(double x, double y) { return json::array({x, y}); }

std::vector<std::string> menuEntries(const core::PropertyRef& ref) {
  // Modifier settings are recognised by their key alone, before the effect id is looked at. An
  // effect parameter without a menu gives an empty list, which valueFromJson takes as "entries
  // unknown".
  if (auto setting = core::parseModifierParamKey(ref.match)) return core::menuOptions(setting->setting);
  if (ref.effect != 0) {
    if (auto menu = core::paramMenu(static_cast<std::uint64_t>(ref.effect), ref.match)) return menu->labels;
    return {};
  }
  return core::menuOptions(ref.match);
}

// The order matters: audioOnly is asked before video, and "folder" is the answer for whatever is
// neither comp, footage nor solid.
std::string itemTypeName(const core::Item& item) {
  if (item.comp()) return "comp";
  if (const auto* f = item.footage()) {
    if (f->audioOnly) return "audio";
    return f->video ? "video" : "image";
  }
  if (std::holds_alternative<core::SolidData>(item.data)) return "solid";
  return "folder";
}

json layerToJson(const core::Project& project, core::ObjectId comp, const core::Layer& layer) {
  return json{{"id", layer.id},
              {"index", project.layerIndex(comp, layer.id)},
              {"kind", std::string(core::layerKindName(layer.kind))},
              {"name", layer.name}};
}

// When two names differ only in ASCII case the first one wins. The list in the error keeps the
// original spelling, as in: unknown menu entry "x" (Add, Screen).
std::int64_t indexOfName(const std::vector<std::string>& names, std::string_view name, std::string_view what) {
  std::string wanted = toLower(name);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (toLower(names[i]) == wanted) return static_cast<std::int64_t>(i);
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += ", ";
    list += names[i];
  }
  throw Error("unknown " + std::string(what) + " \"" + std::string(name) + "\" (" + list + ")");
}

std::string nameOr(const std::string& name, const std::string& fallback) { return name.empty() ? fallback : name; }

core::Document& document(Api& api) {
  if (!api.document) throw Error("no project is open");
  return *api.document;
}

Host& host(Api& api) {
  // A run without a host behaves as the headless one.
  static thread_local Host headless;
  return api.host ? *api.host : headless;
}

const core::CompData& requireComp(const core::Project& project, core::ObjectId comp) {
  const core::CompData* c = project.findComp(comp);
  if (!c) throw Error("no comp " + std::to_string(comp));
  return *c;
}

const core::Layer& requireLayer(const core::Project& project, core::ObjectId comp, core::ObjectId layer) {
  // The comp is checked first, so that a wrong comp id is reported as such and not as a missing
  // layer.
  requireComp(project, comp);
  const core::Layer* l = project.findLayer(comp, layer);
  if (!l) throw Error("no layer " + std::to_string(layer) + " in comp " + std::to_string(comp));
  return *l;
}

const core::EffectInstance& requireEffect(const core::Layer& layer, core::ObjectId effect) {
  const core::EffectInstance* e = layer.findEffect(effect);
  if (!e) throw Error("no effect " + std::to_string(effect) + " on layer \"" + layer.name + "\"");
  return *e;
}

const core::Item& requireItem(const core::Project& project, core::ObjectId item) {
  const core::Item* i = project.findItem(item);
  if (!i) throw Error("no project item " + std::to_string(item));
  return *i;
}

const core::Item& requireFootage(const core::Project& project, core::ObjectId item) {
  const core::Item& i = requireItem(project, item);
  if (!i.footage()) throw Error("\"" + i.name + "\" is no footage");
  return i;
}

// Layer 0 means a setting of the comp itself. Otherwise layer and effect are checked before the
// property, so the message names the outermost part that is missing.
const core::Property& requireProperty(const core::Project& project, const core::PropertyRef& ref) {
  if (ref.layer != 0) {
    const core::Layer& layer = requireLayer(project, ref.comp, ref.layer);
    if (ref.effect != 0) requireEffect(layer, ref.effect);
    const core::Property* p = project.findProperty(ref);
    if (!p) throw Error("no property \"" + ref.match + "\" on layer \"" + layer.name + "\"");
    return *p;
  }
  requireComp(project, ref.comp);
  const core::Property* p = project.findProperty(ref);
  if (!p) throw Error("the comp has no setting \"" + ref.match + "\"");
  return *p;
}

void check(bool ok, const std::string& message) {
  if (!ok) throw Error(message);
}

// The refusal is taken only after a failed edit. "can't move" with the reason "locked" becomes
// "can't move: locked"; without a reason the message stands alone.
void checkEdit(core::Document& doc, bool ok, const std::string& message) {
  if (ok) return;
  const std::string reason = doc.takeRefusal();
  throw Error(reason.empty() ? message : message + ": " + reason);
}

} // namespace tarn::script::detail
