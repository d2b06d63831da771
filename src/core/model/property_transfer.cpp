/*
 * Turns one amount into two axis amounts when an effect's parameters change shape. Both
 * seedSeparateAxes and splitDimensions go through copyAnimation, which moves the value, keys and
 * expression state and leaves the target's other fields alone.
 */
#include "core/model/property_transfer.h"

#include <cmath>

namespace tarn::core {

void copyAnimation(Property& target, const Property& source) {
  target.value = source.value;
  // splitDimensions can pass one property as both source and target when the amount is itself an
  // axis, so its keys are then left as they are.
  if (&target != &source) target.keys = source.keys;
  target.expression = source.expression;
  target.expressionEnabled = source.expressionEnabled;
}

bool isStaticZero(const Property& property) {
  const auto* d = std::get_if<double>(&property.value);
  return d && *d == 0 && property.keys.empty() && property.expression.empty();
}

bool seedSeparateAxes(const Property& amount, Property& first, Property& second) {
  // Both axes are tested before either is written, so a false return leaves both untouched.
  if (!isStaticZero(first) || !isStaticZero(second)) return false;
  copyAnimation(first, amount);
  copyAnimation(second, amount);
  return true;
}

void splitDimensions(std::int64_t choice, const Property& amount, Property& separate, Property& first,
                     Property& second) {
  if (choice != 1 && choice != 2) return;
  separate.value = true;
  Property& chosen = choice == 1 ? first : second;
  Property& other = choice == 1 ? second : first;
  copyAnimation(chosen, amount);
  // When the axis not chosen is the amount itself, it keeps its value and keys.
  if (&other != &amount) {
    other.value = 0.0;
    other.keys.clear();
  }
}

double numberOf(const Value& value, double fallback) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return double(*i);
  return fallback;
}

double numberAt(const Property* property, Time t) {
  if (!property) return 100;
  return numberOf(property->keyframeValueAt(t), 100);
}

const Keyframe* keyAt(const Property* property, Time t) {
  if (!property) return nullptr;
  // Times must match exactly. The pointer refers into the property's own key list, so it lasts
  // only until that list changes.
  for (const Keyframe& k : property->keys)
    if (k.t == t) return &k;
  return nullptr;
}

} // namespace tarn::core
