/*
 * Passes a property's value through its enabled modifiers in list order, each evaluator taking
 * what the one before it returned, and clamps once at the end. Evaluators come from a shared
 * registry that starts with the built-ins and can grow at run time. Layer places and sound levels
 * are reached through installed functions, so this code calls no placing or sound module directly.
 * For a position, a separate number property is derived so that Z can take the same path.
 */
#include "core/model/modifier_eval.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/base/hook.h"
#include "core/model/modifier_table.h"

namespace tarn::core {
namespace {

using Registry = std::map<std::string, ModifierEvaluator, std::less<>>;

Hook<Registry>& registry() {
  static Hook<Registry> store([] {
    Registry r;
    for (auto& [type, evaluator] : builtInModifierEvaluators())
      r[type] = std::move(evaluator);
    return r;
  }());
  return store;
}

Hook<LayerPlacer>& placerHook() {
  static Hook<LayerPlacer> h;
  return h;
}

// Placements under way on this thread.
thread_local int tPlacementDepth = 0;
// A call made with three placements already open returns none, so two layers that follow each
// other stop at the fourth call instead of recursing without end.
constexpr int kMaxPlacementDepth = 3;

Hook<SoundLevelHook>& soundHook() {
  static Hook<SoundLevelHook> h;
  return h;
}

// The first evaluator in key order whose key begins the type. Keys that
// begin the type are the empty key and keys that share the type's first
// character, which sit together in the map; of several, the shorter comes
// first. Only those are compared: this runs per property and frame.
const ModifierEvaluator* findEvaluator(const Registry& r, std::string_view type) {
  const auto begins = [type](const Registry::value_type& item) {
    return item.second && type.starts_with(item.first);
  };
  if (!r.empty() && r.begin()->first.empty() && begins(*r.begin())) return &r.begin()->second;
  if (type.empty()) return nullptr;
  // With keys "shake" and "shake2", the type "shake2" gets the evaluator of "shake", because the
  // shorter key is met first.
  for (auto it = r.lower_bound(type.substr(0, 1)); it != r.end() && it->first[0] == type[0]; ++it)
    if (begins(*it)) return &it->second;
  return nullptr;
}

} // namespace

void registerModifierEvaluator(std::string prefix, ModifierEvaluator evaluator) {
  registry().update([&](Registry& r) { r[std::move(prefix)] = std::move(evaluator); });
}

void setSoundLevelHook(SoundLevelHook hook) {
  // An empty function is never stored, because soundLevel tests only the pointer before it calls.
  if (hook)
    soundHook().set(std::move(hook));
  else
    soundHook().reset();
}

void setLayerPlacer(LayerPlacer placer) {
  placerHook().set(placer);
}

std::optional<LayerPlacement> placeLayer(const Project& project, ObjectId comp, ObjectId layer,
                                         Time t) {
  const LayerPlacer* placer = placerHook().get();
  if (!placer || !*placer || tPlacementDepth >= kMaxPlacementDepth) return std::nullopt;
  // The destructor lowers the count even if the placer throws; a count left raised would block
  // later placements on this thread.
  struct Nested {
    Nested() { ++tPlacementDepth; }
    ~Nested() { --tPlacementDepth; }
  } nested;
  return (*placer)(project, comp, layer, t);
}

std::optional<double> soundLevel(const Project& project, ObjectId comp, ObjectId layer,
                                 std::int32_t band, Time t) {
  const SoundLevelHook* hook = soundHook().get();
  if (!hook) return std::nullopt;
  return (*hook)(project, comp, layer, band, t);
}

Value evaluateModifiers(const Property& property, const Value& value, const ModifierTime& time) {
  if (!canHaveModifiers(property)) return value;
  const Registry& r = *registry().get();
  Value current = value;
  for (const Modifier& m : property.modifiers) {
    if (!m.enabled) continue;
    const ModifierEvaluator* evaluator = findEvaluator(r, m.type);
    if (!evaluator) continue;
    Value next = (*evaluator)(m, property, current, time);
    // Settings a script made NaN, or so large that they overflow, leave the
    // value as it came rather than passing a non-finite one on.
    if (isFiniteValue(next) || !isFiniteValue(current)) current = std::move(next);
  }
  // Values between modifiers may leave the range: with a maximum of 100, steps of +50 and -40 from
  // 80 give 90, where clamping after each step would give 60.
  return property.clampToRange(current);
}

std::optional<Property> zModifierProperty(const Property& position, const Property& zProperty,
                                          double scaleX) {
  if (position.modifiers.empty()) return std::nullopt;
  // The copy keeps the Z property's value and keyframes but takes its modifiers from the position
  // alone.
  Property made = zProperty;
  made.modifiers.clear();
  made.expression.clear();
  const double widthScale = std::abs(scaleX);
  for (const Modifier& m : position.modifiers) {
    if (!m.enabled || m.type == "track" || m.type == "polyline") continue;
    Modifier z;
    z.type = m.type;
    z.enabled = true;
    for (const Property& s : m.settings) {
      if (isZCompanionKey(s.match)) continue;
      if (isPointValueSetting(s.match) && std::holds_alternative<Vec2>(s.value)) {
        if (const Property* companion = m.setting(zCompanionKey(s.match))) {
          // The companion takes the plain name, "linear.rate.z" becoming "linear.rate", because
          // evaluators look settings up by that name.
          Property taken = *companion;
          taken.match = s.match;
          z.settings.push_back(std::move(taken));
        } else {
          // Without a companion Z gets 0, not the X or Y amount.
          Property zero = s;
          zero.value = 0.0;
          zero.keys.clear();
          z.settings.push_back(std::move(zero));
        }
        continue;
      }
      Property copy = s;
      // The sign of the scale is dropped: an amplitude of 0.02 at a scaleX of -2 becomes 0.04, in
      // the keyframes as well.
      if (copy.match == "shake.amplitude" && scaleX != 1) {
        if (auto* d = std::get_if<double>(&copy.value)) *d *= widthScale;
        for (Keyframe& k : copy.keys)
          if (auto* d = std::get_if<double>(&k.v)) *d *= widthScale;
      }
      z.settings.push_back(std::move(copy));
    }
    made.modifiers.push_back(std::move(z));
  }
  if (made.modifiers.empty()) return std::nullopt;
  return made;
}

} // namespace tarn::core
