// Pre-compose: layers move into a new composition shown by one layer.
// Dissolve: a pre-composition's layers come back, timed as they played.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/layer_rules.h"

#include <algorithm>
#include <unordered_set>

namespace tarn::core {

namespace {

// Even a single key makes a property count as animated, although its value may never change. An
// expression counts only when it is both enabled and non-empty.
bool isStatic(const Property& p) {
  const bool activeExpression = p.expressionEnabled && !p.expression.empty();
  return p.keys.empty() && !activeExpression && !p.hasActiveModifier();
}

// The tests read these as the kind they must hold; another kind is a damaged
// layer and ends the dissolve before its step opens.
double numberOf(const Property& p) {
  return std::get<double>(p.value);
}
Vec2 pointOf(const Property& p) {
  return std::get<Vec2>(p.value);
}

// Tells dissolvePrecomp whether the layer shows its composition unmoved, unscaled and unturned, so
// that the contents can stand in the outer composition without a null to carry the placement. A
// property the layer lacks counts as neutral, except that an anchor needs a position to compare
// with.
bool neutralPlacement(const Layer& l) {
  if (l.parent != 0 || l.threeD) return false;
  const Property* anchor = l.transformProperty(keys::transformAnchorPoint);
  const Property* position = l.transformProperty(keys::transformPosition);
  // Anchor and position cancel out when they are equal, whatever their value: an anchor of (960,
  // 540) placed at (960, 540) moves nothing.
  if (anchor) {
    if (!isStatic(*anchor) || !position || !isStatic(*position) ||
        !(anchor->value == position->value))
      return false;
  }
  if (position && !isStatic(*position)) return false;
  if (const Property* s = l.transformProperty(keys::transformScale))
    if (!isStatic(*s) || !(pointOf(*s) == Vec2{100, 100})) return false;
  for (const char* key : {keys::transformRotation, keys::transformRotationX,
                          keys::transformRotationY, keys::transformPositionZ})
    if (const Property* r = l.transformProperty(key))
      if (!isStatic(*r) || numberOf(*r) != 0) return false;
  return true;
}

} // namespace

// Returns the id of the new composition, or 0 when the request can't be met. One unknown id
// refuses the whole call, and these tests come before the undo group opens, so a refusal changes
// nothing.
ObjectId Document::precompose(ObjectId compId, const std::vector<ObjectId>& ids, std::string name) {
  const CompData* outer = project.findComp(compId);
  if (!outer || ids.empty()) return 0;
  // A damaged composition without frames cannot be copied into a new one.
  if (!compSettingsValid(outer->width, outer->height, outer->frameRate, outer->duration)) return 0;
  std::vector<std::pair<int, ObjectId>> order;
  for (ObjectId id : ids) {
    const int index = project.layerIndex(compId, id);
    if (index < 0) return 0;
    order.emplace_back(index, id);
  }
  // Sorting by index gives stack order whatever order the caller used, and puts repeated ids side
  // by side for unique to drop: indexes 5, 2, 5 become 2, 5. The revert below relies on the
  // ascending order.
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::unordered_set<ObjectId> moved;
  for (const auto& [index, id] : order)
    moved.insert(id);
  const auto isMoved = [&moved](ObjectId id) { return id != 0 && moved.count(id) != 0; };

  UndoGroup g(*this, "Pre-compose");
  // The loop edits this composition through other methods, so it walks a copy of the layers.
  const std::vector<Layer> before = outer->layers;
  for (const Layer& l : before) {
    // A link, parent or matte with one end moving and the other staying is cut, whichever end the
    // layer is. Relations with both ends on the same side survive.
    if (l.link != 0 && isMoved(l.id) != isMoved(l.link)) unlinkLayer(compId, l.id);
    const bool inside = isMoved(l.id);
    if (l.parent != 0 && inside != isMoved(l.parent)) setLayerParent(compId, l.id, 0, 0);
    if (l.matte != 0 && inside != isMoved(l.matte))
      mutateLayer(compId, l.id, [](Layer& x) {
        x.matte = 0;
        return true;
      });
  }

  // Taken after the cuts, so the copies carry no link, parent or matte that points back into the
  // composition they leave.
  std::vector<std::pair<int, Layer>> copies;
  for (const auto& [index, id] : order)
    copies.emplace_back(index, *project.findLayer(compId, id));

  outer = project.findComp(compId);
  // A copy, because createComp adds to the project and `outer` could then point at moved data.
  const CompData settings = *outer;
  const ObjectId inner = createComp(std::move(name), settings.width, settings.height,
                                    settings.frameRate, settings.duration, settings.background,
                                    rendererEngineAt(settings, 0), settings.autoDuration);

  Change out;
  out.apply = [compId, moved](Project& p) {
    if (CompData* c = p.findComp(compId))
      std::erase_if(c->layers, [&moved](const Layer& l) { return moved.count(l.id) != 0; });
  };
  // Going up through the indexes puts each layer back in its old place. Taking B and D out of A B
  // C D leaves A C; B goes in at 1, then D at 3. The clamp keeps the position valid if the list is
  // shorter than expected.
  out.revert = [compId, copies](Project& p) {
    CompData* c = p.findComp(compId);
    if (!c) return;
    for (const auto& [index, layer] : copies)
      c->layers.insert(
          c->layers.begin() +
              std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(c->layers.size())),
          layer);
  };
  record(std::move(out));

  // The removal is recorded first, so a layer, which keeps its id, isn't in both compositions at
  // once.
  Change in;
  in.apply = [inner, copies](Project& p) {
    if (CompData* c = p.findComp(inner))
      for (const auto& [index, layer] : copies)
        c->layers.push_back(layer);
  };
  in.revert = [inner](Project& p) {
    if (CompData* c = p.findComp(inner)) c->layers.clear();
  };
  record(std::move(in));

  // The smallest moved index is still the right slot, since nothing in front of it was taken out.
  addLayer(compId, inner, order.front().first);
  return inner;
}

// Returns the ids of the layers that now stand in the outer composition; an empty result can also
// mean the layer had nothing to dissolve. `lost` names what the contents can't take over and is
// filled before any edit.
std::vector<ObjectId> Document::dissolvePrecomp(ObjectId compId, ObjectId layerId,
                                                std::vector<std::string>* lost) {
  const Layer* pre = project.findLayer(compId, layerId);
  if (!pre || pre->kind != LayerKind::Comp) return {};
  const CompData* inner = project.findComp(pre->source);
  if (!inner || inner->layers.empty()) return {};
  // P and innerLayers are copies, because layers are added and removed below and P is still read
  // after its own layer is gone.
  const Layer P = *pre;
  std::vector<Layer> innerLayers = inner->layers;

  const Property* opacity = P.transformProperty(keys::transformOpacity);
  const bool opacityLost = opacity && (!isStatic(*opacity) || numberOf(*opacity) < 100);
  const bool neutral = neutralPlacement(P);
  if (lost) {
    lost->clear();
    if (!P.effects.empty()) lost->push_back("effects");
    if (opacityLost) lost->push_back("opacity");
    if (P.mode != BlendMode::Normal) lost->push_back("blend mode");
    if (P.matte != 0) lost->push_back("track matte");
    if (P.threeD) lost->push_back("3D");
  }

  UndoGroup g(*this, "Dissolve Pre-comp");
  const int index = project.layerIndex(compId, layerId);
  // A null takes over the transform, parent and time span, and the inner layers without a parent
  // hang from it, so they still move as one. Outer layers that were parented to the pre-comp layer
  // are handed to the null as well.
  if (!neutral) {
    const ObjectId null = addNull(compId, P.name, index);
    if (null != 0) {
      mutateLayer(compId, null, [&P](Layer& n) {
        n.transform = P.transform;
        n.parent = P.parent;
        n.in = P.in;
        n.out = P.out;
        return true;
      });
      for (Layer& l : innerLayers)
        if (l.parent == 0) l.parent = null;
      std::vector<ObjectId> children;
      for (const Layer& l : project.findComp(compId)->layers)
        if (l.parent == layerId) children.push_back(l.id);
      for (ObjectId child : children)
        mutateLayer(compId, child, [null](Layer& l) {
          l.parent = null;
          return true;
        });
    }
  }

  std::vector<ObjectId> placed =
      insertLayerCopies(compId, std::move(innerLayers), project.layerIndex(compId, layerId));
  std::vector<ObjectId> kept;
  for (ObjectId id : placed) {
    // Inner time 0 plays at P.start, so each layer shifts by that much and is then trimmed to the
    // span of P. With P.start 100 and P showing 120 to 200, an inner layer at 0 to 50 lands at 100
    // to 150 and is trimmed to 120 to 150; one at 150 to 180 lands at 250 to 280 and is removed.
    shiftLayerTime(compId, id, P.start);
    const Layer* l = project.findLayer(compId, id);
    if (!l) continue;
    const Time in = std::max(l->in, P.in);
    const Time out = std::min(l->out, P.out);
    if (in >= out) {
      removeLayer(compId, id);
      continue;
    }
    if (in != l->in || out != l->out) {
      const KeepNotice keep(*this);
      setLayerInOut(compId, id, in, out);
    }
    kept.push_back(id);
  }
  // Comes after the children were handed to the null, because removeLayer clears the parent of
  // layers still attached to the one it deletes.
  removeLayer(compId, layerId);

  // The inner composition is deleted too unless a layer somewhere still shows it. The search has
  // to follow the removal above, or the dissolved layer would count as a user.
  bool shown = false;
  for (const Item& i : project.items)
    if (const CompData* c = i.comp())
      for (const Layer& l : c->layers)
        if (l.kind == LayerKind::Comp && l.source == P.source) shown = true;
  if (!shown) removeItem(P.source);
  return kept;
}

} // namespace tarn::core
