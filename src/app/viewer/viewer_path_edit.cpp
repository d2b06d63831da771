// Editing the points of a polyline layer's path or a path mask on the
// picture.
#include "app/viewer/viewer_panel.h"

namespace tarn::app {

core::PropertyRef ViewerPanel::editedPathRef(core::ObjectId layerId) const {
  const core::Layer* layer = app.project.findLayer(app.activeComp, layerId);
  if (!layer) return {};
  const AppState::TargetKey target = app.editTarget(layerId);
  if (target.kind == 1 &&
      (layer->kind == core::LayerKind::Shape || layer->kind == core::LayerKind::Polyline3D))
    return {app.activeComp, layerId, 0, "shape.path"};
  if (target.kind != 3) return {};
  const core::EffectInstance* effect = layer->findEffect(target.effect);
  // The mask being drawn anew shows the pen's points, not its old path.
  if (!effect || !effect->enabled || effect->effect != "tarn.polyMask" ||
      effect->id == app.maskDrawEffect)
    return {};
  return {app.activeComp, layerId, effect->id, "polyMask.path"};
}

core::PropertyRef ViewerPanel::pathBeingEdited() const {
  if (app.pathEditLayer == 0 || app.pathEditLayer != app.selectedLayer || app.tool != 0 ||
      !app.editsPath(app.selectedLayer))
    return {};
  return editedPathRef(app.selectedLayer);
}

} // namespace tarn::app
