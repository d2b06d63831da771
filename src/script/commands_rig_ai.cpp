// rig.addPin, rig.removePin and the AI commands that start background jobs.
#include "core/document/document.h"
#include "core/model/effect_def.h"
#include "script/commands_orrery.h"
#include "script/host.h"
#include "script/readers.h"

#include <cmath>

namespace tarn::script::detail {

namespace {

// Adds and removes rig pins and starts the AI jobs. Pins are edited directly in the Document,
// while the AI commands only ask the host to start a job and return at once with its running jobs,
// not with a result. Ids and arguments are checked first, so a wrong layer, effect kind or point
// ends the command before an edit or a job begins.
constexpr std::string_view kRigging = "tarn.rigging";
constexpr std::string_view kAiMask = "tarn.aiMask";

// Holds ids, not references, so it stays usable after host calls that may change the project.
struct EffectTarget {
  core::ObjectId comp = 0;
  core::ObjectId layer = 0;
  core::ObjectId effect = 0;
};

// The effect's ids, checked to exist and to be of the given kind.
EffectTarget effectOfKind(Api& api, const json& args, std::string_view match, const char* refusal) {
  EffectTarget t;
  t.comp = idArg(args, "comp");
  t.layer = idArg(args, "layer");
  t.effect = idArg(args, "effect");
  const core::EffectInstance& e =
      requireEffect(requireLayer(document(api).project, t.comp, t.layer), t.effect);
  if (e.effect != match) {
    // The effect may have no known definition; its raw id then stands in for the name in the
    // message.
    const core::EffectDef* def = core::findEffectDef(e.effect);
    throw Error("\"" + nameOr(e.name, def ? def->name : e.effect) + "\"" + refusal);
  }
  return t;
}

// Takes exactly two finite numbers: [10, 20] passes, [10], [1, 2, 3] and ["1", 2] fail. A missing
// key fails in at() with the JSON library's own error, so callers check for the key first.
core::Vec2 pointArg(const json& args, const char* key) {
  const json& v = args.at(key);
  if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    double x = v[0].get<double>(), y = v[1].get<double>();
    if (std::isfinite(x) && std::isfinite(y)) return core::Vec2{x, y};
  }
  throw Error(std::string("'") + key + "' must be a point [x, y]");
}

// Shared ending of the AI commands. The fallback text is used only when the host refused without
// giving a reason.
json jobsStarted(Api& api, bool started, const std::string& error, const char* fallback) {
  if (!started) throw Error(error.empty() ? std::string(fallback) : error);
  return host(api).runningJobs();
}

// A missing, empty or malformed list fails with one and the same message, and a single bad point
// refuses the whole list.
std::vector<MaskPoint> maskPointsArg(const json& args) {
  const char* refusal = "points is a list of {x, y, include}";
  if (!args.contains("points")) throw Error(refusal);
  const json& list = args["points"];
  if (!list.is_array() || list.empty()) throw Error(refusal);
  std::vector<MaskPoint> points;
  for (const json& p : list) {
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
        !p["y"].is_number())
      throw Error(refusal);
    MaskPoint m;
    m.x = p["x"].get<double>();
    m.y = p["y"].get<double>();
    if (!std::isfinite(m.x) || !std::isfinite(m.y)) throw Error(refusal);
    // Either a boolean or a number: 0 excludes, 1 or 0.5 includes, a string or null is refused.
    // When left out, the MaskPoint's own default stands.
    if (p.contains("include")) {
      const json& inc = p["include"];
      if (inc.is_boolean())
        m.include = inc.get<bool>();
      else if (inc.is_number())
        m.include = inc.get<double>() != 0;
      else
        throw Error(refusal);
    }
    points.push_back(m);
  }
  return points;
}

} // namespace

json rigAddPin(Api& api, const json& args) {
  EffectTarget t = effectOfKind(api, args, kRigging, " has no pins");
  // Checked here so that a missing "rest" gives the same message as a malformed one.
  if (!args.contains("rest")) throw Error("'rest' must be a point [x, y]");
  core::Vec2 rest = pointArg(args, "rest");
  // Without "at", or with null, the pin starts where it rests and so moves nothing yet.
  core::Vec2 at = args.contains("at") && !args["at"].is_null() ? pointArg(args, "at") : rest;
  core::Time time = timeArgOr(args, "time", host(api).time());
  int pin = document(api).addRigPin(t.comp, t.layer, t.effect, rest, at, time, 0);
  // A negative number is the document's refusal; otherwise it is the new pin's index, which goes
  // back to the script.
  if (pin < 0) throw Error("couldn't add a pin (a rigging effect holds 64 at most)");
  return pin;
}

json rigRemovePin(Api& api, const json& args) {
  EffectTarget t;
  t.comp = idArg(args, "comp");
  t.layer = idArg(args, "layer");
  t.effect = idArg(args, "effect");
  requireEffect(requireLayer(document(api).project, t.comp, t.layer), t.effect);
  double index = numberArg(args, "index");
  // Tested while still a double, because converting one that doesn't fit an int is undefined. 2.5,
  // -1 and 64 are refused; 63 is the last index of 64 pins.
  if (!std::isfinite(index) || index != std::trunc(index) || index < 0 || index > 63)
    throw Error("no pin " + args["index"].dump());
  int pin = static_cast<int>(index);
  if (!document(api).removeRigPin(t.comp, t.layer, t.effect, pin))
    throw Error("no pin " + std::to_string(pin));
  return nullptr;
}

json aiCaptions(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layer = idArg(args, "layer");
  // The result is dropped: an unknown layer has to throw before the host is asked to start
  // anything.
  requireLayer(document(api).project, comp, layer);
  std::string error;
  bool started = host(api).aiCaptions(comp, layer, error);
  return jobsStarted(api, started, error, "the captions didn't start");
}

json aiAutoCut(Api& api, const json& args) {
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layer = idArg(args, "layer");
  requireLayer(document(api).project, comp, layer);
  std::string error;
  bool started = host(api).autoCut(comp, layer, error);
  return jobsStarted(api, started, error, "Auto Cut didn't start");
}

json aiMaskPoints(Api& api, const json& args) {
  EffectTarget t = effectOfKind(api, args, kAiMask, " is no AI Mask");
  // Every point is read before the host is called, so no job starts on part of a list.
  std::vector<MaskPoint> points = maskPointsArg(args);
  core::Time time = timeArgOr(args, "time", host(api).time());
  std::string error;
  bool started = host(api).aiMaskPoints(t.comp, t.layer, t.effect, time, points, error);
  return jobsStarted(api, started, error, "the AI mask didn't start");
}

json aiMaskTrack(Api& api, const json& args) {
  EffectTarget t = effectOfKind(api, args, kAiMask, " is no AI Mask");
  // Case doesn't matter and leaving it out means forward. Other words are refused, since the host
  // only gets a yes or no for backward and a typo would silently run forward.
  std::string direction = toLower(textArgOr(args, "direction", "forward"));
  if (direction != "forward" && direction != "backward")
    throw Error("direction is \"forward\" or \"backward\"");
  std::string error;
  bool started = host(api).aiMaskTrack(t.comp, t.layer, t.effect, direction == "backward", error);
  return jobsStarted(api, started, error, "the track didn't start");
}

} // namespace tarn::script::detail
