// Overlays of OpenFX effects in the viewer: the plug-in's interact is made
// for an effect's instance on first use, drawn off screen through the view's
// transform, and handed the pen and the keys; what it sets while handling an
// event goes back to the viewer as parameter changes.
// The effect object's own unit: its header comes first.
#include "plugins/ofx/effect.h"

#include "core/base/numeric.h"
#include "plugins/ofx/binaries.h"

#include <algorithm>
#include <cmath>

namespace tarn::ofx {

namespace {

PropertyValues text(const char* s) {
  return {PropertyValue(std::string(s))};
}

const char* penAction(int kind) {
  if (kind == 0) return kOfxInteractActionPenDown;
  if (kind == 2) return kOfxInteractActionPenUp;
  return kOfxInteractActionPenMotion;
}

const char* keyAction(int kind) {
  if (kind == 0) return kOfxInteractActionKeyDown;
  if (kind == 1) return kOfxInteractActionKeyUp;
  return kOfxInteractActionKeyRepeat;
}

int imageSide(double size) {
  return std::max(1, core::saturateToInt32(std::ceil(size)));
}

} // namespace

// The result maps x' = aX + cY + e and y' = bX + dY + f. Layer y runs down and canonical y up,
// hence the negated second column. With an identity view, left and top 0 and H 100 it is {1, 0, 0,
// −1, 0, 100}: canonical (0, 0) lands on overlay (0, 100), the bottom left corner.
OverlayTransform overlayTransform(const core::SceneEffect& fx, const OverlayView& view) {
  const auto& [a, b, c, d, e, f] = view.layerToOverlay;
  const double H = imageSide(fx.boundsHeight), left = fx.boundsX, top = fx.boundsY;
  // Canonical (X, Y) is the layer point (X + left, H + top − Y).
  return {a, b, -c, -d, (H + top) * c + left * a + e, (H + top) * d + left * b + f};
}

// Canonical units per overlay pixel, from the area scale of the matrix: at zoom 2 the determinant
// is 4 and the answer 0.5. The floor of 1e-9 keeps a collapsed view from dividing by zero.
double overlayPixelScale(const OverlayView& view) {
  const auto& m = view.layerToOverlay;
  return 1.0 / std::max(std::sqrt(std::abs(m[0] * m[3] - m[1] * m[2])), 1e-9);
}

// Inverts T, from overlay pixels back to canonical coordinates. With T = {1, 0, 0, −1, 0, 100},
// pen (10, 30) gives (10, 70). A nearly singular T has no usable inverse, so the position comes
// back as given.
std::array<double, 2> penPosition(const OverlayTransform& T, double x, double y) {
  const auto& [a, b, c, d, e, f] = T;
  const double det = a * d - b * c;
  if (std::abs(det) < 1e-12) return {x, y};
  return {(d * x - c * y + c * f - d * e) / det, (-b * x + a * y + b * e - a * f) / det};
}

// Call with the plug-in's mutex held. Updates the instance's parameters, makes the interact if
// there is none yet, and fills in T and the arguments common to draw, pen and key actions. Null
// means no instance or no interact, and then the arguments are left unfilled.
OfxEffect::InstanceEntry* OfxEffect::prepareInteract(const core::SceneEffect& fx,
                                                     const OverlayView& view,
                                                     OfxPluginEntryPoint* entry, PropertySet& in,
                                                     OverlayTransform& T) {
  const int W = imageSide(fx.boundsWidth), H = imageSide(fx.boundsHeight);
  InstanceEntry* instance = instanceFor(fx, W, H, 1.0);
  if (!instance) return nullptr;
  pushParams(*instance, fx, W, H, 1.0, false, false);
  T = overlayTransform(fx, view);
  const double s = overlayPixelScale(view);
  // One descriptor serves all instances of this effect, so describe runs once; the flag goes up
  // before the call, whose status is not looked at.
  if (!overlayDescribed_) {
    overlayDescribed_ = true;
    setValues(overlayDescriptor_, "OfxPropType", text("OfxTypeInteract"));
    setValues(overlayDescriptor_, "OfxInteractPropHasAlpha", {1});
    setValues(overlayDescriptor_, "OfxInteractPropBitDepth", {8});
    plugin_->guardedCall(entry, kOfxActionDescribe, &overlayDescriptor_, nullptr, nullptr);
  }
  void* effectHandle = instance->instance.get();
  // A refused creation is remembered on the instance, so later events and draws don't ask again.
  if (!instance->overlay && !instance->overlayFailed) {
    // Copied, so that what the plug-in set while describing carries over to the interact.
    auto made = std::make_unique<PropertySet>(overlayDescriptor_);
    setValues(*made, "OfxPropType", text("OfxTypeInteractInstance"));
    setValues(*made, kOfxPropEffectInstance, {effectHandle});
    setValues(*made, "OfxPropInstanceData", {static_cast<void*>(nullptr)});
    setValues(*made, kOfxInteractPropPixelScale, {s, s});
    setValues(*made, "OfxInteractPropBackgroundColour", {0.0, 0.0, 0.0});
    setValues(*made, kOfxInteractPropViewport, {view.width, view.height});
    setValues(*made, "OfxInteractPropSuggestedColour", {1.0, 1.0, 1.0});
    // Filled in only when the descriptor has none, so a list the plug-in gave there survives the
    // copy.
    if (!hasProperty(overlayDescriptor_, "OfxInteractPropSlaveToParam"))
      setValues(*made, "OfxInteractPropSlaveToParam", {});
    const OfxStatus status =
        plugin_->guardedCall(entry, kOfxActionCreateInstance, made.get(), nullptr, nullptr);
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
      instance->overlay = std::move(made);
    else
      instance->overlayFailed = true;
  }
  if (!instance->overlay) return nullptr;
  // The view may have been zoomed or resized since the interact was made, so both are set again on
  // each call.
  setValues(*instance->overlay, kOfxInteractPropPixelScale, {s, s});
  setValues(*instance->overlay, kOfxInteractPropViewport, {view.width, view.height});
  setValues(in, kOfxPropEffectInstance, {effectHandle});
  setValues(in, kOfxPropTime, {ofxTime(fx)});
  setValues(in, "OfxImageEffectPropRenderScale", {1.0, 1.0});
  setValues(in, kOfxInteractPropPixelScale, {s, s});
  setValues(in, "OfxInteractPropBackgroundColour", {0.0, 0.0, 0.0});
  setValues(in, kOfxInteractPropViewport, {view.width, view.height});
  return instance;
}

std::vector<std::uint8_t> OfxEffect::drawOverlay(const core::SceneEffect& fx,
                                                 const OverlayView& view) {
  // An empty view draws nothing, so the plug-in is not asked.
  if (view.width < 1 || view.height < 1) return {};
  OfxPluginEntryPoint* entry = overlayEntry();
  if (!entry) return {};
  std::lock_guard lock(plugin_->mutex);
  PropertySet in;
  OverlayTransform T{1, 0, 0, 1, 0, 0};
  InstanceEntry* instance = prepareInteract(fx, view, entry, in, T);
  if (!instance) return {};
  setValues(in, kOfxInteractPropDrawContext, {static_cast<void*>(drawContext())});
  PropertySet& interact = *instance->overlay;
  std::vector<std::uint8_t> pixels;
  // The callback runs twice, over black and over white, with the same arguments. If rendering
  // fails, pixels stays empty and so does the answer.
  renderOverlay(
      view.width, view.height, T,
      [&] {
        plugin_->guardedCall(entry, kOfxInteractActionDraw, &interact, handleOf(in), nullptr);
      },
      pixels);
  return pixels;
}

bool OfxEffect::overlayPen(const core::SceneEffect& fx, const OverlayView& view, int kind, double x,
                           double y, std::vector<ParamChange>& changes) {
  return sendInteractEvent(
      fx, view, penAction(kind),
      [&](PropertySet& in, const OverlayTransform& T) {
        const std::array<double, 2> at = penPosition(T, x, y);
        setValues(in, kOfxInteractPropPenPosition, {at[0], at[1]});
        // std::round takes halves away from zero: 2.5 → 3, −2.5 → −3.
        setValues(in, kOfxInteractPropPenViewportPosition,
                  {core::saturateToInt32(std::round(x)), core::saturateToInt32(std::round(y))});
        // Pen down and kind 1 motion carry full pressure; pen up and motion of another kind carry
        // 0.
        setValues(in, kOfxInteractPropPenPressure, {kind == 0 || kind == 1 ? 1.0 : 0.0});
      },
      changes);
}

bool OfxEffect::overlayKey(const core::SceneEffect& fx, const OverlayView& view, int kind,
                           int symbol, const std::string& keyText,
                           std::vector<ParamChange>& changes) {
  return sendInteractEvent(
      fx, view, keyAction(kind),
      [&](PropertySet& in, const OverlayTransform&) {
        setValues(in, kOfxPropKeySym, {symbol});
        setValues(in, kOfxPropKeyString, {PropertyValue(keyText)});
      },
      changes);
}

// The shared path of pen and key events. eventArgs runs after the preparation because the pen
// needs the finished T, and before the action that reads its values.
bool OfxEffect::sendInteractEvent(
    const core::SceneEffect& fx, const OverlayView& view, const char* action,
    const std::function<void(PropertySet&, const OverlayTransform&)>& eventArgs,
    std::vector<ParamChange>& changes) {
  OfxPluginEntryPoint* entry = overlayEntry();
  if (!entry) return false;
  std::lock_guard lock(plugin_->mutex);
  PropertySet in;
  OverlayTransform T{1, 0, 0, 1, 0, 0};
  InstanceEntry* instance = prepareInteract(fx, view, entry, in, T);
  if (!instance) return false;
  eventArgs(in, T);
  // Cleared after the preparation, which pushes the host's values, and right before the action, so
  // that flags found afterwards stem from the plug-in's handling.
  for (const auto& param : instance->instance->params.params)
    param->changed = false;
  const OfxStatus status =
      plugin_->guardedCall(entry, action, instance->overlay.get(), handleOf(in), nullptr);
  // Gathered before the status is judged, so values the plug-in set are passed on even when it
  // leaves the event to the host.
  std::vector<ParamChange> set = collectParamChanges(*instance, fx, imageSide(fx.boundsWidth),
                                                     imageSide(fx.boundsHeight), 1.0, 0, 0);
  changes.insert(changes.end(), std::make_move_iterator(set.begin()),
                 std::make_move_iterator(set.end()));
  // A reply default leaves the event to the host.
  return status == kOfxStatOK;
}

// The pen, key and draw callbacks hold uiMutex from the effect's lookup until its method returns,
// and that method then takes the plug-in's mutex. Keep this order, or two threads could wait on
// each other. Without an effect they answer false or an empty image.
void installOverlayHost() {
  OverlayHost host;
  host.hasOverlay = [](const core::EffectInstance& e) { return hasOverlay(e.effect); };
  // The plug-in is told the pressure its pen kind stands for (overlayPen).
  host.pen = [](const core::SceneEffect& fx, const OverlayView& view, int kind, double x, double y,
                double, std::vector<OverlayChange>& changes) {
    std::lock_guard lock(uiMutex());
    OfxEffect* effect = uiEffect(fx.match);
    return effect && effect->overlayPen(fx, view, kind, x, y, changes);
  };
  host.key = [](const core::SceneEffect& fx, const OverlayView& view, int kind, int symbol,
                const std::string& keyText, std::vector<OverlayChange>& changes) {
    std::lock_guard lock(uiMutex());
    OfxEffect* effect = uiEffect(fx.match);
    return effect && effect->overlayKey(fx, view, kind, symbol, keyText, changes);
  };
  host.draw = [](const core::SceneEffect& fx, const OverlayView& view) {
    std::lock_guard lock(uiMutex());
    OfxEffect* effect = uiEffect(fx.match);
    return effect ? effect->drawOverlay(fx, view) : std::vector<std::uint8_t>();
  };
  overlayHost().set(std::move(host));
}

} // namespace tarn::ofx
