#pragma once
// Moving a property's animation (value, keys, expression and its switch) onto
// another property when an effect's parameters are restructured.
#include <cstdint>
#include <optional>

#include "core/base/time.h"
#include "core/model/property.h"

namespace tarn::core {

void copyAnimation(Property& target, const Property& source);
// A number 0 (not NaN) without keys and with an empty expression text.
bool isStaticZero(const Property& property);
// Seeds both axes from the single amount when both are static zeros.
bool seedSeparateAxes(const Property& amount, Property& first, Property& second);
// The old one-axis choice (1 first, 2 second) as a separate switch and two amounts.
void splitDimensions(std::int64_t choice, const Property& amount, Property& separate, Property& first,
                     Property& second);
// Keyed value at t as a number (integers converted); 100 when absent or another kind.
double numberAt(const Property* property, Time t);
const Keyframe* keyAt(const Property* property, Time t);
double numberOf(const Value& value, double fallback);

} // namespace tarn::core
