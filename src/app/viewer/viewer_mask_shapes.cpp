// Rectangle and ellipse masks on the picture: every one outlined, the edit
// target's eight handles resizing it as one "Change Mask" step, and the
// outlines of path masks not being edited.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "core/model/path_geometry.h"
#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>
#include <numbers>

namespace tarn::app {

namespace {

// In window pixels, so handles are equally easy to grab at any zoom.
constexpr double kHandleReach = 7;
// Corners first, then edge middles. A zero marks the axis that a handle leaves alone;
// dragMaskHandle relies on this as well as maskHandlePoint.
constexpr int kHandleSign[8][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                   {0, -1},  {1, 0},  {0, 1}, {-1, 0}};

std::optional<core::Vec2> pointOf(const core::Property* p, core::Time t) {
  if (!p) return std::nullopt;
  const core::Value v = p->keyframeValueAt(t);
  if (const auto* point = std::get_if<core::Vec2>(&v)) return *point;
  return std::nullopt;
}

// The outline as 73 points around the shape in layer pixels.
std::vector<core::Vec2> outline(const ViewerPanel::MaskShape& s) {
  std::vector<core::Vec2> out;
  out.reserve(73);
  // A negative size is drawn like the positive one.
  const double hw = std::fabs(s.size.x) / 2, hh = std::fabs(s.size.y) / 2;
  const double r = s.isCircle ? 0 : core::cornerRadius(s.roundness, s.size);
  constexpr int kCornerSign[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  // Steps of 5 degrees; the last point, at 360, falls on the first again.
  for (int i = 0; i <= 72; ++i) {
    const double a = i * 2 * std::numbers::pi / 72;
    if (s.isCircle) {
      out.push_back({s.centre.x + std::cos(a) * hw, s.centre.y + std::sin(a) * hh});
      continue;
    }
    // Each 18 steps belong to one corner, and the min keeps step 72 in the last one. A 100 by 60
    // mask with radius 10 has its corner centres 40 and 20 from the middle; with radius 0 all
    // points of a quarter fall on the corner itself.
    const int q = std::min(i / 18, 3);
    const double ccx = s.centre.x + kCornerSign[q][0] * (hw - r);
    const double ccy = s.centre.y + kCornerSign[q][1] * (hh - r);
    out.push_back({ccx + r * std::cos(a), ccy + r * std::sin(a)});
  }
  return out;
}

} // namespace

// Lists the enabled rectangle and ellipse masks of the selected layer with their values at the
// current time. It is built anew on each call, so painting and hit testing follow the document
// during a drag.
std::vector<ViewerPanel::MaskShape> ViewerPanel::maskShapes() const {
  std::vector<MaskShape> out;
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer) return out;
  const core::Time t = ctx_.time().currentTime();
  for (const core::EffectInstance& e : layer->effects) {
    if (!e.enabled) continue;
    const bool circle = e.effect == "tarn.circleMask";
    if (!circle && e.effect != "tarn.rectMask") continue;
    const std::string prefix = circle ? "circleMask." : "rectMask.";
    MaskShape s;
    s.effect = e.id;
    s.isCircle = circle;
    s.centreRef = {ctx_.activeComp(), layer->id, e.id, prefix + "center"};
    s.sizeRef = {ctx_.activeComp(), layer->id, e.id, prefix + "size"};
    const std::optional<core::Vec2> centre =
        pointOf(ctx_.doc().project.findProperty(s.centreRef), t);
    const std::optional<core::Vec2> size = pointOf(ctx_.doc().project.findProperty(s.sizeRef), t);
    // A mask whose centre or size is not a point has nothing to show.
    if (!centre || !size) continue;
    s.centre = *centre;
    s.size = *size;
    // Other kinds of value than the catalogue's count as their defaults.
    if (!circle)
      if (const core::Property* p = ctx_.doc().project.findProperty(
              {ctx_.activeComp(), layer->id, e.id, "rectMask.roundness"})) {
        const core::Value v = p->keyframeValueAt(t);
        if (const auto* n = std::get_if<double>(&v)) s.roundness = *n;
      }
    if (const core::Property* p = ctx_.doc().project.findProperty(
            {ctx_.activeComp(), layer->id, e.id, prefix + "sizeLinked"})) {
      const core::Value v = p->keyframeValueAt(t);
      if (const auto* b = std::get_if<bool>(&v)) s.sizeLinked = *b;
    }
    s.isEditTarget = ctx_.viewerToolCommands().isEditTarget(e.id);
    out.push_back(std::move(s));
  }
  return out;
}

// With centre (100, 50) and size (40, 20), handle 2 is at (120, 60) and handle 5 at (120, 50). An
// index out of range is clamped to the nearest handle.
core::Vec2 ViewerPanel::maskHandlePoint(const MaskShape& shape, int handle) {
  const int i = std::clamp(handle, 0, 7);
  return {shape.centre.x + kHandleSign[i][0] * std::fabs(shape.size.x) / 2,
          shape.centre.y + kHandleSign[i][1] * std::fabs(shape.size.y) / 2};
}

int ViewerPanel::hitMaskHandle(const MaskShape& shape, const core::Mat3& layerToView,
                               gfx::Point p) {
  // The first handle within reach wins, so on a very small mask the corners are preferred to the
  // edges.
  for (int i = 0; i < 8; ++i) {
    const core::Vec2 w = layerToView.map(maskHandlePoint(shape, i));
    if (std::hypot(w.x - p.x, w.y - p.y) <= kHandleReach) return i;
  }
  return -1;
}

// Starts a resize when the press lands on a handle of the edit target. False passes the press on
// to the next tool in the select chain.
bool ViewerPanel::pressMaskHandle(const ui::MouseEvent& e) {
  if (ctx_.selection().selectedLayer() == 0 || ctx_.viewOptions().threeDWorkspace()) return false;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return false;
  for (const MaskShape& shape : maskShapes()) {
    if (!shape.isEditTarget) continue;
    const int handle = hitMaskHandle(shape, view->layerToView, {e.x, e.y});
    if (handle < 0) continue;
    // Without an inverse the pointer cannot be mapped back to the layer, so the drag is refused.
    // The press is still used up, so that nothing behind the handle reacts.
    if (!invertLayerMap(view->layerToView)) {
      ctx_.status().setStatus(kScaledToNothing);
      return true;
    }
    // A copy of the shape as it was at the press. dragMaskHandle computes each move from it, so
    // rounding and switching modifiers do not build up.
    maskDrag_ = shape;
    maskDragHandle_ = handle;
    // Opened only after the checks, so a refused press leaves no group open.
    ctx_.doc().beginUndoGroup("Change Mask");
    dragMode_ = kDragMaskHandle;
    return true;
  }
  return false;
}

// Works in layer pixels: the pointer goes back through the layer's map, then width and height are
// found separately and at last tied together if the proportions must hold.
void ViewerPanel::dragMaskHandle(const ui::MouseEvent& e) {
  const core::SceneFrame viewed = viewScene();
  const std::optional<LayerView> view = layerToView(viewed, maskDrag_.sizeRef.layer);
  if (!view || maskDragHandle_ < 0 || maskDragHandle_ > 7) return;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return;
  const core::Vec2 p = fromView->map({e.x, e.y});
  const bool alt = (e.mods & ui::kModAlt) != 0, shift = (e.mods & ui::kModShift) != 0;
  const int sx = kHandleSign[maskDragHandle_][0], sy = kHandleSign[maskDragHandle_][1];
  const double w0 = std::fabs(maskDrag_.size.x), h0 = std::fabs(maskDrag_.size.y);
  double cx = maskDrag_.centre.x, cy = maskDrag_.centre.y, w = w0, h = h0;
  // Without Alt the opposite edge stays where it was; with Alt the centre.
  if (sx != 0) {
    if (alt) {
      w = 2 * std::fabs(p.x - cx);
    } else {
      // For centre 100, width 40 and the right handle the fixed edge is 80. A pointer at 150 gives
      // width 70 and centre 115; at 60, past the edge, it gives width 20 and centre 70, so the
      // size does not turn negative.
      const double edge = cx - sx * w0 / 2;
      w = std::fabs(p.x - edge);
      cx = (edge + p.x) / 2;
    }
  }
  if (sy != 0) {
    if (alt) {
      h = 2 * std::fabs(p.y - cy);
    } else {
      const double edge = cy - sy * h0 / 2;
      h = std::fabs(p.y - edge);
      cy = (edge + p.y) / 2;
    }
  }
  // A mask with no width or height has no proportions to keep, and the divisions below would be by
  // zero, so it is resized freely.
  const bool corner = sx != 0 && sy != 0, sized = w0 != 0 && h0 != 0;
  if ((shift || maskDrag_.sizeLinked) && corner && sized) {
    // The larger factor wins: 40 by 20 dragged to 60 by 50 gives factors 1.5 and 2.5, so the
    // result is 100 by 50.
    const double k = std::max(w / w0, h / h0);
    w = w0 * k;
    h = h0 * k;
    if (!alt) {
      // The size has changed since the centre was found, so the centre is placed again from the
      // fixed corner.
      cx = maskDrag_.centre.x - sx * w0 / 2 + sx * w / 2;
      cy = maskDrag_.centre.y - sy * h0 / 2 + sy * h / 2;
    }
  } else if (maskDrag_.sizeLinked && !corner && sized) {
    // An edge handle on a linked size carries the other side along: 40 by 20 widened to 60 becomes
    // 30 high. The centre on that other axis stays, so it grows both ways. Shift alone has no
    // effect on an edge.
    if (sx != 0)
      h = w * h0 / w0;
    else
      w = w0 * h / h0;
  }
  // A projective map can send the pointer to infinity; such a move is dropped and the last good
  // values stay.
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  const core::Time t = ctx_.time().currentTime();
  ctx_.doc().setValue(maskDrag_.sizeRef, core::Vec2{w, h}, t);
  ctx_.doc().setValue(maskDrag_.centreRef, core::Vec2{cx, cy}, t);
}

// Outlines are mapped to the window point by point before stroking, so the line keeps its width
// under any layer scale or perspective.
void ViewerPanel::paintMaskShapes(ui::Painter& painter, const core::SceneFrame& scene) {
  if (ctx_.selection().selectedLayer() == 0) return;
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  const core::Mat3& m = view->layerToView;
  for (const MaskShape& shape : maskShapes()) {
    gfx::Path path;
    const std::vector<core::Vec2> points = outline(shape);
    path.moveTo(mapToWindow(m, points[0]));
    for (std::size_t i = 1; i < points.size(); ++i)
      path.lineTo(mapToWindow(m, points[i]));
    path.close();
    int saved = -1;
    if (!shape.isEditTarget) {
      gfx::Paint fade;
      fade.color = {1, 1, 1, 0.35f};
      // Fades the outline as a group, and saved remembers the level to return to. It stays -1 for
      // the edit target, which opens no layer and so must not restore one.
      saved = canvas.saveLayer(nullptr, &fade);
    }
    canvas.drawPath(path, strokePaint(accent, 1.25f));
    if (shape.isEditTarget && ctx_.viewerTools().tool() == 0)
      for (int i = 0; i < 8; ++i) {
        // The handle being dragged is filled with the accent. The effect is compared too, as the
        // index alone would match on another mask.
        const bool dragged = dragMode_ == kDragMaskHandle && maskDrag_.effect == shape.effect &&
                             maskDragHandle_ == i;
        drawVertexHandle(canvas, mapToWindow(m, maskHandlePoint(shape, i)), dragged);
      }
    if (saved >= 0) canvas.restoreToCount(saved);
  }
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  // Shape and Polyline3D layers stop here, so their path masks get no outline from this method.
  if (!layer || layer->kind == core::LayerKind::Shape || layer->kind == core::LayerKind::Polyline3D)
    return;
  const core::Time t = ctx_.time().currentTime();
  const core::ObjectId edited = pathBeingEdited().effect;
  for (const core::EffectInstance& e : layer->effects) {
    if (!e.enabled || e.effect != "tarn.polyMask" || e.id == edited) continue;
    const core::Property* p =
        ctx_.doc().project.findProperty({ctx_.activeComp(), layer->id, e.id, "polyMask.path"});
    if (!p) continue;
    const core::Value v = p->keyframeValueAt(t);
    const auto* path = std::get_if<core::Path>(&v);
    if (!path || path->vertices.empty()) continue;
    // Keeps the accent's colour and replaces its alpha: 0xff3366cc becomes 0x903366cc, a little
    // over half opaque.
    canvas.drawPath(pathToSkPath(*path, m), strokePaint((accent & 0x00ffffffu) | 0x90000000u, 1));
  }
}

} // namespace tarn::app
