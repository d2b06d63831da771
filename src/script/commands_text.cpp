// text.styles, text.setStyle and textAnimator.*: character styles and the
// text animator of text layers.
#include "core/document/document.h"
#include "core/io/qta_presets.h"
#include "core/model/qta_setup.h"
#include "script/commands_orrery.h"
#include "script/readers.h"

#include <algorithm>
#include <cmath>

namespace tarn::script::detail {

namespace {

// Lets scripts read and change character styles and the text animator of text layers. Scripts
// count in characters while style runs hold byte offsets into UTF-8 text, so positions are
// converted on the way in and out. Both setters hand the document a callback that applies the
// JSON; they first apply the same JSON to a throw-away object, so that bad input throws before the
// document changes. Keys missing from the JSON leave their fields as they were.
bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A stored offset clamped into the text and moved back to a character start,
// so stale runs never split a character or reach past the text.
std::size_t characterStart(std::string_view text, std::size_t offset) {
  // In "héllo" the é fills bytes 1 and 2, so offset 2 moves back to 1, and offset 99 becomes 6,
  // the text's length. That end position is valid but has no byte to read, hence the size test in
  // the loop.
  std::size_t at = std::min(offset, text.size());
  while (at > 0 && at < text.size() && isContinuation(static_cast<unsigned char>(text[at])))
    --at;
  return at;
}

// Cut to a whole number and taken as an unsigned count: a negative number
// counts as past the end.
std::uint64_t unsignedCount(double v) {
  // The bound is 2 to the 63rd, the first value an int64 can't hold; converting it or NaN would be
  // undefined. Below it, 2.9 becomes 2, and -1 wraps to the largest count, which lies past any
  // text.
  if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(v)));
}

// Writes only the fields the run sets itself, so a missing key means "not set here", which differs
// from a size or tracking of 0.
json charStyleToJson(const core::CharStyle& s) {
  json out = json::object();
  if (s.font) out["font"] = *s.font;
  if (s.style) out["style"] = *s.style;
  if (s.size) out["size"] = *s.size;
  if (s.tracking) out["tracking"] = *s.tracking;
  if (s.baselineShift) out["baselineShift"] = *s.baselineShift;
  if (s.color) out["color"] = colorToJson(*s.color);
  return out;
}

// Each key has three cases: absent leaves the field alone, null clears it, a value sets it.
// {"size": null} thus removes the run's own size and keeps its font. A value of the wrong type
// throws, possibly after earlier fields were set.
void applyCharStyleJson(core::CharStyle& s, const json& style) {
  if (!style.is_object()) return;
  auto text = [&](const char* key, std::optional<std::string>& field) {
    if (!style.contains(key)) return;
    const json& v = style[key];
    if (v.is_null())
      field.reset();
    else
      field = v.get<std::string>();
  };
  auto number = [&](const char* key, std::optional<double>& field) {
    if (!style.contains(key)) return;
    const json& v = style[key];
    if (v.is_null())
      field.reset();
    else
      field = v.get<double>();
  };
  text("font", s.font);
  text("style", s.style);
  number("size", s.size);
  number("tracking", s.tracking);
  number("baselineShift", s.baselineShift);
  if (style.contains("color")) {
    if (style["color"].is_null())
      s.color.reset();
    else
      s.color = colorFromJson(style["color"]);
  }
}

// Curves are numbered from 1, so curve 1 is the first name in the list for this side and channel.
// A number outside the list is written as digits instead of failing.
std::string curveName(int side, int channel, std::int32_t curve) {
  const std::vector<std::string>& names = core::qta::curveNames(side == 1, channel);
  if (curve >= 1 && static_cast<std::size_t>(curve) <= names.size())
    return names[static_cast<std::size_t>(curve) - 1];
  return std::to_string(curve);
}

json sideToJson(const core::qta::Side& side, int index) {
  const auto& orders = core::qta::orderNames();
  // Clamped for the lookup only, so a stored number outside the list can't index past it; the
  // setup itself isn't changed.
  std::int32_t follower =
      std::clamp<std::int32_t>(side.follower, 0, static_cast<std::int32_t>(orders.size()) - 1);
  json params = json::object();
  for (int i = 0; i < core::qta::kChannelCount; ++i) {
    const core::qta::Channel& c = side.params[static_cast<std::size_t>(i)];
    json p{{"on", c.on},
           {"value", c.value},
           {"curve", curveName(index, i, c.curve)},
           {"duration", c.duration}};
    if (core::qta::channelKey(i) == "color") p["color"] = colorToJson(c.color);
    // Appearance channels leave these two out of the answer.
    if (!core::qta::isAppearanceChannel(i)) {
      p["damping"] = c.damping;
      p["frequency"] = c.frequency;
    }
    params[std::string(core::qta::channelKey(i))] = std::move(p);
  }
  return json{{"follower", orders[static_cast<std::size_t>(follower)]},
              {"delay", side.delay},
              {"delayPer", side.delayPer ? "letter" : "follower"},
              {"spoken", side.spoken},
              {"params", std::move(params)}};
}

// Accepts a channel's key or its label, in any case. The first match in index order wins, and an
// unknown name throws.
int channelNamed(const std::string& key) {
  std::string wanted = toLower(key);
  for (int i = 0; i < core::qta::kChannelCount; ++i)
    if (toLower(core::qta::channelKey(i)) == wanted ||
        toLower(core::qta::channelLabel(i)) == wanted)
      return i;
  throw Error("the Text Animator has no parameter \"" + key + "\"");
}

// Changes only what the JSON names. The side picks the list of curve names: 0 is in, 1 is out.
void channelFromJson(core::qta::Channel& c, const json& v, int side, int channel) {
  if (!v.is_object()) return;
  if (v.contains("on")) c.on = v["on"].get<bool>();
  if (v.contains("value")) c.value = v["value"].get<double>();
  if (v.contains("color")) c.color = colorFromJson(v["color"]);
  if (v.contains("curve")) {
    const json& curve = v["curve"];
    if (curve.is_number()) {
      // Cut to a whole number and clamped before the cast, which would be undefined for a value
      // that doesn't fit: 2.7 gives 2, -3 gives 1. NaN passes through a clamp unchanged, so it is
      // caught separately.
      double n = std::trunc(curve.get<double>());
      c.curve = std::isnan(n) ? 1 : static_cast<std::int32_t>(std::clamp(n, 1.0, 2147483647.0));
    } else {
      std::string name = curve.get<std::string>();
      // The lookup counts from 0, stored curves from 1.
      c.curve = 1 + static_cast<std::int32_t>(
                        indexOfName(core::qta::curveNames(side == 1, channel), name, "curve"));
    }
  }
  if (v.contains("damping")) c.damping = v["damping"].get<double>();
  if (v.contains("frequency")) c.frequency = v["frequency"].get<double>();
  // Values below 1 are raised to 1, so 0.2 or -5 is stored as 1.
  if (v.contains("duration")) c.duration = std::max(1.0, v["duration"].get<double>());
}

// A throw partway leaves the fields before it changed, which is why textAnimatorSet runs this on a
// copy first.
void sideFromJson(core::qta::Side& side, const json& v, int index) {
  if (!v.is_object()) return;
  if (v.contains("follower"))
    side.follower = static_cast<std::int32_t>(
        indexOfName(core::qta::orderNames(), v["follower"].get<std::string>(), "follower"));
  // A negative delay becomes 0.
  if (v.contains("delay")) side.delay = std::max(0.0, v["delay"].get<double>());
  if (v.contains("delayPer")) {
    std::string per = toLower(v["delayPer"].get<std::string>());
    if (per == "letter")
      side.delayPer = 1;
    else if (per == "follower")
      side.delayPer = 0;
    else
      throw Error("delayPer: \"letter\" (each letter waits, long words take longer) or "
                  "\"follower\" (per word / line "
                  "as the follower counts)");
  }
  if (v.contains("spoken")) side.spoken = v["spoken"].get<bool>();
  if (v.contains("params") && v["params"].is_object()) {
    for (const auto& item : v["params"].items()) {
      int channel = channelNamed(item.key());
      channelFromJson(side.params[static_cast<std::size_t>(channel)], item.value(), index, channel);
    }
  }
}

// The preset goes first, so "in" and "out" adjust what it set; the other way round it could
// overwrite them.
void applyTextAnimatorJson(core::qta::Setup& setup, const json& args) {
  if (args.contains("preset")) {
    const json& preset = args["preset"];
    // Anything but "out" counts as the in side, also when "side" is left out.
    bool isOut = toLower(preset.value("side", std::string("in"))) == "out";
    std::string name = preset.at("name").get<std::string>();
    const std::vector<std::string>& names = core::qta::presetNames(isOut);
    // The result is dropped: the call is here to throw on an unknown preset name.
    indexOfName(names, name, "preset");
    std::string wanted = toLower(name);
    // The name is passed on in the list's own spelling, whatever case the script used.
    for (const std::string& n : names)
      if (toLower(n) == wanted) core::qta::applyPresetName(setup, isOut, n);
  }
  if (args.contains("in")) sideFromJson(setup.in, args["in"], 0);
  if (args.contains("out")) sideFromJson(setup.out, args["out"], 1);
}

} // namespace

json textStyles(Api& api, const json& args) {
  core::ObjectId layerId = idArg(args, "layer");
  core::ObjectId comp = idArg(args, "comp");
  const core::Layer& layer = requireLayer(document(api).project, comp, layerId);
  std::string text = textOfLayer(layer);
  json out = json::array();
  for (const core::StyleRun& run : layer.charStyles) {
    std::size_t begin = characterStart(text, run.begin);
    // Keeps the end from lying before the begin. With begin 5 and end 3 the run reads as empty;
    // without this, 3 - 5 would wrap to a huge length.
    std::size_t end = std::max(begin, characterStart(text, run.end));
    // Positions go out in characters: in "héllo", bytes 3 to 6 are reported as start 2, end 5,
    // with the text "llo".
    out.push_back(json{{"start", charOfByte(text, begin)},
                       {"end", charOfByte(text, end)},
                       {"text", text.substr(begin, end - begin)},
                       {"style", charStyleToJson(run.style)}});
  }
  return out;
}

json textSetStyle(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  core::ObjectId layerId = idArg(args, "layer");
  std::string text = textOfLayer(requireLayer(doc.project, comp, layerId));
  // Byte ranges to restyle. "find" takes precedence over "start" and "end"; with none of them the
  // list reaches the document empty.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (args.contains("find")) {
    std::string find = textArg(args, "find");
    // An empty text would match at the same spot forever, as the search below moves on by its
    // length.
    if (find.empty()) throw Error("\"find\" is empty");
    // Each search starts behind the last match, so matches don't overlap: "aa" in "aaaa" gives 0
    // to 2 and 2 to 4.
    for (std::size_t at = text.find(find); at != std::string::npos;
         at = text.find(find, at + find.size()))
      ranges.emplace_back(at, at + find.size());
    if (ranges.empty()) throw Error("\"" + find + "\" isn't in the text");
  } else if (args.contains("start") || args.contains("end")) {
    std::size_t start = byteOfChar(text, unsignedCount(numberArgOr(args, "start", 0)));
    // A missing "end" becomes a count so large that it stands for the end of the text.
    std::size_t end = byteOfChar(text, unsignedCount(numberArgOr(args, "end", 1e9)));
    if (start >= end) throw Error("end must come after start");
    ranges.emplace_back(start, end);
  }
  const json& style = args.at("style");
  // A bad style fails here, before the document is asked to change.
  core::CharStyle probe;
  applyCharStyleJson(probe, style);
  return doc.changeCharStyle(
      comp, layerId, ranges, [&style](core::CharStyle& s) { applyCharStyleJson(s, style); },
      "Character Style");
}

// Describes what the animator offers and needs no project. Entries follow channelOrder, the
// display order, but each i is still the channel's index, as the key, label and curve lookups
// need.
json textAnimatorInfo(Api&, const json&) {
  json params = json::array();
  for (int i : core::qta::channelOrder()) {
    json p{{"key", std::string(core::qta::channelKey(i))},
           {"name", std::string(core::qta::channelLabel(i))},
           {"curvesIn", core::qta::curveNames(false, i)},
           {"curvesOut", core::qta::curveNames(true, i)}};
    if (core::qta::isDepthChannel(i)) p["only"] = "3D text layers (comp widths, + away)";
    params.push_back(std::move(p));
  }
  return json{{"params", std::move(params)},
              {"followers", core::qta::orderNames()},
              {"presetsIn", core::qta::presetNames(false)},
              {"presetsOut", core::qta::presetNames(true)}};
}

json textAnimatorGet(Api& api, const json& args) {
  core::ObjectId layerId = idArg(args, "layer");
  core::ObjectId comp = idArg(args, "comp");
  const core::Layer& layer = requireLayer(document(api).project, comp, layerId);
  // The result is dropped: the call is here to refuse a layer without text.
  textOfLayer(layer);
  core::qta::Setup setup = core::qta::setupOf(layer);
  return json{{"in", sideToJson(setup.in, 0)},
              {"out", sideToJson(setup.out, 1)},
              {"active", setup.isActive()}};
}

json textAnimatorSet(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  requireComp(doc.project, comp);
  std::vector<core::ObjectId> layers = layersArg(doc.project, comp, args);
  // The whole list is checked before any edit, so one layer that isn't text refuses the command
  // for all of them. The list can't be empty here, as layersArg fails on that, so front() below is
  // valid.
  for (core::ObjectId id : layers)
    textOfLayer(requireLayer(doc.project, comp, id));
  // The edit depends only on the arguments: trying it on a copy first means
  // a bad preset or side fails before any layer changes.
  core::qta::Setup probe = core::qta::setupOf(requireLayer(doc.project, comp, layers.front()));
  applyTextAnimatorJson(probe, args);
  return doc.changeTextAnimator(
      comp, layers, [&args](core::qta::Setup& s) { applyTextAnimatorJson(s, args); },
      "Text Animator");
}

json textAnimatorRemove(Api& api, const json& args) {
  core::Document& doc = document(api);
  core::ObjectId comp = idArg(args, "comp");
  requireComp(doc.project, comp);
  // Ids are looked up and an empty list refused before the document is asked; its answer goes back
  // to the script unchanged.
  std::vector<core::ObjectId> layers = layersArg(doc.project, comp, args);
  return doc.removeTextAnimator(comp, layers);
}

} // namespace tarn::script::detail
