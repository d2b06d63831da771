#pragma once
// What Copy takes from the effect controls of one layer, to be pasted onto
// other layers, and the key selections that a curve is applied to.
#include "core/model/layer.h"
#include "core/model/project.h"
#include "core/model/qta_setup.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// A property or effect parameter; `effect` is the catalogue key of the effect
// it belonged to, empty for a layer's own property.
struct PropertyPiece {
  std::string effect;
  Property property;
};

struct ModifierPiece {
  std::string effect;
  std::string property; // key of the property that carried the modifier
  Modifier modifier;
};

struct ExpressionPiece {
  std::string effect;
  std::string property;
  std::string expression;
};

struct LayerPieces {
  std::vector<EffectInstance> effects;
  std::vector<PropertyPiece> properties;
  std::vector<ModifierPiece> modifiers;
  std::vector<ExpressionPiece> expressions;
  std::optional<qta::Setup> textAnimator;
  Time sourceIn = 0; // in point of the layer the pieces came from
};

// The selected key times of one property.
struct KeySelection {
  PropertyRef ref;
  std::vector<Time> times;
};

// The layer's own property with the key: transform list first, then
// contents, then material; null when none has it.
Property* findLayerProperty(Layer& layer, std::string_view key);
const Property* findLayerProperty(const Layer& layer, std::string_view key);

} // namespace tarn::core
