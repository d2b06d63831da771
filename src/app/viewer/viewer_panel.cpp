// Construction, the transport bar's layout, and navigation: the 2D view
// transform, the free 3D view's orbit, zoom, fit, resolution levels and the
// viewer's two menus.
#include "app/viewer/viewer_panel.h"

#include "core/scene/scene_hash.h"

#include "app/widgets/viewer_text.h"
#include "core/document/edit_history.h"
#include "core/model/layer_transform.h"
#include "core/scene/scene_camera.h"
#include "core/scene/scene_frame.h"
#include "platform/window.h"
#include "render/frame/renderer.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// The height is the 28 pixel control row plus 5 pixels of padding above and below, which layout()
// writes out as literals, so the two must change together.
constexpr float kBarHeight = 38;
constexpr float kBarBottomGap = 14;
// The physics chip and the space after it, beside the renderer chip.
constexpr float kPhysicsShare = 96 + 13;
// Sum of the cells that layout() places in every form of the bar, gaps included: 74 + 34 + 34 +
// 137 for the resolution button, two toggles and renderer chip, then 170 for the five transport
// buttons without their last gap, which makes 449. Resizing a cell in layout() means changing this
// too.
constexpr float kFixedControls = 449 + kPhysicsShare;
// These limits apply to zoomAbout(). fitComp() uses only the lower one, as its fallback.
constexpr double kMinZoom = 0.02, kMaxZoom = 32;
constexpr double kMinOrbit = 20, kMaxOrbit = 1e6;

} // namespace

ViewerPanel::ViewerPanel(PanelContext context) : ViewerPanel(context, context.pictures()) {}

ViewerPanel::ViewerPanel(PanelContext context, PictureSources& pictures)
    : ctx_(context), pictures_(pictures) {
  struct ButtonSpec {
    const char* tooltip;
    int icon;
    ui::ButtonStyle style;
    std::function<void()> action;
  };
  // The order here is the order on the bar from left to right, and playButton_ is picked out below
  // by its index.
  const ButtonSpec specs[] = {
      {"Go to start", 12, ui::ButtonStyle::Ghost, [this] { ctx_.time().setFrame(0); }},
      {"Previous frame", 10, ui::ButtonStyle::Ghost,
       [this] { ctx_.time().setFrame(ctx_.playback().frame() - 1); }},
      {"Play", 8, ui::ButtonStyle::Contrast, [this] { ctx_.comps().togglePlayback(); }},
      {"Next frame", 11, ui::ButtonStyle::Ghost,
       [this] { ctx_.time().setFrame(ctx_.playback().frame() + 1); }},
      {"Go to end", 13, ui::ButtonStyle::Ghost,
       [this] { ctx_.time().setFrame(ctx_.time().frameCount() - 1); }},
  };
  for (const ButtonSpec& s : specs) {
    auto button =
        std::make_unique<ui::Button>(static_cast<ui::Icon>(s.icon), s.tooltip, s.action, s.style);
    // Ownership goes to the panel's child list. transportButtons_ and playButton_ hold plain
    // pointers that last only as long as those children do.
    auto* raw = static_cast<ui::Button*>(addChild(std::move(button)));
    transportButtons_.push_back(raw);
  }
  // Index 2 is the Play entry in specs. Adding or moving an entry before it would give another
  // button the wider cell in layout().
  playButton_ = transportButtons_[2];
}

ViewerPanel::~ViewerPanel() = default;

std::uint32_t ViewerPanel::background() const {
  return ui::theme().viewer;
}

bool ViewerPanel::wantsOutline() const {
  return ui::theme().outlinesOn;
}

float ViewerPanel::density() const {
  return ctx_.startUp().window ? ctx_.startUp().window->pixelDensity() : 1.0f;
}

double ViewerPanel::clockNow() const {
  return ctx_.clock().now();
}

Preview::PlaybackStatus ViewerPanel::status() const {
  return pictures_.playbackStatus();
}

// ---- layout ----

float ViewerPanel::minimumWidth() const {
  // The transport bar in its narrow form, whole: a panel placed beside a
  // neighbour takes its room from elsewhere rather than cut the bar.
  return 5 + kFixedControls + 5;
}

// Places the view and the bar from the current bounds. The bar has three forms: narrow, with a
// zoom label, and with a timecode as well.
void ViewerPanel::layout() {
  const gfx::Rect b = bounds;
  const gfx::Rect old = viewRect_;
  viewRect_ = b;
  // Half of any change in size goes into the pan, so whatever was at the middle of the view stays
  // there: growing from 800 to 1000 wide adds 100 to panX_. This is skipped while a fit is
  // pending, since the fit sets the pan itself, and on the first layout, when there is no old size
  // to compare with.
  if (!fitPending_ && old.right > old.left && old.bottom > old.top) {
    panX_ += (b.width() - old.width()) * 0.5f;
    panY_ += (b.height() - old.height()) * 0.5f;
  }
  // Together with the thresholds below this leaves 12 pixels on each side of the bar. The zoom
  // label needs avail of 614, so a panel 648 wide, and the bar is then 624 wide.
  const float avail = b.width() - 24 - 10;
  const float tw = ui::textWidth("00:00:00:00", ui::font_role::Mono);
  const bool wide = avail >= 505 + kPhysicsShare;
  const bool showTimecode = wide && avail >= tw + 16 + 518 + kPhysicsShare;
  const float timecodeShare = showTimecode ? tw + 16 + 13 : 0;
  const float width = 5 + kFixedControls + 5 + (wide ? 56 : 0) + timecodeShare;
  const double centre = (double(b.left) + double(b.right)) * 0.5;
  const float x0 = std::round(static_cast<float>(centre - width * 0.5));
  const float y0 = b.bottom - kBarBottomGap - kBarHeight;
  transportRect_ = {x0, y0, x0 + width, y0 + kBarHeight};

  const float top = y0 + 5, bottom = top + 28;
  float x = x0 + 5;
  // Each call returns the next cell and moves x past it and its gap, so the order of the calls is
  // the order on the bar.
  auto place = [&](float w, float gap) {
    const gfx::Rect r{x, top, x + w, bottom};
    x = r.right + gap;
    return r;
  };
  zoomLabelRect_ = wide ? place(52, 4) : gfx::Rect{};
  resolutionButtonRect_ = place(70, 4);
  gridToggleRect_ = place(30, 4);
  guidesToggleRect_ = place(30, 4);
  rendererChipRect_ = place(124, 13);
  physicsChipRect_ = place(kPhysicsShare - 13, 13);
  for (ui::Button* button : transportButtons_)
    button->setBounds(place(button == playButton_ ? 34 : 30, 4));
  // x already includes the last button's gap of 4, which is swapped here for the wider 13. What is
  // left up to the bar's padding is tw + 16, matching timecodeShare.
  timecodeRect_ =
      showTimecode ? gfx::Rect{x - 4 + 13, top, transportRect_.right - 5, bottom} : gfx::Rect{};
}

// ---- the view transform ----

core::Affine2D ViewerPanel::compToView() const {
  // Pan is kept in view pixels relative to the view's corner, so it isn't scaled by the zoom.
  const double z = zoom_;
  return {
      z, 0, 0, z, double(viewRect_.left) + double(panX_), double(viewRect_.top) + double(panY_)};
}

core::Affine2D ViewerPanel::sceneToView() const {
  core::Affine2D m = compToView();
  if (ctx_.viewOptions().threeDWorkspace()) {
    const auto offset = view3DOffset();
    m.e += m.a * offset[0];
    m.f += m.d * offset[1];
  }
  return m;
}

void ViewerPanel::fitComp() {
  const core::CompData* comp = ctx_.time().activeCompData();
  // Returning here leaves fitPending_ set, so a fit asked for too early is still owed.
  if (!comp || viewRect_.right <= viewRect_.left || viewRect_.bottom <= viewRect_.top) return;
  const double w = viewRect_.width();
  // The height left for the picture above the bar, which makes layout() a precondition. With the
  // bar 648 pixels below the view's top, a is 600 and a composition 1080 tall gets at most 584 /
  // 1080, about 0.54. It then runs from 48 to 632, ending 16 pixels above the bar.
  const double a = double(transportRect_.top) - double(viewRect_.top) - 48;
  const double cw = std::max(1, comp->width), ch = std::max(1, comp->height);
  const double z = std::min((w - 40) / cw, (a - 16) / ch);
  // A panel too small to hold the picture keeps a zoom the wheel could reach.
  zoom_ = static_cast<float>(z > 0 ? z : kMinZoom);
  panX_ = static_cast<float>((w - cw * zoom_) / 2);
  panY_ = static_cast<float>((a - ch * zoom_) / 2 + 40);
  fitPending_ = false;
}

// Zooms while keeping the composition point under p in place. With pan 100, zoom 1 and p at 300,
// that point is 200; at zoom 2 the pan becomes 300 - 400 = -100, and 200 * 2 - 100 is 300 again.
void ViewerPanel::zoomAbout(gfx::Point p, float factor) {
  const float z = zoom_;
  const float next = static_cast<float>(std::clamp(double(z) * double(factor), kMinZoom, kMaxZoom));
  // Written as a negation so that a NaN is turned away too, before it can reach the pan and zoom.
  if (!(next > 0)) return;
  const float px = p.x - viewRect_.left, py = p.y - viewRect_.top;
  panX_ = px - (px - panX_) / z * next;
  panY_ = py - (py - panY_) / z * next;
  zoom_ = next;
}

bool ViewerPanel::onWheel(const ui::MouseEvent& e) {
  if (!viewRect_.contains({e.x, e.y})) return false;
  if (ctx_.viewOptions().threeDWorkspace()) {
    // The distance may still be the negative "unset" mark, which can't be scaled. With no
    // composition it stays negative, hence the test that follows.
    ensureOrbit();
    if (orbitDistance_ > 0)
      orbitDistance_ =
          std::clamp(orbitDistance_ * std::pow(0.87, double(e.delta)), kMinOrbit, kMaxOrbit);
  } else {
    zoomAbout({e.x, e.y}, std::pow(1.15f, e.delta));
  }
  return true;
}

bool ViewerPanel::onPinch(const ui::MouseEvent& e) {
  // The scale divides the orbit distance below, so zero, negative and NaN values are refused here.
  if (!viewRect_.contains({e.x, e.y}) || !(e.scale > 0)) return false;
  if (ctx_.viewOptions().threeDWorkspace()) {
    ensureOrbit();
    if (orbitDistance_ > 0)
      orbitDistance_ = std::clamp(orbitDistance_ / double(e.scale), kMinOrbit, kMaxOrbit);
  } else {
    zoomAbout({e.x, e.y}, e.scale);
  }
  return true;
}

// ---- the free 3D view ----

void ViewerPanel::ensureOrbit() {
  const core::CompData* comp = ctx_.time().activeCompData();
  // A negative distance means the orbit has not been set. Once it is set, target and distance are
  // left alone.
  if (!comp || orbitDistance_ >= 0) return;
  orbitTarget_ = {comp->width * 0.5, comp->height * 0.5, 0};
  orbitDistance_ = 3.4 * core::defaultCameraZoom(*comp);
}

// The target need not be reset: the negative distance makes viewCamera() ignore it and
// ensureOrbit() replace it.
void ViewerPanel::resetView3D() {
  orbitYaw_ = 35;
  orbitPitch_ = 25;
  orbitDistance_ = -1;
}

core::SceneCamera ViewerPanel::viewCamera() const {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return {};
  core::Vec3 target = orbitTarget_;
  double distance = orbitDistance_;
  // Being const, this can't store the starting orbit, so it works out the same values as
  // ensureOrbit(). The two must agree, or the view would jump at the first wheel or pinch step.
  if (distance < 0) {
    target = {comp->width * 0.5, comp->height * 0.5, 0};
    distance = 3.4 * core::defaultCameraZoom(*comp);
  }
  core::SceneCamera camera = core::orbitCamera(*comp, target, orbitYaw_, orbitPitch_, distance);
  const auto size = view3DSize();
  // The camera looks through the middle of the enlarged scene, which view3DOffset() places over
  // the middle of the composition.
  camera.centerX = size[0] / 2;
  camera.centerY = size[1] / 2;
  return camera;
}

std::array<double, 2> ViewerPanel::view3DSize() const {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return {0, 0};
  // This has to start from compToView(): sceneToView() depends on view3DOffset(), which calls this
  // method, so using it would recurse without end.
  const core::Affine2D inv = compToView().inverse();
  const double x0 = inv.a * viewRect_.left + inv.e, x1 = inv.a * viewRect_.right + inv.e;
  const double y0 = inv.d * viewRect_.top + inv.f, y1 = inv.d * viewRect_.bottom + inv.f;
  // Finds the size, centred on the composition, that reaches the farther edge of the view. For an
  // extent of 1920 seen from -200 to 2000, g is max(1160, 1040), giving 2320. The cap holds the
  // result to eight times the extent when zoomed far out.
  auto axis = [](double extent, double nearEdge, double farEdge) {
    const double g = std::max(extent / 2 - nearEdge, farEdge - extent / 2);
    return 2 * std::min(4 * extent, g);
  };
  return {axis(comp->width, std::min(x0, x1), std::max(x0, x1)),
          axis(comp->height, std::min(y0, y1), std::max(y0, y1))};
}

std::array<double, 2> ViewerPanel::view3DOffset() const {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return {0, 0};
  const auto size = view3DSize();
  return {(comp->width - size[0]) / 2, (comp->height - size[1]) / 2};
}

core::SceneFrame ViewerPanel::viewScene() const {
  if (!ctx_.time().activeCompData()) return {};
  if (!ctx_.viewOptions().threeDWorkspace()) {
    core::SceneFrame scene =
        core::sceneFrame(ctx_.doc().project, ctx_.activeComp(), ctx_.time().currentTime(),
                         ctx_.viewOptions().showingBefore());
    ctx_.viewerToolCommands().showRigAtRest(scene);
    return scene;
  }
  return viewScene3D(viewCamera());
}

core::EvaluatedScene ViewerPanel::evaluatedViewScene() const {
  Preview* preview = pictures_.viewerPreview();
  // Only the flat view can take the preview's scene. The 3D workspace has its own camera, so its
  // scene is built and hashed below.
  if (preview && ctx_.time().activeCompData() && !ctx_.viewOptions().threeDWorkspace()) {
    const core::DocumentHistory history(ctx_.doc());
    return preview->playheadScene(&history);
  }
  auto scene = std::make_shared<const core::SceneFrame>(viewScene());
  // The hash must be taken before the return, which moves the pointer away and would leave nothing
  // to read.
  const std::uint64_t hash = core::sceneFrameHash(*scene);
  return {std::move(scene), hash};
}

// The camera is a parameter so that pictureScene() can rebuild the scene for a camera other than
// the current one.
core::SceneFrame ViewerPanel::viewScene3D(const core::SceneCamera& camera) const {
  if (!ctx_.time().activeCompData()) return {};
  core::SceneFrame scene =
      core::buildSceneFrame(ctx_.doc().project, ctx_.activeComp(), ctx_.time().currentTime(),
                            camera, ctx_.viewOptions().showingBefore());
  ctx_.viewerToolCommands().showRigAtRest(scene);
  const auto size = view3DSize();
  // The cap is applied before the conversion to keep the value within int, rounding up keeps a
  // partly covered last column, and the floor of 1 avoids an empty scene.
  scene.width = std::max(1, static_cast<int>(std::ceil(std::min(size[0], 65536.0))));
  scene.height = std::max(1, static_cast<int>(std::ceil(std::min(size[1], 65536.0))));
  scene.background = {0, 0, 0, 0};
  scene.customView = true;
  return scene;
}

// Returns a scene rebuilt with pictureCamera_ when that camera differs from the given scene's. An
// empty result means the given scene can be used as it is.
std::optional<core::SceneFrame> ViewerPanel::pictureScene(const core::SceneFrame& scene) const {
  if (!ctx_.viewOptions().threeDWorkspace() || !pictureCamera_) return std::nullopt;
  const core::SceneCamera& shown = *pictureCamera_;
  const core::SceneCamera& current = scene.camera;
  if (shown.view == current.view && shown.matrix == current.matrix && shown.zoom == current.zoom &&
      shown.centerX == current.centerX && shown.centerY == current.centerY)
    return std::nullopt;
  return viewScene3D(shown);
}

// ---- resolution ----

int ViewerPanel::autoResolutionNow(double pixelScale) {
  // Looks for the coarsest level that still has a pixel for each one shown, and stays at 0 if none
  // does. Density 2 at zoom 0.25 gives 0.5, which a level scaled at 0.5 meets; the small tolerance
  // absorbs rounding.
  int limit = 0;
  for (int level = 3; level >= 1; --level) {
    if (resolutionScale[static_cast<std::size_t>(level)] >= pixelScale - 0.000001) {
      limit = level;
      break;
    }
  }
  if (const Preview* preview = pictures_.viewerPreview(); preview && preview->cacheMode) {
    // In cache mode a finer level that already has cached frames is preferred, the finest first.
    for (int level = 0; level < limit; ++level)
      if (preview->hasCachedFrames(level)) return level;
    return limit;
  }
  if (ctx_.viewOptions().threeDWorkspace()) return 0;

  const auto rate = ctx_.time().frameRate();
  const double compRate = rate.second != 0 ? double(rate.first) / double(rate.second) : 30.0;
  // Faster compositions are judged against 30 frames a second, so one at 60 is not made coarser
  // for failing to reach 60.
  const double target = std::min(compRate, 30.0);
  const double t = clockNow();
  // Stopping forgets everything learned while playing. The far past time in adaptiveRaisedAt_
  // keeps the first drop of the next run from counting as a failed raise.
  if (!ctx_.playback().playing()) {
    adaptiveLevel_ = 0;
    adaptiveFloor_ = 0;
    adaptiveChangedAt_ = -1;
    adaptiveRaisedAt_ = -1e9;
    return 0;
  }
  if (adaptiveChangedAt_ < 0) adaptiveChangedAt_ = t;
  // Each level is held for at least a second before the measured rate is judged again, and so is
  // the start of playback.
  if (t - adaptiveChangedAt_ < 1) return adaptiveLevel_;
  const double measured = status().fps;
  // With a target of 30, a rate below 25.5 makes the picture coarser and one of 29.1 or more,
  // three seconds after the last change, makes it finer. The band between them holds the level
  // steady.
  if (measured < 0.85 * target && adaptiveLevel_ < 3) {
    ++adaptiveLevel_;
    // Falling back within three seconds of a raise shows the finer level can't be kept up. If a
    // raise to 1 at 10 s fails at 12 s, level 2 becomes the floor until playback stops, which
    // prevents swinging between the two.
    if (t - adaptiveRaisedAt_ < 3) adaptiveFloor_ = adaptiveLevel_;
    adaptiveChangedAt_ = t;
  } else if (measured >= 0.97 * target && adaptiveLevel_ > adaptiveFloor_ &&
             t - adaptiveChangedAt_ >= 3) {
    --adaptiveLevel_;
    adaptiveChangedAt_ = t;
    adaptiveRaisedAt_ = t;
  }
  return adaptiveLevel_;
}

std::vector<ui::MenuItem> ViewerPanel::resolutionMenuItems() {
  const int shown = ctx_.viewOptions().resolutionAuto()
                        ? std::clamp(ctx_.viewOptions().resolution(), 0, 3)
                        : autoResolutionNow(double(density()) * zoom_);
  std::vector<ui::MenuItem> items;
  ui::MenuItem autoItem;
  autoItem.label = std::string("Auto  (") + resolutionNames[static_cast<std::size_t>(shown)] + ")";
  autoItem.checked = ctx_.viewOptions().resolutionAuto();
  // The actions hold a plain pointer to this panel, so the panel must outlive the menu.
  autoItem.action = [this] { ctx_.viewOptions().setResolutionAuto(true); };
  items.push_back(std::move(autoItem));
  items.push_back(ui::MenuItem::makeSeparator());
  for (int level = 0; level < 4; ++level) {
    ui::MenuItem item;
    item.label = resolutionNames[static_cast<std::size_t>(level)];
    item.checked = !ctx_.viewOptions().resolutionAuto() && ctx_.viewOptions().resolution() == level;
    // Auto is switched off along with choosing the level, so that exactly one of these entries is
    // ticked afterwards.
    item.action = [this, level] {
      ctx_.viewOptions().setResolutionAuto(false);
      ctx_.viewOptions().setResolution(level);
    };
    items.push_back(std::move(item));
  }
  items.push_back(ui::MenuItem::makeSeparator());
  ui::MenuItem adaptive;
  adaptive.label = "Adaptive Resolution";
  adaptive.toggle = true;
  adaptive.checked = ctx_.viewOptions().adaptiveResolution();
  adaptive.action = [this] {
    ctx_.viewOptions().setAdaptiveResolution(!ctx_.viewOptions().adaptiveResolution());
  };
  items.push_back(std::move(adaptive));
  return items;
}

void ViewerPanel::openResolutionMenu() {
  ui::Host* h = host();
  if (!h) return;
  auto menu = std::make_unique<ui::Menu>(resolutionMenuItems());
  // The button sits in the bar at the foot of the view, so the menu opens upwards, with the whole
  // host as its area.
  menu->showAbove(resolutionButtonRect_, {0, 0, h->width(), h->height()});
  h->pushOverlay(std::move(menu), false);
}

std::vector<ui::MenuItem> ViewerPanel::focusMenuItems() {
  std::vector<ui::MenuItem> items;
  const core::ObjectId layer = ctx_.selection().selectedLayer();
  if (layer == 0) return items;
  const EditTargetKey current = ctx_.viewerToolCommands().editTarget(layer);
  for (const EditTarget& target : ctx_.viewerToolCommands().editTargets(layer)) {
    ui::MenuItem item;
    item.label = target.label;
    item.checked = target.kind == current.kind && target.effect == current.effect;
    const EditTargetKey key{target.kind, target.effect};
    // Layer and key are copied, so the choice applies to the layer the menu was opened for even if
    // the selection changes meanwhile.
    item.action = [this, layer, key] { ctx_.viewerToolCommands().setEditTarget(layer, key); };
    items.push_back(std::move(item));
    if (target.kind == 0) items.push_back(ui::MenuItem::makeSeparator());
  }
  return items;
}

void ViewerPanel::openFocusMenu() {
  ui::Host* h = host();
  if (!h || ctx_.selection().selectedLayer() == 0) return;
  auto menu = std::make_unique<ui::Menu>(focusMenuItems());
  menu->showBelow(targetChipRect_, {0, 0, h->width(), h->height()});
  h->pushOverlay(std::move(menu), false);
}

// ---- the pointer's cursor ----

int ViewerPanel::cursorAt(gfx::Point p) const {
  // The checks below run in order of priority: an active pick, text marking, the crosshair tools,
  // scale handles, then panning.
  constexpr int kCrosshair = 6, kMove = 4, kTextBeam = 5, kResizeNwSe = 7, kResizeNeSw = 8;
  const bool inView = viewRect_.contains({p.x, p.y});
  if (ctx_.viewerTools().onPick() && inView) return kCrosshair;
  if (ctx_.textMarking().markingText() &&
      (dragMode_ == kDragText || hitText(ctx_.selection().selectedLayer(), p)))
    return kTextBeam;
  if (inView && (ctx_.viewerTools().tool() == 7 || aiMaskPick().valid)) return kCrosshair;
  // During a scale drag the handle remembered in scaleHit_ is used, so the cursor holds even when
  // the pointer slips off it. Other drags leave this unfound.
  ScaleHandleHit handle;
  if (dragMode_ == kDragNone)
    handle = hitScaleHandle(p);
  else if (dragMode_ == kDragScale)
    handle = scaleHit_;
  if (handle.found) {
    // The corner's offsets from the box's centre decide the diagonal.
    const float dx = handle.cornerInView.x - handle.centreInView.x;
    const float dy = handle.cornerInView.y - handle.centreInView.y;
    // With y growing downwards, a top left corner at (-50, -30) gives a positive product and a top
    // right one at (50, -30) a negative one. Using the corner's actual place keeps the cursor
    // right for turned or mirrored boxes.
    return dx * dy >= 0 ? kResizeNwSe : kResizeNeSw;
  }
  if (dragMode_ == kDragPan) return kMove;
  return ui::kCursorArrow;
}

} // namespace tarn::app
