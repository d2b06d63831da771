// Pointer editing of layer rows: selection, moving and trimming layers by
// their bars (one undo step per drag) and reordering rows.
#include "app/timeline/timeline_panel.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::app {
namespace {

// A linear search; pressLayerRow runs it both before and after the selection changes, so the list
// passed in decides which state is tested.
bool holdsId(const std::vector<core::ObjectId>& ids, core::ObjectId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The clamp comes before the rounding because llround has no defined result for values outside its
// integer type. 9e15 also lies below 2^53, so whole frames are still exact in a double. Halves
// round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t nearestFrame(double f) {
  return static_cast<std::int64_t>(std::llround(std::clamp(f, -9e15, 9e15)));
}

} // namespace

// Returns true when the press was used. The row's own controls go first, then the selection is
// settled, and only then is a drag armed, because moveLayerDrag moves whatever is selected.
bool TimelinePanel::pressLayerRow(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (!rowsRect_.contains(p)) return false;
  const core::CompData* comp = ctx_.time().activeCompData();
  for (const LayerRow& row : layerRows_) {
    if (!row.row.contains(p)) continue;
    if (pressLayerControls(row, e)) return true;
    const core::ObjectId layer = row.layer;
    const bool ctrl = (e.mods & ui::kModCtrl) != 0, shift = (e.mods & ui::kModShift) != 0;
    const std::vector<core::ObjectId> before = ctx_.selecting().selectedLayers();
    // n stays 0 when the pressed layer is not selected, so n >= 2 below means a press inside a
    // multi-selection.
    const std::size_t n = holdsId(before, layer) ? before.size() : 0;
    // A plain click inside a multi-selection narrows it on release, unless
    // it turned into a drag.
    clickLayer_ = !ctrl && !shift && n >= 2 ? layer : 0;
    clickPoint_ = p;
    if (ctrl || shift || n == 0)
      ctx_.selecting().selectLayer(layer, ctrl, shift);
    else
      ctx_.selection().setSelectedLayer(layer);
    // Must run before the selection is read again: the Ctrl test below and a later move both use
    // the selection this call leaves.
    ctx_.selecting().selectLinkedLayers();
    if (!holdsId(ctx_.selecting().selectedLayers(), layer)) return true; // Ctrl took it out
    const core::Layer* l = comp ? ctx_.doc().project.findLayer(ctx_.activeComp(), layer) : nullptr;
    if (l && row.bar.contains(p) && !ctrl && !shift) {
      // The frames at the press are kept as fixed origins, so each pointer move is measured from
      // here and not from the layer's already changed times.
      dragLayerIn_ = core::timeToFrame(l->in, comp->frameRate);
      dragLayerOut_ = core::timeToFrame(l->out, comp->frameRate);
      dragLayerShift_ = 0;
      dragLayer_ = layer;
      // The outer 6 pixels of each end trim. The left end is tested first, so on a bar from 100 to
      // 108 a press at 103 trims the in point although it is also within 6 of the right end.
      dragMode_ = e.x < row.bar.left + 6    ? DragTrimIn
                  : e.x > row.bar.right - 6 ? DragTrimOut
                                            : DragMoveLayer;
      // The group is still open on return, so that the many edits of one drag undo together.
      ctx_.doc().beginUndoGroup(dragMode_ == DragMoveLayer ? "Move Layer" : "Trim Layer");
      return true;
    }
    if (l && e.clicks >= 2 && row.name.contains(p) && l->kind == core::LayerKind::Comp) {
      // Steps into the precomp at the matching time.
      ctx_.navigating().openComp(l->source, true, ctx_.time().currentTime() - l->start);
      return true;
    }
    // Shift keeps the selected keys. The press is only armed here; moveLayerDrag turns it into a
    // reorder once the pointer has travelled far enough.
    if (!shift) keySelection_.clear();
    dragMode_ = DragLayerPress;
    dragLayer_ = layer;
    return true;
  }
  return false;
}

void TimelinePanel::moveLayerDrag(const ui::MouseEvent& e) {
  // Cleared on every move, so a value of 0 or more further down means that a snap was found during
  // this call.
  snapFrame_ = -1;
  const bool snap = ctx_.viewOptions().snapping() || (e.mods & ui::kModShift);
  if (dragMode_ == DragLayerPress) {
    // Only vertical travel counts: a sideways pull of any length on the row leaves the press a
    // plain click.
    if (std::abs(e.y - pressPoint_.y) < 5) return;
    dragMode_ = DragReorder;
  }
  if (dragMode_ == DragReorder) {
    // Starts as "after the last row"; the first row whose middle lies below the pointer replaces
    // it. With rows 22 high from y 100 the middles are 111 and 133, so y 120 gives index 1.
    dropIndex_ = static_cast<int>(layerRows_.size());
    for (std::size_t i = 0; i < layerRows_.size(); ++i)
      if (e.y < (layerRows_[i].row.top + layerRows_[i].row.bottom) / 2) {
        dropIndex_ = static_cast<int>(i);
        break;
      }
    return;
  }
  if (!ctx_.time().activeCompData()) return;
  if (dragMode_ == DragMoveLayer) {
    std::int64_t d = nearestFrame((e.x - pressPoint_.x) / pixelsPerFrame());
    if (snap) {
      const std::int64_t s = snapToFrame(dragLayerIn_ + d);
      // The in point's snap wins over the out point's.
      d = snapFrame_ >= 0 ? s - dragLayerIn_ : snapToFrame(dragLayerOut_ + d) - dragLayerOut_;
    }
    if (d == dragLayerShift_) return;
    // Only the difference to the shift already applied is added. Going from 4 to 6 adds time(6) -
    // time(4), so the steps add up to the total shift without piling up rounding errors.
    const core::Time delta = ctx_.time().frameToTime(d) - ctx_.time().frameToTime(dragLayerShift_);
    for (core::ObjectId id : ctx_.selecting().selectedLayers())
      ctx_.doc().shiftLayerTime(ctx_.activeComp(), id, delta);
    dragLayerShift_ = d;
    return;
  }
  if (dragMode_ != DragTrimIn && dragMode_ != DragTrimOut) return;
  std::int64_t f = nearestFrame(frameAt(e.x));
  if (snap) f = snapToFrame(f);
  const bool trimIn = dragMode_ == DragTrimIn;
  // The trimmed end stops one frame short of the other: with the out point at 50, a pointer at
  // frame 60 gives an in point of 49.
  const std::int64_t in = trimIn ? std::min(f, dragLayerOut_ - 1) : dragLayerIn_;
  const std::int64_t out = trimIn ? dragLayerOut_ : std::max(f, dragLayerIn_ + 1);
  ctx_.doc().setLayerInOut(ctx_.activeComp(), dragLayer_, ctx_.time().frameToTime(in),
                           ctx_.time().frameToTime(out));
  if (!ctx_.viewOptions().linkedSelection()) return;
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), dragLayer_);
  const core::Layer* partner =
      layer && layer->link ? ctx_.doc().project.findLayer(ctx_.activeComp(), layer->link) : nullptr;
  if (!partner) return;
  const core::Rational rate = ctx_.time().activeCompData()->frameRate;
  // A shorter or offset partner keeps at least one frame of its own.
  if (trimIn) {
    // With a partner ending at frame 20 and a new in point of 30, last is 19 and the partner
    // starts there. The second limit, in time units, keeps the start before the out point even if
    // that does not fall on a frame.
    const std::int64_t last = core::timeToFrame(partner->out, rate) - 1;
    const core::Time start = ctx_.time().frameToTime(std::min(in, last));
    ctx_.doc().setLayerInOut(ctx_.activeComp(), partner->id, std::min(start, partner->out - 1),
                             partner->out);
  } else {
    const std::int64_t first = core::timeToFrame(partner->in, rate) + 1;
    const core::Time end = ctx_.time().frameToTime(std::max(out, first));
    ctx_.doc().setLayerInOut(ctx_.activeComp(), partner->id, partner->in,
                             std::max(end, partner->in + 1));
  }
}

// Finishes the narrowing that pressLayerRow put off. The pending layer is taken out in any case,
// so it cannot act on a later release.
void TimelinePanel::releaseLayerDrag(const ui::MouseEvent& e) {
  const core::ObjectId clicked = std::exchange(clickLayer_, 0);
  const bool still = std::abs(e.x - clickPoint_.x) < 4 && std::abs(e.y - clickPoint_.y) < 4;
  // A trim leaves dragLayerShift_ at 0, so for trims the pointer distance alone decides.
  const bool unmoved =
      dragMode_ == DragLayerPress ||
      ((dragMode_ == DragMoveLayer || dragMode_ == DragTrimIn || dragMode_ == DragTrimOut) &&
       dragLayerShift_ == 0);
  if (still && clicked && unmoved) ctx_.selecting().selectLayer(clicked, false, false);
}

// A dragged layer that is part of the selection takes the whole selection along; otherwise it
// moves alone. A press that never became a reorder changes nothing.
void TimelinePanel::releaseReorder() {
  if (dragMode_ != DragReorder || dropIndex_ < 0) return;
  const std::vector<core::ObjectId> selection = ctx_.selecting().selectedLayers();
  ctx_.doc().moveLayers(ctx_.activeComp(),
                        holdsId(selection, dragLayer_) ? selection
                                                       : std::vector<core::ObjectId>{dragLayer_},
                        dropIndex_);
}

} // namespace tarn::app
