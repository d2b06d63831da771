/*
 * Turns mouse, wheel and pinch input into changes of the visible frame range, the vertical scroll,
 * the open rows and the drag under way. The view runs from viewStart_ to viewEnd_ in frames, and
 * the time axis methods map it to x through rulerRect_, which layoutAreas must have set first. A
 * press tests its areas in a fixed order and stores a drag mode; moves dispatch on that mode, and
 * the release finishes it and clears it. Each press first drops the key selection and drag records
 * if the composition or project has changed since they were noted.
 */
#include "app/timeline/timeline_panel.h"

#include "app/state/window_services.h"
#include "ui/text_field.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

// The keys a property-reveal letter shows, in row order.
std::vector<std::string> revealKeys(char letter) {
  switch (letter) {
  case 'A':
    return {"transform.anchorPoint"};
  case 'E':
    return {"@effects"};
  case 'P':
    return {"transform.position"};
  case 'R':
    return {"transform.rotationX", "transform.rotationY", "transform.rotation"};
  case 'S':
    return {"transform.scale"};
  case 'T':
    return {"transform.opacity"};
  case 'U':
    return {"@animated"};
  default:
    return {};
  }
}

} // namespace

TimelinePanel::TimelinePanel(PanelContext context) : ctx_(context), propertyUi_(this) {}

TimelinePanel::~TimelinePanel() = default;

// ---- row model ----

void TimelinePanel::showProperties(char letter, bool add) {
  const std::vector<std::string> keys = revealKeys(letter);
  if (keys.empty()) return;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  std::vector<core::ObjectId> targets = ctx_.selection().layerSelection();
  if (targets.empty() && ctx_.selection().selectedLayer() != 0)
    targets.push_back(ctx_.selection().selectedLayer());
  // With nothing selected the command goes to every layer of the composition.
  if (targets.empty())
    for (const core::Layer& layer : comp->layers)
      targets.push_back(layer.id);

  for (core::ObjectId id : targets) {
    auto found = revealed_.find(id);
    std::vector<std::string> list =
        found != revealed_.end() ? found->second : std::vector<std::string>{};
    if (add) {
      // The adding form treats the letter's keys as one set: it removes them only when all are
      // shown, otherwise it appends the missing ones. With position shown, R appends its three
      // rotation keys to make four rows, and a second R takes those three away again.
      const bool all = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
        return std::find(list.begin(), list.end(), k) != list.end();
      });
      if (all) {
        std::erase_if(list, [&](const std::string& k) {
          return std::find(keys.begin(), keys.end(), k) != keys.end();
        });
      } else {
        for (const std::string& k : keys)
          if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
      }
    } else {
      // The plain form closes the rows only when the list matches exactly, order included. With
      // position and scale shown, P leaves position alone, and a second P empties the list.
      list = list == keys ? std::vector<std::string>{} : keys;
    }
    // An empty list must not stay in the map, because isLayerOpen counts any entry as an open
    // layer.
    if (list.empty()) {
      revealed_.erase(id);
    } else {
      revealed_[id] = std::move(list);
      // Revealed rows replace the full twirl, so the next toggleLayer closes the layer in one
      // press instead of falling back to the expanded state.
      expandedLayers_.erase(id);
    }
  }
}

// Tries three cases in order: revealed rows are dropped, a closed layer is opened, an open one is
// closed. The first case returns early and leaves the open groups as they were.
void TimelinePanel::toggleLayer(core::ObjectId layer) {
  if (revealed_.erase(layer) > 0) return;
  if (expandedLayers_.insert(layer).second) return;
  expandedLayers_.erase(layer);
  // Closing a layer closes its groups, so it opens again with all closed.
  const std::string prefix = std::to_string(layer) + ":";
  // The colon in the prefix keeps ids apart: "1:" matches the groups of layer 1 but not those of
  // layer 12.
  std::erase_if(expandedGroups_,
                [&](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; });
}

void TimelinePanel::toggleGroup(const std::string& key) {
  // erase answers how many entries it removed, so 0 means the key was absent and has to be added.
  if (expandedGroups_.erase(key) == 0) expandedGroups_.insert(key);
}

void TimelinePanel::toggleEffect(core::ObjectId effect) {
  if (collapsedEffects_.erase(effect) == 0) collapsedEffects_.insert(effect);
}

bool TimelinePanel::isLayerOpen(core::ObjectId layer) const {
  return expandedLayers_.count(layer) > 0 || revealed_.count(layer) > 0;
}

void TimelinePanel::clearKeySelection() {
  keySelection_.clear();
}

void TimelinePanel::forgetStaleSelection() {
  // The first call has nothing to compare with, so it only notes the current composition and
  // project and keeps whatever is selected.
  if (!selectionSeen_) {
    selectionSeen_ = true;
    selectionComp_ = ctx_.activeComp();
    selectionProject_ = ctx_.comps().projectGeneration();
    return;
  }
  if (ctx_.activeComp() == selectionComp_ && ctx_.comps().projectGeneration() == selectionProject_)
    return;
  selectionComp_ = ctx_.activeComp();
  selectionProject_ = ctx_.comps().projectGeneration();
  keySelection_.clear();
  dragKeyBase_.clear();
  dragKeyTracks_.clear();
  fadeDrag_ = {};
  dragLayer_ = 0;
  whipLayer_ = 0;
  whipTarget_ = 0;
  clickLayer_ = 0;
  pressPrimary_ = 0;
  pressSelection_.clear();
  marqueeBase_.clear();
  dropIndex_ = -1;
  // A drag that held such ids ends with them; the view's own drags go on.
  if (dragMode_ != DragScrub && (dragMode_ < DragNavStart || dragMode_ > DragNavPan))
    dragMode_ = DragNone;
}

// ---- time axis ----

double TimelinePanel::frameExtent() const {
  const core::CompData* comp = ctx_.time().activeCompData();
  // 1 rather than 0, since navigatorX divides by this value.
  if (!comp) return 1;
  // The app:: qualifier is needed: inside the class the bare name finds this member, not the free
  // function.
  return app::frameExtent(ctx_.time().frameCount(), comp->frameRate, comp->autoDuration);
}

double TimelinePanel::pixelsPerFrame() const {
  // The floor keeps an empty view from dividing by zero. A ruler 1000 points wide showing frames 0
  // to 200 gives 5 points per frame, so frameAt puts a point 50 right of its left edge at frame
  // 10.
  return (rulerRect_.right - rulerRect_.left) / std::max(viewEnd_ - viewStart_, 1e-6);
}

double TimelinePanel::frameAt(float x) const {
  return viewStart_ + (x - rulerRect_.left) / pixelsPerFrame();
}

float TimelinePanel::xAtFrame(double frame) const {
  return static_cast<float>(rulerRect_.left + (frame - viewStart_) * pixelsPerFrame());
}

float TimelinePanel::navigatorX(double frame) const {
  return static_cast<float>(navigatorRect_.left +
                            (navigatorRect_.right - navigatorRect_.left) * frame / frameExtent());
}

// Shows the whole extent and notes the composition, length and duration mode it was fitted to;
// refitView compares against these to decide whether the view is stale.
void TimelinePanel::fitView() {
  viewStart_ = 0;
  viewEnd_ = frameExtent();
  const core::CompData* comp = ctx_.time().activeCompData();
  fitComp_ = ctx_.activeComp();
  fitFrames_ = ctx_.time().frameCount();
  fitAutoDuration_ = comp && comp->autoDuration;
}

// Refits fully when the composition or its duration mode changes, or when a fixed duration gets a
// new frame count. With an automatic duration the user's zoom is kept and the view is only pulled
// back inside the extent.
void TimelinePanel::refitView() {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  const bool autoDuration = comp->autoDuration;
  if (fitComp_ != ctx_.activeComp() || fitAutoDuration_ != autoDuration) {
    fitView();
  } else if (autoDuration) {
    const double extent = frameExtent();
    if (viewEnd_ > extent) {
      // Slides the view back at its old length where it fits: 100 to 200 with an extent of 150
      // becomes 50 to 150. A view longer than the extent starts at 0 and is shortened.
      const double d = viewEnd_ - viewStart_;
      viewEnd_ = extent;
      viewStart_ = std::max(viewEnd_ - d, 0.0);
    }
  } else if (ctx_.time().frameCount() != fitFrames_) {
    fitView();
  }
}

// The column takes a share of the width within fixed limits. At 1200 points the compact form wants
// 288 and gets 340, while the full form gets 600.
float TimelinePanel::nameColumnWidth() const {
  const float w = bounds.width();
  return ctx_.viewOptions().compactTimeline() ? std::clamp(0.24f * w, 340.0f, 400.0f)
                                              : std::clamp(0.5f * w, 560.0f, 720.0f);
}

float TimelinePanel::rowHeight() const {
  return ctx_.viewOptions().tallTimeline() ? 44.0f : 22.0f;
}

void TimelinePanel::layoutAreas() {
  const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
  const float timeX0 = L + nameColumnWidth();
  // The ruler comes first, because the navigator, the work area and the ticks below are all placed
  // from it.
  rulerRect_ = {timeX0 + 12, T + 34, R - 14, T + 86};
  trackRect_ = {timeX0, T + 86, R, B};
  rowsRect_ = {L, T + 86, R, B};
  columnHeaderRect_ = {L, T + 34, timeX0, T + 86};
  navigatorRect_ = {rulerRect_.left, rulerRect_.top + 7, rulerRect_.right, rulerRect_.top + 15};
  float a = navigatorX(viewStart_), b = navigatorX(viewEnd_);
  // A thumb narrower than 28 points is widened about its middle to stay grabbable, then kept
  // inside the navigator. In a navigator from 0 to 500, a thumb from 490 to 500 becomes 472 to
  // 500. The inner max keeps the clamp's bounds in order when the navigator itself is narrower
  // than 28.
  if (b - a < 28) {
    const float c = (a + b) / 2;
    a = std::clamp(c - 14, navigatorRect_.left,
                   std::max(navigatorRect_.left, navigatorRect_.right - 28));
    b = a + 28;
  }
  navigatorThumb_ = {a, navigatorRect_.top - 1, b, navigatorRect_.bottom + 1};
  const auto [first, end] = ctx_.time().playRange();
  workAreaRect_ = {xAtFrame(static_cast<double>(first)), rulerRect_.top + 21,
                   xAtFrame(static_cast<double>(end)), rulerRect_.top + 31};
  tickRect_ = {rulerRect_.left, rulerRect_.top + 34, rulerRect_.right, rulerRect_.bottom};
}

// ---- input ----

bool TimelinePanel::onWheel(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const double delta = e.delta;
  // The volume button is tested before the composition, so its wheel works with none active.
  for (const HeaderItem& item : headerItems_) {
    if (item.action != kVolumeAction || !item.rect.outset(3).contains(p)) continue;
    Preferences& prefs = ctx_.preferences();
    prefs.setVolumeByHand(prefs.volume() + (delta > 0 ? 0.05f : -0.05f));
    ctx_.sound().applyVolume();
    return true;
  }
  if (!ctx_.time().activeCompData()) return true;
  const double extent = frameExtent();
  const FrameView view{viewStart_, viewEnd_};
  FrameView next;
  if (e.mods & (ui::kModCtrl | ui::kModAlt)) {
    // Zooming holds the frame under the pointer; left of the ruler there is no such frame, so the
    // playback frame is used.
    const double anchor =
        e.x >= rulerRect_.left ? frameAt(e.x) : static_cast<double>(ctx_.playback().frame());
    next = zoomView(view, anchor, delta, extent);
  } else if (e.mods & ui::kModShift) {
    next = panView(view, delta, extent);
  } else {
    // The limit is 0 when all rows fit, which pins the scroll to the top.
    const float limit = std::max(contentHeight_ - rowsRect_.height(), 0.0f);
    scrollY_ = std::clamp(scrollY_ - 40 * static_cast<float>(delta), 0.0f, limit);
    return true;
  }
  viewStart_ = next.start;
  viewEnd_ = next.end;
  return true;
}

bool TimelinePanel::onWheelX(const ui::MouseEvent& e) {
  ui::MouseEvent pan = e;
  // onWheel tests Ctrl and Alt before Shift, so both must be cleared for a sideways wheel to pan.
  pan.mods = (e.mods | ui::kModShift) & ~(ui::kModCtrl | ui::kModAlt);
  return onWheel(pan);
}

bool TimelinePanel::onPinch(const ui::MouseEvent& e) {
  // Written as a negated test so that a NaN scale is refused along with zero and negative ones.
  if (!(e.scale > 0)) return false;
  ui::MouseEvent zoom = e;
  zoom.mods = (e.mods | ui::kModAlt) & ~ui::kModShift;
  zoom.delta = static_cast<float>(pinchDelta(e.scale));
  return onWheel(zoom);
}

void TimelinePanel::onHover(bool entered) {
  if (entered) return;
  // A point far outside the panel, the same as the initial value, so no area counts as hovered
  // once the pointer has left.
  hoverPoint_ = {-1e9f, -1e9f};
  propertyUi_.setMouse({-1e9f, -1e9f});
}

void TimelinePanel::scrubTo(float x, int /*mods*/) {
  const double f = std::round(frameAt(x));
  // Converting a double beyond the 64-bit range to an integer is undefined, so the frame is
  // bounded first. 9e15 also lies below 2^53, where doubles still hold every whole number.
  const double bounded = std::clamp(f, -9e15, 9e15);
  ctx_.time().setFrame(static_cast<std::int64_t>(bounded));
}

bool TimelinePanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  hoverPoint_ = p;
  forgetStaleSelection();
  // Every timeline press empties the Effect Controls selection.
  ctx_.services().clearPieceSelection();
  if (e.button == 3) {
    openContextMenu(e);
    return true;
  }
  if (e.button != 1) return false;
  clickLayer_ = 0;
  clickPoint_ = {0, 0};
  if (propertyUi_.startPickWhip(ctx_, propertyRows_, e)) return true;
  pressPoint_ = p;
  // The selection is recorded here, before the row handling further down can change it.
  pressPrimary_ = ctx_.selection().selectedLayer();
  pressSelection_ = ctx_.selecting().selectedLayers();
  if (!ctx_.time().activeCompData()) return false;
  const double extent = frameExtent();
  // The navigator lies inside the ruler's rectangle, so it must be tested before the scrub area or
  // a press on it would move the playhead.
  if (navigatorRect_.outset(4).contains(p)) {
    dragViewStart_ = viewStart_;
    dragViewEnd_ = viewEnd_;
    switch (rangeHit(navigatorThumb_.left, navigatorThumb_.right, e.x)) {
    case 1:
      dragMode_ = DragNavStart;
      return true;
    case 2:
      dragMode_ = DragNavEnd;
      return true;
    case 3:
      dragMode_ = DragNavPan;
      return true;
    default:
      break;
    }
    const double fraction = (e.x - navigatorRect_.left) / std::max(navigatorRect_.width(), 1.0f);
    const FrameView next = centreView({viewStart_, viewEnd_}, fraction, extent);
    // The drag's starting view is set to the centred one too; otherwise the first move would jump
    // back to the view before the press.
    viewStart_ = dragViewStart_ = next.start;
    viewEnd_ = dragViewEnd_ = next.end;
    dragMode_ = DragNavPan;
    return true;
  }
  // These zones go before scrubbing, whose area covers the full height of the ruler.
  if (pressRulerZones(e)) return true;
  if (e.x >= rulerRect_.left - 8 && e.x < rulerRect_.right + 8 && e.y >= rulerRect_.top &&
      e.y < rulerRect_.bottom) {
    if (ctx_.playback().playing()) ctx_.comps().togglePlayback();
    dragMode_ = DragScrub;
    scrubTo(e.x, e.mods);
    return true;
  }
  if (pressHeaderItem(e)) return true;
  return pressRowsArea(e);
}

void TimelinePanel::onMouseMove(const ui::MouseEvent& e) {
  hoverPoint_ = {e.x, e.y};
  const double extent = frameExtent();
  // Pointer travel since the press, in frames. With an extent of 600 over a navigator 300 points
  // wide, 20 points make 40 frames. It is applied to the view saved at the press, so moves do not
  // accumulate rounding.
  const double delta = extent / std::max(navigatorRect_.width(), 1.0f) * (e.x - pressPoint_.x);
  // The edge drags keep at least 8 frames visible, or the whole extent when that is shorter.
  const double minLength = std::min(extent, 8.0);
  switch (dragMode_) {
  case DragScrub:
    scrubTo(e.x, e.mods);
    return;
  case DragNavStart:
    // The upper bound wins when the bounds cross.
    viewStart_ = std::min(std::max(dragViewStart_ + delta, 0.0), viewEnd_ - minLength);
    return;
  case DragNavEnd:
    viewEnd_ = std::min(std::max(dragViewEnd_ + delta, viewStart_ + minLength), extent);
    return;
  case DragNavPan: {
    const double d0 = dragViewEnd_ - dragViewStart_;
    viewStart_ = std::clamp(dragViewStart_ + delta, 0.0, std::max(extent - d0, 0.0));
    viewEnd_ = viewStart_ + d0;
    return;
  }
  case DragWorkStart:
  case DragWorkEnd:
  case DragWorkEither:
  case DragWorkMove:
  case DragMarker:
    moveRulerDrag(e);
    return;
  case DragKeys:
    moveKeys(e);
    return;
  case DragKeyMarquee:
  case DragLayerMarquee:
    moveMarquees(e);
    return;
  case DragPickWhip:
    moveWhip(e);
    return;
  case DragFade:
    moveFade(e);
    return;
  case DragLayerPress:
  case DragReorder:
  case DragMoveLayer:
  case DragTrimIn:
  case DragTrimOut:
    moveLayerDrag(e);
    return;
  default:
    propertyUi_.setMouse({e.x, e.y});
    propertyUi_.mouseMove(ctx_, e);
    return;
  }
}

void TimelinePanel::onMouseUp(const ui::MouseEvent& e) {
  snapFrame_ = -1;
  // The release steps run while dragMode_ and dropIndex_ still hold the drag's values; both are
  // reset only after them.
  releaseLayerDrag(e);
  // The range test relies on the enum's order: work area, marker and fade drags are 14 to 19. A
  // mode added between them would end an undo group as well, while scrub, navigator and marquee
  // drags end none.
  if (dragMode_ == DragKeys || dragMode_ == DragMoveLayer || dragMode_ == DragTrimIn ||
      dragMode_ == DragTrimOut || (dragMode_ >= DragWorkStart && dragMode_ <= DragFade))
    ctx_.doc().endUndoGroup();
  releaseWhip();
  releaseReorder();
  dragMode_ = DragNone;
  dropIndex_ = -1;
  marqueeRect_ = {};
  propertyUi_.mouseUp(ctx_);
}

} // namespace tarn::app
