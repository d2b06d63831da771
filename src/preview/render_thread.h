#pragma once
// The preview's one drawing thread. It serves a "show" job (the frame the
// viewer wants now; at most one waits, and it goes before everything else)
// and cache-fill jobs in first-in-first-out order, and answers every job
// with exactly one result that the UI thread collects by polling.
//
// Names of the drawing side: `Renderer::renderTo` with the `cacheable` of
// its result draws a frame (drawFrame), `gpu::setWaitAfterSubmit` sets the
// synchronous submit mode (setSyncSubmit), and `Renderer::prefetchFootage`
// with `FootageRequest`s takes the video decode-ahead hints (prefetchVideo).
#include "core/base/clock.h"
#include "core/scene/scene_types.h"
#include "gpu/context.h"
#include "gpu/wgpu.h"
#include "preview/frame_cache.h"
#include "render/footage/footage_frames.h"
#include "render/frame/renderer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::render {

using ViewerParams = std::array<double, 4>; // the viewer's zoom and pan, carried through
inline constexpr ViewerParams kDefaultViewerParams = {1, 0, 0, 1};

struct RenderJob {
  std::uint64_t id = 0;
  FrameKey key;
  core::SceneFrame scene;
  // When set, the frame drawn in place of `scene`, shared instead of copied.
  std::shared_ptr<const core::SceneFrame> shared;
  const core::SceneFrame& frameToDraw() const { return shared ? *shared : scene; }
  View view;
  bool show = false;
  bool cacheCopy = false;
  bool viewerPaint = false;
  std::int64_t frame = -1;
  ViewerParams viewerParams = kDefaultViewerParams;
  std::uint64_t seq = 0;
};

struct RenderResult {
  std::uint64_t id = 0;
  std::uint64_t seq = 0;
  FrameKey key;
  bool show = false;
  bool cacheCopy = false;
  bool viewerPaint = false;
  std::int64_t frame = -1;
  View view;
  ViewerParams viewerParams = kDefaultViewerParams;
  bool cancelled = false;
  core::SceneCamera camera;
  // The drawn frame, for a drawn show job whose picture could not be made.
  wgpu::Texture texture;
  // A drawn show job's frame as the window's 8-bit surface takes it
  // (premultiplied sRGB bytes, blended as stored); there is no texture then.
  gfx::ImageRef picture;
  CachedFrameRef cached; // the read-back picture, when asked for and cacheable
  bool cacheable = false;
  double ms = 0;
};

struct InFlightJob {
  FrameKey key;
  bool show = false;
  double submitted = 0; // seconds of the thread's clock
};

struct OldestJob {
  double age = 0;
  std::uint64_t seq = 0;
  FrameKey key;
  bool show = false;
};

struct InFlight {
  bool show = false;
  bool queued = false;
};

// What the thread draws with, made on the thread itself. The default one is
// a `Renderer` on the context; tests give their own where timing matters.
class FrameDrawer {
public:
  virtual ~FrameDrawer() = default;
  // Draws the scene into the texture (the view's size, the context's
  // working format); true when the frame may be cached.
  virtual bool draw(const core::SceneFrame& scene, const View& view, wgpu::Texture& target) = 0;
  // Draws the scene for the viewer and answers it encoded for the window's
  // 8-bit surface (premultiplied, stored values taken as they are), with
  // `cacheable` set as `draw` answers; null when this drawer has no such
  // path, and the frame is then drawn into a texture.
  virtual gfx::ImageRef drawForWindow(const core::SceneFrame& scene, const View& view,
                                      bool& cacheable) {
    (void)scene;
    (void)view;
    (void)cacheable;
    return nullptr;
  }
  virtual void purge(double seconds) = 0;
  virtual void clearCaches() = 0;
  virtual void prefetch(const std::vector<FootageRequest>& requests) = 0;
  virtual PrefetchStats stats() = 0;
  // Called from another thread when the thread is asked to stop, while a
  // draw may be under way: ends the drawer's file reads under way and to
  // come, so the draw returns soon.
  virtual void interrupt() {}
};
std::unique_ptr<FrameDrawer> rendererDrawer(gpu::Context& context);

class RenderThread {
public:
  struct Options {
    // Where the thread reads time; the services' clock when null.
    const core::Clock* clock = nullptr;
    // Made on the thread; a `Renderer` when empty.
    std::function<std::unique_ptr<FrameDrawer>(gpu::Context&)> makeDrawer;
    // The file that gets one timing line per drawn frame; when unset, the
    // one `TARN_3D_TIMING` names (read once per process).
    std::optional<std::string> timingFile;
    // How long the destructor waits for the thread to end. A thread still in
    // a call after that (a read from a file that never answers) cannot be
    // stopped, and it would keep the program from ending: the process then
    // ends at once, with nothing left to save by that time.
    double stopSeconds = 5;
    // Called on the thread, without its lock, after each drawn result is
    // queued: wakes a UI thread that sleeps until something happens.
    std::function<void()> resultReady;
    // Called on the thread once, first of all.
    std::function<void()> started;
  };

  explicit RenderThread(gpu::Context& context) : RenderThread(context, Options{}) {}
  RenderThread(gpu::Context& context, Options options);
  // Interrupts the drawer's reads, then waits for the job in hand, up to
  // `stopSeconds`; what still waits gets no result.
  ~RenderThread();
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  void submit(RenderJob job);
  // Takes the show slot; a show job still waiting there is answered cancelled.
  void show(RenderJob job);
  // Answers every waiting cache-fill job cancelled, in order.
  void cancelQueued();
  std::vector<RenderResult> takeResults();
  // True when results wait, at once or within `ms` milliseconds.
  bool waitResults(double ms);
  // Whether results wait for takeResults, without waiting.
  bool hasResults() const;
  bool busy() const;
  // A show job waits for the thread: a newer one would only replace it.
  bool showWaiting() const;
  std::size_t pendingCount() const;
  InFlight inFlight(const FrameKey& key) const;
  OldestJob oldestInFlight() const;
  void recycleTexture(wgpu::Texture texture);
  void requestPurge();
  // Replaces the decode-ahead list still waiting; an empty list changes nothing.
  void postList(std::vector<FootageRequest> list);
  PrefetchStats prefetchStats() const;
  // Idle frame textures waiting for reuse.
  std::size_t pooledTextures() const;

  // Written by the preview every tick: while the user interacts and frames
  // are slow, each submit waits for the device so work never piles up.
  std::atomic<bool> interactive{true};

  static constexpr std::size_t kPoolSize = 4;

private:
  void run();
  // Releases what the drawer has not used for a while.
  void housekeep(FrameDrawer* drawer);
  double now() const;
  // A pooled texture of exactly this size, else a new one.
  wgpu::Texture frameTexture(int width, int height);
  static RenderResult cancelledResult(const RenderJob& job);
  void writeTimingLine(const RenderJob& job, double t0, double t1, double t2);

  gpu::Context& context_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable resultsReady_;
  std::optional<RenderJob> showSlot_;
  std::deque<RenderJob> fifo_;
  std::vector<FootageRequest> prefetchList_;
  std::vector<RenderResult> results_;
  std::vector<wgpu::Texture> pool_;
  std::map<std::uint64_t, InFlightJob> inFlight_;
  std::uint64_t nextSeq_ = 1;
  bool purgeRequest_ = false;
  bool stopRequest_ = false;
  // The thread's drawer while it lives, for the stop to interrupt.
  FrameDrawer* drawer_ = nullptr;
  bool ended_ = false; // set when the thread's function has returned
  std::condition_variable endedChanged_;
  PrefetchStats stats_;
  std::thread thread_;
};

} // namespace tarn::render
