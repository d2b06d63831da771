// comp.* commands on the open composition, its selections, its layers and
// markers, and rendering.
#include "core/document/document.h"
#include "core/base/property_keys.h"
#include "core/editing/menus.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "script/command.h"
#include "script/file_access.h"
#include "script/host.h"
#include "script/readers.h"

#include <algorithm>
#include <cmath>

namespace tarn::script {

using namespace detail;

namespace {

// The host's id is looked up in the project too, so an id whose comp is gone reads as null, the
// same as 0 for no open comp.
json compActive(Api& api, const json&) {
  core::ObjectId id = host(api).activeComp();
  if (id == 0 || !document(api).project.findComp(id)) return nullptr;
  return id;
}

// requireComp hands back a reference, so an unknown id has to leave by an exception. Calling it
// first keeps such an id from reaching the host.
json compSetActive(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  host(api).setActiveComp(id);
  return nullptr;
}

json compInfo(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  const core::Project& project = document(api).project;
  const core::CompData& comp = requireComp(project, id);
  auto [start, end] = core::workAreaRange(comp);
  // The engine is the one at time 0. Clamping to 0..2 keeps the cast to an index from going
  // negative, and the size test further down covers a shorter menu: a stored 7 becomes 2, and with
  // only two menu entries the renderer is then an empty string.
  std::int64_t engine = std::clamp<std::int64_t>(core::rendererEngineAt(comp, 0), 0, 2);
  const auto engines = core::menuOptions(core::keys::rendererEngine);
  // The frame rate is a fraction, so 30000/1001 goes out as about 29.97. A zero denominator gives
  // 0.0 instead of a division by zero.
  return json{{"id", id},
              {"name", project.findItem(id)->name},
              {"width", comp.width},
              {"height", comp.height},
              {"fps", comp.frameRate.den != 0 ? static_cast<double>(comp.frameRate.num) / comp.frameRate.den : 0.0},
              {"duration", core::toSeconds(comp.duration)},
              {"background", colorToJson(comp.background)},
              {"workArea", json::array({core::toSeconds(start), core::toSeconds(end)})},
              {"layerCount", comp.layers.size()},
              {"renderer", static_cast<std::size_t>(engine) < engines.size() ? engines[static_cast<std::size_t>(engine)]
                                                                              : std::string()}};
}

json compRendererProperties(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  const core::CompData& comp = requireComp(document(api).project, id);
  json out = json::array();
  for (const core::Property& p : comp.renderer) {
    // The section comes from the first eight characters of the match name, dot included.
    // "physics.x" goes under physics, while a bare "physics" is shorter than the prefix and goes
    // under renderer.
    out.push_back(json{{"match", p.match},
                       {"name", p.name},
                       {"type", valueTypeName(core::valueKind(p.value))},
                       {"value", valueToJson(p.value)},
                       {"section", p.match.compare(0, 8, "physics.") == 0 ? "physics" : "renderer"}});
  }
  return out;
}

json compTime(Api& api, const json&) { return core::toSeconds(host(api).time()); }

json compSetTime(Api& api, const json& args) {
  host(api).setTime(timeArg(args, "time"));
  return nullptr;
}

json compSelection(Api& api, const json&) { return host(api).selection(); }

json compSetSelection(Api& api, const json& args) {
  core::ObjectId comp = host(api).activeComp();
  std::vector<core::ObjectId> ids = idListFromJson(args.at("layers"), "layers");
  // Each id is checked against the open comp before the host is told anything, so one wrong layer
  // leaves the old selection as it was.
  for (core::ObjectId id : ids) requireLayer(document(api).project, comp, id);
  host(api).setSelection(std::move(ids));
  return nullptr;
}

json compSelectedKeys(Api& api, const json&) {
  json out = json::array();
  for (const KeySelection& k : host(api).selectedKeys()) {
    json times = json::array();
    for (core::Time t : k.times) times.push_back(core::toSeconds(t));
    // An effect id of 0 goes out as null. Times are in seconds, the unit comp.setSelectedKeys
    // reads, and the comp is left out because that command fills it in.
    out.push_back(json{{"layer", k.property.layer},
                       {"effect", k.property.effect ? json(k.property.effect) : json(nullptr)},
                       {"match", k.property.match},
                       {"times", std::move(times)}});
  }
  return out;
}

// Requested times are matched to real keys, since seconds from a script seldom hit a key's time
// exactly. The selection is built in full and handed over at the end, so an error in a later entry
// leaves the host's selection untouched.
json compSetSelectedKeys(Api& api, const json& args) {
  core::ObjectId active = host(api).activeComp();
  const core::Project& project = document(api).project;
  const core::CompData& comp = requireComp(project, active);
  double fps = comp.frameRate.den != 0 ? static_cast<double>(comp.frameRate.num) / comp.frameRate.den : 0.0;
  // Half a frame either way counts as a hit: 0.02 s at 25 fps. The floor of 1 fps avoids dividing
  // by zero when the rate is unusable and caps the tolerance at 0.5 s.
  core::Time tolerance = secondsToTime(0.5 / std::max(fps, 1.0));
  std::vector<KeySelection> selection;
  // The entry is a copy because the comp is written into it below, and args is const.
  for (json entry : args.at("keys")) {
    // Without this a null entry would quietly turn into an object at the assignment to
    // entry["comp"].
    if (!entry.is_object()) (void)entry.at("times"); // the JSON library's type error
    if (entry.contains("comp") && idArg(entry, "comp") != active)
      throw Error("keys can be selected in the open comp only");
    entry["comp"] = active;
    KeySelection k;
    k.property = propertyRefArg(entry);
    const core::Property& p = requireProperty(project, k.property);
    for (const json& time : entry.at("times")) {
      double seconds = time.get<double>();
      // Written as a negated <= so that NaN fails as well. It has to come before the conversion to
      // core::Time, which must not get a value beyond the limit.
      if (!(std::fabs(seconds) <= kMaxScriptSeconds)) throw Error("'times' is out of range");
      core::Time t = secondsToTime(seconds);
      const core::Keyframe* nearest = nullptr;
      for (const core::Keyframe& key : p.keys) {
        auto distance = [t](core::Time kt) { return kt > t ? kt - t : t - kt; };
        // The strict < keeps the earlier key in the list when two are equally near.
        if (!nearest || distance(key.t) < distance(nearest->t)) nearest = &key;
      }
      // The gap of 0 for a property without keys is only a filler; the test for a missing nearest
      // key catches that case.
      core::Time gap = nearest ? (nearest->t > t ? nearest->t - t : t - nearest->t) : 0;
      if (!nearest || gap > tolerance)
        throw Error("\"" + k.property.match + "\" has no key at " + time.dump());
      // The key's own time is stored, not the one asked for. At 25 fps a request for 1.015 s finds
      // a key at 1.0 s, 0.015 s away, and selects 1.0. Two requests near one key list it twice.
      k.times.push_back(nearest->t);
    }
    selection.push_back(std::move(k));
  }
  host(api).setSelectedKeys(std::move(selection));
  return nullptr;
}

json compLayers(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  const core::Project& project = document(api).project;
  const core::CompData& comp = requireComp(project, id);
  json out = json::array();
  for (const core::Layer& layer : comp.layers) out.push_back(layerToJson(project, id, layer));
  return out;
}

json compMarkers(Api& api, const json& args) {
  const core::CompData& comp = requireComp(document(api).project, idArg(args, "comp"));
  json out = json::array();
  for (const core::Marker& m : comp.markers)
    out.push_back(json{{"time", core::toSeconds(m.t)}, {"color", colorToJson(m.color)}});
  return out;
}

json compRenderFrame(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  std::string path = textArg(args, "path");
  auto file = requireFileAccess(api, path);
  // With no time given, the frame is taken at the host's current time, not at the start of the
  // comp.
  core::Time t = timeArgOr(args, "time", host(api).time());
  // The path travels as UTF-8 with forward slashes. In C++20 a u8string doesn't convert to
  // std::string, hence the copy by iterators in the call below.
  std::u8string target = file.generic_u8string();
  std::string error;
  if (!host(api).renderFrame(id, t, std::string(target.begin(), target.end()), error)) throw Error(error);
  return nullptr;
}

// A plain file name: no folder part and nothing that names a folder.
bool plainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Both slashes are refused on every platform, so "a\b" fails even where a backslash is legal in
  // a name. The colon rules out Windows drive forms such as "C:x".
  return name.find_first_of("/\\:") == std::string::npos;
}

json compExport(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  // A folder cannot be picked in a file dialog, so without the permission
  // the render goes where the user's render settings say.
  if (!api.filesAllowed && args.contains("folder"))
    requireFileAccess(api, args["folder"].is_string() ? args["folder"].get<std::string>() : args["folder"].dump());
  // The name is only tested here. It reaches the host inside the dumped arguments, so this test
  // has to come before exportComp.
  if (args.contains("name")) {
    std::string name = textArg(args, "name");
    if (!plainFileName(name)) throw Error("\"" + name + "\" can't be used as a file name");
  }
  std::string error;
  // The whole argument object goes to the host as JSON text, so options not looked at here are
  // passed on too. A failure comes back as false with its message in error, which becomes the
  // script's error.
  if (!host(api).exportComp(id, args.dump(), error)) throw Error(error);
  return nullptr;
}

} // namespace

namespace detail {

void registerCompCommands(CommandTable& t) {
  t["comp.active"] = compActive;
  t["comp.setActive"] = compSetActive;
  t["comp.info"] = compInfo;
  t["comp.rendererProperties"] = compRendererProperties;
  t["comp.time"] = compTime;
  t["comp.setTime"] = compSetTime;
  t["comp.selection"] = compSelection;
  t["comp.setSelection"] = compSetSelection;
  t["comp.selectedKeys"] = compSelectedKeys;
  t["comp.setSelectedKeys"] = compSetSelectedKeys;
  t["comp.layers"] = compLayers;
  t["comp.markers"] = compMarkers;
  t["comp.renderFrame"] = compRenderFrame;
  t["comp.export"] = compExport;
}

} // namespace detail

} // namespace tarn::script
