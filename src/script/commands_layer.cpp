// layer.* commands: a layer's state, its switches and timing, and moving,
// deleting, duplicating and splitting it.
#include "core/document/document.h"
#include "core/model/effect_queries.h"
#include "script/command.h"
#include "script/host.h"
#include "script/readers.h"

namespace tarn::script {

using namespace detail;

namespace {

// Id 0 means there is no such layer or item, and scripts see that as null instead of a number they
// might pass back.
json idOrNull(core::ObjectId id) {
  return id ? json(id) : json(nullptr);
}

// Starts from the fields layerToJson gives and adds the rest; an assignment to a key that is
// already there replaces its value. Times go out in seconds.
json layerInfo(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId id = idArg(args, "layer");
  const core::Project& project = document(api).project;
  const core::Layer& layer = requireLayer(project, comp, id);
  json out = layerToJson(project, comp, layer);
  out["inPoint"] = core::toSeconds(layer.in);
  out["outPoint"] = core::toSeconds(layer.out);
  out["startTime"] = core::toSeconds(layer.start);
  out["parent"] = idOrNull(layer.parent);
  out["source"] = idOrNull(layer.source);
  out["threeD"] = layer.threeD;
  out["visible"] = layer.visible;
  out["adjustment"] = layer.adjustment;
  out["audioEnabled"] = layer.audio;
  out["blendMode"] = std::string(core::blendModeName(layer.mode));
  out["matte"] = idOrNull(layer.matte);
  out["matteMode"] = std::string(core::matteModeName(layer.matteMode));
  // Effects keep the layer's order, and switched-off ones are listed too, with their enabled flag
  // saying so.
  json effects = json::array();
  for (const core::EffectInstance& e : layer.effects)
    effects.push_back(json{{"id", e.id},
                           {"name", core::effectDisplayName(e)},
                           {"matchName", e.effect},
                           {"enabled", e.enabled}});
  out["effects"] = std::move(effects);
  return out;
}

// Applies the given keys in the order of the code, not of the arguments, each as its own Document
// edit. When one throws, the later keys are not tried, and nothing here takes back the earlier
// ones.
json layerSet(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId id = idArg(args, "layer");
  core::Document& doc = document(api);
  // Reports an unknown comp or layer up front, even if no other key is given.
  requireLayer(doc.project, comp, id);
  // Read once, so the 3D switch, the parent and the matte are all changed for the same moment.
  core::Time t = host(api).time();
  // The layer is looked up again before each read: every step is a Document
  // edit that may have replaced it.
  auto current = [&]() -> const core::Layer& { return requireLayer(doc.project, comp, id); };

  if (args.contains("name"))
    checkEdit(doc, doc.renameLayer(comp, id, textArg(args, "name")), "couldn't rename the layer");
  if (args.contains("visible"))
    checkEdit(doc, doc.setLayerVisible(comp, id, boolArg(args, "visible")),
              "couldn't change the layer's visibility");
  if (args.contains("threeD")) {
    bool on = boolArg(args, "threeD");
    // Asking for the state the layer already has is no edit, so it succeeds even on a layer that
    // can't change its 3D switch.
    if (on != current().threeD)
      checkEdit(doc, doc.setLayerThreeD(comp, id, on, t), "this layer can't change its 3D switch");
  }
  if (args.contains("audioEnabled"))
    checkEdit(doc, doc.setLayerAudioEnabled(comp, id, boolArg(args, "audioEnabled")),
              "couldn't change the layer's sound");
  if (args.contains("blendMode")) {
    std::string name = textArg(args, "blendMode");
    auto mode = core::blendModeFromName(name);
    // The name is resolved first, so a misspelt mode gets its own message and makes no edit.
    if (!mode) throw Error("unknown blend mode \"" + name + "\"");
    checkEdit(doc, doc.setLayerBlendMode(comp, id, *mode), "couldn't change the blend mode");
  }
  if (args.contains("parent")) {
    core::ObjectId parent = optionalIdArg(args, "parent");
    // Parent 0 takes the parent away and needs no lookup; any other id must be a layer of the same
    // comp.
    if (parent != 0) requireLayer(doc.project, comp, parent);
    checkEdit(doc, doc.setLayerParent(comp, id, parent, t), "couldn't parent the layer");
  }
  // The two settings are stored by one edit, so a key that is missing is filled in from the layer:
  // matteMode alone keeps the present matte, and matte alone keeps the present mode.
  if (args.contains("matte") || args.contains("matteMode")) {
    core::ObjectId matte = args.contains("matte") ? optionalIdArg(args, "matte") : current().matte;
    core::MatteMode mode = current().matteMode;
    if (args.contains("matteMode")) {
      auto m = core::matteModeFromName(textArg(args, "matteMode"));
      if (!m) throw Error("matteMode is Alpha, Alpha Inverted, Luma or Luma Inverted");
      mode = *m;
    }
    // 0 clears the matte; only a real id is looked up in the comp and compared with the layer
    // itself.
    if (matte != 0) {
      requireLayer(doc.project, comp, matte);
      if (matte == id) throw Error("a layer can't be its own track matte");
    }
    // Repeating the present matte and mode makes no edit and therefore can't fail.
    if (matte != current().matte || mode != current().matteMode)
      checkEdit(doc, doc.setLayerMatte(comp, id, matte, mode, t),
                "this layer can't have a track matte");
  }
  if (args.contains("inPoint") || args.contains("outPoint")) {
    // A missing end keeps its present value, and both are checked together. On a layer from 2 s to
    // 5 s, an outPoint of 1 alone is refused because 2 >= 1; equal points are refused as well.
    core::Time in = timeArgOr(args, "inPoint", current().in);
    core::Time out = timeArgOr(args, "outPoint", current().out);
    if (in >= out) throw Error("the out point must come after the in point");
    checkEdit(doc, doc.setLayerInOut(comp, id, in, out), "couldn't trim the layer");
  }
  if (args.contains("index")) {
    double index = numberArg(args, "index");
    // With three layers, 0 to 2 are valid. An index outside that is an error here, not moved to
    // the nearest end.
    auto count = static_cast<std::int32_t>(requireComp(doc.project, comp).layers.size());
    auto i = int32In(index, 0, count - 1);
    if (!i) throw Error("index out of range");
    checkEdit(doc, doc.moveLayer(comp, id, *i), "index out of range");
  }
  return nullptr;
}

// layer.shift, remove, duplicate and split read the layer before the comp.
std::pair<core::ObjectId, core::ObjectId> layerThenComp(Api& api, const json& args) {
  // The reading order decides which argument is complained about first when both are missing. The
  // pair comes back as comp, then layer, which is how the callers unpack it.
  core::ObjectId layer = idArg(args, "layer");
  core::ObjectId comp = idArg(args, "comp");
  requireLayer(document(api).project, comp, layer);
  return {comp, layer};
}

json layerShift(Api& api, const json& args) {
  auto [comp, layer] = layerThenComp(api, args);
  core::Time delta = timeArg(args, "delta");
  // A shift by nothing succeeds without an edit.
  if (delta == 0) return nullptr;
  checkEdit(document(api), document(api).shiftLayerTime(comp, layer, delta),
            "couldn't move the layer in time");
  return nullptr;
}

json layerRemove(Api& api, const json& args) {
  auto [comp, layer] = layerThenComp(api, args);
  checkEdit(document(api), document(api).removeLayer(comp, layer), "couldn't delete the layer");
  return nullptr;
}

json layerDuplicate(Api& api, const json& args) {
  auto [comp, layer] = layerThenComp(api, args);
  // The call takes a list but gets one layer, so the first id returned is the copy's; an empty
  // list means it failed.
  std::vector<core::ObjectId> ids = document(api).duplicateLayers(comp, {layer});
  if (ids.empty()) throw Error("couldn't duplicate the layer");
  return ids.front();
}

json layerSplit(Api& api, const json& args) {
  auto [comp, layer] = layerThenComp(api, args);
  // Returns the id splitLayer gives; 0 means no split was made.
  core::ObjectId id = document(api).splitLayer(comp, layer, timeArg(args, "time"));
  if (id == 0) throw Error("the time isn't inside the layer");
  return id;
}

} // namespace

namespace detail {

void registerLayerCommands(CommandTable& t) {
  t["layer.info"] = layerInfo;
  t["layer.set"] = layerSet;
  t["layer.shift"] = layerShift;
  t["layer.remove"] = layerRemove;
  t["layer.duplicate"] = layerDuplicate;
  t["layer.split"] = layerSplit;
}

} // namespace detail

} // namespace tarn::script
