// comp.* commands that edit a composition: settings, work area, markers and
// pre-composing.
#include "core/document/document.h"
#include "script/command.h"
#include "script/readers.h"

#include <cmath>

namespace tarn::script {

using namespace detail;

namespace {

// Starts from the comp's present settings and overwrites only what the script names, so {"width":
// 1280} keeps the height, rate and the rest. The result goes to the Document in a single call,
// after every check has passed.
json compSettings(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  core::Document& doc = document(api);
  const core::CompData& comp = requireComp(doc.project, id);
  // No argument touches autoDuration; it is copied so that the edit hands back the value the comp
  // already had.
  core::Document::CompSettings s{comp.width,    comp.height,     comp.frameRate,
                                 comp.duration, comp.background, comp.autoDuration};
  // The same bounds as a new comp, checked before the Document is asked.
  auto size = [&](const char* key) {
    auto v = int32In(numberArg(args, key), 1, 16384);
    if (!v) throw Error("width and height must be 1..16384");
    return *v;
  };
  if (args.contains("width")) s.width = size("width");
  if (args.contains("height")) s.height = size("height");
  if (args.contains("duration")) s.duration = timeArg(args, "duration");
  if (args.contains("background")) s.background = colorFromJson(args["background"]);
  if (args.contains("fps")) {
    double fps = numberArg(args, "fps");
    // The negated form turns NaN away too. 240 itself is allowed, 0 is not.
    if (!(fps > 0 && fps <= 240)) throw Error("fps must be between 0 and 240");
    // The rate is stored in thousandths: 23.976 becomes 23976/1000, and 29.97003 is rounded to
    // 29970/1000.
    s.frameRate = core::Rational{static_cast<std::int32_t>(std::round(fps * 1000)), 1000};
  }
  // Also covers the values carried over from the comp, which didn't pass through the size check.
  // For the duration this is the only test in this function.
  if (s.width < 1 || s.height < 1 || s.duration <= 0)
    throw Error("size and duration must be above 0");
  checkEdit(doc, doc.setCompSettings(id, s), "couldn't change the comp's settings");
  return nullptr;
}

json compWorkArea(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  core::Time end = timeArg(args, "end");
  core::Time start = timeArg(args, "start");
  // The order of start and end isn't compared here; setWorkArea decides, and its refusal is
  // reported with this message.
  checkEdit(document(api), document(api).setWorkArea(id, start, end), "couldn't set the work area");
  return nullptr;
}

json compAddMarker(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  // A marker without a color is opaque white.
  core::Color color =
      args.contains("color") ? colorFromJson(args["color"]) : core::Color{1, 1, 1, 1};
  core::Time t = timeArg(args, "time");
  return document(api).addMarker(id, t, color);
}

json compRemoveMarker(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  requireComp(document(api).project, id);
  // The Document's answer goes straight back to the script, with no error raised here when nothing
  // was removed.
  return document(api).removeMarker(id, timeArg(args, "time"));
}

// The ids are all read and checked against the comp before the Document is changed, so one wrong
// layer stops the command with the comp intact.
json compPrecompose(Api& api, const json& args) {
  core::ObjectId id = idArg(args, "comp");
  std::vector<core::ObjectId> layers;
  for (const json& e : args.at("layers"))
    layers.push_back(idFromJson(e, "layers"));
  if (layers.empty()) throw Error("precompose needs layers");
  for (core::ObjectId layer : layers)
    requireLayer(document(api).project, id, layer);
  std::string name = textArgOr(args, "name", "Pre-comp");
  core::ObjectId comp = document(api).precompose(id, layers, std::move(name));
  // An id of 0 stands for failure, so it must not be returned to the script as if it were a comp.
  if (comp == 0) throw Error("couldn't precompose");
  return comp;
}

} // namespace

namespace detail {

void registerCompEditCommands(CommandTable& t) {
  t["comp.settings"] = compSettings;
  t["comp.workArea"] = compWorkArea;
  t["comp.addMarker"] = compAddMarker;
  t["comp.removeMarker"] = compRemoveMarker;
  t["comp.precompose"] = compPrecompose;
}

} // namespace detail

} // namespace tarn::script
