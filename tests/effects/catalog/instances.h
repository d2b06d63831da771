#pragma once
// Effect instances made from the catalogue rows' own defaults, for the
// tests that check rows on instances.
#include "core/base/value.h"
#include "core/model/layer.h"

#include <cstdint>

namespace tarn::effects {

// Fails the current test when the catalogue has no such row.
core::EffectInstance instanceOf(const char* match);

inline core::Value idx(std::int64_t i) {
  return core::Value(i);
}

} // namespace tarn::effects
