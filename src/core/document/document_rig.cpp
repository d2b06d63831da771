// Rig pins: groups of parameters of the rigging effect, added and deleted.
#include "core/document/document.h"
#include "core/model/rig_pin.h"

#include <algorithm>

namespace tarn::core {

namespace {
constexpr int kMaxRigPins = 64;
constexpr std::string_view kRiggingEffect = "tarn.rigging";
} // namespace

int Document::addRigPin(ObjectId comp, ObjectId layer, ObjectId effect, Vec2 rest, Vec2 position, Time t, int type) {
  UndoGroup g(*this, "Add Pin");
  int pin = -1;
  mutateLayer(comp, layer, [&](Layer& l) {
    EffectInstance* e = l.findEffect(effect);
    if (!e || e->effect != kRiggingEffect) return false;
    // The lowest number without a position parameter is taken, so a gap left by removeRigPin is
    // filled first: with pins 0, 1 and 3 the new pin is 2. A full effect is left unchanged and the
    // caller gets -1.
    int n = 0;
    while (n < kMaxRigPins && e->param(rigPinMatch(n, "position"))) ++n;
    if (n >= kMaxRigPins) return false;
    for (Property& p : rigPinParams(n, rest, std::clamp(type, 0, 3))) e->params.push_back(std::move(p));
    pin = n;
    return true;
  });
  // Appending parameters always changes the layer, so a pin number means a
  // recorded change.
  if (pin < 0) return -1;
  setValue(PropertyRef{comp, layer, effect, rigPinMatch(pin, "position")}, Value{position}, t);
  return pin;
}

bool Document::removeRigPin(ObjectId comp, ObjectId layer, ObjectId effect, int pin) {
  UndoGroup g(*this, "Delete Pin");
  bool removed = false;
  // The closing dot keeps numbers apart: the prefix for pin 1 doesn't match the parameters of pin
  // 10.
  const std::string prefix = std::string(kRigPinPrefix) + std::to_string(pin) + ".";
  mutateLayer(comp, layer, [&](Layer& l) {
    EffectInstance* e = l.findEffect(effect);
    if (!e) return false;
    // Pins that hang from the deleted one get parent -1. Without this they would attach themselves
    // to whichever pin addRigPin later gives the freed number.
    for (Property& p : e->params) {
      std::int32_t n = 0;
      std::string_view rest;
      if (!parseRigPinMatch(p.match, n, rest) || rest != "parent") continue;
      if (std::int64_t* v = std::get_if<std::int64_t>(&p.value); v && *v == pin) *v = -1;
    }
    const std::size_t count = e->params.size();
    std::erase_if(e->params, [&prefix](const Property& p) { return p.match.rfind(prefix, 0) == 0; });
    // When no parameter carries the prefix nothing is erased, and the call reports false.
    removed = e->params.size() < count;
    return removed;
  });
  return removed;
}

} // namespace tarn::core
