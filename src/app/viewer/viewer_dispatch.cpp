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

bool ViewerPanel::onMouseDown(const ui::MouseEvent& e) {
  clickSelect = {};
  const float x = e.x, y = e.y;
  const bool inView = viewRect.contains({x, y});
  if (app.onPick() && inView) {
    pickColorAt({x, y});
    return true;
  }
  if (resolutionButtonRect.contains({x, y})) {
    openResolutionMenu();
    return true;
  }
  if (gridToggleRect.contains({x, y})) {
    app.setTransparencyGrid(!app.transparencyGrid());
    return true;
  }
  if (guidesToggleRect.contains({x, y})) {
    app.setShowGuides(!app.showGuides());
    return true;
  }
  if (zoomLabelRect.contains({x, y})) {
    fitComp();
    return true;
  }
  const bool onPopoverChip = rendererChipRect.contains({x, y}) || physicsChipRect.contains({x, y});
  if (transportRect.contains({x, y}) && !onPopoverChip) return true;
  if (backChipRect.contains({x, y})) {
    app.goBack();
    return true;
  }
  if (onPopoverChip && app.activeCompData()) {
    const bool physics = physicsChipRect.contains({x, y});
    if (ui::Host* h = host()) {
      auto popover = std::make_unique<RendererPopover>(app, physics);
      popover->place(physics ? physicsChipRect : rendererChipRect, {0, 0, h->width(), h->height()});
      h->pushOverlay(std::move(popover), false);
    }
    return true;
  }
  if (!inView) return false;
  pressPos = {x, y};
  // The AI mask pick takes every left press on the picture, chips included.
  if (e.button == 1 && pressAiMask(e)) return true;

  const bool onChip =
      e.button == 1 && (drawChipRect.contains({x, y}) || editChipRect.contains({x, y}) ||
                        targetChipRect.contains({x, y}) || pickChipRect.contains({x, y}) ||
                        setupChipRect.contains({x, y}) || bonesChipRect.contains({x, y}) ||
                        animateChipRect.contains({x, y}) || hitPathPoint({x, y}).index >= 0);
  if (app.threeDWorkspace() && app.activeCompData() && !onChip) {
    if (e.button == 3) {
      resetView3D();
      return true;
    }
    if (e.button == 2) {
      ensureOrbit();
      orbitTargetAtPress = orbitTarget;
      dragMode = kDragPan3D;
      return true;
    }
    if (e.button == 1) return press3D(e);
  }
  if (e.button == 2) {
    panAtPress = {panX, panY};
    dragMode = kDragPan;
    return true;
  }
  if (e.button == 3 && app.tool() == 7) {
    finishPen(false);
    app.setTool(0);
    return true;
  }
  if (e.button == 3 && rightPressRig({x, y})) return true;
  if (e.button != 1) return false;
  if (targetChipRect.contains({x, y})) {
    openFocusMenu();
    return true;
  }
  for (const auto& [rect, mode] : {std::pair<const gfx::Rect*, int>{&setupChipRect, 0},
                                   {&bonesChipRect, 1},
                                   {&animateChipRect, 2}})
    if (rect->contains({x, y})) {
      pressRigChip(mode);
      return true;
    }
  if (drawChipRect.contains({x, y})) {
    pressDrawChip();
    return true;
  }
  if (editChipRect.contains({x, y})) {
    pressEditChip();
    return true;
  }
  if (styleChipRect.contains({x, y})) {
    setMarkingText(!app.markingText());
    return true;
  }
  if (pickChipRect.contains({x, y})) {
    const AppState::TargetKey target = app.editTarget(app.selectedLayer());
    if (target.kind == 3) app.startAiMaskPick(app.selectedLayer(), target.effect);
    return true;
  }
  if (app.markingText() && app.tool() == 0) return pressMarking(e);
  if (app.tool() == 7 && app.activeCompData()) return pressPen(e);
  if (app.tool() == 0 && app.activeCompData()) {
    // The select tool's chain: the tools on the picture first, then the
    // point marquee of an edited path, then the layer's own handles, the
    // pick and the move.
    if (pressOverlays(e) || pressRig(e) || pressPointHandle(e) || pressMaskHandle(e) ||
        pressTrackerBox(e) || pressPathPoint(e))
      return true;
    if (startMarquee(e)) return true;
    return pressSelect2D(e);
  }
  return true;
}

void ViewerPanel::onMouseMove(const ui::MouseEvent& e) {
  hoverPos = {e.x, e.y};
  {
    const core::Affine2D inv = compToView().inverse();
    penHover = {inv.a * e.x + inv.c * e.y + inv.e, inv.b * e.x + inv.d * e.y + inv.f};
  }
  if (app.onPick() && app.onPickHover() && viewRect.contains(hoverPos)) {
    const core::Affine2D inv = compToView().inverse();
    if (const auto colour =
            app.sampleColor({inv.a * e.x + inv.c * e.y + inv.e, inv.b * e.x + inv.d * e.y + inv.f}))
      app.onPickHover()(*colour);
  }
  if (dragMode == kDragOverlayPen || (dragMode == kDragNone && app.tool() == 0)) {
    moveOverlays(e);
    if (dragMode == kDragOverlayPen) return;
  }
  switch (dragMode) {
  case kDragPan:
    panX = panAtPress[0] + (e.x - pressPos.x);
    panY = panAtPress[1] + (e.y - pressPos.y);
    break;
  case kDragOrbit:
    ensureOrbit();
    orbitYaw = orbitAnglesAtPress[0] - (e.x - pressPos.x) * 0.3;
    orbitPitch = std::clamp(orbitAnglesAtPress[1] + (e.y - pressPos.y) * 0.3, -85.0, 85.0);
    break;
  case kDragPan3D: {
    const core::SceneCamera camera = viewCamera();
    const double k = orbitDistance / std::max(camera.zoom, 1.0) / std::max(double(zoom), 0.01);
    const double dx = (e.x - pressPos.x) * k, dy = (e.y - pressPos.y) * k;
    const auto& m = camera.matrix.m;
    orbitTarget = {orbitTargetAtPress.x - m[0] * dx - m[1] * dy,
                   orbitTargetAtPress.y - m[4] * dx - m[5] * dy,
                   orbitTargetAtPress.z - m[8] * dx - m[9] * dy};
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
    bonePoint = {e.x, e.y};
    boneDragMoved = true;
    break;
  case kDragPath:
    dragPathPoint(e);
    break;
  case kDragMarquee:
    marquee[2] = e.x;
    marquee[3] = e.y;
    break;
  case kDragMaskHandle:
    dragMaskHandle(e);
    break;
  default:
    break;
  }
}

void ViewerPanel::onMouseUp(const ui::MouseEvent& e) {
  if (dragMode == kDragMarquee) {
    releaseMarquee();
    dragMode = kDragNone;
    return;
  }
  if (dragMode == kDragOverlayPen) {
    releaseOverlay(e);
    return;
  }
  if (dragMode == kDragAiPick) {
    releaseAiMask(e);
    return;
  }
  if (dragMode == kDragSketch) {
    finishPuppetSketch();
    return;
  }
  if (dragMode == kDragBone) {
    releaseBone({e.x, e.y});
    return;
  }
  if (dragMode == kDragPath) releasePathPoint(e);
  release(e);
}

bool ViewerPanel::onKeyDown(const ui::KeyEvent& e) {
  // A pen drawing in progress: Enter and Escape keep what was drawn.
  if (!penPoints.empty() && (e.key == ui::kKeyEnter || e.key == ui::kKeyEscape)) {
    finishPen(false);
    return true;
  }
  if (penPoints.empty() && !app.markingText() && overlayKey(e, false)) return true;
  if (markingKey(e)) return true;
  if (e.key == ui::kKeyEscape && app.pathEditLayer() != 0 && app.isDrawingMask()) {
    if (!selectedPathPoints.empty() || selectedPathPoint >= 0) {
      selectedPathPoints.clear();
      selectedPathPoint = -1;
    } else {
      app.setPathEditLayer(0);
    }
    return true;
  }
  // Escape in Bones mode first lets go of the chain being built.
  if (e.key == ui::kKeyEscape && app.rigBones() && (rigPin >= 0 || rigBone >= 0) && rigKey(e))
    return true;
  if (e.key == ui::kKeyEscape && app.tool() == 0 && app.selectedLayer() != 0 &&
      dragMode == kDragNone) {
    if (app.editTarget(app.selectedLayer()).kind != 0) {
      app.setEditTarget(app.selectedLayer(), {0, 0});
      return true;
    }
  }
  if (e.key == ui::letterKey('S') && pathKey(e)) return true;
  if (rigKey(e)) return true;
  if (pathKey(e)) return true;
  if (shortcutMatches("view.fit", e.key, e.mods)) {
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
