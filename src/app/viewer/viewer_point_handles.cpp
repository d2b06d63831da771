// Crosshair handles for the point parameters of the selected layer's
// effects: a drag of one is one "Change …" step, the pointer mapped into the
// parameter's own space (the layer's pixels or the composition's).
#include "app/state/plugin_overlay.h"
#include "app/viewer/edit_space.h"
#include "app/viewer/viewer_panel.h"

#include "core/editing/param_visibility.h"
#include "core/model/effect_def.h"
#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>

namespace tarn::app {

namespace {

// Radius in view pixels around a handle's centre, so the reach does not change with the zoom.
constexpr double kGrabReach = 10;

// The effect's own definition goes first; the lookup by name alone is the fallback for parameters
// the effect does not define itself.
const core::ParamDef* paramDefOf(const core::EffectInstance& effect, std::string_view match) {
  if (const core::ParamDef* def = core::findParamDef(effect.effect, match)) return def;
  return core::findParamDef(match);
}

// False also when the layer, the effect or the definition cannot be found, so such a reference is
// treated as being in the layer's pixels.
bool isCompPoint(const core::Project& project, const core::PropertyRef& ref) {
  const core::Layer* layer = project.findLayer(ref.comp, ref.layer);
  const core::EffectInstance* effect = layer ? layer->findEffect(ref.effect) : nullptr;
  const core::ParamDef* def = effect ? paramDefOf(*effect, ref.match) : nullptr;
  return def && def->compPoint;
}

std::optional<core::Vec2> pointAt(const core::Property& p, core::Time t) {
  const core::Value v = p.keyframeValueAt(t);
  if (const auto* point = std::get_if<core::Vec2>(&v)) return *point;
  return std::nullopt;
}

} // namespace

std::vector<ViewerPanel::PointHandle> ViewerPanel::pointHandles() const {
  if (ctx_.selection().selectedLayer() == 0 || !ctx_.time().activeCompData()) return {};
  return pointHandlesIn(viewScene());
}

// Takes the frame from the caller, so a press or a paint that already has one does not build a
// second. A selected layer that is not in the frame has no handles.
std::vector<ViewerPanel::PointHandle>
ViewerPanel::pointHandlesIn(const core::SceneFrame& scene) const {
  std::vector<PointHandle> out;
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return out;
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer) return out;
  const core::Time t = ctx_.time().currentTime();
  const core::Mat3 compMap = affineToMat3(compToView());
  for (const core::EffectInstance& effect : layer->effects) {
    // A plug-in that draws its own overlay shows its points itself.
    if (!effect.enabled || ofx::hasOverlay(effect)) continue;
    // Only handles of the effect being edited can be grabbed; those of the other effects are
    // painted faint and ignored by pressPointHandle.
    const bool active = ctx_.viewerToolCommands().isEditTarget(effect.id);
    for (const core::Property& p : effect.params) {
      const std::string& match = p.match.str();
      const core::ParamDef* def = paramDefOf(effect, match);
      if (!def || !(def->layerPoint || def->compPoint)) continue;
      // The tracker box and the rig's pins have tools of their own.
      if (match == "tracker.center" || core::findRigPinParamDef(match)) continue;
      if (!core::isParamVisible(effect, match, t, layer, &ctx_.doc().project)) continue;
      const std::optional<core::Vec2> value = pointAt(p, t);
      if (!value) continue;
      const core::Vec2 w = (def->compPoint ? compMap : view->layerToView).map(*value);
      // Perspective can send a point to infinity, and such a handle could be neither drawn nor
      // reached.
      if (!std::isfinite(w.x) || !std::isfinite(w.y)) continue;
      out.push_back({{ctx_.activeComp(), ctx_.selection().selectedLayer(), effect.id, match},
                     w.x,
                     w.y,
                     active});
    }
  }
  return out;
}

// Two failures have to be told apart: a layer that is not in the frame gives none with `flattened`
// false, a layer whose map has no inverse gives none with `flattened` true. Composition points do
// not use the layer's map, so they are never reported as flattened.
std::optional<core::Mat3> ViewerPanel::paramSpaceFromView(const core::SceneFrame& scene,
                                                          const core::PropertyRef& ref,
                                                          bool& flattened) const {
  flattened = false;
  const std::optional<LayerView> view = layerToView(scene, ref.layer);
  if (!view) return std::nullopt;
  if (isCompPoint(ctx_.doc().project, ref)) return affineToMat3(compToView().inverse());
  std::optional<core::Mat3> inverse = invertLayerMap(view->layerToView);
  flattened = !inverse;
  return inverse;
}

bool ViewerPanel::pressPointHandle(const ui::MouseEvent& e) {
  if (ctx_.selection().selectedLayer() == 0 || !ctx_.time().activeCompData()) return false;
  const core::SceneFrame scene = viewScene();
  for (const PointHandle& h : pointHandlesIn(scene)) {
    if (!h.active || std::hypot(h.x - e.x, h.y - e.y) > kGrabReach) continue;
    // The nearest active handle in list order is the one meant; a failed
    // take does not hand the press to a handle further down.
    const core::Property* property = ctx_.doc().project.findProperty(h.ref);
    if (!property) return false;
    bool flattened = false;
    const std::optional<core::Mat3> fromView = paramSpaceFromView(scene, h.ref, flattened);
    // The press is used up here with a message; returning false would let it pass on as if no
    // handle had been hit.
    if (flattened) {
      ctx_.status().setStatus(kScaledToNothing);
      return true;
    }
    if (!fromView) return false;
    const std::optional<core::Vec2> value = pointAt(*property, ctx_.time().currentTime());
    if (!value) return false;
    const core::Vec2 pointer = fromView->map({e.x, e.y});
    paramDragRef_ = h.ref;
    // Keeps the point from jumping to the pointer. With the value at 100, 50 and the pointer at
    // 103, 48 the offset is -3, 2; when the pointer reaches 113, 48 the value becomes 110, 50.
    paramGrabOffset_ = {value->x - pointer.x, value->y - pointer.y};
    // Opened only after each check has passed, since release closes the group only when the mode
    // below is set.
    ctx_.doc().beginUndoGroup("Change " + property->name.str());
    dragMode_ = kDragPointHandle;
    return true;
  }
  return false;
}

void ViewerPanel::dragPointHandle(const ui::MouseEvent& e) {
  bool flattened = false;
  // Worked out anew for each event from a fresh frame, so the pointer is mapped by the layer as it
  // stands now. If the map is gone, the last value written stays.
  const std::optional<core::Mat3> fromView =
      paramSpaceFromView(viewScene(), paramDragRef_, flattened);
  if (!fromView) return;
  const core::Vec2 pointer = fromView->map({e.x, e.y});
  const core::Vec2 next{pointer.x + paramGrabOffset_[0], pointer.y + paramGrabOffset_[1]};
  if (!std::isfinite(next.x) || !std::isfinite(next.y)) return;
  // Writes through the reference kept at the press, not through the selection, so the drag stays
  // with its parameter.
  ctx_.doc().setValue(paramDragRef_, next, ctx_.time().currentTime());
}

void ViewerPanel::paintPointHandles(ui::Painter& painter, const core::SceneFrame& scene) {
  if (ctx_.selection().selectedLayer() == 0) return;
  const std::vector<PointHandle> handles = pointHandlesIn(scene);
  if (handles.empty()) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  for (const PointHandle& h : handles) {
    // All handles belong to the selected layer, so the effect and the parameter name are enough to
    // recognise the dragged one.
    const bool dragged = dragMode_ == kDragPointHandle && paramDragRef_.effect == h.ref.effect &&
                         paramDragRef_.match == h.ref.match;
    const std::uint32_t colour = dragged ? accent : 0xffffffffu;
    int saved = -1;
    if (!h.active) {
      gfx::Paint fade;
      fade.color = {1, 1, 1, 0.35f};
      // The arms reach 12 pixels and the widest line adds 1.5 to each side, so 14 holds the whole
      // cross. Fading it as one layer keeps the dark line from showing through the lighter one on
      // top.
      const gfx::Rect bounds{float(h.x) - 14, float(h.y) - 14, float(h.x) + 14, float(h.y) + 14};
      saved = canvas.saveLayer(&bounds, &fade);
    }
    const float x = float(h.x), y = float(h.y);
    // A wide dark line goes first and a narrow coloured one over it, so the cross stands out on
    // bright and dark pictures alike. The arms run from 4 to 12 pixels and leave the picture
    // visible around the centre dot.
    for (const auto& [width, argb] :
         {std::pair<float, std::uint32_t>{3.0f, 0xb0000000u}, {1.5f, colour}}) {
      painter.drawLine(x - 12, y, x - 4, y, argb, width);
      painter.drawLine(x + 4, y, x + 12, y, argb, width);
      painter.drawLine(x, y - 12, x, y - 4, argb, width);
      painter.drawLine(x, y + 4, x, y + 12, argb, width);
    }
    painter.fillCircle(x, y, 2, colour);
    if (saved >= 0) canvas.restoreToCount(saved);
  }
}

} // namespace tarn::app
