/*
 * Runs preview playback and the filling of the frame cache from a repeated tick. Each tick takes
 * in finished pictures, then either caches around a resting playhead or moves a playing one, by
 * the audio position when sound runs and by the preview's clock otherwise. play() sets the loop
 * range and the clock fields that tick continues from: clockOrigin_, advanced_ and firstStep_
 * belong together and are reset together whenever time was spent without moving. The remaining
 * code sizes the RAM budget, starts audio, switches modes, empties caches and reports the playback
 * rate.
 */
#include "preview/preview.h"

#include "audio/mix_plan.h"
#include "audio/player.h"
#include "core/base/log.h"
#include "core/scene/scene_eval.h"
#include "platform/system.h"
#include "platform/window.h"
#include "services/services.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tarn::app {

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Frame f at num/den frames per second, in seconds, through whole ticks.
double frameSeconds(std::int64_t f, std::pair<std::int32_t, std::int32_t> rate) {
  if (rate.first == 0) return 0;
  // Multiplies in 128 bits before dividing, so long compositions do not overflow and the only
  // rounding is the final cut to a whole tick.
  const __int128 ticks = __int128(rate.second) * f * core::kTicksPerSecond / __int128(rate.first);
  return double(std::int64_t(ticks)) / double(core::kTicksPerSecond);
}

} // namespace

Preview::Preview(PreviewHost& host, const core::Project& project, Services services)
    : host_(host), project_(project), services_(std::move(services)) {
  // The caller's clock comes first, then the current services', then the steady clock, so now()
  // can use the pointer without a test.
  if (!services_.clock) services_.clock = services::currentServices().clock;
  if (!services_.clock) services_.clock = &core::steadyClock();
  // The render thread reads the same time as the preview.
  if (!services_.renderThread.clock) services_.renderThread.clock = services_.clock;
  // A finished picture ends the main loop's wait for events.
  if (!services_.renderThread.resultReady)
    services_.renderThread.resultReady = [] { platform::wakeEventWait(); };
  // The render thread, the pool's workers it waits on, the decode-ahead it
  // starts and the evaluation thread make the pictures playback shows: they
  // keep the interface's priority. Lowered, other programs' busy threads
  // starve them and playback falls to a few pictures a second.
  ramCache_.setBudget(ramBudget());
  // Without a GPU context there is no render thread and no evaluation ahead. ahead_ exists only
  // alongside renderThread_, so code that has found ahead_ may use the render thread directly.
  if (gpu::Context* context = host_.gpuContext())
    renderThread_ = std::make_unique<render::RenderThread>(*context, services_.renderThread);
  // Frames ahead of the playhead are evaluated for the render thread's pictures.
  if (renderThread_)
    ahead_ = std::make_unique<SceneAhead>(scenes_, services_.clock);
}

Preview::~Preview() {
  // The thread stops before the disk cache closes; textures go with it.
  ahead_.reset();
  renderThread_.reset();
  diskCache_.reset();
}

// A fingerprint of what the viewer shows, for telling whether it changed. Images enter by address,
// not content; the count of live results makes the stamp differ even when a new image lands at an
// old address.
std::uint64_t Preview::pictureStamp() const {
  std::uint64_t h = mix(0, counters_.liveResults);
  h = mix(h, reinterpret_cast<std::uintptr_t>(displayedImage_.get()));
  h = mix(h, reinterpret_cast<std::uintptr_t>(live_.image.get()));
  h = mix(h, displayedKey_.compId);
  h = mix(h, std::uint64_t(displayedKey_.level));
  h = mix(h, std::uint64_t(displayedKey_.frame));
  return mix(h, displayedKey_.contentHash);
}

bool Preview::pictureWaiting() const {
  return renderThread_ && renderThread_->hasResults();
}

std::uint64_t Preview::cacheMapStamp() const {
  std::uint64_t h = mix(0, std::uint64_t(cacheMode));
  for (const std::vector<Range>* ranges : {&ramRanges_, &diskRanges_}) {
    // The length goes in first, so the same ranges split differently between RAM and disk give
    // another stamp.
    h = mix(h, ranges->size());
    for (const Range& r : *ranges)
      h = mix(mix(h, std::uint64_t(r.first)), std::uint64_t(r.second));
  }
  std::uint64_t progress = 0;
  // Mixes the bits of the floating-point value, so even a change too small to alter a rounded
  // percentage counts.
  std::memcpy(&progress, &cacheProgress_, sizeof progress);
  return mix(h, progress);
}

double Preview::now() const {
  return services_.clock->now();
}

const core::CompData* Preview::comp() const {
  const core::ObjectId id = host_.activeComp();
  return id ? project_.findComp(id) : nullptr;
}

std::uint64_t Preview::installedRam() {
  // Asked once, on the first call, and kept for the life of the process.
  static const std::uint64_t total = platform::totalMemory().total;
  return total;
}

std::uint64_t Preview::ramBudget() const {
  const std::uint64_t total = services_.memory ? services_.memory().total : installedRam();
  return render::FrameCache::budgetFor(total, ramReservedGB);
}

void Preview::refreshRamBudget(double t) {
  // At most four refreshes a second, however often tick runs.
  if (t - lastBudgetRefresh_ < 0.25) return;
  lastBudgetRefresh_ = t;
  const platform::PhysicalMemory memory =
      services_.memory ? services_.memory() : platform::totalMemory();
  std::uint64_t b = render::FrameCache::budgetFor(memory.total, ramReservedGB);
  if (memory.total != 0) {
    // Leaves 1 GiB of the available memory to others; the test keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t spare = memory.available > kGiB ? memory.available - kGiB : 0;
    // Memory the cache already holds no longer counts as available, so it is added back; otherwise
    // the cache would shrink as it filled. With 5 GiB available and 3 in use the cap is 4 + 3 = 7
    // GiB. The cap is never below used_, so scarce memory stops growth but does not by itself
    // evict.
    b = std::min(b, spare + ramCache_.used());
  }
  ramCache_.setBudget(b);
}

void Preview::notePaint(double t) {
  paintTimes_.push_back(t);
  // Keeps the last second of paints, from which status() works out the live frame rate.
  while (!paintTimes_.empty() && t - 1 > paintTimes_.front())
    paintTimes_.pop_front();
}

// Advances everything by one step at time t. The budget is refreshed and results are collected
// first, so the requests further down see what is already cached and ask only for the rest.
void Preview::tick(double t) {
  refreshRamBudget(t);
  ensureDisk();
  collectResults(t);

  if (renderThread_ && t - lastWatchdog_ > 2.0) {
    lastWatchdog_ = t;
    const render::OldestJob j = renderThread_->oldestInFlight();
    // Remembering the job's number logs a stuck job once instead of every two seconds.
    if (j.age > 15.0 && j.seq != lastReportedJob_) {
      lastReportedJob_ = j.seq;
      core::logLine("render thread", std::string(j.show ? "viewer" : "cache") + " job for frame " +
                                         std::to_string(j.key.frame) + " unanswered for " +
                                         std::to_string(static_cast<long long>(j.age)) + " s");
    }
  }
  if (renderThread_)
    renderThread_->interactive =
        host_.playing() || host_.undoGroupDepth() > 0 || t - lastActivity_ < 1.0;
  if (!comp()) return;

  audio::Player* player = host_.audioPlayer();
  if (!host_.playing()) {
    preCaching_ = false;
    waitFrame_ = -1;
    if (player && player->playing()) player->pause();
    // Idle caching waits for half a second without activity, no open undo group and no export.
    // Activity or an open group also drops queued jobs; an export alone only stops new ones.
    if (cacheIdle && t - lastActivity_ > 0.5 && host_.undoGroupDepth() == 0 &&
        !host_.isRendering()) {
      requestFrames(host_.playheadFrame(), 2, false);
    } else if (renderThread_ && (t - lastActivity_ <= 0.5 || host_.undoGroupDepth() > 0)) {
      renderThread_->cancelQueued();
    }
    refreshCacheMap(3);
    return;
  }

  const auto rate = host_.frameRate();
  const Range r = host_.playRange();
  // play() stores the work area here too, so a loop it widened to take in the playhead lasts until
  // the area itself is changed. From then on the loop is the plain work area.
  if (r != lastWorkArea_) {
    lastWorkArea_ = r;
    const render::PlayRange c =
        render::clampPlayRange(r.first, r.second, host_.playheadFrame(), host_.frameCount());
    loopRange_ = {c.first, c.end};
    if (c.playhead != host_.playheadFrame()) {
      host_.setPlayheadFrame(c.playhead);
      clockOrigin_ = t;
      advanced_ = 0;
    }
    if (player && player->playing())
      player->setLoop(frameSeconds(c.first, rate), frameSeconds(c.end, rate));
  }

  bool skipToAudio = false;
  // The playhead stands still while the loop is cached from its start. This ends when all is
  // cached or when one more full-size frame, 8,294,400 bytes at 1920 by 1080, would not fit, since
  // waiting longer could not finish.
  if (preCaching_) {
    requestFrames(loopRange_.first, 3, false);
    refreshCacheMap(30);
    const core::CompData* c = comp();
    const double full = double(c->width) * double(c->height) * 4;
    if (cacheProgress_ >= 1.0 || double(ramCache_.used()) + full > double(ramCache_.budget())) {
      preCaching_ = false;
      // The time spent caching must not count as playback, or the first step would jump ahead by
      // that much.
      clockOrigin_ = t;
      advanced_ = 0;
      skipToAudio = true;
    } else {
      return;
    }
  }

  if (!skipToAudio) {
    const std::int64_t m = host_.playheadFrame();
    if (waitFrame_ >= 0) {
      const render::FrameKey k = frameKey(waitFrame_, contentHash(waitFrame_));
      // A picture on screen counts as well as a cached one, since some pictures cannot be cached
      // and would otherwise hold playback until the timeout.
      bool ends = isAvailable(waitFrame_) || (displayedImage_ && displayedKey_ == k);
      // An idle thread with no job for this frame will never deliver it, so waiting is pointless.
      if (!ends && renderThread_ && !renderThread_->busy()) {
        const render::InFlight s = renderThread_->inFlight(k);
        ends = !s.show && !s.queued;
      }
      if (!ends && t - waitStart_ > 5.0) {
        core::logLine("preview", "frame " + std::to_string(waitFrame_) + " not rendered after " +
                                     std::to_string(5) + " s, playback goes on");
        ends = true;
      }
      if (!ends) {
        refreshCacheMap(2);
        return;
      }
      // The next step tests from the frame after the playhead, so playback can leave this frame
      // even when it never arrived.
      waitFrame_ = -1;
      clockOrigin_ = t;
      advanced_ = 0;
      firstStep_ = true;
      lastLate_ = t;
    }

    if (player && player->playing()) {
      // An edit during playback gives the player a new plan; the stored revision keeps this from
      // being repeated every tick.
      if (host_.documentRevision() != host_.audioPlanRevision()) {
        host_.setAudioPlanRevision(host_.documentRevision());
        player->setPlan(std::make_shared<audio::MixPlan>(
            audio::collectSources(project_, host_.activeComp(), host_.audioSources())));
      }
      // The position is read now but t was taken earlier, so the difference is removed: 2.000 s
      // read 5 ms after t becomes 1.995 s.
      const double position = player->position() + (t - now());
      // Rounding to whole ticks first keeps a position a hair under a frame boundary from being
      // floored to the frame before.
      const double ticks = std::round(position * double(core::kTicksPerSecond));
      const double frames =
          std::floor(ticks * rate.first / (double(rate.second) * double(core::kTicksPerSecond)));
      // Sound does not wait: the playhead follows it over frames that are not cached yet.
      host_.setPlayheadFrame(render::followAudioClock(host_.playheadFrame(),
                                                      static_cast<std::int64_t>(frames),
                                                      loopRange_.first, loopRange_.second));
    } else {
      const double fps = rate.second != 0 ? double(rate.first) / double(rate.second) : 0;
      // Frames due are counted from a fixed origin, so rounding does not add up over ticks. At 25
      // fps, 0.13 s after the origin gives 3; with 2 already advanced, one step is left.
      const std::int64_t v = static_cast<std::int64_t>(std::floor(fps * (t - clockOrigin_)));
      std::int64_t d = v - advanced_;
      if (firstStep_) d = std::min<std::int64_t>(d, 1);
      const render::PlayStep step =
          render::stepPlayhead(host_.playheadFrame(), d, loopRange_.first, loopRange_.second,
                               [this](std::int64_t f) { return isAvailable(f); });
      host_.setPlayheadFrame(step.frame);
      // The playhead now sits on the missing frame, and the following ticks wait for it. lastLate_
      // makes status() report late playback for a second.
      if (step.held) {
        waitFrame_ = step.frame;
        waitStart_ = t;
        clockOrigin_ = t;
        advanced_ = 0;
        firstStep_ = true;
        lastLate_ = t;
      } else if (d > 0) {
        // The first real step restarts the clock, so a late start is dropped rather than caught
        // up.
        if (firstStep_) {
          clockOrigin_ = t;
          advanced_ = 0;
          firstStep_ = false;
        } else {
          advanced_ += d;
        }
      }
    }

    // Only ticks that moved the playhead count towards the cached playback rate.
    if (host_.playheadFrame() != m) shownTimes_.push_back(t);
    while (!shownTimes_.empty() && t - 1.0 > shownTimes_.front())
      shownTimes_.pop_front();
    requestFrames(host_.playheadFrame() + 1, 2, true);
    refreshCacheMap(2);
  }
  // Reached on every playing tick that is not waiting, so sound also begins when the player opens
  // later; a player already running is left alone.
  startAudio();
}

void Preview::play() {
  if (!comp()) return;
  const Range r = host_.playRange();
  lastWorkArea_ = r;
  // A playhead outside the work area widens the loop instead of being moved into it.
  const render::FrameSpan span =
      render::cacheSpan(r.first, r.second, host_.playheadFrame(), host_.frameCount());
  loopRange_ = {span.first, span.end};
  std::int64_t p = host_.playheadFrame();
  if (p > span.end - 1)
    p = span.end - 1;
  else if (p < span.first)
    p = span.first;
  host_.setPlayheadFrame(p);
  host_.setPlaying(true);
  // Requests for scenes carry this number, so those built for an earlier playback are told apart.
  // scenePlaying_ is set with it, or playheadScene() would count the same start twice.
  ++playback_;
  scenePlaying_ = true;
  liveShowMs_ = 0;
  clockOrigin_ = now();
  advanced_ = 0;
  // The first tick after play may come late (the press itself took a
  // frame); it moves at most one frame and restarts the clock.
  firstStep_ = true;
  shownTimes_.clear();
  // Far enough back that a new playback does not begin by being reported as late.
  lastLate_ = -10;
  // Sound waits for the cache to fill; tick starts it when that ends.
  if (cacheBeforePlayback && cacheProgress_ < 1.0) {
    preCaching_ = true;
  } else {
    preCaching_ = false;
    startAudio();
  }

  const core::CompData* c = comp();
  const int level = std::clamp(host_.resolutionLevel(), 0, 3);
  const double s = 1.0 / (level + 1);
  // Bytes for the whole span at the reduced size. At level 1 a 1920 by 1080 frame is 960 × 540 × 4
  // = 2,073,600 bytes, so 300 frames take about 0.58 GiB. Going over 95 % of the budget only shows
  // a message; playback still runs.
  const double bytes =
      std::ceil(c->width * s) * double(span.end - span.first) * std::ceil(c->height * s) * 4;
  const double b = double(ramCache_.budget());
  if (b > 0 && bytes > 0.95 * b) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The work area needs %.1f GB at this resolution, %.1f GB of RAM are free for it: "
                  "shorten it or use a lower resolution",
                  bytes / double(kGiB), b / double(kGiB));
    host_.setStatus(text);
  }
}

void Preview::stop() {
  host_.setPlaying(false);
  preCaching_ = false;
  if (audio::Player* player = host_.audioPlayer()) player->pause();
}

void Preview::setCacheMode(bool on) {
  if (cacheMode == on) return;
  // Playback stops first, as the preview stops any playback it runs.
  if (host_.playing()) stop();
  cacheMode = on;
  diskFailed_ = false;
  if (on) {
    retire(displayedTexture_);
    displayedImage_ = nullptr;
    displayedKey_ = {};
  } else {
    // Passing false empties the RAM cache but keeps the displayed image.
    clearCaches(false);
    retire(liveTexture_);
    resetLive();
  }
}

void Preview::resetLive() {
  live_ = LiveFrame{};
}

void Preview::startAudio() {
  audio::Player* player = host_.audioPlayer();
  if (!player || !player->isOpen() || !comp() || player->playing()) return;
  // Recorded with the plan built below, so tick does not build the same plan again.
  host_.setAudioPlanRevision(host_.documentRevision());
  auto plan = std::make_shared<audio::MixPlan>(
      audio::collectSources(project_, host_.activeComp(), host_.audioSources()));
  const auto rate = host_.frameRate();
  player->play(std::move(plan), double(host_.currentTime()) / double(core::kTicksPerSecond),
               frameSeconds(loopRange_.first, rate), frameSeconds(loopRange_.second, rate));
}

// Tells the render thread which footage starts within the next second of playback. The last frame
// posted is remembered, so asking again for the same one does not repeat the search.
void Preview::postUpcomingVideo(std::int64_t frame) {
  if (!host_.playing() || frame == lastPostedFrame_ || !renderThread_) return;
  lastPostedFrame_ = frame;
  const core::Time t = host_.frameToTime(frame);
  std::vector<render::FootageRequest> list;
  for (const core::FootageStart& start :
       core::upcomingFootageStarts(project_, host_.activeComp(), t, t + core::kTicksPerSecond)) {
    render::FootageRequest request;
    request.layerId = start.layerId;
    request.path = start.path;
    request.proxyPath = start.proxyPath;
    request.frame = start.startFrame;
    request.firstFrame = start.firstFrame;
    request.lastFrame = start.lastFrame;
    list.push_back(std::move(request));
  }
  renderThread_->postList(std::move(list));
}

void Preview::clearCaches(bool all) {
  ramCache_.clear();
  hashIndex_.clear();
  // Forces the hash index to be rebuilt even though the document's revision has not changed.
  hashValid_ = false;
  displayedKey_ = {};
  ramRanges_.clear();
  previousRamFrames_.clear();
  cacheProgress_ = 0;
  liveRequestedHash_ = 0;
  liveShownHash_ = 0;
  if (all) {
    displayedImage_ = nullptr;
    resetLive();
  }
  // Jobs still queued would otherwise refill the cache just emptied.
  if (renderThread_) renderThread_->cancelQueued();
  if (all) {
    host_.clearRendererCaches();
    if (renderThread_) renderThread_->requestPurge();
  }
}

// Sums up playback as a kind and a rate. While stopped in cache mode, 5 means fully cached and 4
// that a cache picture came within the last half second; 1 is caching before playback, 2 playing
// at full rate and 3 falling behind.
Preview::PlaybackStatus Preview::status() const {
  const double t = now();
  PlaybackStatus s;
  if (cacheMode && !host_.playing()) {
    s.progress = float(cacheProgress_);
    if (cacheProgress_ >= 1.0)
      s.kind = 5;
    else if (t - lastIdleCacheResult_ < 0.5)
      s.kind = 4;
    return s;
  }
  if (cacheMode && preCaching_) {
    s.kind = 1;
    s.progress = float(cacheProgress_);
    return s;
  }
  if (cacheMode) {
    s.kind = t - lastLate_ < 1.0 ? 3 : 2;
    if (shownTimes_.size() > 1) {
      // Times are one more than the intervals between them: 25 times over 0.96 s make 24 / 0.96 =
      // 25 fps.
      const double span = shownTimes_.back() - shownTimes_.front();
      s.fps = span > 0 ? double(shownTimes_.size() - 1) / span : 0;
    }
    return s;
  }
  if (host_.playing() && paintTimes_.size() > 1) {
    const auto rate = host_.frameRate();
    const double r = rate.second != 0 ? double(rate.first) / double(rate.second) : 0;
    const double newest = paintTimes_.back();
    // Measures up to the newest paint while it is under two frames old, 80 ms at 25 fps, and up to
    // now after that, so the rate sinks when painting stalls.
    const double end = 2 / std::max(1.0, r) > t - newest ? newest : t;
    const double span = end - paintTimes_.front();
    s.fps = span > 0 ? double(paintTimes_.size() - 1) / span : 0;
    s.kind = s.fps >= 0.95 * r ? 2 : 3;
  }
  return s;
}

} // namespace tarn::app
