#pragma once
// Decode-ahead: one worker thread per renderer that decodes video frames
// ahead of the playhead on readers of its own, following each footage
// layer's playing direction and speed, and a preparing thread that turns
// them into images meanwhile. Backward playback is decoded in forward
// batches; frames outside a layer's window are dropped.
#include "core/base/clock.h"
#include "gfx/image.h"
#include "media/video.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::render {

// What a footage request carries: the layer and the source frames it uses
// (last −1: to the end).
struct FootageRef {
  std::int64_t layerId = 0;
  std::int64_t firstFrame = 0;
  std::int64_t lastFrame = -1;
};

// A decoded frame waiting to be taken, with the image the worker made of it
// (null when it makes none; the frame then keeps its pixels or planes).
struct PrefetchedFrame {
  media::VideoFrame frame;
  gfx::ImageRef image;
};

// A new value for each entry made, and for an entry cancelled: a frame
// prepared for an entry that has gone since is not stored in its successor.
std::uint64_t nextEntrySerial();

struct PrefetchEntry {
  std::uint64_t serial = nextEntrySerial();
  std::unique_ptr<media::VideoReader> reader;
  bool failed = false;
  std::int64_t frameCount = 0;
  std::int64_t firstFrame = 0;
  std::int64_t lastFrame = -1;
  std::int64_t wanted = -1;
  std::int64_t step = 1;
  std::int64_t lastDelta = 0;
  std::int64_t decoding = -1;
  std::int64_t window = 24;
  bool hint = false;
  double requested = 0;
  bool cancelled = false;
  // The reader has decoded the last frame the layer uses, playing forward:
  // it has nothing more to give unless sent back.
  bool readerAtEnd = false;
  // The last frame the worker's reader decoded (−1: none since it opened).
  std::int64_t lastDecoded = -1;
  // The frame whose last decode failed (−1: none): not decoded again until
  // the shown frame moves, and a taker waiting for it stops waiting.
  std::int64_t failedAt = -1;
  // Playing forward, the last two moves of the shown frame between
  // pictures (the earlier first; 0: none) and their mean, the stride. When
  // the stride is more than the step (draws slower than the frame rate),
  // the window plans the frames the playhead will land on rather than every
  // step: the moves repeat in turn, as a playhead that holds for a late
  // picture moves one frame after it and then catches up.
  std::int64_t moves[2] = {0, 0};
  double stride = 0;
  // The shown frame the drawing thread takes next (−1: none): decoded
  // before the frames after it, and handed over as soon as it is decoded.
  std::int64_t awaited = -1;
  // How many frames kept as they came (unprepared, smaller than prepared
  // ones) fit the window's bytes.
  std::int64_t keep = 30;
  std::map<std::int64_t, PrefetchedFrame> frames;
  // Frames decoded and with the preparer (queued or being prepared): they
  // are coming, so they are not decoded again and a taker waits for them.
  std::set<std::int64_t> preparing;
  // Frames ahead of the shown one that a taker took while this reader read
  // on: not decoded again (forgotten with the reader, or when sent back).
  std::set<std::int64_t> taken;
  // The layer plays live: it shows the newest decoded frame at or before the
  // shown one, so a reader behind the playhead decodes on toward it frame by
  // frame instead of seeking to each new shown frame.
  bool live = false;
  // The newest frame handed to a live taker (−1: none): older frames are of
  // no more use to it.
  std::int64_t handed = -1;
};

struct PrefetchStats {
  std::uint64_t hits = 0, misses = 0, decoded = 0;
  // Live draws answered with a frame before the one asked for, and those
  // that showed the same frame as the draw before them (kept by the
  // renderer's footage cache, zero from the worker alone).
  std::uint64_t behind = 0, repeated = 0;
};

// Steps of decode-ahead to keep for frames of this many bytes (4 … 30,
// about 256 MiB of frames); a size below 1 counts as 1.
std::int64_t decodeWindow(std::size_t frameBytes);
// The bytes of a decoded frame's pixel buffers or planes.
std::size_t frameBytes(const media::VideoFrame& frame);
// The bytes a waiting frame holds: its image's pixels and mip levels, and what the frame
// still carries.
std::size_t frameBytes(const PrefetchedFrame& frame);

class VideoPrefetch {
public:
  using Opener = std::function<std::unique_ptr<media::VideoReader>(const std::string& path)>;
  // What is made of each decoded frame before storing it, outside the lock
  // (an image, or null to store the frame alone), on a preparing thread of
  // its own so that the worker decodes the next frame meanwhile. A frame a
  // taker is already waiting for is stored at once without one.
  using Prepare = std::function<gfx::ImageRef(const media::VideoFrame& frame)>;

  // Starts the worker, and with `prepare` the preparing thread; readers are opened with `opener`
  // (media::openVideo when empty); staleness is judged on `clock` (the steady clock when null).
  // `prepare` runs on each frame the worker decodes. `takeWait` is how long get waits for a
  // frame the worker may decode on its way. The worker's readers watch `readStop` (one of its
  // own when null), which interrupt requests. A failure to start a thread raises
  // std::system_error.
  explicit VideoPrefetch(Opener opener = {}, const core::Clock* clock = nullptr,
                         Prepare prepare = {},
                         std::chrono::milliseconds takeWait = std::chrono::milliseconds(200),
                         std::shared_ptr<media::ReadStop> readStop = {});
  ~VideoPrefetch();
  VideoPrefetch(const VideoPrefetch&) = delete;
  VideoPrefetch& operator=(const VideoPrefetch&) = delete;

  // The frame is being shown. `taking`: the caller asks get for it next (it
  // has no picture of it). `live`: the layer plays in real time and takes
  // frames with takeLatest.
  void play(const std::string& path, const FootageRef& ref, std::int64_t frame,
            std::int64_t frameCount, bool taking = false, bool live = false);
  // The frame will soon be needed.
  void want(const std::string& path, const FootageRef& ref, std::int64_t frame,
            std::int64_t frameCount);
  // Hands over the decoded frame, waiting up to takeWait when the worker will
  // decode it on its way (longer while frames keep coming, up to ten times
  // takeWait), and for the worker's decode of exactly that frame, or of the
  // shown frame it decodes next, until that decode ends however long it
  // takes: on a busy machine the decoder is slow, and a second decode of the
  // frame here would only slow it further. A failed decode of the frame and
  // interrupt end the wait (false). With `image`,
  // also the image the worker made of it (null when none: the frame then carries its pixels or
  // planes). A frame with an image carries only its size, so callers of a worker with a Prepare
  // hook pass `image`.
  bool get(const std::string& path, std::int64_t layerId, std::int64_t frame,
           media::VideoFrame& out, gfx::ImageRef* image = nullptr);
  // get for a caller that must not be held longer than until `limit`, however
  // the decode goes (the interface's thread): every wait ends by then, and a
  // frame still coming stays the shown frame the worker decodes first.
  // `late` tells a miss because the limit came (the frame is still coming)
  // from one that got nothing.
  bool getBefore(const std::string& path, std::int64_t layerId, std::int64_t frame,
                 std::chrono::steady_clock::time_point limit, media::VideoFrame& out,
                 gfx::ImageRef* image, bool& late);
  // For a layer playing live: hands over the newest decoded frame in
  // (after, frame] and answers its index, or −1 when there is none; with
  // `image`, the newest prepared one when a newer one is not prepared yet
  // (that one goes to the preparer for the next call). With
  // none yet, waits while the worker decodes or prepares one in that range
  // (to the end of that decode, as get does), or up to takeWait when one is
  // the next it decodes.
  std::int64_t takeLatest(const std::string& path, std::int64_t layerId, std::int64_t frame,
                          std::int64_t after, media::VideoFrame& out,
                          gfx::ImageRef* image = nullptr);
  void forget(const std::string& path);
  void clear();
  // Ends the work for good, from any thread: the worker's read under way (and
  // every read of a reader watching the read stop) returns, the worker and the
  // preparer stop taking work, and get calls waiting or to come answer false.
  void interrupt();
  const std::shared_ptr<media::ReadStop>& readStop() const { return readStop_; }
  PrefetchStats stats();
  // The bytes of every decoded frame waiting to be taken (frameBytes of each).
  std::size_t heldBytes();

  // A copy of an entry's bookkeeping (without reader and frames), for tests
  // and diagnostics; the frame indices decoded and waiting are listed.
  struct EntryState {
    std::int64_t wanted = -1, step = 1, lastDelta = 0, window = 24, decoding = -1;
    std::int64_t lastDecoded = -1; // the frame the worker's reader decoded last
    double stride = 0;
    bool hint = false, failed = false, cancelled = false, live = false;
    std::vector<std::int64_t> frames;
    std::vector<std::int64_t> preparing; // with the preparer, queued or being prepared
    int takers = 0; // get calls waiting for a frame of this entry
  };
  std::optional<EntryState> state(const std::string& path, std::int64_t layerId);

private:
  using Key = std::pair<std::string, std::int64_t>;
  void trim(PrefetchEntry& entry);
  void dropLocked(const std::string* path);
  std::int64_t nextFrame(const Key& key, const PrefetchEntry& entry) const;
  bool coming(const PrefetchEntry& entry, std::int64_t frame) const;
  bool prepares(const Key& key, const PrefetchEntry& entry, std::int64_t frame) const;
  bool take(const std::string& path, std::int64_t layerId, std::int64_t frame,
            const std::chrono::steady_clock::time_point* limit, media::VideoFrame& out,
            gfx::ImageRef* image, bool* late);
  bool superseded(const Key& key, const PrefetchEntry& entry, std::int64_t frame) const;
  // Sends a live entry's newest stand-in kept as it came to the preparer,
  // when it has no other stand-in prepared or with the preparer (under the lock).
  void prepareNewestStandIn(const Key& key, PrefetchEntry& entry);
  bool closeReadersAtEnd(std::unique_lock<std::mutex>& lock);
  bool prepareAhead();
  // Prepares a decoded frame for drawing (outside the lock); without an
  // image when that fails, and the taker converts it.
  void prepareFrame(PrefetchedFrame& frame) const;
  // Drops an entry cancelled while the worker held it, and closes its reader
  // outside the lock.
  void eraseCancelled(std::unique_lock<std::mutex>& lock, const Key& key,
                      std::unique_ptr<media::VideoReader> reader);
  void run();
  void work(std::unique_lock<std::mutex>& lock, const Key& key, std::int64_t next);
  // The preparing thread: prepares the queued frames in order and stores them.
  void prepareLoop();
  // Whether the entry has the frame or it is with the preparer.
  static bool has(const PrefetchEntry& entry, std::int64_t frame);
  // Stores a decoded (and maybe prepared) frame in its entry (under the lock).
  void store(PrefetchEntry& entry, std::int64_t frame, PrefetchedFrame&& decoded);
  // Marks an entry cancelled: its frames go, and those with the preparer are
  // not stored.
  static void cancel(PrefetchEntry& entry);

  // A decoded frame waiting for the preparing thread.
  struct Preparation {
    Key key;
    std::uint64_t serial = 0;
    std::int64_t frame = -1;
    PrefetchedFrame decoded;
  };

  Opener opener_;
  std::shared_ptr<media::ReadStop> readStop_;
  const core::Clock& clock_;
  Prepare prepare_;
  std::chrono::milliseconds takeWait_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable frameDecoded_;
  std::map<Key, PrefetchEntry> entries_;
  // get calls waiting for a frame being decoded, by entry and frame.
  std::map<std::pair<Key, std::int64_t>, int> takers_;
  bool stop_ = false;
  PrefetchStats stats_;
  // Frames decoded and waiting for the preparer, oldest first; a few at
  // most, so decoded frames do not pile up when preparing is the slower.
  std::deque<Preparation> queued_;
  // The bytes of the frame the preparer holds now (0: none).
  std::size_t preparingBytes_ = 0;
  bool preparerBusy_ = false;
  std::condition_variable prepareReady_;
  std::thread preparer_;
  std::thread worker_;
};

} // namespace tarn::render
