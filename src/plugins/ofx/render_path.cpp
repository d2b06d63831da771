// The frame through an OpenFX plug-in: the source taken out of the GPU in
// the plug-in's encoding, the layer at other times and the extra clips
// gathered, the output rectangle asked for, the render actions sent and the
// result put back; any failure shows the source.
// The effect object's own unit: its header comes first.
#include "plugins/ofx/effect.h"

#include "core/base/numeric.h"
#include "effects/kernel.h"
#include "effects/registry.h"
#include "plugins/ofx/binaries.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarn::ofx {

namespace {

// Conversion modes of the bridges: to the display encoding on the way out,
// back to linear light on the way in.
constexpr int kToDisplay = 0;
constexpr int kFromDisplay = 2;
constexpr std::string_view kTimePrefix = "@time:";
constexpr const char* kCpu = "CPU";

double rateOf(const core::SceneEffect& fx) {
  return fx.frameRate >= 1.0 ? fx.frameRate : 1.0; // NaN too counts as 1
}

double thousandths(double frames) {
  return std::round(frames * 1000) / 1000;
}

std::int64_t offsetKey(double frames) {
  return core::saturateToInt64(std::round(frames * 1000));
}

// The seconds after "@time:", or none.
std::optional<double> timeOffset(std::string_view name) {
  if (name.substr(0, kTimePrefix.size()) != kTimePrefix) return std::nullopt;
  std::string_view number = name.substr(kTimePrefix.size());
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double seconds = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return seconds;
}

PropertyValues text(const char* s) {
  return {PropertyValue(std::string(s))};
}

PropertyValues pointer(void* p) {
  return {PropertyValue(p)};
}

struct NeededFrames {
  std::mutex mutex;
  std::map<std::int64_t, std::set<double>> byKey;
};

NeededFrames& neededStore() {
  static NeededFrames store;
  return store;
}

} // namespace

std::set<double> neededFrames(std::int64_t key) {
  NeededFrames& store = neededStore();
  std::lock_guard lock(store.mutex);
  const auto found = store.byKey.find(key);
  return found == store.byKey.end() ? std::set<double>() : found->second;
}

void publishNeededFrames(std::int64_t key, const std::set<double>& offsets) {
  NeededFrames& store = neededStore();
  std::lock_guard lock(store.mutex);
  store.byKey[key] = offsets;
}

std::vector<double> neededSeconds(const core::SceneEffect& fx) {
  std::vector<double> seconds;
  for (double frames : neededFrames(fx.id))
    seconds.push_back(frames / rateOf(fx));
  return seconds;
}

bool OfxEffect::downloadSource(const wgpu::Texture& source) {
  currentSource_ = nullptr;
  currentSourceBytes_ = 0;
  if (!sourceRect_.set()) return false;
  effects::Rect rect{sourceRect_.x, sourceRect_.y, sourceRect_.width, sourceRect_.height};
  const effects::CpuRows rows = bridge_.download(source, rect, kToDisplay, true);
  if (!rows.data || rect.w != sourceRect_.width || rect.h != sourceRect_.height) return false;
  const std::size_t tight = std::size_t(rect.w) * 4;
  if (rows.floatsPerRow == tight) {
    // Widths of a multiple of 16 pixels already match the 256-byte pitch.
    currentSource_ = const_cast<float*>(rows.data);
    cropSeconds_ = 0;
  } else {
    const double start = effects::nowSeconds();
    repack_.resize(tight * std::size_t(rect.h));
    for (int row = 0; row < rect.h; ++row)
      std::memcpy(repack_.data() + tight * std::size_t(row),
                  rows.data + rows.floatsPerRow * std::size_t(row), tight * sizeof(float));
    bridge_.unmap();
    currentSource_ = repack_.data();
    cropSeconds_ = effects::nowSeconds() - start;
  }
  currentSourceBytes_ = tight * std::size_t(rect.h) * sizeof(float);
  return true;
}

void OfxEffect::gatherInputs(const effects::LayerTextures& layers, double rate) {
  for (const auto& [name, texture] : layers)
    if (const std::optional<double> seconds = timeOffset(name))
      otherTimes_[offsetKey(*seconds * rate)].texture = texture;
  for (const ClipInfo& clip : info_.clips) {
    const auto found = layers.find(clipParamKey(info_.id, clip.name));
    if (found != layers.end() && found->second) extraClips_[clip.name].texture = found->second;
  }
}

void OfxEffect::encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& fx, double scale,
                       const wgpu::Texture& source, const wgpu::Texture& destination,
                       const effects::LayerTextures& layers) {
  const int W = source.width(), H = source.height();
  if (!ensureLoaded() || off()) return passThrough(encoder, source, destination);
  std::lock_guard lock(plugin_->mutex);
  InstanceEntry* entry = instanceFor(fx, W, H, scale);
  if (!entry) return passThrough(encoder, source, destination);

  const int w = std::clamp(core::saturateToInt32(std::ceil(scale * fx.boundsWidth)), 0, W);
  const int h = std::clamp(core::saturateToInt32(std::ceil(scale * fx.boundsHeight)), 0, H);
  const int x = (W - w) / 2, yTop = (H - h) / 2;
  sourceRect_ = {x, H - yTop - h, w, h};
  double stages[PerfCounters::kStages] = {};
  double start = effects::nowSeconds();
  // Zero-copy sharing needs CUDA, which this platform lacks: the set-up
  // refuses and the frame is downloaded like any other.
  if (info_.cuda && sourceRect_.set()) setUpZeroCopy(*this);
  if (!downloadSource(source)) return passThrough(encoder, source, destination);
  stages[PerfCounters::kCrop] = cropSeconds_;
  stages[PerfCounters::kRead] = effects::nowSeconds() - start - cropSeconds_;
  pushParams(*entry, fx, W, H, scale, true, false);

  const double rate = rateOf(fx);
  const double time = fx.layerTime * rate;
  otherTimes_.clear();
  needed_.clear();
  missingFrame_ = false;
  extraClips_.clear();
  gatherInputs(layers, rate);
  for (const auto& clip : entry->instance->clips)
    if (!clip->output && !clip->layer)
      setValues(clip->properties, "OfxImageClipPropConnected",
                {extraClips_.contains(clip->name) ? 1 : 0});
  if (info_.temporal) framesNeeded(*entry, time);

  RenderArgs args;
  args.width = W;
  args.height = H;
  args.renderScale = scale;
  args.source = currentSource_;
  args.time = time;
  args.sourceRegion = sourceRect_;
  outputRect_ = regionOfDefinition(*entry, args, W, H, scale, time);

  // A plug-in that leaves this frame to another picture (a time offset, a
  // frame hold, a zero amount) says so here and is not asked to render.
  if (const std::optional<Identity> same = identity(*entry, args, W, H, scale, time)) {
    if (const wgpu::Texture* picture =
            identityPicture(*same, entry->instance->layerClip(), source, time)) {
      const wgpu::Texture shown = *picture; // outlives the release below
      if (info_.temporal || !needed_.empty()) publishTimes(fx.id);
      bridge_.unmap();
      currentSource_ = nullptr;
      releaseClipImages();
      return passThrough(encoder, shown, destination);
    }
  }

  // No graphics card is shared with plug-ins here: every frame takes the
  // processor route. The plug-in writes straight into rows the upload
  // converts in place; they read as zero, so pixels it leaves alone come out
  // clear, not as an earlier frame.
  const wgpu::Texture output = bridge_.uploadRows(outputRect_.width, outputRect_.height);
  if (!output) {
    bridge_.unmap();
    currentSource_ = nullptr;
    releaseClipImages();
    return passThrough(encoder, source, destination);
  }
  args.output = output.row<float>(0);
  args.fetchAtTime = fetcher(kCpu, time);
  args.fetchClip = clipFetcher(kCpu);
  args.outputRegion = outputRect_;
  start = effects::nowSeconds();
  const bool rendered = renderFrame(*entry, args, W, H, scale, time, false, false, nullptr, false);
  stages[PerfCounters::kCpuPlugin] = effects::nowSeconds() - start;

  if (info_.temporal) publishTimes(fx.id);
  bridge_.unmap();
  currentSource_ = nullptr;
  releaseClipImages();
  if (!rendered) return passThrough(encoder, source, destination);
  start = effects::nowSeconds();
  bridge_.upload(encoder, output,
                 {outputRect_.x, outputRect_.y, outputRect_.width, outputRect_.height},
                 kFromDisplay, true, destination);
  stages[PerfCounters::kUpload] = effects::nowSeconds() - start;
  if (perfLogOn())
    if (const std::optional<std::string> line = perf_.add(info_.id, W, H, kCpu, stages))
      appendPerfLog(*line);
}

void OfxEffect::publishTimes(std::int64_t key) {
  publishNeededFrames(key, needed_);
  if (!missingFrame_) return;
  // The frame showed the current picture in place of one at another time:
  // it stays out of the caches, and a frame drawn once is drawn again, now
  // with that time drawn.
  effects::markUncacheable();
  effects::markMissingTimes();
}

void OfxEffect::framesNeeded(InstanceEntry& entry, double time) {
  const Clip* layer = entry.instance->layerClip();
  if (!layer) return; // only the layer is drawn at other times
  const std::string range = "OfxImageClipPropFrameRange_" + layer->name;
  PropertySet in, out;
  setValues(in, "OfxPropTime", {time});
  setValues(out, range, {time, time});
  if (plugin_->callEntry("OfxImageEffectActionGetFramesNeeded", entry.instance.get(), handleOf(in),
                         handleOf(out)) != kOfxStatOK)
    return;
  const std::vector<double> values = getDoubles(out, range);
  // Past this many steps a pair adds nothing new: the set is full or the
  // frames repeat ones an earlier pair gave.
  constexpr std::size_t kMostSteps = 2 * kMostNeededFrames + 1;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    const double lo = std::min(values[i], values[i + 1]);
    const double hi = std::max(values[i], values[i + 1]);
    std::size_t steps = 0;
    for (double u = std::ceil(lo); u <= hi && needed_.size() < kMostNeededFrames; ++steps) {
      if (steps >= kMostSteps) break;
      if (std::fabs(u - time) > 1e-6) needed_.insert(thousandths(u - time));
      const double next = u + 1;
      if (!(next > u)) break; // too large to step by whole frames
      u = next;
    }
  }
}

PixelRegion OfxEffect::regionOfDefinition(InstanceEntry& entry, RenderArgs& partial, int W, int H,
                                          double s, double time) {
  const PixelRegion& r = sourceRect_;
  const double def[4] = {r.x / s, r.y / s, (r.x + r.width) / s, (r.y + r.height) / s};
  const char* rod = "OfxImageEffectPropRegionOfDefinition";
  PropertySet in, out;
  setValues(in, "OfxPropTime", {time});
  setValues(in, "OfxImageEffectPropRenderScale", {s, s});
  setValues(out, rod, {def[0], def[1], def[2], def[3]});
  entry.instance->renderFrame = &partial;
  const OfxStatus status = plugin_->callEntry("OfxImageEffectActionGetRegionOfDefinition",
                                              entry.instance.get(), handleOf(in), handleOf(out));
  entry.instance->renderFrame = nullptr;
  double v[4] = {def[0], def[1], def[2], def[3]};
  if (status == kOfxStatOK)
    for (int i = 0; i < 4; ++i)
      v[i] = getDouble(out, rod, i, def[i]);
  const PixelRegion whole{0, 0, W, H};
  if (!std::all_of(v, v + 4, [](double d) { return std::isfinite(d); })) return whole;
  const double x0 = std::clamp(std::floor(v[0] * s + 1e-6), 0.0, double(W));
  const double y0 = std::clamp(std::floor(v[1] * s + 1e-6), 0.0, double(H));
  const double x1 = std::clamp(std::ceil(v[2] * s - 1e-6), 0.0, double(W));
  const double y1 = std::clamp(std::ceil(v[3] * s - 1e-6), 0.0, double(H));
  if (x0 < x1 && y0 < y1) return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
  return r.width >= 1 ? r : whole;
}

std::optional<OfxEffect::Identity> OfxEffect::identity(InstanceEntry& entry, RenderArgs& partial,
                                                       int W, int H, double s, double time) {
  const PixelRegion& o = outputRect_;
  const PixelRegion window = o.set() ? o : PixelRegion{0, 0, W, H};
  PropertySet in, out;
  setValues(in, "OfxPropTime", {time});
  setValues(in, "OfxImageEffectPropFieldToRender", text("OfxFieldNone"));
  setValues(in, "OfxImageEffectPropRenderWindow",
            {window.x, window.y, window.x + window.width, window.y + window.height});
  setValues(in, "OfxImageEffectPropRenderScale", {s, s});
  setValues(out, "OfxPropName", text(""));
  setValues(out, "OfxPropTime", {time});
  entry.instance->renderFrame = &partial;
  entry.instance->currentTime = time;
  const OfxStatus status = plugin_->callEntry("OfxImageEffectActionIsIdentity",
                                              entry.instance.get(), handleOf(in), handleOf(out));
  entry.instance->renderFrame = nullptr;
  // Only a plain yes counts: "reply default" and failures mean render.
  if (status != kOfxStatOK) return std::nullopt;
  Identity answer{getText(out, "OfxPropName", 0), getDouble(out, "OfxPropTime", 0, time)};
  if (answer.clip.empty() || !std::isfinite(answer.time)) return std::nullopt;
  return answer;
}

const wgpu::Texture* OfxEffect::identityPicture(const Identity& answer, const Clip* layerClip,
                                                const wgpu::Texture& source, double time) {
  if (layerClip && answer.clip == layerClip->name) {
    const double offset = thousandths(answer.time - time);
    if (std::fabs(offset) < 1e-6) return &source;
    if (needed_.size() < kMostNeededFrames || needed_.contains(offset)) needed_.insert(offset);
    const auto found = otherTimes_.find(offsetKey(offset));
    if (found != otherTimes_.end() && found->second.texture) return &found->second.texture;
    // Not drawn at that time yet: this frame shows the current picture and
    // stays out of the caches; the next evaluation draws the time asked for.
    missingFrame_ = true;
    return &source;
  }
  // Another input clip, at the frame's own time (it is drawn at no other).
  const auto found = extraClips_.find(answer.clip);
  if (found != extraClips_.end() && found->second.texture) return &found->second.texture;
  return nullptr; // a clip this frame lacks: the plug-in renders after all
}

bool OfxEffect::renderFrame(InstanceEntry& entry, RenderArgs& args, int W, int H, double s,
                            double time, bool cuda, bool openCL, void* queue, bool metal) {
  ImageEffect& instance = *entry.instance;
  instance.renderFrame = &args;
  instance.currentTime = time;
  PropertySet sequence;
  setValues(sequence, "OfxImageEffectPropFrameRange", {time, time});
  setValues(sequence, "OfxImageEffectPropFrameStep", {1.0});
  setValues(sequence, "OfxPropIsInteractive", {0});
  setValues(sequence, "OfxImageEffectPropRenderScale", {s, s});
  setValues(sequence, "OfxImageEffectPropSequentialRenderStatus", {0});
  setValues(sequence, "OfxImageEffectPropInteractiveRenderStatus", {0});
  setValues(sequence, "OfxImageEffectPropCudaEnabled", {cuda ? 1 : 0});
  setValues(sequence, "OfxImageEffectPropOpenCLEnabled", {openCL ? 1 : 0});
  setValues(sequence, "OfxImageEffectPropMetalEnabled", {metal ? 1 : 0});
  if (metal) setValues(sequence, "OfxImageEffectPropMetalCommandQueue", pointer(queue));
  plugin_->callEntry("OfxImageEffectActionBeginSequenceRender", &instance, handleOf(sequence),
                     nullptr);

  const PixelRegion& o = args.outputRegion;
  const PixelRegion window = o.set() ? o : PixelRegion{0, 0, W, H};
  PropertySet render;
  setValues(render, "OfxPropTime", {time});
  setValues(render, "OfxImageEffectPropFieldToRender", text("OfxFieldNone"));
  setValues(render, "OfxImageEffectPropRenderWindow",
            {window.x, window.y, window.x + window.width, window.y + window.height});
  setValues(render, "OfxImageEffectPropRenderScale", {s, s});
  setValues(render, "OfxImageEffectPropSequentialRenderStatus", {0});
  setValues(render, "OfxImageEffectPropInteractiveRenderStatus", {0});
  setValues(render, "OfxImageEffectPropRenderQualityDraft", {0});
  setValues(render, "OfxImageEffectPropCudaEnabled", {cuda ? 1 : 0});
  setValues(render, "OfxImageEffectPropCudaStream", pointer(cuda ? queue : nullptr));
  setValues(render, "OfxImageEffectPropOpenCLEnabled", {openCL ? 1 : 0});
  setValues(render, "OfxImageEffectPropOpenCLCommandQueue", pointer(openCL ? queue : nullptr));
  setValues(render, "OfxImageEffectPropMetalEnabled", {metal ? 1 : 0});
  setValues(render, "OfxImageEffectPropMetalCommandQueue", pointer(metal ? queue : nullptr));
  setValues(render, "OfxImageEffectPropOpenGLEnabled", {0});
  setValues(render, "OfxImageEffectPropNoSpatialAwareness", text("false"));
  setValues(render, "OfxImageEffectPropThumbnailRender", {0});
  const OfxStatus status =
      plugin_->callEntry(kOfxImageEffectActionRender, &instance, handleOf(render), nullptr);

  plugin_->callEntry("OfxImageEffectActionEndSequenceRender", &instance, handleOf(sequence),
                     nullptr);
  instance.renderFrame = nullptr;
  return status == kOfxStatOK;
}

std::function<float*(double)> OfxEffect::fetcher(const std::string& mode, double current) {
  return [this, mode, current](double t) -> float* {
    const double offset = thousandths(t - current);
    // Capped like the frames asked for, so the next evaluation draws the
    // layer a bounded number of times.
    if (needed_.size() < kMostNeededFrames || needed_.contains(offset)) needed_.insert(offset);
    const auto found = otherTimes_.find(offsetKey(offset));
    if (found != otherTimes_.end()) return imageData(found->second, mode, true);
    missingFrame_ = true;
    return nullptr;
  };
}

std::function<float*(const std::string&)> OfxEffect::clipFetcher(const std::string& mode) {
  return [this, mode](const std::string& clip) -> float* {
    const auto found = extraClips_.find(clip);
    return found == extraClips_.end() ? nullptr : imageData(found->second, mode, false);
  };
}

float* OfxEffect::imageData(ClipImage& image, const std::string& mode, bool sourceRule) {
  if (image.hostRows.empty()) {
    const int tw = image.texture.width(), th = image.texture.height();
    const PixelRegion& r = sourceRect_;
    const bool inside = sourceRule && r.width >= 1 && r.x + r.width <= tw && r.y + r.height <= th;
    const effects::Rect rect =
        inside ? effects::Rect{r.x, r.y, r.width, r.height} : effects::Rect{0, 0, tw, th};
    if (!clipBridge_.readPixels(image.texture, rect, kToDisplay, true, image.hostRows))
      return nullptr;
  }
  // Only the processor route exists here: no device copies are made.
  return mode == kCpu && !image.hostRows.empty() ? image.hostRows.data() : nullptr;
}

void OfxEffect::releaseClipImages() {
  otherTimes_.clear();
  extraClips_.clear();
}

} // namespace tarn::ofx
