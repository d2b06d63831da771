// The point tracker's box on the picture (moved as "Move Track Box",
// resized by its corners as "Resize Track Box") and, in the 3D view, the
// ground grid and the frustums of the camera layers.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "core/model/layer_transform.h"
#include "core/model/tracker_data.h"
#include "core/scene/tracker_params.h"
#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>
#include <numbers>

namespace tarn::app {

namespace {

// In view pixels: how near a press must be to a corner, or to the centre of a box that has
// collapsed.
constexpr double kCornerReach = 7;

// A missing property reads as the number 0. Callers that ask for a point or a string then find
// another type and keep their defaults.
core::Value ownValue(const PanelContext& ctx, const core::PropertyRef& ref) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  return p ? p->keyframeValueAt(ctx.time().currentTime()) : core::Value{0.0};
}

// Anything but a stored double reads as 0, which is why the two readers below try their own type
// first.
double numberOf(const core::Value& v) {
  const auto* n = std::get_if<double>(&v);
  return n ? *n : 0;
}

bool boolOf(const core::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return numberOf(v) != 0;
}

// A double is cut towards zero, so 1.9 reads as 1.
std::int64_t intOf(const core::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return static_cast<std::int64_t>(numberOf(v));
}

// The six numbers run column by column while the matrix is filled row by row: x becomes s[0]*x +
// s[2]*y + s[4], and y becomes s[1]*x + s[3]*y + s[5].
core::Mat3 stabilisationMatrix(const std::array<double, 6>& s) {
  core::Mat3 m;
  m.m = {s[0], s[2], s[4], s[1], s[3], s[5], 0, 0, 1};
  return m;
}

// The box's corners (or the search area's, with a margin) in layer pixels.
std::array<core::Vec2, 4> boxCorners(const ViewerPanel::TrackerBox& b, double margin) {
  // The margin is added after scaling and so is not scaled itself: size 100, scale 2 and margin 10
  // give a half width of 110.
  const double hw = b.scale * b.size.x / 2 + margin, hh = b.scale * b.size.y / 2 + margin;
  const double a = b.angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  // The corners go round the box in order, so paintTrackerBox can join neighbours into an outline
  // without crossing lines.
  const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::array<core::Vec2, 4> out;
  for (int i = 0; i < 4; ++i) {
    const double x = signs[i][0] * hw, y = signs[i][1] * hh;
    out[std::size_t(i)] = {b.centre.x + x * c - y * s, b.centre.y + x * s + y * c};
  }
  return out;
}

// The camera-space depth of a world point, and its place in the picture.
double depthOf(const core::SceneCamera& camera, core::Vec3 p) {
  const auto& v = camera.view.m;
  return v[8] * p.x + v[9] * p.y + v[10] * p.z + v[11];
}

// Divides by the depth, so the point must not lie in the camera's plane; drawWorldLine clips to
// depth 1 before it calls this. With zoom 1000, a point 50 to the side at depth 500 lands 100 from
// the centre.
core::Vec2 project(const core::SceneCamera& camera, core::Vec3 p) {
  const auto& v = camera.view.m;
  const double d = depthOf(camera, p);
  return {camera.zoom * (v[0] * p.x + v[1] * p.y + v[2] * p.z + v[3]) / d + camera.centerX,
          camera.zoom * (v[4] * p.x + v[5] * p.y + v[6] * p.z + v[7]) / d + camera.centerY};
}

// Uses the three upper rows and no perspective divide, which suits matrices that move, turn and
// scale.
core::Vec3 transformPoint(const core::Mat4& m, core::Vec3 p) {
  const auto& a = m.m;
  return {a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3], a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7],
          a[8] * p.x + a[9] * p.y + a[10] * p.z + a[11]};
}

// A world line clipped to depth ≥ 1 and drawn through the camera.
void drawWorldLine(gfx::Canvas& canvas, const core::SceneCamera& camera,
                   const core::Affine2D& toView, core::Vec3 a, core::Vec3 b, std::uint32_t argb,
                   float width) {
  double da = depthOf(camera, a), db = depthOf(camera, b);
  // With both ends too near or behind the camera nothing of the line is left.
  if (da < 1 && db < 1) return;
  const auto lerp = [](core::Vec3 p, core::Vec3 q, double t) {
    return core::Vec3{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t};
  };
  if (da < 1) {
    // Moves the near end along the line to depth 1. From depth -3 to 5, t is 4 / 8, the midpoint.
    // The depths cannot be equal here, since one is below 1 and the other is not.
    a = lerp(a, b, (1 - da) / (db - da));
    da = 1;
  } else if (db < 1) {
    b = lerp(b, a, (1 - db) / (da - db));
    db = 1;
  }
  // Two steps: the camera gives a place in the picture, then toView carries it to the view with
  // its zoom and scroll.
  const auto toWindow = [&](core::Vec3 p) {
    const core::Vec2 s = project(camera, p);
    return gfx::Point{float(toView.a * s.x + toView.c * s.y + toView.e),
                      float(toView.b * s.x + toView.d * s.y + toView.f)};
  };
  canvas.drawLine(toWindow(a), toWindow(b), strokePaint(argb, width));
}

} // namespace

// Collects the state of the selected layer's tracker afresh from the project on each call;
// pressing and painting both start from it. Without a layer or a tracker effect the box comes back
// before valid is set, so callers test that first.
ViewerPanel::TrackerBox ViewerPanel::trackerBox() const {
  TrackerBox b;
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer) return b;
  const core::EffectInstance* effect = nullptr;
  // The first tracker effect on the layer wins; later ones are not looked at.
  for (const core::EffectInstance& e : layer->effects)
    if (e.effect == "tarn.tracker") {
      effect = &e;
      break;
    }
  if (!effect) return b;
  const auto param = [&](const char* key) {
    return ownValue(ctx_, {ctx_.activeComp(), layer->id, effect->id, key});
  };
  b.layer = layer->id;
  b.effect = effect->id;
  b.valid = true;
  const core::Value centre = param("tracker.center"), size = param("tracker.size"),
                    data = param("tracker.data");
  // A value of another type leaves the box's default in place.
  if (const auto* c = std::get_if<core::Vec2>(&centre)) b.centre = *c;
  if (const auto* s = std::get_if<core::Vec2>(&size)) b.size = *s;
  b.search = numberOf(param("tracker.search"));
  if (const auto* d = std::get_if<std::string>(&data)) b.data = *d;
  b.frame = ctx_.viewerToolCommands().sourceFrameAtPlayhead(*layer);
  // A tracked sample on this frame replaces the centre set by hand and supplies angle and scale.
  // The size stays the property's, so the box's extent is size times scale. A negative frame has
  // no sample to look up.
  if (b.frame >= 0)
    if (const std::optional<core::TrackSample> rec = core::rawTrackSample(b.data, b.frame);
        rec && rec->tracked) {
      b.centre = {rec->x, rec->y};
      b.angle = rec->rotation;
      b.scale = rec->scale;
      b.tracked = true;
    }
  const double smoothing = numberOf(param("tracker.smoothing"));
  // Needs the effect enabled, the option on, a valid frame and a sample for it; otherwise the box
  // stays unstabilised.
  if (effect->enabled && boolOf(param("tracker.stabilize")) && b.frame >= 0)
    if (const std::optional<core::TrackSample> cur =
            core::trackSampleAt(b.data, b.frame, 0, smoothing)) {
      const std::int64_t start = core::trackReferenceFrame(b.data);
      // The reference is smoothed in the same way as the current sample, so that the two can be
      // compared.
      std::optional<core::TrackSample> ref = smoothing > 0
                                                 ? core::trackSampleAt(b.data, start, 0, smoothing)
                                                 : core::rawTrackSample(b.data, start);
      // Without a tracked reference the current sample is measured against itself.
      if (!ref || !ref->tracked) ref = cur;
      const core::Value lockValue = param("tracker.lockPoint");
      const auto* lock = std::get_if<core::Vec2>(&lockValue);
      const bool perspective = intOf(param("tracker.mode")) == 1;
      // A missing lock point is replaced by the current tracked point. The rotation and scale
      // locks count in mode 1 alone.
      b.stabilisation =
          core::stabilizeTransform(*cur, *ref, lock ? *lock : core::Vec2{cur->x, cur->y},
                                   perspective && boolOf(param("tracker.lockRotation")),
                                   perspective && boolOf(param("tracker.lockScale")));
      b.stabilised = true;
    }
  b.editTarget = ctx_.viewerToolCommands().isEditTarget(effect->id);
  return b;
}

// False means the press was not taken. A stabilised box is refused because it is painted through
// an extra matrix that the hit test here does not undo.
bool ViewerPanel::pressTrackerBox(const ui::MouseEvent& e) {
  const TrackerBox b = trackerBox();
  if (!b.valid || !b.editTarget || b.stabilised) return false;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, b.layer);
  if (!view) return false;
  const core::Mat3& m = view->layerToView;
  const std::optional<core::Mat3> fromView = invertLayerMap(m);
  if (!fromView) {
    // Only a press on the box itself is refused; the box has collapsed onto
    // one point, so that is a press near it.
    const core::Vec2 at = m.map(b.centre);
    if (std::hypot(at.x - e.x, at.y - e.y) > kCornerReach) return false;
    ctx_.status().setStatus(kScaledToNothing);
    return true;
  }
  const core::Vec2 p = fromView->map({e.x, e.y});
  const double a = b.angle * std::numbers::pi / 180;
  const double hw = b.size.x * b.scale / 2, hh = b.size.y * b.scale / 2;
  const double dx = p.x - b.centre.x, dy = p.y - b.centre.y;
  // Turns the pointer's offset back by the box's angle into the box's own axes. The absolute
  // values fold the four quadrants into one, so a single corner test covers all four corners.
  const double lx = std::fabs(dx * std::cos(a) + dy * std::sin(a));
  const double ly = std::fabs(dy * std::cos(a) - dx * std::sin(a));
  const core::Vec2 o = m.map({0, 0}), x1 = m.map({1, 0});
  // Measures how long one layer pixel is in the view and converts the reach: at 2 view pixels per
  // layer pixel it is 3.5. The lower bound avoids dividing by zero.
  const double t = kCornerReach / std::max(std::hypot(x1.x - o.x, x1.y - o.y), 1e-6);
  int mode = kDragNone;
  // Corners are tested first, because their reach extends into the box, where the move test would
  // otherwise claim them.
  if (std::fabs(lx - hw) < t && std::fabs(ly - hh) < t)
    mode = kDragTrackResize;
  else if (lx < hw && ly < hh)
    mode = kDragTrackMove;
  else
    return false;
  // The drag works from this copy, so angle, scale, frame and track data stay as they were at the
  // press while the project changes.
  trackDrag_ = b;
  // Keeps the box from jumping its centre to the pointer. Centre (100, 50) pressed at (110, 60)
  // gives (-10, -10), so a pointer at (120, 60) puts the centre at (110, 50).
  trackGrabOffset_ = {b.centre.x - p.x, b.centre.y - p.y};
  // Opened before dragTrackerBox writes its first value, so the steps of one drag are undone
  // together.
  ctx_.doc().beginUndoGroup(mode == kDragTrackResize ? "Resize Track Box" : "Move Track Box");
  dragMode_ = mode;
  return true;
}

// The view is looked up on each move, while the box comes from the press. If the layer has no view
// or its map cannot be inverted, the move changes nothing.
void ViewerPanel::dragTrackerBox(const ui::MouseEvent& e) {
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, trackDrag_.layer);
  if (!view) return;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return;
  const core::Vec2 p = fromView->map({e.x, e.y});
  // Keeps infinities and NaN out of the project.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  const core::Time t = ctx_.time().currentTime();
  const auto ref = [&](const char* key) {
    return core::PropertyRef{ctx_.activeComp(), trackDrag_.layer, trackDrag_.effect, key};
  };
  if (dragMode_ == kDragTrackResize) {
    // The box grows evenly about its centre, so the size is twice the distance along each axis,
    // divided by the scale because the property is stored unscaled. At scale 2, a pointer 60 away
    // gives size 60. The smallest size is 8.
    const double s = std::max(trackDrag_.scale, 0.001);
    const double a = trackDrag_.angle * std::numbers::pi / 180;
    const double dx = p.x - trackDrag_.centre.x, dy = p.y - trackDrag_.centre.y;
    const core::Vec2 size{std::max(2 * std::fabs(dx * std::cos(a) + dy * std::sin(a)) / s, 8.0),
                          std::max(2 * std::fabs(dy * std::cos(a) - dx * std::sin(a)) / s, 8.0)};
    ctx_.doc().setValue(ref("tracker.size"), size, t);
    return;
  }
  const core::Vec2 centre{p.x + trackGrabOffset_[0], p.y + trackGrabOffset_[1]};
  ctx_.doc().setValue(ref("tracker.center"), centre, t);
  // trackerBox prefers a tracked sample to the centre property, so on such a frame the sample must
  // change too, or the box would spring back.
  if (!trackDrag_.tracked || trackDrag_.frame < 0) return;
  // The tracked point of this frame follows the box.
  core::TrackData data = core::decodeTrackData(trackDrag_.data);
  // The frame can lie past the end of the decoded samples; then just the property has changed.
  if (trackDrag_.frame >= static_cast<std::int64_t>(data.samples.size())) return;
  core::TrackSample& sample = data.samples[std::size_t(trackDrag_.frame)];
  sample.x = centre.x;
  sample.y = centre.y;
  // The data was decoded from the copy made at the press, so every move rewrites this one sample
  // and leaves the others as they were.
  ctx_.doc().setValue(ref("tracker.data"), core::encodeTrackData(data), t);
}

void ViewerPanel::paintTrackerBox(ui::Painter& painter, const core::SceneFrame& scene) {
  const TrackerBox b = trackerBox();
  if (!b.valid) return;
  const std::optional<LayerView> view = layerToView(scene, b.layer);
  if (!view) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  int saved = -1;
  // A box that is not being edited goes into a layer drawn at 35 percent, so its overlapping
  // strokes fade as one picture. saved stays -1 when no layer was opened.
  if (!b.editTarget) {
    gfx::Paint fade;
    fade.color = {1, 1, 1, 0.35f};
    saved = canvas.saveLayer(nullptr, &fade);
  }
  // The right-hand matrix acts first: stabilisation in layer pixels, then the layer's map to the
  // view.
  const core::Mat3 m = view->layerToView * stabilisationMatrix(b.stabilisation);
  if (!b.stabilised) {
    const core::TrackData data = core::decodeTrackData(b.data);
    gfx::Path track;
    bool joined = false;
    for (const core::TrackSample& s : data.samples) {
      // An untracked sample breaks the line: tracked frames on both sides of a gap are not joined
      // across it.
      if (!s.tracked) {
        joined = false;
        continue;
      }
      const gfx::Point at = mapToWindow(m, {s.x, s.y});
      if (joined)
        track.lineTo(at);
      else
        track.moveTo(at);
      joined = true;
    }
    canvas.drawPath(track, strokePaint((accent & 0x00ffffffu) | 0xa0000000u, 1.5f));
  }
  const auto outline = [&](const std::array<core::Vec2, 4>& corners) {
    gfx::Path path;
    path.moveTo(mapToWindow(m, corners[0]));
    for (int i = 1; i < 4; ++i)
      path.lineTo(mapToWindow(m, corners[std::size_t(i)]));
    path.close();
    return path;
  };
  // The search area is the same box with the search distance as margin, drawn thin and pale
  // beneath it.
  canvas.drawPath(outline(boxCorners(b, b.search)), strokePaint(0x60ffffff, 1));
  const std::array<core::Vec2, 4> corners = boxCorners(b, 0);
  const gfx::Path box = outline(corners);
  // A wider dark line under the coloured one keeps the box visible on a bright picture.
  canvas.drawPath(box, strokePaint(0xb0000000, 3));
  canvas.drawPath(box, strokePaint(b.tracked ? accent : 0xffffffffu, 1.5f));
  // The handles keep their size at any zoom and are left out when stabilised, since
  // pressTrackerBox takes no press then.
  if (!b.stabilised)
    for (const core::Vec2& c : corners) {
      const gfx::Point at = mapToWindow(m, c);
      const gfx::Rect square{at.x - 4, at.y - 4, at.x + 4, at.y + 4};
      painter.fillRect(square, 0xffffffff);
      canvas.drawRect(square, strokePaint(accent, 1.5f));
    }
  const gfx::Point centre = mapToWindow(m, b.centre);
  painter.fillCircle(centre.x, centre.y, 2.5f, b.tracked ? accent : 0xffffffffu);
  // Has to follow the last drawing call, because it closes the faded layer.
  if (saved >= 0) canvas.restoreToCount(saved);
}

// An eighth of the longer side, rounded to a multiple of 50 and never below 50. 1920 by 1080 gives
// 240, 4.8 steps, so 250; a side of 100 rounds to 0 and gets 50.
double ViewerPanel::gridStep(int width, int height) {
  const double k = std::round(std::max(width, height) * 0.125 / 50);
  return std::max(50.0, 50 * k);
}

// One call draws either the grid or the cameras, never both, so a caller can place other painting
// between the two.
void ViewerPanel::paint3DGuides(ui::Painter& painter, const core::SceneFrame& scene, bool grid) {
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!ctx_.viewOptions().threeDWorkspace() || !comp) return;
  gfx::Canvas& canvas = painter.canvas();
  const core::Affine2D toView = sceneToView();
  const double w = comp->width, h = comp->height;
  if (grid) {
    // The ground is the plane at half the picture's height, with 16 steps to each side of the
    // middle: a step of 250 reaches 4000 either way. The two centre lines are brighter.
    const double c = gridStep(comp->width, comp->height);
    for (int i = -16; i <= 16; ++i) {
      const std::uint32_t argb = i == 0 ? 0x66ffffffu : 0x22ffffffu;
      drawWorldLine(canvas, scene.camera, toView, {w / 2 + i * c, h / 2, -16 * c},
                    {w / 2 + i * c, h / 2, 16 * c}, argb, 1);
      drawWorldLine(canvas, scene.camera, toView, {w / 2 - 16 * c, h / 2, i * c},
                    {w / 2 + 16 * c, h / 2, i * c}, argb, 1);
    }
    return;
  }
  const core::Time t = ctx_.time().currentTime();
  for (const core::Layer& layer : comp->layers) {
    // The out time is exclusive, so a camera that ends where the next one begins is not drawn on
    // that frame.
    if (layer.kind != core::LayerKind::Camera || !layer.visible ||
        !(layer.in <= t && t < layer.out))
      continue;
    const core::Mat4 world = core::layerMatrix(ctx_.doc().project, ctx_.activeComp(), layer.id, t);
    const core::Value zoomValue = ownValue(ctx_, {ctx_.activeComp(), layer.id, 0, "camera.zoom"});
    const auto* zoomNumber = std::get_if<double>(&zoomValue);
    const double z = zoomNumber ? *zoomNumber : core::defaultCameraZoom(*comp);
    const std::uint32_t colour =
        ctx_.selecting().isLayerSelected(layer.id) ? ui::theme().accent : 0xccececefu;
    const auto at = [&](double x, double y, double d) { return transformPoint(world, {x, y, d}); };
    const core::Vec3 eye = at(0, 0, 0);
    // At a depth equal to the zoom, project leaves sizes unchanged, so a rectangle of the
    // picture's size at distance z shows exactly what the camera frames.
    const core::Vec3 plane[4] = {at(-w / 2, -h / 2, z), at(w / 2, -h / 2, z), at(w / 2, h / 2, z),
                                 at(-w / 2, h / 2, z)};
    // The small rectangle behind the eye grows with the zoom but not below 20. For z = 1000, l is
    // 40, which makes it 80 by 56 at 64 units behind.
    const double l = std::max(20.0, 0.04 * z);
    const core::Vec3 body[4] = {at(-l, -0.7 * l, -1.6 * l), at(l, -0.7 * l, -1.6 * l),
                                at(l, 0.7 * l, -1.6 * l), at(-l, 0.7 * l, -1.6 * l)};
    for (int i = 0; i < 4; ++i) {
      drawWorldLine(canvas, scene.camera, toView, eye, plane[i], colour, 1);
      // The remainder joins the last corner to the first.
      drawWorldLine(canvas, scene.camera, toView, plane[i], plane[(i + 1) % 4], colour, 1);
      drawWorldLine(canvas, scene.camera, toView, body[i], body[(i + 1) % 4], colour, 1.5f);
    }
  }
}

} // namespace tarn::app
