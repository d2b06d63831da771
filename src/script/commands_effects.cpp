// effects.list and effect.*: the catalogue and the effect stacks of layers.
#include "core/base/hook.h"
#include "core/document/document.h"
#include "core/model/effect_def.h"
#include "script/command.h"
#include "script/effect_descriptions.h"
#include "script/readers.h"

#include <cmath>

namespace tarn::script {

namespace {
// A static inside the function is built on first use, so the hook is ready even if a describer is
// set during another file's static initialisation.
core::Hook<EffectDescriber>& describerHook() {
  static core::Hook<EffectDescriber> h;
  return h;
}
} // namespace

// An empty describer takes the current one away instead of being stored, so effectDescription
// never calls an empty function.
void setEffectDescriber(EffectDescriber d) {
  if (d)
    describerHook().set(d);
  else
    describerHook().reset();
}

// Gives nothing while no describer is set. Otherwise the answer is the describer's own, which may
// be nothing for a given effect.
std::optional<std::string> effectDescription(std::string_view match) {
  const EffectDescriber* d = describerHook().get();
  if (!d) return std::nullopt;
  return (*d)(match);
}

using namespace detail;

namespace {

// The type is read off the default value. Limits, options and group appear only when the
// definition has them, so a missing "min" means no lower limit rather than 0.
json paramEntry(const core::ParamDef& p) {
  json e{{"match", p.match},
         {"name", p.label},
         {"type", valueTypeName(core::valueKind(p.defaultValue))},
         {"default", valueToJson(p.defaultValue)}};
  if (p.min) e["min"] = *p.min;
  if (p.max) e["max"] = *p.max;
  if (!p.menu.empty()) e["options"] = p.menu;
  // A null pointer and an empty string both count as no group; the pointer has to be tested before
  // it is read.
  if (p.group && *p.group) e["group"] = p.group;
  return e;
}

json effectsList(Api&, const json&) {
  json out = json::array();
  for (const core::EffectDef& def : core::effectDefs()) {
    json params = json::array();
    for (const core::ParamDef& p : def.params)
      params.push_back(paramEntry(p));
    json row{{"matchName", def.match},
             {"name", def.name},
             {"category", def.category},
             {"params", std::move(params)}};
    // Without a description the key is left out, not set to null.
    if (auto text = effectDescription(def.match)) row["description"] = *text;
    out.push_back(std::move(row));
  }
  return out;
}

// A match name exactly, else a display name in any letter case.
const core::EffectDef* effectByName(const std::string& text) {
  // The match name goes first so that an effect whose display name equals another's match name
  // can't take its place.
  if (const core::EffectDef* def = core::findEffectDef(text)) return def;
  std::string wanted = toLower(text);
  for (const core::EffectDef& def : core::effectDefs())
    if (toLower(def.name) == wanted) return &def;
  return nullptr;
}

json effectAdd(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layer = idArg(args, "layer");
  requireLayer(doc.project, comp, layer);
  std::string effect = textArg(args, "effect");
  const core::EffectDef* def = effectByName(effect);
  if (!def) throw Error("unknown effect \"" + effect + "\"");
  std::string match = def->match;
  // Asked ahead of addEffect so that the script gets a reason naming the effect, not the general
  // failure below.
  if (!doc.effectAllowed(comp, layer, match))
    throw Error("\"" + def->name + "\" doesn't go on this layer");
  core::ObjectId id = doc.addEffect(comp, layer, match);
  if (!id) throw Error("couldn't add the effect");
  return id;
}

// Holds ids, not references, because an edit may move the effect in memory while the ids still
// find it.
struct EffectTarget {
  core::ObjectId comp = 0;
  core::ObjectId layer = 0;
  core::ObjectId effect = 0;
};

// Reads the three ids and makes sure the effect sits on that layer of that comp, so the callers
// start their edits from a target that exists.
EffectTarget effectTarget(core::Document& doc, const json& args) {
  EffectTarget t;
  t.comp = idArg(args, "comp");
  t.layer = idArg(args, "layer");
  t.effect = idArg(args, "effect");
  requireEffect(requireLayer(doc.project, t.comp, t.layer), t.effect);
  return t;
}

json effectRemove(Api& api, const json& args) {
  core::Document& doc = document(api);
  EffectTarget t = effectTarget(doc, args);
  checkEdit(doc, doc.removeEffect(t.comp, t.layer, t.effect), "couldn't remove the effect");
  return nullptr;
}

// The instance as it is now; every edit may move it.
const core::EffectInstance& currentEffect(core::Document& doc, const EffectTarget& t) {
  return requireEffect(requireLayer(doc.project, t.comp, t.layer), t.effect);
}

// Applies the switch, the name and the position in that order, each as its own edit and only if
// its argument is present. The index is checked when its turn comes, after the other two.
json effectSet(Api& api, const json& args) {
  core::Document& doc = document(api);
  EffectTarget t = effectTarget(doc, args);
  // A value the effect already has is no change, not a refusal.
  if (args.contains("enabled")) {
    bool on = boolArg(args, "enabled");
    if (currentEffect(doc, t).enabled != on)
      checkEdit(doc, doc.setEffectEnabled(t.comp, t.layer, t.effect, on),
                "couldn't switch the effect");
  }
  if (args.contains("name")) {
    std::string name = textArg(args, "name");
    if (currentEffect(doc, t).name != name)
      checkEdit(doc, doc.renameEffect(t.comp, t.layer, t.effect, name),
                "couldn't rename the effect");
  }
  if (args.contains("index")) {
    double wanted = numberArg(args, "index");
    // Looked up only now, since the edits above may have moved the layer's data. The reference is
    // good until the next edit, which is moveEffect.
    const core::Layer& layer = requireLayer(doc.project, t.comp, t.layer);
    std::optional<std::int32_t> index = truncatedInt32(wanted);
    // Positions count from 0, so a layer with three effects takes 0 to 2. The sign is tested first
    // because a negative number cast to size_t would turn huge.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= layer.effects.size())
      throw Error("index out of range");
    std::size_t at = 0;
    while (at < layer.effects.size() && layer.effects[at].id != t.effect)
      ++at;
    // Moving an effect to the place it already has is skipped, so asking for index 1 when it is at
    // 1 makes no edit.
    if (at != static_cast<std::size_t>(*index)) doc.moveEffect(t.comp, t.layer, t.effect, *index);
  }
  return nullptr;
}

} // namespace

namespace detail {

void registerEffectCommands(CommandTable& t) {
  t["effects.list"] = effectsList;
  t["effect.add"] = effectAdd;
  t["effect.remove"] = effectRemove;
  t["effect.set"] = effectSet;
}

} // namespace detail

} // namespace tarn::script
