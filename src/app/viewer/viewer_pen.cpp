// The pen: clicks place corners, drags pull symmetric tangents, a click on
// the first point closes. Finishing makes a polyline layer, or writes the
// path of the mask being drawn as one "Draw Mask" step.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>

namespace tarn::app {

namespace {

// Measured in window units, not composition units, so the closing target keeps its size on screen
// at every zoom. The click test and the painted hint share it and therefore agree.
constexpr double kCloseReach = 7;

core::Vec2 mapAffine(const core::Affine2D& m, core::Vec2 p) {
  return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

} // namespace

// With fewer than two points the closing test is skipped, so a click on a lone first point adds a
// second vertex there. The press that closes adds no vertex.
bool ViewerPanel::pressPen(const ui::MouseEvent& e) {
  // Vertices are kept in composition space, so panning or zooming between clicks does not shift
  // the path.
  const core::Vec2 c = mapAffine(compToView().inverse(), {e.x, e.y});
  if (penPoints_.size() >= 2) {
    const core::Vec2 first = mapAffine(compToView(), {penPoints_[0].x, penPoints_[0].y});
    if (std::hypot(first.x - e.x, first.y - e.y) <= kCloseReach) {
      finishPen(true);
      return true;
    }
  }
  core::PathVertex v;
  v.x = c.x;
  v.y = c.y;
  penPoints_.push_back(v);
  // dragPen measures from penHover_, so starting it on the new vertex gives a zero offset until
  // the pointer moves.
  penHover_ = c;
  dragMode_ = kDragPen;
  // Losing focus ends the path through onFocus, so the panel must hold focus while points are
  // placed.
  focus();
  return true;
}

void ViewerPanel::dragPen() {
  if (penPoints_.empty()) return;
  core::PathVertex& last = penPoints_.back();
  const double dx = penHover_.x - last.x, dy = penHover_.y - last.y;
  // A small wobble while clicking keeps the point a corner.
  if (std::hypot(dx, dy) * zoom_ <= 2) return;
  // Tangents are offsets from their vertex. A vertex at (100, 50) with the pointer at (130, 40)
  // gets out (30, -10) and in (-30, 10).
  last.outX = dx;
  last.outY = dy;
  last.inX = -dx;
  last.inY = -dy;
}

// While a mask is being drawn the closed argument is ignored, because commitMaskDrawing closes its
// path itself. Otherwise fewer than two points make no layer and are just discarded.
void ViewerPanel::finishPen(bool closed) {
  if (ctx_.viewerTools().maskDrawEffect() != 0 && ctx_.viewerTools().maskDrawLayer() != 0) {
    commitMaskDrawing();
    return;
  }
  if (penPoints_.size() >= 2) {
    core::Path path;
    path.vertices = penPoints_;
    path.closed = closed;
    if (ctx_.viewerTools().polyline3D())
      ctx_.layers().addPolyline3D(path);
    else
      ctx_.layers().addPolyline(path);
    // The 3D choice holds for one path; the next one is flat unless it is set again.
    ctx_.viewerTools().setPolyline3D(false);
    // The new layer's id is read back from the selection, so this must follow the add call and
    // relies on that call leaving the layer selected.
    pathLayer_ = ctx_.selection().selectedLayer();
    selectedPathPoints_.clear();
    selectedPathPoint_ = -1;
    ctx_.viewerTools().setTool(0);
    ctx_.viewerTools().setPathEditLayer(ctx_.selection().selectedLayer());
  }
  penPoints_.clear();
  if (dragMode_ == kDragPen) dragMode_ = kDragNone;
}

void ViewerPanel::commitMaskDrawing() {
  // Both ids are copied first, because they are still needed after the checks and before
  // endMaskDrawing ends the mode.
  const core::ObjectId layer = ctx_.viewerTools().maskDrawLayer(),
                       effect = ctx_.viewerTools().maskDrawEffect();
  if (penPoints_.size() < 3) {
    ctx_.status().setStatus("A mask needs three points or more");
  } else {
    // The drawn points are in composition space while the mask path is stored in layer space, so
    // the layer's matrix in the current scene has to be found and inverted.
    const core::SceneFrame scene = viewScene();
    const core::SceneLayer* shown = nullptr;
    for (const core::SceneLayer& l : scene.layers)
      if (l.id == layer) shown = &l;
    const std::optional<core::Mat3> inverse = shown ? invertLayerMap(shown->matrix) : std::nullopt;
    if (!shown) {
      ctx_.status().setStatus(
          "The masked layer is not in the picture at this time: the mask was not drawn");
    } else if (!inverse) {
      ctx_.status().setStatus(kScaledToNothing);
    } else {
      core::Path path;
      path.closed = true;
      for (const core::PathVertex& p : penPoints_) {
        const core::Vec2 at = inverse->map({p.x, p.y});
        core::PathVertex v;
        v.x = at.x;
        v.y = at.y;
        if (p.inX != 0 || p.inY != 0) {
          // A tangent is an offset, so its end point is mapped and the mapped vertex subtracted;
          // mapping the offset alone would add the translation. If the inverse halves and then
          // shifts x by -10, vertex (100, 40) goes to (40, 20), the end (120, 40) to (50, 20), and
          // the offset becomes (10, 0).
          const core::Vec2 end = inverse->map({p.x + p.inX, p.y + p.inY});
          v.inX = end.x - at.x;
          v.inY = end.y - at.y;
        }
        if (p.outX != 0 || p.outY != 0) {
          const core::Vec2 end = inverse->map({p.x + p.outX, p.y + p.outY});
          v.outX = end.x - at.x;
          v.outY = end.y - at.y;
        }
        path.vertices.push_back(v);
      }
      ctx_.doc().beginUndoGroup("Draw Mask");
      ctx_.doc().setValue({ctx_.activeComp(), layer, effect, "polyMask.path"}, std::move(path),
                          ctx_.time().currentTime());
      ctx_.doc().endUndoGroup();
      ctx_.viewerTools().setPathEditEffect(effect);
      ctx_.viewerTools().setPathEditLayer(layer);
      ctx_.status().setStatus("Mask drawn - drag its points to change it (Esc: done)");
    }
  }
  // Reached on failure as well as success: the mode ends and the points are dropped, so a refused
  // mask has to be drawn again.
  ctx_.viewerToolCommands().endMaskDrawing();
  penPoints_.clear();
  if (dragMode_ == kDragPen) dragMode_ = kDragNone;
  if (ctx_.viewerTools().tool() == 7) ctx_.viewerTools().setTool(0);
}

// An unfinished path is kept as an open one when focus goes elsewhere. The empty check makes a
// focus loss after finishing do nothing.
void ViewerPanel::onFocus(bool gained) {
  if (!gained && !penPoints_.empty()) finishPen(false);
}

void ViewerPanel::paintPen(ui::Painter& painter) {
  if (penPoints_.empty()) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  const core::Mat3 m = affineToMat3(compToView());
  core::Path placed;
  placed.vertices = penPoints_;
  canvas.drawPath(pathToSkPath(placed, m), strokePaint(accent, 1.5f));
  const core::PathVertex& first = penPoints_.front();
  const core::PathVertex& last = penPoints_.back();
  const gfx::Point firstAt = mapToWindow(m, {first.x, first.y});
  const gfx::Point hoverAt = mapToWindow(m, penHover_);
  // Same test as in pressPen, so the preview snaps shut exactly where a click would close.
  const bool closing = penPoints_.size() >= 2 &&
                       std::hypot(firstAt.x - hoverAt.x, firstAt.y - hoverAt.y) <= kCloseReach;
  // During a drag the pointer shapes the last tangent, so no preview of a next segment is drawn.
  if (dragMode_ != kDragPen) {
    gfx::Path band;
    band.moveTo(mapToWindow(m, {last.x, last.y}));
    const gfx::Point c1 = mapToWindow(m, {last.x + last.outX, last.y + last.outY});
    // The closing preview uses the last out tangent and the first in tangent, as the real closing
    // segment will. Otherwise the second control point sits on the pointer, since the next vertex
    // has no tangent yet.
    if (closing)
      band.cubicTo(c1, mapToWindow(m, {first.x + first.inX, first.y + first.inY}), firstAt);
    else
      band.cubicTo(c1, hoverAt, hoverAt);
    // Only the alpha byte is replaced: 0xff336699 becomes 0x80336699, about half opaque.
    canvas.drawPath(band, strokePaint((accent & 0x00ffffffu) | 0x80000000u, 1));
  }
  const gfx::Point lastAt = mapToWindow(m, {last.x, last.y});
  if (last.inX != 0 || last.inY != 0 || last.outX != 0 || last.outY != 0) {
    drawTangentHandle(canvas, lastAt, mapToWindow(m, {last.x + last.inX, last.y + last.inY}));
    drawTangentHandle(canvas, lastAt, mapToWindow(m, {last.x + last.outX, last.y + last.outY}));
  }
  for (std::size_t i = 0; i < penPoints_.size(); ++i) {
    const core::PathVertex& v = penPoints_[i];
    drawVertexHandle(canvas, mapToWindow(m, {v.x, v.y}), i + 1 == penPoints_.size(),
                     i == 0 && closing);
  }
}

} // namespace tarn::app
