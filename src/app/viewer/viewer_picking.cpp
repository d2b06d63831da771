// Picking on the picture: colours in pick mode, lights, cameras and layer
// bounds under the pointer, and the select tool's move and scale drags,
// each drag one undo step.
#include "app/viewer/viewer_panel.h"

#include "app/state/window_services.h"
#include "core/model/layer_transform.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// Affine2D maps x to a·x + c·y + e and y to b·x + d·y + f, and Mat3 stores its rows one after
// another, hence the order. The last row 0, 0, 1 leaves a layer matrix's own perspective row
// unchanged when this map is multiplied in front of it.
core::Mat3 toMat3(const core::Affine2D& m) {
  core::Mat3 r;
  r.m = {m.a, m.c, m.e, m.b, m.d, m.f, 0, 0, 1};
  return r;
}

gfx::Point toPoint(core::Vec2 v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y)};
}

// A world point in the camera's picture; none at a depth below 1.
std::optional<core::Vec2> project(const core::SceneCamera& camera, core::Vec3 p) {
  const auto& v = camera.view.m;
  const double d = v[8] * p.x + v[9] * p.y + v[10] * p.z + v[11];
  // Written as a negation so that a depth that is not a number is refused too. Points behind the
  // camera have negative depth, and dividing by it would mirror them into the picture.
  if (!(d >= 1)) return std::nullopt;
  // Perspective divide around the picture's centre: with zoom 1000, centerX 960, a camera-space x
  // of 100 and a depth of 500, the point lands at 1000 · 100 / 500 + 960 = 1160.
  return core::Vec2{
      camera.zoom * (v[0] * p.x + v[1] * p.y + v[2] * p.z + v[3]) / d + camera.centerX,
      camera.zoom * (v[4] * p.x + v[5] * p.y + v[6] * p.z + v[7]) / d + camera.centerY};
}

core::Vec2 mapAffine(const core::Affine2D& m, core::Vec2 p) {
  return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

// Reads the matrix row by row, with the translation in entries 3, 7 and 11. The bottom row is
// ignored, so this suits view and world matrices but not projections.
core::Vec3 mapPoint3(const core::Mat4& m, core::Vec3 p) {
  const auto& a = m.m;
  return {a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3], a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7],
          a[8] * p.x + a[9] * p.y + a[10] * p.z + a[11]};
}

// Leaves out the translation, unlike mapPoint3: a drag offset must be turned and scaled into a
// parent's space, but not shifted by where the parent stands.
core::Vec3 mapDirection(const core::Mat4& m, core::Vec3 p) {
  const auto& a = m.m;
  return {a[0] * p.x + a[1] * p.y + a[2] * p.z, a[4] * p.x + a[5] * p.y + a[6] * p.z,
          a[8] * p.x + a[9] * p.y + a[10] * p.z};
}

// The camera's right and up axes: the first two columns of its rotation.
core::Vec3 column(const core::Mat4& m, int c) {
  return {m.m[static_cast<std::size_t>(c)], m.m[static_cast<std::size_t>(4 + c)],
          m.m[static_cast<std::size_t>(8 + c)]};
}

// None for a missing property as well as for a value of another type, so callers need only one
// check.
std::optional<core::Vec2> pointValue(const core::Property* p, core::Time t) {
  if (!p) return std::nullopt;
  const core::Value v = p->keyframeValueAt(t);
  if (const auto* point = std::get_if<core::Vec2>(&v)) return *point;
  return std::nullopt;
}

// A missing property or one that is not a number counts as 0, so a layer without a depth value is
// dragged from depth 0.
double numberValue(const core::Property* p, core::Time t) {
  if (!p) return 0;
  const core::Value v = p->keyframeValueAt(t);
  if (const auto* n = std::get_if<double>(&v)) return *n;
  return 0;
}

} // namespace

// The result points into `scene`, so the frame must outlive it. `layerAt_` is only a hint: its
// range and the id found there are checked first, so a stale place costs a search and cannot give
// a wrong layer.
std::optional<ViewerPanel::LayerView> ViewerPanel::layerToView(const core::SceneFrame& scene,
                                                               core::ObjectId layer) const {
  // A frame holds a layer once, and its layers are shared records: each
  // look reads another record. Paints ask for the same layer of frames built
  // alike, so the place last found is tried first, and the search runs from
  // the top of the stack, where new layers go.
  const core::SceneLayers& layers = scene.layers;
  // The size of the list stands for "not found" until a place is known.
  std::size_t at = layers.size();
  if (layerAt_ < layers.size() && layers[layerAt_].id == layer) {
    at = layerAt_;
  } else {
    for (std::size_t i = layers.size(); i-- > 0;)
      if (layers[i].id == layer) {
        at = i;
        break;
      }
  }
  if (at == layers.size()) return std::nullopt;
  layerAt_ = at;
  const core::SceneLayer& l = layers[at];
  // The right-hand matrix acts first: layer pixels go to the scene by the layer's matrix, then to
  // the view.
  return LayerView{toMat3(sceneToView()) * l.matrix, &l};
}

// True once a colour was taken. A press where there is none returns early, before endPick, so pick
// mode stays on for another try.
bool ViewerPanel::pickColorAt(gfx::Point p) {
  const core::Affine2D inv = compToView().inverse();
  const core::Vec2 c = mapAffine(inv, {p.x, p.y});
  const std::optional<gfx::Color4f> colour = ctx_.viewerToolCommands().sampleColor(c);
  if (!colour) {
    ctx_.status().setStatus("Nothing there to pick");
    return false;
  }
  // The callback is copied out before endPick, so it can still be called afterwards, when pick
  // mode is already over. It may be empty, and calling an empty std::function throws, hence the
  // check below.
  std::function<void(gfx::Color4f)> pick = ctx_.viewerTools().onPick();
  ctx_.viewerToolCommands().endPick();
  ctx_.status().setStatus("");
  if (pick) pick(*colour);
  return true;
}

// Gives the first light in list order within reach, not the nearest, and 0 when there is none. The
// reach is measured in view pixels after projection, so it stays the same at each zoom.
core::ObjectId ViewerPanel::hitLight(gfx::Point p) const {
  const core::SceneFrame scene = viewScene();
  const core::Affine2D toView = sceneToView();
  for (const core::SceneLight& light : scene.lights) {
    if (light.type == 3) continue;
    const auto s = project(scene.camera, light.position);
    if (!s) continue;
    const core::Vec2 w = mapAffine(toView, *s);
    // A circle of 11 pixels: a pointer off by 8 and 7 is about 10.6 away and hits, one off by 8
    // and 8 is about 11.3 away and misses.
    if (std::hypot(w.x - p.x, w.y - p.y) <= 11) return light.id;
  }
  return 0;
}

// Cameras are looked up in the composition's layers and placed by their world matrix at the
// current time, then projected through the view's own camera. Hidden cameras are passed over.
core::ObjectId ViewerPanel::hitCamera(gfx::Point p) const {
  if (!ctx_.viewOptions().threeDWorkspace()) return 0;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return 0;
  const core::SceneCamera camera = viewCamera();
  const core::Affine2D toView = sceneToView();
  for (const core::Layer& layer : comp->layers) {
    if (layer.kind != core::LayerKind::Camera || !layer.visible) continue;
    const core::Mat4 world = core::layerMatrix(ctx_.doc().project, ctx_.activeComp(), layer.id,
                                               ctx_.time().currentTime());
    // The translation column of the world matrix is the camera's position.
    const auto s = project(camera, {world.m[3], world.m[7], world.m[11]});
    if (!s) continue;
    const core::Vec2 w = mapAffine(toView, *s);
    if (std::hypot(w.x - p.x, w.y - p.y) <= 14) return layer.id;
  }
  return 0;
}

// Tests the layer's rectangle only, not its pixels, so a transparent part of a layer is hit as
// well. The pointer is taken back into each layer's own pixels, which also handles rotated layers
// and layers in perspective.
core::ObjectId ViewerPanel::hitLayerBounds(gfx::Point p) const {
  const core::SceneFrame scene = viewScene();
  const core::Mat3 toView = toMat3(sceneToView());
  // The end of the list is the top of the stack, so going backwards lets the uppermost layer win.
  for (auto it = scene.layers.rbegin(); it != scene.layers.rend(); ++it) {
    const core::Mat3 inverse = (toView * it->matrix).inverse();
    const auto h = [&] {
      const auto& m = inverse.m;
      return std::array<double, 3>{m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5],
                                   m[6] * p.x + m[7] * p.y + m[8]};
    }();
    // A divisor near zero means the pointer lies on the horizon of the layer's plane, where no
    // layer pixel corresponds to it.
    if (std::abs(h[2]) < 1e-12) continue;
    const double x = h[0] / h[2], y = h[1] / h[2];
    // The origin need not be 0: a layer with origin x -50 and width 100 is hit from -50 to 50,
    // both edges included.
    if (x >= it->origin.x && x <= it->origin.x + it->size.x && y >= it->origin.y &&
        y <= it->origin.y + it->size.y)
      return it->id;
  }
  return 0;
}

// Lights and cameras go before layer bounds because their targets are only a few pixels wide: a
// large layer around them would otherwise take each press.
core::ObjectId ViewerPanel::pickLayerAt(gfx::Point p) const {
  if (const core::ObjectId light = hitLight(p)) return light;
  if (ctx_.viewOptions().threeDWorkspace())
    if (const core::ObjectId camera = hitCamera(p)) return camera;
  return hitLayerBounds(p);
}

// Adds the checks that pickLayerAt leaves to its callers: the pointer must be inside the view and
// a composition must be active.
core::ObjectId ViewerPanel::layerAt(gfx::Point p) const {
  if (!viewRect_.contains(p) || !ctx_.time().activeCompData()) return 0;
  return pickLayerAt(p);
}

// Returns `best` untouched, with `found` unset, whenever the selected layer offers no handle. A
// hit carries what dragScale needs in the layer's own pixels, and the same places in view pixels.
ViewerPanel::ScaleHandleHit ViewerPanel::hitScaleHandle(gfx::Point p) const {
  ScaleHandleHit best;
  if (ctx_.viewerTools().tool() != 0 || ctx_.selection().selectedLayer() == 0) return best;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return best;
  const core::SceneLayer* found = view->layer;
  // Negated so that a size that is not a number is refused along with zero and negative ones.
  if (!(found->size.x > 0) || !(found->size.y > 0)) return best;
  if (found->kind == 8 && ctx_.viewerTools().pathEditLayer() == found->id) return best;
  const core::Property* anchorProperty = ctx_.doc().project.findProperty(
      {ctx_.activeComp(), ctx_.selection().selectedLayer(), 0, "transform.anchorPoint"});
  const std::optional<core::Vec2> anchor = pointValue(anchorProperty, ctx_.time().currentTime());
  if (!anchor) return best;
  const core::Mat3 toView = view->layerToView;
  const core::Vec2 o = found->origin, s = found->size;
  const core::Vec2 corners[4] = {
      {o.x, o.y}, {o.x + s.x, o.y}, {o.x + s.x, o.y + s.y}, {o.x, o.y + s.y}};
  // The starting distance doubles as the reach. The larger of the two axis offsets counts, so the
  // target is a square: 7 off on both axes hits, 8 off on one misses. On a tie the later corner
  // wins.
  double bestDistance = 7;
  for (const core::Vec2& corner : corners) {
    const core::Vec2 v = toView.map(corner);
    const double d = std::max(std::abs(v.x - p.x), std::abs(v.y - p.y));
    if (d <= bestDistance) {
      bestDistance = d;
      best.found = true;
      best.corner = {corner.x, corner.y};
      best.cornerInView = toPoint(v);
    }
  }
  if (!best.found) return best;
  // The map as it is at the press is kept for the whole drag; dragScale measures against it while
  // the layer itself changes size.
  best.layerToView = toView;
  best.anchor = {anchor->x, anchor->y};
  best.anchorInView = toPoint(toView.map(*anchor));
  best.centreInView = toPoint(toView.map({o.x + s.x / 2, o.y + s.y / 2}));
  return best;
}

// Writes to the selected layer at the current time, whichever layer was pressed. Both callers of
// startMove therefore select the pressed layer before they start the drag.
bool ViewerPanel::setValue(const std::string& key, core::Value value) {
  return ctx_.doc().setValue({ctx_.activeComp(), ctx_.selection().selectedLayer(), 0, key},
                             std::move(value), ctx_.time().currentTime());
}

bool ViewerPanel::pressSelect2D(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  // Scale handles answer single clicks only, so a double click on a corner still reaches the path
  // and text cases below.
  if (e.clicks < 2) {
    const ScaleHandleHit hit = hitScaleHandle(p);
    if (hit.found) {
      const core::Property* scale = ctx_.doc().project.findProperty(
          {ctx_.activeComp(), ctx_.selection().selectedLayer(), 0, "transform.scale"});
      // A layer whose scale is not a two-part value falls through to ordinary picking, with no
      // undo group opened.
      if (const std::optional<core::Vec2> s = pointValue(scale, ctx_.time().currentTime())) {
        scaleHit_ = hit;
        scaleAtPress_ = {s->x, s->y};
        ctx_.doc().beginUndoGroup("Scale Layer");
        dragMode_ = kDragScale;
        return true;
      }
    }
  }
  const core::ObjectId picked = pickLayerAt(p);
  const core::Layer* layer =
      picked ? ctx_.doc().project.findLayer(ctx_.activeComp(), picked) : nullptr;
  if (e.clicks >= 2 && layer && picked == ctx_.selection().selectedLayer() &&
      (layer->kind == core::LayerKind::Shape || layer->kind == core::LayerKind::Polyline3D)) {
    // Asked again after setting the target, because path editing starts only if the layer then
    // really edits a path; otherwise the press goes on as a selection.
    if (!ctx_.viewerToolCommands().editsPath(picked))
      ctx_.viewerToolCommands().setEditTarget(picked, {1, 0});
    if (ctx_.viewerToolCommands().editsPath(picked)) {
      ctx_.viewerTools().setPathEditLayer(picked);
      const EditTargetKey target = ctx_.viewerToolCommands().editTarget(picked);
      ctx_.viewerTools().setPathEditEffect(target.kind == 3 ? target.effect : 0);
      return true;
    }
  }
  if (e.clicks >= 2 && layer && layer->kind == core::LayerKind::Text) {
    ctx_.selecting().selectLayer(picked, false, false);
    ctx_.services().editLayerText(picked);
    return true;
  }
  const bool modifier = (e.mods & (ui::kModShift | ui::kModCtrl)) != 0;
  const bool wasSelected = picked != 0 && ctx_.selecting().isLayerSelected(picked);
  // A plain press on one of several selected layers may begin a drag or be a click that narrows
  // the selection to that layer. The layer is noted here and release decides by how far the
  // pointer went.
  clickSelect_ = {wasSelected && !modifier && ctx_.selecting().selectedLayers().size() >= 2 ? picked
                                                                                            : 0,
                  e.x, e.y};
  ctx_.selection().setSelectedLayer(picked);
  // A layer that was not selected before is only selected by this press; it takes another press to
  // drag it. press3D starts the move at once.
  if (picked != 0 && wasSelected) startMove(picked, false);
  return true;
}

bool ViewerPanel::press3D(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const core::ObjectId picked = pickLayerAt(p);
  if (picked == 0) {
    // A press on empty space turns the view. That changes no document value, so no undo group is
    // opened, and release closes none for this mode.
    orbitAnglesAtPress_ = {orbitYaw_, orbitPitch_};
    dragMode_ = kDragOrbit;
    return true;
  }
  const bool modifier = (e.mods & (ui::kModShift | ui::kModCtrl)) != 0;
  const bool wasSelected = ctx_.selecting().isLayerSelected(picked);
  clickSelect_ = {wasSelected && !modifier && ctx_.selecting().selectedLayers().size() >= 2 ? picked
                                                                                            : 0,
                  e.x, e.y};
  // A layer that is already selected keeps the other selected layers selected with it.
  if (!wasSelected) ctx_.selecting().selectLayer(picked, false, false);
  ctx_.selection().setSelectedLayer(picked);
  startMove(picked, true);
  return true;
}

// Stores what dragMove adds its offsets to. The mode and the undo group are set last, after the
// checks that can fail, so a refused start leaves no group open.
bool ViewerPanel::startMove(core::ObjectId layerId, bool inView3D) {
  const core::Time t = ctx_.time().currentTime();
  const core::Property* position =
      ctx_.doc().project.findProperty({ctx_.activeComp(), layerId, 0, "transform.position"});
  const std::optional<core::Vec2> at = pointValue(position, t);
  if (!at) return false;
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), layerId);
  if (!layer) return false;
  positionAtPress_ = {at->x, at->y};
  positionZAtPress_ = numberValue(
      ctx_.doc().project.findProperty({ctx_.activeComp(), layerId, 0, "transform.positionZ"}), t);
  // These fields still hold the last drag's values, so they are reset before the cases below set
  // them.
  move3D_ = false;
  moveHasPoi_ = false;
  moveParentInverse_ = {};
  if (inView3D || layer->threeD) {
    const core::SceneCamera camera = inView3D ? viewCamera() : viewScene().camera;
    const core::Vec2 anchor =
        pointValue(ctx_.doc().project.findProperty(
                       {ctx_.activeComp(), layerId, 0, "transform.anchorPoint"}),
                   t)
            .value_or(core::Vec2{0, 0});
    const core::Mat4 world = core::layerMatrix(ctx_.doc().project, ctx_.activeComp(), layerId, t);
    // The anchor is taken to the world and then into the camera, because its depth decides how far
    // the layer moves per pixel.
    const core::Vec3 inCamera = mapPoint3(camera.view, mapPoint3(world, {anchor.x, anchor.y, 0}));
    moveRight_ = column(camera.matrix, 0);
    moveUp_ = column(camera.matrix, 1);
    if (inView3D) {
      move3D_ = true;
      // One picture pixel at depth z covers z / zoom units: at depth 2000 with zoom 1000, a pixel
      // moves the layer by 2. The limits of 1 keep the factor positive for layers behind the
      // camera and prevent a division by zero.
      move3DScale_ = std::max(1.0, inCamera.z) / std::max(camera.zoom, 1.0);
      moveHasPoi_ = core::isCameraOrLight(layer->kind);
      if (moveHasPoi_) {
        const std::optional<core::Vec2> poi =
            pointValue(ctx_.doc().project.findProperty(
                           {ctx_.activeComp(), layerId, 0, "transform.pointOfInterest"}),
                       t);
        const double poiZ =
            numberValue(ctx_.doc().project.findProperty(
                            {ctx_.activeComp(), layerId, 0, "transform.pointOfInterestZ"}),
                        t);
        movePoiAtPress_ = {poi ? poi->x : 0, poi ? poi->y : 0, poiZ};
      }
      // The drag is worked out in world axes, but a position is stored in the parent's space, so
      // the parent's inverse is needed.
      if (layer->parent != 0)
        moveParentInverse_ =
            core::layerMatrix(ctx_.doc().project, ctx_.activeComp(), layer->parent, t).inverse();
    } else {
      // A 3D layer whose anchor lies behind the camera moves in the
      // composition plane like a flat one.
      move3D_ = inCamera.z > 1;
      move3DScale_ = inCamera.z / std::max(camera.zoom, 1.0);
    }
  }
  dragMode_ = kDragMove;
  ctx_.doc().beginUndoGroup("Move Layer");
  return true;
}

void ViewerPanel::dragMove(const ui::MouseEvent& e) {
  // Measured from the press, not from the last event, so no error builds up and returning the
  // pointer returns the layer. Division by the zoom gives composition pixels: 30 view pixels at
  // zoom 0.5 are 60.
  double a = (e.x - pressPos_.x) / double(zoom_), b = (e.y - pressPos_.y) / double(zoom_);
  // Shift keeps the axis with the larger offset; when both are equal, the vertical one stays.
  if (e.mods & ui::kModShift) {
    if (std::abs(a) > std::abs(b))
      b = 0;
    else
      a = 0;
  }
  if (!move3D_) {
    setValue("transform.position", core::Vec2{positionAtPress_[0] + a, positionAtPress_[1] + b});
    return;
  }
  const core::Vec3 d{move3DScale_ * (a * moveRight_.x + b * moveUp_.x),
                     move3DScale_ * (a * moveRight_.y + b * moveUp_.y),
                     move3DScale_ * (a * moveRight_.z + b * moveUp_.z)};
  const core::Vec3 local = mapDirection(moveParentInverse_, d);
  setValue("transform.position",
           core::Vec2{positionAtPress_[0] + local.x, positionAtPress_[1] + local.y});
  if (std::abs(local.z) > 1e-9) setValue("transform.positionZ", positionZAtPress_ + local.z);
  // The point of interest moves by the same offset as the camera or light, so its direction is
  // kept.
  if (moveHasPoi_) {
    setValue("transform.pointOfInterest",
             core::Vec2{movePoiAtPress_.x + local.x, movePoiAtPress_.y + local.y});
    setValue("transform.pointOfInterestZ", movePoiAtPress_.z + local.z);
  }
}

void ViewerPanel::dragScale(const ui::MouseEvent& e) {
  const core::Mat3 inverse = scaleHit_.layerToView.inverse();
  const core::Vec2 pointer = inverse.map({e.x, e.y});
  const core::Vec2 next = core::scaleFromHandle(
      {scaleHit_.anchor[0], scaleHit_.anchor[1]}, {scaleHit_.corner[0], scaleHit_.corner[1]},
      pointer, {scaleAtPress_[0], scaleAtPress_[1]}, (e.mods & ui::kModShift) != 0);
  // A result that is not finite is dropped, and the last value written stays.
  if (std::isfinite(next.x) && std::isfinite(next.y)) setValue("transform.scale", next);
}

void ViewerPanel::release(const ui::MouseEvent& e) {
  const int mode = dragMode_;
  // These modes have an undo group to close here; a new drag mode that opens one at the press must
  // be added to this list, or its group stays open.
  if (mode == kDragMove || mode == kDragScale || mode == kDragPointHandle ||
      mode == kDragMaskHandle || mode == kDragTrackMove || mode == kDragTrackResize ||
      mode == kDragPin)
    ctx_.doc().endUndoGroup();
  const core::ObjectId layer = clickSelect_.layer;
  clickSelect_.layer = 0;
  // Less than 4 pixels on both axes counts as a click, so a slight tremor of the hand still
  // narrows the selection to this layer.
  if (layer != 0 && mode == kDragMove && std::abs(e.x - pressPos_.x) < 4 &&
      std::abs(e.y - pressPos_.y) < 4)
    ctx_.selecting().selectLayer(layer, false, false);
  dragMode_ = kDragNone;
}

} // namespace tarn::app
