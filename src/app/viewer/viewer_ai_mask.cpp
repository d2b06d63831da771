// Placing the AI mask's prompts on the picture: a click adds a point (with
// Alt one that takes away), a click on a point removes it, a drag draws the
// one box. The prompts belong to the footage frame shown.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// Both distances are compared after mapping to the window, so the reach and the slop feel the same
// at any zoom.
constexpr double kPointReach = 8, kClickSlop = 5;

// Sorting the corners lets a box dragged up or to the left give a proper rectangle.
void outlineRect(gfx::Canvas& canvas, gfx::Point a, gfx::Point b, std::uint32_t argb, float width) {
  const gfx::Rect r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  canvas.drawRect(r, strokePaint(argb, width));
}

} // namespace

// Gathers afresh from the document what the press, release and paint code need, so nothing here
// can go stale between events. The result stays invalid while no pick is active, and callers must
// test valid before using the other fields.
ViewerPanel::AiMaskPick ViewerPanel::aiMaskPick() const {
  AiMaskPick pick;
  if (!ctx_.viewerToolCommands().aiMaskPickActive()) return pick;
  const core::ObjectId effectId = ctx_.viewerTools().aiMaskPickEffect();
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.viewerTools().aiMaskPickLayer());
  const core::FootageData* footage = ctx_.doc().project.findItem(layer->source)->footage();
  pick.valid = true;
  pick.layer = layer->id;
  pick.effect = effectId;
  pick.frame = ctx_.viewerToolCommands().aiMaskFrame(layer->id);
  pick.width = footage->width;
  pick.height = footage->height;
  if (const core::Property* p = ctx_.doc().project.findProperty(
          {ctx_.activeComp(), layer->id, effectId, "aiMask.prompts"})) {
    const core::Value v = p->keyframeValueAt(ctx_.time().currentTime());
    if (const auto* text = std::get_if<std::string>(&v)) {
      // The property holds the prompts of all frames as one text. A frame without an entry leaves
      // the list empty, which is still a valid pick.
      AiPromptFrames frames = parseAiPrompts(*text);
      if (auto it = frames.find(pick.frame); it != frames.end()) pick.prompts = it->second;
    }
  }
  return pick;
}

// Removing a point is done on the press itself. Adding a point or a box waits for releaseAiMask,
// since only the release tells a click from a drag.
bool ViewerPanel::pressAiMask(const ui::MouseEvent& e) {
  AiMaskPick pick = aiMaskPick();
  if (!pick.valid) return false;
  const core::SceneFrame scene = viewScene();
  if (const std::optional<LayerView> view = layerToView(scene, pick.layer))
    for (std::size_t i = 0; i < pick.prompts.size(); ++i) {
      const AiPrompt& p = pick.prompts[i];
      // Kinds 2 and 3 are the corners of the box and cannot be removed by a click; a new box
      // replaces them.
      if (p.kind != 0 && p.kind != 1) continue;
      // Prompts are stored as fractions of the footage size: x = 0.25 on footage 1920 wide is
      // pixel 480.
      const core::Vec2 w = view->layerToView.map({p.x * pick.width, p.y * pick.height});
      if (std::hypot(w.x - e.x, w.y - e.y) > kPointReach) continue;
      pick.prompts.erase(pick.prompts.begin() + std::ptrdiff_t(i));
      ctx_.viewerToolCommands().setAiMaskPrompts(pick.layer, pick.effect, pick.frame, pick.prompts);
      return true;
    }
  // Alt is read at the press, so letting go of it before the button does not change the kind of
  // point.
  aiPickExclude_ = (e.mods & ui::kModAlt) != 0;
  dragMode_ = kDragAiPick;
  return true;
}

void ViewerPanel::releaseAiMask(const ui::MouseEvent& e) {
  // Cleared before the checks below, so that each early return also ends the drag.
  dragMode_ = kDragNone;
  AiMaskPick pick = aiMaskPick();
  if (!pick.valid) return;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, pick.layer);
  if (!view) return;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) {
    ctx_.status().setStatus(kScaledToNothing);
    return;
  }
  const core::Vec2 a = fromView->map({pressPos_.x, pressPos_.y});
  const core::Vec2 b = fromView->map({e.x, e.y});
  const double px = a.x / pick.width, py = a.y / pick.height;
  const double rx = b.x / pick.width, ry = b.y / pick.height;
  const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  // Travel is measured in the window: 3 across and 4 down is exactly 5 and still a click.
  if (std::hypot(e.x - pressPos_.x, e.y - pressPos_.y) > kClickSlop) {
    // One box a frame: a new one replaces the old, the points stay.
    std::erase_if(pick.prompts, [](const AiPrompt& p) { return p.kind == 2 || p.kind == 3; });
    // The corners are sorted and clamped, so a drag that leaves the picture is cut at its edge.
    // The upper left corner must go in first, because paintAiMask looks for the kind 3 entry after
    // the kind 2 one.
    pick.prompts.push_back({unit(std::min(px, rx)), unit(std::min(py, ry)), 2});
    pick.prompts.push_back({unit(std::max(px, rx)), unit(std::max(py, ry)), 3});
  } else if (px >= 0 && px <= 1 && py >= 0 && py <= 1) {
    // A click counts where the button went down, not where it came up. Unlike a box corner, a
    // point outside the picture is refused, not clamped.
    pick.prompts.push_back({px, py, aiPickExclude_ ? 0 : 1});
  } else {
    ctx_.status().setStatus("Click on the picture of the layer");
    return;
  }
  ctx_.viewerToolCommands().setAiMaskPrompts(pick.layer, pick.effect, pick.frame, pick.prompts);
}

void ViewerPanel::paintAiMask(ui::Painter& painter, const core::SceneFrame& scene) {
  const AiMaskPick pick = aiMaskPick();
  if (!pick.valid) return;
  const std::optional<LayerView> view = layerToView(scene, pick.layer);
  if (!view) return;
  gfx::Canvas& canvas = painter.canvas();
  const std::uint32_t accent = ui::theme().accent;
  const auto at = [&](const AiPrompt& p) {
    return mapToWindow(view->layerToView, {p.x * pick.width, p.y * pick.height});
  };
  for (std::size_t i = 0; i < pick.prompts.size(); ++i) {
    if (pick.prompts[i].kind != 2) continue;
    for (std::size_t j = i + 1; j < pick.prompts.size(); ++j)
      if (pick.prompts[j].kind == 3) {
        // The wider dark line goes underneath and leaves a rim on both sides, which keeps the
        // coloured line readable on bright pictures.
        outlineRect(canvas, at(pick.prompts[i]), at(pick.prompts[j]), 0xb0000000u, 3);
        outlineRect(canvas, at(pick.prompts[i]), at(pick.prompts[j]), accent, 1.5f);
        break;
      }
  }
  for (const AiPrompt& p : pick.prompts) {
    if (p.kind != 0 && p.kind != 1) continue;
    const gfx::Point c = at(p);
    painter.fillCircle(c.x, c.y, 6.5f, 0xb0000000u);
    painter.fillCircle(c.x, c.y, 4.5f, p.kind == 1 ? accent : 0xff1c1c1eu);
    gfx::Path ring;
    ring.addCircle(c, 4.75f);
    canvas.drawPath(ring, strokePaint(0xffffffffu, 1.5f));
    if (p.kind == 0) painter.drawLine(c.x - 2.5f, c.y, c.x + 2.5f, c.y, 0xffffffffu, 1.5f);
  }
  // The same slop as in releaseAiMask, so the box preview appears just when letting go would make
  // a box.
  if (dragMode_ == kDragAiPick &&
      std::hypot(hoverPos_.x - pressPos_.x, hoverPos_.y - pressPos_.y) > kClickSlop) {
    outlineRect(canvas, pressPos_, hoverPos_, 0xb0000000u, 3);
    outlineRect(canvas, pressPos_, hoverPos_, 0xffffffffu, 1.5f);
  }
}

} // namespace tarn::app
