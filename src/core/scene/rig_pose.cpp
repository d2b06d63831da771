/*
 * Gathers a rig's pins from the flat parameter list of an effect in two passes. The first builds
 * one pin per number from its values at the given time; the second marks joints, which needs the
 * finished list because a pin's child may have any number.
 */
#include "core/scene/rig_pose.h"

#include "core/model/effect_def.h"

#include <algorithm>
#include <map>

namespace tarn::core {

namespace {

const Property* pinParam(const EffectInstance& effect, int pin, std::string_view name) {
  const std::string key = rigPinMatch(pin, name);
  for (const Property& p : effect.params)
    if (p.match.str() == key) return &p;
  return nullptr;
}

// A missing property or a value that isn't a number gives the fallback; a double is cut toward
// zero, so 2.9 reads as 2.
std::int64_t intAt(const Property* p, Time t, std::int64_t fallback) {
  if (!p) return fallback;
  const Value v = p->keyframeValueAt(t);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return fallback;
}

} // namespace

std::vector<LayerPin> rigPose(const EffectInstance& effect, Time t) {
  std::map<std::int32_t, LayerPin> pins;
  for (const Property& p : effect.params) {
    std::int32_t n = 0;
    std::string_view rest;
    // Only a position property creates a pin; the others are looked up by number from there.
    if (!parseRigPinMatch(p.match.str(), n, rest) || rest != "position") continue;
    const Value v = p.keyframeValueAt(t);
    const auto* position = std::get_if<Vec2>(&v);
    if (!position) continue;
    LayerPin pin;
    pin.pin = n;
    pin.position = *position;
    pin.rest = *position;
    if (const Property* r = pinParam(effect, n, "rest")) {
      const Value rv = r->keyframeValueAt(t);
      if (const auto* at = std::get_if<Vec2>(&rv)) pin.rest = *at;
    }
    // Types outside 0 to 3 are clamped, so 7 becomes 3.
    pin.type = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(intAt(pinParam(effect, n, "type"), t, 0), 0, 3));
    pin.parent =
        pin.type == 0 ? static_cast<std::int32_t>(intAt(pinParam(effect, n, "parent"), t, -1)) : -1;
    pins[n] = pin;
  }
  std::vector<LayerPin> out;
  for (auto& [n, pin] : pins)
    out.push_back(pin);
  for (LayerPin& pin : out) {
    // The root anchors its chain and the end is dragged; the pins between
    // are carried by their bones.
    if (pin.type != 0 || pin.parent < 0) continue;
    // With 2 naming 1 as parent and 3 naming 2, only pin 2 is flagged.
    pin.flag = std::any_of(out.begin(), out.end(), [&](const LayerPin& other) {
      return other.type == 0 && other.parent == pin.pin && other.pin != pin.pin;
    });
  }
  return out;
}

Vec2 rigPinOffset(const EffectInstance&, int, Time) {
  return {0, 0};
}

} // namespace tarn::core
