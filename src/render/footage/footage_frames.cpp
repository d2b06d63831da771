#include "render/footage/footage_frames.h"

#include "core/base/thread_pool.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gfx/pixel_pool.h"
#include "gpu/context.h"
#include "media/image.h"
#include "render/footage/optical_flow.h"
#include "render/footage/yuv_converter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tarn::render {

namespace {

constexpr std::size_t kFrameBudget = 0x20000000; // 512 MiB a video
constexpr std::size_t kMaxFlowFrames = 12;
constexpr std::size_t kMinVideoFrames = 4;
constexpr int kAnalysisPolls = 6000; // every 20 ms: two minutes
// How far behind the frame asked for a live draw still shows a held frame
// in its place (four seconds at 30 frames a second).
constexpr std::int64_t kLongestLiveLag = 120;

gfx::ImageRef rgba8Image(int width, int height, const std::uint8_t* pixels) {
  gfx::ImageInfo info{width, height, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul};
  if (!gfx::validImageInfo(info)) return nullptr;
  // Pooled pixel memory: frames evicted from the caches come back as the
  // next frames, sparing fresh pages.
  std::shared_ptr<gfx::Pixels> storage = gfx::Pixels::copyOf(info, pixels);
  if (!storage) return nullptr;
  return gfx::Image::wrap(std::move(storage));
}

// The linear value of every 16-bit sRGB-encoded code, decoded once, and for
// opaque pixels straight as the half float stored.
struct DecodedCodes {
  std::vector<float> linear;
  std::vector<std::uint16_t> opaque;
  DecodedCodes() : linear(65536), opaque(65536) {
    for (std::size_t v = 0; v < 65536; ++v) {
      linear[v] = effects::k::srgbDecode1(float(v) / 65535.0f);
      opaque[v] = gfx::floatToHalf(linear[v]);
    }
  }
};

// Straight sRGB-encoded 16-bit RGBA to the linear premultiplied half floats
// the 2D library keeps deep images in; rows split over the process pool.
gfx::ImageRef deepImage(int width, int height, const std::uint16_t* px) {
  gfx::ImageInfo info{width, height, gfx::PixelFormat::RGBA16F, gfx::AlphaType::Premul};
  std::shared_ptr<gfx::Pixels> pixels = gfx::Pixels::makeForOverwrite(info);
  if (!pixels) return nullptr;
  static const DecodedCodes table;
  core::parallelForRows(height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint16_t* in = px + std::size_t(y) * std::size_t(width) * 4;
      auto* out = reinterpret_cast<std::uint16_t*>(pixels->row(y));
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        if (in[3] == 65535) {
          for (int c = 0; c < 3; ++c)
            out[c] = table.opaque[in[c]];
          out[3] = gfx::floatToHalf(1.0f);
          continue;
        }
        const float a = std::clamp(float(in[3]) / 65535.0f, 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c)
          out[c] = gfx::floatToHalf(table.linear[in[c]] * a);
        out[3] = gfx::floatToHalf(a);
      }
    }
  });
  return gfx::Image::wrap(std::move(pixels));
}

} // namespace

// A layer that starts playing has its first frame decoded on the drawing
// thread while the decode-ahead worker opens the same file for the frames
// after it. The drawing thread's reader is then handed to the worker instead
// of the worker opening a second decoder: it stands just before the frames
// the worker wants next, which that decoder is already working on.
class ReaderHandover {
public:
  // The drawing thread is about to decode `path` itself: a worker asking
  // for a reader of it meanwhile waits for that one.
  void announce(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++announced_[path];
  }
  // The drawing thread is done: `reader` (may be null) is left for the
  // worker.
  void leave(const std::string& path, std::unique_ptr<media::VideoReader> reader) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = announced_.find(path); found != announced_.end() && --found->second == 0)
        announced_.erase(found);
      if (reader) left_[path] = std::move(reader);
    }
    changed_.notify_all();
  }
  // The worker's open: a reader left for `path` (waiting for one announced,
  // at most kWait), or null.
  std::unique_ptr<media::VideoReader> take(const std::string& path) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return !announced_.contains(path); });
    return takeLocked(path);
  }
  // The drawing thread takes back a reader the worker did not take.
  std::unique_ptr<media::VideoReader> reclaim(const std::string& path) {
    std::lock_guard lock(mutex_);
    return takeLocked(path);
  }
  // Drops the readers left for a path (every path when null).
  void forget(const std::string* path) {
    std::map<std::string, std::unique_ptr<media::VideoReader>> dropped;
    std::lock_guard lock(mutex_);
    if (!path) {
      dropped.swap(left_);
    } else if (auto found = left_.find(*path); found != left_.end()) {
      dropped.insert(left_.extract(found));
    }
  }

private:
  // The drawing thread's decode of one frame, opening included; past this
  // the worker opens its own reader.
  static constexpr auto kWait = std::chrono::seconds(2);

  std::unique_ptr<media::VideoReader> takeLocked(const std::string& path) {
    auto found = left_.find(path);
    if (found == left_.end()) return nullptr;
    std::unique_ptr<media::VideoReader> reader = std::move(found->second);
    left_.erase(found);
    return reader;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> announced_;
  std::map<std::string, std::unique_ptr<media::VideoReader>> left_;
};

// The mip level that draws of a video's frames read, learnt from the frame
// drawn last and kept by frame size. The decode-ahead worker builds that
// level beside each frame it prepares: the drawing thread then finds the
// chain made, instead of building it from the whole picture for every
// picture it shows. Level 0 (a float copy of the whole frame) is left to the
// draw, as holding it for every frame ahead would cost four times the frame.
class MipLevelHints {
public:
  void set(int width, int height, int level) {
    std::lock_guard lock(mutex_);
    levels_[{width, height}] = level;
  }
  // The frame handed out to be drawn. When it came without levels, the
  // level its draw builds counts as soon as the draw has built it, not only
  // once the next frame is asked for: the frames the worker prepares
  // meanwhile (the window after a paused playhead, before play starts) then
  // come with the level the playback's first pictures read.
  void handedOut(const gfx::ImageRef& image) {
    if (!image) return;
    std::lock_guard lock(mutex_);
    std::weak_ptr<const gfx::Image>& drawing = drawing_[{image->width(), image->height()}];
    drawing.reset();
    if (image->keptMipLowest() < 0) drawing = image;
  }
  // -1 when draws of frames this size have asked for no level yet.
  int level(int width, int height) const {
    std::lock_guard lock(mutex_);
    if (const auto drawing = drawing_.find({width, height}); drawing != drawing_.end())
      if (const gfx::ImageRef image = drawing->second.lock())
        if (const int built = image->keptMipLowest(); built >= 0) return built;
    const auto found = levels_.find({width, height});
    return found == levels_.end() ? -1 : found->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::pair<int, int>, int> levels_;
  std::map<std::pair<int, int>, std::weak_ptr<const gfx::Image>> drawing_;
};

int videoFrameCapacity(int width, int height, bool deep) {
  const std::size_t bytes =
      std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * (deep ? 8 : 4);
  std::size_t capacity = kFrameBudget / std::max<std::size_t>(bytes, 1);
  if (capacity < 5) capacity = 4;
  return int(std::min<std::size_t>(capacity, 48));
}

std::size_t videoFrameBudget(std::size_t frameBytes, std::int64_t aheadFrames) {
  // The decoder's pictures: six frames' worth (sixteen 4:2:0 pictures).
  constexpr std::size_t kDecoderFrames = 6;
  const std::size_t ahead = std::size_t(std::max<std::int64_t>(aheadFrames, 0)) * frameBytes;
  const std::size_t taken = ahead + kDecoderFrames * frameBytes;
  return taken < kFrameBudget ? kFrameBudget - taken : 0;
}

std::vector<std::int64_t> framesToDrop(const std::vector<HeldVideoFrame>& useOrder, int capacity,
                                       std::size_t budget, std::int64_t forwardFrom) {
  const auto behind = [&](const HeldVideoFrame& f) {
    return forwardFrom >= 0 && f.index < forwardFrom;
  };
  std::vector<HeldVideoFrame> kept = useOrder;
  std::size_t bytes = 0, counted = 0; // counted: the frames the floor counts
  for (const HeldVideoFrame& f : kept) {
    bytes += f.bytes;
    if (!behind(f)) ++counted;
  }
  std::vector<std::int64_t> dropped;
  while (!kept.empty()) {
    const bool overCount = kept.size() > std::size_t(std::max(capacity, 0));
    const bool overBytes = bytes > budget && (counted > kMinVideoFrames || counted < kept.size());
    if (!overCount && !overBytes) break;
    auto victim = std::find_if(kept.begin(), kept.end(), behind);
    if (victim == kept.end()) victim = kept.begin();
    if (!behind(*victim)) --counted;
    bytes -= std::min(bytes, victim->bytes);
    dropped.push_back(victim->index);
    kept.erase(victim);
  }
  return dropped;
}

gfx::ImageRef decodedFrameImage(const media::VideoFrame& frame, const YuvFilter& filter,
                                const PixelSource& pixels) {
  if (frame.planes) {
    // Converted straight into the image's pixels; the processor conversion
    // when that gives nothing.
    if (gfx::ImageRef image = yuvImage(*frame.planes, filter, pixels)) return image;
    media::VideoFrame rgba;
    if (!media::yuvToRgba(*frame.planes, rgba)) return nullptr;
    if (rgba.planes) return nullptr; // never loops back here
    return decodedFrameImage(rgba, filter);
  }
  const std::size_t count =
      std::size_t(std::max(frame.width, 0)) * std::size_t(std::max(frame.height, 0)) * 4;
  if (frame.width <= 0 || frame.height <= 0) return nullptr;
  if (!frame.pixels16.empty()) {
    if (frame.pixels16.size() < count) return nullptr;
    return deepImage(frame.width, frame.height, frame.pixels16.data());
  }
  if (frame.pixels8.size() < count) return nullptr;
  return rgba8Image(frame.width, frame.height, frame.pixels8.data());
}

FootageFrames::FootageFrames(gpu::Context& context, Opener opener, const core::Clock& clock)
    : context_(&context), opener_(std::move(opener)), clock_(clock),
      readStop_(std::make_shared<media::ReadStop>()) {
  if (!opener_)
    opener_ = [stop = readStop_](const std::string& path) { return media::openVideo(path, stop); };
  handover_ = std::make_shared<ReaderHandover>();
  mipHints_ = std::make_shared<MipLevelHints>();
  VideoPrefetch::Opener workerOpener = [handover = handover_,
                                        opener = opener_](const std::string& path) {
    if (std::unique_ptr<media::VideoReader> reader = handover->take(path)) return reader;
    return opener(path);
  };
  // The decode-ahead's preparing thread turns each frame into an image as
  // soon as it is decoded, its rows spread over the process pool, while the
  // worker decodes the frames after it. The image's storage comes from the pixel
  // pool, where frames dropped from the caches wait for the next ones. The
  // mip level the draws read is built there too (see MipLevelHints).
  prefetch_ = std::make_unique<VideoPrefetch>(
      std::move(workerOpener), &clock_,
      [hints = mipHints_](const media::VideoFrame& frame) {
        gfx::ImageRef image = decodedFrameImage(frame, YuvFilter{});
        if (image)
          if (const int level = hints->level(image->width(), image->height()); level > 0)
            image->mipLevels(level);
        return image;
      },
      std::chrono::milliseconds(200), readStop_);
  analysis_ = [](const std::string& path, bool start) {
    return start ? ai::footageAnalysis(path, false) : ai::findFootageAnalysis(path);
  };
  pollWait_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
}

FootageFrames::~FootageFrames() = default;

void FootageFrames::interruptReads() {
  prefetch_->interrupt(); // requests readStop_, which this side's readers watch too
}

gfx::ImageRef FootageFrames::stillImage(const std::string& path) {
  if (auto found = images_.find(path); found != images_.end()) return found->second;
  media::VideoFrame decoded;
  gfx::ImageRef image;
  if (media::loadImage(path, decoded) && decoded.width > 0 && decoded.height > 0 &&
      decoded.pixels8.size() >= std::size_t(decoded.width) * std::size_t(decoded.height) * 4)
    image = rgba8Image(decoded.width, decoded.height, decoded.pixels8.data());
  if (image) {
    ImageAlpha& alpha = imageAlpha_[path];
    alpha.width = decoded.width;
    alpha.height = decoded.height;
    alpha.alpha.resize(std::size_t(decoded.width) * std::size_t(decoded.height));
    for (std::size_t p = 0; p < alpha.alpha.size(); ++p)
      alpha.alpha[p] = decoded.pixels8[p * 4 + 3];
  } else {
    failedPaths_.insert(path);
  }
  images_[path] = image;
  return image;
}

const FootageFrames::ImageAlpha* FootageFrames::imageAlpha(const std::string& path) const {
  const auto found = imageAlpha_.find(path);
  return found == imageAlpha_.end() ? nullptr : &found->second;
}

FootageFrames::VideoEntry& FootageFrames::openEntry(const std::string& path) {
  auto found = videos_.find(path);
  if (found != videos_.end()) return found->second;
  VideoEntry& entry = videos_[path];
  if (!readStop_->requested()) entry.reader = opener_(path);
  entry.opened = entry.reader != nullptr;
  if (entry.reader)
    entry.frameCount = entry.reader->info.frameCount;
  else
    failedPaths_.insert(path);
  return entry;
}

media::VideoReader* FootageFrames::readerOf(VideoEntry& entry, const std::string& path) {
  if (!entry.reader) entry.reader = handover_->reclaim(path);
  if (!entry.reader && !readStop_->requested()) entry.reader = opener_(path);
  // Readers from any opener end their reads once the stop is requested.
  if (entry.reader) entry.reader->watch(readStop_);
  return entry.reader.get();
}

gfx::ImageRef FootageFrames::videoFrame(const std::string& path, std::int64_t frame, bool prefetch,
                                        const FootageRef& ref) {
  VideoEntry& entry = openEntry(path);
  entry.lastUse = clock_.now();
  if (!entry.opened) return nullptr;
  // Only the worker decodes for a bounded caller: the reader opened here for
  // the frame count would hold a decoder for nothing.
  if (decodeLimit) entry.reader.reset();
  if (const gfx::ImageRef drawn = entry.lastImage.lock())
    mipHints_->set(drawn->width(), drawn->height(), drawn->keptMipLowest());
  lastBehind_ = false;
  const gfx::ImageRef image = frameOf(entry, path, frame, prefetch, ref);
  entry.lastImage = image;
  mipHints_->handedOut(image);
  return image;
}

gfx::ImageRef FootageFrames::liveFrameOf(VideoEntry& entry, const std::string& path,
                                         std::int64_t frame, const FootageRef& ref) {
  prefetch_->play(path, ref, frame, entry.frameCount, false, true);
  // The newest frame held here before the one asked for, near enough to
  // stand in for it.
  std::int64_t held = -1;
  if (auto it = entry.frames.lower_bound(frame); it != entry.frames.begin()) {
    --it;
    if (frame - it->first <= kLongestLiveLag) held = it->first;
  }
  media::VideoFrame decoded;
  gfx::ImageRef image;
  std::int64_t index = prefetch_->takeLatest(path, ref.layerId, frame, held, decoded, &image);
  if (index >= 0) {
    if (!image) image = frameImage(decoded);
    if (image)
      keep(entry, path, index, image, true, ref);
    else
      index = -1;
  }
  if (index < 0 && held >= 0) {
    index = held;
    image = entry.frames.at(held);
    if (entry.order.empty() || entry.order.back() != held) {
      std::erase(entry.order, held);
      entry.order.push_back(held);
    }
  }
  if (index < 0) return nullptr;
  if (index < frame) {
    lastBehind_ = true;
    ++behind_;
  }
  if (index == entry.lastLive) ++repeated_;
  entry.lastLive = index;
  return image;
}

gfx::ImageRef FootageFrames::frameOf(VideoEntry& entry, const std::string& path,
                                     std::int64_t frame, bool prefetch, const FootageRef& ref) {
  const std::int64_t count = entry.frameCount;
  const auto found = entry.frames.find(frame);
  const bool bounded = decodeLimit.has_value();
  if (bounded) prefetch = true;
  // A bounded caller takes only the exact frame: the live path may wait for
  // a decode under way to its end.
  if (!bounded && prefetch && livePlay && found == entry.frames.end())
    if (gfx::ImageRef image = liveFrameOf(entry, path, frame, ref)) return image;
  // A layer the worker has no entry for yet: it gets this thread's reader
  // once the frame is decoded here (see ReaderHandover).
  const bool handOver =
      !bounded && prefetch && found == entry.frames.end() && !prefetch_->state(path, ref.layerId);
  if (handOver) handover_->announce(path);
  // Whatever happens, the worker does not wait for the reader in vain.
  struct Leave {
    ReaderHandover& handover;
    const std::string& path;
    bool pending;
    void operator()(std::unique_ptr<media::VideoReader> reader) {
      if (pending) handover.leave(path, std::move(reader));
      pending = false;
    }
    ~Leave() { (*this)(nullptr); }
  } leave{*handover_, path, handOver};
  // The frame is taken from the worker next when this renderer has no
  // picture of it and does not decode it itself.
  if (prefetch)
    prefetch_->play(path, ref, frame, count, found == entry.frames.end() && !handOver, livePlay);
  if (found != entry.frames.end()) {
    if (livePlay) entry.lastLive = frame;
    if (entry.order.empty() || entry.order.back() != frame) {
      std::erase(entry.order, frame);
      entry.order.push_back(frame);
    }
    return found->second;
  }
  media::VideoFrame decoded;
  gfx::ImageRef image;
  // A layer the worker had no entry for: it cannot have the frame, and it
  // waits for this thread's reader before decoding anything.
  bool late = false;
  const bool fromWorker =
      bounded ? prefetch_->getBefore(path, ref.layerId, frame, *decodeLimit, decoded, &image, late)
              : prefetch && !handOver && prefetch_->get(path, ref.layerId, frame, decoded, &image);
  if (late) ++lateFrames_;
  bool ok = fromWorker;
  // This thread's own reader decoded a frame the worker missed; once the
  // worker serves the video again that second decoder goes, rather than
  // holding its threads' pictures (hundreds of MiB at 4K) until the video
  // is purged. Misses in a row (scrubbing) keep reusing it.
  if (fromWorker) entry.reader.reset();
  if (!ok && !bounded) {
    media::VideoReader* reader = readerOf(entry, path);
    ok = reader && reader->readForDisplay(frame, decoded);
    if (ok && handOver) leave(std::move(entry.reader));
  }
  leave(nullptr);
  if (!ok) return nullptr;
  if (!image) image = frameImage(decoded);
  if (!image) return nullptr;
  keep(entry, path, frame, image, prefetch, ref);
  if (livePlay) entry.lastLive = frame;
  return image;
}

void FootageFrames::keep(VideoEntry& entry, const std::string& path, std::int64_t frame,
                         const gfx::ImageRef& image, bool prefetch, const FootageRef& ref) {
  // Deep frames (16-bit pixels, planes above 8 bits) become half-float images.
  const bool deep = image->info().format == gfx::PixelFormat::RGBA16F;
  const int capacity = videoFrameCapacity(image->width(), image->height(), deep);
  std::size_t budget = kFrameBudget;
  std::int64_t forwardFrom = -1;
  if (prefetch)
    if (const auto ahead = prefetch_->state(path, ref.layerId)) {
      budget = videoFrameBudget(image->info().byteSize(), ahead->window);
      if (!ahead->hint && ahead->step > 0 && ahead->wanted >= 0) forwardFrom = ahead->wanted;
    }
  entry.frames[frame] = image;
  entry.order.push_back(frame);
  // The budget holds the mip levels that reduced draws built beside each
  // frame's pixels too.
  std::vector<HeldVideoFrame> useOrder;
  for (const std::int64_t index : entry.order) {
    const gfx::ImageRef& kept = entry.frames.at(index);
    useOrder.push_back({index, kept->info().byteSize() + kept->mipBytes()});
  }
  for (const std::int64_t index : framesToDrop(useOrder, capacity, budget, forwardFrom)) {
    entry.frames.erase(index);
    std::erase(entry.order, index);
  }
}

gfx::ImageRef FootageFrames::frameImage(const media::VideoFrame& frame) {
  if (frame.planes && !yuv_) yuv_ = std::make_unique<YuvConverter>(*context_);
  return decodedFrameImage(
      frame, yuv_ ? YuvFilter{yuv_->upsample, yuv_->cubicC, yuv_->siteX, yuv_->siteY} : YuvFilter{});
}

std::string FootageFrames::mediaPath(const std::string& source, const std::string& proxy) {
  if (!useProxies || proxy.empty()) return source;
  auto found = proxyExists_.find(proxy);
  if (found == proxyExists_.end()) {
    std::error_code ec;
    found = proxyExists_.emplace(proxy, std::filesystem::is_regular_file(proxy, ec)).first;
  }
  return found->second ? proxy : source;
}

std::shared_ptr<const ai::FootageAnalysis> FootageFrames::analysisFor(const std::string& path,
                                                                      bool start, bool& missing) {
  std::shared_ptr<const ai::FootageAnalysis> analysis = analysis_(path, start);
  if (analysis || !start) return analysis;
  missing = true;
  // An export waits for the analysis, but only once per file in a job: after
  // one time-out its frames are drawn without it (and not cached).
  if (interactive || analysisTimedOut_.contains(path)) return nullptr;
  for (int i = 0; i < kAnalysisPolls && !analysis; ++i) {
    pollWait_();
    analysis = analysis_(path, false);
  }
  if (!analysis) analysisTimedOut_.insert(path);
  return analysis;
}

FramePair FootageFrames::framePair(const core::SceneLayer& layer) {
  const std::string path = mediaPath(layer.footagePath, layer.proxyPath);
  std::int64_t count = 0;
  if (auto found = videos_.find(path); found != videos_.end() && found->second.opened)
    count = found->second.frameCount;
  const bool interpolating = layer.interpolation > 0;
  const double fraction = std::isnan(layer.frameBlend) ? 0.0 : layer.frameBlend;
  const bool start = layer.skipDuplicates || (interpolating && fraction > 0);
  bool missing = false;
  const auto analysis = analysisFor(path, start, missing);

  FramePair pair{layer.frame, layer.frame + 1, interpolating ? fraction : 0.0};
  if (analysis && layer.skipDuplicates && analysis->changes.size() >= 2) {
    const ai::FootageAnalysis::Segment s = analysis->segmentAt(double(layer.frame) + fraction);
    pair = {s.start, s.end, interpolating && s.start != s.end ? s.weight : 0.0};
  }
  if (count > 0) pair.second = std::min(pair.second, count - 1);
  if (pair.first >= pair.second) pair.fraction = 0;
  if (pair.fraction > 0 && analysis && analysis->hasCutBetween(pair.first, pair.second)) {
    // Never a blend of two shots: the nearer whole frame.
    const std::int64_t nearer = pair.fraction >= 0.5 ? pair.second : pair.first;
    pair = {nearer, nearer, 0.0};
  }
  if (pair.fraction < 0.001) pair.fraction = 0;
  pair.cacheable = !missing;
  return pair;
}

wgpu::Texture FootageFrames::toWorkTexture(const gfx::Image& image, int slot) {
  wgpu::Texture& texture = flowInputs_[slot];
  if (!texture || texture.width() != image.width() || texture.height() != image.height())
    texture = context_->makeTexture(image.width(), image.height(), "layer-work");
  // A frame over the device's limits gets a texture without texels, which
  // the caller turns down.
  if (!texture.valid()) return texture;
  for (int y = 0; y < image.height(); ++y)
    image.pixels().loadRow(y, 0, image.width(), texture.row<float>(y));
  return texture;
}

gfx::ImageRef FootageFrames::flowFrame(const std::string& path, std::int64_t first,
                                       std::int64_t second, double t, const FootageRef& ref) {
  flowLastUse_ = clock_.now();
  const double thousandths = std::round(t * 1000);
  const std::string key = path + "|" + std::to_string(first) + "|" + std::to_string(second) + "|" +
                          std::to_string(std::int64_t(std::isnan(thousandths) ? 0 : thousandths));
  if (auto found = flowFrames_.find(key); found != flowFrames_.end()) return found->second;
  // A flow frame is cached under its two frames' indices: made of exactly
  // those, even while playing live.
  const bool live = std::exchange(livePlay, false);
  const gfx::ImageRef a = videoFrame(path, first, true, ref);
  const gfx::ImageRef b = videoFrame(path, second, true, ref);
  livePlay = live;
  if (!a || !b || a->width() != b->width() || a->height() != b->height()) return nullptr;
  const wgpu::Texture ta = toWorkTexture(*a, 0);
  const wgpu::Texture tb = toWorkTexture(*b, 1);
  if (!flow_) flow_ = std::make_unique<OpticalFlow>(*context_);
  const wgpu::Texture out = context_->makeTexture(a->width(), a->height(), "flow-frame");
  if (!ta.valid() || !tb.valid() || !out.valid()) return nullptr;
  flow_->interpolate(ta, tb, float(t), out);
  gfx::ImageInfo info{out.width(), out.height(), gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul};
  std::shared_ptr<gfx::Pixels> storage = gfx::Pixels::copyOf(info, out.data());
  if (!storage) return nullptr;
  gfx::ImageRef image = gfx::Image::wrap(std::move(storage));
  if (!image) return nullptr;
  flowFrames_[key] = image;
  flowOrder_.push_back(key);
  while (flowOrder_.size() > kMaxFlowFrames) {
    flowFrames_.erase(flowOrder_.front());
    flowOrder_.pop_front();
  }
  return image;
}

void FootageFrames::prefetchFootage(const std::vector<FootageRequest>& requests) {
  for (const FootageRequest& request : requests) {
    const std::string path = mediaPath(request.path, request.proxyPath);
    VideoEntry& entry = openEntry(path);
    if (!entry.opened) continue;
    entry.lastUse = clock_.now();
    prefetch_->want(path, {request.layerId, request.firstFrame, request.lastFrame}, request.frame,
                    entry.frameCount);
  }
}

std::int64_t FootageFrames::purge(double cutOff) {
  std::int64_t freed = 0;
  for (auto it = videos_.begin(); it != videos_.end();) {
    if (!(it->second.lastUse < cutOff)) {
      ++it;
      continue;
    }
    for (const auto& [index, image] : it->second.frames)
      if (image) freed += std::int64_t(image->info().byteSize() + image->mipBytes());
    prefetch_->forget(it->first);
    handover_->forget(&it->first);
    it = videos_.erase(it);
  }
  if (flowLastUse_ < cutOff) {
    for (const auto& [key, image] : flowFrames_)
      if (image) freed += std::int64_t(image->info().byteSize());
    flowFrames_.clear();
    flowOrder_.clear();
  }
  return freed;
}

void FootageFrames::clear() {
  images_.clear();
  imageAlpha_.clear();
  videos_.clear();
  flowFrames_.clear();
  flowOrder_.clear();
  failedPaths_.clear();
  proxyExists_.clear();
  analysisTimedOut_.clear();
  prefetch_->clear();
  handover_->forget(nullptr);
}

PrefetchStats FootageFrames::stats() {
  PrefetchStats s = prefetch_->stats();
  s.behind = behind_;
  s.repeated = repeated_;
  return s;
}

std::size_t FootageFrames::aheadBytes() {
  return prefetch_->heldBytes();
}

std::vector<std::int64_t> FootageFrames::useOrder(const std::string& path) const {
  const auto found = videos_.find(path);
  if (found == videos_.end()) return {};
  return {found->second.order.begin(), found->second.order.end()};
}

} // namespace tarn::render
