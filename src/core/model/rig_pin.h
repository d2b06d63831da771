#pragma once
// Pins of the rigging effect: each pin n is a group of effect parameters
// keyed "rig.pin.<n>.<setting>", described by thirteen templates.
#include "core/base/time.h"
#include "core/model/effect_def.h"
#include "core/model/layer.h"
#include "core/model/property.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Type menu positions.
enum class RigPinType : std::int32_t { Position = 0, Starch = 1, Bend = 2, Overlap = 3 };

// The thirteen properties of a new pin at point p.
std::vector<Property> rigPinParams(std::int32_t n, Vec2 p, std::int64_t type);
// One more than the highest pin number among the parameters; 0 for none.
std::int32_t rigPinCount(const EffectInstance& effect);
// "Pin <n + 1>" for a pin key, interned until exit; null otherwise.
const char* rigPinGroupName(std::string_view key);
// Whether a pin row shows at t; keys that are not pin keys always show.
bool isRigPinSettingShown(const EffectInstance& effect, std::string_view key, Time t);
// A number, an integer or a bool as a number; the fallback otherwise.
double numberOrDefault(const std::optional<Value>& value, double fallback);

struct RigPin {
  Vec2 position;
  Vec2 rest;
  std::int32_t type = 0;
  std::int32_t pin = 0;
  std::int32_t parent = -1;
  bool flag = false;
};

struct RigState {
  std::vector<RigPin> pins;
  double stiffness = 3.0;
  std::int32_t iterations = 350;
  bool preview = false;
  double blend = 0.5;
};

// No rig solver is built: the state has no pins and default settings.
RigState evaluateRig(const EffectInstance& effect, Time t);

} // namespace tarn::core
