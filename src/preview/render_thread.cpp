#include "preview/render_thread.h"

#include "core/base/thread_pool.h"
#include "gfx/image.h"
#include "gfx/surface.h"
#include "services/services.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tarn::render {

namespace {

constexpr double kHousekeepingSeconds = 2.0;
constexpr double kHousekeepingOverdueSeconds = 10.0;
constexpr double kSlowOnMs = 60;
constexpr double kSlowOffMs = 40;

const std::string& timingFileFromEnvironment() {
  static const std::string path = [] {
    const char* value = std::getenv("TARN_3D_TIMING");
    return std::string(value ? value : "");
  }();
  return path;
}

// The window's picture of a drawn frame: its linear premultiplied rows
// encoded once, in parallel, into premultiplied sRGB bytes that the window's
// surface blends as stored. `linearRow(y, scratch)` answers row y as floats,
// in `scratch` (w × 4 floats) when it has to convert.
template <class LinearRow> gfx::ImageRef encodeForWindow(int w, int h, const LinearRow& linearRow) {
  std::shared_ptr<gfx::Pixels> out = gfx::Pixels::makeForOverwrite(
      {w, h, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul, gfx::Transfer::Srgb});
  if (!out) return nullptr;
  core::parallelForRows(h, [&](int y0, int y1) {
    std::vector<float> scratch;
    for (int y = y0; y < y1; ++y)
      out->storeRow(y, 0, w, linearRow(y, scratch));
  });
  out->info.transfer = gfx::Transfer::AsStored;
  return gfx::Image::wrap(std::move(out));
}

// Row y of the window's picture from the same row of a drawn frame.
void encodeRow(const gfx::Pixels& frame, int y, gfx::Pixels& out, std::vector<float>& scratch) {
  const int w = frame.info.width;
  if (frame.info.format == gfx::PixelFormat::RGBA32F) {
    out.storeRow(y, 0, w, reinterpret_cast<const float*>(frame.row(y)));
    return;
  }
  scratch.resize(std::size_t(w) * 4);
  frame.loadRow(y, 0, w, scratch.data());
  out.storeRow(y, 0, w, scratch.data());
}

// The same picture of a frame texture (linear premultiplied floats).
gfx::ImageRef windowPicture(const wgpu::Texture& texture) {
  if (texture.format() != wgpu::TextureFormat::RGBA32Float) return nullptr;
  return encodeForWindow(texture.width(), texture.height(),
                         [&](int y, std::vector<float>&) { return texture.row<const float>(y); });
}

// The renderer draws into a float surface of its own; the frame texture
// takes its rows, or the viewer's picture is encoded from them.
class RendererDrawer : public FrameDrawer {
public:
  explicit RendererDrawer(gpu::Context& context) : renderer_(context) {}

  bool draw(const core::SceneFrame& scene, const View& view, wgpu::Texture& target) override {
    const int w = target.width(), h = target.height();
    if (!surface_ || surface_->width() != w || surface_->height() != h)
      surface_ = gfx::Surface::make(w, h);
    if (!surface_) return true;
    const FrameResult drawn = renderer_.renderTo(*surface_, scene, view);
    const gfx::Pixels& pixels = surface_->pixels();
    core::parallelForRows(h, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        std::memcpy(target.row<float>(y), pixels.row(y), std::size_t(w) * 16);
    });
    return drawn.cacheable;
  }
  // The rows are encoded as the frame's last pass writes them, still in
  // the cache, instead of in a pass of their own over the whole frame; the
  // rows that pass does not report are encoded after the draw.
  gfx::ImageRef drawForWindow(const core::SceneFrame& scene, const View& view,
                              bool& cacheable) override {
    const int w = view.width, h = view.height;
    if (!surface_ || surface_->width() != w || surface_->height() != h)
      surface_ = gfx::Surface::make(w, h);
    if (!surface_) return nullptr;
    std::shared_ptr<gfx::Pixels> out = gfx::Pixels::makeForOverwrite(
        {w, h, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul, gfx::Transfer::Srgb});
    if (!out) return nullptr;
    encoded_.assign(std::size_t(h), 0);
    std::atomic<const gfx::Pixels*> seen{nullptr};
    const gfx::Canvas::RowsDone rowsDone = [&](const gfx::Pixels& frame, int top, int bottom) {
      if (frame.info.width != w || frame.info.height != h) return;
      seen.store(&frame, std::memory_order_relaxed);
      thread_local std::vector<float> scratch;
      for (int y = std::max(top, 0); y < std::min(bottom, h); ++y) {
        encodeRow(frame, y, *out, scratch);
        encoded_[std::size_t(y)] = 1;
      }
    };
    cacheable = renderer_.renderTo(*surface_, scene, view, rowsDone).cacheable;
    const gfx::Pixels& frame = surface_->pixels();
    // Rows told of from pixels the surface no longer holds are encoded again.
    const gfx::Pixels* told = seen.load(std::memory_order_relaxed);
    if (told && told != &frame) encoded_.assign(std::size_t(h), 0);
    if (std::find(encoded_.begin(), encoded_.end(), 0) != encoded_.end())
      core::parallelForRows(h, [&](int y0, int y1) {
        std::vector<float> scratch;
        for (int y = y0; y < y1; ++y)
          if (!encoded_[std::size_t(y)]) encodeRow(frame, y, *out, scratch);
      });
    out->info.transfer = gfx::Transfer::AsStored;
    return gfx::Image::wrap(std::move(out));
  }
  void purge(double seconds) override { renderer_.purge(seconds); }
  void clearCaches() override { renderer_.clearCaches(); }
  void prefetch(const std::vector<FootageRequest>& requests) override {
    renderer_.prefetchFootage(requests);
  }
  PrefetchStats stats() override { return renderer_.footage().stats(); }
  void interrupt() override { renderer_.footage().interruptReads(); }

private:
  Renderer renderer_;
  gfx::SurfaceRef surface_;
  // Which rows of the window's picture the last draw's last pass encoded.
  std::vector<std::uint8_t> encoded_;
};

} // namespace

std::unique_ptr<FrameDrawer> rendererDrawer(gpu::Context& context) {
  return std::make_unique<RendererDrawer>(context);
}

RenderThread::RenderThread(gpu::Context& context, Options options)
    : context_(context), options_(std::move(options)) {
  if (!options_.timingFile) options_.timingFile = timingFileFromEnvironment();
  if (!options_.clock) options_.clock = services::currentServices().clock;
  if (!options_.clock) options_.clock = &core::steadyClock();
  thread_ = std::thread([this] {
    run();
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedChanged_.notify_all();
  });
}

RenderThread::~RenderThread() {
  {
    std::lock_guard lock(mutex_);
    stopRequest_ = true;
    // A frame's video read on a slow or stalled file would otherwise hold
    // the stop until it returns.
    if (drawer_) drawer_->interrupt();
  }
  work_.notify_all();
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  const auto bound =
      std::chrono::duration<double>(options_.stopSeconds > 0 ? options_.stopSeconds : 0);
  if (!endedChanged_.wait_for(lock, bound, [this] { return ended_; })) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "render thread: still busy %.1f s after the stop (a read that never returns); "
                  "the program ends without it",
                  options_.stopSeconds);
    std::fprintf(stderr, "%s\n", line);
    if (auto* log = services::currentServices().log) log("preview", line);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  lock.unlock();
  thread_.join();
}

double RenderThread::now() const {
  return options_.clock->now();
}

RenderResult RenderThread::cancelledResult(const RenderJob& job) {
  RenderResult r;
  r.id = job.id;
  r.seq = job.seq;
  r.key = job.key;
  r.show = job.show;
  r.cacheCopy = job.cacheCopy;
  r.viewerPaint = job.viewerPaint;
  r.frame = job.frame;
  r.view = job.view;
  r.cancelled = true;
  r.cacheable = false;
  return r;
}

void RenderThread::submit(RenderJob job) {
  {
    std::lock_guard lock(mutex_);
    job.show = false;
    job.seq = nextSeq_++;
    inFlight_[job.seq] = InFlightJob{job.key, false, now()};
    fifo_.push_back(std::move(job));
  }
  work_.notify_one();
}

void RenderThread::show(RenderJob job) {
  {
    std::lock_guard lock(mutex_);
    job.show = true;
    job.seq = nextSeq_++;
    inFlight_[job.seq] = InFlightJob{job.key, true, now()};
    if (showSlot_) results_.push_back(cancelledResult(*showSlot_));
    showSlot_ = std::move(job);
  }
  work_.notify_one();
  resultsReady_.notify_all();
}

void RenderThread::cancelQueued() {
  {
    std::lock_guard lock(mutex_);
    if (fifo_.empty()) return;
    for (const RenderJob& job : fifo_)
      results_.push_back(cancelledResult(job));
    fifo_.clear();
  }
  resultsReady_.notify_all();
}

std::vector<RenderResult> RenderThread::takeResults() {
  std::lock_guard lock(mutex_);
  std::vector<RenderResult> taken = std::exchange(results_, {});
  for (const RenderResult& r : taken)
    inFlight_.erase(r.seq);
  return taken;
}

bool RenderThread::waitResults(double ms) {
  std::unique_lock lock(mutex_);
  const auto span = std::chrono::microseconds(ms > 0 ? static_cast<std::int64_t>(ms * 1000) : 0);
  return resultsReady_.wait_for(lock, span, [this] { return !results_.empty(); });
}

bool RenderThread::hasResults() const {
  std::lock_guard lock(mutex_);
  return !results_.empty();
}

bool RenderThread::busy() const {
  std::lock_guard lock(mutex_);
  for (const auto& [seq, job] : inFlight_)
    if (job.show) return true;
  return false;
}

bool RenderThread::showWaiting() const {
  std::lock_guard lock(mutex_);
  return showSlot_.has_value();
}

std::size_t RenderThread::pendingCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [seq, job] : inFlight_)
    if (!job.show) ++n;
  return n;
}

InFlight RenderThread::inFlight(const FrameKey& key) const {
  std::lock_guard lock(mutex_);
  InFlight answer;
  for (const auto& [seq, job] : inFlight_) {
    if (job.key != key) continue;
    (job.show ? answer.show : answer.queued) = true;
  }
  return answer;
}

OldestJob RenderThread::oldestInFlight() const {
  std::lock_guard lock(mutex_);
  const InFlightJob* oldest = nullptr;
  std::uint64_t oldestSeq = 0;
  // The map is in seq order, so the first of equal times is the lower seq.
  for (const auto& [seq, job] : inFlight_)
    if (!oldest || job.submitted < oldest->submitted) {
      oldest = &job;
      oldestSeq = seq;
    }
  if (!oldest) return {};
  return OldestJob{now() - oldest->submitted, oldestSeq, oldest->key, oldest->show};
}

void RenderThread::recycleTexture(wgpu::Texture texture) {
  if (!texture) return;
  std::unique_lock lock(mutex_);
  if (pool_.size() < kPoolSize) {
    pool_.push_back(std::move(texture));
    return;
  }
  lock.unlock(); // the texture is released outside the lock
}

wgpu::Texture RenderThread::frameTexture(int width, int height) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = pool_.begin(); it != pool_.end(); ++it)
      if (it->width() == width && it->height() == height) {
        wgpu::Texture texture = std::move(*it);
        pool_.erase(it);
        return texture;
      }
  }
  return context_.makeTexture(width, height, "render-thread frame");
}

void RenderThread::requestPurge() {
  {
    std::lock_guard lock(mutex_);
    purgeRequest_ = true;
  }
  work_.notify_one();
}

void RenderThread::postList(std::vector<FootageRequest> list) {
  if (list.empty()) return;
  {
    std::lock_guard lock(mutex_);
    prefetchList_ = std::move(list);
  }
  work_.notify_one();
}

PrefetchStats RenderThread::prefetchStats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::size_t RenderThread::pooledTextures() const {
  std::lock_guard lock(mutex_);
  return pool_.size();
}

void RenderThread::writeTimingLine(const RenderJob& job, double t0, double t1, double t2) {
  if (!options_.timingFile || options_.timingFile->empty()) return;
  std::FILE* file = std::fopen(options_.timingFile->c_str(), "ab");
  if (!file) return;
  std::fprintf(file, "frame %lld %dx%d%s: draw %.1f, cache copy %.1f, flush %.1f ms\n",
               static_cast<long long>(job.frame), job.view.width, job.view.height,
               job.show ? " show" : "", (t1 - t0) * 1000, (t2 - t1) * 1000, (now() - t2) * 1000);
  std::fclose(file);
}

void RenderThread::housekeep(FrameDrawer* drawer) {
  if (!drawer) return;
  try {
    if (context_.memoryShort.load()) {
      drawer->purge(0.1);
      context_.freeResources();
    } else {
      drawer->purge(1.0);
    }
  } catch (const std::exception&) {
  }
}

void RenderThread::run() {
  if (options_.started) options_.started();
  gpu::RecorderScope scope(context_, false);
  std::unique_ptr<FrameDrawer> drawer;
  try {
    drawer = options_.makeDrawer ? options_.makeDrawer(context_) : rendererDrawer(context_);
  } catch (const std::exception&) {
    drawer = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    drawer_ = drawer.get();
  }
  double lastHousekeeping = 0;
  bool housekept = false;
  bool slow = false;

  std::unique_lock lock(mutex_);
  while (true) {
    // Housekeeping goes between jobs, not ahead of a picture the viewer
    // waits for, unless pictures have kept it waiting for long.
    const double t = now();
    const bool due = !housekept || t - lastHousekeeping >= kHousekeepingSeconds;
    const bool overdue = housekept && t - lastHousekeeping >= kHousekeepingOverdueSeconds;
    if (due && (!showSlot_ || overdue)) {
      housekept = true;
      lastHousekeeping = t;
      lock.unlock();
      housekeep(drawer.get());
      lock.lock();
    }
    if (stopRequest_) break;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2); // real wait
    work_.wait_until(lock, deadline, [this] {
      return stopRequest_ || purgeRequest_ || showSlot_ || !fifo_.empty() || !prefetchList_.empty();
    });
    if (stopRequest_) break;

    if (!prefetchList_.empty()) {
      std::vector<FootageRequest> list = std::exchange(prefetchList_, {});
      lock.unlock();
      if (drawer) {
        try {
          drawer->prefetch(list);
        } catch (const std::exception&) {
        }
      }
      list.clear();
      lock.lock();
      continue;
    }

    if (purgeRequest_) {
      purgeRequest_ = false;
      lock.unlock();
      if (drawer) {
        try {
          drawer->clearCaches();
        } catch (const std::exception&) {
        }
      }
      lock.lock();
      continue;
    }

    if (!showSlot_ && fifo_.empty()) continue;
    RenderJob job;
    if (showSlot_) {
      job = std::move(*showSlot_);
      showSlot_.reset();
    } else {
      job = std::move(fifo_.front());
      fifo_.pop_front();
    }
    lock.unlock();

    const double t0 = now();
    RenderResult result;
    result.id = job.id;
    result.seq = job.seq;
    result.key = job.key;
    result.show = job.show;
    result.cacheCopy = job.cacheCopy;
    result.viewerPaint = job.viewerPaint;
    result.frame = job.frame;
    result.view = job.view;
    result.viewerParams = job.viewerParams;
    result.camera = job.frameToDraw().camera;
    result.cancelled = false;
    result.cacheable = true;
    // A frame that cannot be drawn is answered with nothing drawn; the
    // thread lives on.
    wgpu::Texture texture;
    if (drawer) {
      bool drawn = false;
      double t1 = t0;
      try {
        // Every picture the viewer shows goes to the window as 8-bit bytes
        // made here: straight from the drawn rows when nothing else needs
        // them, else from the frame texture after its read-back, never
        // copied out of a texture and encoded on the interface's thread.
        if (job.show && !job.cacheCopy)
          result.picture = drawer->drawForWindow(job.frameToDraw(), job.view, result.cacheable);
        const bool inTexture = !result.picture;
        // Only a frame drawn into a texture takes one: a picture drawn for
        // the window costs no frame-sized texture, as after every resize.
        if (inTexture) {
          texture = frameTexture(job.view.width, job.view.height);
          if (!texture.valid()) throw std::runtime_error("no frame texture");
          result.cacheable = drawer->draw(job.frameToDraw(), job.view, texture);
        }
        drawn = true;
        t1 = now();
        if (job.cacheCopy && result.cacheable) {
          std::vector<std::uint8_t> bytes;
          if (context_.readRgba8(context_.makeImage(texture), bytes, true)) {
            CachedFrameRef cached = CachedFrame::make(texture.width(), texture.height());
            if (cached && cached->byteSize() == bytes.size()) {
              std::memcpy(cached->data(), bytes.data(), bytes.size());
              result.cached = std::move(cached);
            }
          }
        }
        if (job.show && inTexture) result.picture = windowPicture(texture);
      } catch (const std::exception&) {
        result.cached = nullptr;
      }
      const double t2 = now();
      context_.submit(false);
      if (drawn) {
        if (job.show && !result.picture) result.texture = texture;
        writeTimingLine(job, t0, t1, t2);
      }
    }

    result.ms = (now() - t0) * 1000;
    if (!slow && result.ms > kSlowOnMs)
      slow = true;
    else if (slow && result.ms < kSlowOffMs)
      slow = false;
    gpu::setWaitAfterSubmit(slow && interactive.load());

    const PrefetchStats stats = drawer ? drawer->stats() : PrefetchStats{};
    const bool handedOver = bool(result.texture);
    lock.lock();
    if (!handedOver && texture && pool_.size() < kPoolSize) pool_.push_back(texture);
    stats_ = stats;
    results_.push_back(std::move(result));
    resultsReady_.notify_all();
    texture = {};
    if (options_.resultReady) {
      // The UI thread may sleep until an event: a finished picture is one.
      lock.unlock();
      options_.resultReady();
      lock.lock();
    }
  }
  drawer_ = nullptr;
  lock.unlock();
  drawer.reset();
}

} // namespace tarn::render
