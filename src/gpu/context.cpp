/*
 * Sets up the processor device with its pipeline cache and window settings, and carries recorded
 * work to the device's queue. A drawing thread records into its own recorder or the context's main
 * one; submitting empties that recorder and runs the work under the context's mutex. WindowSurface
 * keeps the framebuffer texture, lends it out for a frame, and on presenting submits the thread's
 * work before handing the texture to the window's callback. The cache folder is shared by the
 * whole process, while the recorder pointers belong to each thread.
 */
#include "gpu/context.h"

#include "core/base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarn::gpu {
namespace {

constexpr std::uint64_t kCacheLimit = 536870912; // 512 MiB

// A function-local static is built on first use, so it is ready even when called during the
// start-up of another source file.
std::mutex& shaderCacheMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold shaderCacheMutex for as long as the returned reference is used.
std::string& shaderCacheFolder() {
  static std::string folder;
  return folder;
}

// The thread's recorder machinery: one set per thread.
struct ThreadState {
  bool waitAfterSubmit = false;
  // Borrowed from the RecorderScope that owns it; null on a thread without one.
  Recorder* recorder = nullptr;
  // The context the recorder was made for, so that Context::recorder never gives it out for
  // another one.
  Context* context = nullptr;
};
thread_local ThreadState tState;

// An unset variable and one set to nothing both return an empty string; only `set` tells them
// apart.
std::string environment(const char* name, bool* set = nullptr) {
  const char* value = std::getenv(name);
  if (set) *set = value != nullptr;
  return value ? value : "";
}

} // namespace

std::string backendName(Backend backend) {
  switch (backend) {
  case Backend::D3D11:
    return "Direct3D 11";
  case Backend::D3D12:
    return "Direct3D 12";
  case Backend::Metal:
    return "Metal";
  case Backend::Vulkan:
    return "Vulkan";
  default:
    return "other";
  }
}

std::string toString(std::string_view text) {
  return std::string(text);
}

std::vector<std::string> splitToggles(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Without a comma the length is npos, which takes the rest of the text. "a,,b" yields "a",
    // skips the empty item, then yields "b" and stops.
    const auto item = text.substr(0, comma);
    if (!item.empty()) names.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return names;
}

// Context::create reads the folder once, so a later change leaves the cache of an existing context
// as it is.
void setShaderCacheDir(std::string folder) {
  std::lock_guard lock(shaderCacheMutex());
  shaderCacheFolder() = std::move(folder);
}

std::unique_ptr<Context> Context::create(const WindowHandles* handles, std::string* error) {
  auto fail = [&](std::string_view text) -> std::unique_ptr<Context> {
    if (error) *error = std::string(text);
    return nullptr;
  };
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Context> context(new Context);
  context->instanceToggles_ = splitToggles(environment("TARN_DAWN_INSTANCE"));
  context->enabledToggles_ = splitToggles(environment("TARN_DAWN_ENABLE"));
  context->disabledToggles_ = splitToggles(environment("TARN_DAWN_DISABLE"));
  for (const auto* list :
       {&context->instanceToggles_, &context->enabledToggles_, &context->disabledToggles_})
    for (const auto& name : *list)
      core::logLine("gpu", "GPU toggle \"" + name + "\" has no effect on the processor device");

  // A window whose system gave no handle cannot have a surface.
  if (handles) {
    if (!handles->window) return fail(kNoSurface);
    context->hasSurface_ = true;
    context->present_ = handles->present;
    context->presentRegions_ = handles->presentRegions;
  }

  context->adapterName_ = "CPU";
  // The processor backend has no case of its own in backendName, so this stores "other".
  context->backendName_ = gpu::backendName(Backend::Cpu);

  {
    std::lock_guard lock(shaderCacheMutex());
    const std::string cacheSwitch = environment("TARN_SHADER_CACHE");
    // Only the first character counts: "0" and "01" turn the cache off, "off" does not.
    const bool off = !cacheSwitch.empty() && cacheSwitch[0] == '0';
    if (!off && !shaderCacheFolder().empty())
      context->cache_ = std::make_unique<PipelineCache>(shaderCacheFolder(), kCacheLimit);
  }
  // The callbacks hold a bare pointer to the cache, so cache_ must not be replaced while the
  // device can still call them. Without a cache the device gets no callbacks.
  if (PipelineCache* cache = context->cache_.get())
    context->device_.setBlobCache(
        [cache](const void* key, std::size_t keySize, void* value, std::size_t valueSize) {
          return cache->load(key, keySize, value, valueSize);
        },
        [cache](const void* key, std::size_t keySize, const void* value, std::size_t valueSize) {
          cache->store(key, keySize, value, valueSize);
        });
  context->device_.setUncapturedErrorCallback([](std::string_view message) {
    core::logLine("gpu", "WebGPU error: " + std::string(message));
  });
  context->queue_ = context->device_.getQueue();

  if (handles) {
    const auto& formats = handles->capabilities.formats;
    if (formats.empty()) return fail(kNoSurfaceFormats);
    // The first format is the fallback; BGRA8 wins wherever it stands in the list.
    context->surfaceFormat_ = formats.front();
    if (std::find(formats.begin(), formats.end(), cpu::TextureFormat::BGRA8Unorm) != formats.end())
      context->surfaceFormat_ = cpu::TextureFormat::BGRA8Unorm;
    const auto& modes = handles->capabilities.presentModes;
    context->mailbox_ = std::find(modes.begin(), modes.end(), PresentMode::Mailbox) != modes.end();
    const std::string fifo = environment("TARN_PRESENT_FIFO");
    // Mailbox is used when the window offers it, unless the variable starts with '1', which forces
    // Fifo.
    if (context->mailbox_ && !fifo.empty() && fifo[0] == '1') context->mailbox_ = false;
  }
  return context;
}

Context::~Context() {
  // Work still recorded on the main recorder reaches its textures first.
  std::lock_guard lock(mutex_);
  // Covers the main recorder alone. A RecorderScope submits through its context when it ends, so
  // it must end before the context does.
  const auto recording = mainRecorder_.snap();
  queue_.submit(recording);
}

// A scope opened for another context does not count, and the call falls back to the main recorder.
// That one has no lock of its own, so threads recording at the same time each need a scope.
Recorder& Context::recorder() {
  if (tState.recorder && tState.context == this) return *tState.recorder;
  return mainRecorder_;
}

void Context::submit(bool /*wait*/) {
  // Taking the list leaves the recorder empty, so no command buffer is submitted twice.
  const auto recording = recorder().snap(); // outside the mutex
  std::lock_guard lock(mutex_);
  queue_.submit(recording);
}

// Work not yet submitted stays in the recorder. The mutex keeps the release from overlapping a
// submission.
void Context::freeResources() {
  recorder().freeGpuResources();
  std::lock_guard lock(mutex_);
  cpu::releaseIdleImageMemory();
}

cpu::Texture Context::makeTexture(int width, int height, std::string_view label) {
  using namespace cpu::TextureUsage;
  return createTexture(width, height, cpu::TextureFormat::RGBA32Float,
                       CopySrc | CopyDst | TextureBinding | StorageBinding | RenderAttachment,
                       label);
}

cpu::Texture Context::createTexture(int width, int height, cpu::TextureFormat format,
                                    std::uint32_t usage, std::string_view label) {
  cpu::TextureDescriptor descriptor;
  descriptor.label = std::string(label);
  descriptor.usage = usage;
  // Raised to 1 before the conversion to unsigned; otherwise a width of -1 would become
  // 4294967295.
  descriptor.size = {std::uint32_t(std::max(width, 1)), std::uint32_t(std::max(height, 1)), 1};
  descriptor.format = format;
  return device_.createTexture(descriptor);
}

cpu::ComputePipeline Context::computePipeline(std::string_view text, std::string_view label) {
  if (text.empty()) return {};
  return device_.createComputePipeline({std::string(label), std::string(text), "main"});
}

TextureImage Context::makeImage(const cpu::Texture& texture) const {
  TextureImage image;
  image.texture = texture;
  // Float formats are labelled as linear values, the remaining ones as sRGB.
  switch (texture.format()) {
  case cpu::TextureFormat::RGBA32Float:
    image.colorType = ColorType::RGBA_F32;
    image.colorSpace = ColorSpace::LinearSrgb;
    break;
  case cpu::TextureFormat::RGBA16Float:
    image.colorType = ColorType::RGBA_F16;
    image.colorSpace = ColorSpace::LinearSrgb;
    break;
  default:
    image.colorType = ColorType::RGBA8888;
    image.colorSpace = ColorSpace::Srgb;
    break;
  }
  image.alphaType = AlphaType::Premultiplied;
  return image;
}

TextureSurface Context::wrapSurface(const cpu::Texture& texture) const {
  TextureSurface surface;
  surface.texture = texture;
  // Takes just the colour type from makeImage; the colour space is linear here even for an 8-bit
  // texture.
  surface.colorType = makeImage(texture).colorType;
  surface.colorSpace = ColorSpace::LinearSrgb;
  return surface;
}

RecorderScope::RecorderScope(Context& context, bool waitAfterSubmit) : context_(&context) {
  {
    std::lock_guard lock(context.mutex_);
    recorder_ = std::make_unique<Recorder>();
  }
  // Replaces the thread's state instead of stacking it, and the destructor clears it, so a thread
  // should hold one scope at a time.
  tState = {waitAfterSubmit, recorder_.get(), context_};
}

RecorderScope::~RecorderScope() {
  // Must come before the state is cleared: submit finds this recorder through tState and would
  // otherwise take the main recorder's work, dropping what this thread recorded. For the same
  // reason the scope has to end on the thread that opened it.
  context_->submit(false);
  tState = {};
}

void setWaitAfterSubmit(bool wait) {
  tState.waitAfterSubmit = tState.recorder ? wait : false;
}
bool waitAfterSubmit() {
  return tState.waitAfterSubmit;
}

void WindowSurface::configure(int width, int height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  presentMode_ = context_->mailbox() ? PresentMode::Mailbox : PresentMode::Fifo;
  // Size and present mode are kept even without a window surface; only the framebuffer is left
  // out.
  if (!context_->hasSurface()) return;
  using namespace cpu::TextureUsage;
  target_ = context_->createTexture(width_, height_, context_->surfaceFormat(),
                                    CopySrc | CopyDst | TextureBinding | RenderAttachment,
                                    "window-surface");
}

bool WindowSurface::configureOver(int width, int height, std::byte* texels, std::size_t bytes,
                                  std::shared_ptr<const void> keeper) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  presentMode_ = context_->mailbox() ? PresentMode::Mailbox : PresentMode::Fifo;
  // Dropped first, so a failure below leaves no framebuffer of the old size. The next frame() then
  // finds none and makes an ordinary one through configure.
  target_ = {};
  if (!context_->hasSurface() || !texels) return false;
  using namespace cpu::TextureUsage;
  cpu::TextureDescriptor descriptor;
  descriptor.label = "window-surface";
  descriptor.usage = CopySrc | CopyDst | TextureBinding | RenderAttachment;
  descriptor.size = {std::uint32_t(width_), std::uint32_t(height_), 1};
  descriptor.format = context_->surfaceFormat();
  target_ = context_->device().wrapTexture(descriptor, texels, bytes, std::move(keeper));
  return target_.valid();
}

std::unique_ptr<TextureSurface> WindowSurface::frame() {
  if (!context_->hasSurface()) return nullptr;
  if (!target_.valid()) {
    // Rebuilds from the stored size, so the next call can succeed. If no size was ever set,
    // configure raises 0 to 1.
    configure(width_, height_);
    return nullptr; // the caller skips this frame
  }
  auto surface = std::make_unique<TextureSurface>();
  surface->texture = target_;
  surface->colorType = target_.format() == cpu::TextureFormat::BGRA8Unorm ? ColorType::BGRA8888
                                                                          : ColorType::RGBA8888;
  surface->colorSpace = ColorSpace::Srgb;
  surface->pixelGeometry = pixelGeometry;
  return surface;
}

void WindowSurface::present(const std::vector<std::array<int, 4>>& regions) {
  // Runs before the checks, so recorded work is executed even when there is no frame to show.
  context_->submit(false);
  if (!context_->hasSurface() || !target_.valid()) return;
  // An empty list means the whole frame, not that nothing changed. Regions are also handed over as
  // a whole frame when the window gave no callback for them.
  if (!regions.empty() && context_->presentRegions_)
    context_->presentRegions_(target_, regions);
  else if (context_->present_)
    context_->present_(target_);
}

} // namespace tarn::gpu
