// modifiers.list, prop.*Modifier*, physics.set, physics.bake and ai.status.
#include "core/document/document.h"
#include "core/editing/menus.h"
#include "core/model/modifier_table.h"
#include "script/commands_orrery.h"
#include "script/host.h"
#include "script/readers.h"

#include <cmath>

namespace tarn::script::detail {

namespace {

// A menu setting's entries, from the menu list of its own match key.
void addOptions(json& entry, const core::Property& setting) {
  // Settings of other kinds get no options key at all, which tells a script there is no menu.
  if (core::valueKind(setting.value) == core::ValueKind::Enum)
    entry["options"] = core::menuOptions(setting.match);
}

// Cut to a whole number and taken as an unsigned index: a negative number
// becomes an index far past any list, as scripts have always seen it.
std::uint64_t unsignedIndex(double v) {
  // NaN, infinities and anything from 2^63 up can't be cast to a signed 64-bit integer; they
  // become the largest index, which no list reaches.
  if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0) return UINT64_MAX;
  // Going through the signed type makes the wrap well defined: 2.9 gives 2, -0.5 gives 0 and -1
  // gives 18446744073709551615.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(v)));
}

// Falls back to the stored type when no definition is known for it. The reference may point into m
// itself, so it must not outlive the modifier.
const std::string& labelOf(const core::Modifier& m) {
  const core::ModifierDef* def = core::findModifierDef(m.type);
  return def ? def->label : m.type;
}

// A property and a position in its modifier list. The index is only known to be in range until the
// property's modifiers change.
struct ModifierTarget {
  core::PropertyRef ref;
  std::uint64_t index = 0;
};

// The reference and the index, checked against the property's modifiers.
ModifierTarget modifierTarget(Api& api, const json& args) {
  ModifierTarget t;
  t.ref = propertyRefArg(args);
  t.index = unsignedIndex(numberArg(args, "index"));
  // The property is looked up before the index is judged, so a wrong reference is reported as
  // such. The message below shows the converted index, which for -1 is the huge number.
  const core::Property& p = requireProperty(document(api).project, t.ref);
  if (t.index >= p.modifiers.size()) throw Error("no modifier " + std::to_string(t.index));
  return t;
}

} // namespace

// Describes the modifiers that exist, from their definitions alone; no project or property is
// needed, and the values shown are the defaults.
json modifiersList(Api&, const json&) {
  json out = json::array();
  for (const core::ModifierDef& def : core::modifierDefs()) {
    json settings = json::array();
    for (const core::Property& s : def.settings) {
      json e{{"match", s.match},
             {"name", s.name},
             {"type", valueTypeName(core::valueKind(s.value))},
             {"default", detail::valueToJson(s.value)}};
      addOptions(e, s);
      settings.push_back(std::move(e));
    }
    out.push_back(json{{"type", def.type}, {"name", def.label}, {"settings", std::move(settings)}});
  }
  return out;
}

json propModifiers(Api& api, const json& args) {
  core::PropertyRef ref = propertyRefArg(args);
  const core::Property& p = requireProperty(document(api).project, ref);
  json out = json::array();
  for (std::size_t i = 0; i < p.modifiers.size(); ++i) {
    const core::Modifier& m = p.modifiers[i];
    json settings = json::array();
    for (const core::Property& s : m.settings) {
      // The key is built from the property's match, the modifier's index and the setting's match,
      // so it fits only this position in the list.
      json e{{"match", core::modifierParamKey(ref.match, static_cast<std::int64_t>(i), s.match)},
             {"setting", s.match},
             {"name", s.name},
             {"type", valueTypeName(core::valueKind(s.value))},
             {"value", detail::valueToJson(s.value)},
             {"animated", !s.keys.empty()}};
      addOptions(e, s);
      settings.push_back(std::move(e));
    }
    out.push_back(json{{"index", i},
                       {"type", m.type},
                       {"name", labelOf(m)},
                       {"enabled", m.enabled},
                       {"settings", std::move(settings)}});
  }
  return out;
}

json propAddModifier(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::PropertyRef ref = propertyRefArg(args);
  const core::Property& p = requireProperty(doc.project, ref);
  std::string given = textArg(args, "type");
  std::string type = given;
  // An exact type name wins. Otherwise the text is compared with the labels, ignoring case; if
  // none fits, type stays as given and the lookup below fails with the script's own wording.
  if (!core::findModifierDef(type)) {
    std::string wanted = toLower(given);
    for (const core::ModifierDef& def : core::modifierDefs())
      if (toLower(def.label) == wanted) type = def.type;
  }
  const core::ModifierDef* def = core::findModifierDef(type);
  if (!def) throw Error("unknown modifier \"" + given + "\" - modifiers.list has them");
  // Checked before the edit, so the script learns which modifier doesn't suit which property and
  // not just that the edit failed.
  if (!core::canHaveModifiers(p) || !core::modifierAppliesTo(type, p))
    throw Error("\"" + def->label + "\" doesn't go on \"" + p.name + "\"");
  checkEdit(doc, doc.addModifier(ref, type), "couldn't add the modifier");
  // The property is looked up again because the edit may have replaced it. The last position is
  // the new modifier's index as long as addModifier appends.
  return requireProperty(doc.project, ref).modifiers.size() - 1;
}

json propRemoveModifier(Api& api, const json& args) {
  // An index that doesn't exist throws here, before any edit is tried.
  ModifierTarget t = modifierTarget(api, args);
  checkEdit(document(api), document(api).removeModifier(t.ref, t.index),
            "couldn't remove the modifier");
  return nullptr;
}

json propSetModifier(Api& api, const json& args) {
  ModifierTarget t = modifierTarget(api, args);
  // Without this key the call changes nothing and succeeds, though the property and index have
  // been checked by then.
  if (args.contains("enabled"))
    checkEdit(document(api),
              document(api).setModifierEnabled(t.ref, t.index, boolArg(args, "enabled")),
              "couldn't switch the modifier");
  return nullptr;
}

json physicsSet(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layer = idArg(args, "layer");
  requireLayer(doc.project, comp, layer);
  bool on = boolArg(args, "on");
  checkEdit(doc, doc.setLayerPhysics(comp, layer, on), "couldn't switch physics");
  return nullptr;
}

json physicsBake(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  requireComp(doc.project, comp);
  // Each layer is confirmed to be in the comp before the bake starts, so one wrong id stops the
  // whole call.
  std::vector<core::ObjectId> layers = layersArg(doc.project, comp, args);
  return doc.bakePhysics(comp, layers);
}

json aiStatus(Api& api, const json&) {
  return host(api).runningJobs();
}

} // namespace tarn::script::detail
