// What the viewer edits on a layer (its transform, its path, its character
// style or an effect with on-canvas controls), mask drawing and the rig's
// modes, and the pick mode that lends the viewer's picture to a colour
// picker elsewhere. None of it changes the project.
#include "app/state/edit_targeting.h"
#include "app/state/layer_isolation.h"
#include "app/state/plugin_overlay.h"

#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/grade_select.h"
#include "core/model/retime.h"
#include "core/scene/scene_frame.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarn::app {

namespace {

// An EditTargetKey pairs one of these kinds with an effect id. In the list from editTargets the id
// is 0 except for kTargetEffect.
constexpr int kTargetLayer = 0, kTargetPath = 1, kTargetStyle = 2, kTargetEffect = kEffectTarget;

bool isPathLayer(const core::Layer& layer) {
  return layer.kind == core::LayerKind::Shape || layer.kind == core::LayerKind::Polyline3D;
}

} // namespace

bool EditTargeting::hasViewerControls(const core::EffectInstance& effect) {
  // These effects are matched by id and count as having controls whatever their parameters are.
  static constexpr std::string_view kWithControls[] = {"tarn.polyMask",   "tarn.rectMask",
                                                       "tarn.circleMask", "tarn.aiMask",
                                                       "tarn.tracker",    "tarn.rigging"};
  if (std::find(std::begin(kWithControls), std::end(kWithControls), effect.effect) !=
      std::end(kWithControls))
    return true;
  // A plug-in effect has controls on the picture only through the overlay
  // of its live instance.
  if (effect.effect.starts_with("ofx.")) return ofx::hasOverlay(effect);
  for (const core::Property& p : effect.params) {
    const core::ParamDef* def = core::findParamDef(effect.effect, p.match);
    // The effect's own definition of a parameter comes first; the lookup by name alone is the
    // fallback.
    if (!def) def = core::findParamDef(p.match);
    if (!def || !(def->layerPoint || def->compPoint)) continue;
    // Points that belong to rig pins do not count, so they alone give an effect no controls.
    if (core::findRigPinParamDef(p.match)) continue;
    return true;
  }
  return false;
}

// The order is part of the contract with editTarget: the layer comes first, then its path or
// character style, then the effects in layer order. An unknown layer still yields the "Layer"
// entry.
std::vector<EditTarget> EditTargeting::editTargets(core::ObjectId layerId) const {
  std::vector<EditTarget> out{{kTargetLayer, 0, "Layer"}};
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  if (!layer) return out;
  if (isPathLayer(*layer)) out.push_back({kTargetPath, 0, "Path"});
  if (layer->kind == core::LayerKind::Text) out.push_back({kTargetStyle, 0, "Character Style"});
  std::vector<std::string> seen;
  for (const core::EffectInstance& e : layer->effects) {
    if (!e.enabled || !hasViewerControls(e)) continue;
    std::string label = core::effectDisplayName(e);
    const auto k = std::count(seen.begin(), seen.end(), label);
    // The label is stored before a number is added, so repeats go on counting: three effects
    // called "Blur" are listed as "Blur", "Blur 2" and "Blur 3".
    seen.push_back(label);
    if (k > 0) label += " " + std::to_string(k + 1);
    out.push_back({kTargetEffect, e.id, std::move(label)});
  }
  return out;
}

// Picks the remembered target if the layer still offers it, else the last effect with controls,
// else the path or character style.
EditTargetKey EditTargeting::editTarget(core::ObjectId layer) const {
  const std::vector<EditTarget> targets = editTargets(layer);
  if (const std::optional<EditTargetKey> remembered = tools_.rememberedTarget(layer)) {
    const EditTargetKey want = *remembered;
    // The memory is checked against the current list and not erased. An effect that is disabled
    // loses its place for now and gets it back when enabled again, unless another target was
    // remembered meanwhile.
    for (const EditTarget& t : targets)
      if (t.kind == want.kind && t.effect == want.effect) return want;
  }
  for (auto it = targets.rbegin(); it != targets.rend(); ++it)
    if (it->kind == kTargetEffect) return {it->kind, it->effect};
  // No effect is listed at this point, so a second entry can only be the path or the character
  // style.
  if (targets.size() >= 2) return {targets[1].kind, targets[1].effect};
  return {};
}

bool EditTargeting::isEditTarget(core::ObjectId effect) const {
  // riggingEffect answers 0 when there is no rig, and showRigAtRest passes that on unchecked, so 0
  // must never match.
  if (effect == 0) return false;
  return editTarget(selection_.selectedLayer()) == EditTargetKey{kTargetEffect, effect};
}

void EditTargeting::setEditTarget(core::ObjectId layer, EditTargetKey target) {
  if (layer == 0) return;
  // Must be read before rememberTarget, because editTarget consults the memory which that call
  // changes.
  const EditTargetKey old = editTarget(layer);
  // Remembered even if nothing changes: a target that was only the default becomes a choice, and
  // an effect added later no longer takes over.
  tools_.rememberTarget(layer, target);
  if (target == old) return;
  // editsPath is evaluated after the memory was updated, so it describes the target being entered,
  // not the one being left.
  tools_.leaveTarget(layer, old, target, editsPath(layer), riggingEffect(layer));
}

void EditTargeting::editEffectInViewer(core::ObjectId layerId, core::ObjectId effect) {
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  const core::EffectInstance* instance = layer ? layer->findEffect(effect) : nullptr;
  if (!instance || !instance->enabled || !hasViewerControls(*instance)) return;
  setEditTarget(layerId, {kTargetEffect, effect});
}

bool EditTargeting::editsPath(core::ObjectId layerId) const {
  const EditTargetKey target = editTarget(layerId);
  // Two targets lead to path editing: the layer's own path, and the path held by a polygon mask
  // effect.
  if (target.kind == kTargetPath) return true;
  if (target.kind != kTargetEffect) return false;
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  const core::EffectInstance* instance = layer ? layer->findEffect(target.effect) : nullptr;
  return instance && instance->effect == "tarn.polyMask";
}

void EditTargeting::startMaskDrawing(core::ObjectId layer, core::ObjectId effect) {
  // The target is switched first, because the switch may call leaveTarget on the same tools; the
  // drawing then starts after the old target has been left.
  setEditTarget(layer, {kTargetEffect, effect});
  tools_.startMaskDrawing(layer, effect);
  status_.setStatus(
      "Draw the mask: click = a corner, drag = a curve, click the first point to close");
}

void EditTargeting::endMaskDrawing() {
  tools_.endMaskDrawing();
}

bool EditTargeting::isDrawingMask() const {
  // The test against 0 comes first, since with no path edited and no layer selected the two ids
  // would both be 0 and compare equal.
  return tools_.pathEditLayer() != 0 && tools_.pathEditLayer() == selection_.selectedLayer() &&
         tools_.tool() == 0 && editsPath(selection_.selectedLayer());
}

core::ObjectId EditTargeting::riggingEffect(core::ObjectId layerId) const {
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  if (!layer) return 0;
  // The first enabled rig in effect order wins; 0 means there is none.
  for (const core::EffectInstance& e : layer->effects)
    if (e.enabled && e.effect == "tarn.rigging") return e.id;
  return 0;
}

// While the rig is being set up, the pins are drawn where they were placed, not where the
// animation moves them. Only the scene frame passed in is changed, so the document keeps its
// positions.
void EditTargeting::showRigAtRest(core::SceneFrame& scene) const {
  if (tools_.rigAnimate() || selection_.selectedLayer() == 0 ||
      !isEditTarget(riggingEffect(selection_.selectedLayer())))
    return;
  for (std::size_t i = 0; i < scene.layers.size(); ++i) {
    // Read first: writing copies a layer the scene shares with a cache.
    if (std::as_const(scene.layers)[i].id != selection_.selectedLayer()) continue;
    for (core::LayerPin& pin : scene.layers[i].pins)
      pin.position = pin.rest;
  }
}

// ---- pick mode ----

void EditTargeting::startPick(std::function<void(gfx::Color4f)> pick, const std::string& subject,
                              core::ObjectId layer, bool ungraded,
                              std::function<void(gfx::Color4f)> hover,
                              std::function<void()> cancel) {
  // A running pick is cancelled first, so its owner's cancel has run before the tools take the new
  // pick.
  if (tools_.onPick()) cancelPick();
  // Must precede the snapshot, which reads the picked layer and the ungraded flag from the tools.
  tools_.startPick(layer, ungraded);
  if (!renderPickSnapshot()) {
    status_.setStatus("Nothing to pick from");
    // Takes back the layer and flag set above. The new callbacks were not installed yet, so
    // neither of them is called for this failed start.
    tools_.startPick(0, false);
    pick_.clear();
    return;
  }
  setPickCallbacks(std::move(pick), std::move(hover), std::move(cancel));
  status_.setStatus("Move over the viewer to pick " + subject + ", click to take it (Esc: back)");
}

void EditTargeting::setPickCallbacks(std::function<void(gfx::Color4f)> pick,
                                     std::function<void(gfx::Color4f)> hover,
                                     std::function<void()> cancel) {
  tools_.setPickCallbacks(std::move(pick), std::move(hover), std::move(cancel));
}

void EditTargeting::dropPickCallbacks() {
  // Copied out before the callbacks are replaced, and called after. A cancel that starts another
  // pick thus keeps the callbacks it installs.
  const std::function<void()> cancel = tools_.onPickCancel();
  setPickCallbacks(nullptr, nullptr, nullptr);
  if (cancel) cancel();
}

void EditTargeting::endPick() {
  tools_.endPick();
  pick_.clear();
}

void EditTargeting::cancelPick() {
  // Taken out before endPick and run after it, so the callback finds the old pick over and its
  // picture cleared.
  std::function<void()> cancel = tools_.takePickCancel();
  endPick();
  if (cancel) cancel();
}

bool EditTargeting::renderPickSnapshot() {
  const core::CompData* comp = time_.activeCompData();
  if (!gpu() || !comp || comp->width < 1 || comp->height < 1) return false;
  const core::ObjectId compId = nav_.activeComp();
  const std::int32_t width = comp->width, height = comp->height;

  // The colour warper picks from the layer as it was before its grade.
  std::optional<core::Project> ungradedCopy;
  if (tools_.pickUngraded() && tools_.pickLayer() != 0) {
    // The grade is removed in a copy of the project, so the document stays unchanged. The copy is
    // made only for an ungraded pick of one layer.
    ungradedCopy = doc_.project;
    if (core::Layer* l = ungradedCopy->findLayer(compId, tools_.pickLayer()); l && l->grade) {
      // Input and tone mapping stay: the warper inverts that tone mapping.
      const std::string input = l->grade->input;
      const std::int32_t toneMapping = l->grade->toneMapping;
      // Resets the whole grade, which is why the two kept values were copied out first.
      l->grade = core::grade::Grade{};
      l->grade->input = input;
      l->grade->toneMapping = toneMapping;
    }
  }
  const core::Project& source = ungradedCopy ? *ungradedCopy : doc_.project;
  core::SceneFrame scene = core::sceneFrame(source, compId, time_.currentTime());

  // Layer 0 means the whole picture is picked from, so nothing is isolated then.
  if (tools_.pickLayer() != 0 && !isolateLayer(scene, tools_.pickLayer())) return false;

  // The longer side is held to 2048 pixels and small compositions are not enlarged: 4096 by 2160
  // gets the scale 0.5 and a picture of 2048 by 1080.
  const double scale = std::min(1.0, 2048.0 / std::max(width, height));
  const int pickWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int pickHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  const double drawScale = std::clamp(scale, 0.25, 1.0);
  render::View view;
  view.width = pickWidth;
  view.height = pickHeight;
  view.transform = core::Affine2D{drawScale, 0, 0, drawScale, 0, 0};
  view.scale = drawScale;
  // The background belongs to a pick from the whole composition; a single layer is drawn without
  // it.
  view.background = tools_.pickLayer() == 0;
  view.interactive = true;
  view.useProxies = prefs_.useProxies();
  const render::FrameResult drawn = engines_.pickRenderer(*gpu()).render(scene, view);
  if (!drawn.image) return false;

  // Through a texture of the context, read back as premultiplied 8-bit sRGB.
  const int w = drawn.image->width(), h = drawn.image->height();
  gpu::cpu::Texture texture = gpu()->makeTexture(w, h, "pick snapshot");
  if (!texture.valid()) return false;
  for (int y = 0; y < h; ++y)
    drawn.image->pixels().loadRow(y, 0, w, texture.row<float>(y));
  std::vector<std::uint8_t> pixels;
  if (!gpu()->readRgba8(gpu()->makeImage(texture), pixels, true)) return false;
  pick_.take(std::move(pixels), pickWidth, pickHeight, scale);
  // The picture is accepted only at the expected size with four bytes per pixel. The cast widens
  // the first factor, so the product is not computed as int. On false, startPick clears what was
  // stored.
  return w == pickWidth && h == pickHeight &&
         pick_.pixels().size() >= static_cast<std::size_t>(pickWidth) * pickHeight * 4;
}

std::optional<gfx::Color4f> EditTargeting::sampleColor(core::Vec2 p) const {
  return pick_.sample(p);
}

std::int64_t EditTargeting::sourceFrameAtPlayhead(const core::Layer& layer) const {
  const core::Item* item = doc_.project.findItem(layer.source);
  const core::FootageData* footage = item ? item->footage() : nullptr;
  // -1 means no video frame exists for the layer. The rate test also protects the division below.
  if (!footage || !footage->video || footage->rate.num <= 0 || footage->rate.den <= 0) return -1;
  const double fps = static_cast<double>(footage->rate.num) / footage->rate.den;
  const double s = core::sourceTime(doc_.project, layer, time_.currentTime());
  const double frames = std::max(1.0, std::round(core::toSeconds(footage->duration) * fps));
  // The small addition absorbs rounding: a product of 28.9999999 should be frame 29, and a bare
  // floor would give 28.
  const double f = std::floor(s * fps + 0.000001);
  // Tested before the cast, because converting a value that is not finite to an integer is
  // undefined.
  if (!std::isfinite(f)) return 0;
  // Held inside the footage: 10 seconds at 25 frames per second has 250 frames, so the result lies
  // from 0 to 249.
  return static_cast<std::int64_t>(std::clamp(f, 0.0, std::max(0.0, frames - 1)));
}

} // namespace tarn::app
