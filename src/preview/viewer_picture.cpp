/*
 * Picks the image the viewer paints and asks the render thread for one when none fits. A still
 * frame is looked for on display, then in the RAM cache, then on disk, and is last requested as a
 * show job; a live frame carries zoom and pan and is matched by a hash instead. Both paths collect
 * finished results before they decide and never wait for a render, so the image returned may be an
 * older one. Textures taken off display gather in one list until the end of the frame, when they
 * go back to the render thread for reuse.
 */
#include "preview/preview.h"

#include "core/scene/scene_hash.h"
#include "render/frame/layer_sources.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tarn::app {

namespace {

// Least gap between repeated requests for a picture that is on screen but not cacheable; without
// it, repaints would redraw such a picture without pause.
constexpr double kReRequestSeconds = 0.15;

std::uint64_t bitsOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

} // namespace

// Parks the texture for afterFrame and empties the caller's handle. An empty handle is ignored, so
// callers need no check.
void Preview::retire(wgpu::Texture& texture) {
  if (!texture) return;
  retired_.push_back(texture);
  texture = {};
}

// On the processor device a texture's image is a copy of its texels.
gfx::ImageRef Preview::imageOf(const wgpu::Texture& texture) {
  if (!host_.gpuContext() || !texture) return nullptr;
  return render::imageOfTexture(texture);
}

gfx::ImageRef Preview::uploadImage(const render::CachedFrameRef& frame) const {
  // The picture's own pixels, shared: no copy. gfx builds mip levels the
  // first time the viewer draws it smaller.
  if (!frame || !frame->pixels) return nullptr;
  return gfx::Image::wrap(frame->pixels);
}

void Preview::showCached(const render::FrameKey& key, const render::CachedFrameRef& frame) {
  retire(displayedTexture_);
  displayedImage_ = uploadImage(frame);
  displayedKey_ = key;
  // Level 0 gives scale 1, level 1 gives 1/2, level 3 gives 1/4.
  displayedScale_ = 1.0 / (std::clamp(host_.resolutionLevel(), 0, 3) + 1);
  displayedCacheable_ = true;
}

// Leaves displayedKey_ and displayedCacheable_ alone; the caller must keep them in step, since
// viewerFrameOf tells by them which frame is on display.
void Preview::setDisplayed(const wgpu::Texture& texture, double scale) {
  retire(displayedTexture_);
  displayedTexture_ = texture;
  displayedImage_ = imageOf(texture);
  displayedScale_ = scale;
}

void Preview::showPicture(const gfx::ImageRef& picture, double scale) {
  retire(displayedTexture_);
  displayedImage_ = picture;
  displayedScale_ = scale;
}

// During an open undo group, finds the finest level from the given one on whose estimated draw
// takes at most 25 ms. `pixels` counts the picture at the given level, and cost falls with the
// square of the scale: at level 0, 2,000,000 pixels and 40 ms per megapixel make 80 ms, level 1
// makes 20 ms, so 1 is returned. Level 3 is the fallback and is not tested against the limit.
int Preview::displayLevel(int level, double pixels) const {
  const int i = std::clamp(level, 0, 3);
  if (host_.adaptiveResolution() && host_.undoGroupDepth() > 0 && showMsPerMegapixel_ > 0) {
    if (i > 2) return 3;
    const double si = 1.0 / (i + 1);
    for (int j = i; j <= 2; ++j) {
      const double ratio = (1.0 / (j + 1)) / si;
      if (showMsPerMegapixel_ * pixels * ratio * ratio / 1e6 <= 25) return j;
    }
    return 3;
  }
  return i;
}

gfx::ImageRef Preview::viewerFrame(const core::SceneFrame& scene) {
  return viewerFrame(scene, core::sceneFrameHash(scene));
}

gfx::ImageRef Preview::viewerFrame(const core::SceneFrame& scene, std::uint64_t sceneHash) {
  return viewerFrameOf(scene, sceneHash, nullptr);
}

gfx::ImageRef Preview::viewerFrame(const core::EvaluatedScene& scene) {
  return viewerFrameOf(*scene.scene, scene.hash, scene.scene);
}

gfx::ImageRef Preview::viewerFrameOf(const core::SceneFrame& scene, std::uint64_t sceneHash,
                                     std::shared_ptr<const core::SceneFrame> shared) {
  const std::int64_t f = host_.playheadFrame();
  const std::uint64_t h = sceneHash;
  checkHashIndex();
  hashIndex_[f] = h;
  const render::FrameKey k = frameKey(f, h);
  collectResults(now());

  if (displayedImage_ && displayedKey_ == k && displayedCacheable_) return displayedImage_;
  if (render::CachedFrameRef c = ramCache_.get(k); c && host_.gpuContext()) {
    showCached(k, c);
    return displayedImage_;
  }
  if (!renderThread_) return displayedImage_;

  if (requestDiskLoad(k)) {
    // At most 20 rounds of 2 ms, so a disk hit can still make this paint while a slow load holds
    // the interface for only about 40 ms.
    for (int i = 0; i < 20 && !ramCache_.contains(k) && diskCache_->isPending(k, settingsStamp());
         ++i) {
      if (services_.sleep)
        services_.sleep(2);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      collectDiskLoads();
    }
    collectDiskLoads();
    if (render::CachedFrameRef c = ramCache_.get(k); c && host_.gpuContext()) {
      showCached(k, c);
      return displayedImage_;
    }
    // The load is still under way: keep the old picture rather than render the same frame as well.
    if (diskCache_->isPending(k, settingsStamp())) return displayedImage_;
  }

  const render::View v = outputView(-1);
  const int level = host_.resolutionLevel();
  const int m = displayLevel(level, double(v.width) * double(v.height));
  render::FrameKey p = k;
  // From here p names the picture to draw and k the one at the level asked for; they differ only
  // while displayLevel lowers the resolution.
  if (m != level) p.level = m;
  if (p != k && displayedImage_ && displayedKey_ == p && displayedCacheable_)
    return displayedImage_;

  render::InFlight s = renderThread_->inFlight(p);
  if (!s.show && !s.queued) {
    bool request = true;
    // An uncacheable picture is asked for again only when the thread is idle and the gap has
    // passed: after a repeat at 10.00 s, a paint at 10.10 s asks for nothing and one at 10.20 s
    // does.
    if (displayedKey_ == p && !displayedCacheable_) {
      const double t = now();
      if (renderThread_->busy() || t - lastShowRequest_ < kReRequestSeconds)
        request = false;
      else
        lastShowRequest_ = t;
    }
    if (request) {
      render::RenderJob job;
      job.id = nextJobId_++;
      job.key = p;
      // The job outlives this call, so it needs shared ownership or its own copy of the scene.
      if (shared)
        job.shared = std::move(shared);
      else
        job.scene = scene;
      job.view = p == k ? v : outputView(m);
      // A picture at a lowered level is not read back for the cache.
      job.cacheCopy = p == k && canCache();
      renderThread_->show(std::move(job));
    }
  }

  // No wait for the picture here: the paint would hold the interface on the
  // render, and a finished picture wakes the loop, which repaints the
  // viewer's area with it.
  if (!displayedImage_ || displayedKey_ != k)
    if (render::CachedFrameRef c = ramCache_.get(k); c && host_.gpuContext()) showCached(k, c);
  return displayedImage_;
}

Preview::LiveFrame Preview::liveFrame(const core::SceneFrame& scene, const render::View& view,
                                      double a, double b, double c, double d) {
  // Checked here too, to spare hashing the scene when nothing can draw it.
  if (!renderThread_) return live_;
  return liveFrame(scene, core::sceneFrameHash(scene), view, a, b, c, d);
}

Preview::LiveFrame Preview::liveFrame(const core::SceneFrame& scene, std::uint64_t sceneHash,
                                      const render::View& view, double a, double b, double c,
                                      double d) {
  return liveFrameOf(scene, sceneHash, nullptr, view, a, b, c, d);
}

Preview::LiveFrame Preview::liveFrame(const core::EvaluatedScene& scene, const render::View& view,
                                      double a, double b, double c, double d) {
  return liveFrameOf(*scene.scene, scene.hash, scene.scene, view, a, b, c, d);
}

Preview::LiveFrame Preview::liveFrameOf(const core::SceneFrame& scene, std::uint64_t sceneHash,
                                        std::shared_ptr<const core::SceneFrame> shared,
                                        const render::View& view, double a, double b, double c,
                                        double d) {
  if (!renderThread_) return live_;
  // Live playback may draw a frame behind the playhead: the one evaluated.
  const std::int64_t shownFrame =
      shared && shared == lastScene_ ? playheadSceneFrame_ : host_.playheadFrame();
  postUpcomingVideo(host_.playheadFrame());
  // Mixes in the zoom, pan and view settings, so a change to one of them asks for a new picture
  // even when the scene is the same. The order counts: swapping a and b gives another hash.
  std::uint64_t h = sceneHash ^ 0x9e3779b97f4a7c15ull;
  for (double x : {a, b, c, d, double(view.width), double(view.height), view.background ? 1.0 : 0.0,
                   view.useProxies ? 1.0 : 0.0})
    h = (h ^ bitsOf(x)) * 0x100000001b3ull;
  const double t = now();
  collectResults(t);
  // Keeps the hash from ever being 0; two hashes that differ only in the lowest bit become one, as
  // 6 and 7 both give 7.
  h |= 1;

  bool again = false;
  if (h == liveShownHash_ && live_.image) {
    if (live_.cacheable || renderThread_->busy() || t - lastLiveRequest_ < kReRequestSeconds) {
      LiveFrame out = live_;
      // One picture can serve several frames of an unchanged scene, so the frame number is set
      // anew on the copy.
      out.frame = shownFrame;
      return out;
    }
    again = true;
  }
  // The same hash is not requested twice while the thread is busy; once it is idle and the picture
  // is still not shown, the request is made again.
  if (again || h != liveRequestedHash_ || !renderThread_->busy()) {
    render::RenderJob job;
    job.id = nextJobId_++;
    job.key = render::FrameKey{static_cast<std::uint64_t>(host_.activeComp()),
                               host_.resolutionLevel(), static_cast<std::int64_t>(h), 0};
    if (shared)
      job.shared = std::move(shared);
    else
      job.scene = scene;
    job.view = view;
    // Playing, footage follows its decoder: a picture may show an earlier
    // decoded frame, and is then uncacheable, so it is drawn again once stopped.
    job.view.livePlay = host_.playing();
    job.viewerParams = {a, b, c, d};
    job.viewerPaint = true;
    job.frame = shownFrame;
    job.cacheCopy = false;
    renderThread_->show(std::move(job));
    liveRequestedHash_ = h;
    lastLiveRequest_ = t;
  }
  // As above: the picture comes in at the paint its finish wakes.
  LiveFrame out = live_;
  // An older picture keeps the number of the frame it was drawn for.
  if (h == liveShownHash_) out.frame = shownFrame;
  return out;
}

void Preview::afterFrame() {
  if (renderThread_)
    for (wgpu::Texture& texture : retired_)
      renderThread_->recycleTexture(std::move(texture));
  retired_.clear();
}

} // namespace tarn::app
