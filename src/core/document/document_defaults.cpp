// What a property would hold if the user had never touched it, fitted to its
// layer and composition, and the reset of properties to it.
#include "core/document/document.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/modifier_table.h"
#include "core/model/property_sets.h"
#include "core/model/rig_pin.h"
#include "core/model/transform_sets.h"

#include <algorithm>
#include <set>

namespace tarn::core {

namespace {

// Works out the default value of a property and resets properties to it. propertyDefault tries
// modifier settings first, then effect parameters, then the layer's own transform, material, audio
// and content values, and returns nothing where no default applies. resetProperty writes these
// defaults through setValue, then removes the pins of any rigging effect it met, all in one undo
// group.
constexpr std::string_view kRiggingEffect = "tarn.rigging";

std::optional<Value> entryOf(const std::vector<Property>& list, std::string_view key) {
  if (const Property* p = findIn(list, key)) return p->value;
  return std::nullopt;
}

// Values of these types have no default here, so a reset leaves typed text and drawn paths alone.
bool isTextOrPath(const Value& v) { return std::holds_alternative<std::string>(v) || std::holds_alternative<Path>(v); }

// Kinds whose content is centred on the layer origin.
bool centresOnOrigin(LayerKind k) {
  // These kinds get an anchor default of (0, 0); the rest take theirs from the layer size in
  // defaultTransformProperties.
  switch (k) {
  case LayerKind::Solid:
  case LayerKind::Null:
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Text:
  case LayerKind::Model:
  case LayerKind::Primitive:
  case LayerKind::Particles:
  case LayerKind::Star:
  case LayerKind::Polyline3D:
    return true;
  default:
    return false;
  }
}

// Keyframes count as a difference even when the static value already equals the default.
bool differs(const Property& p, const Value& d) { return !p.keys.empty() || !(p.value == d); }

} // namespace

std::optional<Value> Document::propertyDefault(const PropertyRef& ref) const {
  const Layer* layer = project.findLayer(ref.comp, ref.layer);
  if (!layer) return std::nullopt;
  const CompData* comp = project.findComp(ref.comp);

  // Checked before the effect branch, because a modifier may sit on an effect parameter and its
  // ref then carries an effect id as well.
  if (const auto mk = parseModifierParamKey(ref.match)) {
    const Property* base = project.findProperty(PropertyRef{ref.comp, ref.layer, ref.effect, mk->match});
    if (!base || mk->index < 0 || static_cast<std::size_t>(mk->index) >= base->modifiers.size()) return std::nullopt;
    // A new modifier of the same type on the same property supplies the default, so settings that
    // depend on the property fit it.
    const Modifier fresh = makeModifier(base->modifiers[static_cast<std::size_t>(mk->index)].type, *base);
    const Property* s = fresh.setting(mk->setting);
    if (!s || isTextOrPath(s->value)) return std::nullopt;
    return s->value;
  }

  const Vec2 size = layerSize(project, *layer, 0);
  if (ref.effect != 0) {
    const ParamDef* def = findParamDef(ref.match);
    if (!def) return std::nullopt;
    const bool point = std::holds_alternative<Vec2>(def->defaultValue);
    if (def->layerPoint && findRigPinParamDef(ref.match)) return std::nullopt;
    if (point && def->layerPoint) {
      // The definition stores a fraction of the layer size. With origin (-100, -50), size 200 by
      // 100 and fraction (0.5, 0.5), the default is (0, 0), the middle of the content.
      const Vec2 origin = contentOrigin(project, *layer, 0);
      const Vec2 f = std::get<Vec2>(def->defaultValue);
      return Value{Vec2{origin.x + f.x * size.x, origin.y + f.y * size.y}};
    }
    if (point && def->pointMode != 0) return Value{defaultPointValue(def, size)};
    return def->defaultValue;
  }

  const std::string_view key = ref.match;
  const Vec2 compSize = comp ? Vec2{static_cast<double>(comp->width), static_cast<double>(comp->height)} : Vec2{};
  if (findIn(layer->transform, key)) {
    if (isCameraOrLight(layer->kind)) {
      // Answered before the composition check, as it does not depend on the frame size; the
      // remaining camera and light defaults do.
      if (key == keys::transformOpacity) return Value{100.0};
      if (!comp) return std::nullopt;
      const double w = compSize.x, h = compSize.y;
      if (layer->kind == LayerKind::Camera)
        return entryOf(pointOfInterestProperties(w * 0.5, h * 0.5, -defaultCameraZoom(*comp), w * 0.5, h * 0.5, 0),
                       key);
      // For a 1920 by 1080 frame the first three numbers are 1152, 378 and -486, and the last
      // three are the frame centre at depth 0.
      return entryOf(pointOfInterestProperties(w * 0.6, h * 0.35, -0.45 * h, w * 0.5, h * 0.5, 0), key);
    }
    if (key == keys::transformAnchorPoint && centresOnOrigin(layer->kind)) return Value{Vec2{0, 0}};
    return entryOf(defaultTransformProperties(size, compSize), key);
  }
  if (findIn(layer->material, key)) return entryOf(defaultMaterialProperties(layer->kind), key);
  if (key == "audio.levels") return Value{0.0};
  // A solid keeps the colour and size it was made with.
  if (key == keys::solidColor || key == keys::solidSize) return std::nullopt;
  // These shapes are sized from the composition, so the fixed defaults of their kind further down
  // must not answer for them.
  if (key == keys::shapeSize &&
      (layer->kind == LayerKind::Rectangle || layer->kind == LayerKind::Ellipse || layer->kind == LayerKind::Star)) {
    if (!comp) return std::nullopt;
    return Value{defaultShapeSize(layer->kind, compSize)};
  }
  const auto d = entryOf(defaultContentProperties(layer->kind), key);
  if (!d || isTextOrPath(*d)) return std::nullopt;
  return d;
}

// Returns the number of values changed plus pins removed. Refs without a default or already at it
// are not counted.
int Document::resetProperty(const std::vector<PropertyRef>& refs, Time t) {
  UndoGroup g(*this, "Reset");
  int count = 0;
  // A set, so several refs to the same rig lead to one round of pin removal.
  std::set<std::pair<ObjectId, ObjectId>> rigs;
  for (const PropertyRef& ref : refs) {
    // Any parameter of a rigging effect that is not a pin parameter marks the rig; refs to pin
    // parameters alone leave the pins in place.
    if (ref.effect != 0 && !findRigPinParamDef(ref.match))
      if (const Layer* l = project.findLayer(ref.comp, ref.layer))
        if (const EffectInstance* e = l->findEffect(ref.effect); e && e->effect == kRiggingEffect)
          rigs.insert({ref.layer, ref.effect});
    const std::optional<Value> d = propertyDefault(ref);
    const Property* p = project.findProperty(ref);
    if (p && d && differs(*p, *d) && setValue(ref, *d, t)) ++count;
  }
  for (const auto& [layerId, effectId] : rigs) {
    // Copies: clang 14 cannot capture structured bindings in a lambda.
    const auto first = std::find_if(refs.begin(), refs.end(),
                                    [layer = layerId, effect = effectId](const PropertyRef& r) {
                                      return r.layer == layer && r.effect == effect;
                                    });
    const Layer* l = project.findLayer(first->comp, layerId);
    const EffectInstance* e = l ? l->findEffect(effectId) : nullptr;
    if (!e) continue;
    // Highest pin first, so every removal sees the pins above it gone.
    for (std::int32_t n = rigPinCount(*e) - 1; n >= 0; --n) {
      // Each removal edits the project, so layer and effect are looked up again before the next
      // pin. The loop stops if either is gone.
      l = project.findLayer(first->comp, layerId);
      e = l ? l->findEffect(effectId) : nullptr;
      if (!e) break;
      // A number without a position parameter is passed over, and only successful removals are
      // counted.
      if (e->param(rigPinMatch(n, "position")) && removeRigPin(first->comp, layerId, effectId, n)) ++count;
    }
  }
  return count;
}

} // namespace tarn::core
