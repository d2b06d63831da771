// prop.* commands: reading one property, its value, keys and stopwatch.
#include "core/document/document.h"
#include "core/model/effect_queries.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "script/command.h"
#include "script/host.h"
#include "script/readers.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tarn::script {

using namespace detail;

namespace {

// Reads and edits the properties of layers, effects and compositions for scripts. Most handlers
// first let target() resolve the arguments into a reference, a value kind and a name, all copies
// that outlive an edit. Changes go through the Document, and checkEdit receives each edit's result
// with the message for a refusal. A property needed after an edit or a host call is looked up
// again by its reference, since a held C++ reference may no longer be good.
constexpr core::EaseHandle kEasedIn{2.0 / 3.0, 1.0};
// Used with kEasedIn on new keys when api.easeNewKeys is set. The two mirror each other: 1 - 1/3 =
// 2/3 and 1 - 0 = 1.
constexpr core::EaseHandle kEasedOut{1.0 / 3.0, 0.0};

// The property's reference, kind and name, read before anything changes;
// copies, since every edit may move the property.
struct Target {
  core::PropertyRef ref;
  // Decides how a JSON value is read for this property.
  core::ValueKind kind = core::ValueKind::Float;
  std::string name;
};

// Runs before any change, so a property that can't be found ends the command with the project
// untouched.
Target target(Api& api, const json& args) {
  Target t;
  t.ref = propertyRefArg(args);
  const core::Property& p = requireProperty(document(api).project, t.ref);
  t.kind = core::valueKind(p.value);
  t.name = p.name;
  return t;
}

// Looks the property up anew on each call. Don't keep the returned reference across an edit.
const core::Property& propertyOf(Api& api, const core::PropertyRef& ref) {
  return requireProperty(document(api).project, ref);
}

// A missing "value" throws from at(). The menu entries go along with the kind so that a menu
// property's value can be read against them.
core::Value valueArg(const json& args, const Target& t) {
  return valueFromJson(args.at("value"), t.kind, menuEntries(t.ref));
}

} // namespace

// The group may be a null pointer, which becomes JSON null; a JSON string must not be built from a
// null pointer.
json propertyEntry(const core::Property& p, const char* section, const char* group) {
  return json{{"match", p.match},
              {"name", p.name},
              {"type", detail::valueTypeName(core::valueKind(p.value))},
              {"section", section},
              {"group", group ? json(group) : json(nullptr)},
              {"animated", !p.keys.empty()}};
}

namespace {

// Gives one of three lists: without a layer the renderer's properties, with an effect all its
// parameters, otherwise the layer's own three sections, cut down to the properties active at the
// host's current time.
json layerProperties(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId id = optionalIdArg(args, "layer");
  // Handed to the other command through the table with the same arguments; at() throws if that
  // name isn't registered.
  if (id == 0) return table().at("comp.rendererProperties")(api, args);
  core::ObjectId effect = optionalIdArg(args, "effect");
  const core::Layer& layer = requireLayer(document(api).project, comp, id);
  json out = json::array();
  if (effect != 0) {
    for (const core::Property& p : requireEffect(layer, effect).params)
      out.push_back(propertyEntry(p, "effect", core::paramGroup(p.match)));
    return out;
  }
  core::Time t = host(api).time();
  // Read again: the host call may have changed the project.
  const core::Layer& current = requireLayer(document(api).project, comp, id);
  auto list = [&](const std::vector<core::Property>& props, const char* section) {
    for (const core::Property& p : props)
      if (core::isPropertyActive(current, p, t))
        out.push_back(propertyEntry(p, section, core::propertyGroupName(p.match)));
  };
  list(current.transform, "transform");
  list(current.contents, "contents");
  list(current.material, "material");
  return out;
}

json propGet(Api& api, const json& args) {
  Target t = target(api, args);
  core::Time time = timeArgOr(args, "time", host(api).time());
  // Looked up only after the host was asked for the time, so the reference is fresh for all the
  // reads below.
  const core::Property& p = propertyOf(api, t.ref);
  json out{{"value", detail::valueToJson(p.keyframeValueAt(time))},
           {"type", valueTypeName(t.kind)},
           {"name", p.name},
           {"animated", !p.keys.empty()},
           {"expression", p.expression},
           {"expressionEnabled", p.expressionEnabled}};
  // Limits are optional; a missing "min" or "max" means the property has none on that side.
  if (p.min) out["min"] = *p.min;
  if (p.max) out["max"] = *p.max;
  if (t.kind == core::ValueKind::Enum) out["options"] = menuEntries(t.ref);
  return out;
}

json propSet(Api& api, const json& args) {
  Target t = target(api, args);
  core::Value value = valueArg(args, t);
  core::Time time = timeArgOr(args, "time", host(api).time());
  core::Document& doc = document(api);
  // The result is dropped: an older refusal is taken away here, so it isn't around when this edit
  // is checked.
  doc.takeRefusal();
  checkEdit(doc, doc.setValue(t.ref, std::move(value), time), "couldn't set \"" + t.name + "\"");
  return nullptr;
}

json propKeys(Api& api, const json& args) {
  Target t = target(api, args);
  json out = json::array();
  for (const core::Keyframe& k : propertyOf(api, t.ref).keys)
    out.push_back(keyframeToJson(k));
  return out;
}

// Index of the key closest in time. On a tie the earlier index stays: with keys at 10 and 20, time
// 15 gives index 0. An empty list also gives 0, so the caller must check for that first.
std::size_t nearestKey(const std::vector<core::Keyframe>& keys, core::Time t) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // The smaller time is taken from the larger, so the distance is never negative.
    auto d = [t](core::Time k) { return k > t ? k - t : t - k; };
    if (d(keys[i].t) < d(keys[best].t)) best = i;
  }
  return best;
}

// Works in up to two edits, first the key and its value, then its easing, joined by one undo group
// so that a single undo takes back both.
json propSetKey(Api& api, const json& args) {
  Target t = target(api, args);
  core::Time time = timeArg(args, "time");
  // Without "value" the key takes what the keys already give at that time, read before the edit.
  core::Value value =
      args.contains("value") ? valueArg(args, t) : propertyOf(api, t.ref).keyframeValueAt(time);
  core::Document& doc = document(api);
  // Compared with the count after the edit to tell a new key from an overwritten one: 2 to 3 is
  // new, 2 to 2 is not, and an overwritten key isn't given the default easing.
  std::size_t before = propertyOf(api, t.ref).keys.size();
  bool easing =
      args.contains("interpolation") || args.contains("easeIn") || args.contains("easeOut");

  // Closed on every way out, also when an error leaves the command.
  core::Document::UndoGroup group(doc, "Set Key");
  doc.takeRefusal();
  checkEdit(doc, doc.setKeyframe(t.ref, time, std::move(value)),
            "couldn't set a key on \"" + t.name + "\"");
  bool added = propertyOf(api, t.ref).keys.size() > before;
  bool easeNew = added && api.easeNewKeys;
  if (!easing && !easeNew) return nullptr;

  // A copy, because setKeyframes takes the whole list and the changes below must not touch the
  // document directly.
  std::vector<core::Keyframe> keys = propertyOf(api, t.ref).keys;
  if (keys.empty()) return nullptr;
  // Found by distance, not equality, so a key stored at a slightly different time is still found.
  std::size_t i = nearestKey(keys, time);
  core::Keyframe& key = keys[i];
  if (easeNew) {
    key.easeIn = kEasedIn;
    key.easeOut = kEasedOut;
    key.out = core::Interpolation::Bezier;
  }
  // A named interpolation wins; "easeOut" alone implies Bezier. Both come after the default easing
  // and so override it.
  if (args.contains("interpolation"))
    key.out = interpolationFromName(textArg(args, "interpolation"));
  else if (args.contains("easeOut"))
    key.out = core::Interpolation::Bezier;
  if (args.contains("easeIn")) {
    key.easeIn = easeFromJson(args["easeIn"]);
    // The stretch leading into a key is governed by the previous key's out setting, so that one
    // must be Bezier for easeIn to show. The first key has no previous one.
    if (i > 0) keys[i - 1].out = core::Interpolation::Bezier;
  }
  if (args.contains("easeOut")) key.easeOut = easeFromJson(args["easeOut"]);
  checkEdit(doc, doc.setKeyframes(t.ref, std::move(keys), host(api).time()),
            "couldn't ease the key on \"" + t.name + "\"");
  return nullptr;
}

json propRemoveKey(Api& api, const json& args) {
  Target t = target(api, args);
  return document(api).removeKeyframe(t.ref, timeArg(args, "time"));
}

// Replaces the whole key list. All entries are read before the document is touched, so one bad
// entry leaves the old keys in place.
json propSetKeys(Api& api, const json& args) {
  Target t = target(api, args);
  std::vector<std::string> entries = menuEntries(t.ref);
  std::vector<core::Keyframe> keys;
  for (const json& e : args.at("keys")) {
    if (!e.is_object()) (void)e.at("value"); // the JSON library's type error
    core::Keyframe k;
    k.t = timeArg(e, "time");
    k.v = valueFromJson(e.at("value"), t.kind, entries);
    // Settings are laid on in order of rank: plain linear defaults, then the easing for new keys
    // if switched on, then whatever the entry itself names.
    k.out = core::Interpolation::Linear;
    k.easeIn = core::kDefaultEaseIn;
    k.easeOut = core::kDefaultEaseOut;
    if (api.easeNewKeys) {
      k.easeIn = kEasedIn;
      k.easeOut = kEasedOut;
      k.out = core::Interpolation::Bezier;
    }
    if (e.contains("interpolation")) k.out = interpolationFromName(textArg(e, "interpolation"));
    if (e.contains("easeIn")) k.easeIn = easeFromJson(e["easeIn"]);
    if (e.contains("easeOut")) k.easeOut = easeFromJson(e["easeOut"]);
    keys.push_back(std::move(k));
  }
  // A script may list keys in any order. The sort is stable, so keys with equal times keep the
  // order they were given in.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const core::Keyframe& a, const core::Keyframe& b) { return a.t < b.t; });
  checkEdit(document(api), document(api).setKeyframes(t.ref, std::move(keys), host(api).time()),
            "couldn't set the keys of \"" + t.name + "\"");
  return nullptr;
}

json propSetAnimated(Api& api, const json& args) {
  Target t = target(api, args);
  bool animated = boolArg(args, "animated");
  core::Time time = timeArgOr(args, "time", host(api).time());
  checkEdit(document(api), document(api).setAnimated(t.ref, animated, time),
            "couldn't change the stopwatch");
  return nullptr;
}

json propSetExpression(Api& api, const json& args) {
  Target t = target(api, args);
  // Both arguments are read before either edit, so a malformed "enabled" can't leave a half-done
  // change. An empty optional means "leave as it is".
  std::optional<std::string> expression;
  std::optional<bool> enabled;
  if (args.contains("expression")) expression = textArg(args, "expression");
  if (args.contains("enabled")) enabled = boolArg(args, "enabled");
  core::Document& doc = document(api);
  if (expression)
    checkEdit(doc, doc.setExpression(t.ref, std::move(*expression)),
              "couldn't set the expression of \"" + t.name + "\"");
  // Applied after the text, so an explicit "enabled" has the last word on whether the new
  // expression runs.
  if (enabled)
    checkEdit(doc, doc.setExpressionEnabled(t.ref, *enabled), "this property takes no expression");
  return nullptr;
}

json propReset(Api& api, const json& args) {
  Target t = target(api, args);
  core::Time time = timeArgOr(args, "time", host(api).time());
  // Resets a list of just this one property; the answer is true when the returned count is above
  // zero.
  return document(api).resetProperty({t.ref}, time) > 0;
}

} // namespace

namespace detail {

void registerPropertyCommands(CommandTable& t) {
  t["layer.properties"] = layerProperties;
  t["prop.get"] = propGet;
  t["prop.set"] = propSet;
  t["prop.keys"] = propKeys;
  t["prop.setKey"] = propSetKey;
  t["prop.removeKey"] = propRemoveKey;
  t["prop.setKeys"] = propSetKeys;
  t["prop.setAnimated"] = propSetAnimated;
  t["prop.setExpression"] = propSetExpression;
  t["prop.reset"] = propReset;
}

} // namespace detail

} // namespace tarn::script
