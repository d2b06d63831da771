#pragma once
// The value of a property as every reader sees it: the keyed value, replaced
// by the expression's result when there is one, then shaped by the enabled
// modifiers. Also the pick whip: the expression text that links one property
// to another.
#include "core/model/expression_hook.h"
#include "core/model/project.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// What an evaluation reads: a project that no one edits meanwhile, the
// composition and layer a property belongs to (0 for none) and the time.
struct EvalContext {
  const Project* project = nullptr;
  ObjectId comp = 0;
  ObjectId layer = 0;
  Time t = 0;
};

// Keyed value, then expression, then modifiers of a property of the
// context's layer (of its effect `effect` when not 0). The property need not
// live in the project: a copy keeps its expression and modifiers. Safe from
// any thread. Without a project, the keyed value.
Value valueAt(const EvalContext& context, const Property& p, ObjectId effect = 0);
// Keyed value, then expression and modifiers when the property lives in
// `project` (none: the keyed value): valueAt with the property's own address.
Value valueIn(const Project* project, const Property& p, Time t);
// valueIn for the thread's current project.
Value propertyValueAt(const Property& p, Time t);
// Keyed value, then expression, then modifiers for a property whose address is known.
Value evaluateExpression(const Project& project, const PropertyRef& ref, const Property& p, Time t);
// Resolves the address and evaluates it; the number 0 when the property is missing.
Value evaluateAt(const Project& project, const PropertyRef& ref, Time t);
// The value passed through the property's enabled modifiers.
Value applyModifiers(const Project& project, const PropertyRef& ref, const Property& p, Time t,
                     Value v);
// 1 composition space, 2 layer space, 0 not a point in either.
int pointSpace(const Property& p);

// The size of a layer, by which layer-space points scale their modifiers.
// Measuring a layer evaluates its properties, so the measuring module installs
// its measure here; without one the composition's size is used.
using LayerMeasure = Vec2 (*)(const Project& project, const Layer& layer, Time t);
void setLayerMeasure(LayerMeasure measure);

// The Z offset that the modifiers of the partner point (position or point of
// interest) give to a Z property; 0 when there is none.
double zModifierOffset(const Project& project, const Layer& layer, const Property& z, Time t);
// The same for the thread's current project; 0 without one.
double zModifierOffset(const Layer& layer, const Property& z, Time t);
// The address of a property object inside the project (by identity, never a
// modifier setting). Answers are remembered per thread across edits; every
// remembered answer is checked against the project before use, and a search
// looks in the composition of the last answer before the whole project.
std::optional<PropertyRef> locateProperty(const Project& project, const Property& p);
// The FNV-1a seed of a property address handed to its modifiers.
std::uint64_t modifierSeed(const PropertyRef& ref);

enum class ValueCategory { Scalar = 0, Point = 1, Color = 2, Text = 3, Path = 4 };
// Float, Bool and Enum are one scalar category.
ValueCategory valueCategory(const Value& v);

// Text between double quotes, safe inside a script: quotes, backslashes,
// line breaks, carriage returns and the two script line separators escaped.
std::string quoteJsString(std::string_view text);

// The expression that makes `target` take `source`'s value; empty on refusal
// with the reason in *error (when given). component: 0 x, 1 y, −1 the whole row.
std::string pickWhipExpression(const Project& project, const PropertyRef& target,
                               const PropertyRef& source, int component, std::string* error);

// The evaluated content value when the property exists and holds that kind
// (Float, Enum, String), else the fallback. Read in `project` (none: keyed
// values); the integer form without one reads in the thread's current project.
double contentNumberAt(const Project* project, const Layer& layer, std::string_view key, Time t,
                       double fallback);
std::int64_t contentIntegerAt(const Project* project, const Layer& layer, std::string_view key,
                              Time t, std::int64_t fallback);
std::string contentTextAt(const Project* project, const Layer& layer, std::string_view key, Time t,
                          std::string fallback);
std::int64_t contentIntegerAt(const Layer& layer, std::string_view key, Time t,
                              std::int64_t fallback);

} // namespace tarn::core
