/*
 * Runs an OpenFX plug-in for the project's effects. The plug-in is loaded on first need, and each
 * effect id gets an entry whose instance is filled with the project's values before the plug-in's
 * create action runs. Calls into the plug-in go through plugin_->callEntry under plugin_->mutex,
 * which instanceFor expects its caller to hold. purge later destroys the entries that have gone
 * idle. The viewer's overlays use a separate set of effects, shared by the whole process, guarded
 * by uiMutex and tied to one GPU context.
 */
#include "plugins/ofx/effect.h"

#include "core/base/numeric.h"
#include "effects/kernel.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/describe.h"
#include "plugins/ofx/registry.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tarn::ofx {

namespace {

PropertyValues text(const char* s) {
  return {PropertyValue(std::string(s))};
}

// A status the host accepts from an action that may be left to it.
bool acceptedStatus(OfxStatus status) {
  return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// The value, or the pre-filled one where the plug-in left a NaN.
double readOr(const PropertySet& set, const char* name, int index, double prefilled) {
  const double v = getDouble(set, name, index, prefilled);
  return std::isnan(v) ? prefilled : v;
}

// A missing property, an empty one and one holding another type all read as null, so callers need
// a single check.
void* pointerOf(const PropertySet& set, std::string_view name) {
  const auto found = set.properties.find(name);
  if (found == set.properties.end() || found->second.empty()) return nullptr;
  void* const* p = std::get_if<void*>(&found->second[0]);
  return p ? *p : nullptr;
}

} // namespace

// Layer time in seconds becomes a frame number: 2.5 s at 24 frames per second is 60. The test is
// written so that a NaN rate fails it and falls to 1.
double ofxTime(const core::SceneEffect& fx) {
  const double rate = fx.frameRate >= 1.0 ? fx.frameRate : 1.0; // NaN too
  return fx.layerTime * rate;
}

// paramIndex_ points into info_.params, so that vector must not change while the effect lives.
OfxEffect::OfxEffect(gpu::Context& context, PluginInfo info)
    : info_(std::move(info)), bridge_(context), clipBridge_(context) {
  for (const ParamInfo& p : info_.params)
    paramIndex_[p.name] = &p; // a later parameter of the same name wins
}

// The destroy actions must run here, while the entries still own the instances whose handles they
// pass. plugin_ is only borrowed and is not deleted.
OfxEffect::~OfxEffect() {
  if (!plugin_) return;
  std::lock_guard lock(plugin_->mutex);
  for (auto& [key, entry] : entries_)
    destroyInstance(entry);
}

bool OfxEffect::ensureLoaded() {
  if (!plugin_ && !loadFailed_) {
    plugin_ = describePlugin(info_.binary, info_.index);
    loadFailed_ = plugin_ == nullptr;
  }
  return plugin_ != nullptr;
}

// A crash sets turnedOff but leaves plugin_ in place, so a successful ensureLoaded does not yet
// mean that the plug-in may be called.
bool OfxEffect::off() const {
  return !plugin_ || plugin_->turnedOff.load();
}

// Clearing created makes a second call do nothing. An instance whose creation failed never had it
// set, so it gets no destroy action.
void OfxEffect::destroyInstance(InstanceEntry& entry) {
  if (entry.created && plugin_ && entry.instance)
    plugin_->callEntry(kOfxActionDestroyInstance, entry.instance.get(), nullptr, nullptr);
  entry.created = false;
}

OfxEffect::InstanceEntry* OfxEffect::instanceFor(const core::SceneEffect& fx, int width, int height,
                                                 double scale) {
  InstanceEntry& entry = entries_[fx.id];
  // Stamped before the failure test, so a failed entry that is still asked for stays recent and
  // keeps blocking new attempts. Once purge drops it, the next request starts afresh.
  entry.lastUse = effects::nowSeconds();
  if (entry.failed || !plugin_ || !plugin_->contextDescriptor) return nullptr;
  if (!entry.instance) {
    entry.instance = std::make_unique<ImageEffect>();
    entry.instance->copyFrom(*plugin_->contextDescriptor);
  }
  // Rewritten on every call: one instance serves the effect at any size.
  entry.instance->setUpInstance(*plugin_, width, height, scale, fx.frameRate);
  // reportCrash reads the owner back from the handle to tie its message to this effect.
  entry.instance->owner = fx.id;
  if (entry.created) return &entry;
  // The values go in before the create action, so the plug-in already finds the project's settings
  // when it builds its instance.
  pushParams(entry, fx, width, height, scale, false, false);
  const OfxStatus status =
      plugin_->callEntry(kOfxActionCreateInstance, entry.instance.get(), nullptr, nullptr);
  if (!acceptedStatus(status)) {
    entry.failed = true;
    return nullptr;
  }
  entry.created = true;
  askClipPreferences(entry, fx.frameRate);
  publishParamUi(entry, fx);
  return &entry;
}

void OfxEffect::askClipPreferences(InstanceEntry& entry, double frameRate) {
  // Pictures always reach plug-ins as premultiplied float RGBA at square
  // pixels, so the answers are not read.
  PropertySet out;
  setValues(out, "OfxImageEffectPropFrameRate", {frameRate >= 1.0 ? frameRate : 1.0});
  setValues(out, "OfxImageEffectPropPreMultiplication", text("OfxImageAlphaPremultiplied"));
  setValues(out, "OfxImageClipPropContinuousSamples", {0});
  setValues(out, "OfxImageEffectFrameVarying", {0});
  // The property names end in the clip's own name: a clip called Source gets
  // OfxImageClipPropDepth_Source.
  for (const auto& clip : entry.instance->clips) {
    setValues(out, "OfxImageClipPropComponents_" + clip->name, text("OfxImageComponentRGBA"));
    setValues(out, "OfxImageClipPropDepth_" + clip->name, text("OfxBitDepthFloat"));
    setValues(out, "OfxImageClipPropPAR_" + clip->name, {1.0});
  }
  plugin_->callEntry(kOfxImageEffectActionGetClipPreferences, entry.instance.get(), nullptr,
                     handleOf(out));
}

// Asks the plug-in which region it would draw and returns the largest overhang beyond the layer,
// in work-texture pixels. Each failure on the way gives 0, so the effect then gets no extra
// border.
int OfxEffect::padding(const core::SceneEffect& fx, double scale) {
  if (!ensureLoaded() || off() || !(scale > 0) || !std::isfinite(scale)) return 0;
  std::lock_guard lock(plugin_->mutex);
  // Rounded up and at least 1, so an empty layer still has a valid size: a width of 100.2 at scale
  // 0.5 gives 51.
  const int width = std::max(1, core::saturateToInt32(std::ceil(scale * fx.boundsWidth)));
  const int height = std::max(1, core::saturateToInt32(std::ceil(scale * fx.boundsHeight)));
  InstanceEntry* entry = instanceFor(fx, width, height, scale);
  if (!entry) return 0;
  pushParams(*entry, fx, width, height, scale, false, true);
  // Taken from the rounded size, not from the bounds: 51 / 0.5 is 102. The region is then measured
  // against the size the instance was told, and rounding alone adds no padding.
  const double layerWidth = width / scale, layerHeight = height / scale;
  PropertySet in, out;
  setValues(in, "OfxPropTime", {ofxTime(fx)});
  setValues(in, "OfxImageEffectPropRenderScale", {scale, scale});
  // Prefilled with the layer itself, so a plug-in that answers OK without writing a region gets no
  // padding.
  setValues(out, "OfxImageEffectPropRegionOfDefinition", {0.0, 0.0, layerWidth, layerHeight});
  const OfxStatus status = plugin_->callEntry(kOfxImageEffectActionGetRegionOfDefinition,
                                              entry->instance.get(), handleOf(in), handleOf(out));
  // The default reply ends here too: the plug-in then has no region of its own.
  if (status != kOfxStatOK) return 0;
  const char* rod = "OfxImageEffectPropRegionOfDefinition";
  const double x1 = readOr(out, rod, 0, 0.0), y1 = readOr(out, rod, 1, 0.0);
  const double x2 = readOr(out, rod, 2, layerWidth), y2 = readOr(out, rod, 3, layerHeight);
  // One number serves all four sides. For a 100 by 50 layer and the region (-10, 0, 130, 50) the
  // overhangs are 10, 0, 30 and 0, so 30 is kept; at scale 0.5 that makes 15 pixels.
  const double overflow = std::max({0.0, -x1, -y1, x2 - layerWidth, y2 - layerHeight});
  if (std::isinf(overflow)) return 0;
  // Capped before the conversion: unbounded regions say so with huge values.
  return int(std::min(std::ceil(scale * overflow), double(kMostPadding)));
}

// Copies without scaling, limited to the area both textures have, because a copy reaching outside
// either one is invalid in WebGPU.
void OfxEffect::passThrough(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                            const wgpu::Texture& destination) {
  encoder.copyTextureToTexture({source, 0, {}}, {destination, 0, {}},
                               {std::uint32_t(std::min(source.width(), destination.width())),
                                std::uint32_t(std::min(source.height(), destination.height())), 1});
}

// With a cut-off of 100 and the grace of 25, entries used at 75 or later stay. An idle entry with
// an overlay stays as well but does not count as recent, so it does not keep the frame buffers
// alive.
void OfxEffect::purge(double cutOff) {
  bool anyRecent = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    InstanceEntry& entry = it->second;
    const bool recent = entry.lastUse >= cutOff - kInstanceGraceSeconds;
    anyRecent = anyRecent || recent;
    if (recent || entry.overlay) {
      ++it;
      continue;
    }
    if (entry.created && plugin_) {
      // Locked per entry and only around the destroy action; entries never created need no call
      // and no lock.
      std::lock_guard lock(plugin_->mutex);
      destroyInstance(entry);
    }
    it = entries_.erase(it);
  }
  if (!anyRecent) releaseFrameState();
}

void OfxEffect::releaseFrameState() {
  bridge_.release();
  clipBridge_.release();
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity
  // that holdsFrameBuffers looks at.
  std::vector<float>().swap(repack_);
}

OfxPluginEntryPoint* OfxEffect::overlayEntry() {
  if (!ensureLoaded() || off() || !plugin_->descriptor) return nullptr;
  const PropertySet& p = plugin_->descriptor->properties;
  void* entry = pointerOf(p, "OfxImageEffectPluginPropOverlayInteractV2");
  // The V1 entry is only a fallback for plug-ins that set no V2 one.
  if (!entry) entry = pointerOf(p, "OfxImageEffectPluginPropOverlayInteractV1");
  return reinterpret_cast<OfxPluginEntryPoint*>(entry);
}

namespace {

// Atomic because effectContext reads it without taking uiMutex.
std::atomic<gpu::Context*> gContext{nullptr};

// The viewer's overlay effects by id; an empty slot is looked up again.
std::map<std::string, std::unique_ptr<OfxEffect>>& uiEffects() {
  static std::map<std::string, std::unique_ptr<OfxEffect>> effects;
  return effects;
}

} // namespace

std::mutex& uiMutex() {
  static std::mutex mutex;
  return mutex;
}

// Setting the same context again keeps the overlay effects. Clearing them runs their destructors,
// which take plug-in locks while uiMutex is held, so no code may take uiMutex while holding a
// plug-in's lock.
void setContext(gpu::Context* context) {
  std::lock_guard lock(uiMutex());
  // Overlay effects hold objects of the context they were made with, so a
  // context going away takes them along.
  if (context != gContext.load()) uiEffects().clear();
  gContext.store(context);
}

gpu::Context* effectContext() {
  return gContext.load();
}

// The returned pointer stays owned by the map and dies when setContext switches contexts, so it
// must not be used after uiMutex is released.
OfxEffect* uiEffect(const std::string& effectId) {
  gpu::Context* context = effectContext();
  if (!context || effectId.size() < 4 || effectId.compare(0, 4, "ofx.") != 0) return nullptr;
  std::unique_ptr<OfxEffect>& slot = uiEffects()[effectId];
  if (!slot) {
    if (std::optional<PluginInfo> info = pluginForEffect(effectId))
      slot = std::make_unique<OfxEffect>(*context, std::move(*info));
  }
  return slot.get();
}

// The first question about an id may load and describe its plug-in, all while uiMutex is held.
bool hasOverlay(const std::string& effectId) {
  std::lock_guard lock(uiMutex());
  OfxEffect* effect = uiEffect(effectId);
  return effect && effect->overlayEntry() != nullptr;
}

} // namespace tarn::ofx
