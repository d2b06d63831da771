// Editing the points of a polyline layer's path or a path mask on the
// picture: picking points and tangent ends, dragging them as one "Edit Path"
// step, the point marquee, smoothing and deleting points, and the drawing of
// the edited path.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "app/state/commands.h"
#include "core/model/path_geometry.h"
#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// Measured in window points after mapping, so a handle is as easy to hit at any zoom; a pointer
// exactly 6 away still counts.
constexpr double kPointReach = 6;

// Gives nothing both for a null property and for a value that is not a path, so callers pass
// editedPathProperty() straight in and test one result.
std::optional<core::Path> pathOf(const core::Property* p, core::Time t) {
  if (!p) return std::nullopt;
  core::Value v = p->keyframeValueAt(t);
  if (auto* path = std::get_if<core::Path>(&v)) return std::move(*path);
  return std::nullopt;
}

double length(double x, double y) {
  return std::hypot(x, y);
}

// Zero for a layer scaled to nothing along some axis.
double linearDeterminant(const core::Mat4& f) {
  // The determinant of the 3x3 part alone: the translation entries are left out because they do
  // not affect whether the matrix can be inverted. A scale of 2, 3 and 0 gives 0, which
  // pointerInDepth refuses.
  const auto& a = f.m;
  return a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
         a[2] * (a[4] * a[9] - a[5] * a[8]);
}

} // namespace

gfx::Point ViewerPanel::LayerSpace::toView(double x, double y, double depth) const {
  // Depth 0 takes the layer's plane map, as in planeAt, and so does a point the camera cannot
  // project, which is why the inner test falls through instead of returning. A projected point is
  // in picture pixels and still needs compToView to reach the window.
  if (hasDepth && depth != 0)
    if (const std::optional<core::Vec2> seen =
            projectToPicture(camera, applyPoint(world, {x, y, depth})))
      return mapToWindow(affineToMat3(compToView), *seen);
  return mapToWindow(layerToView, {x, y});
}

// Where toView maps a single point, this yields a whole map that can be inverted, which
// pressPathPoint needs to bring the pointer back into layer coordinates. The right-hand factor
// applies first: layer point to picture, then picture to window.
core::Mat3 ViewerPanel::LayerSpace::planeAt(double depth) const {
  if (!hasDepth || depth == 0) return layerToView;
  return affineToMat3(compToView) * camera.planeHomography(atDepth(world, depth));
}

std::optional<ViewerPanel::LayerSpace> ViewerPanel::layerSpace(const core::SceneFrame& scene,
                                                               core::ObjectId layerId) const {
  // The view points into the scene, but everything stored in the result is copied, so a LayerSpace
  // may outlive the scene. pressPathPoint relies on this when it keeps one in pathSpace_ for the
  // whole drag.
  const std::optional<LayerView> view = layerToView(scene, layerId);
  if (!view) return std::nullopt;
  LayerSpace space;
  space.layerToView = view->layerToView;
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), layerId);
  // Both must hold: the document's layer is a Polyline 3D and the evaluated layer is
  // three-dimensional. Otherwise vertex depths are ignored and all points use the plane's map.
  space.hasDepth = layer && layer->kind == core::LayerKind::Polyline3D && view->layer->threeD;
  space.world = view->layer->world;
  space.camera = scene.camera;
  space.compToView = sceneToView();
  return space;
}

core::PropertyRef ViewerPanel::editedPathRef(core::ObjectId layerId) const {
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), layerId);
  if (!layer) return {};
  const EditTargetKey target = ctx_.viewerToolCommands().editTarget(layerId);
  // Effect id 0 in the reference stands for the layer's own path; isSmoothShapePath and
  // pressEditChip tell it from a mask's path by that.
  if (target.kind == 1 &&
      (layer->kind == core::LayerKind::Shape || layer->kind == core::LayerKind::Polyline3D))
    return {ctx_.activeComp(), layerId, 0, "shape.path"};
  if (target.kind != 3) return {};
  const core::EffectInstance* effect = layer->findEffect(target.effect);
  // The mask being drawn anew shows the pen's points, not its old path.
  if (!effect || !effect->enabled || effect->effect != "tarn.polyMask" ||
      effect->id == ctx_.viewerTools().maskDrawEffect())
    return {};
  return {ctx_.activeComp(), layerId, effect->id, "polyMask.path"};
}

// Worked out afresh on each call instead of being stored, so a change of selection, tool or edit
// target takes effect at once. Callers must check for an empty match before writing through the
// reference.
core::PropertyRef ViewerPanel::pathBeingEdited() const {
  if (ctx_.viewerTools().pathEditLayer() == 0 ||
      ctx_.viewerTools().pathEditLayer() != ctx_.selection().selectedLayer() ||
      ctx_.viewerTools().tool() != 0 ||
      !ctx_.viewerToolCommands().editsPath(ctx_.selection().selectedLayer()))
    return {};
  return editedPathRef(ctx_.selection().selectedLayer());
}

const core::Property* ViewerPanel::editedPathProperty() const {
  const core::PropertyRef ref = pathBeingEdited();
  return ref.match.empty() ? nullptr : ctx_.doc().project.findProperty(ref);
}

bool ViewerPanel::isSmoothShapePath() const {
  const core::PropertyRef ref = pathBeingEdited();
  // A path mask has a non-zero effect id, so it keeps its stored tangents whatever the layer's
  // smooth switch says.
  if (ref.match != "shape.path" || ref.effect != 0) return false;
  const core::Property* smooth =
      ctx_.doc().project.findProperty({ref.comp, ref.layer, 0, "shape.smooth"});
  if (!smooth) return false;
  const core::Value v = smooth->keyframeValueAt(ctx_.time().currentTime());
  const bool* on = std::get_if<bool>(&v);
  return on && *on;
}

ViewerPanel::PathHit ViewerPanel::hitPathPoint(gfx::Point p) const {
  PathHit none;
  if (ctx_.viewerTools().tool() != 0) return none;
  const std::optional<core::Path> path = pathOf(editedPathProperty(), ctx_.time().currentTime());
  if (!path) return none;
  const core::SceneFrame viewed = viewScene();
  const std::optional<LayerSpace> space = layerSpace(viewed, ctx_.selection().selectedLayer());
  if (!space) return none;
  // Tangent ends lie in their vertex's plane.
  const auto near = [&](double x, double y, double depth) {
    const gfx::Point w = space->toView(x, y, depth);
    return std::hypot(w.x - p.x, w.y - p.y) <= kPointReach;
  };
  // Vertices are tested before any tangent end, so a short tangent cannot hide the vertex it
  // belongs to. The search runs from the last index down because paintEditedPath draws in rising
  // order: of two overlapping handles, the one on top wins.
  const auto& v = path->vertices;
  for (int i = static_cast<int>(v.size()) - 1; i >= 0; --i) {
    const core::PathVertex& a = v[std::size_t(i)];
    if (near(a.x, a.y, a.z)) return {i, 0};
  }
  // A smoothed path is drawn with computed tangents and without tangent handles, so there is
  // nothing more to grab.
  if (isSmoothShapePath()) return none;
  for (int i = static_cast<int>(v.size()) - 1; i >= 0; --i) {
    const core::PathVertex& a = v[std::size_t(i)];
    // Tangents are stored relative to their vertex, so the end is the sum of both. A zero tangent
    // is skipped as it has no handle, and where both ends are within reach the outgoing one is
    // taken.
    if ((a.outX != 0 || a.outY != 0) && near(a.x + a.outX, a.y + a.outY, a.z)) return {i, 2};
    if ((a.inX != 0 || a.inY != 0) && near(a.x + a.inX, a.y + a.inY, a.z)) return {i, 1};
  }
  return none;
}

// Returns true when the press is used up, which does not mean that a drag began: a Shift click and
// a layer that cannot be inverted both stop before the undo group is opened. Only a press that
// reaches the end sets kDragPath and must be followed by releasePathPoint.
bool ViewerPanel::pressPathPoint(const ui::MouseEvent& e) {
  const PathHit hit = hitPathPoint({e.x, e.y});
  if (hit.index < 0) return false;
  const std::optional<core::Path> path = pathOf(editedPathProperty(), ctx_.time().currentTime());
  const core::SceneFrame viewed = viewScene();
  const std::optional<LayerSpace> space = layerSpace(viewed, ctx_.selection().selectedLayer());
  if (!path || !space || hit.index >= static_cast<int>(path->vertices.size())) return false;
  // Selected points are bare indices that mean nothing on another layer's path, so they are
  // dropped when the layer changes.
  if (ctx_.selection().selectedLayer() != pathLayer_) selectedPathPoints_.clear();
  pathLayer_ = ctx_.selection().selectedLayer();
  selectedPathPoint_ = hit.index;
  focus();
  // Shift toggles the vertex and starts no drag. With points 1 and 4 selected, a Shift click on 4
  // leaves 1, and the next one brings 4 back.
  if ((e.mods & ui::kModShift) && hit.part == 0) {
    if (!selectedPathPoints_.erase(hit.index)) selectedPathPoints_.insert(hit.index);
    return true;
  }
  const core::PathVertex& vertex = path->vertices[std::size_t(hit.index)];
  // The plane at the vertex's own depth, so the pointer mapped back through it is in the same x
  // and y as the vertex.
  const core::Mat3 plane = space->planeAt(vertex.z);
  const std::optional<core::Mat3> fromView = invertLayerMap(plane);
  if (!fromView) {
    ctx_.status().setStatus(kScaledToNothing);
    return true;
  }
  // Pressing a point that is already selected keeps the selection, so the group can be dragged
  // together; pressing any other point replaces it.
  if (!selectedPathPoints_.count(hit.index)) selectedPathPoints_ = {hit.index};
  pathSelectionAtPress_ = hit.part == 0 ? selectedPathPoints_ : std::set<int>{hit.index};
  // Each drag step starts again from this copy and the press values below, so offsets do not add
  // up from one mouse move to the next.
  pathAtPress_ = *path;
  pathSpace_ = *space;
  pointMap_ = plane;
  // In the 3D view a Polyline 3D vertex moves in the plane facing the
  // camera, so it can be pulled into depth; Alt keeps it in its own plane.
  pointDrag3D_ = space->hasDepth && ctx_.viewOptions().threeDWorkspace() && hit.part == 0 &&
                 (e.mods & ui::kModAlt) == 0;
  pointAtPress_ = {vertex.x, vertex.y, vertex.z};
  // The distance is held at 1 or more, so a vertex at or behind the camera still gets a plane in
  // front of it to move in.
  pointDepth_ = std::max(1.0, cameraDepth(space->camera, applyPoint(space->world, pointAtPress_)));
  // std::max already turns a NaN into 1 because the comparison fails; this catches an infinite
  // distance.
  if (!std::isfinite(pointDepth_)) pointDepth_ = 1;
  pathDragPoint_ = hit.index;
  pathDragPart_ = hit.part;
  // A smoothed path has no stored tangents in use, so Alt does not break them there and the vertex
  // is moved as usual.
  pathBreakTangents_ = (e.mods & ui::kModAlt) != 0 && !isSmoothShapePath();
  pathMoved_ = false;
  pathPressPoint_ = fromView->map({e.x, e.y});
  // Stays open during the drag so that the values set by each step undo together; releasePathPoint
  // closes it.
  ctx_.doc().beginUndoGroup("Edit Path");
  dragMode_ = kDragPath;
  return true;
}

void ViewerPanel::dragPathPoint(const ui::MouseEvent& e) {
  const auto count = static_cast<int>(pathAtPress_.vertices.size());
  if (pathDragPoint_ < 0 || pathDragPoint_ >= count) return;
  // A plane seen edge on has no way back, but a drag in depth needs none.
  const std::optional<core::Mat3> fromView = invertLayerMap(pointMap_);
  core::Vec2 m;
  if (fromView) m = fromView->map({e.x, e.y});
  // Only the depth drag may go on without a way back through the plane. It applies to vertices
  // alone, never to tangent ends, so the unset m is not read in that case.
  if (!pointDrag3D_ && (!fromView || !std::isfinite(m.x) || !std::isfinite(m.y))) return;
  // Latches once the pointer is more than one window point away: a shift of (1, 0) is still a
  // click, (1, 1) is about 1.41 and a drag. Coming back to the start afterwards still writes the
  // value.
  if (std::hypot(e.x - pressPos_.x, e.y - pressPos_.y) > 1) pathMoved_ = true;
  core::Path next = pathAtPress_;
  core::PathVertex& v = next.vertices[std::size_t(pathDragPoint_)];
  const core::PathVertex& old = pathAtPress_.vertices[std::size_t(pathDragPoint_)];
  const double inLength = length(old.inX, old.inY), outLength = length(old.outX, old.outY);
  // Collinear and opposite tangents move together unless Alt broke them.
  const bool joined =
      !pathBreakTangents_ &&
      std::fabs(old.inX * old.outY - old.inY * old.outX) <= (inLength * outLength + 1e-12) * 1e-6 &&
      old.inX * old.outX + old.inY * old.outY < 0;
  if (pathDragPart_ == 1) {
    v.inX = m.x - v.x;
    v.inY = m.y - v.y;
    const double l = length(v.inX, v.inY);
    // The other tangent turns to stay opposite but keeps its own length: with in dragged to (0,
    // -5) and an out length of 20, out becomes (0, 20). The length checks avoid dividing by zero
    // when the handle is dropped on its vertex.
    if (joined && l >= 1e-9 && outLength >= 1e-9) {
      v.outX = -v.inX / l * outLength;
      v.outY = -v.inY / l * outLength;
    }
  } else if (pathDragPart_ == 2) {
    v.outX = m.x - v.x;
    v.outY = m.y - v.y;
    const double l = length(v.outX, v.outY);
    if (joined && l >= 1e-9 && inLength >= 1e-9) {
      v.inX = -v.outX / l * inLength;
      v.inY = -v.outY / l * inLength;
    }
  } else if (pointDrag3D_) {
    const std::optional<core::Vec3> at = pointerInDepth(e);
    if (!at) return;
    // Measured from the grabbed vertex, which therefore comes to lie under the pointer; the other
    // selected vertices shift by the same amount in the layer's own space, depth included.
    const double dx = at->x - pointAtPress_.x, dy = at->y - pointAtPress_.y,
                 dz = at->z - pointAtPress_.z;
    for (const int i : pathSelectionAtPress_) {
      if (i < 0 || i >= count) continue;
      const core::PathVertex& from = pathAtPress_.vertices[std::size_t(i)];
      core::PathVertex& to = next.vertices[std::size_t(i)];
      to.x = from.x + dx;
      to.y = from.y + dy;
      to.z = from.z + dz;
    }
  } else if (pathBreakTangents_) {
    // Alt pulls new symmetric tangents out of the vertex without moving it.
    v.outX = m.x - v.x;
    v.outY = m.y - v.y;
    v.inX = -v.outX;
    v.inY = -v.outY;
  } else {
    // Measured from the pressed spot, not the vertex, so a grab slightly off centre does not make
    // it jump. Pressed at (12, 8) and now at (15, 4), a vertex at (100, 50) goes to (103, 46); its
    // depth and tangents are kept.
    const double dx = m.x - pathPressPoint_.x, dy = m.y - pathPressPoint_.y;
    for (const int i : pathSelectionAtPress_) {
      if (i < 0 || i >= count) continue;
      next.vertices[std::size_t(i)].x = pathAtPress_.vertices[std::size_t(i)].x + dx;
      next.vertices[std::size_t(i)].y = pathAtPress_.vertices[std::size_t(i)].y + dy;
    }
  }
  // Until the pointer has really moved nothing is written, so a plain click selects a point
  // without touching the path.
  if (!pathMoved_) return;
  const core::PropertyRef ref = pathBeingEdited();
  if (!ref.match.empty()) ctx_.doc().setValue(ref, std::move(next), ctx_.time().currentTime());
}

// Runs the projection backwards: window to picture, picture to the world at the camera distance
// noted on the press, world to the layer's space. Keeping that distance fixed is what holds the
// vertex in a plane facing the camera.
std::optional<core::Vec3> ViewerPanel::pointerInDepth(const ui::MouseEvent& e) const {
  const core::Affine2D toPicture = pathSpace_.compToView.inverse();
  // With a view scale of 0.5 and an offset of 20, the inverse has a = 2 and e = -40, so window x
  // 120 becomes picture x 200.
  const core::Vec2 picture{toPicture.a * e.x + toPicture.c * e.y + toPicture.e,
                           toPicture.b * e.x + toPicture.d * e.y + toPicture.f};
  const core::Vec3 world = unprojectFromPicture(pathSpace_.camera, picture, pointDepth_);
  // Written as a negated comparison so that a NaN determinant is refused as well as one near zero.
  if (!(std::abs(linearDeterminant(pathSpace_.world)) >= 1e-12)) return std::nullopt;
  const core::Vec3 own = applyPoint(pathSpace_.world.inverse(), world);
  if (!std::isfinite(own.x) || !std::isfinite(own.y) || !std::isfinite(own.z)) return std::nullopt;
  return own;
}

void ViewerPanel::releasePathPoint(const ui::MouseEvent&) {
  const auto count = static_cast<int>(pathAtPress_.vertices.size());
  // Checked before the group is closed, so making a corner belongs to the same undo step as the
  // press.
  if (pathBreakTangents_ && !pathMoved_ && pathDragPart_ == 0 && pathDragPoint_ >= 0 &&
      pathDragPoint_ < count) {
    // An Alt click makes the vertex a corner.
    core::Path corner = pathAtPress_;
    core::PathVertex& v = corner.vertices[std::size_t(pathDragPoint_)];
    v.inX = v.inY = v.outX = v.outY = 0;
    const core::PropertyRef ref = pathBeingEdited();
    if (!ref.match.empty()) ctx_.doc().setValue(ref, std::move(corner), ctx_.time().currentTime());
  }
  ctx_.doc().endUndoGroup();
}

bool ViewerPanel::startMarquee(const ui::MouseEvent& e) {
  if (!ctx_.viewerToolCommands().isDrawingMask() || !editedPathProperty()) return false;
  const bool shift = (e.mods & ui::kModShift) != 0;
  // Noted before the selection is cleared below, because releaseMarquee has to know whether this
  // click had points to let go of.
  pathHadSelection_ = !selectedPathPoints_.empty();
  if (!shift && !selectedPathPoints_.empty()) {
    selectedPathPoints_.clear();
    selectedPathPoint_ = -1;
  }
  // Start corner, then current corner. They are not kept in order, so both the release and the
  // painting sort them and a marquee can be pulled in any direction.
  marquee_ = {e.x, e.y, e.x, e.y};
  marqueeAdds_ = shift;
  dragMode_ = kDragMarquee;
  return true;
}

void ViewerPanel::releaseMarquee() {
  const float left = std::min(marquee_[0], marquee_[2]), right = std::max(marquee_[0], marquee_[2]);
  const float top = std::min(marquee_[1], marquee_[3]), bottom = std::max(marquee_[1], marquee_[3]);
  // Both sides must be under 3 to count as a click; a box 2 wide and 40 high still selects. A
  // first click beside the path thus clears the points, and a second one clears the layer
  // selection.
  if (right - left < 3 && bottom - top < 3) {
    // A click beside the path: with nothing selected it lets go of the layer.
    if (pathHadSelection_) return;
    ctx_.selecting().clearLayerSelection();
    selectedPathPoints_.clear();
    selectedPathPoint_ = -1;
    return;
  }
  // Shift adds only to points of the same layer; indices left from another layer's path are
  // dropped.
  if (!(marqueeAdds_ && pathLayer_ == ctx_.selection().selectedLayer()))
    selectedPathPoints_.clear();
  pathLayer_ = ctx_.selection().selectedLayer();
  const std::optional<core::Path> path = pathOf(editedPathProperty(), ctx_.time().currentTime());
  const core::SceneFrame viewed = viewScene();
  const std::optional<LayerSpace> space = layerSpace(viewed, ctx_.selection().selectedLayer());
  if (path && space)
    for (std::size_t i = 0; i < path->vertices.size(); ++i) {
      const core::PathVertex& v = path->vertices[i];
      const gfx::Point w = space->toView(v.x, v.y, v.z);
      // The left and top edges are inside, the right and bottom ones outside, so a box without
      // width or height catches nothing. Vertices are tested where they appear in the window, and
      // tangent ends are not considered.
      if (w.x >= left && w.x < right && w.y >= top && w.y < bottom)
        selectedPathPoints_.insert(static_cast<int>(i));
    }
  // The lowest selected index becomes the single point, which pathKey deletes when fewer than two
  // points are selected.
  selectedPathPoint_ = selectedPathPoints_.empty() ? -1 : *selectedPathPoints_.begin();
  focus();
}

void ViewerPanel::pressDrawChip() {
  const EditTargetKey target =
      ctx_.viewerToolCommands().editTarget(ctx_.selection().selectedLayer());
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  const core::EffectInstance* effect =
      layer && target.kind == 3 ? layer->findEffect(target.effect) : nullptr;
  if (effect && effect->effect == "tarn.polyMask") {
    // With tool 7 already active the drawing is not started again.
    if (ctx_.viewerTools().tool() != 7)
      ctx_.viewerToolCommands().startMaskDrawing(ctx_.selection().selectedLayer(), effect->id);
    return;
  }
  // A polyline's own path: the next drawing makes a new polyline layer.
  if (target.kind == 1) ctx_.viewerTools().setTool(7);
}

void ViewerPanel::pressEditChip() {
  // Read before the pen and the tool are changed, so the chip toggles according to the state at
  // the press.
  const bool wasOn = ctx_.viewerToolCommands().isDrawingMask();
  if (!penPoints_.empty()) finishPen(false);
  ctx_.viewerTools().setTool(0);
  const core::PropertyRef ref = editedPathRef(ctx_.selection().selectedLayer());
  if (wasOn || ref.match.empty()) {
    ctx_.viewerTools().setPathEditLayer(0);
  } else {
    ctx_.viewerTools().setPathEditLayer(ctx_.selection().selectedLayer());
    if (ref.effect != 0) ctx_.viewerTools().setPathEditEffect(ref.effect);
  }
  selectedPathPoints_.clear();
  selectedPathPoint_ = -1;
}

bool ViewerPanel::pathKey(const ui::KeyEvent& e) {
  // The selection must belong to the layer now selected, or its indices would be applied to a
  // different path. Returning false leaves the key unhandled.
  if (ctx_.viewerTools().tool() != 0 || ctx_.selection().selectedLayer() == 0 ||
      ctx_.selection().selectedLayer() != pathLayer_)
    return false;
  const core::PropertyRef ref = pathBeingEdited();
  const std::optional<core::Path> path = pathOf(editedPathProperty(), ctx_.time().currentTime());
  if (!path) return false;
  const auto count = static_cast<int>(path->vertices.size());
  const core::Time t = ctx_.time().currentTime();
  if (e.key == ui::letterKey('S') && !(e.mods & ui::kModCtrl) && !selectedPathPoints_.empty()) {
    core::Path smoothed = *path;
    ctx_.doc().beginUndoGroup("Smooth Points");
    // The unchanged path is passed along with the copy, so a point smoothed earlier in the loop
    // does not alter what the next one is given.
    for (const int i : selectedPathPoints_)
      if (i >= 0 && i < count) core::autoSmoothVertex(smoothed, *path, std::size_t(i));
    ctx_.doc().setValue(ref, smoothed, t);
    ctx_.doc().endUndoGroup();
    return true;
  }
  if (!ctx_.commandTable().shortcutMatches("edit.delete", e.key, e.mods)) return false;
  if (selectedPathPoints_.size() >= 2) {
    core::Path fewer = *path;
    // Highest first, so the lower indices stay valid; two points remain.
    for (auto it = selectedPathPoints_.rbegin(); it != selectedPathPoints_.rend(); ++it) {
      // With five vertices and 1 to 4 selected, 4, 3 and 2 go and the loop stops, leaving 0 and 1.
      if (fewer.vertices.size() <= 2) break;
      if (*it < 0 || *it >= static_cast<int>(fewer.vertices.size())) continue;
      fewer.vertices.erase(fewer.vertices.begin() + *it);
    }
    ctx_.doc().setValue(ref, std::move(fewer), t);
    selectedPathPoints_.clear();
    selectedPathPoint_ = -1;
    return true;
  }
  if (selectedPathPoint_ >= 0) {
    // A path of two vertices is left as it is, yet the point is deselected and the key still
    // counts as handled.
    if (count > 2 && selectedPathPoint_ < count) {
      core::Path fewer = *path;
      fewer.vertices.erase(fewer.vertices.begin() + selectedPathPoint_);
      ctx_.doc().beginUndoGroup("Delete Vertex");
      ctx_.doc().setValue(ref, std::move(fewer), t);
      ctx_.doc().endUndoGroup();
    }
    selectedPathPoints_.erase(selectedPathPoint_);
    selectedPathPoint_ = -1;
    return true;
  }
  return false;
}

// The pen is finished first because the later steps wait for penPoints_ to be empty: a mask
// drawing is not ended, nor the 3D polyline choice reset, while points are still pending.
void ViewerPanel::tidyPathTools() {
  if (!penPoints_.empty() && ctx_.viewerTools().tool() != 7) finishPen(false);
  // Path editing ends when another layer is selected, another tool is taken, or the edit target no
  // longer leads to a path, such as after its mask is disabled.
  if (ctx_.viewerTools().pathEditLayer() != 0 &&
      (ctx_.viewerTools().pathEditLayer() != ctx_.selection().selectedLayer() ||
       ctx_.viewerTools().tool() != 0 ||
       editedPathRef(ctx_.viewerTools().pathEditLayer()).match.empty()))
    ctx_.viewerTools().setPathEditLayer(0);
  if (penPoints_.empty() && ctx_.viewerTools().maskDrawEffect() != 0 &&
      (ctx_.viewerTools().tool() != 7 ||
       ctx_.viewerTools().maskDrawLayer() != ctx_.selection().selectedLayer()))
    ctx_.viewerToolCommands().endMaskDrawing();
  if (penPoints_.empty() && ctx_.viewerTools().tool() != 7) ctx_.viewerTools().setPolyline3D(false);
}

void ViewerPanel::paintEditedPath(ui::Painter& painter, const core::SceneFrame& scene) {
  const std::optional<core::Path> value = pathOf(editedPathProperty(), ctx_.time().currentTime());
  if (!value) return;
  const std::optional<LayerSpace> space = layerSpace(scene, ctx_.selection().selectedLayer());
  if (!space) return;
  const bool smooth = isSmoothShapePath();
  // Smoothing is applied to a copy for drawing; the stored value keeps its own tangents.
  const core::Path path = smooth ? core::autoSmooth(*value) : *value;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  if (space->hasDepth) {
    // The line as the model flattens it, each point seen at its depth.
    gfx::Path line;
    // Vertices may lie at different depths, so no single plane map fits the whole curve and each
    // flattened point is projected by itself. The flat case below needs just one map.
    for (const core::Polyline& piece : core::trimPath(path, 0, 1, 0)) {
      for (std::size_t i = 0; i < piece.points.size(); ++i) {
        const auto& q = piece.points[i];
        const gfx::Point w = space->toView(q[0], q[1], q[2]);
        if (i == 0)
          line.moveTo(w);
        else
          line.lineTo(w);
      }
      if (piece.closed) line.close();
    }
    canvas.drawPath(line, strokePaint(accent, 1.25f));
  } else {
    canvas.drawPath(pathToSkPath(path, space->layerToView), strokePaint(accent, 1.25f));
  }
  // With another tool active the outline stays visible but has no handles, matching hitPathPoint,
  // which finds none then.
  if (ctx_.viewerTools().tool() != 0) return;
  const auto count = static_cast<int>(path.vertices.size());
  // The path may have become shorter since the points were selected, so painting also trims the
  // selection. With 4 vertices, a selection of 1, 3, 4 and 6 is cut to 1 and 3.
  if (ctx_.selection().selectedLayer() != pathLayer_) selectedPathPoints_.clear();
  if (selectedPathPoint_ >= count) selectedPathPoint_ = -1;
  selectedPathPoints_.erase(selectedPathPoints_.lower_bound(count), selectedPathPoints_.end());
  // Tangent handles go down in a pass of their own before the vertices, so that a vertex is never
  // covered by a neighbour's handle.
  for (const core::PathVertex& v : path.vertices) {
    if (smooth) break;
    const gfx::Point at = space->toView(v.x, v.y, v.z);
    if (v.inX != 0 || v.inY != 0)
      drawTangentHandle(canvas, at, space->toView(v.x + v.inX, v.y + v.inY, v.z));
    if (v.outX != 0 || v.outY != 0)
      drawTangentHandle(canvas, at, space->toView(v.x + v.outX, v.y + v.outY, v.z));
  }
  for (int i = 0; i < count; ++i) {
    const core::PathVertex& v = path.vertices[std::size_t(i)];
    drawVertexHandle(canvas, space->toView(v.x, v.y, v.z), selectedPathPoints_.count(i) > 0);
  }
  if (dragMode_ == kDragMarquee) {
    const gfx::Rect r{std::min(marquee_[0], marquee_[2]), std::min(marquee_[1], marquee_[3]),
                      std::max(marquee_[0], marquee_[2]), std::max(marquee_[1], marquee_[3])};
    // Keeps the accent's colour and replaces its top byte, the alpha, with 0x22, or 34 of 255, so
    // the picture shows through the box.
    painter.fillRect(r, (accent & 0x00ffffffu) | 0x22000000u);
    gfx::Path edge;
    edge.addRect(r);
    canvas.drawPath(edge, strokePaint(accent, 1));
  }
}

} // namespace tarn::app
