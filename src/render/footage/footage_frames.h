#pragma once
// What the layer sources ask of footage: still images by path, video frames
// by path and index, the pair of frames (and the fraction between them) a
// footage layer shows at its time, and in-between frames made by optical
// flow. Keeps one renderer's caches behind those requests, turns decoded
// frames into images, chooses between a file and its proxy and feeds the
// decode-ahead worker. One object per renderer, used on its thread.
#include "core/base/clock.h"
#include "core/scene/scene_types.h"
#include "gfx/image.h"
#include "gpu/wgpu.h"
#include "media/footage_analysis.h"
#include "media/video.h"
#include "render/footage/video_prefetch.h"
#include "render/footage/yuv_converter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class OpticalFlow;

struct FramePair {
  std::int64_t first = 0;
  std::int64_t second = 0;
  double fraction = 0; // of the second frame, 0 … 1
  // False when the footage analysis the pair asked for was not there yet: a
  // frame drawn from it must not be kept in a frame cache.
  bool cacheable = true;
};

// One entry of the render thread's list of upcoming footage frames.
struct FootageRequest {
  std::int64_t layerId = 0;
  std::string path;
  std::string proxyPath;
  std::int64_t frame = 0;
  std::int64_t firstFrame = 0;
  std::int64_t lastFrame = -1;
};

// An image of a decoded frame on any thread: planes converted with the
// filter (and by the processor when that gives nothing), 8-bit pixels as
// RGBA 8888, 16-bit pixels as linear premultiplied half floats; null on
// failure.
// `pixels` may supply the storage of images converted from planes.
gfx::ImageRef decodedFrameImage(const media::VideoFrame& frame, const YuvFilter& filter,
                                const PixelSource& pixels = {});

// Decoded frames a video keeps: about 512 MiB at 4 or 8 bytes a pixel,
// at least 4 and at most 48.
int videoFrameCapacity(int width, int height, bool deep);

// The bytes of decoded frames (mip levels included) a playing video keeps
// behind the decode-ahead. The video holds one bound of 512 MiB for all its
// frames: the decode-ahead's window of up to `aheadFrames` more of
// `frameBytes` each, the decoder's own pictures (about six frames' worth: a
// 4:2:0 picture is 3/8 of a frame's bytes, and a decoder holds its
// references and a picture a thread), and what is left for this cache.
// Budgets that added up held about 950 MiB for one 4K layer. The frame count
// of videoFrameCapacity and its floor of 4 frames still hold.
std::size_t videoFrameBudget(std::size_t frameBytes, std::int64_t aheadFrames);

// A video's cached frames in use order (oldest first) with their bytes.
struct HeldVideoFrame {
  std::int64_t index = 0;
  std::size_t bytes = 0;
};
// How the frames a video keeps are trimmed: while more than `capacity`
// remain, or more than `budget` bytes and more than the floor of 4 frames,
// the least recently used go. When the layer plays forward from
// `forwardFrom` (-1: it does not), the frames behind it go first, and only
// frames at or past it count toward the floor: it shows them again only if
// sent back, and they would take the room of the frames ahead. Returns the
// indices dropped, in the order they go.
std::vector<std::int64_t> framesToDrop(const std::vector<HeldVideoFrame>& useOrder, int capacity,
                                       std::size_t budget, std::int64_t forwardFrom);

class ReaderHandover;
class MipLevelHints;

class FootageFrames {
public:
  using Opener = VideoPrefetch::Opener;
  // The footage analysis of a path; `start` also starts measuring it.
  using AnalysisLookup = std::function<std::shared_ptr<const ai::FootageAnalysis>(
      const std::string& path, bool start)>;

  // Readers are opened with `opener` (media::openVideo when empty), both
  // here and in the decode-ahead worker; last uses and decode-ahead are timed
  // on `clock`, which must outlive this.
  explicit FootageFrames(gpu::Context& context, Opener opener = {},
                         const core::Clock& clock = core::steadyClock());
  ~FootageFrames();
  FootageFrames(const FootageFrames&) = delete;
  FootageFrames& operator=(const FootageFrames&) = delete;

  struct ImageAlpha {
    int width = 0, height = 0;
    std::vector<std::uint8_t> alpha; // one byte a pixel
  };

  // Null on failure; a failure is remembered and not retried.
  gfx::ImageRef stillImage(const std::string& path);
  const ImageAlpha* imageAlpha(const std::string& path) const;
  gfx::ImageRef videoFrame(const std::string& path, std::int64_t frame, bool prefetch,
                           const FootageRef& ref);
  // An image of a decoded frame (decodedFrameImage with this renderer's
  // converter).
  gfx::ImageRef frameImage(const media::VideoFrame& frame);
  std::string mediaPath(const std::string& source, const std::string& proxy);
  FramePair framePair(const core::SceneLayer& layer);
  gfx::ImageRef flowFrame(const std::string& path, std::int64_t first, std::int64_t second,
                          double t, const FootageRef& ref);
  void prefetchFootage(const std::vector<FootageRequest>& requests);

  // Drops videos and flow frames last used before the cut-off (seconds on
  // this cache's clock); returns an estimate of the bytes freed.
  std::int64_t purge(double cutOff);
  // Drops every cache; a new job starts afresh.
  void clear();
  // Ends every video read for good, from any thread: reads under way on the
  // drawing thread and in the decode-ahead return (their frames are missing),
  // later ones fail at once. For a stop that must not wait on a slow file.
  void interruptReads();

  // The view's flags.
  bool useProxies = false;
  bool interactive = true;
  // Set, a video frame not kept here is never decoded on the calling thread:
  // the decode-ahead worker decodes it and the call waits for it until this
  // time at most, so a slow or stalled file cannot hold a caller that must
  // answer (the interface's thread), however many videos it draws. A frame
  // that missed the wait comes with a later call.
  std::optional<std::chrono::steady_clock::time_point> decodeLimit;
  // Requests that ended at decodeLimit while their frame was still coming.
  std::uint64_t lateFrames() const { return lateFrames_; }
  // Playing in real time: a video frame not decoded yet is shown as the
  // newest decoded frame before it (see lastFrameBehind), so the pictures
  // follow the decoder when it is slower than the frame rate. Off, every
  // frame asked for is the exact one.
  bool livePlay = false;
  // Whether the last videoFrame answer is a frame before the one asked for:
  // a picture drawn with it must not be kept as that frame's.
  bool lastFrameBehind() const { return lastBehind_; }
  // The decode-ahead's counts, with the live draws' ones.
  PrefetchStats stats();

  const std::set<std::string>& failedPaths() const { return failedPaths_; }
  VideoPrefetch& prefetch() { return *prefetch_; }
  // What the decode-ahead holds now: the frames decoded and waiting.
  std::size_t aheadBytes();
  // The frame indices a video keeps, least recently used first.
  std::vector<std::int64_t> useOrder(const std::string& path) const;
  // Test seams: where analyses come from and how a wait between polls passes.
  void setAnalysisLookup(AnalysisLookup lookup) { analysis_ = std::move(lookup); }
  void setPollWait(std::function<void()> wait) { pollWait_ = std::move(wait); }

private:
  struct VideoEntry {
    // Null when the file could not be opened, or while the reader is with
    // the decode-ahead worker (opened is then set; another is opened when
    // this thread decodes again).
    std::unique_ptr<media::VideoReader> reader;
    bool opened = false;
    std::int64_t frameCount = 0;
    std::map<std::int64_t, gfx::ImageRef> frames;
    std::deque<std::int64_t> order;
    double lastUse = 0;
    // The frame handed out last: drawn by the time the next is asked for.
    std::weak_ptr<const gfx::Image> lastImage;
    // The frame a live draw showed last (−1: none).
    std::int64_t lastLive = -1;
  };
  VideoEntry& openEntry(const std::string& path);
  media::VideoReader* readerOf(VideoEntry& entry, const std::string& path);
  // videoFrame once the entry is open.
  gfx::ImageRef frameOf(VideoEntry& entry, const std::string& path, std::int64_t frame,
                        bool prefetch, const FootageRef& ref);
  // frameOf while playing live, for a frame this cache does not hold: the
  // newest decoded frame at or before it, or null when there is none.
  gfx::ImageRef liveFrameOf(VideoEntry& entry, const std::string& path, std::int64_t frame,
                            const FootageRef& ref);
  // Caches a decoded frame's image under its index and trims the video's frames.
  void keep(VideoEntry& entry, const std::string& path, std::int64_t index,
            const gfx::ImageRef& image, bool prefetch, const FootageRef& ref);
  // `missing` is set when the first look found none (even if a wait then did).
  std::shared_ptr<const ai::FootageAnalysis> analysisFor(const std::string& path, bool start,
                                                         bool& missing);
  wgpu::Texture toWorkTexture(const gfx::Image& image, int slot);

  gpu::Context* context_;
  Opener opener_;
  const core::Clock& clock_;
  // Watched by every reader this opens or uses, here and in the decode-ahead.
  std::shared_ptr<media::ReadStop> readStop_;
  std::shared_ptr<ReaderHandover> handover_;
  std::shared_ptr<MipLevelHints> mipHints_;
  std::unique_ptr<VideoPrefetch> prefetch_;
  std::unique_ptr<YuvConverter> yuv_;
  std::unique_ptr<OpticalFlow> flow_;
  std::map<std::string, gfx::ImageRef> images_;
  std::map<std::string, ImageAlpha> imageAlpha_;
  std::map<std::string, VideoEntry> videos_;
  std::map<std::string, gfx::ImageRef> flowFrames_;
  std::deque<std::string> flowOrder_;
  double flowLastUse_ = 0;
  std::set<std::string> failedPaths_;
  std::map<std::string, bool> proxyExists_;
  // Files whose analysis was waited for in vain in this job: never again.
  std::set<std::string> analysisTimedOut_;
  wgpu::Texture flowInputs_[2];
  AnalysisLookup analysis_;
  std::function<void()> pollWait_;
  bool lastBehind_ = false;
  std::uint64_t behind_ = 0, repeated_ = 0;
  std::uint64_t lateFrames_ = 0;
};

// Limits a FootageFrames' decodes to `wait` from now for the calls of one
// scope, all together, and puts back what its other users had set when the
// scope ends.
class BoundedDecodes {
public:
  BoundedDecodes(FootageFrames& footage, std::chrono::milliseconds wait)
      : footage_(footage), saved_(footage.decodeLimit), lateBefore_(footage.lateFrames()) {
    footage_.decodeLimit = std::chrono::steady_clock::now() + wait;
  }
  ~BoundedDecodes() { footage_.decodeLimit = saved_; }
  BoundedDecodes(const BoundedDecodes&) = delete;
  BoundedDecodes& operator=(const BoundedDecodes&) = delete;
  // A frame asked for in the scope was still decoding when its wait ended.
  bool late() const { return footage_.lateFrames() != lateBefore_; }

private:
  FootageFrames& footage_;
  std::optional<std::chrono::steady_clock::time_point> saved_;
  std::uint64_t lateBefore_;
};

} // namespace tarn::render
