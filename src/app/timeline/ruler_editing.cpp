// Pointer editing in the ruler (the work-area bar and the composition
// markers), snapping, the panel's keys, its cursor and the drop index for
// items dragged in from other panels.
#include "app/state/commands.h"
#include "app/timeline/timeline_panel.h"
#include "ui/input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarn::app {
namespace {

constexpr int kCursorHand = 3, kCursorMove = 4, kCursorCross = 6;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
std::int64_t nearestFrame(double f) {
  return static_cast<std::int64_t>(std::llround(std::clamp(f, -9e15, 9e15)));
}

} // namespace

// Returns the nearest candidate within 8 pixels, or the frame itself if there is none. snapFrame_
// is written only on a hit, so callers set it to -1 first and can then tell whether something was
// found.
std::int64_t TimelinePanel::snapToFrame(std::int64_t frame) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return frame;
  // The reach is 8 pixels expressed in frames: 2 frames at 4 pixels per frame. The lower limit on
  // the divisor prevents a division by zero.
  double reach = 8.0 / std::max(pixelsPerFrame(), 1e-6);
  // The nearest wins; of equally near candidates the later one.
  std::int64_t result = frame;
  // Each hit shrinks the reach to its own distance. From frame 100 with a reach of 4, a candidate
  // at 102 is taken and cuts the reach to 2, then one at 99 replaces it.
  const auto offer = [&](std::int64_t c) {
    const double d = std::abs(static_cast<double>(c - frame));
    if (d <= reach) {
      result = c;
      snapFrame_ = c;
      reach = d;
    }
  };
  offer(0);
  offer(ctx_.time().frameCount());
  for (const core::Marker& m : comp->markers) {
    // The dragged marker is known by its time, which is why moveRulerDrag updates lastMarkerTime
    // after each move.
    if (dragMode_ == DragMarker && m.t == ctx_.marks().lastMarkerTime()) continue;
    offer(core::timeToFrame(m.t, comp->frameRate));
  }
  if (dragMode_ != DragScrub) offer(ctx_.playback().frame());
  // Work-area drags must not snap to their own ends. The comparison needs the work-area modes to
  // stay next to each other in the enum, with DragWorkStart first and DragWorkMove last.
  if (dragMode_ < DragWorkStart || dragMode_ > DragWorkMove) {
    const auto [first, end] = ctx_.time().playRange();
    offer(first);
    offer(end);
  }
  const std::vector<core::ObjectId> selected = dragMode_ == DragMoveLayer
                                                   ? ctx_.selecting().selectedLayers()
                                                   : std::vector<core::ObjectId>{};
  const auto offerKeys = [&](const core::Layer& layer, core::ObjectId effect,
                             const std::vector<core::Property>& list) {
    for (const core::Property& p : list)
      for (const core::Keyframe& k : p.keys) {
        // Keys being dragged are no candidates for themselves.
        if (dragMode_ == DragKeys &&
            keySelection_.contains(KeyRef{layer.id, effect, p.match.str(), k.t}))
          continue;
        offer(core::timeToFrame(k.t, comp->frameRate));
      }
  };
  for (const core::Layer& layer : comp->layers) {
    const bool moving = std::find(selected.begin(), selected.end(), layer.id) != selected.end();
    const bool trimmed =
        (dragMode_ == DragTrimIn || dragMode_ == DragTrimOut) && layer.id == dragLayer_;
    // A moved layer offers neither its ends nor its keys, since they travel with it. A trimmed
    // layer withholds only its ends and still offers its keys.
    if (!moving && !trimmed) {
      offer(core::timeToFrame(layer.in, comp->frameRate));
      offer(core::timeToFrame(layer.out, comp->frameRate));
    }
    if (moving) continue;
    // Effect id 0 marks the layer's own properties; it has to agree with the id in keySelection_
    // or dragged keys would attract themselves.
    offerKeys(layer, 0, layer.transform);
    offerKeys(layer, 0, layer.contents);
    offerKeys(layer, 0, layer.material);
    for (const core::EffectInstance& fx : layer.effects)
      offerKeys(layer, fx.id, fx.params);
  }
  return result;
}

// Tries the work-area bar, then the markers. On false no drag has started and the press is left to
// the caller.
bool TimelinePanel::pressRulerZones(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (e.x >= rulerRect_.left - 6 && e.x < rulerRect_.right + 6 && e.y >= workAreaRect_.top - 3 &&
      e.y < workAreaRect_.bottom + 3 && e.x >= workAreaRect_.left - 8 &&
      e.x <= workAreaRect_.right + 8) {
    const auto [first, end] = ctx_.time().playRange();
    // The drag is worked out from the range at the press, not from the last step, so rounding
    // doesn't add up.
    dragWorkStart_ = first;
    dragWorkEnd_ = end;
    const bool nearLeft = std::abs(e.x - workAreaRect_.left) < 8;
    const bool nearRight = std::abs(e.x - workAreaRect_.right) < 8;
    // On a bar narrower than 16 points both ends can be near: with ends at 100 and 110, a press at
    // 105 is 5 from each. moveRulerDrag then picks the end from the first sideways movement.
    dragMode_ = nearLeft && nearRight ? DragWorkEither
                : nearLeft            ? DragWorkStart
                : nearRight           ? DragWorkEnd
                                      : DragWorkMove;
    ctx_.doc().beginUndoGroup("Work Area");
    return true;
  }
  const core::CompData* comp = ctx_.time().activeCompData();
  for (const MarkerHit& hit : markerHits_) {
    if (!hit.rect.contains(p)) continue;
    // The playhead takes a press on its own frame.
    if (comp && core::timeToFrame(hit.time, comp->frameRate) == ctx_.playback().frame()) continue;
    ctx_.marks().setLastMarkerTime(hit.time);
    dragMarkerTime_ = hit.time;
    dragMode_ = DragMarker;
    ctx_.doc().beginUndoGroup("Move Marker");
    return true;
  }
  // Forgetting the marker also redirects the delete key, which prefers a remembered marker over
  // keys and layers.
  ctx_.marks().setLastMarkerTime(-1);
  return false;
}

std::int64_t TimelinePanel::snapped(std::int64_t frame, int mods) {
  return ctx_.viewOptions().snapping() || (mods & ui::kModShift) ? snapToFrame(frame) : frame;
}

void TimelinePanel::moveRulerDrag(const ui::MouseEvent& e) {
  snapFrame_ = -1;
  if (dragMode_ == DragWorkEither) {
    // Until the pointer has moved sideways there is no telling which end is meant, so nothing
    // changes.
    if (e.x == pressPoint_.x) return;
    dragMode_ = e.x > pressPoint_.x ? DragWorkEnd : DragWorkStart;
  }
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  const std::int64_t n = ctx_.time().frameCount();
  const std::int64_t s0 = dragWorkStart_, e0 = dragWorkEnd_;
  if (dragMode_ == DragMarker) {
    const std::int64_t f =
        snapped(std::clamp<std::int64_t>(nearestFrame(frameAt(e.x)), 0, n), e.mods);
    const core::Time t = ctx_.time().frameToTime(f);
    // Movement within the same frame leaves the marker list untouched.
    if (t == ctx_.marks().lastMarkerTime()) return;
    std::vector<core::Marker> markers = comp->markers;
    core::Marker moved;
    moved.t = t;
    for (const core::Marker& m : markers)
      if (m.t == ctx_.marks().lastMarkerTime()) {
        moved = m;
        moved.t = t;
        // Moved by hand, it no longer belongs to the analysis that placed it.
        moved.source = 0;
      }
    const core::Time from = ctx_.marks().lastMarkerTime();
    // Both the old entry and any marker already at the new time go, so a time never holds two. The
    // dragged marker was copied beforehand and is added back.
    std::erase_if(markers, [&](const core::Marker& m) { return m.t == from || m.t == t; });
    markers.push_back(moved);
    ctx_.doc().setMarkers(ctx_.activeComp(), std::move(markers));
    ctx_.marks().setLastMarkerTime(t);
    return;
  }
  std::int64_t start = s0, end = e0;
  if (dragMode_ == DragWorkStart) {
    const std::int64_t f = snapped(nearestFrame(frameAt(e.x)), e.mods);
    // The work area keeps at least one frame: with 10 to 50, dragging the start to 60 gives 49.
    // The end is held the same way below.
    start = std::max<std::int64_t>(std::min(f, e0 - 1), 0);
  } else if (dragMode_ == DragWorkEnd) {
    const std::int64_t f = snapped(nearestFrame(frameAt(e.x)), e.mods);
    end = std::max(std::min(f, n), s0 + 1);
  } else {
    std::int64_t d = nearestFrame((e.x - pressPoint_.x) / pixelsPerFrame());
    if (ctx_.viewOptions().snapping() || (e.mods & ui::kModShift)) {
      const std::int64_t t = snapToFrame(s0 + d);
      // The start is offered for snapping first, and the end only if the start found nothing.
      // Frame 0 is a valid target, hence the test for >= 0.
      d = snapFrame_ >= 0 ? t - s0 : snapToFrame(e0 + d) - e0;
    }
    // Limiting the shift instead of the ends keeps the length: 60 to 80 moved by 30 in 100 frames
    // becomes 80 to 100.
    d = std::max(std::min(d, n - e0), -s0);
    start = s0 + d;
    end = e0 + d;
  }
  ctx_.doc().setWorkArea(ctx_.activeComp(), ctx_.time().frameToTime(start),
                         ctx_.time().frameToTime(end));
}

// Returns true when the key was used. With the ripple-cut tool, the first Escape removes a set
// mark and the next one leaves the tool.
bool TimelinePanel::onKeyDown(const ui::KeyEvent& k) {
  if (k.key == ui::kKeyEscape && ctx_.edits().rippleCutting()) {
    if (ctx_.marks().rippleLayer() == 0) {
      ctx_.edits().setRippleCut(false);
    } else {
      ctx_.marks().clearRipple();
      ctx_.status().setStatus("Ripple Cut: mark removed");
    }
    return true;
  }
  if (ctx_.commandTable().shortcutMatches("edit.delete", k.key, k.mods)) {
    // One of the three per press: the marker, else the keys, else the layers.
    if (ctx_.marks().lastMarkerTime() >= 0) {
      ctx_.doc().removeMarker(ctx_.activeComp(), ctx_.marks().lastMarkerTime());
      // With the marker forgotten, the next press of the shortcut goes on to the keys or layers.
      ctx_.marks().setLastMarkerTime(-1);
    } else if (!keySelection_.empty()) {
      deleteSelectedKeys();
    } else {
      ctx_.edits().deleteSelectedLayers();
    }
    return true;
  }
  if (k.key == ui::kKeyEnter && ctx_.selection().selectedLayer() != 0) {
    startRename(ctx_.selection().selectedLayer());
    return true;
  }
  return false;
}

// The drags listed in the switch fix the cursor wherever the pointer wanders. Otherwise the areas
// are tested in turn and the first match wins.
int TimelinePanel::cursorAt(gfx::Point p) const {
  switch (dragMode_) {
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
  if (navigatorRect_.outset(4).contains(p)) {
    const int edge = rangeHit(navigatorThumb_.left, navigatorThumb_.right, p.x);
    // The middle of the navigator thumb gets no cursor of its own and falls through to the tests
    // below.
    if (edge == 1 || edge == 2) return kCursorHand;
  }
  if (p.x >= workAreaRect_.left - 8 && p.x < workAreaRect_.right + 8 &&
      p.y >= workAreaRect_.top - 3 && p.y < workAreaRect_.bottom + 3)
    return std::abs(p.x - workAreaRect_.left) < 8 || std::abs(p.x - workAreaRect_.right) < 8
               ? kCursorHand
               : kCursorMove;
  if (dragMode_ == DragTrimIn || dragMode_ == DragTrimOut || dragMode_ == DragFade)
    return kCursorHand;
  for (const FadeHandle& h : fadeHandles_)
    if (h.rect.contains(p)) return kCursorHand;
  for (const LayerRow& row : layerRows_) {
    if (!row.bar.contains(p)) continue;
    if (ctx_.edits().rippleCutting()) return kCursorCross;
    if (p.x < row.bar.left + 6 || p.x > row.bar.right - 6) return kCursorHand;
    return ui::kCursorArrow;
  }
  if (rulerRect_.contains(p)) return kCursorHand;
  return ui::kCursorArrow;
}

// Gives the place in the layer list, from 0 to the layer count, where dropped items would go, or
// -1 outside the rows or without a composition. lineY may be null and is written only when an
// index is returned.
int TimelinePanel::dropIndexAt(gfx::Point p, float* lineY) const {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp || !rowsRect_.contains(p)) return -1;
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
    // The half of the row decides: on a row from 40 to 60 for layer 2, y = 45 gives index 2 with
    // the line at 40, and y = 55 gives 3 with the line at 60.
    const bool below = p.y > (row.row.top + row.row.bottom) / 2;
    if (lineY) *lineY = below ? row.row.bottom : row.row.top;
    return below ? i + 1 : i;
  }
  // Between or below the layer rows the drop goes after the last listed row that ends above the
  // pointer; with no such row it goes to the top.
  int result = 0;
  float line = rowsRect_.top;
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
