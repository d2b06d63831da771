#include "render/footage/video_prefetch.h"

#include "core/base/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace tarn::render {

namespace {

constexpr double kStaleSeconds = 3.0;
// Decoded frames queued for the preparer beside the one it prepares: enough
// to ride out a slow preparation, few enough that their planes stay small
// beside the window.
constexpr std::size_t kQueuedPreparations = 2;
constexpr std::size_t kWindowBytes = std::size_t{0x10000000}; // 256 MiB

int signOf(std::int64_t v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// A forward move of the shown frame larger than this is a jump, not the
// pace of playback (four seconds at 30 frames a second).
constexpr std::int64_t kLongestStride = 120;

// Whether a playing entry plans the frames the playhead will land on: it
// moves forward by more than its step between pictures.
bool landing(const PrefetchEntry& e) {
  return !e.hint && e.step > 0 && e.stride > double(e.step);
}

// The k-th frame after the shown one that the playhead is expected to show:
// every step, or, while draws fall behind the frame rate, on by the last two
// moves in turn (the earlier one first, as they alternate).
std::int64_t landingAt(const PrefetchEntry& e, std::int64_t k) {
  if (!landing(e)) return e.wanted + k * e.step;
  return e.wanted + (k + 1) / 2 * e.moves[0] + k / 2 * e.moves[1];
}

// How far past the second landing a landing entry keeps frames: half a
// stride, as the playhead's pace wavers from picture to picture.
std::int64_t landingSlack(const PrefetchEntry& e) {
  return std::max<std::int64_t>(1, std::llround(std::ceil(e.stride / 2)));
}

// The frames [low, high] an entry keeps decoded. While draws fall behind,
// a forward window reaches past the next two pictures' frames; further
// guesses would let the reader run past frames the playhead may still show.
std::pair<std::int64_t, std::int64_t> windowOf(const PrefetchEntry& e) {
  if (landing(e)) return {e.wanted, landingAt(e, 2) + landingSlack(e)};
  if (e.step > 0) return {e.wanted, landingAt(e, e.window)};
  return {e.wanted + e.step * e.window, e.wanted};
}

enum class Planned { No, Landing, Near };

// What a frame after the shown one is to a forward-playing entry's plan. In
// step with the frame rate, every step of the window is decoded and
// prepared; at a faster rate the frames between the steps are kept as they
// come as well (see below). Behind it, the frames the next two pictures are expected to show
// are prepared, and the frames around them kept as they come (the pace
// wavers, and a frame the reader has passed costs a seek): all of the
// window when that fits the frames an entry keeps unprepared, else a band
// after the shown frame (a quick draw moves the playhead less) and around
// each of the two.
Planned plannedFrame(const PrefetchEntry& e, std::int64_t f) {
  if (f <= e.wanted || e.step <= 0) return Planned::No;
  const auto [low, high] = windowOf(e);
  if (f > high) return Planned::No;
  if (!landing(e)) {
    if ((f - e.wanted) % e.step == 0) return Planned::Landing;
    // A faster rate skips the frames between steps, but the same pace comes
    // from draws that fall behind and catch up, and a playhead landing on a
    // skipped frame the reader has passed costs a seek back to its key
    // frame. The decoder decodes them on its way anyway: they are kept as
    // they come, as far as the frames kept unprepared reach.
    return f - e.wanted <= e.keep ? Planned::Near : Planned::No;
  }
  const std::int64_t first = landingAt(e, 1), second = landingAt(e, 2);
  if (f == first || f == second) return Planned::Landing;
  if (high - low <= e.keep) return Planned::Near;
  const std::int64_t band = std::max<std::int64_t>(1, e.keep / 4);
  return f - e.wanted <= band || std::abs(f - first) <= band || std::abs(f - second) <= band
             ? Planned::Near
             : Planned::No;
}

// Whether a frame past a forward-playing entry's window may stay: the
// reader has passed it, so dropped it would cost a seek back once the
// window reaches it again (trim then bounds such frames by bytes).
bool keptPastWindow(const PrefetchEntry& e, std::int64_t f) {
  return e.step > 0 && !e.hint && e.wanted >= 0 && f > e.wanted && f <= e.lastDecoded;
}

// A live forward-playing entry whose reader stands behind the shown frame,
// near enough to decode on: it decodes the frames up to the shown one in
// turn, each a picture to show meanwhile. Seeking to each new shown frame
// instead never catches a playhead that moves faster than the decoder.
bool catchingUp(const PrefetchEntry& e) {
  return e.live && !e.hint && e.step > 0 && e.lastDecoded >= 0 && e.lastDecoded < e.wanted &&
         e.wanted - e.lastDecoded <= kLongestStride;
}

// A frame before the shown one that a live entry keeps to show in its
// place: newer than any its taker was handed, and near enough.
bool standIn(const PrefetchEntry& e, std::int64_t f) {
  return e.live && !e.hint && e.step > 0 && f < e.wanted && f > e.handed &&
         e.wanted - f <= kLongestStride;
}

// Whether the worker keeps a frame it decodes for an entry: one in its
// window or a stand-in. The worker offers only such frames; one it would
// then refuse would be offered again at once, and the worker would spin
// without decoding.
bool keeps(const PrefetchEntry& e, std::int64_t f) {
  const auto [low, high] = windowOf(e);
  return (f >= low && f <= high) || standIn(e, f);
}

// The newest stand-in of a live entry that is prepared, waiting for its
// taker, and the one with the preparer (−1: none).
std::int64_t newestPreparedStandIn(const PrefetchEntry& e) {
  std::int64_t newest = -1;
  for (const auto& [f, kept] : e.frames)
    if (kept.image && standIn(e, f)) newest = f;
  return newest;
}
std::int64_t standInWithPreparer(const PrefetchEntry& e) {
  for (auto f = e.preparing.rbegin(); f != e.preparing.rend(); ++f)
    if (standIn(e, *f)) return *f;
  return -1;
}

// The frame slot under which a live taker waits: for any newer frame.
constexpr std::int64_t kLiveTaker = -2;

} // namespace

std::uint64_t nextEntrySerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

std::int64_t decodeWindow(std::size_t bytes) {
  const std::size_t steps = kWindowBytes / std::max<std::size_t>(bytes, 1);
  return std::int64_t(std::clamp<std::size_t>(steps, 4, 30));
}

std::size_t frameBytes(const media::VideoFrame& frame) {
  std::size_t bytes = frame.pixels8.size() + frame.pixels16.size() * 2;
  if (frame.planes) bytes += frame.planes->sampleBytes();
  return bytes;
}

std::size_t frameBytes(const PrefetchedFrame& frame) {
  return frameBytes(frame.frame) +
         (frame.image ? frame.image->info().byteSize() + frame.image->mipBytes() : 0);
}

VideoPrefetch::VideoPrefetch(Opener opener, const core::Clock* clock, Prepare prepare,
                             std::chrono::milliseconds takeWait,
                             std::shared_ptr<media::ReadStop> readStop)
    : opener_(std::move(opener)), readStop_(std::move(readStop)),
      clock_(clock ? *clock : core::steadyClock()), prepare_(std::move(prepare)),
      takeWait_(takeWait) {
  if (!readStop_) readStop_ = std::make_shared<media::ReadStop>();
  if (!opener_)
    opener_ = [stop = readStop_](const std::string& path) { return media::openVideo(path, stop); };
  if (prepare_) preparer_ = std::thread([this] { prepareLoop(); });
  try {
    worker_ = std::thread([this] { run(); });
  } catch (...) {
    if (preparer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      prepareReady_.notify_all();
      preparer_.join();
    }
    throw;
  }
}

VideoPrefetch::~VideoPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workReady_.notify_all();
  prepareReady_.notify_all();
  worker_.join();
  if (preparer_.joinable()) preparer_.join();
}

bool VideoPrefetch::has(const PrefetchEntry& entry, std::int64_t frame) {
  return entry.frames.contains(frame) || entry.preparing.contains(frame);
}

void VideoPrefetch::cancel(PrefetchEntry& e) {
  e.cancelled = true;
  e.frames.clear();
  e.preparing.clear();
  e.serial = nextEntrySerial();
  e.wanted = -1;
}

void VideoPrefetch::trim(PrefetchEntry& entry) {
  const auto [low, high] = windowOf(entry);
  // Playing forward, frames past the window that the reader has already
  // passed stay while the window's bytes hold them: the window shrinks when
  // its frames grow (a draw's mip level now built beside each), and frames
  // dropped then would cost a seek back to their key frame once the window
  // reaches them again.
  std::size_t bytes = 0;
  if (entry.step > 0 && !entry.hint)
    for (const auto& [f, frame] : entry.frames)
      if (f >= low && f <= high) bytes += frameBytes(frame);
  // Of the frames behind a live layer's shown one only the newest can still
  // be shown.
  // Only the newest can still be shown, and the newest prepared one, which
  // the taker takes first (see takeLatest).
  std::int64_t newestStandIn = -1;
  for (const auto& item : entry.frames)
    if (standIn(entry, item.first)) newestStandIn = item.first;
  const std::int64_t newestPrepared = newestPreparedStandIn(entry);
  std::erase_if(entry.frames, [&](const auto& item) {
    if (entry.wanted < 0) return true;
    if (item.first < low) return item.first != newestStandIn && item.first != newestPrepared;
    if (item.first <= high) return false;
    if (entry.step <= 0 || entry.hint || item.first > entry.lastDecoded) return true;
    bytes += frameBytes(item.second);
    return bytes > kWindowBytes; // in ascending order: the nearest stay
  });
  std::erase_if(entry.taken, [&](std::int64_t f) {
    return f <= entry.wanted || f > std::max(high, entry.lastDecoded);
  });
}

void VideoPrefetch::dropLocked(const std::string* path) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (path && it->first.first != *path) {
      ++it;
      continue;
    }
    PrefetchEntry& e = it->second;
    if (e.decoding < 0) {
      it = entries_.erase(it);
      continue;
    }
    // The worker holds its reader; it removes the entry when the decode returns.
    cancel(e);
    ++it;
  }
}

void VideoPrefetch::play(const std::string& path, const FootageRef& ref, std::int64_t frame,
                         std::int64_t frameCount, bool taking, bool live) {
  {
    std::lock_guard lock(mutex_);
    const double t = clock_.now();
    for (auto it = entries_.lower_bound({path, INT64_MIN});
         it != entries_.end() && it->first.first == path;) {
      PrefetchEntry& e = it->second;
      if (e.cancelled || t - e.requested < kStaleSeconds) {
        ++it;
      } else if (e.decoding < 0 && it->first.second == ref.layerId) {
        // This layer's own entry starts afresh but keeps its reader and
        // window: a draw slower than the stale time (a 4K frame on a busy
        // machine) would otherwise cost the next frame a new decoder, opened
        // and filled again from a key frame. The frames it decoded stay while
        // the new window holds them: they are the same pictures.
        PrefetchEntry fresh;
        fresh.serial = e.serial;
        fresh.preparing = std::move(e.preparing);
        fresh.reader = std::move(e.reader);
        fresh.window = e.window;
        fresh.readerAtEnd = e.readerAtEnd;
        fresh.lastDecoded = e.lastDecoded;
        fresh.frames = std::move(e.frames);
        fresh.taken = std::move(e.taken);
        e = std::move(fresh);
        ++it;
      } else if (e.decoding < 0) {
        it = entries_.erase(it);
      } else {
        cancel(e);
        ++it;
      }
    }
    PrefetchEntry& e = entries_[{path, ref.layerId}];
    if (e.cancelled) {
      // Dropped as stale while decoding: it starts again for this request.
      e.cancelled = false;
      e.wanted = -1;
      e.step = 1;
      e.lastDelta = 0;
    }
    e.frameCount = frameCount;
    e.firstFrame = ref.firstFrame;
    e.lastFrame = ref.lastFrame;
    e.requested = t;
    if (e.hint) {
      e.hint = false;
      e.lastDelta = 0;
    }
    const std::int64_t delta = e.wanted < 0 ? 0 : frame - e.wanted;
    if (delta != 0) {
      // A forward step above one is taken from two equal moves in a row (a
      // faster playback rate); moves that differ are draws falling behind,
      // which the landing plan follows without skipping the frames between.
      const bool paced = delta < 0 || delta == e.lastDelta;
      const std::int64_t candidate = (delta >= -4 && delta <= 4 && paced) ? delta : signOf(delta);
      // One reversal does not flip the direction; two in a row do.
      if (e.lastDelta == 0 || signOf(e.lastDelta) == signOf(delta)) e.step = candidate;
      // The pace of forward playback, followed closely: it changes as soon
      // as draws speed up or slow down. One move alone is a jump, not a pace.
      if (delta > 0 && e.step > 0 && delta <= kLongestStride) {
        e.moves[0] = e.moves[1];
        e.moves[1] = delta;
      } else {
        e.moves[0] = e.moves[1] = 0;
      }
      e.stride = e.moves[0] > 0 ? double(e.moves[0] + e.moves[1]) / 2 : 0;
      e.lastDelta = delta;
    }
    if (delta < 0) {
      e.taken.clear();
      e.handed = -1;
    }
    e.live = live;
    // Once the playhead moves on, a frame that failed may be tried again.
    if (delta != 0) e.failedAt = -1;
    e.wanted = frame;
    e.awaited = taking ? frame : -1;
    trim(e);
  }
  workReady_.notify_all();
}

void VideoPrefetch::want(const std::string& path, const FootageRef& ref, std::int64_t frame,
                         std::int64_t frameCount) {
  {
    std::lock_guard lock(mutex_);
    const double t = clock_.now();
    PrefetchEntry& e = entries_[{path, ref.layerId}];
    // A playing layer is not disturbed by hints.
    if (!e.hint && e.wanted >= 0 && t - e.requested < kStaleSeconds) return;
    e.frameCount = frameCount;
    e.firstFrame = ref.firstFrame;
    e.lastFrame = ref.lastFrame;
    e.requested = t;
    e.hint = true;
    if (frame != e.wanted) e.failedAt = -1;
    e.wanted = frame;
    e.step = 1;
    e.lastDelta = 0;
    e.moves[0] = e.moves[1] = 0;
    e.stride = 0;
    e.awaited = -1;
    e.taken.clear();
    trim(e);
  }
  workReady_.notify_all();
}

// The last frame an entry's layer uses.
static std::int64_t lastUsableFrame(const PrefetchEntry& e) {
  std::int64_t lastUsable = e.frameCount - 1;
  if (e.lastFrame >= 0 && e.lastFrame < lastUsable) lastUsable = e.lastFrame;
  return lastUsable;
}

std::int64_t VideoPrefetch::nextFrame(const Key& key, const PrefetchEntry& e) const {
  if (e.failed || e.cancelled || e.wanted < 0 || e.frameCount <= 0) return -1;
  const std::int64_t lastUsable = lastUsableFrame(e);
  const std::int64_t low = std::max<std::int64_t>(e.firstFrame, 0);
  const auto usable = [&](std::int64_t f) { return f >= low && f <= lastUsable; };
  // A frame whose decode just failed is not tried again at once: its taker
  // decodes it itself, and a frame that never decodes would keep the worker
  // spinning on it.
  const auto todo = [&](std::int64_t f) { return !has(e, f) && f != e.failedAt && keeps(e, f); };
  if (e.hint) {
    const std::int64_t more = std::min<std::int64_t>(e.window - 1, 5);
    for (std::int64_t k = 0; k <= more; ++k) {
      const std::int64_t f = e.wanted + k;
      if (!usable(f)) break;
      if (todo(f)) return f;
    }
    return -1;
  }
  // The shown frame itself when the drawing thread waits for it, or is
  // about to: decoded here, on from where this reader stands, it comes
  // sooner than from a second reader that seeks back to a key frame. Left
  // until after the frames that follow it, the reader would pass it and
  // then seek back for it.
  const bool awaited = takers_.contains({key, e.wanted}) || (e.step > 0 && e.awaited == e.wanted);
  if (usable(e.wanted) && todo(e.wanted) && awaited) return e.wanted;
  // Frames at or before the one its taker was handed are of no more use,
  // though a hint may have sent the reader back before it since.
  if (catchingUp(e))
    for (std::int64_t f = std::max(e.lastDecoded, e.handed) + 1; f <= e.wanted; ++f)
      if (usable(f) && todo(f)) return f;
  if (landing(e) || e.step > 1) {
    const std::int64_t high = windowOf(e).second;
    for (std::int64_t f = e.wanted + 1; f <= high && usable(f); ++f)
      if (todo(f) && !e.taken.contains(f) && plannedFrame(e, f) != Planned::No) return f;
    return -1;
  }
  for (std::int64_t k = 1; k <= e.window; ++k) {
    const std::int64_t f = e.wanted + k * e.step;
    if (!usable(f)) break;
    if (todo(f) && !e.taken.contains(f)) return f;
  }
  return -1;
}

void VideoPrefetch::run() {
  try {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      std::optional<Key> key;
      std::int64_t next = -1;
      // A shown frame the drawing thread waits for comes first, whichever
      // layer it belongs to: the window ahead of another layer can wait.
      for (const int pass : {0, 1, 2}) {
        for (const auto& [k, e] : entries_) {
          if (e.hint != (pass == 2)) continue;
          next = nextFrame(k, e);
          if (pass == 0 && next != e.wanted) next = -1;
          if (next >= 0) {
            key = k;
            break;
          }
        }
        if (key) break;
      }
      if (!key) {
        if (prepareAhead()) continue;
        if (closeReadersAtEnd(lock)) continue;
        workReady_.wait(lock);
        continue;
      }
      work(lock, *key, next);
    }
  } catch (const std::exception& e) {
    core::logLine("footage", std::string("Video decode-ahead stopped: ") + e.what());
  } catch (...) {
    core::logLine("footage", "Video decode-ahead stopped");
  }
}

void VideoPrefetch::prepareFrame(PrefetchedFrame& frame) const {
  try {
    frame.image = prepare_(frame.frame);
  } catch (const std::exception&) {
    frame.image = nullptr; // the taker converts the frame itself
  }
  // Only the image is needed now; the planes go back to the reader for its
  // next frame.
  if (frame.image)
    frame.frame = media::VideoFrame{frame.frame.width, frame.frame.height, {}, {}, {}};
}

void VideoPrefetch::eraseCancelled(std::unique_lock<std::mutex>& lock, const Key& key,
                                   std::unique_ptr<media::VideoReader> reader) {
  entries_.erase(key);
  frameDecoded_.notify_all();
  // Closing a decoder takes a while: not under the lock.
  lock.unlock();
  reader.reset();
  lock.lock();
}

// With nothing left to decode, the worker sends the preparer a frame it
// kept as it came, the nearest to where the next picture is expected first:
// the playhead's pace wavers, and the frame it lands on is then likely
// ready to draw. One at a time, when the preparer has nothing else, and no
// more frames are prepared than the window's count (their bytes). Returns
// whether it sent one.
bool VideoPrefetch::prepareAhead() {
  if (!prepare_ || !queued_.empty() || preparerBusy_) return false;
  for (auto& [key, e] : entries_) {
    if (!(landing(e) || e.step > 1) || e.cancelled || e.decoding >= 0) continue;
    // Prepared frames are the larger: no more of them than the window holds.
    const auto prepared = std::count_if(e.frames.begin(), e.frames.end(),
                                        [](const auto& kept) { return kept.second.image != nullptr; });
    if (prepared + std::int64_t(e.preparing.size()) >= e.window) continue;
    const std::int64_t target = landingAt(e, 1);
    std::int64_t best = -1;
    const std::int64_t high = windowOf(e).second;
    for (const auto& [f, kept] : e.frames) {
      if (f <= e.wanted || f > high || kept.image || takers_.contains({key, f})) continue;
      if (best < 0 || std::abs(f - target) < std::abs(best - target)) best = f;
    }
    if (best < 0) continue;
    // With the preparer, a taker waits for it as for a decode.
    queued_.push_back({key, e.serial, best, std::move(e.frames.at(best))});
    e.frames.erase(best);
    e.preparing.insert(best);
    prepareReady_.notify_one();
    return true;
  }
  return false;
}

// A reader that has decoded the last frame its layer uses holds its
// decoder's threads and pictures in flight for nothing: closed while the
// worker is idle, it is opened again if the layer is played from earlier
// (which seeks back anyway). Returns whether any was closed.
bool VideoPrefetch::closeReadersAtEnd(std::unique_lock<std::mutex>& lock) {
  std::vector<std::unique_ptr<media::VideoReader>> closing;
  for (auto& [key, e] : entries_) {
    if (!e.readerAtEnd || e.decoding >= 0) continue;
    e.readerAtEnd = false;
    e.lastDecoded = -1;
    e.taken.clear();
    if (e.reader) closing.push_back(std::move(e.reader));
  }
  if (closing.empty()) return false;
  lock.unlock();
  // The heaps keep what the decoders freed until the program's idle tick
  // hands it back: trimming them here would hold every heap's lock for
  // milliseconds while the window and an export allocate.
  closing.clear();
  lock.lock();
  return true;
}

void VideoPrefetch::work(std::unique_lock<std::mutex>& lock, const Key& key, std::int64_t next) {
  std::vector<std::int64_t> plan{next};
  int planSign = 0;
  {
    const PrefetchEntry& e = entries_.at(key);
    planSign = signOf(e.step);
    if (e.step < 0) {
      // Reverse playback decodes forward batches, one seek each.
      std::vector<std::int64_t> batch;
      for (std::int64_t f = std::max<std::int64_t>(0, e.wanted + e.step * e.window);
           f <= e.wanted - 1; ++f)
        if (!e.frames.contains(f)) batch.push_back(f);
      if (!batch.empty()) plan = std::move(batch);
    }
  }
  for (const std::int64_t frame : plan) {
    // With the preparer's queue full, decoded frames would pile up: the
    // decode waits for room, unless this frame goes out unprepared or the
    // frame to decode first is another now (one the drawing thread awaits).
    while (prepare_ && queued_.size() >= kQueuedPreparations && !stop_) {
      const auto it = entries_.find(key);
      if (it == entries_.end() || it->second.cancelled) return;
      if (!prepares(key, it->second, frame)) break;
      if (plan.size() == 1 && nextFrame(key, it->second) != frame) return;
      workReady_.wait(lock);
    }
    if (stop_) return;
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.cancelled) return;
    PrefetchEntry& e = it->second;
    if (!keeps(e, frame) || has(e, frame)) continue;
    e.decoding = frame;
    std::unique_ptr<media::VideoReader> reader = std::move(e.reader);
    lock.unlock();
    if (!reader && !readStop_->requested()) reader = opener_(key.first);
    PrefetchedFrame decoded;
    bool ok = false;
    if (reader) {
      reader->watch(readStop_);
      try {
        ok = reader->readForDisplay(frame, decoded.frame);
      } catch (const std::exception&) {
        ok = false;
      }
    }
    lock.lock();
    PrefetchEntry& after = entries_[key];
    if (after.cancelled) {
      eraseCancelled(lock, key, std::move(reader));
      return;
    }
    after.reader = std::move(reader);
    if (!after.reader) after.failed = true;
    after.decoding = -1;
    after.readerAtEnd = ok && after.step > 0 && frame >= lastUsableFrame(after);
    after.lastDecoded = ok ? frame : -1;
    if (!ok)
      after.failedAt = frame;
    else if (after.failedAt == frame)
      after.failedAt = -1;
    if (ok) {
      // Prepared on the preparing thread while this one decodes the next
      // frame. A taker already waiting for this frame gets it at once and
      // converts it itself. Nor is a frame that the playhead left behind
      // during its decode prepared: it is dropped as soon as it is stored.
      if (prepare_ && prepares(key, after, frame)) {
        after.preparing.insert(frame);
        queued_.push_back({key, after.serial, frame, std::move(decoded)});
        prepareReady_.notify_one();
      } else {
        store(after, frame, std::move(decoded));
      }
    }
    frameDecoded_.notify_all();
    if (signOf(after.step) != planSign) return;
  }
}

void VideoPrefetch::store(PrefetchEntry& e, std::int64_t frame, PrefetchedFrame&& decoded) {
  // Sized by the prepared frames, which the window is made of; frames kept
  // as they came are the smaller.
  if (decoded.image || !prepare_)
    e.window = decodeWindow(frameBytes(decoded));
  else
    e.keep = decodeWindow(frameBytes(decoded));
  e.frames[frame] = std::move(decoded);
  ++stats_.decoded;
  trim(e);
}

void VideoPrefetch::prepareLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    prepareReady_.wait(lock, [&] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    Preparation job = std::move(queued_.front());
    queued_.pop_front();
    workReady_.notify_all(); // room in the queue
    const auto live = [&]() -> PrefetchEntry* {
      const auto it = entries_.find(job.key);
      if (it == entries_.end() || it->second.serial != job.serial || it->second.cancelled)
        return nullptr;
      return &it->second;
    };
    bool stored = false;
    if (PrefetchEntry* e = live()) {
      const auto [low, high] = windowOf(*e);
      // A frame the playhead left while it waited is not worth preparing.
      // One past a window that shrank meanwhile is kept as it came, as trim
      // keeps such frames: the reader has passed it.
      if (job.frame > high && keptPastWindow(*e, job.frame)) {
        e->preparing.erase(job.frame);
        store(*e, job.frame, std::move(job.decoded));
        stored = true;
      } else if ((job.frame >= low && job.frame <= high) ||
                 (standIn(*e, job.frame) && !superseded(job.key, *e, job.frame))) {
        preparerBusy_ = true;
        preparingBytes_ = frameBytes(job.decoded);
        lock.unlock();
        prepareFrame(job.decoded);
        lock.lock();
        preparerBusy_ = false;
        preparingBytes_ = 0;
        e = live();
        if (e) {
          const bool kept = keeps(*e, job.frame) || keptPastWindow(*e, job.frame);
          if (kept && e->preparing.contains(job.frame)) {
            e->preparing.erase(job.frame);
            store(*e, job.frame, std::move(job.decoded));
            stored = true;
          }
        }
      }
      if (!stored && e) e->preparing.erase(job.frame);
    }
    frameDecoded_.notify_all();
    workReady_.notify_all();
    if (!stored) {
      // Freeing a frame's pixels takes a while: not under the lock.
      lock.unlock();
      job = Preparation{};
      lock.lock();
    }
  }
}

// Whether a live entry has a frame newer than `frame` at or before its
// playhead, prepared or queued for the preparer: preparing `frame` would be
// wasted, as the taker takes the newest prepared one. Newer frames kept as
// they came do not count: they wait for this one to be taken.
bool VideoPrefetch::superseded(const Key& key, const PrefetchEntry& e, std::int64_t frame) const {
  const auto newer = [&](std::int64_t f) { return f > frame && f <= e.wanted; };
  for (auto f = e.frames.upper_bound(frame); f != e.frames.end() && newer(f->first); ++f)
    if (f->second.image) return true;
  return std::any_of(queued_.begin(), queued_.end(), [&](const Preparation& p) {
    return p.key == key && p.serial == e.serial && newer(p.frame);
  });
}

// Whether the worker will decode `frame` for a playing layer on its own:
// forward playback decodes the shown frame and the window's plan in order.
// A frame with the preparer is coming whatever the layer does.
bool VideoPrefetch::coming(const PrefetchEntry& e, std::int64_t frame) const {
  if (e.preparing.contains(frame)) return !e.cancelled;
  if (e.failed || e.cancelled || e.hint || e.step <= 0 || e.wanted < 0) return false;
  if (e.frames.contains(frame)) return false;
  if (frame > lastUsableFrame(e) || frame < std::max<std::int64_t>(e.firstFrame, 0)) return false;
  // The shown frame is decoded for its taker even when the reader has
  // passed it: the worker's decoder seeks back as a second reader would,
  // without opening another decoder beside it.
  if (frame == e.wanted) return true;
  // Decoded already and taken, or passed: it does not come again.
  if (frame < e.wanted || frame <= e.lastDecoded) return false;
  return plannedFrame(e, frame) != Planned::No;
}

// Whether a frame the worker has just decoded goes to the preparer: not
// when a taker waits for it or is about to (it converts the frame itself
// while the worker decodes on), not for a frame the playhead left behind meanwhile
// (dropped as soon as stored), and not for a frame kept only in case the
// playhead lands a little off its expected frame.
bool VideoPrefetch::prepares(const Key& key, const PrefetchEntry& e, std::int64_t frame) const {
  if (takers_.contains({key, frame}) || e.cancelled) return false;
  if (e.step > 0 && e.awaited == frame) return false;
  // A frame behind a live layer's playhead is prepared beside the decode of
  // the next and the draw of the last: a live taker waits for it, and its
  // draw would otherwise convert it and build its mip levels itself. One at
  // a time, until the taker takes it: a decoder that outruns the draws
  // would otherwise have most of its frames prepared and never shown, their
  // conversions taking the processors the draws need.
  if (standIn(e, frame)) return newestPreparedStandIn(e) < 0 && standInWithPreparer(e) < 0;
  const auto [low, high] = windowOf(e);
  if (frame < low || frame > high) return false;
  return plannedFrame(e, frame) != Planned::Near;
}

bool VideoPrefetch::get(const std::string& path, std::int64_t layerId, std::int64_t frame,
                        media::VideoFrame& out, gfx::ImageRef* image) {
  return take(path, layerId, frame, nullptr, out, image, nullptr);
}

bool VideoPrefetch::getBefore(const std::string& path, std::int64_t layerId, std::int64_t frame,
                              std::chrono::steady_clock::time_point limit, media::VideoFrame& out,
                              gfx::ImageRef* image, bool& late) {
  return take(path, layerId, frame, &limit, out, image, &late);
}

bool VideoPrefetch::take(const std::string& path, std::int64_t layerId, std::int64_t frame,
                         const std::chrono::steady_clock::time_point* limit, media::VideoFrame& out,
                         gfx::ImageRef* image, bool* late) {
  if (late) *late = false;
  std::unique_lock lock(mutex_);
  const Key key{path, layerId};
  const auto start = std::chrono::steady_clock::now(); // a real wait, not a rule
  // A frame the worker decodes on its way is waited for while frames keep
  // coming: each decode gives takeWait more, up to ten times takeWait.
  const auto cap = start + takeWait_ * 10;
  auto deadline = start + takeWait_;
  std::uint64_t decodedBefore = stats_.decoded;
  bool timedOut = false;
  for (;;) {
    if (stop_) {
      ++stats_.misses;
      return false;
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      ++stats_.misses;
      return false;
    }
    // A frame still queued for the preparer goes to the taker as it came:
    // converted now rather than after the frames queued before it.
    if (it->second.preparing.contains(frame)) {
      const auto queued = std::find_if(queued_.begin(), queued_.end(), [&](const Preparation& p) {
        return p.key == key && p.serial == it->second.serial && p.frame == frame;
      });
      if (queued != queued_.end()) {
        it->second.preparing.erase(frame);
        it->second.frames[frame] = std::move(queued->decoded);
        queued_.erase(queued);
        workReady_.notify_all(); // room in the queue
        break;
      }
    }
    const bool decodingIt = it->second.decoding == frame || it->second.preparing.contains(frame);
    // Its decode failed: this thread decodes it itself (or shows nothing).
    const bool failed = !decodingIt && it->second.failedAt == frame;
    const bool onItsWay = !failed && coming(it->second, frame);
    if (!decodingIt && !onItsWay) break;
    // The decode of this very frame is waited for to its end, and so is the
    // shown frame on its way (the worker decodes it next, once the decode it
    // is in ends): a 4K frame after a seek takes seconds on a busy machine,
    // and giving up sends the drawing thread to decode the same frame again
    // on a second reader, from a key frame and a fresh decoder, beside the
    // worker's. A read that never returns is ended by interrupt.
    const bool toTheEnd = decodingIt || (onItsWay && frame == it->second.wanted);
    const std::pair<Key, std::int64_t> taker{key, frame};
    const bool first = ++takers_[taker] == 1;
    // The worker decodes an awaited shown frame first.
    if (first && onItsWay) workReady_.notify_all();
    std::cv_status status = std::cv_status::no_timeout;
    if (limit)
      status = frameDecoded_.wait_until(lock, toTheEnd ? *limit : std::min(deadline, *limit));
    else if (toTheEnd)
      frameDecoded_.wait(lock);
    else
      status = frameDecoded_.wait_until(lock, deadline);
    if (--takers_[taker] == 0) takers_.erase(taker);
    if (limit && std::chrono::steady_clock::now() >= *limit) {
      timedOut = true;
      break;
    }
    if (stats_.decoded != decodedBefore) {
      decodedBefore = stats_.decoded;
      deadline = std::min(std::chrono::steady_clock::now() + takeWait_, cap);
      continue;
    }
    if (status == std::cv_status::timeout) break;
  }
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // A taker that stopped at its limit still wants the frame first.
    if (it->second.awaited == frame && !(timedOut && !it->second.frames.contains(frame)))
      it->second.awaited = -1;
    auto found = it->second.frames.find(frame);
    if (found != it->second.frames.end()) {
      out = std::move(found->second.frame);
      if (image) *image = std::move(found->second.image);
      it->second.frames.erase(found);
      if (frame > it->second.wanted && frame <= it->second.lastDecoded && it->second.step > 0)
        it->second.taken.insert(frame);
      ++stats_.hits;
      return true;
    }
  }
  ++stats_.misses;
  if (late)
    *late = timedOut && it != entries_.end() &&
            (it->second.decoding == frame || coming(it->second, frame));
  return false;
}

void VideoPrefetch::prepareNewestStandIn(const Key& key, PrefetchEntry& e) {
  if (!prepare_ || e.cancelled || newestPreparedStandIn(e) >= 0 || standInWithPreparer(e) >= 0)
    return;
  std::int64_t newest = -1;
  for (const auto& [f, kept] : e.frames)
    if (!kept.image && standIn(e, f)) newest = f;
  if (newest < 0) return;
  queued_.push_back({key, e.serial, newest, std::move(e.frames.at(newest))});
  e.frames.erase(newest);
  e.preparing.insert(newest);
  prepareReady_.notify_one();
}

std::int64_t VideoPrefetch::takeLatest(const std::string& path, std::int64_t layerId,
                                       std::int64_t frame, std::int64_t after,
                                       media::VideoFrame& out, gfx::ImageRef* image) {
  std::unique_lock lock(mutex_);
  const Key key{path, layerId};
  const auto deadline = std::chrono::steady_clock::now() + takeWait_; // a real wait, not a rule
  for (bool late = false;;) {
    const auto it = stop_ ? entries_.end() : entries_.find(key);
    if (it == entries_.end()) break;
    PrefetchEntry& e = it->second;
    // The newest frame in range, or the newest prepared one when the newest
    // came as it was decoded: that one is prepared meanwhile for the next
    // draw, rather than converted on this thread while the prepared one goes
    // unused.
    std::int64_t best = -1, prepared = -1;
    for (auto f = e.frames.upper_bound(frame); f != e.frames.begin();) {
      --f;
      if (f->first <= after) break;
      if (best < 0) best = f->first;
      if (f->second.image) {
        prepared = f->first;
        break;
      }
    }
    if (prepared >= 0 && image) best = prepared;
    if (best >= 0) {
      const auto found = e.frames.find(best);
      out = std::move(found->second.frame);
      if (image) *image = std::move(found->second.image);
      e.frames.erase(found);
      e.handed = std::max(e.handed, best);
      trim(e);
      prepareNewestStandIn(key, e);
      ++stats_.hits;
      return best;
    }
    if (late) break;
    const auto inRange = [&](std::int64_t f) { return f >= 0 && f > after && f <= frame; };
    const bool underWay =
        inRange(e.decoding) || std::any_of(e.preparing.begin(), e.preparing.end(), inRange);
    const bool nextUp = !underWay && inRange(nextFrame(key, e));
    if (!underWay && !nextUp) break;
    const std::pair<Key, std::int64_t> taker{key, kLiveTaker};
    ++takers_[taker];
    if (nextUp) workReady_.notify_all();
    // A decode under way is waited for to its end, as get does: giving up
    // only leaves the drawing thread without a newer picture.
    std::cv_status status = std::cv_status::no_timeout;
    if (underWay)
      frameDecoded_.wait(lock);
    else
      status = frameDecoded_.wait_until(lock, deadline);
    if (--takers_[taker] == 0) takers_.erase(taker);
    late = status == std::cv_status::timeout;
  }
  ++stats_.misses;
  return -1;
}

void VideoPrefetch::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  dropLocked(&path);
}

void VideoPrefetch::clear() {
  std::lock_guard lock(mutex_);
  dropLocked(nullptr);
}

void VideoPrefetch::interrupt() {
  readStop_->request();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workReady_.notify_all();
  prepareReady_.notify_all();
  frameDecoded_.notify_all();
}

PrefetchStats VideoPrefetch::stats() {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::size_t VideoPrefetch::heldBytes() {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& [key, entry] : entries_)
    for (const auto& [index, frame] : entry.frames)
      bytes += frameBytes(frame);
  for (const Preparation& queued : queued_)
    bytes += frameBytes(queued.decoded);
  return bytes + preparingBytes_;
}

std::optional<VideoPrefetch::EntryState> VideoPrefetch::state(const std::string& path,
                                                              std::int64_t layerId) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find({path, layerId});
  if (it == entries_.end()) return std::nullopt;
  const PrefetchEntry& e = it->second;
  EntryState s;
  s.wanted = e.wanted;
  s.step = e.step;
  s.lastDelta = e.lastDelta;
  s.window = e.window;
  s.decoding = e.decoding;
  s.lastDecoded = e.lastDecoded;
  s.live = e.live;
  s.stride = e.stride;
  s.hint = e.hint;
  s.failed = e.failed;
  s.cancelled = e.cancelled;
  for (const auto& item : e.frames)
    s.frames.push_back(item.first);
  s.preparing.assign(e.preparing.begin(), e.preparing.end());
  for (const auto& [taker, count] : takers_)
    if (taker.first == it->first) s.takers += count;
  return s;
}

} // namespace tarn::render
