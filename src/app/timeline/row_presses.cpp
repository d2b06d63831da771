// Presses in the rows area besides layer bars and key glyphs: fade
// handles, the ripple-cut tool, property names, reset buttons, group and
// effect headings, the marquees and the pick whips of the layer rows, with
// the drags they start and what their release finishes.
#include "app/state/window_services.h"
#include "app/timeline/timeline_panel.h"
#include "core/base/clock.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

// Grows the target by dx and dy on each side, so a 10 by 10 knob with 3 and 4 answers over 16 by
// 18. An empty rectangle is refused first, since growing it would make a target where no control
// is.
bool holdsNear(const gfx::Rect& r, gfx::Point p, float dx, float dy) {
  if (r.right <= r.left || r.bottom <= r.top) return false;
  return gfx::Rect{r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}.contains(p);
}

bool nonEmpty(const gfx::Rect& r) {
  return r.right > r.left && r.bottom > r.top;
}

// The clamp comes before llround because rounding a value outside the 64-bit range has no defined
// result. 9e15 also lies below 2^53, where a double still holds each whole number exactly.
std::int64_t nearestFrame(double f) {
  return static_cast<std::int64_t>(std::llround(std::clamp(f, -9e15, 9e15)));
}

} // namespace

// A gesture on a selected layer acts on the whole selection, one on an unselected layer on that
// layer alone. releaseWhip relies on this to parent or matte several layers at once.
std::vector<core::ObjectId> TimelinePanel::targetLayers(core::ObjectId source) const {
  if (std::find(ctx_.selection().layerSelection().begin(), ctx_.selection().layerSelection().end(),
                source) != ctx_.selection().layerSelection().end())
    return ctx_.selection().layerSelection();
  return {source};
}

// Returns true once a handle has taken the press. A single click starts a drag that moveFade
// carries on, while a double click sets the handle's value back to 0 without dragging.
bool TimelinePanel::pressFadeHandle(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  // Bend dots lie on the length handles' ramps: they are tried first.
  for (int pass = 0; pass < 2; ++pass) {
    for (const FadeHandle& h : fadeHandles_) {
      const bool dot = h.which >= 2;
      // Pass 0 accepts only the bend dots (which 2 and 3), pass 1 only the length handles (0 and
      // 1).
      if (dot != (pass == 0) || !h.rect.contains(p)) continue;
      if (!ctx_.selection().isLayerSelected(h.layer))
        ctx_.selecting().selectLayer(h.layer, false, false);
      if (e.clicks < 2) {
        // The handle is copied, so moveFade keeps working from what was pressed and not from an
        // entry of fadeHandles_.
        fadeDrag_ = h;
        dragMode_ = DragFade;
        // The group is still open on return, so that the many small changes written by moveFade
        // gather in one undo step.
        ctx_.doc().beginUndoGroup("Fade");
        return true;
      }
      const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), h.layer);
      if (!layer) return true;
      core::LayerFade fade = h.sound ? layer->soundFade : layer->pictureFade;
      // The order of this array defines the handle's which: 0 fade-in length, 1 fade-out length, 2
      // fade-in bend, 3 fade-out bend. moveFade uses the same numbers, so change both together.
      double* values[] = {&fade.fadeIn, &fade.fadeOut, &fade.curveIn, &fade.curveOut};
      *values[std::clamp(h.which, 0, 3)] = 0;
      ctx_.doc().setLayerFade(ctx_.activeComp(), h.layer, h.sound, fade);
      return true;
    }
  }
  return false;
}

// Starts from the layer's present fade and replaces just the dragged value, so the other three
// pass through setLayerFade unchanged.
void TimelinePanel::moveFade(const ui::MouseEvent& e) {
  // snapToFrame sets snapFrame_ only when it finds a target, so the mark of the previous move must
  // be cleared first.
  snapFrame_ = -1;
  const core::CompData* comp = ctx_.time().activeCompData();
  const core::Layer* layer =
      comp ? ctx_.doc().project.findLayer(ctx_.activeComp(), fadeDrag_.layer) : nullptr;
  if (!layer) return;
  core::LayerFade fade = fadeDrag_.sound ? layer->soundFade : layer->pictureFade;
  if (fadeDrag_.which >= 2) {
    const gfx::Rect& ramp = fadeDrag_.half;
    const float span = ramp.bottom - ramp.top;
    double u = span > 0 ? (ramp.bottom - e.y) / span : 0.0;
    // std::clamp lets NaN through, so it is turned into 0 beforehand. u is the pointer's height in
    // the ramp, 0 at the bottom and 1 at the top.
    u = std::clamp(std::isnan(u) ? 0.0 : u, 0.0, 1.0);
    // For sound the straight position sits lower: a quarter of the height gives sqrt(0.25) = 0.5,
    // which the next step maps to a bend of 0. For pictures that happens at half height.
    if (fadeDrag_.sound) u = std::sqrt(u);
    // The two ramps bend in opposite senses. For a fade-in u = 0.25 gives 1 and u = 0.75 gives -1;
    // for a fade-out the signs are swapped. Heights beyond those two quarters reach up to 2 and
    // are cut to 1 by the clamp.
    double v = fadeDrag_.which == 2 ? 2 - 4 * u : 4 * u - 2;
    v = std::clamp(v, -1.0, 1.0);
    // Close to the middle the ramp snaps straight.
    if (std::abs(v) < 0.08) v = 0;
    (fadeDrag_.which == 2 ? fade.curveIn : fade.curveOut) = v;
  } else {
    std::int64_t f = nearestFrame(frameAt(e.x));
    // Shift turns snapping on when the option is off; it does not turn it off when the option is
    // on.
    if (ctx_.viewOptions().snapping() || (e.mods & ui::kModShift)) f = snapToFrame(f);
    const double seconds = static_cast<double>(ctx_.time().frameToTime(f)) / core::kTicksPerSecond;
    const double in = static_cast<double>(layer->in) / core::kTicksPerSecond;
    const double out = static_cast<double>(layer->out) / core::kTicksPerSecond;
    const double length = std::max(out - in, 0.0);
    // Clamp by hand: the upper bound wins when the bounds cross.
    const auto clamp = [](double x, double lo, double hi) { return x > hi ? hi : x < lo ? lo : x; };
    // Each fade may use only what the other leaves of the layer's length. On a 10 second layer
    // with a 3 second fade-out, dragging the fade-in handle 8 seconds past the in point gives 7.
    if (fadeDrag_.which == 1)
      fade.fadeOut = clamp(out - seconds, 0, length - fade.fadeIn);
    else
      fade.fadeIn = clamp(seconds - in, 0, length - fade.fadeOut);
  }
  ctx_.doc().setLayerFade(ctx_.activeComp(), fadeDrag_.layer, fadeDrag_.sound, fade);
}

// Tries the controls of one layer row in a fixed order and returns false when none is hit, which
// leaves the press to the caller. Where the widened targets overlap, the one tested first wins.
bool TimelinePanel::pressLayerControls(const LayerRow& row, const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const core::CompData* comp = ctx_.time().activeCompData();
  const core::Layer* layer =
      comp ? ctx_.doc().project.findLayer(ctx_.activeComp(), row.layer) : nullptr;
  if (!layer) return false;
  const core::ObjectId id = row.layer;
  if (row.audio.contains(p)) {
    ctx_.doc().setLayerAudioEnabled(ctx_.activeComp(), id, !layer->audio);
    return true;
  }
  if (row.visibility.contains(p)) {
    ctx_.doc().setLayerVisible(ctx_.activeComp(), id, !layer->visible);
    return true;
  }
  if (row.twirl.contains(p)) {
    toggleLayer(id);
    return true;
  }
  const bool matteKnob = holdsNear(row.matteKnob, p, 3, 4);
  const bool parentKnob = holdsNear(row.parentKnob, p, 3, 4);
  // If the margins of both knobs hold the pointer, the parent knob wins, because whipToParent_ and
  // the start point follow parentKnob.
  if (matteKnob || parentKnob) {
    whipLayer_ = id;
    whipToParent_ = parentKnob;
    const gfx::Rect& knob = parentKnob ? row.parentKnob : row.matteKnob;
    whipStart_ = whipEnd_ = {(knob.left + knob.right) / 2, (knob.top + knob.bottom) / 2};
    // 0 means no target, so releasing before moveWhip has found another layer's row changes
    // nothing.
    whipTarget_ = 0;
    ctx_.selection().setSelectedLayer(id);
    dragMode_ = DragPickWhip;
    return true;
  }
  if (holdsNear(row.physics, p, 5, 6)) {
    ctx_.doc().setLayerPhysics(ctx_.activeComp(), id, !layer->physics);
    return true;
  }
  if (holdsNear(row.threeD, p, 5, 6)) {
    // An adjustment layer has no 3D: the press is taken and does nothing.
    if (!layer->adjustment)
      ctx_.doc().setLayerThreeD(ctx_.activeComp(), id, !layer->threeD, ctx_.time().currentTime());
    return true;
  }
  // While the blend mode carries a warning, the press is used up here and no menu opens. The next
  // line does the same for the parent menu of a physics layer.
  if (row.mode.contains(p) && core::blendModeWarning(*layer, comp)) return true;
  if (row.parentMenu.contains(p) && layer->physics) return true;
  // The number tells openLayerMenu which menu to show: 0 mode, 1 matte, 2 parent.
  const int column = row.mode.contains(p)         ? 0
                     : row.matte.contains(p)      ? 1
                     : row.parentMenu.contains(p) ? 2
                                                  : -1;
  if (column < 0) return false;
  ctx_.selection().setSelectedLayer(id);
  openLayerMenu(row, column);
  return true;
}

// Offers the press to one kind of target after another, and the first taker ends the search, so
// the order of the tests decides what wins where targets overlap. Each path returns true, even
// when the press merely clears the selection.
bool TimelinePanel::pressRowsArea(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const bool shift = (e.mods & ui::kModShift) != 0, ctrl = (e.mods & ui::kModCtrl) != 0;
  const bool inRows = e.x >= rowsRect_.left && e.x < rowsRect_.right && e.y >= rowsRect_.top;
  if (!inRows) {
    ctx_.selecting().clearLayerSelection();
    keySelection_.clear();
    // Clearing the selection just before doesn't spoil a Shift or Ctrl marquee: beginLayerMarquee
    // takes its layers from pressSelection_ and pressPrimary_, which must be recorded before this
    // method runs.
    if (columnHeaderRect_.contains(p)) beginLayerMarquee(e);
    return true;
  }
  if (e.y < rowsRect_.bottom) {
    // With the ripple-cut tool active the fade handles are passed over, so a press on them reaches
    // the layer bar beneath.
    if (!ctx_.edits().rippleCutting() && pressFadeHandle(e)) return true;
    // Only a press on a bar cuts. Elsewhere in the rows the tool lets the press go on to the usual
    // targets below.
    if (ctx_.edits().rippleCutting()) {
      for (const LayerRow& row : layerRows_) {
        if (!row.bar.contains(p)) continue;
        keySelection_.clear();
        ctx_.edits().rippleDelete(row.layer);
        return true;
      }
    }
    if (pressKey(e)) return true;
    if (pressLayerRow(e)) return true;
    for (const ResetButton& reset : resetButtons_) {
      if (!reset.rect.contains(p)) continue;
      // A button with its own action replaces the property reset entirely, so such an action has
      // to see to its own undo step.
      if (reset.action) {
        reset.action();
      } else {
        ctx_.doc().beginUndoGroup("Reset");
        ctx_.doc().resetProperty(reset.properties, ctx_.time().currentTime());
        ctx_.doc().endUndoGroup();
      }
      return true;
    }
    for (const EffectRow& row : effectRows_) {
      if (!row.row.contains(p)) continue;
      toggleEffect(row.effect);
      return true;
    }
    for (const GroupHeader& heading : groupHeaders_) {
      if (!heading.rect.contains(p)) continue;
      toggleGroup(heading.key);
      return true;
    }
    for (const LayerLink& link : textAnimatorLinks_) {
      if (!link.rect.contains(p)) continue;
      if (!ctx_.selection().isLayerSelected(link.layer))
        ctx_.selecting().selectLayer(link.layer, false, false);
      ctx_.services().showPanel("textAnimator");
      return true;
    }
    // Must come before the name test and propertyUi_: it claims the empty space to the right of a
    // row's controls and returns false on the name and the controls themselves.
    if (e.x < trackRect_.left && pressColumnSpace(e)) return true;
    if (pressPropertyName(e)) return true;
  }
  if (propertyUi_.mouseDown(ctx_, propertyRows_, e)) return true;
  if (trackRect_.contains(p)) {
    if (!shift) keySelection_.clear();
    dragMode_ = DragKeyMarquee;
    marqueeRect_ = {e.x, e.y, e.x, e.y};
    // moveMarquees rebuilds the selection from this copy on each move. With Shift it holds the
    // keys selected before, otherwise it is empty.
    dragKeyBase_ = keySelection_;
    return true;
  }
  ctx_.selecting().clearLayerSelection();
  keySelection_.clear();
  if (rowsRect_.contains(p) && e.x < trackRect_.left) beginLayerMarquee(e);
  (void)ctrl;
  return true;
}

// The first property row under the pointer decides, and no later row is tried. With the name
// starting at 100 and no control beyond 260, the marquee starts only right of 268.
bool TimelinePanel::pressColumnSpace(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  for (const PropertyUi::Row& row : propertyRows_) {
    if (!row.rect.contains(p)) continue;
    // Right of a row's name and controls lies empty space that starts a
    // marquee; on them the press belongs to the row.
    float edge = propertyNameLeft(row) + 160;
    // A control the row doesn't have is an empty rectangle and must not push the edge.
    for (const gfx::Rect* r : {&row.stopwatch, &row.navigator, &row.partnerBox, &row.eyedropper,
                               &row.pickWhip, &row.link, &row.reset})
      if (nonEmpty(*r)) edge = std::max(edge, r->right);
    for (const gfx::Rect& box : row.boxes)
      edge = std::max(edge, box.right);
    if ((!row.boxes.empty() && edge < row.boxes.front().left) || e.x <= edge + 8) return false;
    // With Shift or Ctrl the layers selected at the press stay as the base of the marquee;
    // otherwise both the base and the live selection start empty.
    if (e.mods & (ui::kModShift | ui::kModCtrl)) {
      marqueeBase_ = pressSelection_;
    } else {
      marqueeBase_.clear();
      ctx_.selecting().clearLayerSelection();
    }
    keySelection_.clear();
    startLayerMarquee(e.x, e.y);
    return true;
  }
  return false;
}

float TimelinePanel::propertyNameLeft(const PropertyUi::Row& row) {
  // The name follows the stopwatch column, 24 points from its left.
  return nonEmpty(row.stopwatch) ? row.stopwatch.left + 24 : row.rect.left;
}

// Selects all keyframes of the pressed property and of its partner, if it has one. The name is
// taken to reach from propertyNameLeft to the leftmost control or value box.
bool TimelinePanel::pressPropertyName(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  for (const PropertyUi::Row& row : propertyRows_) {
    if (!row.rect.contains(p) || e.x <= propertyNameLeft(row)) continue;
    const gfx::Rect* first = nullptr;
    // The stopwatch is left out because it stands left of the name and would end the name before
    // it begins.
    for (const gfx::Rect* r : {&row.stopwatch, &row.navigator, &row.partnerBox, &row.eyedropper,
                               &row.pickWhip, &row.link, &row.reset})
      if (nonEmpty(*r) && r != &row.stopwatch && (!first || r->left < first->left)) first = r;
    if (!row.boxes.empty() && (!first || row.boxes.front().left < first->left))
      first = &row.boxes.front();
    if (first && first->left <= e.x) continue;
    const core::Property* prop = ctx_.doc().project.findProperty(row.ref);
    // A property without keys has nothing to select, so the press is passed on to propertyUi_.
    if (!prop || prop->keys.empty()) return false;
    if (!(e.mods & ui::kModShift)) keySelection_.clear();
    for (const core::PropertyRef* ref : {&row.ref, &row.partner}) {
      // An empty match means the row has no partner.
      if (ref->match.empty()) continue;
      const core::Property* q = ctx_.doc().project.findProperty(*ref);
      if (!q) continue;
      for (const core::Keyframe& k : q->keys)
        keySelection_.insert({ref->layer, ref->effect, ref->match, k.t});
    }
    return true;
  }
  return false;
}

// Shift and Ctrl add to the layers selected at the press, with the former primary layer put back
// as well. Without them the marquee starts from nothing.
void TimelinePanel::beginLayerMarquee(const ui::MouseEvent& e) {
  marqueeBase_.clear();
  if (e.mods & (ui::kModShift | ui::kModCtrl)) {
    ctx_.selection().setSelectedLayer(pressPrimary_);
    marqueeBase_ = pressSelection_;
  }
  startLayerMarquee(e.x, e.y);
}

void TimelinePanel::startLayerMarquee(float x, float y) {
  dragMode_ = DragLayerMarquee;
  // The anchor's y is kept in scrolled content, so it stays on its row while the list scrolls.
  // With the rows at 100 and a scroll of 50, a press at 130 stores 80; after scrolling to 90 it is
  // drawn at 90.
  marqueeAnchor_ = {x, y - rowsRect_.top + scrollY_};
  marqueePoint_ = {x, y};
  autoscrollClock_ = ctx_.clock().now();
  marqueeRect_ = {x, y, x, y};
}

void TimelinePanel::updateLayerMarquee() {
  const float anchorY = marqueeAnchor_.y + rowsRect_.top - scrollY_;
  const gfx::Rect m{std::min(marqueeAnchor_.x, marqueePoint_.x), std::min(anchorY, marqueePoint_.y),
                    std::max(marqueeAnchor_.x, marqueePoint_.x),
                    std::max(anchorY, marqueePoint_.y)};
  marqueeRect_ = m;
  // Starting from the base on each update lets rows the marquee has left drop out again.
  std::vector<core::ObjectId> list = marqueeBase_;
  core::ObjectId first = 0;
  for (const LayerRow& row : layerRows_) {
    const gfx::Rect& r = row.row;
    // The half point on each side gives a marquee without width or height some area, so a plain
    // click already touches the row under it.
    const bool touches = std::min(m.right + 0.5f, r.right) > std::max(m.left - 0.5f, r.left) &&
                         std::max(m.top - 0.5f, r.top) < std::min(m.bottom + 0.5f, r.bottom);
    if (!touches) continue;
    if (first == 0) first = row.layer;
    if (std::find(list.begin(), list.end(), row.layer) == list.end()) list.push_back(row.layer);
  }
  // The topmost touched row in list order becomes primary, else the first layer of the base, else
  // 0 for none.
  const core::ObjectId primary = first != 0 ? first : list.empty() ? 0 : list.front();
  ctx_.selection().setLayerSelection(primary, std::move(list));
  if (ctx_.selection().selectedLayer() != 0) ctx_.selecting().selectLinkedLayers();
}

void TimelinePanel::moveMarquees(const ui::MouseEvent& e) {
  if (dragMode_ == DragLayerMarquee) {
    marqueePoint_ = {e.x, e.y};
    updateLayerMarquee();
    return;
  }
  marqueeRect_ = {std::min(pressPoint_.x, e.x), std::min(pressPoint_.y, e.y),
                  std::max(pressPoint_.x, e.x), std::max(pressPoint_.y, e.y)};
  // As with layers, keys the box no longer covers are dropped while those of the base stay.
  keySelection_ = dragKeyBase_;
  for (const KeyHit& hit : keyHits_) {
    const gfx::Rect& r = hit.rect;
    // The overlap must be more than a shared edge, so a box without width or height adds no key.
    if (std::min(r.right, marqueeRect_.right) > std::max(r.left, marqueeRect_.left) &&
        std::min(r.bottom, marqueeRect_.bottom) > std::max(r.top, marqueeRect_.top))
      keySelection_.insert(hit.key);
  }
}

// Only the pointer's height picks the target, so the whip may end anywhere along a row. The
// layer's own row leaves the target at 0.
void TimelinePanel::moveWhip(const ui::MouseEvent& e) {
  whipEnd_ = {e.x, e.y};
  whipTarget_ = 0;
  for (const LayerRow& row : layerRows_) {
    if (e.y < row.row.top || e.y >= row.row.bottom) continue;
    if (row.layer != whipLayer_) whipTarget_ = row.layer;
    break;
  }
}

void TimelinePanel::releaseWhip() {
  if (dragMode_ == DragPickWhip && whipTarget_ != 0) {
    const std::vector<core::ObjectId> layers = targetLayers(whipLayer_);
    if (whipToParent_) {
      // A result of 0 is treated as no layer having been changed and is answered with a message.
      if (ctx_.doc().setLayersParent(ctx_.activeComp(), layers, whipTarget_,
                                     ctx_.time().currentTime()) == 0)
        ctx_.status().setStatus("A layer can't be parented to its own child");
    } else if (ctx_.doc().setLayersMatte(ctx_.activeComp(), layers, whipTarget_, std::nullopt,
                                         ctx_.time().currentTime()) == 0) {
      ctx_.status().setStatus("A null, camera, light or sound has no picture to be a matte");
    }
  }
  // The whip's state is cleared even when no whip was being dragged or no target was found.
  whipLayer_ = 0;
  whipToParent_ = false;
  whipStart_ = whipEnd_ = {};
  whipTarget_ = 0;
}

} // namespace tarn::app
