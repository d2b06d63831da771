// The FFmpeg video reader: opening, decoding forward or seeking to a frame,
// and handing the picture out as RGBA or YUV planes. Decoding runs in
// software here: no hardware video device exists on this platform.
#include "gfx/image.h"
#include "media/convert.h"
#include "media/ff_common.h"
#include "media/orientation.h"
#include "media/raster.h"
#include "media/regular_file.h"
#include "media/stream_traits.h"
#include "media/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

namespace tarn::media {

using detail::setError;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Bytes past each plane that decoders may read or write, as FFmpeg's own
// buffers have (16 plus its widest stride alignment, less one).
constexpr std::size_t kPlanePadding = 16 + 64 - 1;

// Storage of `bytes` or a little more from the process's pixel pool, whose
// reused buffers are not cleared: a decoder writes every sample of a picture
// before anything reads it. Rows of 16 KiB, so that planes of one size
// always ask the pool for one size.
std::shared_ptr<gfx::Pixels> planeStorage(std::size_t bytes) {
  constexpr int kRowPixels = 4096;
  constexpr std::size_t kRowBytes = kRowPixels * 4;
  const std::size_t rows = (bytes + kRowBytes - 1) / kRowBytes;
  if (rows == 0 || rows > std::size_t(gfx::kMaxImageSide)) return nullptr;
  gfx::ImageInfo info;
  info.width = kRowPixels;
  info.height = int(rows);
  info.format = gfx::PixelFormat::RGBA8;
  return gfx::Pixels::makeForOverwrite(info);
}

void giveBackPlane(void* holder, std::uint8_t*) {
  delete static_cast<std::shared_ptr<gfx::Pixels>*>(holder);
}

// The decoder's pictures, in storage kept across pictures and decoders
// rather than FFmpeg's own pool, which clears every buffer it allocates (a
// 4K decoder's frame threads spent more time clearing than decoding once
// its pool was made afresh) and lets its buffers go with the decoder. Laid
// out as FFmpeg lays out its own; formats this does not lay out go to
// FFmpeg's.
int lendPicture(AVCodecContext* context, AVFrame* frame, int flags) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (context->hw_frames_ctx || context->codec_type != AVMEDIA_TYPE_VIDEO || !desc ||
      (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      frame->width <= 0 || frame->height <= 0)
    return avcodec_default_get_buffer2(context, frame, flags);
  int w = frame->width, h = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(context, &w, &h, align);
  int linesize[4] = {};
  for (;;) {
    // Plane rows are not aligned one by one: some decoders take the chroma
    // rows to be the luma rows' half.
    if (av_image_fill_linesizes(linesize, format, w) < 0)
      return avcodec_default_get_buffer2(context, frame, flags);
    bool unaligned = false;
    for (int i = 0; i < 4; ++i)
      unaligned |= align[i] > 0 && linesize[i] % align[i] != 0;
    if (!unaligned) break;
    w += w & ~(w - 1); // the next power of two the width is a multiple of
  }
  ptrdiff_t pitch[4];
  for (int i = 0; i < 4; ++i)
    pitch[i] = linesize[i];
  std::size_t size[4] = {};
  if (av_image_fill_plane_sizes(size, format, h, pitch) < 0)
    return avcodec_default_get_buffer2(context, frame, flags);
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  for (int i = 0; i < 4 && size[i] > 0; ++i) {
    const std::size_t bytes = size[i] + kPlanePadding;
    std::shared_ptr<gfx::Pixels> storage = planeStorage(bytes);
    auto* data = storage ? reinterpret_cast<std::uint8_t*>(storage->bytes.data()) : nullptr;
    auto* holder = data ? new std::shared_ptr<gfx::Pixels>(std::move(storage)) : nullptr;
    AVBufferRef* ref = holder ? av_buffer_create(data, bytes, giveBackPlane, holder, 0) : nullptr;
    if (!ref) {
      delete holder;
      for (int k = 0; k < i; ++k)
        av_buffer_unref(&frame->buf[k]);
      return AVERROR(ENOMEM);
    }
    frame->buf[i] = ref;
    frame->data[i] = data;
    frame->linesize[i] = linesize[i];
  }
  return 0;
}

// FFmpeg's interrupt callback: a requested stop ends the read under way.
int readStopped(void* reader) {
  return static_cast<const VideoReader*>(reader)->stopRequested() ? 1 : 0;
}

class FFmpegReader final : public VideoReader {
public:
  FFmpegReader() = default;
  FFmpegReader(const FFmpegReader&) = delete; // owns FFmpeg objects
  FFmpegReader& operator=(const FFmpegReader&) = delete;
  ~FFmpegReader() override;

  bool open(const std::string& path, bool softwareOnly, std::string* error);
  AVIOInterruptCB interruptCallback() const {
    return {readStopped, const_cast<FFmpegReader*>(this)};
  }

  bool read(std::int64_t frame, VideoFrame& out) override;
  bool readForDisplay(std::int64_t frame, VideoFrame& out) override;
  bool readSampledPlanes(std::int64_t frame, std::int32_t width, std::int32_t height,
                         VideoFrame& out) override;
  DecodeStats stats() const override;

private:
  bool openDecoder(std::string* error);
  std::int64_t clampFrame(std::int64_t n) const;
  void seekIfNeeded(std::int64_t n);
  std::int64_t indexedKeyFrame(std::int64_t n) const;
  void seek(std::int64_t n, int retry = 0);
  bool reopenDemuxer();
  bool seekAgainIfLate(std::int64_t n, bool gotPicture);
  bool seekToKnownKeyFrame(std::int64_t n);
  void noteKeyFrame(const AVPacket& packet);
  bool decodeNext();
  std::int64_t numberOfDecoded() const;
  void takeNext();
  bool holdsAnswerFor(std::int64_t n) const;
  bool walkTo(std::int64_t n);
  bool convert();
  bool takePlanes(VideoFrame& out);
  bool splitSemiPlanar(VideoFrame& out);

  DecodeStats counters_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AVFrame* receive_ = nullptr;
  AVFrame* software_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  AVRational rate_{30, 1};
  std::int64_t start_ = 0;
  // The last frame asked for; software_ holds the picture it shows.
  std::int64_t current_ = -1;
  // The number of the picture in software_, worked out when it is decoded;
  // kUnknownNumber after a seek, until a picture with a time stamp shows
  // where the demuxer landed.
  static constexpr std::int64_t kUnknownNumber = INT64_MIN;
  std::int64_t number_ = kUnknownNumber;
  // The picture decoded after software_'s, held in receive_ until a frame
  // at or past its number asks for it (after a gap in the time stamps it
  // belongs to a later frame than the one that made it come out).
  bool hasNext_ = false;
  std::int64_t nextNumber_ = kUnknownNumber;
  bool drained_ = false;
  // software_ holds a picture.
  bool pending_ = false;
  // picture_ and planePicture_ hold software_'s picture converted (their
  // stores are kept otherwise, so a new picture reuses them).
  bool pictureFresh_ = false;
  bool planesFresh_ = false;
  // Whether the first picture after the last seek is still to be checked
  // against the seek's target, and how far back that seek already went.
  bool checkLanding_ = false;
  int retry_ = 0;
  std::string path_;
  // Where the key frames read so far lie in the file, by picture number:
  // used once the demuxer's own seeking has landed late, where the format
  // allows seeking to a byte position.
  std::map<std::int64_t, std::int64_t> keyFrames_;
  bool seeksLandLate_ = false;
  // How the stream's display matrix turns its pictures.
  detail::Orientation orientation_;
  // The width : height of one stored pixel; pictures of other than square
  // pixels are handed out at the width they are shown at.
  int sampleNum_ = 1, sampleDen_ = 1;
  std::int32_t shownWidthOf(std::int32_t storedWidth) const {
    return detail::shownWidth(storedWidth, sampleNum_, sampleDen_, kMaxImageSide);
  }
  VideoFrame picture_;
  VideoFrame planePicture_;
  // Copied planes handed out before the current ones; each is reused once
  // the caller has let go of it, so a new 1080p picture costs no fresh pages.
  // More than one: a caller may still be converting the one before last.
  std::vector<std::shared_ptr<YuvPlanes>> sparePlanes_;

  std::shared_ptr<YuvPlanes> freshPlanes();
};

FFmpegReader::~FFmpegReader() {
  sws_freeContext(scaler_);
  av_frame_free(&receive_);
  av_frame_free(&software_);
  av_packet_free(&packet_);
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
}

bool FFmpegReader::open(const std::string& path, bool softwareOnly, std::string* error) {
  (void)softwareOnly; // only a software decoder exists here
  path_ = path;
  std::string refusal;
  const AVIOInterruptCB interrupt = interruptCallback();
  int r = detail::openLocalInput(&format_, path, &refusal, &interrupt);
  if (r < 0) {
    setError(error, refusal.empty()              ? detail::ffStepError("cannot open", r)
                    : refusal == kNotRegularFile ? refusal
                                                 : "cannot open: " + refusal);
    return false;
  }
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) {
    setError(error, detail::ffStepError("no stream info", r));
    return false;
  }
  r = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec_, 0);
  if (r < 0 || !codec_) {
    setError(error, "no video stream");
    return false;
  }
  stream_ = r;
  const AVCodec* alphaDecoder = detail::alphaDecoderFor(*format_->streams[stream_]);
  if (alphaDecoder) codec_ = alphaDecoder;
  if (!openDecoder(error)) return false;
  software_ = av_frame_alloc();
  receive_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!software_ || !receive_ || !packet_) {
    setError(error, "out of memory");
    return false;
  }
  AVStream* stream = format_->streams[stream_];
  AVRational rate = stream->avg_frame_rate.num >= 1 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num < 1 || rate.den < 1) rate = {30, 1};
  rate_ = rate;
  info.fpsNum = rate.num;
  info.fpsDen = rate.den;
  timeBase_ = stream->time_base;
  std::size_t sideSize = 0;
  if (const std::uint8_t* side =
          av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &sideSize);
      side && sideSize >= 9 * sizeof(std::int32_t)) {
    std::int32_t matrix[9];
    std::memcpy(matrix, side, sizeof matrix);
    orientation_ = detail::orientationOfMatrix(matrix);
  }
  detail::sampleAspectOf(format_, stream, sampleNum_, sampleDen_);
  // A phone's portrait clip is stored on its side, and anamorphic footage
  // squeezed: the size is the shown one.
  const std::int32_t shownWidth = shownWidthOf(decoder_->width);
  info.width = orientation_.displayWidth(shownWidth, decoder_->height);
  info.height = orientation_.displayHeight(shownWidth, decoder_->height);
  info.storedWidth = decoder_->width;
  info.storedHeight = decoder_->height;
  info.quarterTurned = orientation_.transpose;
  info.codec = codec_->name;
  if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(decoder_->pix_fmt)) {
    info.hasAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    info.bitDepth = d->comp[0].depth;
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    info.chromaShiftX = rgb ? 0 : d->log2_chroma_w;
    info.chromaShiftY = rgb ? 0 : d->log2_chroma_h;
  } else {
    info.hasAlpha = false;
    info.bitDepth = 8;
    info.chromaShiftX = info.chromaShiftY = 0;
  }
  // The alpha picture's format shows only once one is decoded.
  if (alphaDecoder) info.hasAlpha = true;
  info.fullRange = stream->codecpar->color_range == AVCOL_RANGE_JPEG;
  if (stream->codecpar->color_trc == AVCOL_TRC_ARIB_STD_B67) info.colorProfile = "hlg";
  if (std::string camera = readCameraColour(path); !camera.empty()) info.colorProfile = camera;
  if (stream->duration >= 1)
    info.duration = static_cast<double>(stream->duration) * av_q2d(timeBase_);
  else if (format_->duration >= 1)
    info.duration = static_cast<double>(format_->duration) / 1'000'000.0;
  else
    info.duration = 0;
  const double fps = av_q2d(rate_);
  if (stream->nb_frames >= 1)
    info.frameCount = stream->nb_frames;
  else
    info.frameCount = std::max<std::int64_t>(1, std::llround(fps * info.duration));
  start_ = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  if (info.width <= 0 || info.height <= 0) {
    setError(error, "unknown frame size");
    return false;
  }
  return true;
}

bool FFmpegReader::openDecoder(std::string* error) {
  avcodec_free_context(&decoder_);
  decoder_ = avcodec_alloc_context3(codec_);
  if (!decoder_) {
    setError(error, "out of memory");
    return false;
  }
  int r = avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar);
  if (r >= 0) {
    // FFmpeg's own count: the reader serves seeks as well as decoding ahead,
    // and two threads for a 1080p stream made random reads twice as slow.
    // Above twice a 1080p picture, six: each frame thread holds pictures of
    // its own (a 4K H.264 decoder took about 290 MiB with the 9 threads
    // FFmpeg chose here, 157 MiB with 4). Four decoded 4K as fast on a quiet
    // machine, but beside other programs' busy threads a decoder's share of
    // the processors follows its thread count, and with four a 4K playback
    // fell behind in a third of such runs; eight kept pace a little more
    // often but took a 4K playback to the edge of its 1 GiB.
    constexpr int kLargePixels = 2 * 1920 * 1080, kLargeThreads = 6;
    const bool large = std::int64_t(decoder_->width) * decoder_->height > kLargePixels;
    decoder_->thread_count = large ? kLargeThreads : 0;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (codec_->capabilities & AV_CODEC_CAP_DR1) {
      decoder_->get_buffer2 = lendPicture;
#if FF_API_THREAD_SAFE_CALLBACKS
      // The frame threads call it at once; this library still asks to be told.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      decoder_->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    counters_.decoder = "software";
    r = avcodec_open2(decoder_, codec_, nullptr);
  }
  if (r < 0) {
    setError(error, "cannot decode " + std::string(codec_->name) + ": " + detail::ffErrorText(r));
    return false;
  }
  return true;
}

std::int64_t FFmpegReader::clampFrame(std::int64_t n) const {
  return std::clamp<std::int64_t>(n, 0, std::max<std::int64_t>(info.frameCount - 1, 0));
}

void FFmpegReader::seekIfNeeded(std::int64_t n) {
  if (current_ >= 0 && n >= current_ && holdsAnswerFor(n)) return;
  // Up to 30 frames ahead, decoding on is cheaper than a seek.
  if (n < current_ || current_ < 0) return seek(n);
  if (n <= current_ + 30) return;
  // Further ahead a seek starts again from the last key frame before n. In
  // a long group of pictures the decoder may already be past that key
  // frame: the seek would then decode again what it has just decoded.
  const std::int64_t key = indexedKeyFrame(n);
  if (key != kUnknownNumber && key <= current_) return;
  seek(n);
}

// The number of the last key frame at or before frame n by the container's
// index; kUnknownNumber when the index tells none. The index holds decoding
// times, which run at most the reorder delay ahead of the pictures' own.
std::int64_t FFmpegReader::indexedKeyFrame(std::int64_t n) const {
  AVStream* stream = format_->streams[stream_];
  const double fps = av_q2d(rate_), tb = av_q2d(timeBase_);
  if (!(fps > 0) || !(tb > 0)) return kUnknownNumber;
  const auto time =
      static_cast<std::int64_t>(std::trunc(static_cast<double>(n) / fps / tb)) + start_;
  const int at = av_index_search_timestamp(stream, time, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* entry = at >= 0 ? avformat_index_get_entry(stream, at) : nullptr;
  if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) return kUnknownNumber;
  return static_cast<std::int64_t>(
      std::floor(tb * static_cast<double>(entry->timestamp - start_) * fps + 0.5));
}

// Whether the held picture answers a frame past the last one asked for:
// nothing follows it, or the picture after it is numbered past n.
bool FFmpegReader::holdsAnswerFor(std::int64_t n) const {
  if (!pending_) return false;
  if (hasNext_) return nextNumber_ != kUnknownNumber && nextNumber_ > n;
  return drained_;
}

// Seconds a retried seek aims before its target; past the last, the file is
// read from its start.
constexpr double kSeekBackoff[] = {0, 2, 8, 30};
constexpr int kSeekRetries = static_cast<int>(std::size(kSeekBackoff));

void FFmpegReader::seek(std::int64_t n, int retry) {
  const double fps = av_q2d(rate_);
  const double tb = av_q2d(timeBase_);
  retry_ = retry;
  if (retry == 0 && seekToKnownKeyFrame(n)) {
    checkLanding_ = true;
  } else if (retry < kSeekRetries) {
    const double seconds = static_cast<double>(n) / fps - kSeekBackoff[retry];
    const auto target = static_cast<std::int64_t>(std::trunc(seconds / tb)) + start_;
    av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD);
    checkLanding_ = true;
  } else {
    // A demuxer opened afresh reads from the first packet, however its
    // seeking behaves. If that fails, the demuxer stays where it was.
    reopenDemuxer();
    checkLanding_ = false;
  }
  // From the first packet the pictures count from 0, time stamps or none.
  number_ = checkLanding_ ? kUnknownNumber : -1;
  avcodec_flush_buffers(decoder_);
  av_frame_unref(receive_);
  hasNext_ = false;
  pending_ = false;
  pictureFresh_ = planesFresh_ = false;
  current_ = -1;
  picture_ = {};
  planePicture_ = {};
  drained_ = false;
}

bool FFmpegReader::reopenDemuxer() {
  AVFormatContext* fresh = nullptr;
  std::string refusal;
  const AVIOInterruptCB interrupt = interruptCallback();
  if (detail::openLocalInput(&fresh, path_, &refusal, &interrupt) < 0) return false;
  if (avformat_find_stream_info(fresh, nullptr) < 0 ||
      static_cast<int>(fresh->nb_streams) <= stream_ ||
      fresh->streams[stream_]->codecpar->codec_id !=
          format_->streams[stream_]->codecpar->codec_id) {
    avformat_close_input(&fresh);
    return false;
  }
  avformat_close_input(&format_);
  format_ = fresh;
  return true;
}

// Demuxers of transport and program streams (and FLV near its end) may land
// after the key frame before the target: the decoder then drops pictures
// until the next key frame, or finds none before the end. Either shows in
// the first picture after the seek, which is then retried further back.
bool FFmpegReader::seekAgainIfLate(std::int64_t n, bool gotPicture) {
  if (!checkLanding_) return false;
  checkLanding_ = false;
  // A picture without a time stamp says nothing about where the seek
  // landed: counting it as frame 0 would give the last picture of a program
  // stream for a frame near its start.
  if (gotPicture && nextNumber_ != kUnknownNumber && nextNumber_ <= n) return false;
  seeksLandLate_ = true;
  seek(n, retry_ + 1);
  return true;
}

// A seek straight to the byte where the last key frame at or before n was
// read, for demuxers that seek by time imprecisely. False when none is known.
bool FFmpegReader::seekToKnownKeyFrame(std::int64_t n) {
  if (!seeksLandLate_ || (format_->iformat->flags & AVFMT_NO_BYTE_SEEK)) return false;
  auto after = keyFrames_.upper_bound(n);
  if (after == keyFrames_.begin()) return false;
  const std::int64_t position = std::prev(after)->second;
  return av_seek_frame(format_, stream_, position, AVSEEK_FLAG_BYTE) >= 0;
}

void FFmpegReader::noteKeyFrame(const AVPacket& packet) {
  if (!(packet.flags & AV_PKT_FLAG_KEY) || packet.pos < 0 || packet.pts == AV_NOPTS_VALUE) return;
  const auto number = static_cast<std::int64_t>(std::floor(
      av_q2d(timeBase_) * static_cast<double>(packet.pts - start_) * av_q2d(rate_) + 0.5));
  // Bounded: a long file's index stays small beside its pictures.
  if (keyFrames_.size() < 1'000'000) keyFrames_[number] = packet.pos;
}

// Decodes the picture after the last one into receive_ (software_ keeps the
// picture before it); false at the end of the stream.
bool FFmpegReader::decodeNext() {
  // While draining, a frame-threaded decoder reports a picture it could not
  // decode (such as one cut off at the end of a damaged file) in its place,
  // and the pictures after it still come out.
  constexpr int kMostFailedPictures = 64;
  int failed = 0;
  for (;;) {
    if (stopRequested()) return false;
    int r = avcodec_receive_frame(decoder_, receive_);
    if (r >= 0) {
      nextNumber_ = numberOfDecoded();
      hasNext_ = true;
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (drained_) {
      if (r != AVERROR(EAGAIN) && ++failed < kMostFailedPictures) continue;
      return false;
    }
    r = av_read_frame(format_, packet_);
    if (r < 0) {
      drained_ = true;
      avcodec_send_packet(decoder_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      noteKeyFrame(*packet_);
      avcodec_send_packet(decoder_, packet_);
    }
    av_packet_unref(packet_);
  }
}

// The picture just decoded into receive_; one without a time stamp follows
// the picture before it, whose number is unknown right after a seek.
std::int64_t FFmpegReader::numberOfDecoded() const {
  std::int64_t t = receive_->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE) t = receive_->pts;
  if (t == AV_NOPTS_VALUE) return number_ == kUnknownNumber ? kUnknownNumber : number_ + 1;
  return static_cast<std::int64_t>(
      std::floor(av_q2d(timeBase_) * static_cast<double>(t - start_) * av_q2d(rate_) + 0.5));
}

bool FFmpegReader::convert() {
  const auto began = std::chrono::steady_clock::now();
  detail::ScaleSource source;
  source.pixelFormat = software_->format;
  source.width = software_->width;
  source.height = software_->height;
  source.data = software_->data;
  source.linesize = software_->linesize;
  source.colorSpace = detail::resolveColorSpace(software_->colorspace, software_->height);
  source.fullRange = software_->color_range == AVCOL_RANGE_JPEG;
  source.outWidth = shownWidthOf(software_->width);
  bool ok =
      detail::scaleToRgba(&scaler_, source, info.bitDepth > 8, info.hasAlpha, picture_, nullptr);
  if (ok) detail::orientRgba(orientation_, picture_);
  counters_.convertMs += msSince(began);
  if (ok) ++counters_.framesConverted;
  return ok;
}

void FFmpegReader::takeNext() {
  av_frame_unref(software_);
  av_frame_move_ref(software_, receive_);
  hasNext_ = false;
  number_ = nextNumber_;
  pending_ = true;
  pictureFresh_ = planesFresh_ = false;
}

// Brings software_ to the picture frame n shows: the last picture numbered
// at or below n (of pictures sharing a number, the first), or the first
// picture when none is numbered that low, or past the last picture the last
// one. Variable-rate footage has gaps between the numbers: a picture
// numbered past n waits in receive_ for its own frame while the one before
// it answers. The answer depends on n alone, whatever was read before.
// False when the stream gives no picture at all.
bool FFmpegReader::walkTo(std::int64_t n) {
  if (stopRequested()) return false;
  seekIfNeeded(n);
  for (;;) {
    if (!hasNext_) {
      const auto began = std::chrono::steady_clock::now();
      const bool got = decodeNext();
      counters_.decodeMs += msSince(began);
      // A stopped read answers nothing, and the reader is left unusable.
      if (!got && stopRequested()) return false;
      if (seekAgainIfLate(n, got)) continue;
      if (!got) break; // the end: the last picture answers
      ++counters_.framesDecoded;
    }
    // Skipped pictures are neither converted nor copied.
    if (pending_ && nextNumber_ != kUnknownNumber && nextNumber_ > n) break;
    takeNext();
    if (number_ != kUnknownNumber && number_ >= n) break;
  }
  if (!pending_) return false;
  current_ = n;
  return true;
}

bool FFmpegReader::read(std::int64_t frame, VideoFrame& out) {
  if (stopRequested()) return false;
  const std::int64_t n = clampFrame(frame);
  if ((n != current_ || !pending_) && !walkTo(n)) return false;
  if (!pictureFresh_) {
    if (!convert()) return false;
    pictureFresh_ = true;
  }
  out = picture_;
  return true;
}

bool FFmpegReader::readForDisplay(std::int64_t frame, VideoFrame& out) {
  if (!gpuPlanesEnabled()) return read(frame, out);
  if (stopRequested()) return false;
  const std::int64_t n = clampFrame(frame);
  if ((n != current_ || !pending_) && !walkTo(n)) return false;
  if (!planesFresh_) {
    const auto began = std::chrono::steady_clock::now();
    planesFresh_ = takePlanes(planePicture_);
    if (planesFresh_) {
      ++counters_.framesConverted;
      counters_.convertMs += msSince(began);
    }
  }
  if (planesFresh_) {
    out = planePicture_;
    return true;
  }
  // A format that cannot go out as planes goes out as RGBA.
  if (!pictureFresh_) {
    if (!convert()) return false;
    pictureFresh_ = true;
  }
  out = picture_;
  return true;
}

std::shared_ptr<YuvPlanes> FFmpegReader::freshPlanes() {
  constexpr std::size_t kMaxSpares = 4;
  std::shared_ptr<YuvPlanes> planes;
  // Only this reader holds a record whose count is 1, so it stays free.
  const auto idle = std::find_if(sparePlanes_.begin(), sparePlanes_.end(),
                                 [](const auto& spare) { return spare.use_count() == 1; });
  if (idle != sparePlanes_.end()) {
    planes = std::move(*idle);
    sparePlanes_.erase(idle);
  } else {
    planes = std::make_shared<YuvPlanes>();
  }
  // Planes read in place are never reused: their record holds the decoder's buffers.
  if (planePicture_.planes && !planePicture_.planes->keeper)
    sparePlanes_.push_back(std::move(planePicture_.planes));
  // Records still held elsewhere past the bound are left to their holders.
  if (sparePlanes_.size() > kMaxSpares) sparePlanes_.erase(sparePlanes_.begin());
  return planes;
}

bool FFmpegReader::takePlanes(VideoFrame& out) {
  // Planes keep the stored pixels; a stretched picture goes out as RGBA.
  if (shownWidthOf(software_->width) != software_->width) return false;
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(software_->format));
  if (!name) return false;
  const std::string_view format(name);
  if (format == "nv12" || format == "p010le") return splitSemiPlanar(out);
  const PlanarFormat* row = findPlanarFormat(format);
  if (!row || row->alpha != info.hasAlpha || (row->bits <= 8) != (info.bitDepth <= 8)) return false;
  const int count = row->alpha ? 4 : 3;
  for (int i = 0; i < count; ++i)
    if (!software_->data[i] || software_->linesize[i] <= 0) return false;
  // The planes are read where the decoder left them: a reference to the
  // picture's buffers keeps them alive (and unwritten, as the decoder takes
  // fresh buffers while any is referenced) for as long as the record lives.
  AVFrame* held = av_frame_clone(software_);
  if (!held) return false;
  std::shared_ptr<AVFrame> keeper(held, [](AVFrame* frame) { av_frame_free(&frame); });
  auto planes = std::make_shared<YuvPlanes>();
  planes->width = software_->width;
  planes->height = software_->height;
  planes->chromaShiftX = row->chromaShiftX;
  planes->chromaShiftY = row->chromaShiftY;
  planes->bits = row->bits;
  planes->alpha = row->alpha;
  planes->matrix = detail::matrixOfColorSpace(software_->colorspace, software_->height);
  planes->fullRange = row->fullRange || software_->color_range == AVCOL_RANGE_JPEG;
  for (int i = 0; i < count; ++i) {
    planes->shared[i] = held->data[i];
    planes->sharedPitch[i] = static_cast<std::size_t>(held->linesize[i]);
  }
  planes->keeper = std::move(keeper);
  if (!orientation_.upright()) {
    planes = detail::orientPlanes(orientation_, *planes);
    if (!planes) return false;
  }
  out.width = planes->width;
  out.height = planes->height;
  out.pixels8.clear();
  out.pixels16.clear();
  out.planes = std::move(planes);
  return true;
}

bool FFmpegReader::splitSemiPlanar(VideoFrame& out) {
  const bool deep = software_->format == AV_PIX_FMT_P010LE;
  auto planes = freshPlanes();
  for (int i = 0; i < 4; ++i) {
    if (deep || i == 3) planes->planes8[i].clear();
    if (!deep || i == 3) planes->planes16[i].clear();
  }
  planes->alpha = false;
  planes->width = software_->width;
  planes->height = software_->height;
  planes->chromaShiftX = planes->chromaShiftY = 1;
  planes->bits = deep ? 10 : 8;
  planes->matrix = detail::matrixOfColorSpace(software_->colorspace, software_->height);
  planes->fullRange = software_->color_range == AVCOL_RANGE_JPEG;
  const int w = planes->width, h = planes->height;
  const int cw = planes->chromaWidth(), ch = planes->chromaHeight();
  if (deep) {
    for (auto& p : {0, 1, 2})
      planes->planes16[p].resize(static_cast<std::size_t>(p ? cw * ch : w * h));
    for (int y = 0; y < h; ++y) {
      auto* src =
          reinterpret_cast<const std::uint16_t*>(software_->data[0] + y * software_->linesize[0]);
      for (int x = 0; x < w; ++x)
        planes->planes16[0][y * w + x] = src[x] >> 6;
    }
    for (int y = 0; y < ch; ++y) {
      auto* src =
          reinterpret_cast<const std::uint16_t*>(software_->data[1] + y * software_->linesize[1]);
      for (int x = 0; x < cw; ++x) {
        planes->planes16[1][y * cw + x] = src[2 * x] >> 6;
        planes->planes16[2][y * cw + x] = src[2 * x + 1] >> 6;
      }
    }
  } else {
    for (auto& p : {0, 1, 2})
      planes->planes8[p].resize(static_cast<std::size_t>(p ? cw * ch : w * h));
    for (int y = 0; y < h; ++y)
      std::memcpy(&planes->planes8[0][y * w], software_->data[0] + y * software_->linesize[0], w);
    for (int y = 0; y < ch; ++y) {
      const std::uint8_t* src = software_->data[1] + y * software_->linesize[1];
      for (int x = 0; x < cw; ++x) {
        planes->planes8[1][y * cw + x] = src[2 * x];
        planes->planes8[2][y * cw + x] = src[2 * x + 1];
      }
    }
  }
  if (!orientation_.upright()) {
    planes = detail::orientPlanes(orientation_, *planes);
    if (!planes) return false;
  }
  out.width = planes->width;
  out.height = planes->height;
  out.pixels8.clear();
  out.pixels16.clear();
  out.planes = std::move(planes);
  return true;
}

bool FFmpegReader::readSampledPlanes(std::int64_t frame, std::int32_t width, std::int32_t height,
                                     VideoFrame& out) {
  if (!gpuPlanesEnabled() || width <= 0 || height <= 0 || stopRequested()) return false;
  const std::int64_t n = clampFrame(frame);
  if ((n != current_ || !pending_) && !walkTo(n)) return false;
  const auto began = std::chrono::steady_clock::now();
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(software_->format));
  if (!name) return false;
  const std::string_view format(name);
  const bool nv12 = format == "nv12";
  const bool p010 = format == "p010le";
  const PlanarFormat* row = nullptr;
  if (!nv12 && !p010) {
    row = findPlanarFormat(format);
    if (!row || row->alpha != info.hasAlpha || (row->bits <= 8) != (info.bitDepth <= 8))
      return false;
  }
  auto planes = std::make_shared<YuvPlanes>();
  planes->width = width;
  planes->height = height;
  planes->chromaShiftX = planes->chromaShiftY = 0;
  planes->bits = nv12 ? 8 : p010 ? 10 : row->bits;
  planes->matrix = detail::matrixOfColorSpace(software_->colorspace, software_->height);
  planes->fullRange = (row && row->fullRange) || software_->color_range == AVCOL_RANGE_JPEG;
  const int shiftX = row ? row->chromaShiftX : 1;
  const int shiftY = row ? row->chromaShiftY : 1;
  const bool deep = planes->bits > 8;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (int p = 0; p < 3; ++p)
    (deep ? planes->planes16[p].resize(count) : planes->planes8[p].resize(count));
  const int sw = software_->width, sh = software_->height;
  // Points of the displayed picture, read where the stored one holds them.
  const int dw = orientation_.displayWidth(sw, sh), dh = orientation_.displayHeight(sw, sh);
  for (int y = 0; y < height; ++y) {
    const auto Y = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * dh / height);
    for (int x = 0; x < width; ++x) {
      const auto X = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * dw / width);
      const auto [sx, sy] = orientation_.stored(X, Y, sw, sh);
      const int cx = sx >> shiftX;
      const int cy = sy >> shiftY;
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      if (nv12) {
        planes->planes8[0][at] = software_->data[0][sy * software_->linesize[0] + sx];
        const std::uint8_t* c = software_->data[1] + cy * software_->linesize[1];
        planes->planes8[1][at] = c[2 * cx];
        planes->planes8[2][at] = c[2 * cx + 1];
      } else if (p010) {
        auto* l = reinterpret_cast<const std::uint16_t*>(software_->data[0] +
                                                         sy * software_->linesize[0]);
        auto* c = reinterpret_cast<const std::uint16_t*>(software_->data[1] +
                                                         cy * software_->linesize[1]);
        planes->planes16[0][at] = l[sx] >> 6;
        planes->planes16[1][at] = c[2 * cx] >> 6;
        planes->planes16[2][at] = c[2 * cx + 1] >> 6;
      } else if (deep) {
        for (int p = 0; p < 3; ++p) {
          const int px = p ? cx : sx, py = p ? cy : sy;
          planes->planes16[p][at] = reinterpret_cast<const std::uint16_t*>(
              software_->data[p] + py * software_->linesize[p])[px];
        }
      } else {
        for (int p = 0; p < 3; ++p) {
          const int px = p ? cx : sx, py = p ? cy : sy;
          planes->planes8[p][at] = software_->data[p][py * software_->linesize[p] + px];
        }
      }
    }
  }
  out.width = width;
  out.height = height;
  out.pixels8.clear();
  out.pixels16.clear();
  out.planes = std::move(planes);
  ++counters_.framesConverted;
  counters_.convertMs += msSince(began);
  return true;
}

DecodeStats FFmpegReader::stats() const {
  return counters_;
}

} // namespace

std::unique_ptr<VideoReader> openVideo(const std::string& path, std::string* error) {
  return openVideo(path, false, error);
}

std::unique_ptr<VideoReader> openVideo(const std::string& path, bool softwareOnly,
                                       std::string* error) {
  auto reader = std::make_unique<FFmpegReader>();
  if (!reader->open(path, softwareOnly, error)) return nullptr;
  return reader;
}

std::unique_ptr<VideoReader> openVideo(const std::string& path,
                                       std::shared_ptr<const ReadStop> stop, std::string* error) {
  auto reader = std::make_unique<FFmpegReader>();
  reader->watch(std::move(stop));
  if (!reader->open(path, false, error)) return nullptr;
  return reader;
}

} // namespace tarn::media
