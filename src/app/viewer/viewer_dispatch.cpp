// Which control or tool a press, move, release or key reaches, in order:
// the colour pick, the bar's controls, the chips, the 3D view, the pan and
// the select tool.
#include "app/viewer/viewer_panel.h"

#include "app/state/commands.h"
#include "app/widgets/renderer_popover.h"
#include "core/scene/scene_camera.h"
#include "ui/host.h"

#include <algorithm>
#include <memory>

namespace tarn::app {

// The first match takes the press, so the order of the tests is the priority. True means the press
// was used.
bool ViewerPanel::onMouseDown(const ui::MouseEvent& e) {
  clickSelect_ = {};
  const float x = e.x, y = e.y;
  const bool inView = viewRect_.contains({x, y});
  // Tested before the controls, so a waiting colour pick also takes presses on chips that lie over
  // the picture.
  if (ctx_.viewerTools().onPick() && inView) {
    pickColorAt({x, y});
    return true;
  }
  if (resolutionButtonRect_.contains({x, y})) {
    openResolutionMenu();
    return true;
  }
  if (gridToggleRect_.contains({x, y})) {
    ctx_.viewOptions().setTransparencyGrid(!ctx_.viewOptions().transparencyGrid());
    return true;
  }
  if (guidesToggleRect_.contains({x, y})) {
    ctx_.viewOptions().setShowGuides(!ctx_.viewOptions().showGuides());
    return true;
  }
  if (zoomLabelRect_.contains({x, y})) {
    fitComp();
    return true;
  }
  const bool onPopoverChip =
      rendererChipRect_.contains({x, y}) || physicsChipRect_.contains({x, y});
  // The bar swallows presses that miss its controls. The two popover chips are let through because
  // they are handled further down.
  if (transportRect_.contains({x, y}) && !onPopoverChip) return true;
  if (backChipRect_.contains({x, y})) {
    ctx_.navigating().goBack();
    return true;
  }
  if (onPopoverChip && ctx_.time().activeCompData()) {
    const bool physics = physicsChipRect_.contains({x, y});
    if (ui::Host* h = host())
      h->pushOverlay(makeRendererPopover(ctx_, physics,
                                         physics ? physicsChipRect_ : rendererChipRect_,
                                         {0, 0, h->width(), h->height()}),
                     false);
    return true;
  }
  if (!inView) return false;
  // Drags measure their travel from this point, so it has to be set before any of the tools below
  // start one. Presses taken by the controls above leave it alone.
  pressPos_ = {x, y};
  // The AI mask pick takes every left press on the picture, chips included.
  if (e.button == 1 && pressAiMask(e)) return true;

  // Chips and path points are handled below the 3D branch, which would otherwise give each left
  // press to press3D. Only the left button counts, so a middle press on a chip still pans.
  const bool onChip =
      e.button == 1 && (drawChipRect_.contains({x, y}) || editChipRect_.contains({x, y}) ||
                        targetChipRect_.contains({x, y}) || pickChipRect_.contains({x, y}) ||
                        setupChipRect_.contains({x, y}) || bonesChipRect_.contains({x, y}) ||
                        animateChipRect_.contains({x, y}) || hitPathPoint({x, y}).index >= 0);
  if (ctx_.viewOptions().threeDWorkspace() && ctx_.time().activeCompData() && !onChip) {
    if (e.button == 3) {
      resetView3D();
      return true;
    }
    if (e.button == 2) {
      ensureOrbit();
      // Copied after ensureOrbit(), as the drag works from this copy and not from the moving
      // target.
      orbitTargetAtPress_ = orbitTarget_;
      dragMode_ = kDragPan3D;
      return true;
    }
    if (e.button == 1) return press3D(e);
  }
  if (e.button == 2) {
    panAtPress_ = {panX_, panY_};
    dragMode_ = kDragPan;
    return true;
  }
  // A right press with the pen ends the drawing and goes back to the select tool. It comes before
  // rightPressRig so the rig does not see that press.
  if (e.button == 3 && ctx_.viewerTools().tool() == 7) {
    finishPen(false);
    ctx_.viewerTools().setTool(0);
    return true;
  }
  if (e.button == 3 && rightPressRig({x, y})) return true;
  // Middle and right presses have had their chance by now; everything below may assume the left
  // button.
  if (e.button != 1) return false;
  if (targetChipRect_.contains({x, y})) {
    openFocusMenu();
    return true;
  }
  for (const auto& [rect, mode] : {std::pair<const gfx::Rect*, int>{&setupChipRect_, 0},
                                   {&bonesChipRect_, 1},
                                   {&animateChipRect_, 2}})
    if (rect->contains({x, y})) {
      pressRigChip(mode);
      return true;
    }
  if (drawChipRect_.contains({x, y})) {
    pressDrawChip();
    return true;
  }
  if (editChipRect_.contains({x, y})) {
    pressEditChip();
    return true;
  }
  if (styleChipRect_.contains({x, y})) {
    setMarkingText(!ctx_.textMarking().markingText());
    return true;
  }
  if (pickChipRect_.contains({x, y})) {
    const EditTargetKey target =
        ctx_.viewerToolCommands().editTarget(ctx_.selection().selectedLayer());
    // Only an edit target of kind 3 starts the pick, but the press is used up either way and does
    // not reach the layer under the chip.
    if (target.kind == 3)
      ctx_.viewerToolCommands().startAiMaskPick(ctx_.selection().selectedLayer(), target.effect);
    return true;
  }
  if (ctx_.textMarking().markingText() && ctx_.viewerTools().tool() == 0) return pressMarking(e);
  if (ctx_.viewerTools().tool() == 7 && ctx_.time().activeCompData()) return pressPen(e);
  if (ctx_.viewerTools().tool() == 0 && ctx_.time().activeCompData()) {
    // The select tool's chain: the tools on the picture first, then the
    // point marquee of an edited path, then the layer's own handles, the
    // pick and the move.
    if (pressOverlays(e) || pressRig(e) || pressPointHandle(e) || pressMaskHandle(e) ||
        pressTrackerBox(e) || pressPathPoint(e))
      return true;
    if (startMarquee(e)) return true;
    return pressSelect2D(e);
  }
  // A left press on the picture that no tool wanted still counts as used.
  return true;
}

// The hover positions are refreshed first, whatever drag is running, because dragPen() gets no
// event and painting reads hoverPos_ too.
void ViewerPanel::onMouseMove(const ui::MouseEvent& e) {
  hoverPos_ = {e.x, e.y};
  {
    // The inverse of the comp's view map turns the window position into comp coordinates.
    const core::Affine2D inv = compToView().inverse();
    penHover_ = {inv.a * e.x + inv.c * e.y + inv.e, inv.b * e.x + inv.d * e.y + inv.f};
  }
  if (ctx_.viewerTools().onPick() && ctx_.viewerTools().onPickHover() &&
      viewRect_.contains(hoverPos_)) {
    const core::Affine2D inv = compToView().inverse();
    if (const auto colour = ctx_.viewerToolCommands().sampleColor(
            {inv.a * e.x + inv.c * e.y + inv.e, inv.b * e.x + inv.d * e.y + inv.f}))
      ctx_.viewerTools().onPickHover()(*colour);
  }
  // Overlays see moves during their own pen drag and also plain hovering with the select tool.
  // Only the pen drag stops here.
  if (dragMode_ == kDragOverlayPen || (dragMode_ == kDragNone && ctx_.viewerTools().tool() == 0)) {
    moveOverlays(e);
    if (dragMode_ == kDragOverlayPen) return;
  }
  switch (dragMode_) {
  case kDragPan:
    // Computed from the offset at the press and not added step by step, so lost or merged move
    // events do no harm.
    panX_ = panAtPress_[0] + (e.x - pressPos_.x);
    panY_ = panAtPress_[1] + (e.y - pressPos_.y);
    break;
  case kDragOrbit:
    ensureOrbit();
    // Dragging 100 to the right lowers the yaw by 30. The pitch follows the vertical travel at the
    // same rate but is held within 85 either way.
    orbitYaw_ = orbitAnglesAtPress_[0] - (e.x - pressPos_.x) * 0.3;
    orbitPitch_ = std::clamp(orbitAnglesAtPress_[1] + (e.y - pressPos_.y) * 0.3, -85.0, 85.0);
    break;
  case kDragPan3D: {
    const core::SceneCamera camera = viewCamera();
    // Converts pointer travel to scene units at the distance of the target: distance 1000, camera
    // zoom 500 and view zoom 2 give 1 unit per pixel. The lower bounds keep the divisions away
    // from zero.
    const double k = orbitDistance_ / std::max(camera.zoom, 1.0) / std::max(double(zoom_), 0.01);
    const double dx = (e.x - pressPos_.x) * k, dy = (e.y - pressPos_.y) * k;
    const auto& m = camera.matrix.m;
    // Entries 0, 4, 8 and 1, 5, 9 give the scene directions for horizontal and vertical travel.
    // Subtracting moves the target against the pointer, so the picture appears to follow it.
    orbitTarget_ = {orbitTargetAtPress_.x - m[0] * dx - m[1] * dy,
                    orbitTargetAtPress_.y - m[4] * dx - m[5] * dy,
                    orbitTargetAtPress_.z - m[8] * dx - m[9] * dy};
    break;
  }
  case kDragMove:
    dragMove(e);
    break;
  case kDragScale:
    dragScale(e);
    break;
  case kDragPointHandle:
    dragPointHandle(e);
    break;
  case kDragPen:
    dragPen();
    break;
  case kDragText:
    dragMarking(e);
    break;
  case kDragTrackMove:
  case kDragTrackResize:
    dragTrackerBox(e);
    break;
  case kDragSketch:
    dragSketch(e);
    break;
  case kDragPin:
    dragPin(e);
    break;
  case kDragBone:
    // The move only notes the position and that there was one; the work is done in releaseBone.
    bonePoint_ = {e.x, e.y};
    boneDragMoved_ = true;
    break;
  case kDragPath:
    dragPathPoint(e);
    break;
  case kDragMarquee:
    marquee_[2] = e.x;
    marquee_[3] = e.y;
    break;
  case kDragMaskHandle:
    dragMaskHandle(e);
    break;
  default:
    break;
  }
}

// Modes with their own ending return early. A path point drag is the exception: it runs
// releasePathPoint and then the common release as well.
void ViewerPanel::onMouseUp(const ui::MouseEvent& e) {
  if (dragMode_ == kDragMarquee) {
    releaseMarquee();
    dragMode_ = kDragNone;
    return;
  }
  if (dragMode_ == kDragOverlayPen) {
    releaseOverlay(e);
    return;
  }
  if (dragMode_ == kDragAiPick) {
    releaseAiMask(e);
    return;
  }
  if (dragMode_ == kDragSketch) {
    finishPuppetSketch();
    return;
  }
  if (dragMode_ == kDragBone) {
    releaseBone({e.x, e.y});
    return;
  }
  if (dragMode_ == kDragPath) releasePathPoint(e);
  release(e);
}

// Handlers are asked in order and the first to return true keeps the key, which is what decides
// between the several meanings of Escape.
bool ViewerPanel::onKeyDown(const ui::KeyEvent& e) {
  // A pen drawing in progress: Enter and Escape keep what was drawn.
  if (!penPoints_.empty() && (e.key == ui::kKeyEnter || e.key == ui::kKeyEscape)) {
    finishPen(false);
    return true;
  }
  // Overlays are skipped while a pen drawing or text marking is under way, so they cannot take
  // keys meant for those.
  if (penPoints_.empty() && !ctx_.textMarking().markingText() && overlayKey(e, false)) return true;
  if (markingKey(e)) return true;
  if (e.key == ui::kKeyEscape && ctx_.viewerTools().pathEditLayer() != 0 &&
      ctx_.viewerToolCommands().isDrawingMask()) {
    // Escape works in two steps: the first lets go of the selected points, the next one leaves
    // path editing.
    if (!selectedPathPoints_.empty() || selectedPathPoint_ >= 0) {
      selectedPathPoints_.clear();
      selectedPathPoint_ = -1;
    } else {
      ctx_.viewerTools().setPathEditLayer(0);
    }
    return true;
  }
  // Escape in Bones mode first lets go of the chain being built.
  if (e.key == ui::kKeyEscape && ctx_.viewerTools().rigBones() && (rigPin_ >= 0 || rigBone_ >= 0) &&
      rigKey(e))
    return true;
  if (e.key == ui::kKeyEscape && ctx_.viewerTools().tool() == 0 &&
      ctx_.selection().selectedLayer() != 0 && dragMode_ == kDragNone) {
    // With no edit target set, Escape is not used up here and goes on to the rig and path keys.
    if (ctx_.viewerToolCommands().editTarget(ctx_.selection().selectedLayer()).kind != 0) {
      ctx_.viewerToolCommands().setEditTarget(ctx_.selection().selectedLayer(), {0, 0});
      return true;
    }
  }
  // For S the path is asked before the rig; for other keys the rig comes first.
  if (e.key == ui::letterKey('S') && pathKey(e)) return true;
  if (rigKey(e)) return true;
  if (pathKey(e)) return true;
  if (ctx_.commandTable().shortcutMatches("view.fit", e.key, e.mods)) {
    fitComp();
    return true;
  }
  return false;
}

bool ViewerPanel::onKeyUp(const ui::KeyEvent& e) {
  // Only plug-in overlays take key releases.
  return overlayKey(e, true);
}

} // namespace tarn::app
