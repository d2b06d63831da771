/*
 * Converts property values, keyframes, modifiers and whole properties to JSON and back. Reading
 * lays a record over a property that already exists: propertyFields gathers the members, then
 * applyFields replaces value, expression, modifiers and keys in that order, provided the types
 * agree. Modifier settings are properties too, so readModifiers comes back through applyProperty,
 * and a per-thread depth count bounds that recursion. A second per-thread variable points at the
 * list that collects notes about lost numbers while a ReplacedNumbers object is alive. Writers
 * leave out members at their defaults, and the readers fill the same defaults in.
 */
#include "core/io/property_record.h"

#include "core/io/json_records.h"
#include "core/model/effect_def.h"
#include "core/model/modifier_table.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarn::core {

namespace {

Vec2 pointFromJson(const JsonView& j) {
  return {jsonNumber(j.at(0)), jsonNumber(j.at(1))};
}

Path pathFromJson(const JsonView& j) {
  requireObject(j);
  Path path;
  path.closed = boolMember(j, "closed", false);
  const JsonView vertices = j.at("v");
  vertices.requireArray();
  path.vertices.reserve(vertices.size());
  for (JsonView e : vertices) {
    PathVertex v;
    v.x = jsonNumber(e.at(0));
    v.y = jsonNumber(e.at(1));
    v.inX = jsonNumber(e.at(2));
    v.inY = jsonNumber(e.at(3));
    v.outX = jsonNumber(e.at(4));
    v.outY = jsonNumber(e.at(5));
    // The seventh number is optional because pathToJson writes depth only when it is not zero: a
    // vertex with z 0 has six numbers, one with z 5 has seven. With six, z keeps the default of
    // PathVertex.
    if (e.size() >= 7) v.z = jsonNumber(e.at(6));
    path.vertices.push_back(v);
  }
  return path;
}

Json pathToJson(const Path& path) {
  Json vertices = Json::array();
  for (const PathVertex& v : path.vertices) {
    Json a = Json::array({v.x, v.y, v.inX, v.inY, v.outX, v.outY});
    if (v.z != 0) a.push_back(v.z);
    vertices.push_back(std::move(a));
  }
  return Json{{"closed", path.closed}, {"v", std::move(vertices)}};
}

Json keyToJson(const Keyframe& k) {
  Json j = Json::object();
  j["t"] = k.t;
  j["v"] = valueToJson(k.v);
  j["out"] = k.out == Interpolation::Hold     ? "hold"
             : k.out == Interpolation::Bezier ? "bezier"
                                              : "linear";
  // An ease equal to the default is left out, and keyFromJson then keeps what a fresh Keyframe
  // holds. The two defaults must agree, or a saved key would come back with another ease.
  if (k.easeIn.x != kDefaultEaseIn.x || k.easeIn.y != kDefaultEaseIn.y)
    j["easeIn"] = Json::array({k.easeIn.x, k.easeIn.y});
  if (k.easeOut.x != kDefaultEaseOut.x || k.easeOut.y != kDefaultEaseOut.y)
    j["easeOut"] = Json::array({k.easeOut.x, k.easeOut.y});
  return j;
}

// Modifier settings are properties and may carry modifiers of their own; a
// file could nest them without end. Deeper than this, modifiers are not read.
constexpr int kMaxModifierNesting = 4;
// Counts the modifier lists being read on this thread, one inside the other. The outermost list is
// read at count 0 and the settings below it at 1, 2 and 3; at 4 applyFields leaves the modifiers
// empty.
thread_local int modifierNesting = 0;

// Lowers the count in its destructor, so an exception in the middle of a record cannot leave it
// raised and make later reads on this thread drop modifiers. A copy would lower it twice, hence no
// copying.
struct NestingGuard {
  NestingGuard() { ++modifierNesting; }
  ~NestingGuard() { --modifierNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Rebuilds the modifier list from the record. Each modifier starts with the settings makeModifier
// gives it for p, and the stored settings are then laid over those with the same match. p already
// has the record's value at this point, while its keys are read afterwards.
void readModifiers(Property& p, const JsonView& list) {
  p.modifiers.clear();
  if (!list.is_array()) return;
  for (JsonView m : list) {
    Modifier mod = makeModifier(stringMember(m, "type", ""), p);
    if (mod.type.empty()) continue; // a type this program does not know
    mod.enabled = boolMember(m, "enabled", true);
    const JsonView settings = m.find("settings");
    const bool haveSettings = settings && settings.is_array();
    // The number of settings of this type depends on the file, so the entries must be created
    // before the loop below can find them. Each distinct n adds its group once, in file order:
    // matches that parse to 3, 3 and 5 give the group for 3, then the group for 5. If no match
    // parses, the settings from makeModifier stay.
    if (mod.type == "oneFrame" && haveSettings) {
      std::vector<std::int64_t> seen;
      std::vector<Property> entries;
      for (JsonView s : settings) {
        const auto key = parseOneFrameKey(stringMember(s, "match", ""));
        if (!key || std::find(seen.begin(), seen.end(), key->n) != seen.end()) continue;
        seen.push_back(key->n);
        const auto params = oneFrameParams(key->n, p);
        entries.insert(entries.end(), params.begin(), params.end());
      }
      if (!seen.empty()) mod.settings = std::move(entries);
    }
    // A stored setting without a counterpart in the modifier is skipped. applyProperty may read
    // modifiers of the setting itself, which is where the nesting grows.
    if (haveSettings)
      for (JsonView s : settings)
        if (Property* target = mod.setting(stringMember(s, "match", ""))) applyProperty(*target, s);
    p.modifiers.push_back(std::move(mod));
  }
}

// The list of the innermost live ReplacedNumbers on this thread, or null when nobody wants the
// notes. It is not owned here.
thread_local std::vector<std::string>* replacedNumbers = nullptr;

// A NaN or an infinity that was once saved comes back as null. Such a value
// reads as the property's default, so one bad number does not make the whole
// file unloadable.
bool holdsNullNumber(const JsonView& v, ValueKind kind) {
  // Bool and String are left out because no number can be lost in them; a null there goes on to
  // the normal reader.
  if (v.is_null())
    return kind == ValueKind::Float || kind == ValueKind::Enum || kind == ValueKind::Vec2 ||
           kind == ValueKind::Color || kind == ValueKind::Path;
  auto anyNull = [](const JsonView& a) {
    if (!a.is_array()) return false;
    for (JsonView e : a)
      if (e.is_null()) return true;
    return false;
  };
  // One null component is enough to replace the whole value: [10, null] does not keep its 10. A
  // path is likewise replaced as a whole when one vertex holds a null.
  if (kind == ValueKind::Vec2 || kind == ValueKind::Color) return anyNull(v);
  if (kind == ValueKind::Path && v.is_object())
    if (const JsonView vertices = v.find("v"); vertices && vertices.is_array())
      for (JsonView vertex : vertices)
        if (anyNull(vertex)) return true;
  return false;
}

void noteReplaced(const std::string& match, const char* what) {
  if (replacedNumbers)
    replacedNumbers->push_back(match + ": " + what + " held no number and became the default");
}

// The starting value for a property built from a record whose number was lost. Only kinds that
// holdsNullNumber accepts get here, so the default branch stands for Float.
Value zeroOf(ValueKind kind) {
  switch (kind) {
  case ValueKind::Vec2:
    return Vec2{};
  case ValueKind::Color:
    return Color{};
  case ValueKind::Enum:
    return std::int64_t{0};
  case ValueKind::Path:
    return Path{};
  default:
    return 0.0;
  }
}

} // namespace

// Remembers the list that was active before, so scopes can nest and the inner one hands back to
// the outer. The object must end on the thread that made it, in reverse order of creation, and
// `out` must outlive it. A null `out` silences the notes for its scope.
ReplacedNumbers::ReplacedNumbers(std::vector<std::string>* out) : previous_(replacedNumbers) {
  replacedNumbers = out;
}
ReplacedNumbers::~ReplacedNumbers() {
  replacedNumbers = previous_;
}

// ---- values ----

Json colorToJson(const Color& c) {
  return Json::array({c.r, c.g, c.b, c.a});
}

Color colorFromJson(const JsonView& j) {
  return {jsonNumber(j.at(0)), jsonNumber(j.at(1)), jsonNumber(j.at(2)), jsonNumber(j.at(3))};
}

// The JSON does not say which kind it came from: a Float and an Enum both become a plain number.
// Whoever reads it back has to pass the kind to valueFromJson, which is why a property record
// stores "type" beside "value".
Json valueToJson(const Value& v) {
  switch (valueKind(v)) {
  case ValueKind::Float:
    return std::get<double>(v);
  case ValueKind::Vec2: {
    const Vec2& p = std::get<Vec2>(v);
    return Json::array({p.x, p.y});
  }
  case ValueKind::Color:
    return colorToJson(std::get<Color>(v));
  case ValueKind::Bool:
    return std::get<bool>(v);
  case ValueKind::Enum:
    return std::get<std::int64_t>(v);
  case ValueKind::String:
    return std::get<std::string>(v);
  case ValueKind::Path:
    return pathToJson(std::get<Path>(v));
  }
  return nullptr;
}

Value valueFromJson(const JsonView& j, ValueKind kind) {
  switch (kind) {
  case ValueKind::Float:
    return jsonNumber(j);
  case ValueKind::Vec2:
    return pointFromJson(j);
  case ValueKind::Color:
    return colorFromJson(j);
  case ValueKind::Bool:
    return j.getBool();
  case ValueKind::Enum:
    return jsonInt64(j);
  case ValueKind::String:
    return j.getStringCopy();
  case ValueKind::Path:
    return pathFromJson(j);
  }
  throw std::runtime_error("unknown value type");
}

std::string valueToJsonText(const Value& v) {
  return valueToJson(v).dump();
}

// Nulls are not replaced by defaults on this route; that happens only where whole property records
// are read.
Value valueFromJsonText(std::string_view text, ValueKind kind) {
  try {
    return valueFromJson(parseJsonText(text), kind);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("invalid value: ") + e.what());
  }
}

// ---- properties ----

Json propertyToJson(const Property& p) {
  Json j = Json::object();
  j["match"] = p.match;
  j["name"] = p.name;
  j["type"] = std::string(valueKindName(valueKind(p.value)));
  j["value"] = valueToJson(p.value);
  if (!p.keys.empty()) {
    Json keys = Json::array();
    for (const Keyframe& k : p.keys)
      keys.push_back(keyToJson(k));
    j["keys"] = std::move(keys);
  }
  // Limits are read back only by propertyFromJson. applyFields ignores them, so an existing
  // property keeps its own.
  if (p.min) j["min"] = *p.min;
  if (p.max) j["max"] = *p.max;
  // The switch is stored only when it is off and there is an expression to switch. An empty
  // expression that was disabled therefore comes back enabled.
  if (!p.expression.empty()) {
    j["expression"] = p.expression;
    if (!p.expressionEnabled) j["expressionEnabled"] = false;
  }
  if (!p.modifiers.empty()) {
    Json mods = Json::array();
    for (const Modifier& m : p.modifiers)
      mods.push_back(Json{
          {"type", m.type}, {"enabled", m.enabled}, {"settings", propertyListToJson(m.settings)}});
    j["modifiers"] = std::move(mods);
  }
  return j;
}

Json propertyListToJson(const std::vector<Property>& list) {
  Json a = Json::array();
  for (const Property& p : list)
    a.push_back(propertyToJson(p));
  return a;
}

// Builds a property from the record alone, so unlike applyFields it throws on an unknown type
// instead of skipping the record.
Property propertyFromJson(const JsonView& j) {
  const auto kind = valueKindFromName(j.at("type").getString());
  if (!kind) throw std::runtime_error("unknown property type");
  Property p;
  p.match = j.at("match").getStringCopy();
  p.name = stringMember(j, "name", "");
  const JsonView value = j.at("value");
  // The value must have the right kind before applyProperty runs, since that ignores a record
  // whose type differs from the property's. A lost number becomes zero without a note here;
  // applyProperty reads the value again and makes the note.
  p.value = holdsNullNumber(value, *kind) ? zeroOf(*kind) : valueFromJson(value, *kind);
  if (const JsonView min = j.find("min")) p.min = jsonNumber(min);
  if (const JsonView max = j.find("max")) p.max = jsonNumber(max);
  applyProperty(p, j);
  return p;
}

namespace {

// The members of a property record the readers use, found in one pass.
struct PropertyFields {
  JsonView match, type, value, expression, expressionEnabled, modifiers, keys;
};

PropertyFields propertyFields(const JsonView& j) {
  // Ties each name to the member that receives it, and the name lookup is built from the same
  // table. A member missing from the record leaves its view empty, which tests as false.
  static constexpr std::pair<std::string_view, JsonView PropertyFields::*> kMembers[] = {
      {"match", &PropertyFields::match},
      {"type", &PropertyFields::type},
      {"value", &PropertyFields::value},
      {"expression", &PropertyFields::expression},
      {"expressionEnabled", &PropertyFields::expressionEnabled},
      {"modifiers", &PropertyFields::modifiers},
      {"keys", &PropertyFields::keys},
  };
  static constexpr auto kNames = memberNamesOf(kMembers);
  return recordFields(j, kMembers, kNames);
}

// Anything but an array of two leaves a and b alone, so the key keeps its default ease. Both
// numbers are read before either is stored, so the pair changes together or not at all.
void readPairOf(const JsonView& v, double& a, double& b) {
  if (!v || !v.is_array() || v.size() != 2) return;
  const double x = jsonNumber(v[0]);
  const double y = jsonNumber(v[1]);
  a = x;
  b = y;
}

template <class ReadOr> Keyframe keyFromJson(const JsonView& e, const ReadOr& readOr) {
  // The order of these names must match the structured binding below, because the index found here
  // is the position in `found`.
  static constexpr MemberNames kNames(
      std::array<std::string_view, 5>{"out", "t", "v", "easeIn", "easeOut"});
  std::array<JsonView, 5> found;
  e.forEachMember([&found](std::string_view key, const JsonView& m) {
    if (const std::size_t i = kNames.find(key); i != kNames.kNone) found[i] = m;
  });
  const auto [out, t, v, easeIn, easeOut] = found;
  // A missing or unfamiliar interpolation name reads as linear.
  const std::string_view outName = out ? out.getString() : std::string_view("linear");
  Keyframe k;
  k.t = jsonInt64(required(t, e, "t"));
  k.v = readOr(required(v, e, "v"), "a key");
  k.out = outName == "hold"     ? Interpolation::Hold
          : outName == "bezier" ? Interpolation::Bezier
                                : Interpolation::Linear;
  readPairOf(easeIn, k.easeIn.x, k.easeIn.y);
  readPairOf(easeOut, k.easeOut.x, k.easeOut.y);
  return k;
}

void applyFields(Property& p, const JsonView& j, const PropertyFields& f);

} // namespace

void applyProperty(Property& p, const JsonView& j) {
  applyFields(p, j, propertyFields(j));
}

namespace {

// Lays one record over p. An unknown type, or one that does not fit p, leaves p untouched without
// an error. Otherwise the record counts as the full state: an absent expression, modifier list or
// key list empties that part of p.
void applyFields(Property& p, const JsonView& j, const PropertyFields& f) {
  const auto found = valueKindFromName(required(f.type, j, "type").getString());
  if (!found) return;
  ValueKind kind = *found;
  // A choice stored as an index, read into a parameter that keeps its choice
  // as the key text.
  const std::vector<std::string>* menuKeys = nullptr;
  if (kind == ValueKind::Enum && valueKind(p.value) == ValueKind::String) {
    const ParamDef* def = findParamDef(p.match);
    if (def && !def->menuKeys.empty()) {
      menuKeys = &def->menuKeys;
      kind = ValueKind::String;
    }
  }
  if (kind != valueKind(p.value)) return;
  auto read = [kind, menuKeys](const JsonView& v) -> Value {
    if (!menuKeys) return valueFromJson(v, kind);
    if (!v.is_number()) return (*menuKeys)[0];
    const std::int64_t last = static_cast<std::int64_t>(menuKeys->size()) - 1;
    // An index outside the menu is pulled to its nearest end: with three keys, 7 gives the third
    // and -1 the first. The clamp also keeps the vector access in range.
    return (*menuKeys)[static_cast<std::size_t>(std::clamp<std::int64_t>(jsonInt64(v), 0, last))];
  };

  // What a number the file lost reads as: the value before the file's. Kept
  // apart only when keys are read after the value has been replaced.
  std::optional<Value> before;
  // With a value of 50 in p, 80 in the file and a key holding null, that key becomes 50, not 80.
  // When the call comes from propertyFromJson, p already holds the file's value, so the key gets
  // that one.
  if (f.keys) before = p.value;
  auto readOr = [&](const JsonView& v, const char* what) -> Value {
    // Tests the kind named in the file, not the mapped one. A null menu index is thus seen as a
    // lost Enum and keeps the earlier choice, where String would let it through.
    if (!holdsNullNumber(v, *found)) return read(v);
    noteReplaced(p.match, what);
    return before ? *before : p.value;
  };
  p.value = readOr(required(f.value, j, "value"), "the value");
  p.expression = f.expression ? f.expression.getStringCopy() : std::string();
  p.expressionEnabled = f.expressionEnabled ? f.expressionEnabled.getBool() : true;

  p.modifiers.clear();
  if (f.modifiers && modifierNesting < kMaxModifierNesting) {
    NestingGuard guard;
    readModifiers(p, f.modifiers);
  }

  p.keys.clear();
  if (f.keys) {
    if (f.keys.is_array()) p.keys.reserve(f.keys.size());
    for (JsonView e : f.keys)
      p.keys.push_back(keyFromJson(e, readOr));
    // Stable, so keys sharing a time keep the file's order and saves repeat.
    // Saved keys are in order already, and sorting would take a buffer.
    auto earlier = [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; };
    if (!std::is_sorted(p.keys.begin(), p.keys.end(), earlier))
      std::stable_sort(p.keys.begin(), p.keys.end(), earlier);
  }
}

} // namespace

void applyPropertyList(std::vector<Property>& list, const JsonView& j) {
  if (j.is_null()) return;
  // Long lists are matched through an index; a record still reaches every
  // property of its key, as a scan of the list would.
  constexpr std::size_t kScanned = 16;
  // The index holds views into the match texts of the list, so the list must not grow and no match
  // may change while it is in use. applyFields changes neither.
  std::unordered_multimap<std::string_view, std::size_t> index;
  if (list.size() > kScanned) {
    index.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
      index.emplace(list[i].match, i);
  }
  for (JsonView e : j) {
    const PropertyFields f = propertyFields(e);
    const std::string_view match = required(f.match, e, "match").getString();
    if (list.size() <= kScanned) {
      for (Property& p : list)
        if (sameText(p.match, match)) applyFields(p, e, f);
      continue;
    }
    const auto [first, last] = index.equal_range(match);
    for (auto it = first; it != last; ++it)
      applyFields(list[it->second], e, f);
  }
}

// Joins two separate axis properties into one Vec2 property; a missing axis counts as 100. x and y
// must not point at target, whose value and keys are overwritten while they are still being read.
void mergeXY(Property& target, const Property* x, const Property* y) {
  if (!x && !y) return;
  auto number = [](const Property* p, Time t) {
    if (!p) return 100.0;
    const Value v = p->keyframeValueAt(t);
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return 100.0;
  };
  target.value = Vec2{number(x, 0), number(y, 0)};
  std::vector<Time> times;
  // Takes every time at which either axis has a key. Keys of x at 0 and 10 and of y at 10 and 20
  // give 0, 10 and 20, with the other axis sampled where it has no key.
  for (const Property* p : {x, y})
    if (p)
      for (const Keyframe& k : p->keys)
        times.push_back(k.t);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  target.keys.clear();
  for (Time t : times) {
    // Interpolation and eases come from a single key, and x wins when both axes have one at this
    // time. Only the value is replaced.
    const Keyframe* tmpl = x ? x->findKey(t) : nullptr;
    if (!tmpl && y) tmpl = y->findKey(t);
    if (!tmpl) continue;
    Keyframe k = *tmpl;
    k.v = Vec2{number(x, t), number(y, t)};
    target.keys.push_back(std::move(k));
  }
}

} // namespace tarn::core
