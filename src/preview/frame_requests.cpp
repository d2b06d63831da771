#include "preview/preview.h"

#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

namespace {

// The viewer's two switches change every picture, so they enter the key.
constexpr std::uint64_t kTransparencyMask = 0x7a3c9e51d2b4f681ull;
constexpr std::uint64_t kProxyMask = 0x51d2b4f6817a3c9eull;
constexpr std::size_t kUncacheableMemory = 4096;
constexpr int kDiskLoadsPerCall = 12;

// Frames playback moves forward from a to reach b: it wraps around the play
// range; frames outside it count on a straight line.
std::int64_t stepsForward(Preview::Range range, std::int64_t a, std::int64_t b) {
  const std::int64_t n = range.second - range.first;
  if (n < 1 || a < range.first || a >= range.second || b < range.first || b >= range.second)
    return b - a;
  return ((b - a) % n + n) % n;
}

// The frame k steps of playback after f.
std::int64_t stepFrom(Preview::Range range, std::int64_t f, std::int64_t k) {
  const std::int64_t n = range.second - range.first;
  if (n < 1 || f < range.first || f >= range.second) return f + k;
  return range.first + (f - range.first + k) % n;
}

// How far ahead of the playhead a frame built for later may lie; one
// further on was left behind when the playhead wrapped past it.
std::int64_t aheadWindow(Preview::Range range) {
  return std::clamp<std::int64_t>((range.second - range.first) / 2, 0, 30);
}

} // namespace

void Preview::checkHashIndex() {
  if (hashValid_ && host_.documentRevision() == hashRevision_ && host_.activeComp() == hashComp_ &&
      host_.showingBefore() == hashBefore_)
    return;
  hashRevision_ = host_.documentRevision();
  hashComp_ = host_.activeComp();
  hashBefore_ = host_.showingBefore();
  hashValid_ = true;
  hashIndex_.clear();
}

bool Preview::hashKnown(std::int64_t frame) const {
  return hashValid_ && host_.documentRevision() == hashRevision_ &&
         host_.activeComp() == hashComp_ && host_.showingBefore() == hashBefore_ &&
         hashIndex_.count(frame);
}

SceneAhead::Request Preview::sceneRequest(std::int64_t frame) {
  SceneAhead::Request r;
  r.revision = host_.documentRevision();
  r.comp = host_.activeComp();
  r.frame = frame;
  r.t = host_.frameToTime(frame);
  r.before = host_.showingBefore();
  r.playback = playback_;
  return r;
}

core::EvaluatedScene Preview::sceneAt(std::int64_t frame, const core::EditHistory* history) {
  if (ahead_)
    if (std::optional<core::EvaluatedScene> ahead = ahead_->take(sceneRequest(frame)))
      return withRigAtRest(std::move(*ahead));
  return scenes_.evaluate(
      project_, host_.activeComp(), host_.frameToTime(frame), host_.showingBefore(),
      [this](core::SceneFrame& scene) { host_.showRigAtRest(scene); }, history);
}

core::EvaluatedScene Preview::withRigAtRest(core::EvaluatedScene built) {
  // Built on the evaluation thread without the interface's state: a rig
  // being edited is put at rest here, on a copy, and hashed again.
  const core::SceneLayers& layers = built.scene->layers;
  if (std::none_of(layers.begin(), layers.end(),
                   [](const core::SceneLayer& l) { return !l.pins.empty(); }))
    return built;
  auto copy = std::make_shared<core::SceneFrame>(*built.scene);
  host_.showRigAtRest(*copy);
  const std::uint64_t hash = core::sceneFrameHash(*copy);
  return {std::move(copy), hash};
}

core::EvaluatedScene Preview::playheadScene(const core::EditHistory* history) {
  // A scene asked for while playing after one asked for while stopped
  // begins a new playback, however it was started: frames built ahead for
  // the one before must not be its first pictures.
  if (host_.playing() && !scenePlaying_) {
    ++playback_;
    liveShowMs_ = 0;
  }
  scenePlaying_ = host_.playing();
  const std::int64_t frame = host_.playheadFrame();
  SceneAhead::Request r = sceneRequest(frame);
  std::optional<core::EvaluatedScene> scene;
  std::int64_t shows = frame;
  const Range range = host_.playRange();
  bool live = false;
  if (ahead_ && host_.playing() && !cacheMode) {
    // Live playback draws what is due: the newest frame the evaluation
    // thread finished at or before the playhead, else the last one drawn.
    // Frames it built for later stay until the playhead reaches them. Only
    // the first frame, and the first after an edit, is built here.
    // A frame is due when the playhead has reached it or passed it by at
    // most the window (across the loop's end). One it passed by further was
    // built before the playhead jumped back: no picture of where it is now.
    const std::int64_t window = aheadWindow(range);
    const auto due = [&](std::int64_t f) {
      const std::int64_t behind = stepsForward(range, f, frame);
      return behind >= 0 && behind <= window;
    };
    if (auto latest = ahead_->takeLatest(r, due)) {
      shows = latest->first;
      scene = std::move(latest->second);
      scene = withRigAtRest(std::move(*scene));
    } else if (lastScene_ && lastSceneRevision_ == r.revision && lastSceneComp_ == r.comp &&
               lastSceneBefore_ == r.before) {
      shows = playheadSceneFrame_;
      scene = core::EvaluatedScene{lastScene_, lastSceneHash_};
    }
    live = true;
  } else if (ahead_ && host_.playing()) {
    // The cache keys pictures by frame: only the playhead's own frame
    // serves, and the one it reaches next is started ahead.
    const std::int64_t moved = frame - lastSceneFrame_;
    std::int64_t next = frame + (lastSceneFrame_ >= 0 && moved > 0 && moved <= 8 ? moved : 1);
    const auto [first, end] = range;
    if (end > first && next >= end) next = first;
    SceneAhead::Request n = sceneRequest(next);
    n.project = snapshot_.take(project_);
    ahead_->post(std::move(n));
  }
  if (!scene) scene = sceneAt(frame, history);
  // One frame at a time, the one the next picture will show; none while a
  // picture waits for the render thread, which a newer frame would only
  // replace.
  if (live && !renderThread_->showWaiting() && !ahead_->holds(r)) {
    const std::int64_t next = nextAheadFrame(range, frame, shows);
    if (next >= 0) {
      aheadPosted_ = sceneRequest(next);
      SceneAhead::Request n = aheadPosted_;
      n.project = snapshot_.take(project_);
      ahead_->post(std::move(n));
    }
  }
  lastScene_ = scene->scene;
  lastSceneHash_ = scene->hash;
  lastSceneRevision_ = r.revision;
  lastSceneComp_ = r.comp;
  lastSceneBefore_ = r.before;
  lastSceneFrame_ = frame;
  playheadSceneFrame_ = shows;
  return *scene;
}

std::int64_t Preview::nextAheadFrame(Range range, std::int64_t frame, std::int64_t shows) const {
  const std::int64_t window = aheadWindow(range);
  const auto [num, den] = host_.frameRate();
  const double frameMs = num > 0 && den > 0 ? 1e3 * den / num : 1e3 / 30;
  // The frame the playhead will have reached when the render thread starts
  // on one built now: after its build and, while the thread draws, after
  // that picture.
  double ms = ahead_->buildMs();
  if (renderThread_->busy()) ms = std::max(ms, liveShowMs_);
  const std::int64_t lead =
      std::min<std::int64_t>(std::llround(std::clamp(ms / frameMs, 0.0, 1e3)),
                             std::max<std::int64_t>(window - 1, 0));
  std::int64_t next = stepFrom(range, frame, lead);
  // Never again a frame shown or built for this view: the one after it.
  const auto beyond = [&](std::int64_t f) {
    const std::int64_t d = stepsForward(range, frame, f);
    if (d < 0 || d >= window) return; // left behind
    const std::int64_t after = stepFrom(range, f, 1);
    if (stepsForward(range, frame, after) > stepsForward(range, frame, next)) next = after;
  };
  beyond(shows);
  if (aheadPosted_.revision == host_.documentRevision() &&
      aheadPosted_.comp == host_.activeComp() && aheadPosted_.before == host_.showingBefore() &&
      aheadPosted_.playback == playback_)
    beyond(aheadPosted_.frame);
  if (next == shows) return -1;
  if (window > 0 && stepsForward(range, frame, next) >= window) return -1;
  return next;
}

std::uint64_t Preview::contentHash(std::int64_t frame) {
  checkHashIndex();
  if (auto it = hashIndex_.find(frame); it != hashIndex_.end()) return it->second;
  const std::uint64_t h = sceneAt(frame).hash;
  hashIndex_[frame] = h;
  return h;
}

render::FrameKey Preview::frameKey(std::int64_t frame, std::uint64_t hash) const {
  if (host_.transparencyGrid()) hash ^= kTransparencyMask;
  if (host_.useProxies()) hash ^= kProxyMask;
  return render::FrameKey{static_cast<std::uint64_t>(host_.activeComp()), host_.resolutionLevel(),
                          frame, hash};
}

render::View Preview::outputView(int level) const {
  const int l = std::clamp(level < 0 ? host_.resolutionLevel() : level, 0, 3);
  const double s = 1.0 / (l + 1);
  render::View v;
  v.width = v.height = 1;
  if (const core::CompData* c = comp()) {
    const auto side = [&](std::int32_t n) {
      const double x = std::ceil(s * n);
      return x < 2 ? 1 : x > 1e9 ? std::int32_t(1e9) : static_cast<std::int32_t>(x);
    };
    v.width = side(c->width);
    v.height = side(c->height);
  }
  v.transform = {s, 0, 0, s, 0, 0};
  v.scale = s;
  v.background = !host_.transparencyGrid();
  v.interactive = true;
  v.useProxies = host_.useProxies();
  return v;
}

Preview::Range Preview::activeRange() const {
  if (host_.playing()) return loopRange_;
  const Range r = host_.playRange();
  const render::FrameSpan s =
      render::cacheSpan(r.first, r.second, host_.playheadFrame(), host_.frameCount());
  return {s.first, s.end};
}

bool Preview::isAvailable(std::int64_t frame) {
  return ramCache_.contains(frameKey(frame, contentHash(frame)));
}

bool Preview::canCache() const {
  const render::View v = outputView(-1);
  if (host_.undoGroupDepth() > 0) return false;
  return ramCache_.budget() >= std::uint64_t(v.width) * std::uint64_t(v.height) * 4 + 32;
}

bool Preview::requestDiskLoad(const render::FrameKey& key) {
  if (!diskCache_ || ramCache_.contains(key)) return false;
  const std::uint64_t s = settingsStamp();
  if (diskCache_->isPending(key, s)) return true;
  // No level draws a picture larger than the composition at full size.
  const render::View full = outputView(0);
  return diskCache_->requestLoad(key, s, {full.width, full.height});
}

int Preview::requestFrames(std::int64_t first, std::size_t depth, bool playing) {
  if (!renderThread_ || !comp()) return 0;
  if (host_.documentRevision() != lastRequestRevision_) {
    lastRequestRevision_ = host_.documentRevision();
    renderThread_->cancelQueued();
    uncacheable_.clear();
  }
  if (renderThread_->pendingCount() >= depth || !canCache()) return 0;

  const Range active = activeRange();
  const std::int64_t rs = active.first;
  const std::int64_t n = active.second - rs < 2 ? 1 : active.second - rs;
  const render::View v = outputView(-1);
  const std::uint64_t bytes = std::uint64_t(v.width) * std::uint64_t(v.height) * 4;
  const double t0 = now();
  int loads = 0, submitted = 0;
  for (std::int64_t j = 0; renderThread_->pendingCount() < depth;) {
    const std::int64_t q = rs + (((first - rs) % n + j % n) % n + n) % n;
    if (!isAvailable(q)) {
      const render::FrameKey k = frameKey(q, contentHash(q));
      const render::InFlight s = renderThread_->inFlight(k);
      if (!s.show && !s.queued) {
        const bool roomForLoad =
            playing || ramCache_.budget() >= bytes * std::uint64_t(loads + 1) + ramCache_.used();
        if (diskCache_ && loads < kDiskLoadsPerCall && roomForLoad && requestDiskLoad(k)) {
          ++loads;
        } else if (!(diskCache_ && diskCache_->isPending(k, settingsStamp()))) {
          const auto u = uncacheable_.find(k);
          if (u == uncacheable_.end() || now() - u->second >= 1.0) {
            if (!playing &&
                ramCache_.budget() < (renderThread_->pendingCount() + 1) * bytes + ramCache_.used())
              break;
            render::RenderJob job;
            job.id = nextJobId_++;
            job.key = k;
            job.shared = sceneAt(q).scene;
            job.view = v;
            job.cacheCopy = true;
            renderThread_->submit(std::move(job));
            postUpcomingVideo(q);
            ++submitted;
          }
        }
      }
    } else if ((now() - t0) * 1000 > 4) {
      break;
    }
    if (++j >= n) break;
  }
  return submitted;
}

void Preview::collectDiskLoads() {
  if (!diskCache_) return;
  for (render::LoadedFrame& loaded : diskCache_->takeLoaded()) {
    if (loaded.frame) {
      ++counters_.diskHits;
      ramCache_.put(loaded.key.frameKey(), std::move(loaded.frame));
    } else {
      ++counters_.diskMisses;
    }
  }
}

void Preview::collectResults(double t) {
  collectDiskLoads();
  if (!renderThread_) return;
  for (render::RenderResult& r : renderThread_->takeResults()) {
    if (r.cancelled) continue;
    if (r.cached) {
      if (diskCache_ && r.ms >= 5) {
        diskCache_->store(r.key, settingsStamp(), r.cached);
        ++counters_.diskStores;
      }
      ramCache_.put(r.key, r.cached);
    } else if (r.cacheCopy && !r.cacheable) {
      if (uncacheable_.size() > kUncacheableMemory) uncacheable_.clear();
      uncacheable_[r.key] = t;
    }
    if (r.show) {
      showAvgMs_ = 0.3 * r.ms + 0.7 * showAvgMs_;
      const double p = double(r.view.width) * double(r.view.height) / 1e6;
      if (p > 0.01)
        showMsPerMegapixel_ =
            showMsPerMegapixel_ <= 0 ? r.ms / p : 0.3 * (r.ms / p) + 0.7 * showMsPerMegapixel_;
      if (r.viewerPaint) {
        liveShowMs_ = liveShowMs_ <= 0 ? r.ms : 0.3 * r.ms + 0.7 * liveShowMs_;
        retire(liveTexture_);
        liveTexture_ = r.texture;
        live_ = LiveFrame{r.picture ? r.picture : imageOf(r.texture),
                          r.viewerParams,
                          r.frame,
                          r.cacheable,
                          r.camera,
                          r.view};
        liveShownHash_ = static_cast<std::uint64_t>(r.key.frame);
        ++counters_.liveResults;
      } else {
        if (r.picture)
          showPicture(r.picture, r.view.scale);
        else
          setDisplayed(r.texture, r.view.scale);
        displayedKey_ = r.key;
        displayedCacheable_ = r.cacheable;
      }
    } else {
      cacheAvgMs_ = 0.3 * r.ms + 0.7 * cacheAvgMs_;
      if (!host_.playing()) lastIdleCacheResult_ = t;
      if (r.texture) renderThread_->recycleTexture(std::move(r.texture));
    }
  }
}

} // namespace tarn::app
