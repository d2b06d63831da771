#pragma once
// The one device of the process and everything that draws or computes on it.
// Each drawing thread records on its own recorder (a RecorderScope) and meets
// the others only at submission, which takes the context's mutex.
#include "gpu/device.h"
#include "gpu/pipeline_cache.h"
#include "gpu/texture_image.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::gpu {

enum class PresentMode { Fifo, Mailbox, Immediate };

// What the window surface offers, as the platform reports it.
struct SurfaceCapabilities {
  std::vector<cpu::TextureFormat> formats = {cpu::TextureFormat::BGRA8Unorm,
                                             cpu::TextureFormat::RGBA8Unorm};
  std::vector<PresentMode> presentModes = {PresentMode::Fifo, PresentMode::Mailbox};
};

// The native handles of the application window (the process's module handle
// and the window's handle), and how a finished frame reaches the screen: the
// window surface is an off-screen framebuffer that `present` hands over.
struct WindowHandles {
  void* instance = nullptr;
  void* window = nullptr; // null when the window system gave none
  SurfaceCapabilities capabilities;
  std::function<void(const cpu::Texture& frame)> present;
  // When given, a frame of which only some pixel rectangles (left, top,
  // right, bottom) changed hands over just those: the window keeps the rest
  // of its last frame.
  std::function<void(const cpu::Texture& frame, const std::vector<std::array<int, 4>>& regions)>
      presentRegions;
};

// Work recorded by one thread until its next submission.
class Recorder {
public:
  void add(cpu::CommandBuffer commands) { pending_.push_back(std::move(commands)); }
  std::vector<cpu::CommandBuffer> snap() { return std::exchange(pending_, {}); }
  // Cached resources of this recorder; the processor device keeps none.
  void freeGpuResources() {}

private:
  std::vector<cpu::CommandBuffer> pending_;
};

// Creation failures, as given to the caller.
inline constexpr std::string_view kNoInstance = "WebGPU instance creation failed";
inline constexpr std::string_view kNoSurface = "Could not create a GPU surface for the window";
inline constexpr std::string_view kNoAdapter = "No suitable GPU found. ";
inline constexpr std::string_view kNoDevice = "Could not create the GPU device. ";
inline constexpr std::string_view kNoSurfaceFormats = "The window surface reports no formats";
inline constexpr std::string_view kNo2D = "Skia Graphite could not be initialised on this GPU";

enum class Backend { Undefined, Null, WebGPU, D3D11, D3D12, Metal, Vulkan, OpenGL, OpenGLES, Cpu };
// "Direct3D 11", "Direct3D 12", "Metal", "Vulkan", else "other".
std::string backendName(Backend backend);
std::string toString(std::string_view text);

// A comma-separated toggle list: empty items are skipped, items are not trimmed.
std::vector<std::string> splitToggles(std::string_view text);

// A half float as a 16-bit unsigned-normalised value: infinities and NaNs
// count as ±65504, the value is clamped to 0…1, scaled by 65535 and rounded
// half away from zero.
std::uint16_t halfToUnorm16(std::uint16_t half);

// The folder of the pipeline cache; set before `Context::create` to have one.
void setShaderCacheDir(std::string folder);

class Context {
public:
  // Null on failure, with the reason in `error` when given. Without handles
  // the context has no window surface.
  static std::unique_ptr<Context> create(const WindowHandles* handles,
                                         std::string* error = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Set while device memory runs short, so drawing threads purge harder.
  std::atomic<bool> memoryShort{false};

  // The calling thread's recorder for this context, else the main recorder.
  Recorder& recorder();
  // Runs what the calling thread recorded. The processor device finishes the
  // work inside the call, so `wait` changes nothing observable.
  void submit(bool wait = false);
  void freeResources();
  void waitIdle() {}

  // RGBA32Float work texture with every usage; each side at least 1.
  cpu::Texture makeTexture(int width, int height, std::string_view label);
  cpu::Texture createTexture(int width, int height, cpu::TextureFormat format, std::uint32_t usage,
                             std::string_view label);
  // Null for empty text; otherwise the pipeline of the kernel with that
  // label (an invalid one, reported once, when there is none).
  cpu::ComputePipeline computePipeline(std::string_view text, std::string_view label);
  TextureImage makeImage(const cpu::Texture& texture) const;
  TextureSurface wrapSurface(const cpu::Texture& texture) const;

  // Whole image as packed rows, top to bottom; false for a null or invalid
  // image or a colour type it cannot be read as.
  bool readPixels(const TextureImage& image, ColorType colorType, int bytesPerPixel,
                  bool premultiplied, std::vector<std::uint8_t>& out);
  // 8-bit sRGB RGBA, premultiplied or straight.
  bool readRgba8(const TextureImage& image, std::vector<std::uint8_t>& out, bool premultiplied);
  // 16-bit straight sRGB RGBA.
  bool readRgba16(const TextureImage& image, std::vector<std::uint16_t>& out);

  cpu::Device& device() { return device_; }
  const cpu::Queue& queue() const { return queue_; }
  PipelineCache* pipelineCache() const { return cache_.get(); }
  bool hasSurface() const { return hasSurface_; }
  cpu::TextureFormat surfaceFormat() const { return surfaceFormat_; }
  bool mailbox() const { return mailbox_; }
  const std::string& adapterName() const { return adapterName_; }
  const std::string& backendName() const { return backendName_; }
  // Optional features granted to the device: none on the processor device.
  const std::vector<std::uint32_t>& features() const { return features_; }
  const std::vector<std::string>& instanceToggles() const { return instanceToggles_; }
  const std::vector<std::string>& enabledToggles() const { return enabledToggles_; }
  const std::vector<std::string>& disabledToggles() const { return disabledToggles_; }

private:
  friend class RecorderScope;
  friend class WindowSurface;
  Context() = default;

  std::mutex mutex_;
  cpu::Device device_;
  cpu::Queue queue_;
  bool hasSurface_ = false;
  std::function<void(const cpu::Texture&)> present_;
  std::function<void(const cpu::Texture&, const std::vector<std::array<int, 4>>&)>
      presentRegions_;
  cpu::TextureFormat surfaceFormat_ = cpu::TextureFormat::BGRA8Unorm;
  std::unique_ptr<PipelineCache> cache_;
  Recorder mainRecorder_;
  std::string adapterName_;
  std::string backendName_;
  bool mailbox_ = false;
  std::vector<std::uint32_t> features_;
  std::vector<std::string> instanceToggles_, enabledToggles_, disabledToggles_;
};

// Gives the calling thread its own recorder for `context` while it lives;
// at the end what is left is submitted.
class RecorderScope {
public:
  RecorderScope(Context& context, bool waitAfterSubmit);
  ~RecorderScope();
  RecorderScope(const RecorderScope&) = delete;
  RecorderScope& operator=(const RecorderScope&) = delete;

private:
  Context* context_;
  std::unique_ptr<Recorder> recorder_;
};

// The calling thread's wait-after-submit flag; stays false on a thread
// without a recorder of its own.
void setWaitAfterSubmit(bool wait);
bool waitAfterSubmit();

class WindowSurface {
public:
  explicit WindowSurface(Context& context) : context_(&context) {}
  // Stores the size (each side at least 1) and makes the framebuffer.
  void configure(int width, int height);
  // The same with a framebuffer over texels its owner draws into (rows packed
  // in the surface's format), which `keeper` keeps alive: a frame drawn there
  // is presented without a copy. False, with no framebuffer, when the
  // context has no window surface or the texels do not fit.
  bool configureOver(int width, int height, std::byte* texels, std::size_t bytes,
                     std::shared_ptr<const void> keeper);
  // This frame's surface, or null when the context has no window surface.
  std::unique_ptr<TextureSurface> frame();
  // Submits the calling thread's work and hands the frame to the window;
  // with `regions` (pixel rectangles: left, top, right, bottom), only they
  // changed since the last frame handed over.
  void present(const std::vector<std::array<int, 4>>& regions = {});

  int width() const { return width_; }
  int height() const { return height_; }
  PresentMode presentMode() const { return presentMode_; }
  PixelGeometry pixelGeometry = PixelGeometry::Unknown;

private:
  Context* context_;
  int width_ = 0;
  int height_ = 0;
  PresentMode presentMode_ = PresentMode::Fifo;
  cpu::Texture target_;
};

} // namespace tarn::gpu
