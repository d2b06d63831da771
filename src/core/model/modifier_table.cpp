/*
 * Holds the table of modifier types with their default settings, and answers which types fit a
 * property and what a setting's name means. The table starts with the built-in rows and only
 * grows, as plug-in rows are appended. A new modifier begins as a copy of its row's settings,
 * which are then reshaped for the property: point values, Z companions and a different shake
 * amplitude. Settings are tied together by their names alone, so the functions that build keys and
 * those that parse them must agree on the format.
 */
#include "core/model/modifier_table.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/base/hook.h"
#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/layer.h"
#include "core/model/project.h"

namespace tarn::core {
namespace {

using Table = std::vector<ModifierDef>;

Property setting(std::string match, std::string label, Value value,
                 std::optional<double> min = std::nullopt,
                 std::optional<double> max = std::nullopt) {
  return makeProperty(std::move(match), std::move(label), std::move(value), min, max);
}

// The mask of 0 leaves the choice of properties to the type rules in modifierAppliesTo, and the
// empty point settings are made up for by the name list in isPointValueSetting.
ModifierDef row(std::string type, std::string label, std::vector<Property> settings) {
  return ModifierDef{std::move(type), std::move(label), std::move(settings), 0, {}};
}

// The type of each default matters as much as its number. modifierSettingNumber reads only double
// and bool, and settingInteger only 64-bit integers, so a default changed from 0.0 to I(0) would
// make its reader fall back without any error.
Table builtInTable() {
  const auto I = [](std::int64_t v) { return Value(v); };
  Table t;
  t.push_back(row("shake", "Shake",
                  {setting("shake.amplitude", "Amplitude", 50.0, 0.0),
                   setting("shake.frequency", "Frequency", 2.0, 0.0),
                   setting("shake.consecutive", "Consecutive Frames", false),
                   setting("shake.holdFrames", "Hold Frames", 2.0, 1.0, 100.0)}));
  t.push_back(row("bounce", "Bounce",
                  {setting("bounce.amplitude", "Amplitude", 100.0, 0.0, 500.0),
                   setting("bounce.frequency", "Frequency", 2.0, 0.0, 12.0),
                   setting("bounce.damping", "Damping", 4.0, 0.0, 20.0),
                   setting("bounce.style", "Style", I(0))}));
  t.push_back(
      row("motion", "Motion",
          {setting("motion.curve", "Curve", I(0)), setting("motion.damping", "Damping", 6.0, 0.0),
           setting("motion.frequency", "Frequency", 10.0, 0.0),
           setting("motion.quickEaseIn", "Quick Ease In", true),
           setting("motion.startValue", "Start Value", 0.0),
           setting("motion.scaleValue", "Scale Value", 0.0),
           setting("motion.start", "Animation Start", 0.0),
           setting("motion.endFrame", "Animation End", 100.0),
           setting("motion.duration", "Animation Duration", 60.0, 1.0)}));
  t.push_back(row("oneFrame", "One Frame",
                  {setting("oneFrame.1.frame", "Frame", 1.0, 1.0),
                   setting("oneFrame.1.from", "Count From", I(0)),
                   setting("oneFrame.1.value", "Value", 0.0)}));
  t.push_back(row("linear", "Linear", {setting("linear.rate", "Rate per Second", 0.0)}));
  t.push_back(row("animCurves", "Anim Curves",
                  {setting("animCurves.start", "Start Value", 0.0),
                   setting("animCurves.scale", "Scale Value", 0.0),
                   setting("animCurves.mirror", "Mirror", false),
                   setting("animCurves.handle1", "Curve In", Vec2{1.0 / 3.0, 1.0 / 3.0}),
                   setting("animCurves.handle2", "Curve Out", Vec2{2.0 / 3.0, 2.0 / 3.0})}));
  t.push_back(row("audioReactivity", "Audio Reactivity",
                  {setting("audio.layer", "Audio Layer", I(0)), setting("audio.band", "Band", I(0)),
                   setting("audio.max", "Max Value", 0.0),
                   setting("audio.release", "Release", 30.0, 0.0, 100.0),
                   setting("audio.smoothing", "Smoothing", 0.0, 0.0, 100.0),
                   setting("audio.consecutive", "Consecutive Frames", false),
                   setting("audio.holdFrames", "Hold Frames", 2.0, 1.0, 100.0)}));
  t.push_back(row(
      "proximity", "Proximity",
      {setting("proximity.target", "Target Layer", I(0)), setting("proximity.mode", "Mode", I(0)),
       setting("proximity.amount", "Amount", 0.0), setting("proximity.radius", "Radius", 0.25, 0.0),
       setting("proximity.falloff", "Falloff", 50.0, 0.0, 100.0)}));
  t.push_back(row("track", "Tracker", {setting("track.layer", "Tracker Layer", I(0))}));
  t.push_back(row("polyline", "Polyline",
                  {setting("polyline.layer", "Polyline Layer", I(0)),
                   setting("polyline.progress", "Progress", 0.0)}));
  return t;
}

// Every published version of the table stays alive until exit, so references
// and row pointers handed out earlier stay valid while plug-ins append rows.
Hook<Table>& tableStore() {
  static Hook<Table> store(builtInTable());
  return store;
}

// Must name the same types as builtInTable: a row added there but not here would be taken for a
// plug-in modifier.
constexpr std::string_view kBuiltInTypes[] = {
    "shake",      "bounce",          "motion",    "oneFrame", "linear",
    "animCurves", "audioReactivity", "proximity", "track",    "polyline"};

// The digit test comes first because from_chars alone would accept a minus sign. Empty text is
// refused, while leading zeros pass, so "007" reads as 7.
std::optional<std::int64_t> parseDigits(std::string_view digits) {
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
    return std::nullopt; // beyond 64 bits
  return v;
}

bool isPointValued(const Value& v) {
  return std::holds_alternative<Vec2>(v);
}

// Gives none when the setting is absent or holds another type at that time; a double is not
// rounded.
std::optional<std::int64_t> settingInteger(const Modifier& m, std::string_view name, Time t) {
  const Property* p = m.setting(name);
  if (!p) return std::nullopt;
  const Value v = p->keyframeValueAt(t);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return std::nullopt;
}

} // namespace

const std::vector<ModifierDef>& modifierDefs() {
  return *tableStore().get();
}

// Compares the whole type name, unlike the evaluator lookup, which accepts a prefix.
const ModifierDef* findModifierDef(std::string_view type) {
  for (const ModifierDef& d : modifierDefs())
    if (d.type == type) return &d;
  return nullptr;
}

namespace {
Hook<ModifierOffCheck>& modifierOffHook() {
  static Hook<ModifierOffCheck> hook;
  return hook;
}
} // namespace

void setModifierOffCheck(ModifierOffCheck check) {
  modifierOffHook().set(std::move(check));
}

// With no check installed, or an empty one, no type counts as off.
bool isModifierOff(std::string_view type) {
  const ModifierOffCheck* check = modifierOffHook().get();
  return check && *check && (*check)(type);
}

void addPluginModifierDefs(const std::vector<ModifierDef>& rows) {
  tableStore().update([&](Table& next) {
    bool changed = false;
    for (const ModifierDef& r : rows) {
      // The search covers rows appended earlier in this same call, so of two new rows with one
      // type the first wins, and a built-in row cannot be replaced.
      if (std::any_of(next.begin(), next.end(),
                      [&](const ModifierDef& d) { return d.type == r.type; }))
        continue;
      next.push_back(r);
      changed = true;
    }
    return changed;
  });
}

bool isModifierType(std::string_view type) {
  return std::find(std::begin(kBuiltInTypes), std::end(kBuiltInTypes), type) !=
         std::end(kBuiltInTypes);
}

// Counts every type outside the built-in list, even one that has no row in the table.
bool isPluginModifier(std::string_view type) {
  return !isModifierType(type);
}

// Goes by the type the value holds now, so integer and bool properties take no modifiers.
bool canHaveModifiers(const Property& property) {
  return std::holds_alternative<double>(property.value) ||
         std::holds_alternative<Vec2>(property.value);
}

// The reverse of xyPartnerMatch; a pair added to one must be added to the other. makeModifier and
// oneFrameParams add Z settings only where this gives a partner.
std::optional<std::string> zPartnerOf(std::string_view match) {
  if (match == keys::transformPosition) return std::string(keys::transformPositionZ);
  if (match == keys::transformPointOfInterest) return std::string(keys::transformPointOfInterestZ);
  return std::nullopt;
}

std::optional<std::string> xyPartnerMatch(std::string_view match) {
  if (match == keys::transformPositionZ) return std::string(keys::transformPosition);
  if (match == keys::transformPointOfInterestZ) return std::string(keys::transformPointOfInterest);
  return std::nullopt;
}

// Gives 1 for position, point of interest and parameters marked compPoint, 2 for the anchor point
// and parameters marked layerPoint or with a non-zero pointMode, and 0 for the rest. A Vec2 alone
// is not enough, since it may hold something other than a place.
int modifierPointSpace(const Property& property) {
  if (!isPointValued(property.value)) return 0;
  const std::string_view m = property.match;
  if (m == keys::transformPosition || m == keys::transformPointOfInterest) return 1;
  if (m == keys::transformAnchorPoint) return 2;
  // Has to follow the exact names above, because it answers 0 for whatever it matches. Each count
  // must equal the length of its prefix, dot included.
  if (m.substr(0, 10) == "transform." || m.substr(0, 9) == "material." ||
      m.substr(0, 6) == "shape.")
    return 0;
  if (const ParamDef* def = findParamDef(m)) {
    if (def->compPoint) return 1;
    if (def->layerPoint || def->pointMode != 0) return 2;
  }
  return 0;
}

bool isSpatialPointProperty(const Property& property) {
  return modifierPointSpace(property) != 0;
}

bool modifierAppliesTo(std::string_view type, const Property& property) {
  if (!canHaveModifiers(property)) return false;
  const bool point = isPointValued(property.value);
  // Bit 1 of a mask admits single numbers and bit 2 admits points, so 3 admits both. A non-zero
  // mask settles the matter before the type rules below are reached.
  if (const ModifierDef* d = findModifierDef(type); d && d->mask != 0)
    return ((d->mask & 2) && point) || ((d->mask & 1) && !point);
  if (type == "track")
    return property.match == keys::transformPosition || property.match == keys::transformRotation ||
           property.match == keys::transformScale;
  if (type == "polyline")
    return property.match == keys::transformPosition || property.match == keys::transformRotation;
  return true;
}

std::vector<Property> oneFrameParams(std::int64_t n, const Property& property) {
  // Scale holds a Vec2 but is treated as one number here, so its entry gets a single value;
  // makeModifier makes the same exception.
  const bool point = isPointValued(property.value) && property.match != keys::transformScale;
  std::vector<Property> out;
  out.push_back(setting(oneFrameKey(n, "frame"), "Frame", 1.0, 1.0));
  out.push_back(setting(oneFrameKey(n, "from"), "Count From", std::int64_t(0)));
  out.push_back(setting(oneFrameKey(n, "value"), "Value", point ? Value(Vec2{0, 0}) : Value(0.0)));
  if (point && zPartnerOf(property.match))
    out.push_back(setting(oneFrameKey(n, "value.z"), "Value Z", 0.0));
  return out;
}

// Copies the type's row and adapts it in an order that matters: point values are widened first,
// since Z companions are added only to settings that already hold a Vec2. An unknown type gives a
// default-constructed Modifier.
Modifier makeModifier(std::string_view type, const Property& property) {
  Modifier m;
  const ModifierDef* def = findModifierDef(type);
  if (!def) return m;
  m.type = def->type;
  m.enabled = true;
  m.settings = def->settings;
  const bool point = isPointValued(property.value) && property.match != keys::transformScale;
  if (point) {
    for (Property& s : m.settings) {
      if (!isPointValueSetting(s.match)) continue;
      // One number becomes the same number on both axes, 0.0 turning into (0, 0). Defaults that
      // are already points stay as they are.
      if (const double* x = std::get_if<double>(&s.value)) s.value = Vec2{*x, *x};
    }
  }
  // Replaces the row's settings, including any widened above, with entry 1 built for this
  // property. That entry brings its own "value.z", which the companion loop below then finds and
  // leaves alone.
  if (m.type == "oneFrame") m.settings = oneFrameParams(1, property);
  const bool hasZ = zPartnerOf(property.match).has_value();
  // The mode is kept only for properties that have a Z partner.
  if (m.type == "proximity" && !hasZ) {
    std::erase_if(m.settings, [](const Property& s) { return s.match == "proximity.mode"; });
  }
  if (hasZ) {
    // Puts each companion right after its setting, "linear.rate" being followed by
    // "linear.rate.z". The loop counts by index because the insertion may move the vector's
    // storage.
    for (std::size_t i = 0; i < m.settings.size(); ++i) {
      const Property& s = m.settings[i];
      if (!isPointValueSetting(s.match) || !isPointValued(s.value)) continue;
      const std::string zName = zCompanionKey(s.match);
      if (m.setting(zName)) continue;
      // Built before the insertion, which would leave the reference s dangling.
      Property z = setting(zName, s.name + " Z", 0.0);
      m.settings.insert(m.settings.begin() + std::ptrdiff_t(i) + 1, std::move(z));
      // Steps over the companion just inserted.
      ++i;
    }
  }
  if (m.type == "shake" && isSpatialPointProperty(property)) {
    // The amplitude stays a single number even for points, because isPointValueSetting leaves it
    // out. Point properties start from 0.02 in place of the table's 50.
    if (Property* a = m.setting("shake.amplitude")) a->value = 0.02;
  }
  return m;
}

std::string oneFrameKey(std::int64_t n, std::string_view name) {
  return "oneFrame." + formatInt(n) + "." + std::string(name);
}

// Splits at the first dot after the number, so "oneFrame.2.value.z" gives 2 and "value.z". Tests
// for the name "value" therefore do not take the Z companion for the value itself.
std::optional<OneFrameKey> parseOneFrameKey(std::string_view key) {
  constexpr std::string_view prefix = "oneFrame.";
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::size_t dot = key.find('.', prefix.size());
  if (dot == std::string_view::npos) return std::nullopt;
  const auto n = parseDigits(key.substr(prefix.size(), dot - prefix.size()));
  if (!n) return std::nullopt;
  return OneFrameKey{*n, std::string(key.substr(dot + 1))};
}

// Each entry is counted through its "frame" setting, so an entry without one is not listed. The
// numbers follow the order of the settings and may have gaps.
std::vector<std::int64_t> oneFrameIndices(const Modifier& modifier) {
  std::vector<std::int64_t> out;
  for (const Property& s : modifier.settings) {
    const auto k = parseOneFrameKey(s.match);
    if (k && k->name == "frame") out.push_back(k->n);
  }
  return out;
}

// Goes one past the largest number instead of filling gaps, so entries 1 and 4 lead to 5. The
// largest 64-bit number is returned unchanged, as adding to it would overflow.
std::int64_t nextOneFrameIndex(const Modifier& modifier) {
  const std::vector<std::int64_t> indices = oneFrameIndices(modifier);
  if (indices.empty()) return 1;
  const std::int64_t largest = *std::max_element(indices.begin(), indices.end());
  return largest == std::numeric_limits<std::int64_t>::max() ? largest : largest + 1;
}

// Setting "linear.rate" of index 2 on a property "a.b" becomes "a.b#2/linear.rate".
std::string modifierParamKey(std::string_view match, std::int64_t index,
                             std::string_view settingMatch) {
  return std::string(match) + "#" + formatInt(index) + "/" + std::string(settingMatch);
}

// Splits at the first '#' and the first '/' after it. The setting name may therefore contain
// slashes of its own, as plug-in settings do, but a property match containing '#' would be cut
// short.
std::optional<ModifierParamKey> parseModifierParamKey(std::string_view key) {
  const std::size_t hash = key.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::size_t slash = key.find('/', hash + 1);
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = parseDigits(key.substr(hash + 1, slash - hash - 1));
  if (!index) return std::nullopt;
  return ModifierParamKey{std::string(key.substr(0, hash)), *index,
                          std::string(key.substr(slash + 1))};
}

// A quick test for the '#' alone: a key such as "a#b" passes here and still fails to parse.
bool isModifierParamKey(std::string_view key) {
  return key.find('#') != std::string_view::npos;
}

// Differs from isPointValueSetting in two ways: it includes the shake amplitude, and it does not
// consult the table for plug-in settings.
bool isModifierValueParam(std::string_view name) {
  if (const auto k = parseOneFrameKey(name)) return k->name == "value";
  return name == "animCurves.start" || name == "animCurves.scale" || name == "shake.amplitude" ||
         name == "audio.max" || name == "proximity.amount" || name == "motion.startValue" ||
         name == "motion.scaleValue" || name == "linear.rate";
}

bool isModifierFrameParam(std::string_view name) {
  if (const auto k = parseOneFrameKey(name)) return k->name == "frame";
  return name == "shake.holdFrames" || name == "audio.holdFrames" || name == "motion.start" ||
         name == "motion.endFrame" || name == "motion.duration";
}

bool isPointValueSetting(std::string_view name) {
  // A plug-in setting is named by its type, a slash and its own name. The type is cut at the last
  // slash, so it may contain slashes itself, and the full name is then looked up in that row's
  // list.
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    if (const ModifierDef* d = findModifierDef(name.substr(0, slash))) {
      return std::find(d->pointSettings.begin(), d->pointSettings.end(), name) !=
             d->pointSettings.end();
    }
  }
  // Reached also when the part before the slash is not a known type.
  if (const auto k = parseOneFrameKey(name)) return k->name == "value";
  return name == "animCurves.start" || name == "animCurves.scale" || name == "audio.max" ||
         name == "proximity.amount" || name == "motion.startValue" || name == "motion.scaleValue" ||
         name == "linear.rate";
}

bool isZCompanionKey(std::string_view name) {
  // The size test keeps a bare ".z", which has no setting in front of it, from counting as a
  // companion.
  return name.size() > 2 && name.substr(name.size() - 2) == ".z";
}

std::string zCompanionKey(std::string_view name) {
  return std::string(name) + ".z";
}

// Reads a bool as 1 or 0. An integer gives the fallback, so choices such as a mode or a curve have
// to be read with settingInteger.
double modifierSettingNumber(const Modifier& modifier, std::string_view name, Time t,
                             double fallback) {
  const Property* p = modifier.setting(name);
  if (!p) return fallback;
  const Value v = p->keyframeValueAt(t);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return fallback;
}

// Hides settings that have no effect under the current choices, which are read at time t because
// they may be keyframed. Names without a rule here stay visible.
bool isModifierSettingVisible(const Modifier& modifier, std::string_view name, Time t) {
  if (name == "shake.holdFrames")
    return modifierSettingNumber(modifier, "shake.consecutive", t, 0) != 0;
  if (name == "audio.holdFrames")
    return modifierSettingNumber(modifier, "audio.consecutive", t, 0) != 0;
  if (name == "animCurves.handle1" || name == "animCurves.handle2") return false;
  if (name == "proximity.amount")
    return settingInteger(modifier, "proximity.mode", t).value_or(0) != 1;
  // A missing or non-integer curve counts as 0, Linear. The numbers are indices into
  // motionCurveNames and the cases of motionCurve, so reordering the curves means changing these
  // tests too.
  if (name.substr(0, 7) == "motion.") {
    const std::int64_t c = settingInteger(modifier, "motion.curve", t).value_or(0);
    if (name == "motion.damping") return c != 0;
    // Only the two elastic curves, 2 and 5, use the frequency.
    if (name == "motion.frequency") return c == 2 || c == 5;
    if (name == "motion.quickEaseIn") return c == 3;
    // Curves 0 to 3 are measured from the start frame, 4 and 5 back from the end frame, so just
    // one of the two settings is shown.
    if (name == "motion.start") return c < 4;
    if (name == "motion.endFrame") return c >= 4;
  }
  return true;
}

// When a layer has several trackers, the first in effect order is used.
const EffectInstance* findTrackerEffect(const Layer& layer) {
  for (const EffectInstance& e : layer.effects)
    if (e.effect == kTrackerEffect) return &e;
  return nullptr;
}

// Any layer with a tracker can drive a position, but other properties also need "tracker.mode" to
// be the integer 1. A layer is refused as its own source, since it would be following itself.
bool isTrackSourceLayer(const Project& project, ObjectId comp, ObjectId candidate,
                        ObjectId ownLayer, std::string_view propertyMatch) {
  if (candidate == ownLayer) return false;
  const Layer* layer = project.findLayer(comp, candidate);
  if (!layer) return false;
  const EffectInstance* tracker = findTrackerEffect(*layer);
  if (!tracker) return false;
  if (propertyMatch == keys::transformPosition) return true;
  const Property* mode = tracker->param("tracker.mode");
  if (!mode) return false;
  // Reads the stored value, not the value at some time, so keyframes on the mode play no part.
  const auto* v = std::get_if<std::int64_t>(&mode->value);
  return v && *v == 1;
}

} // namespace tarn::core
