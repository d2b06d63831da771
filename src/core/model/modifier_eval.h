#pragma once
// Runs a property's modifier stack through evaluators found by type prefix,
// and derives the Z share of a position's modifiers. evaluateModifiers and
// zModifierProperty themselves are declared in core/model/scene_hooks.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/matrix.h"
#include "core/model/modifier_time.h"
#include "core/model/property.h"

namespace tarn::core {

struct Project;

using ModifierEvaluator = std::function<Value(const Modifier&, const Property&, Value, const ModifierTime&)>;

// Stores the evaluator under the prefix, replacing an earlier one. Safe while
// other threads evaluate: they keep using the registry they started with.
// The ten built-in types are registered under their exact names from the start.
void registerModifierEvaluator(std::string prefix, ModifierEvaluator evaluator);

// The ten built-in evaluators by type (modifier_builtins.cpp), registered first.
std::vector<std::pair<std::string, ModifierEvaluator>> builtInModifierEvaluators();

// The level (0 … 1) of a sound band ("Full", "Bass", "Mids", "Highs" as 0 … 3)
// of a layer at a time, as the sound library measures it.
using SoundLevelHook =
    std::function<std::optional<double>(const Project&, ObjectId comp, ObjectId layer, std::int32_t band, Time t)>;

void setSoundLevelHook(SoundLevelHook hook);
// None until the sound library installs its hook.
std::optional<double> soundLevel(const Project& project, ObjectId comp, ObjectId layer, std::int32_t band, Time t);

// Where a layer is, for the modifiers that follow other layers: its flat
// matrix from layer space to composition space, parents included, and its
// anchor point's place in composition space. Placing a layer evaluates its
// properties, so the placing module installs this at start-up rather than
// modifiers calling up into it.
struct LayerPlacement {
  Mat3 matrix;
  Vec2 origin;
};
using LayerPlacer = LayerPlacement (*)(const Project& project, ObjectId comp, ObjectId layer, Time t);
void setLayerPlacer(LayerPlacer placer);
// None until a placer is installed, or while placements nest deeper than a few
// levels (modifiers that follow each other in a circle end there).
std::optional<LayerPlacement> placeLayer(const Project& project, ObjectId comp, ObjectId layer, Time t);

// The value passed through the property's enabled modifiers, then clamped.
Value evaluateModifiers(const Property& property, const Value& value, const ModifierTime& time);
// The Z property that carries a position's modifiers, or none.
std::optional<Property> zModifierProperty(const Property& position, const Property& zProperty, double scaleX);

} // namespace tarn::core
