// Pointer editing in the ruler (the work-area bar and the composition
// markers), snapping, the panel's keys, its cursor and the drop index for
// items dragged in from other panels.
#include "app/state/app_state.h"
#include "app/state/commands.h"
#include "app/timeline/timeline_panel.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::app {
namespace {

constexpr int kCursorHand = 3, kCursorMove = 4, kCursorCross = 6;

std::int64_t nearestFrame(double f) {
  return static_cast<std::int64_t>(std::llround(std::clamp(f, -9e15, 9e15)));
}

} // namespace

std::int64_t TimelinePanel::snapToFrame(std::int64_t frame) {
  const core::CompData* comp = app.activeCompData();
  if (!comp) return frame;
  double reach = 8.0 / std::max(pixelsPerFrame(), 1e-6);
  // The nearest wins; of equally near candidates the later one.
  std::int64_t result = frame;
  const auto offer = [&](std::int64_t c) {
    const double d = std::abs(static_cast<double>(c - frame));
    if (d <= reach) {
      result = c;
      snapFrame = c;
      reach = d;
    }
  };
  offer(0);
  offer(app.frameCount());
  for (const core::Marker& m : comp->markers) {
    if (dragMode == DragMarker && m.t == app.lastMarkerTime()) continue;
    offer(core::timeToFrame(m.t, comp->frameRate));
  }
  if (dragMode != DragScrub) offer(app.frame());
  if (dragMode < DragWorkStart || dragMode > DragWorkMove) {
    const auto [first, end] = app.playRange();
    offer(first);
    offer(end);
  }
  const std::vector<core::ObjectId> selected =
      dragMode == DragMoveLayer ? app.selectedLayers() : std::vector<core::ObjectId>{};
  const auto offerKeys = [&](const core::Layer& layer, core::ObjectId effect,
                             const std::vector<core::Property>& list) {
    for (const core::Property& p : list)
      for (const core::Keyframe& k : p.keys) {
        // Keys being dragged are no candidates for themselves.
        if (dragMode == DragKeys &&
            keySelection.contains(KeyRef{layer.id, effect, p.match.str(), k.t}))
          continue;
        offer(core::timeToFrame(k.t, comp->frameRate));
      }
  };
  for (const core::Layer& layer : comp->layers) {
    const bool moving = std::find(selected.begin(), selected.end(), layer.id) != selected.end();
    const bool trimmed =
        (dragMode == DragTrimIn || dragMode == DragTrimOut) && layer.id == dragLayer;
    if (!moving && !trimmed) {
      offer(core::timeToFrame(layer.in, comp->frameRate));
      offer(core::timeToFrame(layer.out, comp->frameRate));
    }
    if (moving) continue;
    offerKeys(layer, 0, layer.transform);
    offerKeys(layer, 0, layer.contents);
    offerKeys(layer, 0, layer.material);
    for (const core::EffectInstance& fx : layer.effects)
      offerKeys(layer, fx.id, fx.params);
  }
  return result;
}

bool TimelinePanel::pressRulerZones(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (e.x >= rulerRect.left - 6 && e.x < rulerRect.right + 6 && e.y >= workAreaRect.top - 3 &&
      e.y < workAreaRect.bottom + 3 && e.x >= workAreaRect.left - 8 &&
      e.x <= workAreaRect.right + 8) {
    const auto [first, end] = app.playRange();
    dragWorkStart = first;
    dragWorkEnd = end;
    const bool nearLeft = std::abs(e.x - workAreaRect.left) < 8;
    const bool nearRight = std::abs(e.x - workAreaRect.right) < 8;
    dragMode = nearLeft && nearRight ? DragWorkEither
               : nearLeft            ? DragWorkStart
               : nearRight           ? DragWorkEnd
                                     : DragWorkMove;
    app.doc().beginUndoGroup("Work Area");
    return true;
  }
  const core::CompData* comp = app.activeCompData();
  for (const MarkerHit& hit : markerHits_) {
    if (!hit.rect.contains(p)) continue;
    // The playhead takes a press on its own frame.
    if (comp && core::timeToFrame(hit.time, comp->frameRate) == app.frame()) continue;
    app.setLastMarkerTime(hit.time);
    dragMarkerTime = hit.time;
    dragMode = DragMarker;
    app.doc().beginUndoGroup("Move Marker");
    return true;
  }
  app.setLastMarkerTime(-1);
  return false;
}

std::int64_t TimelinePanel::snapped(std::int64_t frame, int mods) {
  return app.snapping() || (mods & ui::kModShift) ? snapToFrame(frame) : frame;
}

void TimelinePanel::moveRulerDrag(const ui::MouseEvent& e) {
  snapFrame = -1;
  if (dragMode == DragWorkEither) {
    if (e.x == pressPoint.x) return;
    dragMode = e.x > pressPoint.x ? DragWorkEnd : DragWorkStart;
  }
  const core::CompData* comp = app.activeCompData();
  if (!comp) return;
  const std::int64_t n = app.frameCount();
  const std::int64_t s0 = dragWorkStart, e0 = dragWorkEnd;
  if (dragMode == DragMarker) {
    const std::int64_t f =
        snapped(std::clamp<std::int64_t>(nearestFrame(frameAt(e.x)), 0, n), e.mods);
    const core::Time t = app.frameToTime(f);
    if (t == app.lastMarkerTime()) return;
    std::vector<core::Marker> markers = comp->markers;
    core::Marker moved;
    moved.t = t;
    for (const core::Marker& m : markers)
      if (m.t == app.lastMarkerTime()) {
        moved = m;
        moved.t = t;
        // Moved by hand, it no longer belongs to the analysis that placed it.
        moved.source = 0;
      }
    const core::Time from = app.lastMarkerTime();
    std::erase_if(markers, [&](const core::Marker& m) { return m.t == from || m.t == t; });
    markers.push_back(moved);
    app.doc().setMarkers(app.activeComp(), std::move(markers));
    app.setLastMarkerTime(t);
    return;
  }
  std::int64_t start = s0, end = e0;
  if (dragMode == DragWorkStart) {
    const std::int64_t f = snapped(nearestFrame(frameAt(e.x)), e.mods);
    start = std::max<std::int64_t>(std::min(f, e0 - 1), 0);
  } else if (dragMode == DragWorkEnd) {
    const std::int64_t f = snapped(nearestFrame(frameAt(e.x)), e.mods);
    end = std::max(std::min(f, n), s0 + 1);
  } else {
    std::int64_t d = nearestFrame((e.x - pressPoint.x) / pixelsPerFrame());
    if (app.snapping() || (e.mods & ui::kModShift)) {
      const std::int64_t t = snapToFrame(s0 + d);
      d = snapFrame >= 0 ? t - s0 : snapToFrame(e0 + d) - e0;
    }
    d = std::max(std::min(d, n - e0), -s0);
    start = s0 + d;
    end = e0 + d;
  }
  app.doc().setWorkArea(app.activeComp(), app.frameToTime(start), app.frameToTime(end));
}

bool TimelinePanel::onKeyDown(const ui::KeyEvent& k) {
  if (k.key == ui::kKeyEscape && app.rippleCutOn) {
    if (app.rippleLayer() == 0) {
      app.setRippleCut(false);
    } else {
      app.setRippleComp(0);
      app.setRippleLayer(0);
      app.setRippleStart(0);
      app.setStatus("Ripple Cut: mark removed");
    }
    return true;
  }
  if (shortcutMatches("edit.delete", k.key, k.mods)) {
    // One of the three per press: the marker, else the keys, else the layers.
    if (app.lastMarkerTime() >= 0) {
      app.doc().removeMarker(app.activeComp(), app.lastMarkerTime());
      app.setLastMarkerTime(-1);
    } else if (!keySelection.empty()) {
      deleteSelectedKeys();
    } else {
      app.deleteSelectedLayers();
    }
    return true;
  }
  if (k.key == ui::kKeyEnter && app.selectedLayer() != 0) {
    startRename(app.selectedLayer());
    return true;
  }
  return false;
}

int TimelinePanel::cursorAt(gfx::Point p) const {
  switch (dragMode) {
  case DragKeys:
    return kCursorHand;
  case DragReorder:
    return kCursorMove;
  case DragPickWhip:
    return kCursorCross;
  case DragMoveLayer:
  case DragNavPan:
  case DragWorkMove:
    return kCursorMove;
  case DragNavStart:
  case DragNavEnd:
  case DragWorkStart:
  case DragWorkEnd:
  case DragWorkEither:
    return kCursorHand;
  default:
    break;
  }
  if (navigatorRect.outset(4).contains(p)) {
    const int edge = rangeHit(navigatorThumb.left, navigatorThumb.right, p.x);
    if (edge == 1 || edge == 2) return kCursorHand;
  }
  if (p.x >= workAreaRect.left - 8 && p.x < workAreaRect.right + 8 && p.y >= workAreaRect.top - 3 &&
      p.y < workAreaRect.bottom + 3)
    return std::abs(p.x - workAreaRect.left) < 8 || std::abs(p.x - workAreaRect.right) < 8
               ? kCursorHand
               : kCursorMove;
  if (dragMode == DragTrimIn || dragMode == DragTrimOut || dragMode == DragFade) return kCursorHand;
  for (const FadeHandle& h : fadeHandles_)
    if (h.rect.contains(p)) return kCursorHand;
  for (const LayerRow& row : layerRows_) {
    if (!row.bar.contains(p)) continue;
    if (app.rippleCutOn) return kCursorCross;
    if (p.x < row.bar.left + 6 || p.x > row.bar.right - 6) return kCursorHand;
    return ui::kCursorArrow;
  }
  if (rulerRect.contains(p)) return kCursorHand;
  return ui::kCursorArrow;
}

int TimelinePanel::dropIndexAt(gfx::Point p, float* lineY) const {
  const core::CompData* comp = app.activeCompData();
  if (!comp || !rowsRect.contains(p)) return -1;
  const auto indexOf = [&](core::ObjectId id) -> int {
    for (std::size_t i = 0; i < comp->layers.size(); ++i)
      if (comp->layers[i].id == id) return static_cast<int>(i);
    return -1;
  };
  const int count = static_cast<int>(comp->layers.size());
  for (const LayerRow& row : layerRows_) {
    if (p.y < row.row.top || p.y >= row.row.bottom) continue;
    const int i = indexOf(row.layer);
    if (i < 0) continue;
    const bool below = p.y > (row.row.top + row.row.bottom) / 2;
    if (lineY) *lineY = below ? row.row.bottom : row.row.top;
    return below ? i + 1 : i;
  }
  int result = 0;
  float line = rowsRect.top;
  for (const LayerRow& row : layerRows_) {
    if (row.row.bottom > p.y) continue;
    const int i = indexOf(row.layer);
    if (i < 0) continue;
    result = i + 1;
    line = row.row.bottom;
  }
  if (lineY) *lineY = line;
  return std::clamp(result, 0, count);
}

} // namespace tarn::app
