/*
 * Changes property values and keyframes, and carries out what such a change brings with it. Each
 * edit checks its input, opens an undo group and writes through mutateProperty with a small
 * function that may still turn the write down. setValue does the most: it records the old state,
 * writes, then uses that record to update partner keys, text styles, edge colour, model slots,
 * effect follow-ups and joint lines. A 3D layer keeps position and point of interest in two
 * properties each, and the single-key edits and setAnimated keep the key times of such a pair in
 * step.
 */
#include "core/document/document.h"

// Value and keyframe edits, and the tests that route them.
#include "core/base/material_keys.h"
#include "core/base/property_keys.h"
#include "core/document/layer_edits.h"
#include "core/model/effect_queries.h"
#include "core/model/effect_rules.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "core/model/text_style.h"

#include <algorithm>

namespace tarn::core {

namespace {

// Compares which alternative the two variants hold, not their contents.
bool sameKind(const Value& a, const Value& b) {
  return a.index() == b.index();
}

// The mapping runs both ways, so an edit of either half finds the other.
std::optional<std::string_view> partnerKey(std::string_view key) {
  if (key == keys::transformPosition) return keys::transformPositionZ;
  if (key == keys::transformPositionZ) return keys::transformPosition;
  if (key == keys::transformPointOfInterest) return keys::transformPointOfInterestZ;
  if (key == keys::transformPointOfInterestZ) return keys::transformPointOfInterest;
  return std::nullopt;
}

// The edit of setAnimated, shared by the property and its partner.
std::function<bool(Property&)> animatedEdit(bool animated, Time t) {
  return [animated, t](Property& p) {
    // Already in the wanted state: existing keys stay as they are, and the true result lets
    // setAnimated go on to the partner.
    if (animated == !p.keys.empty()) return true;
    if (animated) {
      // The first key takes the static value, so switching animation on does not alter the result.
      p.keys = {Keyframe{t, p.value}};
    } else {
      // Must be read before the keys are cleared, since it comes from them. The property then
      // holds what it showed at t.
      p.value = p.keyframeValueAt(t);
      p.keys.clear();
    }
    return true;
  };
}

std::function<bool(Property&)> removeKeyEdit(Time t) {
  return [t](Property& p) {
    auto it =
        std::find_if(p.keys.begin(), p.keys.end(), [t](const Keyframe& k) { return k.t == t; });
    if (it == p.keys.end()) return false;
    // Copied out first because erase invalidates the iterator. If this was the last key, its value
    // becomes the static one, so the property does not fall back to an older value.
    Value removed = it->v;
    p.keys.erase(it);
    if (p.keys.empty()) p.value = std::move(removed);
    return true;
  };
}

// Untouched blur axis: the number 0 with no keys and no expression.
const char* kindText(const Value& v) {
  switch (valueKind(v)) {
  case ValueKind::Float:
    return "a number";
  case ValueKind::Bool:
    return "true or false";
  case ValueKind::Enum:
    return "a whole number";
  case ValueKind::String:
    return "text";
  case ValueKind::Vec2:
    return "a point";
  case ValueKind::Color:
    return "a colour";
  case ValueKind::Path:
    return "a path";
  default:
    return "a value of its own kind";
  }
}

// Why a value cannot be stored in the property, or none.
std::optional<std::string> valueRefusal(const Project& project, const PropertyRef& ref,
                                        const Value& value) {
  const Property* p = project.findProperty(ref);
  if (!p) return "there is no property \"" + ref.match + "\" there";
  if (!sameKind(p->value, value)) return quotedName(project, ref) + " takes " + kindText(p->value);
  return std::nullopt;
}

} // namespace

// A NaN or an infinity would be saved as null and make the file unloadable.
bool Document::refuseNonFinite(const PropertyRef& ref, const Value& value) {
  // True means the value was refused, so callers return false on it.
  if (isFiniteValue(value)) return false;
  refuse(quotedName(project, ref) + ": the value is not a finite number");
  return true;
}

bool isRetimeRef(const PropertyRef& ref) {
  return ref.layer != 0 && ref.effect != 0 && ref.match.size() >= 5 &&
         ref.match.starts_with("time.");
}

// Also falls back to the key when the property exists but has no name, so a message does not show
// empty quotes.
std::string quotedName(const Project& project, const PropertyRef& ref) {
  const Property* p = project.findProperty(ref);
  return "\"" + (p && !p->name.empty() ? p->name.str() : ref.match) + "\"";
}

// Properties of the composition itself, with layer 0, are not restricted here. Effect parameters
// are judged by key alone, whichever effect carries them.
bool isUnanimatableRef(const PropertyRef& ref) {
  if (ref.layer == 0) return false;
  const std::string_view key = ref.match;
  if (ref.effect != 0)
    return isPhysicsLinkProperty(key) || key.starts_with("captions.") ||
           key.starts_with("markers.") || key.starts_with("voiceover.") ||
           key.starts_with("time.") || key.starts_with("autocut.") || key == "voice.model";
  return isUnanimatable(key);
}

// There is a partner only for a layer's own property, on a 3D layer that has the other half. A 2D
// layer gives none, so its depth property is not touched.
std::optional<PropertyRef> Document::partnerRef(const PropertyRef& ref) const {
  if (ref.effect != 0) return std::nullopt;
  const auto key = partnerKey(ref.match);
  if (!key) return std::nullopt;
  const Layer* l = project.findLayer(ref.comp, ref.layer);
  if (!l || !l->threeD || !l->transformProperty(*key)) return std::nullopt;
  return PropertyRef{ref.comp, ref.layer, 0, std::string(*key)};
}

// Call it after the write, as it acts only if the edited property now has a key at t. The new
// partner key takes the value the partner already had at t. A partner without keys stays static,
// and an existing key at t is kept.
void Document::keyPartnerAt(const PropertyRef& ref, Time t) {
  const auto partner = partnerRef(ref);
  if (!partner) return;
  const Property* p = project.findProperty(ref);
  if (!p || !p->findKey(t)) return;
  mutateProperty(*partner, [t](Property& q) {
    if (q.keys.empty() || q.findKey(t)) return false;
    q.setKeyAt(t, q.keyframeValueAt(t));
    return true;
  });
}

bool Document::setValue(const PropertyRef& ref, Value value, Time t) {
  if (refuseNonFinite(ref, value)) return false;
  // Retime parameters leave here, before the undo group and the side effects below.
  if (isRetimeRef(ref)) return setRetimeValue(ref, std::move(value), t);
  if (ref.layer == 0 && ref.match == keys::rendererEngine) {
    const std::int64_t* engine = std::get_if<std::int64_t>(&value);
    const CompData* c = project.findComp(ref.comp);
    // Choosing engine 2 is refused with the composition's own warning, if it has one. Other engine
    // values go on to the normal write.
    if (engine && *engine == 2 && c) {
      if (auto warning = c->rendererWarning()) return refuse(*warning);
    }
  }
  // Stays open until the function returns, so the side effects below fall within it as well.
  UndoGroup g(*this, "Change Value");

  // What the effect's own reaction to this parameter asks, judged on the
  // project before the change.
  std::vector<ParamFollowUp> followUps;
  const Layer* owner = ref.effect != 0 ? project.findLayer(ref.comp, ref.layer) : nullptr;
  if (const EffectInstance* e = owner ? owner->findEffect(ref.effect) : nullptr)
    if (const EffectDef* def = findEffectDef(e->effect))
      for (const auto& [key, react] : def->reactions)
        if (key == ref.match && react) followUps = react(project, ref, value, t);

  // What the side effects below compare with: the text, the separate edge and
  // the model file before the change.
  const Layer* target = ref.layer != 0 ? project.findLayer(ref.comp, ref.layer) : nullptr;
  const bool layerProperty = target && ref.effect == 0;
  // Kept only when there are character styles to move along with the text. It is read at t because
  // the text may have keys.
  std::optional<std::string> oldText;
  if (layerProperty && ref.match == keys::textSource && !target->charStyles.empty())
    if (const Property* p = target->contentProperty(keys::textSource))
      if (const Value v = p->keyframeValueAt(t); std::holds_alternative<std::string>(v))
        oldText = std::get<std::string>(v);
  // Has to be judged before the write, which may be what switches the separate edge on.
  const bool hadNoEdge =
      layerProperty && ref.match == keys::materialSeparateEdge && !hasSeparateEdge(*target, t);
  std::optional<Value> oldModelFile;
  if (layerProperty && ref.match == keys::modelFile)
    if (const Property* p = project.findProperty(ref)) oldModelFile = p->keyframeValueAt(t);

  if (auto reason = valueRefusal(project, ref, value)) return refuse(*reason);
  const bool accepted = mutateProperty(ref, [&value, t](Property& p) {
    if (!sameKind(p.value, value)) return false;
    // The clamped value replaces the argument, so the comparisons and side effects below work with
    // what was stored.
    value = p.clampToRange(value);
    // A static property changes for all times, while an animated one gets a key at t or has that
    // key replaced.
    if (p.keys.empty())
      p.value = value;
    else
      p.setKeyAt(t, value);
    return true;
  });
  if (!accepted) return false;

  keyPartnerAt(ref, t);

  if (oldText && std::holds_alternative<std::string>(value) &&
      std::get<std::string>(value) != *oldText) {
    const std::string newText = std::get<std::string>(value);
    // The runs are positions in the old text, so they are remapped to the new one. Returning false
    // when they come out equal reports no change.
    mutateLayer(ref.comp, ref.layer, [&](Layer& l) {
      const auto before = l.charStyles;
      remapCharStyles(l.charStyles, *oldText, newText);
      return l.charStyles != before;
    });
  }

  // When this edit has just switched the separate edge on, an edge colour that is still plain
  // white without keys takes the layer's colour at t. An edge colour that is keyed or differs from
  // white is kept.
  if (hadNoEdge) {
    const Layer* l = project.findLayer(ref.comp, ref.layer);
    if (l && hasSeparateEdge(*l, t)) {
      const std::string key = edgeMaterialMatch("color");
      const Property* edge = l->materialProperty(key);
      if (edge && edge->keys.empty() && edge->value == Value{Color{1, 1, 1, 1}})
        setValue(PropertyRef{ref.comp, ref.layer, 0, key}, colorAt(*l, t), t);
    }
  }

  // Rebuilding the slots drops the user's slot settings, so it happens only
  // when the model file really changes.
  if (oldModelFile && *oldModelFile != value)
    mutateLayer(ref.comp, ref.layer, [](Layer& l) {
      syncModelMaterialSlots(l);
      return true;
    });

  // A follow-up with a whole property copies value, keys and expression, leaving the target's
  // other fields alone. One with just a value goes through setValue and so gets its checks and
  // side effects.
  for (ParamFollowUp& f : followUps) {
    if (f.property)
      mutateProperty(f.target, [&f](Property& p) {
        p.value = f.property->value;
        p.keys = f.property->keys;
        p.expression = f.property->expression;
        p.expressionEnabled = f.property->expressionEnabled;
        return true;
      });
    else if (f.value)
      setValue(f.target, std::move(*f.value), t);
  }

  // A layer picked for a material is hidden if it is visible. An id of 0 picks no layer.
  if (ref.effect == 0 && ref.layer != 0 && isMaterialLayerProperty(ref.match)) {
    const std::int64_t* id = std::get_if<std::int64_t>(&value);
    if (id && *id != 0) {
      const Layer* texture = project.findLayer(ref.comp, *id);
      if (texture && texture->visible) setLayerVisible(ref.comp, *id, false);
    }
  }

  // The flag keeps edits made while joints are being synced from starting another sync. The effect
  // is looked up again because the steps above may have changed the layer.
  if (ref.effect != 0 && !syncingJoints) {
    const Layer* l = project.findLayer(ref.comp, ref.layer);
    const EffectInstance* e = l ? l->findEffect(ref.effect) : nullptr;
    if (e && findJoint(e->effect)) syncJointLines(ref.comp);
  }
  return true;
}

// Unlike setValue, this adds a key even when the property has none yet. The checks come before the
// undo group, so a refused value opens none.
bool Document::setKeyframe(const PropertyRef& ref, Time t, Value value) {
  if (isUnanimatableRef(ref)) return refuse(quotedName(project, ref) + " cannot be animated");
  if (refuseNonFinite(ref, value)) return false;
  if (auto reason = valueRefusal(project, ref, value)) return refuse(*reason);
  UndoGroup g(*this, "Add Keyframe");
  const bool ok = mutateProperty(ref, [t, &value](Property& p) {
    if (!sameKind(p.value, value)) return false;
    p.setKeyAt(t, p.clampToRange(value));
    return true;
  });
  if (ok) keyPartnerAt(ref, t);
  return ok;
}

// Replaces the whole key list. One key of the wrong kind rejects all of them, and an empty list
// makes the property static at its value at t.
bool Document::setKeyframes(const PropertyRef& ref, std::vector<Keyframe> keys, Time t) {
  if (isUnanimatableRef(ref)) return false;
  for (const Keyframe& k : keys)
    if (refuseNonFinite(ref, k.v)) return false;
  UndoGroup g(*this, "Edit Keyframes");
  return mutateProperty(ref, [&keys, t](Property& p) {
    for (const Keyframe& k : keys)
      if (!sameKind(p.value, k.v)) return false;
    if (keys.empty()) {
      p.value = p.keyframeValueAt(t);
      p.keys.clear();
      return true;
    }
    // The stable sort keeps keys of equal time in the order given, so the last one wins below.
    // Keys at 0, 10 and 10 become two, with the later of the pair at 10.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
    std::vector<Keyframe> list;
    for (Keyframe& k : keys) {
      k.v = p.clampToRange(k.v);
      if (!list.empty() && list.back().t == k.t)
        list.back() = std::move(k);
      else
        list.push_back(std::move(k));
    }
    p.keys = std::move(list);
    return true;
  });
}

bool Document::removeKeyframe(const PropertyRef& ref, Time t) {
  UndoGroup g(*this, "Delete Keyframe");
  const bool ok = mutateProperty(ref, removeKeyEdit(t));
  // The partner's result is ignored, since it may have no key at t.
  if (ok)
    if (auto partner = partnerRef(ref)) mutateProperty(*partner, removeKeyEdit(t));
  return ok;
}

bool Document::setAnimated(const PropertyRef& ref, bool animated, Time t) {
  if (isUnanimatableRef(ref)) return false;
  UndoGroup g(*this, animated ? "Enable Keyframes" : "Disable Keyframes");
  const bool ok = mutateProperty(ref, animatedEdit(animated, t));
  if (ok)
    if (auto partner = partnerRef(ref)) mutateProperty(*partner, animatedEdit(animated, t));
  return ok;
}

} // namespace tarn::core
