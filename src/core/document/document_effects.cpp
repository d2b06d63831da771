// Effect stack edits and the retime edits that keep a layer's timing in step
// with its retime effect.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

bool isFootageOrComp(LayerKind k) {
  return k == LayerKind::Footage || k == LayerKind::Comp;
}

bool hasEffect(const Layer& l, std::string_view effect) {
  return std::any_of(l.effects.begin(), l.effects.end(),
                     [effect](const EffectInstance& e) { return e.effect == effect; });
}

// The speed is a percentage and divides the source span, so it must not be zero. Four seconds of
// source end 2 s after the in point at speed 200, and 8 s after it at speed 50.
Time outForSpeed(const Layer& l, double speed) {
  return saturatingAdd(l.in,
                       secondsToTime(secondsBetween(l.sourceIn, l.sourceOut) / (speed / 100.0)));
}

} // namespace

ObjectId Document::addEffect(ObjectId comp, ObjectId layer, std::string_view effect) {
  const EffectDef* def = findEffectDef(effect);
  if (!def || !effectAllowed(comp, layer, effect)) return 0;
  // Opened only after the checks, so a refused effect leaves no group behind. It stays open to the
  // end, so the insertion and the retime conform belong to one step.
  UndoGroup g(*this, "Add Effect");
  const Layer& l = *project.findLayer(comp, layer);
  const Vec2 size = layerSize(project, l, 0);
  const Vec2 origin = contentOrigin(project, l, 0);
  const bool generated = !isFootageOrComp(l.kind);

  EffectInstance instance;
  instance.id = project.takeId();
  instance.effect = def->match;
  for (const ParamDef& pd : def->params) {
    Property p = makeProperty(pd.match, pd.label, pd.defaultValue, pd.min, pd.max);
    // A layer point's default is a fraction of the layer's box: (0.5, 0.5) on a 200 by 100 layer
    // with its origin at (0, 0) becomes (100, 50). The steps below may overwrite this value, so
    // their order matters.
    if (const Vec2* d = std::get_if<Vec2>(&pd.defaultValue); d && pd.layerPoint)
      p.value = Vec2{origin.x + d->x * size.x, origin.y + d->y * size.y};
    if (pd.pointMode != 0) p.value = defaultPointValue(&pd, size);
    if (pd.compPoint) {
      // These points live in composition space, so they go through the layer's matrix as it stands
      // at the in point.
      const Mat3 place = layerMatrix2D(project, comp, layer, l.in);
      if (pd.match == "realShadow.compPosition") {
        // On a 200 by 100 layer with its origin at (0, 0) this is (-90, -30) before mapping,
        // outside the top left corner.
        p.value = place.map({origin.x - 0.45 * size.x, origin.y - 0.3 * size.y});
      } else {
        Vec2 top = place.map({origin.x + 0.5 * size.x, origin.y});
        // Subtracted after the mapping, so the distance above the top centre stays 150 whatever
        // the layer's scale or rotation.
        top.y -= 150;
        p.value = top;
      }
    }
    if (pd.onForGenerated) p.value = generated;
    // A negative altDefault means there is no alternative, and the ordinary default stays.
    if (pd.altDefault >= 0 && generated) p.value = std::int64_t{pd.altDefault};
    instance.params.push_back(std::move(p));
  }
  const ObjectId id = instance.id;
  mutateLayer(comp, layer, [&instance](Layer& x) {
    x.effects.push_back(instance);
    return true;
  });
  // The speed is read from the layer's own effects, so this has to follow the insertion.
  if (instance.effect == kRetimeEffect) conformRetime(comp, layer);
  return id;
}

bool Document::effectAllowed(ObjectId comp, ObjectId layer, std::string_view effect) const {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  const EffectDef* def = findEffectDef(effect);
  // An effect without a definition passes only by its prefix. addEffect still returns 0 for it,
  // because it needs the definition to build the parameters.
  if (!def) return effect.size() > 3 && effect.substr(0, 4) == "ofx.";
  if (def->kind == EffectKind::threeD && !l->threeD) return false;
  if (def->kind == EffectKind::sound && !project.isSoundOnly(*l)) return false;
  // A definition's own test settles the matter: the text and physics rules below are not
  // consulted, but the 3D and sound checks above have already applied.
  if (def->admits) return def->admits(project, *l);
  if (def->kind == EffectKind::text) return l->kind == LayerKind::Text;
  // Text, shape kinds and SVG footage upgraded to vectors: the layers that
  // carry the physics set.
  if (def->kind == EffectKind::physics) return isExtrudable(*l);
  return true;
}

bool Document::removeEffect(ObjectId comp, ObjectId layer, ObjectId effect) {
  UndoGroup g(*this, "Delete Effect");
  const Layer* before = project.findLayer(comp, layer);
  const EffectInstance* e = before ? before->findEffect(effect) : nullptr;
  if (!e) return false;
  // Noted before the mutation, because e points at the instance that is about to be erased.
  const bool wasRetime = e->effect == kRetimeEffect;
  mutateLayer(comp, layer, [effect](Layer& x) {
    return std::erase_if(x.effects, [effect](const EffectInstance& i) { return i.id == effect; }) >
           0;
  });
  if (wasRetime) conformRetime(comp, layer);

  // Looked up again, since the edits above may have left the earlier pointer stale.
  const Layer* l = project.findLayer(comp, layer);
  const CompData* c = project.findComp(comp);
  // What counts is whether a tracker remains, not which effect was removed. With two trackers on
  // the layer, deleting one leaves the followers attached.
  if (l && c && !hasEffect(*l, "tarn.tracker")) {
    // Track modifiers that followed this layer's tracker are cut loose.
    auto follows = [layer](const Modifier& m) {
      if (m.type != "track") return false;
      const Property* s = m.setting("track.layer");
      const std::int64_t* v = s ? std::get_if<std::int64_t>(&s->value) : nullptr;
      return v && *v == layer;
    };
    // The ids are gathered first, so that no layer is edited while the composition's list is being
    // walked. The break lists a layer once even if several of its properties follow the tracker.
    std::vector<ObjectId> users;
    for (const Layer& other : c->layers)
      for (const Property& p : other.transform)
        if (std::any_of(p.modifiers.begin(), p.modifiers.end(), follows)) {
          users.push_back(other.id);
          break;
        }
    for (ObjectId id : users)
      mutateLayer(comp, id, [&follows](Layer& x) {
        for (Property& p : x.transform)
          for (Modifier& m : p.modifiers)
            if (follows(m)) {
              // Not null here: follows has just found this setting on the same modifier.
              Property* s = m.setting("track.layer");
              s->value = std::int64_t{0};
              // Keys would otherwise still hold the old layer id after the value is reset.
              s->keys.clear();
            }
        return true;
      });
  }
  if (!syncingJoints) syncJointLines(comp);
  return true;
}

bool Document::moveEffect(ObjectId comp, ObjectId layer, ObjectId effect, int index) {
  UndoGroup g(*this, "Move Effect");
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  const auto it = std::find_if(l->effects.begin(), l->effects.end(),
                               [effect](const EffectInstance& e) { return e.id == effect; });
  if (it == l->effects.end()) return false;
  const int from = static_cast<int>(it - l->effects.begin());
  // The index is the wanted final position. With three effects, 9 becomes 2 and -1 becomes 0. The
  // list holds at least the found effect, so the upper bound is never negative.
  const int to = std::clamp(index, 0, static_cast<int>(l->effects.size()) - 1);
  if (from == to) return false;
  return mutateLayer(comp, layer, [from, to](Layer& x) {
    EffectInstance moved = std::move(x.effects[from]);
    x.effects.erase(x.effects.begin() + from);
    // The target counts positions after the erase. Moving A from 0 to 2 in A B C leaves B C, and
    // inserting at 2 gives B C A.
    x.effects.insert(x.effects.begin() + to, std::move(moved));
    return true;
  });
}

bool Document::renameEffect(ObjectId comp, ObjectId layer, ObjectId effect, std::string name) {
  UndoGroup g(*this, "Rename Effect");
  const Layer* l = project.findLayer(comp, layer);
  const EffectInstance* e = l ? l->findEffect(effect) : nullptr;
  if (!e || e->name == name) return false;
  return mutateLayer(comp, layer, [effect, &name](Layer& x) {
    x.findEffect(effect)->name = name;
    return true;
  });
}

bool Document::setEffectEnabled(ObjectId comp, ObjectId layer, ObjectId effect, bool enabled) {
  UndoGroup g(*this, enabled ? "Enable Effect" : "Disable Effect");
  const Layer* l = project.findLayer(comp, layer);
  const EffectInstance* e = l ? l->findEffect(effect) : nullptr;
  if (!e || e->enabled == enabled) return false;
  // Read before the mutation, as the pointer may not outlive it. Switching a retime effect either
  // way calls for new timing.
  const bool isRetime = e->effect == kRetimeEffect;
  mutateLayer(comp, layer, [effect, enabled](Layer& x) {
    x.findEffect(effect)->enabled = enabled;
    return true;
  });
  if (isRetime) conformRetime(comp, layer);
  return true;
}

ObjectId Document::retimeEffect(ObjectId comp, ObjectId layer, bool create) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return 0;
  // The first retime effect in the stack wins. When one has to be added, addEffect also conforms
  // the timing, and 0 comes back if the layer does not admit it.
  for (const EffectInstance& e : l->effects)
    if (e.effect == kRetimeEffect) return e.id;
  return create ? addEffect(comp, layer, kRetimeEffect) : 0;
}

// ---- retime ----

void Document::conformRetime(ObjectId comp, ObjectId layer) {
  const Layer* found = project.findLayer(comp, layer);
  if (!found || !hasTimedFootage(project, *found)) return;
  // The steps below build on each other's results, so they work on a copy that is stored in a
  // single mutation.
  Layer l = *found;
  const FootageData* f = footageOf(project, l);
  const bool soundOnly = f && !f->video;
  const bool retimable = isRetimable(project, l);
  // Sound without a source range takes one from its place in time: in 5, out 9 and start 2 give a
  // range of 3 to 7. The start computed at the end is then 5 - 3 = 2, as before.
  if (soundOnly && retimable && l.sourceOut <= l.sourceIn) {
    l.sourceIn = saturatingSub(l.in, l.start);
    l.sourceOut = saturatingSub(l.out, l.start);
  }
  if (retimable) {
    const RetimeSettings s = retimeSettings(l);
    // A frozen picture has no length of its own, so its out point stays. Freeze is ignored for
    // sound-only layers, which follow the speed.
    if (!(s.freeze && !soundOnly)) l.out = outForSpeed(l, s.speed);
  } else if (soundOnly && l.sourceOut > l.sourceIn) {
    l.out = saturatingAdd(l.in, saturatingSub(l.sourceOut, l.sourceIn));
  }
  // Keeps the rule that in minus start equals sourceIn: an in point of 10 and a source in of 3 put
  // the start at 7.
  l.start = saturatingSub(l.in, l.sourceIn);
  mutateLayer(comp, layer, [&l](Layer& x) {
    x = l;
    return true;
  });
}

bool Document::mutateRetime(ObjectId comp, ObjectId layer,
                            const std::function<bool(Layer&)>& mutation) {
  const Layer* found = project.findLayer(comp, layer);
  if (!found || !isRetimable(project, *found)) return false;
  Layer l = *found;
  // The mutation edits a copy, so returning false leaves the layer untouched. When it succeeds,
  // the out and start points are derived from whatever it changed.
  if (!mutation(l)) return false;
  const RetimeSettings s = retimeSettings(l);
  // Any frozen layer keeps its out point here, whereas conformRetime still retimes frozen sound.
  if (!s.freeze) l.out = outForSpeed(l, s.speed);
  l.start = saturatingSub(l.in, l.sourceIn);
  return mutateLayer(comp, layer, [&l](Layer& x) {
    x = l;
    return true;
  });
}

bool Document::setRetimeValue(const PropertyRef& ref, Value value, Time t) {
  const Layer* l = project.findLayer(ref.comp, ref.layer);
  const EffectInstance* e = l ? l->findEffect(ref.effect) : nullptr;
  if (!e || e->effect != kRetimeEffect || !e->param(ref.match)) return false;
  UndoGroup g(*this, "Retime");

  const std::string key = ref.match;
  const ObjectId effectId = ref.effect;
  // Kind check, clamp, store and drop the keys: retime parameters are never animated.
  auto store = [key, effectId](Layer& x, Value v) {
    EffectInstance* inst = x.findEffect(effectId);
    Property* p = inst && inst->effect == kRetimeEffect ? inst->param(key) : nullptr;
    // The variant indexes must match, so a number cannot replace a switch.
    if (!p || p->value.index() != v.index()) return false;
    p->value = p->clampToRange(v);
    p->keys.clear();
    return true;
  };

  // mutateRetime would turn this layer away, so the value is stored without touching the timing.
  if (!isRetimable(project, *l)) {
    mutateLayer(ref.comp, ref.layer, [&](Layer& x) { return store(x, value); });
    return true;
  }

  const double r = sourceFrameRate(project, *l);
  const CompData* c = project.findComp(ref.comp);
  const std::int64_t num =
      c && c->frameRate.num > 0 && c->frameRate.den > 0 ? c->frameRate.num : 30;
  const std::int64_t den = c && c->frameRate.num > 0 && c->frameRate.den > 0 ? c->frameRate.den : 1;
  // The start of the last frame before the out point, in 128 bits so that
  // far-away times cannot overflow.
  const __int128 span = static_cast<__int128>(den) * kTicksPerSecond;
  // Steps back one tick because the out point is exclusive. At 30 frames a second and an out point
  // of 2 s, the last tick lies in frame 59, so lastFrame is the start of frame 59.
  const __int128 scaled = static_cast<__int128>(num) * (static_cast<__int128>(l->out) - 1);
  __int128 f = scaled / span;
  // Integer division rounds towards zero. Negative times need one less to reach the floor: -5 / 2
  // gives -2, corrected to -3.
  if (scaled % span != 0 && scaled < 0) --f;
  const auto lastFrame = static_cast<Time>(static_cast<__int128>(den) * f * kTicksPerSecond / num);
  // On a layer shorter than a frame, lastFrame can fall before the in point. The max keeps the
  // bounds in order, which std::clamp requires.
  const Time at = std::clamp(t, l->in, std::max(l->in, lastFrame));
  // Measured before the mutation, while the old timing still applies. The small addition keeps a
  // product such as 11.9999999 from dropping to frame 11.
  const double shown = std::floor(sourceTime(project, *l, at) * r + 0.000001);
  const double frames = std::floor(toSeconds(sourceDuration(project, *l)) * r + 0.000001);

  return mutateRetime(ref.comp, ref.layer, [&](Layer& x) {
    Value v = value;
    EffectInstance* inst = x.findEffect(effectId);
    Property* param = inst && inst->effect == kRetimeEffect ? inst->param(key) : nullptr;
    if (!param || param->value.index() != v.index()) return false;
    // A frame number of another kind (a damaged file) is stored as it is.
    if (const Value clamped = param->clampToRange(v);
        key == keys::timeFreezeFrame && std::holds_alternative<double>(clamped)) {
      const double n = std::round(std::get<double>(clamped));
      // Held to the source's frames: of 100 frames, 150 becomes 99. NaN is replaced first, because
      // clamping would let it through.
      v = std::clamp(std::isnan(n) ? 0.0 : n, 0.0, std::max(frames - 1, 0.0));
    }
    // Switching freeze on captures the frame shown at the given time. If freeze is already on, the
    // stored frame is kept.
    if (key == keys::timeFreeze && std::get_if<bool>(&v) && std::get<bool>(v)) {
      const bool* now = std::get_if<bool>(&param->value);
      if (now && !*now)
        if (Property* ff = inst->param(keys::timeFreezeFrame);
            ff && std::holds_alternative<double>(ff->value))
          ff->value = shown > 0 ? shown : 0.0;
    }
    return store(x, v);
  });
}

bool Document::setRetimeCurve(ObjectId comp, ObjectId layer, EaseHandle in, EaseHandle out) {
  UndoGroup g(*this, "Retime Curve");
  // Both coordinates stay within 0 to 1, and NaN becomes 0 because std::clamp would pass it on.
  auto limit = [](EaseHandle h) {
    return EaseHandle{std::clamp(std::isnan(h.x) ? 0.0 : h.x, 0.0, 1.0),
                      std::clamp(std::isnan(h.y) ? 0.0 : h.y, 0.0, 1.0)};
  };
  return mutateRetime(comp, layer, [&](Layer& x) {
    x.retimeCurve[0] = limit(in);
    x.retimeCurve[1] = limit(out);
    return true;
  });
}

} // namespace tarn::core
