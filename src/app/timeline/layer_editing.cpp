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
  if (!rowsRect.contains(p)) return false;
  const core::CompData* comp = app.activeCompData();
  for (const LayerRow& row : layerRows_) {
    if (!row.row.contains(p)) continue;
    if (pressLayerControls(row, e)) return true;
    const core::ObjectId layer = row.layer;
    const bool ctrl = (e.mods & ui::kModCtrl) != 0, shift = (e.mods & ui::kModShift) != 0;
    const std::vector<core::ObjectId> before = app.selectedLayers();
    const std::size_t n = holdsId(before, layer) ? before.size() : 0;
    // A plain click inside a multi-selection narrows it on release, unless
    // it turned into a drag.
    clickLayer = !ctrl && !shift && n >= 2 ? layer : 0;
    clickPoint = p;
    if (ctrl || shift || n == 0)
      app.selectLayer(layer, ctrl, shift);
    else
      app.setSelectedLayer(layer);
    app.selectLinkedLayers();
    if (!holdsId(app.selectedLayers(), layer)) return true; // Ctrl took it out
    const core::Layer* l = comp ? app.doc().project.findLayer(app.activeComp(), layer) : nullptr;
    if (l && row.bar.contains(p) && !ctrl && !shift) {
      dragLayerIn = core::timeToFrame(l->in, comp->frameRate);
      dragLayerOut = core::timeToFrame(l->out, comp->frameRate);
      dragLayerShift = 0;
      dragLayer = layer;
      dragMode = e.x < row.bar.left + 6    ? DragTrimIn
                 : e.x > row.bar.right - 6 ? DragTrimOut
                                           : DragMoveLayer;
      app.doc().beginUndoGroup(dragMode == DragMoveLayer ? "Move Layer" : "Trim Layer");
      return true;
    }
    if (l && e.clicks >= 2 && row.name.contains(p) && l->kind == core::LayerKind::Comp) {
      // Steps into the precomp at the matching time.
      app.openComp(l->source, true, app.currentTime() - l->start);
      return true;
    }
    if (!shift) keySelection.clear();
    dragMode = DragLayerPress;
    dragLayer = layer;
    return true;
  }
  return false;
}

void TimelinePanel::moveLayerDrag(const ui::MouseEvent& e) {
  snapFrame = -1;
  const bool snap = app.snapping() || (e.mods & ui::kModShift);
  if (dragMode == DragLayerPress) {
    if (std::abs(e.y - pressPoint.y) < 5) return;
    dragMode = DragReorder;
  }
  if (dragMode == DragReorder) {
    dropIndex = static_cast<int>(layerRows_.size());
    for (std::size_t i = 0; i < layerRows_.size(); ++i)
      if (e.y < (layerRows_[i].row.top + layerRows_[i].row.bottom) / 2) {
        dropIndex = static_cast<int>(i);
        break;
      }
    return;
  }
  if (!app.activeCompData()) return;
  if (dragMode == DragMoveLayer) {
    std::int64_t d = nearestFrame((e.x - pressPoint.x) / pixelsPerFrame());
    if (snap) {
      const std::int64_t s = snapToFrame(dragLayerIn + d);
      // The in point's snap wins over the out point's.
      d = snapFrame >= 0 ? s - dragLayerIn : snapToFrame(dragLayerOut + d) - dragLayerOut;
    }
    if (d == dragLayerShift) return;
    const core::Time delta = app.frameToTime(d) - app.frameToTime(dragLayerShift);
    for (core::ObjectId id : app.selectedLayers())
      app.doc().shiftLayerTime(app.activeComp(), id, delta);
    dragLayerShift = d;
    return;
  }
  if (dragMode != DragTrimIn && dragMode != DragTrimOut) return;
  std::int64_t f = nearestFrame(frameAt(e.x));
  if (snap) f = snapToFrame(f);
  const bool trimIn = dragMode == DragTrimIn;
  const std::int64_t in = trimIn ? std::min(f, dragLayerOut - 1) : dragLayerIn;
  const std::int64_t out = trimIn ? dragLayerOut : std::max(f, dragLayerIn + 1);
  app.doc().setLayerInOut(app.activeComp(), dragLayer, app.frameToTime(in), app.frameToTime(out));
  if (!app.linkedSelection()) return;
  const core::Layer* layer = app.doc().project.findLayer(app.activeComp(), dragLayer);
  const core::Layer* partner =
      layer && layer->link ? app.doc().project.findLayer(app.activeComp(), layer->link) : nullptr;
  if (!partner) return;
  const core::Rational rate = app.activeCompData()->frameRate;
  // A shorter or offset partner keeps at least one frame of its own.
  if (trimIn) {
    const std::int64_t last = core::timeToFrame(partner->out, rate) - 1;
    const core::Time start = app.frameToTime(std::min(in, last));
    app.doc().setLayerInOut(app.activeComp(), partner->id, std::min(start, partner->out - 1),
                            partner->out);
  } else {
    const std::int64_t first = core::timeToFrame(partner->in, rate) + 1;
    const core::Time end = app.frameToTime(std::max(out, first));
    app.doc().setLayerInOut(app.activeComp(), partner->id, partner->in,
                            std::max(end, partner->in + 1));
  }
}

void TimelinePanel::releaseLayerDrag(const ui::MouseEvent& e) {
  const core::ObjectId clicked = std::exchange(clickLayer, 0);
  const bool still = std::abs(e.x - clickPoint.x) < 4 && std::abs(e.y - clickPoint.y) < 4;
  const bool unmoved =
      dragMode == DragLayerPress ||
      ((dragMode == DragMoveLayer || dragMode == DragTrimIn || dragMode == DragTrimOut) &&
       dragLayerShift == 0);
  if (still && clicked && unmoved) app.selectLayer(clicked, false, false);
}

void TimelinePanel::releaseReorder() {
  if (dragMode != DragReorder || dropIndex < 0) return;
  const std::vector<core::ObjectId> selection = app.selectedLayers();
  app.doc().moveLayers(app.activeComp(),
                       holdsId(selection, dragLayer) ? selection
                                                     : std::vector<core::ObjectId>{dragLayer},
                       dropIndex);
}

} // namespace tarn::app
