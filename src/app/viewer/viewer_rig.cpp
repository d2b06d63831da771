// The rig tool: pins put on a layer and dragged into place (Setup), joined
// into bones (Bones), and dragged over time or recorded live while playing
// (Animate, Puppet Sketch). Every change goes through named undo steps.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "app/state/commands.h"
#include "core/model/effect_def.h"
#include "core/scene/rig_pose.h"
#include "gfx/canvas.h"
#include "render/frame/rig_mesh.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::app {

namespace {

// Both are distances in window pixels, measured against RigPin::at. Pins are tested before bones,
// so a press close to a joint takes the pin and not the bone that ends there.
constexpr double kPinReach = 9, kBoneReach = 6;

// Projects p onto the line through a and b and clamps to the ends. With a (0,0) and b (10,0), p
// (3,4) gives t 0.3 and distance 4, while p (13,4) gives t 1.3, clamped to 1, and distance 5. A
// segment of no length keeps t at 0, which makes it the distance to a and avoids dividing by zero.
double distanceToSegment(gfx::Point p, gfx::Point a, gfx::Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Swaps only the match part, so the result names another property of a pin on the same comp, layer
// and effect as `like`.
core::PropertyRef pinRef(const core::PropertyRef& like, int pin, std::string_view name) {
  return {like.comp, like.layer, like.effect, core::rigPinMatch(pin, name)};
}

// The ease handles sit on the diagonal, leaving at (1/3, 1/3) and arriving at (2/3, 2/3), so they
// describe a straight line too, in keeping with the Linear interpolation.
core::Keyframe linearKey(core::Time t, core::Value v) {
  core::Keyframe k;
  k.t = t;
  k.v = std::move(v);
  k.out = core::Interpolation::Linear;
  k.easeIn = {2.0 / 3, 2.0 / 3};
  k.easeOut = {1.0 / 3, 1.0 / 3};
  return k;
}

} // namespace

// Lists the pins of every enabled rig effect on the selected layer, in effect order. It is empty
// when no layer is selected or the layer has no place in the view, so callers can loop over it
// without further checks. Pin numbers may repeat between effects: compare the effect along with
// the pin.
std::vector<ViewerPanel::RigPin> ViewerPanel::rigPins() const {
  std::vector<RigPin> out;
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer) return out;
  // The view's scene is built only for a layer that has pins to place: a
  // paint asks at every frame, whatever the layer.
  if (std::none_of(layer->effects.begin(), layer->effects.end(), [](const core::EffectInstance& e) {
        return e.enabled && e.effect == "tarn.rigging";
      }))
    return out;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, layer->id);
  if (!view) return out;
  const core::Time t = ctx_.time().currentTime();
  for (const core::EffectInstance& e : layer->effects) {
    if (!e.enabled || e.effect != "tarn.rigging") continue;
    for (const core::LayerPin& pin : core::rigPose(e, t)) {
      RigPin r;
      r.ref = {ctx_.activeComp(), layer->id, e.id, core::rigPinMatch(pin.pin, "position")};
      r.effect = e.id;
      r.pin = pin.pin;
      r.type = pin.type;
      // Only type 0 pins can hang from a bone. The others get -1, which the bone loops skip.
      r.parent = pin.type == 0 ? pin.parent : -1;
      r.followsBones = pin.flag;
      // Setup and Bones show pins at rest, Animate shows them posed. Hit tests and painting both
      // read this one point, so a press lands where the pin is drawn.
      r.at =
          mapToWindow(view->layerToView, ctx_.viewerTools().rigAnimate() ? pin.position : pin.rest);
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Mode 1 is Bones, 2 is Animate and 0 leaves both flags off, so at most one of them is on. The
// selected bone is dropped, the selected pin is kept.
void ViewerPanel::pressRigChip(int mode) {
  ctx_.viewerTools().setRigAnimate(mode == 2);
  ctx_.viewerTools().setRigBones(mode == 1);
  rigBone_ = -1;
  static constexpr const char* kText[] = {
      "Setup: click the layer to put a pin, drag pins into place · right-click or Delete removes "
      "one",
      "Bones: click a pin, then the next to join them (or drag pin to pin) · right-click or "
      "Delete removes a bone · Esc: new chain",
      "Animate: drag a pin to bend the layer (keyed) · the joints follow their bones · Ctrl+drag "
      "records its move"};
  ctx_.status().setStatus(kText[std::clamp(mode, 0, 2)]);
}

// Answers whether the press was used. A press goes to Bones, adds a pin, places one, starts a
// recording or starts a keyed move, depending on the mode, the pin hit and Ctrl.
bool ViewerPanel::pressRig(const ui::MouseEvent& e) {
  const core::ObjectId layer = ctx_.selection().selectedLayer();
  const core::ObjectId effect = layer ? ctx_.viewerToolCommands().riggingEffect(layer) : 0;
  if (effect == 0 || !ctx_.viewerToolCommands().isEditTarget(effect)) return false;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, layer);
  if (!view) return false;
  const gfx::Point w{e.x, e.y};
  // Bones works in window pixels alone, so it branches off before the inverse map is needed.
  if (ctx_.viewerTools().rigBones()) return pressRigBones(w, layer, effect);
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  // Without an inverse, a window point has no layer position to give a pin. A press inside the
  // layer is still used up, to show the reason.
  if (!fromView) {
    if (hitLayerBounds(w) != layer) return false;
    ctx_.status().setStatus(kScaledToNothing);
    return true;
  }
  // The pointer in layer space, the space of pin values and grab offsets.
  const core::Vec2 p = fromView->map({e.x, e.y});
  // A pin selected here must not become the parent of the next pin clicked in Bones; pressRigBones
  // joins only while this flag is set.
  rigPinTouched_ = false;
  const std::vector<RigPin> pins = rigPins();
  const RigPin* hit = nullptr;
  for (const RigPin& pin : pins)
    if (std::hypot(pin.at.x - e.x, pin.at.y - e.y) <= kPinReach) {
      hit = &pin;
      break;
    }
  const core::Time t = ctx_.time().currentTime();
  if (!hit) {
    rigPin_ = -1;
    // Pins are added in Setup only, and only on the selected layer itself.
    if (ctx_.viewerTools().rigAnimate() || hitLayerBounds(w) != layer) return false;
    // On success the group stays open past the return, so the drag that follows writes into the
    // same undo step as the new pin. When no pin could be added, it is closed right here.
    ctx_.doc().beginUndoGroup("Add Pin");
    const int n = ctx_.doc().addRigPin(ctx_.activeComp(), layer, effect, p, p, t, 0);
    if (n < 0) {
      ctx_.doc().endUndoGroup();
      ctx_.status().setStatus("No more pins on this effect");
      return true;
    }
    rigEffect_ = effect;
    rigPin_ = n;
    focus();
    startPinDrag({ctx_.activeComp(), layer, effect, core::rigPinMatch(n, "position")}, true, p);
    return true;
  }
  rigEffect_ = hit->effect;
  rigPin_ = hit->pin;
  focus();
  const core::Property* position = ctx_.doc().project.findProperty(hit->ref);
  if (!position) return true;
  if (!ctx_.viewerTools().rigAnimate()) {
    ctx_.doc().beginUndoGroup("Place Pin");
    // Only type 0 pins move their rest along with their position in Setup.
    startPinDrag(hit->ref, hit->type == 0, p);
    return true;
  }
  // A joint driven by its bones takes its place from them, so it is not dragged directly.
  if (hit->followsBones) {
    ctx_.status().setStatus("This joint follows its bones - drag the end of the chain");
    return true;
  }
  const core::Value ov = position->keyframeValueAt(t);
  const auto* o = std::get_if<core::Vec2>(&ov);
  if (!o) return true;
  // Ctrl on a type 0 pin records instead of moving: samples gather in sketch_ and the document is
  // not touched until finishPuppetSketch.
  if ((e.mods & ui::kModCtrl) && hit->type == 0) {
    const core::EffectInstance* instance =
        ctx_.doc().project.findLayer(ctx_.activeComp(), layer)->findEffect(hit->effect);
    sketch_ = {};
    sketch_.position = hit->ref;
    sketch_.effect = hit->effect;
    sketch_.pin = hit->pin;
    // Keeps the pin from jumping to the pointer. A value of (100,50) pressed at (97,52) gives a
    // grab of (3,-2), so the pointer at (110,60) later puts the pin at (113,58).
    sketch_.grab = {o->x - p.x, o->y - p.y};
    sketch_.current = *o;
    // Samples are keyed by frame, so a later one on the same frame replaces the earlier.
    sketch_.samples[ctx_.playback().frame()] = *o;
    sketch_.lastFrame = ctx_.playback().frame();
    sketch_.offsetAtPress = instance ? core::rigPinOffset(*instance, hit->pin, t) : core::Vec2{};
    // Remembers that this drag started the playback, because finishPuppetSketch must stop only
    // what was started here.
    if (!ctx_.playback().playing()) {
      sketch_.startedPlayback = true;
      ctx_.comps().togglePlayback();
    }
    dragMode_ = kDragSketch;
    ctx_.status().setStatus("Puppet Sketch: recording - let go to stop");
    return true;
  }
  ctx_.doc().beginUndoGroup("Move Pin");
  // The first move of an unkeyed pin sets two keys: the rest place at the layer's in point and the
  // present value at the current time. The layer then bends from rest into the drag. At the in
  // point itself there is only the second's time to share, so one key is set.
  if (hit->type == 0 && position->keys.empty()) {
    const core::Layer* l = ctx_.doc().project.findLayer(ctx_.activeComp(), layer);
    const core::Property* restProperty =
        ctx_.doc().project.findProperty(pinRef(hit->ref, hit->pin, "rest"));
    core::Value rest = *o;
    if (restProperty) rest = restProperty->keyframeValueAt(t);
    std::vector<core::Keyframe> keys{linearKey(l->in, rest)};
    if (t != l->in) keys.push_back(linearKey(t, *o));
    // The current time can lie before the in point, which would leave the two keys out of order.
    std::sort(keys.begin(), keys.end(),
              [](const core::Keyframe& a, const core::Keyframe& b) { return a.t < b.t; });
    ctx_.doc().setKeyframes(hit->ref, std::move(keys), t);
  }
  paramDragRef_ = hit->ref;
  paramGrabOffset_ = {o->x - p.x, o->y - p.y};
  dragMode_ = kDragPointHandle;
  return true;
}

// Prepares pinDrag_ for dragPin, with p the press in layer space. If the match does not parse as a
// rig pin, no drag begins.
void ViewerPanel::startPinDrag(const core::PropertyRef& position, bool alsoRest, core::Vec2 p) {
  std::int32_t n = 0;
  std::string_view rest;
  if (!core::parseRigPinMatch(position.match, n, rest)) return;
  pinDrag_ = {};
  pinDrag_.position = position;
  pinDrag_.rest = pinRef(position, n, "rest");
  pinDrag_.alsoRest = alsoRest;
  const core::Time t = ctx_.time().currentTime();
  const core::Property* restProperty = ctx_.doc().project.findProperty(pinDrag_.rest);
  const core::Property* positionProperty = ctx_.doc().project.findProperty(position);
  // The drag is measured from the rest place where that moves too, since that is where Setup draws
  // the pin; otherwise, or without a rest property, from the position.
  const core::Property* from = alsoRest && restProperty ? restProperty : positionProperty;
  if (from) {
    const core::Value v = from->keyframeValueAt(t);
    if (const auto* at = std::get_if<core::Vec2>(&v)) pinDrag_.atPress = *at;
  }
  pinDrag_.grab = {pinDrag_.atPress.x - p.x, pinDrag_.atPress.y - p.y};
  // A snapshot taken once. dragPin starts from it at each move, so shifts never add up.
  if (positionProperty) pinDrag_.keysAtPress = positionProperty->keys;
  dragMode_ = kDragPin;
}

// Writes the pin's new place for each mouse move. It opens no undo group of its own and relies on
// the one pressRig opened.
void ViewerPanel::dragPin(const ui::MouseEvent& e) {
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, pinDrag_.position.layer);
  if (!view) return;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return;
  const core::Vec2 m = fromView->map({e.x, e.y});
  const core::Vec2 q{m.x + pinDrag_.grab.x, m.y + pinDrag_.grab.y};
  // A nearly flat layer can map the pointer to infinity or NaN, which must not reach the document.
  if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
  const core::Time t = ctx_.time().currentTime();
  if (pinDrag_.alsoRest && ctx_.doc().project.findProperty(pinDrag_.rest))
    ctx_.doc().setValue(pinDrag_.rest, q, t);
  // An unkeyed position is simply set; a keyed one is shifted as a whole below.
  if (pinDrag_.keysAtPress.empty()) {
    ctx_.doc().setValue(pinDrag_.position, q, t);
    return;
  }
  // The pin's whole animation moves along.
  std::vector<core::Keyframe> keys = pinDrag_.keysAtPress;
  // With atPress (10,10) and q (15,8) the shift is (5,-2), so a key that was at (40,40) goes to
  // (45,38), however many moves came before.
  const double dx = q.x - pinDrag_.atPress.x, dy = q.y - pinDrag_.atPress.y;
  for (core::Keyframe& k : keys)
    if (auto* v = std::get_if<core::Vec2>(&k.v)) *v = {v->x + dx, v->y + dy};
  ctx_.doc().setKeyframes(pinDrag_.position, std::move(keys), t);
}

// A bone is stored as the child's "parent" value, so a pin has one parent at most and joining it
// again replaces the earlier bone. Answers false, with a status, when the join would close a loop.
bool ViewerPanel::connectBone(core::ObjectId layer, core::ObjectId effect, int parent, int child) {
  const std::vector<RigPin> pins = rigPins();
  const auto find = [&](int n) -> const RigPin* {
    for (const RigPin& p : pins)
      if (p.effect == effect && p.pin == n) return &p;
    return nullptr;
  };
  int at = parent;
  // Climbs from the new parent towards the root, looking for the child. If 2 hangs from 1 and 3
  // from 2, joining 1 under 3 visits 3, 2, 1 and is refused. Joining a pin to itself fails at the
  // first step. The limit of 256 steps ends the climb should the stored parents already form a
  // loop.
  for (int step = 0; at >= 0 && step < 256; ++step) {
    if (at == child) {
      ctx_.status().setStatus("That would close a loop - bones form a tree");
      return false;
    }
    const RigPin* pin = find(at);
    if (!pin) break;
    at = pin->parent;
  }
  ctx_.doc().beginUndoGroup("Add Bone");
  ctx_.doc().setValue({ctx_.activeComp(), layer, effect, core::rigPinMatch(child, "parent")},
                      std::int64_t{parent}, ctx_.time().currentTime());
  ctx_.doc().endUndoGroup();
  return true;
}

// Selects a pin or a bone at window point w, and joins pins by clicks or prepares a drag that
// does. Pins come first, then bones.
bool ViewerPanel::pressRigBones(gfx::Point w, core::ObjectId layer, core::ObjectId effect) {
  const std::vector<RigPin> pins = rigPins();
  for (const RigPin& pin : pins) {
    if (pin.effect != effect || std::hypot(pin.at.x - w.x, pin.at.y - w.y) > kPinReach) continue;
    focus();
    // Joins only from a pin touched since the last press outside Bones, and only between type 0
    // pins of the same effect. The clicked pin then becomes the selected one, so clicks on 1, 2, 3
    // hang 2 from 1 and 3 from 2.
    if (pin.type == 0 && rigPinTouched_ && rigEffect_ == effect && rigPin_ >= 0 &&
        rigPin_ != pin.pin)
      for (const RigPin& selected : pins)
        if (selected.effect == effect && selected.pin == rigPin_ && selected.type == 0)
          connectBone(layer, effect, rigPin_, pin.pin);
    rigPinTouched_ = true;
    rigEffect_ = effect;
    rigPin_ = pin.pin;
    rigBone_ = -1;
    // The same press may turn into a drag from pin to pin. Until the pointer has moved,
    // releaseBone ignores it, so a plain click does not join twice.
    if (pin.type == 0) {
      boneStartPin_ = pin.pin;
      bonePoint_ = w;
      boneDragMoved_ = false;
      dragMode_ = kDragBone;
    }
    return true;
  }
  for (const RigPin& child : pins) {
    if (child.effect != effect || child.parent < 0) continue;
    for (const RigPin& parent : pins)
      if (parent.effect == effect && parent.pin == child.parent &&
          distanceToSegment(w, parent.at, child.at) <= kBoneReach) {
        rigEffect_ = effect;
        // A bone is known by its child pin. Selecting it clears the pin, so Delete acts on one or
        // the other.
        rigBone_ = child.pin;
        rigPin_ = -1;
        focus();
        return true;
      }
  }
  // A press on nothing ends the chain, and is used up if it fell on the layer.
  rigBone_ = -1;
  rigPin_ = -1;
  return hitLayerBounds(w) == layer;
}

void ViewerPanel::releaseBone(gfx::Point w) {
  // Reset ahead of the early returns, so the drag is over whatever the outcome.
  dragMode_ = kDragNone;
  if (ctx_.selection().selectedLayer() == 0 || boneStartPin_ < 0 || !boneDragMoved_) return;
  for (const RigPin& pin : rigPins()) {
    if (pin.effect != rigEffect_ || pin.pin == boneStartPin_ ||
        std::hypot(pin.at.x - w.x, pin.at.y - w.y) > kPinReach)
      continue;
    // The first other pin within reach settles the release, even if it cannot be joined. After a
    // join the child is selected, ready for the next bone of the chain.
    if (pin.type == 0 &&
        connectBone(ctx_.selection().selectedLayer(), rigEffect_, boneStartPin_, pin.pin)) {
      rigPin_ = pin.pin;
      rigBone_ = -1;
    }
    return;
  }
}

// Removes the bone (Bones) or the pin (Setup) under p, or else the selected one. Answers false
// when there is nothing to remove, and in Animate, where the rig's structure stays as it is.
bool ViewerPanel::rightPressRig(gfx::Point p) {
  const core::ObjectId layer = ctx_.selection().selectedLayer();
  const core::ObjectId effect = layer ? ctx_.viewerToolCommands().riggingEffect(layer) : 0;
  if (effect == 0 || !ctx_.viewerToolCommands().isEditTarget(effect) ||
      ctx_.viewerTools().rigAnimate())
    return false;
  const std::vector<RigPin> pins = rigPins();
  if (ctx_.viewerTools().rigBones()) {
    // No break in the loop: of several bones within reach the last is taken, which is also the one
    // painted on top.
    int bone = -1;
    for (const RigPin& child : pins) {
      if (child.effect != effect || child.parent < 0) continue;
      for (const RigPin& parent : pins)
        if (parent.effect == effect && parent.pin == child.parent &&
            distanceToSegment(p, parent.at, child.at) <= kBoneReach)
          bone = child.pin;
    }
    if (bone < 0 && rigEffect_ == effect) bone = rigBone_;
    if (bone < 0) return false;
    ctx_.doc().beginUndoGroup("Delete Bone");
    // A parent of -1 means no bone; both pins remain.
    ctx_.doc().setValue({ctx_.activeComp(), layer, effect, core::rigPinMatch(bone, "parent")},
                        std::int64_t{-1}, ctx_.time().currentTime());
    ctx_.doc().endUndoGroup();
    rigBone_ = -1;
    return true;
  }
  int pin = -1;
  // The last pin within reach wins, as it is painted above the earlier ones.
  for (const RigPin& r : pins)
    if (r.effect == effect && std::hypot(r.at.x - p.x, r.at.y - p.y) <= kPinReach) pin = r.pin;
  if (pin < 0 && rigEffect_ == effect) pin = rigPin_;
  if (pin < 0) return false;
  ctx_.doc().removeRigPin(ctx_.activeComp(), layer, effect, pin);
  rigPin_ = -1;
  return true;
}

// Delete takes the selected bone before the selected pin. Escape counts only in Bones with
// something selected, and there ends the chain; otherwise the key is left unused.
bool ViewerPanel::rigKey(const ui::KeyEvent& e) {
  const bool remove = ctx_.commandTable().shortcutMatches("edit.delete", e.key, e.mods);
  if (remove && rigBone_ >= 0) {
    if (ctx_.selection().selectedLayer() != 0) {
      ctx_.doc().beginUndoGroup("Delete Bone");
      ctx_.doc().setValue({ctx_.activeComp(), ctx_.selection().selectedLayer(), rigEffect_,
                           core::rigPinMatch(rigBone_, "parent")},
                          std::int64_t{-1}, ctx_.time().currentTime());
      ctx_.doc().endUndoGroup();
    }
    rigBone_ = -1;
    return true;
  }
  if (e.key == ui::kKeyEscape && ctx_.viewerTools().rigBones() && (rigPin_ >= 0 || rigBone_ >= 0)) {
    rigPin_ = rigBone_ = -1;
    return true;
  }
  if (remove && rigPin_ >= 0) {
    const core::Layer* layer =
        ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
    // The selection may name an effect that the present layer does not have. The stale pin is then
    // forgotten and the key is left unused.
    const bool has = layer && layer->findEffect(rigEffect_);
    if (has)
      ctx_.doc().removeRigPin(ctx_.activeComp(), ctx_.selection().selectedLayer(), rigEffect_,
                              rigPin_);
    rigPin_ = -1;
    return has;
  }
  return false;
}

// Follows the pointer while recording. `current` is kept as well as the sample because paintRig
// repeats it on frames where the mouse does not move.
void ViewerPanel::dragSketch(const ui::MouseEvent& e) {
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, sketch_.position.layer);
  if (!view) return;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return;
  const core::Vec2 m = fromView->map({e.x, e.y});
  sketch_.current = {m.x + sketch_.grab.x, m.y + sketch_.grab.y};
  sketch_.samples[ctx_.playback().frame()] = sketch_.current;
}

// Ends the recording and turns its samples into one linear key per frame, as a single undo step.
// It runs from paintRig when the playhead jumps back.
void ViewerPanel::finishPuppetSketch() {
  dragMode_ = kDragNone;
  if (sketch_.startedPlayback && ctx_.playback().playing()) ctx_.comps().togglePlayback();
  sketch_.startedPlayback = false;
  const core::Property* property = ctx_.doc().project.findProperty(sketch_.position);
  // A single sample holds no movement, so nothing is written and the existing keys stay.
  if (!property || sketch_.samples.size() < 2) {
    sketch_.samples.clear();
    ctx_.status().setStatus("");
    return;
  }
  const core::Time t0 = ctx_.time().frameToTime(sketch_.samples.begin()->first);
  const core::Time t1 = ctx_.time().frameToTime(sketch_.samples.rbegin()->first);
  std::vector<core::Keyframe> keys;
  // The recording replaces the stretch it covers, both ends included. Samples on frames 10 to 20
  // drop the keys on those frames and keep ones at 5 and 25.
  for (const core::Keyframe& k : property->keys)
    if (k.t < t0 || k.t > t1) keys.push_back(k);
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), sketch_.position.layer);
  const core::EffectInstance* effect = layer ? layer->findEffect(sketch_.effect) : nullptr;
  for (const auto& [frame, point] : sketch_.samples) {
    const core::Time t = ctx_.time().frameToTime(frame);
    // The pin's offset can change over time, so each key makes up for the difference from the
    // press. For a sample at (100,50), with an offset of (4,0) at the press and (6,0) now, the key
    // is (98,50): 98 + 6 is the 104 that was shown while recording.
    const core::Vec2 offset =
        effect ? core::rigPinOffset(*effect, sketch_.pin, t) : core::Vec2{0, 0};
    keys.push_back(linearKey(t, core::Vec2{point.x + sketch_.offsetAtPress.x - offset.x,
                                           point.y + sketch_.offsetAtPress.y - offset.y}));
  }
  // The kept keys from after the recording stand ahead of the new ones until this sort.
  std::sort(keys.begin(), keys.end(),
            [](const core::Keyframe& a, const core::Keyframe& b) { return a.t < b.t; });
  const std::size_t count = sketch_.samples.size();
  ctx_.doc().beginUndoGroup("Puppet Sketch");
  ctx_.doc().setKeyframes(sketch_.position, std::move(keys), ctx_.time().currentTime());
  ctx_.doc().endUndoGroup();
  ctx_.status().setStatus("Puppet Sketch: " + std::to_string(count) + " frames recorded");
  sketch_.samples.clear();
}

// Strokes the triangles of each enabled rig effect whose "rig.showMesh" is on; a missing or
// non-bool value counts as off.
void ViewerPanel::paintRigMesh(ui::Painter& painter, const LayerView& view) {
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer) return;
  const core::Time t = ctx_.time().currentTime();
  gfx::Path edges;
  for (const core::EffectInstance& e : layer->effects) {
    if (!e.enabled || e.effect != "tarn.rigging") continue;
    const core::Property* show = e.param("rig.showMesh");
    const core::Value on = show ? show->keyframeValueAt(t) : core::Value{false};
    if (!std::holds_alternative<bool>(on) || !std::get<bool>(on)) continue;
    const render::RigMesh mesh = render::rigMesh(e, t, view.layer->origin, view.layer->size);
    // The same choice as in rigPins, so the mesh meets the pins.
    const std::vector<core::Vec2>& at = ctx_.viewerTools().rigAnimate() ? mesh.posed : mesh.rest;
    for (const auto& triangle : mesh.triangles) {
      edges.moveTo(mapToWindow(view.layerToView, at[std::size_t(triangle[0])]));
      edges.lineTo(mapToWindow(view.layerToView, at[std::size_t(triangle[1])]));
      edges.lineTo(mapToWindow(view.layerToView, at[std::size_t(triangle[2])]));
      edges.close();
    }
  }
  // One path, so edges that two triangles share are not drawn darker.
  const std::uint32_t accent = ui::theme().accent;
  // Keeps the accent's colour and replaces its top byte, the alpha, with 0x88, a little over half.
  painter.canvas().drawPath(edges, strokePaint((accent & 0x00ffffffu) | 0x88000000u, 1));
}

// Draws the mesh, bones, pins and labels in that order, and while a sketch is recorded also takes
// its sample for the frame on show.
void ViewerPanel::paintRig(ui::Painter& painter, const core::SceneFrame& scene) {
  if (dragMode_ == kDragSketch) {
    // One sample per shown frame; a playhead back at the start ends it.
    if (ctx_.playback().frame() < sketch_.lastFrame) {
      finishPuppetSketch();
    } else {
      // A pointer held still sends no moves, so its last place is stored again here; without this
      // the pause would leave frames with no sample.
      sketch_.samples[ctx_.playback().frame()] = sketch_.current;
      sketch_.lastFrame = ctx_.playback().frame();
    }
  }
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return;
  const std::vector<RigPin> pins = rigPins();
  if (pins.empty()) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  int saved = -1;
  // When the rig is not what is being edited it is drawn at 35%, without its mesh. Going through
  // one layer fades it as a whole, so overlapping shapes do not show through each other.
  if (!ctx_.viewerToolCommands().isEditTarget(
          ctx_.viewerToolCommands().riggingEffect(ctx_.selection().selectedLayer()))) {
    gfx::Paint fade;
    fade.color = {1, 1, 1, 0.35f};
    saved = canvas.saveLayer(nullptr, &fade);
  } else {
    paintRigMesh(painter, *view);
  }
  for (const RigPin& child : pins) {
    if (child.parent < 0) continue;
    for (const RigPin& parent : pins) {
      if (parent.effect != child.effect || parent.pin != child.parent) continue;
      const double dx = child.at.x - parent.at.x, dy = child.at.y - parent.at.y;
      const double l = std::hypot(dx, dy);
      // Also keeps the divisions by l below away from zero.
      if (l < 1) continue;
      // The bone is a kite from parent to child, widest at s along it, with w to either side. A
      // length of 50 gives w 5 and s 10; a length of 100 reaches the limits, w 8 and s 14; a
      // length of 20 gives w 3 and s 4.
      const double ux = dx / l, uy = dy / l, w = std::clamp(0.1 * l, 3.0, 8.0),
                   s = std::min(14.0, 0.2 * l);
      gfx::Path bone;
      bone.moveTo(parent.at);
      bone.lineTo({float(parent.at.x + s * ux - w * uy), float(parent.at.y + s * uy + w * ux)});
      bone.lineTo(child.at);
      bone.lineTo({float(parent.at.x + s * ux + w * uy), float(parent.at.y + s * uy - w * ux)});
      bone.close();
      const bool selected = rigBone_ == child.pin && rigEffect_ == child.effect;
      gfx::Paint fill;
      fill.antiAlias = true;
      fill.color = ui::toColor4f((accent & 0x00ffffffu) | (selected ? 0xd0000000u : 0x50000000u));
      canvas.drawPath(bone, fill);
      canvas.drawPath(bone, strokePaint(accent, 1.25f));
    }
  }
  if (dragMode_ == kDragBone && boneDragMoved_)
    for (const RigPin& pin : pins)
      if (pin.effect == rigEffect_ && pin.pin == boneStartPin_)
        canvas.drawLine(pin.at, bonePoint_, strokePaint(accent, 1.5f));
  for (const RigPin& pin : pins) {
    gfx::Point at = pin.at;
    // The document has no keys of the recording yet, so this pin is drawn from the sketch, with
    // the same offset that finishPuppetSketch works into the keys.
    const bool sketched = dragMode_ == kDragSketch && sketch_.position == pin.ref;
    if (sketched) {
      at = mapToWindow(view->layerToView, {sketch_.current.x + sketch_.offsetAtPress.x,
                                           sketch_.current.y + sketch_.offsetAtPress.y});
      gfx::Path trail;
      bool first = true;
      for (const auto& [frame, p] : sketch_.samples) {
        const gfx::Point q = mapToWindow(
            view->layerToView, {p.x + sketch_.offsetAtPress.x, p.y + sketch_.offsetAtPress.y});
        if (first)
          trail.moveTo(q);
        else
          trail.lineTo(q);
        first = false;
      }
      canvas.drawPath(trail, strokePaint(accent, 1.5f));
    }
    const bool selected = rigEffect_ == pin.effect && rigPin_ == pin.pin;
    float r = selected || sketched ? 6 : 4.5f;
    // Joints that cannot be dragged in Animate are smaller, 4.5 becoming 3.375, and are not filled
    // with the accent.
    if (pin.followsBones && ctx_.viewerTools().rigAnimate()) r *= 0.75f;
    const bool filled = ctx_.viewerTools().rigAnimate() && !pin.followsBones;
    if ((selected || sketched) && pin.type != 0) {
      // How far the pin's hold reaches: its extent out along the layer's x.
      const core::Property* extent =
          ctx_.doc().project.findProperty(pinRef(pin.ref, pin.pin, "extent"));
      const core::Property* position = ctx_.doc().project.findProperty(pin.ref);
      if (extent && position) {
        const core::Value e = extent->keyframeValueAt(ctx_.time().currentTime());
        const core::Value v = position->keyframeValueAt(ctx_.time().currentTime());
        const auto* reach = std::get_if<double>(&e);
        const auto* from = std::get_if<core::Vec2>(&v);
        if (reach && from) {
          // Maps the point at the extent's end rather than using the number as pixels, so the
          // circle grows and shrinks with the layer's scale in the view.
          const gfx::Point edge = mapToWindow(view->layerToView, {from->x + *reach, from->y});
          gfx::Path circle;
          circle.addCircle(at, float(std::hypot(edge.x - at.x, edge.y - at.y)));
          gfx::Paint dashed = strokePaint(accent, 1);
          dashed.dashIntervals = {4, 4};
          canvas.drawPath(circle, dashed);
        }
      }
    }
    gfx::Path shape;
    // Types 0 and 2 share the circle, 1 is a square and 3 a diamond. The clamp gives a type out of
    // range the nearest shape, so 7 draws a diamond.
    switch (std::clamp(pin.type, 0, 3)) {
    case 1:
      shape.addRect({at.x - r, at.y - r, at.x + r, at.y + r});
      break;
    case 3: {
      // The wider reach makes up for the pointed shape: its area of 2h², about 3.4r², comes near
      // the circle's 3.14r².
      const float h = 1.3f * r;
      shape.moveTo({at.x, at.y - h}).lineTo({at.x + h, at.y}).lineTo({at.x, at.y + h});
      shape.lineTo({at.x - h, at.y}).close();
      break;
    }
    default:
      shape.addCircle(at, r);
      break;
    }
    gfx::Paint fill;
    fill.antiAlias = true;
    fill.color = ui::toColor4f(filled ? accent : 0xffffffffu);
    canvas.drawPath(shape, fill);
    canvas.drawPath(shape, strokePaint(accent, 1.5f));
    if (pin.type == 2) {
      // A Bend pin's arc on a ring just outside it, from -150° over 120°.
      const float ring = r + 3.5f;
      gfx::Path arc;
      for (int i = 0; i <= 24; ++i) {
        // Steps of 5 degrees, from -150 at i = 0 to -30 at i = 24. As y grows downwards in the
        // window, the arc passes over the top of the pin.
        const double a = (-150.0 + 120.0 * i / 24) * std::numbers::pi / 180;
        const gfx::Point q{float(at.x + ring * std::cos(a)), float(at.y + ring * std::sin(a))};
        if (i == 0)
          arc.moveTo(q);
        else
          arc.lineTo(q);
      }
      canvas.drawPath(arc, strokePaint(accent, 1.5f));
    }
    const std::string label = pinLabel(pin.pin);
    // The added 8 leaves 4 pixels on either side of the centred text.
    const float width = ui::textWidth(label, ui::font_role::Small) + 8;
    const gfx::Rect box{at.x + r + 2, at.y - r - 14, at.x + r + 2 + width, at.y - r};
    painter.fillRoundRect(box, 4, 0xb0000000u);
    painter.drawText(label, box, ui::font_role::Small, selected || sketched ? accent : 0xffffffffu,
                     ui::Align::Center);
  }
  // Puts the faded layer onto the canvas; -1 means none was opened.
  if (saved >= 0) canvas.restoreToCount(saved);
}

} // namespace tarn::app
