// Layer switches, fades, timing and stack order.
#include "core/document/document.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tarn::core {

namespace {

// Refuses the whole edit when a key would leave the range of Time.
void shiftKeys(std::vector<Property>& list, Time delta) {
  for (Property& p : list)
    for (Keyframe& k : p.keys)
      k.t = addTimesOrRefuse(k.t, delta);
}

// The trim of a retimed layer to in′ … out′, keeping the source inside the
// footage; false when what is left is shorter than a footage frame.
bool retimedTrim(const Project& project, Layer& l, Time newIn, Time newOut) {
  const RetimeSettings s = retimeSettings(l);
  // A frozen layer isn't limited by the length of its footage: any positive span will do, and the
  // source range stays as it is.
  if (s.freeze) {
    if (newOut <= newIn) return false;
    l.in = newIn;
    l.out = newOut;
    l.start = saturatingSub(newIn, l.sourceIn);
    return true;
  }
  // k is the footage used per second of layer time: at speed 200, moving an edge by 1 s moves its
  // source point by 2 s.
  const double k = s.speed / 100.0;
  double src0 = toSeconds(l.sourceIn), src1 = toSeconds(l.sourceOut);
  const double dIn = secondsBetween(l.in, newIn) * k, dOut = secondsBetween(l.out, newOut) * k;
  if (!s.reverse) {
    src0 += dIn;
    src1 += dOut;
  } else {
    // In reverse the in point shows the end of the source range, so each edge moves the opposite
    // source point, and backwards. At speed 100, an in point 1 s later takes src1 from 20 s to 19
    // s.
    src0 -= dOut;
    src1 -= dIn;
  }
  const double S = toSeconds(std::max<Time>(0, sourceDuration(project, l)));
  // These are the seconds by which the source range runs over the start and the end of the
  // footage. The swap for reversed layers makes a belong to the in edge and b to the out edge.
  // Forwards at speed 200, a src0 of -2 s gives a = 2, so newIn moves 1 s later and src0 becomes
  // 0.
  double a = -src0, b = src1 - S;
  if (s.reverse) std::swap(a, b);
  if (a > 0) {
    newIn = saturatingAdd(newIn, secondsToTime(a / k));
    (s.reverse ? src1 : src0) = s.reverse ? S : 0;
  }
  if (b > 0) {
    newOut = saturatingSub(newOut, secondsToTime(b / k));
    (s.reverse ? src0 : src1) = s.reverse ? 0 : S;
  }
  // Without a footage frame rate (sound-only footage) a positive span is the
  // smallest trim.
  const double rate = sourceFrameRate(project, l);
  // The small allowance lets a trim to exactly one frame pass despite rounding: at 25 frames per
  // second the limit lies just under 0.04 s.
  const double minSpan = rate > 0 ? 1.0 / rate - 1e-9 : 0.0;
  if (src1 - src0 < minSpan || src1 - src0 <= 0 || newOut <= newIn) return false;
  // The layer is written only after the tests have passed, so a false result leaves it as it was.
  l.sourceIn = secondsToTime(src0);
  l.sourceOut = secondsToTime(src1);
  l.in = newIn;
  l.out = newOut;
  l.start = saturatingSub(newIn, l.sourceIn);
  return true;
}

} // namespace

bool Document::renameLayer(ObjectId comp, ObjectId layer, std::string name) {
  UndoGroup g(*this, "Rename Layer");
  return mutateLayer(comp, layer, [&name](Layer& l) {
    l.name = name;
    return true;
  });
}

bool Document::setLayerVisible(ObjectId comp, ObjectId layer, bool visible) {
  UndoGroup g(*this, visible ? "Show Layer" : "Hide Layer");
  return mutateLayer(comp, layer, [visible](Layer& l) {
    l.visible = visible;
    return true;
  });
}

bool Document::setLayerAdjustment(ObjectId comp, ObjectId layer, bool on) {
  if (const Layer* l = project.findLayer(comp, layer); l && on && isCameraOrLight(l->kind))
    return refuse("a camera or light can't be an adjustment layer");
  UndoGroup g(*this, "Adjustment Layer");
  return mutateLayer(comp, layer, [on](Layer& l) {
    if (l.adjustment == on || isCameraOrLight(l.kind)) return false;
    l.adjustment = on;
    // An adjustment layer is always 2D; setLayerThreeD keeps the same rule from the other side by
    // refusing 3D for one.
    if (on) l.threeD = false;
    return true;
  });
}

bool Document::setLayerAudioEnabled(ObjectId comp, ObjectId layer, bool on) {
  UndoGroup g(*this, on ? "Audio On" : "Audio Off");
  return mutateLayer(comp, layer, [on](Layer& l) {
    if (l.audio == on) return false;
    l.audio = on;
    return true;
  });
}

bool Document::setLayerBlendMode(ObjectId comp, ObjectId layer, BlendMode mode) {
  UndoGroup g(*this, "Layer Mode");
  return mutateLayer(comp, layer, [mode](Layer& l) {
    l.mode = mode;
    return true;
  });
}

int Document::setLayersBlendMode(ObjectId comp, const std::vector<ObjectId>& layers,
                                 BlendMode mode) {
  // This group encloses the one each setLayerBlendMode call opens, so the whole selection shares
  // one undo step.
  UndoGroup g(*this, "Layer Mode");
  int count = 0;
  for (ObjectId id : layers)
    count += setLayerBlendMode(comp, id, mode) ? 1 : 0;
  return count;
}

bool Document::setLayerThreeD(ObjectId comp, ObjectId layer, bool on, Time t) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  if (!on && isNative3DKind(l->kind)) return refuse("this kind of layer is always 3D");
  if (on && l->adjustment) return refuse("an adjustment layer stays 2D");
  if (on && l->physics) return refuse("a layer with physics stays 2D");
  if (on && l->lineOf != 0) return refuse("a joint's line stays 2D");
  UndoGroup g(*this, on ? "3D Layer" : "2D Layer");
  // The 2D placement at t is measured while the layer is still unchanged. It is stored only on a
  // real switch from 2D to 3D, so turning 3D on again keeps the earlier placement; going back to
  // 2D drops it.
  const Mat3 place = layerMatrix2D(project, comp, layer, t);
  return mutateLayer(comp, layer, [on, &place](Layer& x) {
    if (on && !x.threeD) x.bakedPlace = place;
    if (!on) x.bakedPlace.reset();
    x.threeD = on;
    return true;
  });
}

bool Document::setLayerPhysics(ObjectId comp, ObjectId layer, bool on) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l || l->physics == on) return false;
  // A joint's line may change its physics only while syncingJoints is set, which keeps direct
  // edits from separating it from its joint.
  if (l->lineOf != 0 && !syncingJoints) return refuse("a joint's line follows its joint's physics");
  UndoGroup g(*this, on ? "Physics On" : "Physics Off");
  return mutateLayer(comp, layer, [this, on](Layer& x) {
    if (on) ensureSvgLayerProperties(project, x);
    x.physics = on;
    return true;
  });
}

bool Document::setLayerFade(ObjectId comp, ObjectId layer, bool sound, LayerFade fade) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  const double L = std::max(0.0, secondsBetween(l->in, l->out));
  // A NaN from a caller reads as 0, so no NaN is ever stored.
  fade.fadeIn = std::clamp(std::isnan(fade.fadeIn) ? 0.0 : fade.fadeIn, 0.0, L);
  // The fade in has first claim on the layer's length and the fade out gets what is left, so the
  // two can't overlap. On a 5 s layer, fades of 4 and 3 become 4 and 1.
  fade.fadeOut = std::clamp(std::isnan(fade.fadeOut) ? 0.0 : fade.fadeOut, 0.0, L - fade.fadeIn);
  fade.curveIn = std::clamp(std::isnan(fade.curveIn) ? 0.0 : fade.curveIn, -1.0, 1.0);
  fade.curveOut = std::clamp(std::isnan(fade.curveOut) ? 0.0 : fade.curveOut, -1.0, 1.0);
  UndoGroup g(*this, "Fade");
  return mutateLayer(comp, layer, [sound, &fade](Layer& x) {
    LayerFade& target = sound ? x.soundFade : x.pictureFade;
    if (target == fade) return false;
    target = fade;
    return true;
  });
}

// Moves the span, the start and the keys of contents, transform, material and effects together, so
// the layer plays as before, only earlier or later. A delta of 0 returns true at once, without
// looking the layer up.
bool Document::shiftLayerTime(ObjectId comp, ObjectId layer, Time delta) {
  if (delta == 0) return true;
  UndoGroup g(*this, "Move Layer");
  return mutateLayer(comp, layer, [delta](Layer& l) {
    l.in = addTimesOrRefuse(l.in, delta);
    l.out = addTimesOrRefuse(l.out, delta);
    // start moves with in and out, or the layer would show another stretch of its source.
    l.start = addTimesOrRefuse(l.start, delta);
    shiftKeys(l.contents, delta);
    shiftKeys(l.transform, delta);
    shiftKeys(l.material, delta);
    for (EffectInstance& e : l.effects)
      shiftKeys(e.params, delta);
    return true;
  });
}

bool Document::setLayerInOut(ObjectId comp, ObjectId layer, Time in, Time out) {
  const Layer* l = project.findLayer(comp, layer);
  if (!l) return false;
  if (!isRetimable(project, *l)) {
    // A negative D sets no limit. Otherwise the trim is held between start and start + D: with
    // start 100 and D 50, a request for 80 to 200 becomes 100 to 150.
    const Time D = sourceDuration(project, *l);
    if (D >= 0) {
      in = std::max(in, l->start);
      // A source that would end past the range of Time ends beyond any out point.
      out = std::min(out, saturatingAdd(l->start, D));
    }
    if (in >= out) return refuse("the trim would leave nothing of the layer");
    UndoGroup g(*this, "Trim Layer");
    return mutateLayer(comp, layer, [in, out](Layer& x) {
      x.in = in;
      x.out = out;
      return true;
    });
  }
  // The trim is tried on a copy, so a refusal leaves the layer and the undo history alone.
  Layer trimmed = *l;
  if (!retimedTrim(project, trimmed, in, out))
    return refuse("the trim would leave less than one frame of the footage");
  UndoGroup g(*this, "Trim Layer");
  return mutateLayer(comp, layer, [&trimmed](Layer& x) {
    x = trimmed;
    return true;
  });
}

// index is the place the layer ends up in, counted once it has been taken out, and is clamped to
// the stack. Moving A to 2 in A B C D gives B C A D. A layer already in place returns true with
// nothing recorded.
bool Document::moveLayer(ObjectId comp, ObjectId layer, int index) {
  const int from = project.layerIndex(comp, layer);
  if (from < 0) return false;
  const int count = static_cast<int>(project.findComp(comp)->layers.size());
  const int target = std::clamp(index, 0, count - 1);
  if (target == from) return true;
  UndoGroup g(*this, "Move Layer");
  // One builder serves both directions, with the target for apply and the old index for revert.
  // The layer is looked up by id on each run, because a pointer or iterator kept from now could be
  // stale by then.
  auto moveTo = [comp, layer](int to) {
    return [comp, layer, to](Project& p) {
      CompData* c = p.findComp(comp);
      if (!c) return;
      auto it = std::find_if(c->layers.begin(), c->layers.end(),
                             [layer](const Layer& l) { return l.id == layer; });
      if (it == c->layers.end()) return;
      Layer moved = std::move(*it);
      c->layers.erase(it);
      const auto at = std::min<std::size_t>(static_cast<std::size_t>(to), c->layers.size());
      c->layers.insert(c->layers.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    };
  };
  record(Change{{}, moveTo(target), moveTo(from), {Touch{comp, layer}}});
  return true;
}

// index is a gap in the stack as it stands before the move, and `below` turns it into a gap among
// the staying layers. Moving B and D to 3 in A B C D E counts A and C, which gives A C B D E. The
// block keeps its stack order, not the caller's, and unknown ids are ignored.
bool Document::moveLayers(ObjectId comp, const std::vector<ObjectId>& layers, int index) {
  const CompData* c = project.findComp(comp);
  if (!c) return false;
  const std::unordered_set<ObjectId> wanted(layers.begin(), layers.end());
  std::vector<ObjectId> block, staying;
  int below = 0;
  for (std::size_t i = 0; i < c->layers.size(); ++i) {
    const ObjectId id = c->layers[i].id;
    if (wanted.count(id)) {
      block.push_back(id);
    } else {
      staying.push_back(id);
      if (static_cast<int>(i) < index) ++below;
    }
  }
  if (block.empty()) return false;
  std::vector<ObjectId> order = staying;
  order.insert(order.begin() + below, block.begin(), block.end());
  UndoGroup g(*this, block.size() == 1 ? "Move Layer" : "Move Layers");
  // Positions are settled from index 0 upwards. Each move brings a layer forward from a higher
  // index, so those already settled aren't disturbed. Layers in the right place are skipped; the
  // example above needs a single move, C to 1.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (project.layerIndex(comp, order[i]) != static_cast<int>(i))
      moveLayer(comp, order[i], static_cast<int>(i));
  return true;
}

} // namespace tarn::core
