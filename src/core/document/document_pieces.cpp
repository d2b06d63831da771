// Pasting pieces copied from the effect controls of one layer onto another,
// and applying one easing curve to the segments between selected keys.
#include "core/document/document.h"
#include "core/model/effect_queries.h"
#include "core/model/modifier_table.h"
#include "core/model/project.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace tarn::core {

// The groups are searched in a fixed order, transform, contents, then material, so a key held by
// two groups resolves to the earlier one. Effect parameters aren't searched. The result points
// into the layer, or is null when no group has the key.
Property* findLayerProperty(Layer& layer, std::string_view key) {
  if (Property* p = layer.transformProperty(key)) return p;
  if (Property* p = layer.contentProperty(key)) return p;
  return layer.materialProperty(key);
}

const Property* findLayerProperty(const Layer& layer, std::string_view key) {
  return findLayerProperty(const_cast<Layer&>(layer), key);
}

namespace {

// The list is searched first, so ten pieces refused for the same reason leave one message. A null
// list means the caller wants none.
void note(std::vector<std::string>* notes, std::string text) {
  if (notes && std::find(notes->begin(), notes->end(), text) == notes->end()) notes->push_back(std::move(text));
}

// The first effect of the stack with the catalogue key and the parameter,
// or the layer's own property when no effect is named.
Property* pieceTarget(Layer& l, const std::string& effect, std::string_view key) {
  if (effect.empty()) return findLayerProperty(l, key);
  // An effect that has the right key but lacks the parameter doesn't end the search; a later
  // instance of the same effect may still supply it.
  for (EffectInstance& e : l.effects)
    if (e.effect == effect)
      if (Property* p = e.param(key)) return p;
  return nullptr;
}

} // namespace

// Effects are checked and copied before the layer is touched; the other pieces are resolved and
// written inside one mutateLayer call. A piece that doesn't fit is skipped with a note, while a
// time overflow throws and ends the whole paste.
int Document::pastePieces(ObjectId comp, ObjectId layer, const LayerPieces& pieces, std::vector<std::string>* notes) {
  const Layer* target = project.findLayer(comp, layer);
  if (!target) return 0;
  const std::string layerName = target->name;
  // Keys that would leave the range of Time refuse the paste.
  const auto outOfRange = [] {
    return std::runtime_error("the pasted keys would move beyond the range a project can hold");
  };
  Time delta = 0;
  // Keys move by the distance between the two in points, so they keep their offset from the start
  // of the layer. With sourceIn 100 and the target's in at 250, delta is 150 and a key at 120
  // lands at 270.
  if (__builtin_sub_overflow(target->in, pieces.sourceIn, &delta)) throw outOfRange();
  std::unordered_set<ObjectId> present;
  for (const Layer& l : project.findComp(comp)->layers)
    if (l.id != layer) present.insert(l.id);
  // A reference to the target itself or outside its composition means nothing here.
  const auto mapping = [present](ObjectId id) -> ObjectId { return present.count(id) ? id : 0; };
  const auto fit = [&](Property& p) {
    if (!p.shiftKeys(delta)) throw outOfRange();
    remapPropertyLayerRefs(p, mapping);
  };

  std::vector<EffectInstance> effects;
  for (const EffectInstance& e : pieces.effects) {
    if (!effectAllowed(comp, layer, e.effect)) {
      note(notes, effectDisplayName(e) + " doesn't fit on " + layerName);
      continue;
    }
    EffectInstance copy = e;
    // The source instance may sit in the same project, so the copy needs an id of its own.
    copy.id = project.takeId();
    for (Property& p : copy.params) fit(p);
    effects.push_back(std::move(copy));
  }

  int count = 0;
  const bool accepted = mutateLayer(comp, layer, [&](Layer& l) {
    // Effects go in before the other pieces are resolved, so a piece that names an effect can land
    // on one that came with this paste. An instance already on the layer still comes first in the
    // search.
    for (EffectInstance& e : effects) {
      l.effects.push_back(std::move(e));
      ++count;
    }
    for (const PropertyPiece& piece : pieces.properties) {
      Property* p = pieceTarget(l, piece.effect, piece.property.match);
      // Value kinds must agree, or a number could replace a point that other code reads as a
      // point.
      if (!p || valueKind(p->value) != valueKind(piece.property.value)) {
        note(notes, piece.property.name + " isn't on " + layerName);
        continue;
      }
      Property copy = piece.property;
      fit(copy);
      p->value = std::move(copy.value);
      p->keys = std::move(copy.keys);
      p->expression = std::move(copy.expression);
      p->expressionEnabled = copy.expressionEnabled;
      p->modifiers = std::move(copy.modifiers);
      ++count;
    }
    for (const ModifierPiece& piece : pieces.modifiers) {
      Property* p = pieceTarget(l, piece.effect, piece.property);
      if (!p || !modifierAppliesTo(piece.modifier.type, *p)) {
        note(notes, "The modifier's property isn't on " + layerName);
        continue;
      }
      Modifier m = piece.modifier;
      for (Property& s : m.settings) fit(s);
      // Modifiers add to those the property has, whereas a property piece above replaces the whole
      // list.
      p->modifiers.push_back(std::move(m));
      ++count;
    }
    for (const ExpressionPiece& piece : pieces.expressions) {
      Property* p = pieceTarget(l, piece.effect, piece.property);
      if (!p) {
        note(notes, "The expression's property isn't on " + layerName);
        continue;
      }
      p->expression = piece.expression;
      p->expressionEnabled = true;
      ++count;
    }
    if (pieces.textAnimator) {
      if (l.kind == LayerKind::Text) {
        l.textAnimator = pieces.textAnimator;
        ++count;
      } else {
        note(notes, "A Text Animator goes on text layers");
      }
    }
    return count > 0;
  });
  // The count is built up while the layer is being edited, so it only stands if mutateLayer
  // accepted the edit.
  return accepted ? count : 0;
}

int Document::applyCurve(const std::vector<KeySelection>& selections, EaseHandle out, EaseHandle in, Time t) {
  std::vector<std::pair<const KeySelection*, std::vector<Keyframe>>> edits;
  int count = 0;
  for (const KeySelection& sel : selections) {
    const Property* p = project.findProperty(sel.ref);
    if (!p || sel.times.size() < 2) continue;
    std::vector<Keyframe> keys = p->keys;
    const auto selected = [&sel](Time k) { return std::find(sel.times.begin(), sel.times.end(), k) != sel.times.end(); };
    int changed = 0;
    // A segment changes only if both its ends are selected and neighbours in the key list. With
    // keys at 0, 10, 20 and 30 and all but 20 selected, only 0 to 10 qualifies. Writing k + 1 <
    // size also copes with an empty list, where size - 1 would wrap.
    for (std::size_t k = 0; k + 1 < keys.size(); ++k)
      if (selected(keys[k].t) && selected(keys[k + 1].t)) {
        keys[k].out = Interpolation::Bezier;
        // The curve's two handles belong to different keys: the outgoing one to the left key, the
        // incoming one to the right. The right key's out is left alone, as it shapes the next
        // segment.
        keys[k].easeOut = out;
        keys[k + 1].easeIn = in;
        ++changed;
      }
    if (changed == 0) continue;
    count += changed;
    edits.emplace_back(&sel, std::move(keys));
  }
  if (count == 0) return 0;
  UndoGroup g(*this, "Apply Curve");
  for (auto& [sel, keys] : edits) setKeyframes(sel->ref, std::move(keys), t);
  return count;
}

} // namespace tarn::core
