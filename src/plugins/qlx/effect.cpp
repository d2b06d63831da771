/*
 * Runs a native plug-in entry as an effect on WebGPU textures, with the plug-in drawing on the
 * CPU. encode finds or creates the instance for the scene effect; renderCpu then downloads the
 * source, calls the plug-in and uploads its result. During that call the plug-in can ask for other
 * layers and frames through two callbacks. Calls into the plug-in are guarded: a non-zero code is
 * reported as a crash, which turns the bundle off, and the source is then copied through.
 * Instances and buffers are kept between renders until releaseCache lets them go.
 */
#include "plugins/qlx/effect.h"

#include "core/base/numeric.h"
#include "core/base/time_key.h"
#include "effects/kernel.h"
#include "effects/registry.h"
#include "plugins/qlx/entries.h"
#include "plugins/qlx/guard.h"
#include "plugins/qlx/messages.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tarn::qlx {

namespace {

// Conversion modes of the bridges: linear to display, display to linear,
// unchanged.
constexpr int kToDisplay = 0;
constexpr int kFromDisplay = 2;
constexpr int kUnchanged = 4;

// The public record first, then what the callbacks need: the plug-in gets a
// pointer to `args` and hands it back to them.
struct CpuCall {
  // Has to stay the first member, since callOf turns its address back into that of the whole
  // record.
  CpuRenderArgs args{};
  const effects::LayerTextures* layers = nullptr;
  const Entry* entry = nullptr;
  QlxEffect* effect = nullptr;
  bool missingFrame = false;
};
// A pointer to the first member may be cast to the enclosing struct only for standard-layout
// types, so a new member that breaks this stops the build.
static_assert(std::is_standard_layout_v<CpuCall>);

CpuCall* callOf(const CpuRenderArgs* args) {
  return reinterpret_cast<CpuCall*>(const_cast<CpuRenderArgs*>(args));
}

// A key that is absent and a key with an empty texture both give null.
const wgpu::Texture* findLayer(const effects::LayerTextures& layers, const std::string& key) {
  const auto found = layers.find(key);
  return found == layers.end() || !found->second ? nullptr : &found->second;
}

// Called by the plug-in in the middle of its render. The key joins the entry's id and the
// parameter's id, and no exception may pass back into the plug-in, so a failure becomes 0.
int layerPixels(const CpuRenderArgs* args, const char* paramId, CpuImage* out) noexcept {
  try {
    CpuCall* call = callOf(args);
    if (!call || !out) return 0;
    const std::string key = paramKey(call->entry->id, paramId);
    const wgpu::Texture* texture = findLayer(*call->layers, key);
    return texture && call->effect->fetchLayerPixels(key, *texture, out) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Looks a frame up by its time offset. Every failure with a valid call, exceptions included, falls
// through to the missing-frame mark, which makes encode declare the result uncacheable; otherwise
// a picture drawn without that frame could be kept.
int framePixels(const CpuRenderArgs* args, double offset, CpuImage* out) noexcept {
  CpuCall* call = callOf(args);
  if (!call) return 0;
  try {
    const std::string key = core::timeKey(offset);
    const wgpu::Texture* texture = findLayer(*call->layers, key);
    if (out && texture && call->effect->fetchLayerPixels(key, *texture, out)) return 1;
  } catch (...) {
  }
  call->missingFrame = true;
  return 0;
}

std::string pluginName(const Entry& entry) {
  const BundleInfo& info = entry.bundle->info;
  return info.name.empty() ? info.library : info.name;
}

// Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
std::int32_t roundedInt(double v) {
  return core::saturateToInt32(std::round(v));
}

} // namespace

// Describes the layer's place in the texture by mapping two opposite corners of its rectangle
// through the scope's matrix. With m0 = m3 = 2, m4 = m5 = 10, no m1 or m2 and the rectangle 0, 0,
// 100, 50, the corners land on (10, 10) and (210, 110), which gives position 10, 10, size 200 by
// 100 and padding 10.
EffectContext effectContext(const core::SceneEffect& effect, const ParamScope& scope, int width,
                            int height, double scale) {
  EffectContext context{};
  context.size = sizeof(EffectContext);
  context.host = hostApi();
  // Only the address is stored, so the scope must outlive the context.
  context.params = &scope;
  context.width = width;
  context.height = height;
  const auto& r = effect.layerRect;
  const double x0 = scope.m0 * r[0] + scope.m2 * r[1] + scope.m4;
  const double y0 = scope.m1 * r[0] + scope.m3 * r[1] + scope.m5;
  const double x1 = scope.m0 * (r[0] + r[2]) + scope.m2 * (r[1] + r[3]) + scope.m4;
  const double y1 = scope.m1 * (r[0] + r[2]) + scope.m3 * (r[1] + r[3]) + scope.m5;
  // Taking the minimum here and the absolute difference below keeps position and size right for a
  // mirrored layer, whose second corner lies left of or above the first.
  context.layerX = roundedInt(std::min(x0, x1));
  context.layerY = roundedInt(std::min(y0, y1));
  context.layerWidth = roundedInt(std::abs(x1 - x0));
  context.layerHeight = roundedInt(std::abs(y1 - y0));
  // The smaller of the two offsets, never below zero: a layer at (12, 8) has padding 8, one at
  // (-5, 3) has 0.
  context.padding = std::max(0, std::min(context.layerX, context.layerY));
  context.scale = scale;
  context.time = effect.layerTime;
  context.frameRate = effect.frameRate;
  context.timeInLayer = effect.sinceIn;
  context.layerDuration = effect.layerDuration;
  // Depends on the effect's id alone, so an effect gets the same seed on every render; the product
  // wraps around at 64 bits.
  context.seed = static_cast<std::uint64_t>(effect.id) * 0x9E3779B97F4A7C15ull;
  return context;
}

QlxEffect::QlxEffect(gpu::Context& context, Entry* entry)
    : entry_(entry), bridge_(context), layerBridge_(context) {}

// Calls the plug-in's destroy function for the remaining instances, so the bundle must still be
// loaded.
QlxEffect::~QlxEffect() {
  for (auto& [id, record] : instances_)
    dropInstance(record);
}

bool QlxEffect::off() const {
  return entry_->bundle->crashed.load();
}

bool QlxEffect::display() const {
  return (entry_->effect.flags & TARN_EFFECT_DISPLAY) != 0;
}

// Finds the record of one scene effect and creates the plug-in's instance on first use. Callers
// must check off() again afterwards, because creation itself can crash and turn the bundle off.
QlxEffect::Instance& QlxEffect::instanceFor(std::int64_t instanceId) {
  Instance& record = instances_[instanceId];
  if (!record.tried) {
    // Set before the call, so a creation that fails or crashes is not tried again on each render;
    // the handle then stays null.
    record.tried = true;
    const auto create = entry_->effect.createInstance;
    if (create && !off()) {
      // There is no WebGPU device here: every plug-in gets a null one.
      void* handle = nullptr;
      unsigned long code = 0;
      {
        BundleCall call(entry_->bundle);
        code = guarded([&handle, create] { handle = create(hostApi(), nullptr); });
      }
      if (code != 0)
        entry_->bundle->reportCrash("createInstance", code, instanceId, entry_->displayName());
      else
        record.handle = handle;
    }
  }
  // Refreshed on every use, as releaseCache judges age by it.
  record.lastUsed = effects::nowSeconds();
  return record;
}

// Resets the record even when the plug-in is not called. A bundle that is off is not entered
// again, so its instances are left undestroyed.
void QlxEffect::dropInstance(Instance& record) {
  const auto destroy = entry_->effect.destroyInstance;
  if (record.tried && destroy && !off()) {
    void* handle = record.handle;
    unsigned long code = 0;
    {
      BundleCall call(entry_->bundle);
      code = guarded([handle, destroy] { destroy(handle); });
    }
    // The record does not hold its effect's id, so the report carries 0.
    if (code != 0) entry_->bundle->reportCrash("destroyInstance", code, 0, entry_->displayName());
  }
  record = Instance{};
}

// Asks the plug-in how much extra margin it wants, under a matrix that holds only the scale.
// Without a padding function, or after a crash, the answer is 0; otherwise it is limited to the
// range from 0 to kMostPadding.
int QlxEffect::padding(const core::SceneEffect& effect, double scale) {
  const auto pad = entry_->effect.padding;
  if (!pad || off()) return 0;
  // The scope points into this vector, so it has to live until the plug-in has returned.
  const std::vector<ScopeParam> params = scopeParams(effect.params);
  ParamScope scope;
  scope.entry = entry_;
  scope.params = params.data();
  scope.paramCount = params.size();
  scope.m0 = scale;
  scope.m3 = scale;
  scope.instanceId = effect.id;
  scope.display = display() ? 1 : 0;
  void* handle = instanceFor(effect.id).handle;
  if (off()) return 0;
  std::int32_t result = 0;
  unsigned long code = 0;
  {
    BundleCall call(entry_->bundle);
    code = guarded([&] { result = pad(handle, hostApi(), &scope, scale); });
  }
  if (code != 0) {
    entry_->bundle->reportCrash("padding", code, effect.id, entry_->displayName());
    return 0;
  }
  return std::clamp(result, 0, kMostPadding);
}

void QlxEffect::passThrough(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                            const wgpu::Texture& destination) {
  // The copy covers the area both textures share, because WebGPU rejects a copy that reaches
  // outside either one. From 1920 by 1080 to 1900 by 1100 it copies 1900 by 1080 from the top left
  // corner.
  encoder.copyTextureToTexture({source, 0, {}}, {destination, 0, {}},
                               {std::uint32_t(std::min(source.width(), destination.width())),
                                std::uint32_t(std::min(source.height(), destination.height())), 1});
}

void QlxEffect::encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
                       const wgpu::Texture& source, const wgpu::Texture& destination,
                       const effects::LayerTextures& layers) {
  if (off()) return passThrough(encoder, source, destination);
  // Comes before anything that can post a new issue, so that messages from this render are not
  // wiped.
  clearIssues(effect.id);
  void* handle = instanceFor(effect.id).handle;
  // Checked a second time because creating the instance may just have crashed.
  if (off()) return passThrough(encoder, source, destination);
  if (entry_->effect.flags & TARN_EFFECT_GPU) {
    // Without a device a GPU effect cannot draw; it says so on every render,
    // since the render just cleared its issues.
    postMessage(pluginName(*entry_), entry_->displayName(), effect.id, 2, kNoGpuText, false);
    return passThrough(encoder, source, destination);
  }

  const std::vector<ScopeParam> params = scopeParams(effect.params);
  ParamScope scope;
  scope.entry = entry_;
  scope.params = params.data();
  scope.paramCount = params.size();
  const auto& m = effect.layerMatrix;
  scope.m0 = m[0];
  scope.m1 = m[1];
  scope.m2 = m[2];
  scope.m3 = m[3];
  scope.m4 = m[4];
  scope.m5 = m[5];
  scope.instanceId = effect.id;
  scope.display = display() ? 1 : 0;
  const EffectContext context =
      effectContext(effect, scope, source.width(), source.height(), scale);

  const CpuResult result = renderCpu(encoder, source, destination, layers, context, handle);
  // A failed download means the plug-in was never called, so there is neither a crash to report
  // nor a time to record.
  if (!result.rendered) return passThrough(encoder, source, destination);
  if (result.code != 0) {
    entry_->bundle->reportCrash("render", result.code, effect.id, entry_->displayName());
    return passThrough(encoder, source, destination);
  }
  // GPU time is never measured here: there is no GPU.
  recordTiming(*entry_, effect.id, result.cpuMs, -1.0);
  // The missing-frame mark counts whatever status the plug-in returned, so a picture made while a
  // frame was absent is drawn again later.
  if (result.status == TARN_RENDER_UNCACHED || result.missingFrame) effects::markUncacheable();
  // Nothing was uploaded for this status, so the destination still needs the source's picture.
  if (result.status == TARN_RENDER_NOTHING) passThrough(encoder, source, destination);
}

// Does the round trip through main memory and returns the outcome without reporting crashes;
// encode does that.
QlxEffect::CpuResult QlxEffect::renderCpu(wgpu::CommandEncoder& encoder,
                                          const wgpu::Texture& source,
                                          const wgpu::Texture& destination,
                                          const effects::LayerTextures& layers,
                                          const EffectContext& context, void* handle) {
  CpuResult result;
  const int width = source.width(), height = source.height();
  // A display effect gets its pixels converted to display values here and back to linear at the
  // upload; other effects see them unchanged both ways. The two choices must stay paired.
  const int mode = display() ? kToDisplay : kUnchanged;
  effects::Rect whole{0, 0, width, height};
  const effects::CpuRows rows = bridge_.download(source, whole, mode, false);
  if (!rows.data) return result;
  result.rendered = true;
  // Strides count floats, not bytes: four per pixel, so a row 1920 pixels wide takes 7680.
  const std::size_t floatsPerRow = std::size_t(width) * 4;
  // The buffer is reused and resize does not clear floats already there, so a plug-in that reports
  // a drawn picture must have written every pixel.
  pixels_.resize(floatsPerRow * std::size_t(height));

  CpuCall call;
  call.args.size = sizeof(CpuRenderArgs);
  call.args.context = &context;
  call.args.source = rows.data;
  call.args.sourceStride = static_cast<std::int64_t>(rows.floatsPerRow);
  call.args.width = width;
  call.args.height = height;
  call.args.target = pixels_.data();
  call.args.layerPixels = layerPixels;
  call.args.framePixels = framePixels;
  call.layers = &layers;
  call.entry = entry_;
  call.effect = this;
  const auto render = entry_->effect.cpuRender;
  const CpuRenderArgs* args = &call.args;
  // Stays at this value if the plug-in crashes before it returns.
  std::int32_t status = TARN_RENDER_NOTHING;
  const double began = effects::nowSeconds();
  {
    BundleCall bundleCall(entry_->bundle);
    result.code = guarded([&status, render, handle, args] { status = render(handle, args); });
  }
  result.cpuMs = (effects::nowSeconds() - began) * 1000.0;
  result.status = status;
  // Only after the plug-in has returned, since its source pointer refers to the mapped rows.
  bridge_.unmap();
  // Marks the layer pixels stale but keeps their buffers, so the next render reads the textures
  // afresh.
  for (auto& [key, cached] : layerCache_)
    cached.fetched = false;
  result.missingFrame = call.missingFrame;
  if (result.code == 0 && status != TARN_RENDER_NOTHING)
    bridge_.upload(encoder, pixels_.data(), floatsPerRow, whole,
                   display() ? kFromDisplay : kUnchanged, false, destination);
  return result;
}

// Reads a texture back at most once per render for each key and hands out a pointer into the
// cached copy, which the plug-in may use only during that render.
bool QlxEffect::fetchLayerPixels(const std::string& key, const wgpu::Texture& texture,
                                 CpuImage* out) {
  LayerPixels& cached = layerCache_[key];
  if (!cached.fetched) {
    // Set before reading, so a failed read is remembered as well and not repeated for every
    // request in the same render.
    cached.fetched = true;
    cached.width = texture.width();
    cached.height = texture.height();
    cached.ok = layerBridge_.readPixels(texture, {0, 0, cached.width, cached.height},
                                        display() ? kToDisplay : kUnchanged, false, cached.pixels);
  }
  if (!cached.ok) return false;
  out->pixels = cached.pixels.data();
  out->stride = std::int64_t(cached.width) * 4;
  out->width = cached.width;
  out->height = cached.height;
  return true;
}

// Drops instances in two stages. With a cut-off of 100 and a grace of, say, 10 seconds, one last
// used at 95 keeps its instance but does not hold on to the buffers, while one last used at 85 is
// destroyed.
void QlxEffect::releaseCache(double cutOff) {
  bool inUse = false;
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& record = it->second;
    if (record.lastUsed >= cutOff - kInstanceGraceSeconds) {
      if (record.lastUsed >= cutOff) inUse = true;
      ++it;
      continue;
    }
    dropInstance(record);
    it = instances_.erase(it);
  }
  // A single recently used instance keeps the bridges and buffers, as they are shared by all of
  // them.
  if (inUse) return;
  bridge_.release();
  layerBridge_.release();
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<float>().swap(pixels_);
  layerCache_.clear();
}

std::unique_ptr<QlxEffect> makeEffect(gpu::Context& context, Entry* entry) {
  return std::make_unique<QlxEffect>(context, entry);
}

} // namespace tarn::qlx
