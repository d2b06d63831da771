#pragma once
// What an effect's own rules are handed: where it is placed, and the edits
// that follow a new value of one of its parameters. The rules themselves are
// set on the effect's definition by whoever registers it.
#include "core/model/effect_def.h"
#include "core/model/project.h"

#include <optional>

namespace tarn::core {

struct EffectPlace {
  const Project& project;
  const Layer& layer;
  const EffectInstance& effect;
  const EffectDef& def;
  Time t = 0;
  const CompData* comp = nullptr; // null when not known
  bool in25D = false;             // the composition draws with Tarn's 2.5D
};

// Replaces the whole property (value, keys and expression) when `property`
// is given, else sets `value` at the time as an edit of the value would.
struct ParamFollowUp {
  PropertyRef target;
  std::optional<Property> property;
  std::optional<Value> value;
};

} // namespace tarn::core
