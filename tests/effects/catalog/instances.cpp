/*
 * Looks up an effect row and turns its parameters, in row order, into properties made from their
 * defaults.
 */
#include "instances.h"

#include "core/model/effect_def.h"
#include "core/model/property.h"

#include <gtest/gtest.h>

namespace tarn::effects {

core::EffectInstance instanceOf(const char* match) {
  core::EffectInstance e;
  e.effect = match;
  const core::EffectDef* def = core::findEffectDef(match);
  EXPECT_NE(def, nullptr) << match;
  // EXPECT_NE does not return, so an unknown match yields an instance without parameters.
  if (def != nullptr)
    for (const core::ParamDef& p : def->params)
      e.params.push_back(core::makeProperty(p.match, p.label, p.defaultValue, p.min, p.max));
  return e;
}

} // namespace tarn::effects
