// grade.get and grade.set: the colour grade of layers.
#include "core/document/document.h"
#include "core/model/grade.h"
#include "core/model/grade_select.h"
#include "script/commands_orrery.h"
#include "script/readers.h"

#include <algorithm>
#include <limits>

namespace tarn::script::detail {

// The position in this list is the number stored in the grade: 0 is "ACES 2.0", 1 is "Classic".
// Reordering the names would change what stored grades mean, and a third name needs the upper
// limit in gradeToJson raised.
const std::vector<std::string>& toneMappingNames() {
  static const std::vector<std::string> names{"ACES 2.0", "Classic"};
  return names;
}

namespace {

json wheelToJson(const core::grade::Wheel& w) {
  return json{{"x", w.x}, {"y", w.y}, {"master", w.master}};
}

// Merges into the wheel: missing keys keep their value, and anything but an object is ignored.
// Numbers are clamped, so 1.5 becomes 1, while a value of the wrong type throws.
void wheelFromJson(core::grade::Wheel& w, const json& v) {
  if (!v.is_object()) return;
  if (v.contains("x")) w.x = std::clamp(v["x"].get<double>(), -1.0, 1.0);
  if (v.contains("y")) w.y = std::clamp(v["y"].get<double>(), -1.0, 1.0);
  if (v.contains("master")) w.master = std::clamp(v["master"].get<double>(), -1.0, 1.0);
}

// The stored tone mapping is clamped before it is used as an index, so a 5 reads as "Classic"
// instead of running past the list.
json gradeToJson(const core::grade::Grade& g) {
  return json{{"input", g.input},
              {"toneMapping",
               toneMappingNames()[static_cast<std::size_t>(std::clamp(g.toneMapping, 0, 1))]},
              {"exposure", g.exposure},
              {"contrast", g.contrast},
              {"pivot", g.pivot},
              {"saturation", g.saturation},
              {"hue", g.hue},
              {"blackPoint", g.blackPoint},
              {"whitePoint", g.whitePoint},
              {"temperature", g.temperature},
              {"tint", g.tint},
              {"lift", wheelToJson(g.lift)},
              {"gamma", wheelToJson(g.gamma)},
              {"gain", wheelToJson(g.gain)},
              {"offset", wheelToJson(g.offset)}};
}

// Only the keys present are changed. Numbers out of range are clamped, not refused: a blackPoint
// of 0.5 ends up as 0.2. A wrong type throws midway, with earlier fields already written, which is
// why gradeSet tries the changes on a copy first.
void gradeFromJson(core::grade::Grade& g, const json& v) {
  if (!v.is_object()) return;
  auto number = [&](const char* key, double& field, double lo, double hi) {
    if (v.contains(key)) field = std::clamp(v[key].get<double>(), lo, hi);
  };
  // An infinite limit leaves that side open, so contrast has a floor of 0 but no ceiling.
  const double inf = std::numeric_limits<double>::infinity();
  if (v.contains("input")) g.input = v["input"].get<std::string>();
  if (v.contains("toneMapping"))
    g.toneMapping = static_cast<std::int32_t>(
        indexOfName(toneMappingNames(), v["toneMapping"].get<std::string>(), "tone mapping"));
  number("exposure", g.exposure, -inf, inf);
  number("contrast", g.contrast, 0, inf);
  number("pivot", g.pivot, -inf, inf);
  number("saturation", g.saturation, 0, inf);
  number("hue", g.hue, -inf, inf);
  number("blackPoint", g.blackPoint, -0.1, 0.2);
  number("whitePoint", g.whitePoint, 0.8, 1);
  number("temperature", g.temperature, -100, 100);
  number("tint", g.tint, -100, 100);
  if (v.contains("lift")) wheelFromJson(g.lift, v["lift"]);
  if (v.contains("gamma")) wheelFromJson(g.gamma, v["gamma"]);
  if (v.contains("gain")) wheelFromJson(g.gain, v["gain"]);
  if (v.contains("offset")) wheelFromJson(g.offset, v["offset"]);
}

// A reset puts back the defaults for everything but the input, then lays the changes on top. Reset
// with {"exposure": 1} therefore gives a default grade at exposure 1 with the old input, unless
// the changes name another.
void applyGradeJson(core::grade::Grade& g, const json& changes, bool reset) {
  if (reset) {
    std::string input = g.input;
    g = core::grade::Grade{};
    g.input = input;
  }
  gradeFromJson(g, changes);
}

} // namespace

json gradeGet(Api& api, const json& args) {
  core::ObjectId layerId = idArg(args, "layer");
  core::ObjectId comp = idArg(args, "comp");
  const core::Project& project = document(api).project;
  const core::Layer& layer = requireLayer(project, comp, layerId);
  if (!core::isGradable(project, layer))
    throw Error("\"" + layer.name + "\" can't be graded (video, image and adjustment layers can)");
  // A layer without a grade of its own reports the default values; nothing is created on the layer
  // by reading it.
  return gradeToJson(layer.grade ? *layer.grade : core::grade::Grade{});
}

json gradeSet(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  requireComp(doc.project, comp);
  std::vector<core::ObjectId> layers = layersArg(doc.project, comp, args);
  // All layers are checked before the first is changed, so one that can't be graded stops the
  // command for the whole list.
  for (core::ObjectId id : layers) {
    const core::Layer& layer = requireLayer(doc.project, comp, id);
    if (!core::isGradable(doc.project, layer)) throw Error("\"" + layer.name + "\" can't be graded");
  }
  // With no "grade" argument the empty object changes nothing, which lets a script send "reset"
  // alone.
  const json none = json::object();
  const json& changes = args.contains("grade") ? args.at("grade") : none;
  const bool reset = args.contains("reset") ? boolArg(args, "reset") : false;
  // A bad tone mapping or a wrong type fails on a copy, before any layer changes.
  const core::Layer& first = requireLayer(doc.project, comp, layers.front());
  // Any layer's grade would do for the trial, since the errors depend on the changes and not on
  // the grade they are applied to.
  core::grade::Grade probe = first.grade ? *first.grade : core::grade::Grade{};
  applyGradeJson(probe, changes, reset);
  // One call covers all the layers. The callback edits each grade from its own values, so fields
  // the script didn't name can still differ between layers. It captures local variables by
  // reference and must not be kept after this call.
  return doc.changeGrade(
      comp, layers, [&](core::grade::Grade& g) { applyGradeJson(g, changes, reset); },
      "Color Corrector");
}

} // namespace tarn::script::detail
