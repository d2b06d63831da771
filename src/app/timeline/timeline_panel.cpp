#include "app/timeline/timeline_panel.h"

#include "app/state/app_state.h"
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

TimelinePanel::TimelinePanel(AppState& appState)
    : ui::Panel("timeline", "Timeline"), app(appState), propertyUi(this) {}

TimelinePanel::~TimelinePanel() = default;

// ---- row model ----

void TimelinePanel::showProperties(char letter, bool add) {
  const std::vector<std::string> keys = revealKeys(letter);
  if (keys.empty()) return;
  const core::CompData* comp = app.activeCompData();
  if (!comp) return;
  std::vector<core::ObjectId> targets = app.layerSelection();
  if (targets.empty() && app.selectedLayer() != 0) targets.push_back(app.selectedLayer());
  if (targets.empty())
    for (const core::Layer& layer : comp->layers)
      targets.push_back(layer.id);

  for (core::ObjectId id : targets) {
    auto found = revealed.find(id);
    std::vector<std::string> list =
        found != revealed.end() ? found->second : std::vector<std::string>{};
    if (add) {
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
      list = list == keys ? std::vector<std::string>{} : keys;
    }
    if (list.empty()) {
      revealed.erase(id);
    } else {
      revealed[id] = std::move(list);
      expandedLayers.erase(id);
    }
  }
}

void TimelinePanel::toggleLayer(core::ObjectId layer) {
  if (revealed.erase(layer) > 0) return;
  if (expandedLayers.insert(layer).second) return;
  expandedLayers.erase(layer);
  // Closing a layer closes its groups, so it opens again with all closed.
  const std::string prefix = std::to_string(layer) + ":";
  std::erase_if(expandedGroups,
                [&](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; });
}

void TimelinePanel::toggleGroup(const std::string& key) {
  if (expandedGroups.erase(key) == 0) expandedGroups.insert(key);
}

void TimelinePanel::toggleEffect(core::ObjectId effect) {
  if (collapsedEffects.erase(effect) == 0) collapsedEffects.insert(effect);
}

bool TimelinePanel::isLayerOpen(core::ObjectId layer) const {
  return expandedLayers.count(layer) > 0 || revealed.count(layer) > 0;
}

void TimelinePanel::clearKeySelection() {
  keySelection.clear();
}

void TimelinePanel::forgetStaleSelection() {
  if (!selectionSeen_) {
    selectionSeen_ = true;
    selectionComp_ = app.activeComp();
    selectionProject_ = app.projectStamp;
    return;
  }
  if (app.activeComp() == selectionComp_ && app.projectStamp == selectionProject_) return;
  selectionComp_ = app.activeComp();
  selectionProject_ = app.projectStamp;
  keySelection.clear();
  dragKeyBase.clear();
  dragKeyTracks.clear();
  fadeDrag = {};
  dragLayer = 0;
  whipLayer = 0;
  whipTarget = 0;
  clickLayer = 0;
  pressPrimary = 0;
  pressSelection.clear();
  marqueeBase.clear();
  dropIndex = -1;
  // A drag that held such ids ends with them; the view's own drags go on.
  if (dragMode != DragScrub && (dragMode < DragNavStart || dragMode > DragNavPan))
    dragMode = DragNone;
}

// ---- time axis ----

double TimelinePanel::frameExtent() const {
  const core::CompData* comp = app.activeCompData();
  if (!comp) return 1;
  return app::frameExtent(app.frameCount(), comp->frameRate, comp->autoDuration);
}

double TimelinePanel::pixelsPerFrame() const {
  return (rulerRect.right - rulerRect.left) / std::max(viewEnd - viewStart, 1e-6);
}

double TimelinePanel::frameAt(float x) const {
  return viewStart + (x - rulerRect.left) / pixelsPerFrame();
}

float TimelinePanel::xAtFrame(double frame) const {
  return static_cast<float>(rulerRect.left + (frame - viewStart) * pixelsPerFrame());
}

float TimelinePanel::navigatorX(double frame) const {
  return static_cast<float>(navigatorRect.left +
                            (navigatorRect.right - navigatorRect.left) * frame / frameExtent());
}

void TimelinePanel::fitView() {
  viewStart = 0;
  viewEnd = frameExtent();
  const core::CompData* comp = app.activeCompData();
  fitComp = app.activeComp();
  fitFrames = app.frameCount();
  fitAutoDuration = comp && comp->autoDuration;
}

void TimelinePanel::refitView() {
  const core::CompData* comp = app.activeCompData();
  if (!comp) return;
  const bool autoDuration = comp->autoDuration;
  if (fitComp != app.activeComp() || fitAutoDuration != autoDuration) {
    fitView();
  } else if (autoDuration) {
    const double extent = frameExtent();
    if (viewEnd > extent) {
      const double d = viewEnd - viewStart;
      viewEnd = extent;
      viewStart = std::max(viewEnd - d, 0.0);
    }
  } else if (app.frameCount() != fitFrames) {
    fitView();
  }
}

float TimelinePanel::nameColumnWidth() const {
  const float w = bounds.width();
  return app.compactTimeline() ? std::clamp(0.24f * w, 340.0f, 400.0f)
                               : std::clamp(0.5f * w, 560.0f, 720.0f);
}

float TimelinePanel::rowHeight() const {
  return app.tallTimeline() ? 44.0f : 22.0f;
}

void TimelinePanel::layoutAreas() {
  const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
  const float timeX0 = L + nameColumnWidth();
  rulerRect = {timeX0 + 12, T + 34, R - 14, T + 86};
  trackRect = {timeX0, T + 86, R, B};
  rowsRect = {L, T + 86, R, B};
  columnHeaderRect = {L, T + 34, timeX0, T + 86};
  navigatorRect = {rulerRect.left, rulerRect.top + 7, rulerRect.right, rulerRect.top + 15};
  float a = navigatorX(viewStart), b = navigatorX(viewEnd);
  if (b - a < 28) {
    const float c = (a + b) / 2;
    a = std::clamp(c - 14, navigatorRect.left,
                   std::max(navigatorRect.left, navigatorRect.right - 28));
    b = a + 28;
  }
  navigatorThumb = {a, navigatorRect.top - 1, b, navigatorRect.bottom + 1};
  const auto [first, end] = app.playRange();
  workAreaRect = {xAtFrame(static_cast<double>(first)), rulerRect.top + 21,
                  xAtFrame(static_cast<double>(end)), rulerRect.top + 31};
  tickRect = {rulerRect.left, rulerRect.top + 34, rulerRect.right, rulerRect.bottom};
}

// ---- input ----

bool TimelinePanel::onWheel(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const double delta = e.delta;
  for (const HeaderItem& item : headerItems) {
    if (item.action != kVolumeAction || !item.rect.outset(3).contains(p)) continue;
    app.setVolume(std::clamp(app.volume() + (delta > 0 ? 0.05f : -0.05f), 0.0f, 1.0f));
    app.setMuted(false);
    app.applyVolume();
    return true;
  }
  if (!app.activeCompData()) return true;
  const double extent = frameExtent();
  const FrameView view{viewStart, viewEnd};
  FrameView next;
  if (e.mods & (ui::kModCtrl | ui::kModAlt)) {
    const double anchor = e.x >= rulerRect.left ? frameAt(e.x) : static_cast<double>(app.frame());
    next = zoomView(view, anchor, delta, extent);
  } else if (e.mods & ui::kModShift) {
    next = panView(view, delta, extent);
  } else {
    const float limit = std::max(contentHeight - rowsRect.height(), 0.0f);
    scrollY = std::clamp(scrollY - 40 * static_cast<float>(delta), 0.0f, limit);
    return true;
  }
  viewStart = next.start;
  viewEnd = next.end;
  return true;
}

bool TimelinePanel::onWheelX(const ui::MouseEvent& e) {
  ui::MouseEvent pan = e;
  pan.mods = (e.mods | ui::kModShift) & ~(ui::kModCtrl | ui::kModAlt);
  return onWheel(pan);
}

bool TimelinePanel::onPinch(const ui::MouseEvent& e) {
  if (!(e.scale > 0)) return false;
  ui::MouseEvent zoom = e;
  zoom.mods = (e.mods | ui::kModAlt) & ~ui::kModShift;
  zoom.delta = static_cast<float>(pinchDelta(e.scale));
  return onWheel(zoom);
}

void TimelinePanel::onHover(bool entered) {
  if (entered) return;
  hoverPoint = {-1e9f, -1e9f};
  propertyUi.mouse = {-1e9f, -1e9f};
}

void TimelinePanel::scrubTo(float x, int /*mods*/) {
  const double f = std::round(frameAt(x));
  const double bounded = std::clamp(f, -9e15, 9e15);
  app.setFrame(static_cast<std::int64_t>(bounded));
}

bool TimelinePanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  hoverPoint = p;
  forgetStaleSelection();
  // Every timeline press empties the Effect Controls selection.
  app.windowServices().clearPieceSelection();
  if (e.button == 3) {
    openContextMenu(e);
    return true;
  }
  if (e.button != 1) return false;
  clickLayer = 0;
  clickPoint = {0, 0};
  if (propertyUi.startPickWhip(app, propertyRows, e)) return true;
  pressPoint = p;
  pressPrimary = app.selectedLayer();
  pressSelection = app.selectedLayers();
  if (!app.activeCompData()) return false;
  const double extent = frameExtent();
  if (navigatorRect.outset(4).contains(p)) {
    dragViewStart = viewStart;
    dragViewEnd = viewEnd;
    switch (rangeHit(navigatorThumb.left, navigatorThumb.right, e.x)) {
    case 1:
      dragMode = DragNavStart;
      return true;
    case 2:
      dragMode = DragNavEnd;
      return true;
    case 3:
      dragMode = DragNavPan;
      return true;
    default:
      break;
    }
    const double fraction = (e.x - navigatorRect.left) / std::max(navigatorRect.width(), 1.0f);
    const FrameView next = centreView({viewStart, viewEnd}, fraction, extent);
    viewStart = dragViewStart = next.start;
    viewEnd = dragViewEnd = next.end;
    dragMode = DragNavPan;
    return true;
  }
  if (pressRulerZones(e)) return true;
  if (e.x >= rulerRect.left - 8 && e.x < rulerRect.right + 8 && e.y >= rulerRect.top &&
      e.y < rulerRect.bottom) {
    if (app.playing()) app.togglePlayback();
    dragMode = DragScrub;
    scrubTo(e.x, e.mods);
    return true;
  }
  if (pressHeaderItem(e)) return true;
  return pressRowsArea(e);
}

void TimelinePanel::onMouseMove(const ui::MouseEvent& e) {
  hoverPoint = {e.x, e.y};
  const double extent = frameExtent();
  const double delta = extent / std::max(navigatorRect.width(), 1.0f) * (e.x - pressPoint.x);
  const double minLength = std::min(extent, 8.0);
  switch (dragMode) {
  case DragScrub:
    scrubTo(e.x, e.mods);
    return;
  case DragNavStart:
    // The upper bound wins when the bounds cross.
    viewStart = std::min(std::max(dragViewStart + delta, 0.0), viewEnd - minLength);
    return;
  case DragNavEnd:
    viewEnd = std::min(std::max(dragViewEnd + delta, viewStart + minLength), extent);
    return;
  case DragNavPan: {
    const double d0 = dragViewEnd - dragViewStart;
    viewStart = std::clamp(dragViewStart + delta, 0.0, std::max(extent - d0, 0.0));
    viewEnd = viewStart + d0;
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
    propertyUi.mouse = {e.x, e.y};
    propertyUi.mouseMove(app, e);
    return;
  }
}

void TimelinePanel::onMouseUp(const ui::MouseEvent& e) {
  snapFrame = -1;
  releaseLayerDrag(e);
  if (dragMode == DragKeys || dragMode == DragMoveLayer || dragMode == DragTrimIn ||
      dragMode == DragTrimOut || (dragMode >= DragWorkStart && dragMode <= DragFade))
    app.doc().endUndoGroup();
  releaseWhip();
  releaseReorder();
  dragMode = DragNone;
  dropIndex = -1;
  marqueeRect = {};
  propertyUi.mouseUp(app);
}

} // namespace tarn::app
