// Overlays of plug-in effects: each draws itself over the picture and takes
// the pen and keys; the parameter changes it reports become undo steps.
#include "app/viewer/viewer_panel.h"

#include "core/model/effect_def.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "ui/painter.h"

#include <cmath>
#include <cstring>

namespace tarn::app {

namespace {

// A match that findEffectDef does not know gives "Change Effect", so the undo step still has a
// readable name.
std::string changeStepName(const std::string& match) {
  const core::EffectDef* def = core::findEffectDef(match);
  return "Change " + (def ? def->name : std::string("Effect"));
}

} // namespace

// Returns 0 for a key without a symbol, which overlayKey takes as not handled. text is emptied
// first and filled just for the space, slash, digit and letter keys; the others give a code and no
// text.
int ofxKeySymbol(int key, bool shift, std::string& text) {
  text.clear();
  switch (key) {
  case 1:
    return 0xFF1B;
  case 2:
    text = " ";
    return 32;
  case 3:
    return 0xFF0D;
  case 4:
    return 0xFFFF;
  case 5:
    return 0xFF08;
  case 6:
    return 0xFF51;
  case 7:
    return 0xFF53;
  case 8:
    return 0xFF52;
  case 9:
    return 0xFF54;
  case 10:
    return 0xFF50;
  case 11:
    return 0xFF57;
  case 12:
    return 0xFF55;
  case 13:
    return 0xFF56;
  case 50:
    return 0xFFC6;
  case 51:
    text = "/";
    return 47;
  default:
    break;
  }
  // Keys 14 to 23 run from "0" to "9": key 17 gives "3" and 51. Shift changes nothing here.
  if (key >= 14 && key <= 23) {
    text = std::string(1, char('0' + (key - 14)));
    return 48 + (key - 14);
  }
  // Key 26 gives "c" and 99, or "C" and 67 with shift: the symbol is the character's own code.
  if (key >= 24 && key <= 49) {
    const char c = char((shift ? 'A' : 'a') + (key - 24));
    text = std::string(1, c);
    return c;
  }
  return 0;
}

std::vector<ViewerPanel::OverlayEntry> ViewerPanel::overlays() const {
  std::vector<OverlayEntry> out;
  if (ctx_.viewOptions().threeDWorkspace() || ctx_.selection().selectedLayer() == 0) return out;
  const core::Layer* layer =
      ctx_.doc().project.findLayer(ctx_.activeComp(), ctx_.selection().selectedLayer());
  if (!layer || layer->threeD) return out;
  // The project's effects are looked at before viewScene() is called, so a layer without an
  // enabled overlay needs no scene at each pen move or paint.
  bool any = false;
  for (const core::EffectInstance& e : layer->effects)
    if (e.enabled && ofx::hasOverlay(e)) any = true;
  if (!any) return out;
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, ctx_.selection().selectedLayer());
  if (!view) return out;
  const double d = density();
  const auto& m = view->layerToView.m;
  ofx::OverlayView overlay;
  overlay.width = std::max(1, static_cast<int>(std::ceil(viewRect_.width() * d)));
  overlay.height = std::max(1, static_cast<int>(std::ceil(viewRect_.height() * d)));
  // The matrix goes in column by column, scaled to device pixels and moved so that the panel's
  // corner becomes 0,0. At density 2, with viewRect_.left 100 and m[2] 150, the x shift is 300 -
  // 200 = 100.
  overlay.layerToOverlay = {d * m[0],
                            d * m[3],
                            d * m[1],
                            d * m[4],
                            d * m[2] - d * viewRect_.left,
                            d * m[5] - d * viewRect_.top};
  // The scene's effect is the one handed on; the project's instance with the same id tells whether
  // it has an overlay.
  for (const core::SceneEffect& effect : view->layer->effects) {
    if (!effect.match.starts_with("ofx.") || !ctx_.viewerToolCommands().isEditTarget(effect.id))
      continue;
    const core::EffectInstance* instance = layer->findEffect(effect.id);
    if (!instance || !ofx::hasOverlay(*instance)) continue;
    out.push_back({effect, overlay});
  }
  return out;
}

// Uses the density and corner that layerToOverlay uses, so pen and drawing share one space: at
// density 2 and left 100, x 150 becomes 100.
gfx::Point ViewerPanel::overlayPoint(gfx::Point p) const {
  const float d = density();
  return {(p.x - viewRect_.left) * d, (p.y - viewRect_.top) * d};
}

// Opens no undo group itself: pressOverlays opens one that lasts the drag, and overlayKey one per
// key event.
void ViewerPanel::applyOverlayChanges(const std::vector<ofx::OverlayChange>& changes) {
  for (const ofx::OverlayChange& c : changes)
    ctx_.doc().setValue({ctx_.activeComp(), ctx_.selection().selectedLayer(), c.effect, c.key},
                        c.value, ctx_.time().currentTime());
}

// The first overlay that accepts the press owns the drag. The undo group opened here stays open
// until releaseOverlay, which makes the drag a single step.
bool ViewerPanel::pressOverlays(const ui::MouseEvent& e) {
  const gfx::Point at = overlayPoint({e.x, e.y});
  for (const OverlayEntry& entry : overlays()) {
    std::vector<ofx::OverlayChange> changes;
    if (!ofx::overlayPen(entry.effect, entry.view, 0, at.x, at.y, changes)) continue;
    ctx_.doc().beginUndoGroup(changeStepName(entry.effect.match));
    ofxDragEffect_ = entry.effect.id;
    applyOverlayChanges(changes);
    dragMode_ = kDragOverlayPen;
    return true;
  }
  return false;
}

// Pen events are numbered 0 for a press, 1 for a drag, 2 for a release and 3 for hovering.
void ViewerPanel::moveOverlays(const ui::MouseEvent& e) {
  if (dragMode_ != kDragOverlayPen && !(dragMode_ == kDragNone && ctx_.viewerTools().tool() == 0))
    return;
  const gfx::Point at = overlayPoint({e.x, e.y});
  for (const OverlayEntry& entry : overlays()) {
    std::vector<ofx::OverlayChange> changes;
    if (dragMode_ == kDragOverlayPen) {
      if (entry.effect.id != ofxDragEffect_) continue;
      ofx::overlayPen(entry.effect, entry.view, 1, at.x, at.y, changes);
      applyOverlayChanges(changes);
    } else {
      // What a plug-in changes while merely hovered is not kept.
      ofx::overlayPen(entry.effect, entry.view, 3, at.x, at.y, changes);
    }
  }
}

// The group is closed and the drag state reset even when the effect is no longer among overlays();
// otherwise later edits would join this undo step.
void ViewerPanel::releaseOverlay(const ui::MouseEvent& e) {
  const gfx::Point at = overlayPoint({e.x, e.y});
  for (const OverlayEntry& entry : overlays()) {
    if (entry.effect.id != ofxDragEffect_) continue;
    std::vector<ofx::OverlayChange> changes;
    ofx::overlayPen(entry.effect, entry.view, 2, at.x, at.y, changes);
    applyOverlayChanges(changes);
  }
  ctx_.doc().endUndoGroup();
  ofxDragEffect_ = 0;
  dragMode_ = kDragNone;
}

bool ViewerPanel::overlayKey(const ui::KeyEvent& e, bool up) {
  if (ctx_.viewerTools().tool() != 0 || (e.mods & ui::kModCtrl)) return false;
  std::string text;
  const int symbol = ofxKeySymbol(e.key, (e.mods & ui::kModShift) != 0, text);
  if (symbol == 0) return false;
  const int kind = up ? 1 : e.repeat ? 2 : 0;
  for (const OverlayEntry& entry : overlays()) {
    std::vector<ofx::OverlayChange> changes;
    if (!ofx::overlayKey(entry.effect, entry.view, kind, symbol, text, changes)) continue;
    // A key that the overlay takes without changing a value adds no undo step.
    if (!changes.empty()) {
      ctx_.doc().beginUndoGroup(changeStepName(entry.effect.match));
      applyOverlayChanges(changes);
      ctx_.doc().endUndoGroup();
    }
    return true;
  }
  return false;
}

void ViewerPanel::paintOverlays(ui::Painter& painter) {
  for (const OverlayEntry& entry : overlays()) {
    std::vector<std::uint8_t> rgba = ofx::drawOverlay(entry.effect, entry.view);
    if (rgba.empty()) continue;
    gfx::ImageInfo info;
    info.width = entry.view.width;
    info.height = entry.view.height;
    info.format = gfx::PixelFormat::RGBA8;
    info.alpha = gfx::AlphaType::Premul;
    info.transfer = gfx::Transfer::AsStored;
    // The buffer must fill width by height RGBA8 pixels exactly; one of another size is skipped.
    if (!gfx::validImageInfo(info) || rgba.size() != info.byteSize()) continue;
    std::vector<std::byte> bytes(rgba.size());
    std::memcpy(bytes.data(), rgba.data(), rgba.size());
    const gfx::ImageRef image = gfx::Image::make(info, std::move(bytes));
    if (!image) continue;
    painter.canvas().drawImageRect(image, {0, 0, float(info.width), float(info.height)}, viewRect_,
                                   gfx::SamplingOptions{});
  }
}

} // namespace tarn::app
