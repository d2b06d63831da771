// Pointer editing of layer rows: selection, moving and trimming layers by
// their bars (one undo step per drag) and reordering rows.
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::app {
namespace {

bool holdsId(const std::vector<core::ObjectId>& ids, core::ObjectId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::int64_t nearestFrame(double f) {
  return static_cast<std::int64_t>(std::llround(std::clamp(f, -9e15, 9e15)));
}

} // namespace

bool TimelinePanel::pressLayerRow(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (!rowsRect_.contains(p)) return false;
  const core::CompData* comp = app_.activeCompData();
  for (const LayerRow& row : layerRows_) {
    if (!row.row.contains(p)) continue;
    if (pressLayerControls(row, e)) return true;
    const core::ObjectId layer = row.layer;
    const bool ctrl = (e.mods & ui::kModCtrl) != 0, shift = (e.mods & ui::kModShift) != 0;
    const std::vector<core::ObjectId> before = app_.selectedLayers();
    const std::size_t n = holdsId(before, layer) ? before.size() : 0;
    // A plain click inside a multi-selection narrows it on release, unless
    // it turned into a drag.
    clickLayer_ = !ctrl && !shift && n >= 2 ? layer : 0;
    clickPoint_ = p;
    if (ctrl || shift || n == 0)
      app_.selectLayer(layer, ctrl, shift);
    else
      app_.selection().setSelectedLayer(layer);
    app_.selectLinkedLayers();
    if (!holdsId(app_.selectedLayers(), layer)) return true; // Ctrl took it out
    const core::Layer* l = comp ? app_.doc().project.findLayer(app_.activeComp(), layer) : nullptr;
    if (l && row.bar.contains(p) && !ctrl && !shift) {
      dragLayerIn_ = core::timeToFrame(l->in, comp->frameRate);
      dragLayerOut_ = core::timeToFrame(l->out, comp->frameRate);
      dragLayerShift_ = 0;
      dragLayer_ = layer;
      dragMode_ = e.x < row.bar.left + 6    ? DragTrimIn
                  : e.x > row.bar.right - 6 ? DragTrimOut
                                            : DragMoveLayer;
      app_.doc().beginUndoGroup(dragMode_ == DragMoveLayer ? "Move Layer" : "Trim Layer");
      return true;
    }
    if (l && e.clicks >= 2 && row.name.contains(p) && l->kind == core::LayerKind::Comp) {
      // Steps into the precomp at the matching time.
      app_.openComp(l->source, true, app_.currentTime() - l->start);
      return true;
    }
    if (!shift) keySelection_.clear();
    dragMode_ = DragLayerPress;
    dragLayer_ = layer;
    return true;
  }
  return false;
}

void TimelinePanel::moveLayerDrag(const ui::MouseEvent& e) {
  snapFrame_ = -1;
  const bool snap = app_.viewOptions().snapping() || (e.mods & ui::kModShift);
  if (dragMode_ == DragLayerPress) {
    if (std::abs(e.y - pressPoint_.y) < 5) return;
    dragMode_ = DragReorder;
  }
  if (dragMode_ == DragReorder) {
    dropIndex_ = static_cast<int>(layerRows_.size());
    for (std::size_t i = 0; i < layerRows_.size(); ++i)
      if (e.y < (layerRows_[i].row.top + layerRows_[i].row.bottom) / 2) {
        dropIndex_ = static_cast<int>(i);
        break;
      }
    return;
  }
  if (!app_.activeCompData()) return;
  if (dragMode_ == DragMoveLayer) {
    std::int64_t d = nearestFrame((e.x - pressPoint_.x) / pixelsPerFrame());
    if (snap) {
      const std::int64_t s = snapToFrame(dragLayerIn_ + d);
      // The in point's snap wins over the out point's.
      d = snapFrame_ >= 0 ? s - dragLayerIn_ : snapToFrame(dragLayerOut_ + d) - dragLayerOut_;
    }
    if (d == dragLayerShift_) return;
    const core::Time delta = app_.frameToTime(d) - app_.frameToTime(dragLayerShift_);
    for (core::ObjectId id : app_.selectedLayers())
      app_.doc().shiftLayerTime(app_.activeComp(), id, delta);
    dragLayerShift_ = d;
    return;
  }
  if (dragMode_ != DragTrimIn && dragMode_ != DragTrimOut) return;
  std::int64_t f = nearestFrame(frameAt(e.x));
  if (snap) f = snapToFrame(f);
  const bool trimIn = dragMode_ == DragTrimIn;
  const std::int64_t in = trimIn ? std::min(f, dragLayerOut_ - 1) : dragLayerIn_;
  const std::int64_t out = trimIn ? dragLayerOut_ : std::max(f, dragLayerIn_ + 1);
  app_.doc().setLayerInOut(app_.activeComp(), dragLayer_, app_.frameToTime(in),
                           app_.frameToTime(out));
  if (!app_.viewOptions().linkedSelection()) return;
  const core::Layer* layer = app_.doc().project.findLayer(app_.activeComp(), dragLayer_);
  const core::Layer* partner =
      layer && layer->link ? app_.doc().project.findLayer(app_.activeComp(), layer->link) : nullptr;
  if (!partner) return;
  const core::Rational rate = app_.activeCompData()->frameRate;
  // A shorter or offset partner keeps at least one frame of its own.
  if (trimIn) {
    const std::int64_t last = core::timeToFrame(partner->out, rate) - 1;
    const core::Time start = app_.frameToTime(std::min(in, last));
    app_.doc().setLayerInOut(app_.activeComp(), partner->id, std::min(start, partner->out - 1),
                             partner->out);
  } else {
    const std::int64_t first = core::timeToFrame(partner->in, rate) + 1;
    const core::Time end = app_.frameToTime(std::max(out, first));
    app_.doc().setLayerInOut(app_.activeComp(), partner->id, partner->in,
                             std::max(end, partner->in + 1));
  }
}

void TimelinePanel::releaseLayerDrag(const ui::MouseEvent& e) {
  const core::ObjectId clicked = std::exchange(clickLayer_, 0);
  const bool still = std::abs(e.x - clickPoint_.x) < 4 && std::abs(e.y - clickPoint_.y) < 4;
  const bool unmoved =
      dragMode_ == DragLayerPress ||
      ((dragMode_ == DragMoveLayer || dragMode_ == DragTrimIn || dragMode_ == DragTrimOut) &&
       dragLayerShift_ == 0);
  if (still && clicked && unmoved) app_.selectLayer(clicked, false, false);
}

void TimelinePanel::releaseReorder() {
  if (dragMode_ != DragReorder || dropIndex_ < 0) return;
  const std::vector<core::ObjectId> selection = app_.selectedLayers();
  app_.doc().moveLayers(app_.activeComp(),
                        holdsId(selection, dragLayer_) ? selection
                                                       : std::vector<core::ObjectId>{dragLayer_},
                        dropIndex_);
}

} // namespace tarn::app
