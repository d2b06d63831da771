// The FFmpeg video and sound writers.
#include "media/writer.h"

#include "core/base/memory_reuse.h"
#include "media/codec_libraries.h"
#include "media/ff_common.h"
#include "media/media_log.h"
#include "media/rgb_to_yuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tarn::media {

using detail::ffStepError;
using detail::keepFirstError;

// Encodes RGBA pictures and 48 kHz stereo float sound through FFmpeg into MP4 or MOV files, and
// sound alone into MP3 or WAV. The two factories near the end check their input, open a writer and
// hand it out only if every opening step worked. A video writer converts pictures on the caller's
// thread and passes them through a job queue to a muxing thread, while a second thread encodes the
// sound; without threads the same steps run inside the calls. Both writers share the code that
// cuts sound into encoder frames. Pictures and sound are given in the order wanted, then finish()
// flushes the encoders and writes the trailer.
VideoWriter::~VideoWriter() = default;

// Default for writers without 16-bit input: the call fails with a message and leaves the frame
// untouched. FfVideoWriter overrides it with a real conversion.
bool VideoWriter::writeFrame16(const std::uint16_t*, std::string* error) {
  detail::setError(error, "this encoder takes 8-bit frames only");
  return false;
}

std::string VideoWriter::encoderName() const {
  return {};
}

// Warming up is optional, so a writer that has nothing to prepare inherits this and callers need
// not ask first.
void VideoWriter::prepare(bool) {}

AudioWriter::~AudioWriter() = default;

// The order is the order of preference: openVideoEncoder tries the names from first to last and
// keeps the first one that opens. An unknown codec gives an empty list, which ends there as "No
// encoder for this format".
std::vector<EncoderCandidate> encoderCandidates(int codec) {
  // The software encoders close each list: they stand in for the system's
  // own writer, which does not exist here.
  switch (codec) {
  case H264:
    return {{"h264_nvenc", "NVIDIA NVENC"},         {"h264_amf", "AMD AMF"},
            {"h264_qsv", "Intel Quick Sync"},       {"h264_mf", "Media Foundation"},
            {"libopenh264", "OpenH264 (software)"}, {"libx264", "x264 (software)"}};
  case Hevc:
    return {{"hevc_nvenc", "NVIDIA NVENC"},
            {"hevc_amf", "AMD AMF"},
            {"hevc_qsv", "Intel Quick Sync"},
            {"hevc_mf", "Media Foundation"},
            {"libx265", "x265 (software)"}};
  case ProRes:
    return {{"prores_ks", "Apple ProRes"}};
  case DnxHr:
    return {{"dnxhd", "Avid DNxHR"}};
  default:
    return {};
  }
}

// Finding a name proves that the loaded FFmpeg contains the encoder, not that this machine can run
// it: h264_nvenc may be found here and still fail to open later, when the next candidate gets its
// turn.
bool encoderAvailable(int codec) {
  for (const auto& candidate : encoderCandidates(codec))
    if (avcodec_find_encoder_by_name(candidate.name)) return true;
  return false;
}

// Asks for the same encoders that FfAudioWriter::open uses, so the two must be changed together.
bool audioEncoderAvailable(bool mp3) {
  return mp3 ? avcodec_find_encoder_by_name("libmp3lame") != nullptr
             : avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE) != nullptr;
}

// Must agree with the container picked in FfVideoWriter::open, which uses the mov muxer for the
// same two codecs and mp4 otherwise.
const char* videoExtension(int codec) {
  return codec == ProRes || codec == DnxHr ? ".mov" : ".mp4";
}

// Bits per pixel times pixels per second, held between 0.5 and 120 Mbit/s. 1920x1080 at 30 fps
// gives 12,441,600 bit/s with the factor 0.2 and 8,087,040 for Hevc; 320x180 at 24 fps would give
// 276,480 and is raised to 500,000. fpsDen must not be zero, which createVideoWriter checks
// beforehand.
std::int64_t estimatedBitRate(const VideoWriterSettings& s) {
  const double factor = s.codec == Hevc ? 0.13 : 0.2;
  const double x =
      static_cast<double>(s.height) * s.width * (static_cast<double>(s.fpsNum) / s.fpsDen) * factor;
  return static_cast<std::int64_t>(std::clamp(x, 500'000.0, 120'000'000.0));
}

namespace {

// Indexed by the profile setting, so the order is part of the settings' meaning. choosePixelFormat
// relies on it too: entries from 4 on are the 4:4:4 ones.
constexpr const char* kProResProfiles[] = {"proxy", "lt", "standard", "hq", "4444", "4444xq"};
// Also indexed by the profile setting; choosePixelFormat gives entry 3 ten-bit 4:2:2, entry 4
// ten-bit 4:4:4 and the first three eight-bit 4:2:2.
constexpr const char* kDnxHrProfiles[] = {"dnxhr_lb", "dnxhr_sq", "dnxhr_hq", "dnxhr_hqx",
                                          "dnxhr_444"};

// Sends one frame (none to flush) and writes every packet that comes out.
bool encodeStep(AVFormatContext* output, AVCodecContext* encoder, AVStream* stream, AVFrame* frame,
                AVPacket* packet, const char* writeFailure, std::string* error) {
  int r = avcodec_send_frame(encoder, frame);
  // Flushing an encoder that has already been flushed answers end-of-file, which counts as success
  // here; for a real frame the same answer is an error.
  if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) {
    keepFirstError(error, ffStepError("Encoding failed", r));
    return false;
  }
  for (;;) {
    r = avcodec_receive_packet(encoder, packet);
    // EAGAIN means the encoder wants more input before it gives another packet, end-of-file that
    // the flush is complete. Emptying the encoder down to this point each time is also what lets
    // the next avcodec_send_frame accept its frame.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      keepFirstError(error, ffStepError("Encoding failed", r));
      return false;
    }
    // The encoder stamps packets in its own time base, but the muxer may have chosen another for
    // the stream when the header was written, so the stream's value is read here and not
    // remembered from setup.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    r = av_interleaved_write_frame(output, packet);
    // The muxer has taken over the packet's data by now; this leaves the packet blank for the next
    // turn, whether or not the write worked.
    av_packet_unref(packet);
    if (r < 0) {
      keepFirstError(error, ffStepError(writeFailure, r));
      return false;
    }
  }
}

// A sound encoder and its stream, fed from a growing array of samples that
// is cut into encoder-sized frames.
struct SoundTrack {
  AVCodecContext* encoder = nullptr;
  // Belongs to the output context, which frees it; that is why the destructor leaves it alone.
  AVStream* stream = nullptr;
  // Reused by drain() for one chunk after another. cutChunks() allocates separate frames instead,
  // because those travel to another thread.
  AVFrame* frame = nullptr;
  // Samples per channel handed out so far, which is also the next time stamp, since the encoder's
  // time base is 1/48000 second.
  std::int64_t written = 0;
  int frameSize = 1024;
  // Interleaved left and right values, so two floats make one sample frame. Holds what has not yet
  // filled an encoder frame.
  std::vector<float> pending;

  SoundTrack() = default;
  SoundTrack(const SoundTrack&) = delete; // owns FFmpeg objects
  SoundTrack& operator=(const SoundTrack&) = delete;
  ~SoundTrack() {
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
  }

  // Makes and opens the encoder; adds the stream. Errors name the step.
  bool open(AVFormatContext* output, const AVCodec* codec, AVSampleFormat format,
            std::int64_t bitRate, std::string* error) {
    encoder = avcodec_alloc_context3(codec);
    if (!encoder) {
      keepFirstError(error, "Cannot open the sound encoder");
      return false;
    }
    // All these settings have to be in place before avcodec_open2, which reads them once.
    encoder->sample_fmt = format;
    encoder->sample_rate = 48'000;
    av_channel_layout_default(&encoder->ch_layout, 2);
    encoder->time_base = {1, 48'000};
    // PCM passes 0 here, as its rate follows from the sample format.
    if (bitRate > 0) encoder->bit_rate = bitRate;
    // The samples travel in 32-bit words but only 24 bits of each count; fill() puts them in the
    // top bits to match.
    if (format == AV_SAMPLE_FMT_S32) encoder->bits_per_raw_sample = 24;
    // Containers such as MP4 and MOV keep the codec's setup data in the file header, so the
    // encoder must put it in its extradata instead of into the packets.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(encoder, codec, nullptr);
    if (r < 0) {
      keepFirstError(error, ffStepError("Cannot open the sound encoder", r));
      return false;
    }
    stream = avformat_new_stream(output, nullptr);
    // Copied after the encoder is opened, since opening fills in the extradata and the final
    // values that the header needs.
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
      keepFirstError(error, "Cannot open the sound encoder");
      return false;
    }
    stream->time_base = encoder->time_base;
    // PCM encoders report a frame size of 0, meaning that they take any length; 1024 then serves
    // as the chunk size.
    frameSize = encoder->frame_size >= 1 ? encoder->frame_size : 1024;
    frame = av_frame_alloc();
    return frame != nullptr;
  }

  // Appends the samples and encodes as many full frames as that completes; the rest waits in
  // `pending` for the next call. Without an encoder, or with no samples, it succeeds and does
  // nothing.
  bool write(AVFormatContext* output, AVPacket* packet, const float* samples, int frames,
             const char* writeFailure, std::string* error) {
    if (!encoder || frames < 1) return true;
    pending.insert(pending.end(), samples, samples + static_cast<std::size_t>(frames) * 2);
    return drain(output, packet, false, writeFailure, error);
  }

  // Encodes the due chunks on the calling thread. An encoding or write failure is remembered but
  // the loop goes on with the next chunk, while a failed buffer ends it with that chunk's samples
  // still in `pending`.
  bool drain(AVFormatContext* output, AVPacket* packet, bool flushing, const char* writeFailure,
             std::string* error) {
    std::size_t consumed = 0;
    bool ok = true;
    for (int n; (n = nextChunk(consumed, flushing)) > 0;) {
      // Drops this side's reference to the last chunk's buffer and resets the fields. An encoder
      // that still needs the data holds a reference of its own, so makeChunk can give the frame
      // fresh storage.
      av_frame_unref(frame);
      if (!makeChunk(frame, pending.data() + consumed, n, error)) {
        ok = false;
        break;
      }
      // Counted before encoding, so a chunk the encoder refuses is dropped and not sent again. The
      // factor 2 turns sample frames into floats.
      consumed += static_cast<std::size_t>(n) * 2;
      if (!encodeStep(output, encoder, stream, frame, packet, writeFailure, error)) ok = false;
    }
    // Erased once after the loop, so that the remaining samples are moved down once and not for
    // each chunk.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    return ok;
  }

  // The samples of the next encoder frame from `consumed` on: a full frame,
  // or the shorter rest when flushing; 0 when none is due.
  int nextChunk(std::size_t consumed, bool flushing) const {
    // With a frame size of 1024 and 5000 floats pending there are 2500 sample frames: two calls
    // give 1024 each and the third gives 0, or the last 452 when flushing.
    const std::size_t left = (pending.size() - consumed) / 2;
    if (left == 0 || (!flushing && left < static_cast<std::size_t>(frameSize))) return 0;
    return static_cast<int>(std::min<std::size_t>(left, static_cast<std::size_t>(frameSize)));
  }

  // Fills an empty frame with n samples as the encoder takes them and gives
  // it the next time stamp.
  bool makeChunk(AVFrame* target, const float* source, int n, std::string* error) {
    target->nb_samples = n;
    target->format = encoder->sample_fmt;
    target->sample_rate = 48'000;
    av_channel_layout_copy(&target->ch_layout, &encoder->ch_layout);
    // Format, sample count and channel layout must be set before this call, as it sizes the
    // buffers from them.
    int r = av_frame_get_buffer(target, 0);
    if (r < 0) {
      keepFirstError(error, ffStepError("Sound buffer", r));
      return false;
    }
    fill(target, source, n);
    // The stamp advances only after the buffer was obtained, so a failed chunk leaves no gap in
    // the time line.
    target->pts = written;
    written += n;
    return true;
  }

  // The encoder frames due, each a frame of its own for the sound thread;
  // their samples leave `pending`.
  bool cutChunks(bool flushing, std::vector<AVFrame*>& chunks, std::string* error) {
    std::size_t consumed = 0;
    bool ok = true;
    for (int n; (n = nextChunk(consumed, flushing)) > 0;) {
      AVFrame* chunk = av_frame_alloc();
      if (!chunk) {
        keepFirstError(error, ffStepError("Sound buffer", AVERROR(ENOMEM)));
        ok = false;
        break;
      }
      if (!makeChunk(chunk, pending.data() + consumed, n, error)) {
        av_frame_free(&chunk);
        ok = false;
        break;
      }
      // From here the caller owns the frame. Chunks cut before a failure stay in the list and are
      // still to be sent.
      chunks.push_back(chunk);
      consumed += static_cast<std::size_t>(n) * 2;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    return ok;
  }

  // Turns interleaved floats into one of two layouts: separate left and right planes for
  // AV_SAMPLE_FMT_FLTP, otherwise interleaved 32-bit integers. Another sample format would need a
  // branch of its own.
  void fill(AVFrame* target, const float* source, int n) const {
    if (encoder->sample_fmt == AV_SAMPLE_FMT_FLTP) {
      auto* left = reinterpret_cast<float*>(target->data[0]);
      auto* right = reinterpret_cast<float*>(target->data[1]);
      for (int i = 0; i < n; ++i) {
        left[i] = source[2 * i];
        right[i] = source[2 * i + 1];
      }
      return;
    }
    // 24-bit PCM in the top bits of 32-bit words.
    auto* out = reinterpret_cast<std::int32_t*>(target->data[0]);
    for (int i = 0; i < 2 * n; ++i) {
      // Values outside the range would overflow 24 bits after scaling, so they are cut to full
      // scale. The planar branch passes them on as they are.
      const float v = std::clamp(source[i], -1.0f, 1.0f);
      const auto sample =
          static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 8'388'607.0));
      // Shifted as unsigned so that negative samples keep their bit pattern without a shift of a
      // negative number. 0.5 becomes 4,194,304 and then 1,073,741,824; 1.0 becomes 8,388,607 and
      // then 2,147,483,392.
      out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) << 8);
    }
  }

  // First sends the short remainder, then a null frame that makes the encoder release what it
  // holds back. The flush runs even when the remainder failed, and no sound can be encoded after
  // it.
  bool finish(AVFormatContext* output, AVPacket* packet, const char* writeFailure,
              std::string* error) {
    if (!encoder) return true;
    bool ok = drain(output, packet, true, writeFailure, error);
    if (!encodeStep(output, encoder, stream, nullptr, packet, writeFailure, error)) ok = false;
    return ok;
  }
};

// ---------------------------------------------------------------------------

// Pictures converted ahead of the encoder: the caller converts the next one
// while the muxing thread hands the last to the encoder. When the encoder
// holds up every frame (as it does while its look-ahead first fills), the
// writer makes more, within a memory budget, so that the caller and whoever
// feeds it keep working through the stall instead of waiting it out.
constexpr int kFirstPictureSlots = 3;
// Also the fixed size of slots_ and slotBusy_, whatever the budget would allow.
constexpr int kMaxPictureSlots = 16;
constexpr std::size_t kPictureSlotBudget = std::size_t{48} << 20; // bytes, every frame
constexpr const char* kVideoWriteFailure = "Cannot write to the video file";

// The video writer works on three threads: the caller's converts each
// picture into one of the writer's frames; a muxing thread of the writer's
// own sends the frames to the video encoder and writes every packet to the
// file; a sound thread encodes the sound frames, whose packets the muxing
// thread writes where the caller gave the sound. The file gets the same
// packets in the same order as from one thread. A failure on the writer's
// threads is answered once, by the next call (after that call's own step)
// or by finish(); later steps are attempted as usual.
class FfVideoWriter final : public VideoWriter {
public:
  FfVideoWriter() = default;
  FfVideoWriter(const FfVideoWriter&) = delete; // owns FFmpeg objects and threads
  FfVideoWriter& operator=(const FfVideoWriter&) = delete;
  ~FfVideoWriter() override;
  bool open(const std::string& path, const VideoWriterSettings& settings,
            const std::vector<EncoderCandidate>& candidates, std::string* error);

  bool writeFrame(const std::uint8_t* rgba, std::string* error) override;
  bool writeFrame16(const std::uint16_t* rgba, std::string* error) override;
  void prepare(bool deep) override;
  bool writeAudio(const float* samples, int frames, std::string* error) override;
  bool finish(std::string* error) override;
  std::string encoderName() const override { return label_; }

  // Stereo sample frames, not floats. The value is read without a lock because `pending` is
  // touched by the caller's thread alone; the sound thread gets finished chunks.
  std::int64_t pendingSound() const {
    return sound_ ? static_cast<std::int64_t>(sound_->pending.size() / 2) : 0;
  }

private:
  // One step of the muxing thread; the steps run in the order queued.
  enum class Step { Picture, Sound, VideoEnd };
  struct Job {
    Step step = Step::Picture;
    int slot = -1; // Picture: the frame to send
  };
  // What the sound thread made of one sound frame (or of the flush).
  struct SoundPackets {
    std::vector<AVPacket*> packets;
    std::string error;
  };

  AVPixelFormat choosePixelFormat(const AVCodec* codec) const;
  bool openVideoEncoder(const std::vector<EncoderCandidate>& candidates, std::string* error);
  bool writePicture(const std::uint8_t* data, int stride, detail::RgbToYuv& converter,
                    std::string* error);
  bool convertInto(AVFrame*& frame, const std::uint8_t* data, int stride,
                   detail::RgbToYuv& converter, std::string* error);
  AVFrame* makePictureFrame(std::string* error) const;
  int takePictureSlot();
  bool startThreads();
  void stopThreads();
  bool takeFailure(std::string* error);
  void queueSound(std::vector<AVFrame*>& chunks);
  void muxLoop();
  bool runJob(const Job& job, std::string* why);
  bool writeSoundPackets(SoundPackets& done, std::string* why);
  void soundLoop();
  void encodeSound(AVFrame* chunk, SoundPackets& done);

  // First, so that it outlives the encoder's threads and buffers.
  core::PadHeapTops heapPad_;
  VideoWriterSettings settings_;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVStream* videoStream_ = nullptr;
  std::unique_ptr<SoundTrack> sound_;
  // A copy taken before the threads start, so the muxing thread can rescale sound packets without
  // reading the encoder that the sound thread is working with.
  AVRational soundTimeBase_{1, 48'000};
  detail::RgbToYuv convert8_;
  detail::RgbToYuv convert16_;
  std::array<AVFrame*, kMaxPictureSlots> slots_{};
  // The muxing thread does not read this; it learns of a frame through the slot number in a job.
  int slotCount_ = 0; // frames made; only the caller's thread makes them
  int slotLimit_ = kFirstPictureSlots;
  AVPacket* packet_ = nullptr; // the muxing thread's (the caller's once it is stopped)
  // Pictures converted so far, used as the next time stamp: one tick of the video time base is one
  // picture.
  std::int64_t pictures_ = 0;
  bool opened_ = false;
  bool finished_ = false;
  std::string label_;

  std::thread muxThread_;
  std::thread soundThread_;
  bool threaded_ = false;
  std::mutex mutex_; // guards what follows
  // One condition serves the caller and both threads, each waiting for something different, which
  // is why notify_all is used throughout: notify_one could wake a thread that has nothing to do.
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  // True from the queuing of a picture until the muxing thread has sent it. A frame being
  // converted is not marked, since the caller's thread is the only one that picks slots.
  std::array<bool, kMaxPictureSlots> slotBusy_{};
  std::deque<AVFrame*> soundIn_; // a null frame flushes the sound encoder
  std::deque<SoundPackets> soundOut_;
  bool stopping_ = false;
  bool soundEnded_ = false;
  std::string failure_; // the first failure of the threads not yet answered
};

FfVideoWriter::~FfVideoWriter() {
  // Finishing comes first, as it still needs the threads, the encoders and the open file.
  if (opened_ && !finished_) finish(nullptr);
  // The threads must be joined before the frames, packet and encoders they use are freed. After
  // finish() this finds nothing left to join.
  stopThreads();
  for (AVFrame*& frame : slots_)
    av_frame_free(&frame);
  av_packet_free(&packet_);
  avcodec_free_context(&video_);
  sound_.reset();
  if (output_) {
    // finish() closes the file as well, but avio_closep sets the pointer to null, so a second pass
    // does no harm.
    if (!(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
    avformat_free_context(output_);
  }
}

AVPixelFormat FfVideoWriter::choosePixelFormat(const AVCodec* codec) const {
  const auto& s = settings_;
  if (s.codec == ProRes) {
    // The profiles up to "hq" are 4:2:2 and carry no alpha, so the alpha setting has an effect
    // only from profile 4 on.
    if (s.profile < 4) return AV_PIX_FMT_YUV422P10LE;
    return s.alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
  }
  if (s.codec == DnxHr) {
    if (s.profile == 4) return AV_PIX_FMT_YUV444P10LE;
    if (s.profile == 3) return AV_PIX_FMT_YUV422P10LE;
    return AV_PIX_FMT_YUV422P;
  }
  const AVPixelFormat* listed = codec->pix_fmts;
  // An encoder that lists no formats is given planar 4:2:0. Otherwise NV12 is preferred, then
  // planar 4:2:0, then whatever the encoder names first; both searches need the list's
  // AV_PIX_FMT_NONE terminator.
  if (!listed || *listed == AV_PIX_FMT_NONE) return AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* f = listed; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_NV12) return AV_PIX_FMT_NV12;
  for (const AVPixelFormat* f = listed; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_YUV420P) return AV_PIX_FMT_YUV420P;
  return listed[0];
}

bool FfVideoWriter::openVideoEncoder(const std::vector<EncoderCandidate>& candidates,
                                     std::string* error) {
  const auto& s = settings_;
  // Replaced by the latest opening failure, so if all candidates fail the caller reads about the
  // last one tried. It stays as it is when FFmpeg has none of them.
  std::string running = "No encoder for this format";
  for (const auto& candidate : candidates) {
    const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name);
    if (!codec) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) continue;
    ctx->width = s.width;
    ctx->height = s.height;
    // The inverse of the frame rate, so that time stamps simply count pictures. At 30000/1001 fps
    // a tick lasts 1001/30000 s, and picture 30 starts at 1.001 s.
    ctx->time_base = {s.fpsDen, s.fpsNum};
    ctx->framerate = {s.fpsNum, s.fpsDen};
    ctx->sample_aspect_ratio = {1, 1};
    ctx->pix_fmt = choosePixelFormat(codec);
    // The same BT.709, limited-range description is put on the frames in makePictureFrame; change
    // both together, or the stream would be labelled differently from its pictures.
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    const std::string_view name(candidate.name);
    if (s.codec == ProRes) {
      av_dict_set(&options, "profile", kProResProfiles[std::clamp(s.profile, 0, 5)], 0);
      av_dict_set(&options, "vendor", "apl0", 0);
      av_dict_set(&options, "alpha_bits", s.alpha && s.profile >= 4 ? "16" : "0", 0);
    } else if (s.codec == DnxHr) {
      av_dict_set(&options, "profile", kDnxHrProfiles[std::clamp(s.profile, 0, 4)], 0);
    } else {
      // A setting below 1 kbit/s means that no rate was chosen, and the estimate from size and
      // frame rate takes over.
      const std::int64_t b =
          s.kbps >= 1 ? static_cast<std::int64_t>(s.kbps) * 1000 : estimatedBitRate(s);
      ctx->bit_rate = b;
      // Peaks may reach one and a half times the average, over a buffer of two seconds at the
      // average rate. The buffer field is an int, so the 64-bit product is capped before the cast.
      ctx->rc_max_rate = b * 3 / 2;
      ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(2 * b, INT_MAX));
      // A key frame about every half second, which keeps seeking quick: 30 fps gives 15 pictures,
      // 25 fps gives 12.5, rounded to 13. The lower bound keeps very slow rates from reaching 0.
      ctx->gop_size = std::max<int>(
          1, static_cast<int>(std::lround(static_cast<double>(s.fpsNum) / s.fpsDen * 0.5)));
      ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
      // The encoders named here keep their own default for B-frames; the others may use up to two
      // in a row.
      if (name != "h264_mf" && name != "hevc_mf" && name != "libopenh264") ctx->max_b_frames = 2;
      av_dict_set(&options, "profile", s.codec == H264 ? "high" : "main", 0);
      // Each encoder family has its own option names. The order of the tests matters little as
      // long as the names do not overlap, but a new candidate needs a branch here if its defaults
      // do not fit.
      if (name.find("nvenc") != std::string_view::npos) {
        av_dict_set(&options, "preset", "p6", 0);
        av_dict_set(&options, "tune", "hq", 0);
        av_dict_set(&options, "rc", "vbr", 0);
        av_dict_set(&options, "spatial-aq", "1", 0);
      } else if (name.find("amf") != std::string_view::npos) {
        av_dict_set(&options, "usage", "transcoding", 0);
        av_dict_set(&options, "quality", "quality", 0);
        av_dict_set(&options, "rc", "vbr_peak", 0);
      } else if (name.find("qsv") != std::string_view::npos) {
        av_dict_set(&options, "preset", "slower", 0);
      } else if (name.find("_mf") != std::string_view::npos) {
        av_dict_set(&options, "rate_control", "u_vbr", 0);
        av_dict_set(&options, "scenario", "archive", 0);
      } else if (name == "libx265") {
        // The encoder prints straight to standard error, with no way to take
        // its lines over: only its errors may go there. Its failures also
        // come back through FFmpeg's messages and the writer's own.
        av_dict_set(&options, "x265-params", "log-level=error", 0);
      }
    }
    if (s.codec == ProRes || s.codec == DnxHr) {
      // Zero lets FFmpeg choose the number of threads to suit the processor.
      ctx->thread_count = 0;
      ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    int r = avcodec_open2(ctx, codec, &options);
    // avcodec_open2 leaves options it did not recognise in the dictionary and does not fail over
    // them, so it must be freed on success and failure alike.
    av_dict_free(&options);
    if (r >= 0) {
      video_ = ctx;
      label_ = candidate.label;
      break;
    }
    running = ffStepError("Cannot open " + std::string(candidate.name), r);
    // Each attempt has a context of its own; this one is given up before the next candidate is
    // tried.
    avcodec_free_context(&ctx);
  }
  if (!video_) {
    keepFirstError(error, running);
    return false;
  }
  videoStream_ = avformat_new_stream(output_, nullptr);
  if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0) {
    keepFirstError(error, "Cannot set up the file");
    return false;
  }
  // A wish, not a promise: the muxer may replace it when the header is written, hence the
  // rescaling of every packet.
  videoStream_->time_base = video_->time_base;
  videoStream_->avg_frame_rate = video_->framerate;
  // Without this the MP4 muxer marks the track hev1, which Apple's players do not accept.
  if (s.codec == Hevc) videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  return true;
}

bool FfVideoWriter::open(const std::string& path, const VideoWriterSettings& settings,
                         const std::vector<EncoderCandidate>& candidates, std::string* error) {
  settings_ = settings;
  const auto& s = settings_;
  // Checked before anything is created, so a picture that is too small leaves no file behind.
  if (s.codec == DnxHr && (s.width < 256 || s.height < 120)) {
    keepFirstError(error, "DNxHR needs at least 256 \u00d7 120 pixels (this is " +
                              std::to_string(s.width) + " \u00d7 " + std::to_string(s.height) +
                              ")");
    return false;
  }
  const bool mov = s.codec == ProRes || s.codec == DnxHr;
  const std::string url = detail::localFileUrl(path);
  int r = avformat_alloc_output_context2(&output_, nullptr, mov ? "mov" : "mp4", url.c_str());
  if (r < 0 || !output_) {
    keepFirstError(error, ffStepError("Cannot set up the file", r < 0 ? r : AVERROR(ENOMEM)));
    return false;
  }
  // The encoders are opened before the file is, and their streams have to exist before the header
  // is written.
  if (!openVideoEncoder(candidates, error)) return false;
  if (s.sound) {
    const AVCodec* codec =
        mov ? avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE) : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
      keepFirstError(error, "No sound encoder");
      return false;
    }
    sound_ = std::make_unique<SoundTrack>();
    // MOV gets 24-bit PCM and MP4 gets AAC at 320 kbit/s; the sample format must be one that
    // SoundTrack::fill can write.
    if (!sound_->open(output_, codec, mov ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_FLTP,
                      mov ? 0 : 320'000, error))
      return false;
  }
  if (!(output_->oformat->flags & AVFMT_NOFILE)) {
    // This creates the file or empties an existing one, so it waits until the encoders have
    // opened: a missing encoder costs the user no older file.
    r = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
      keepFirstError(error, ffStepError("Cannot create the video file", r));
      return false;
    }
  }
  AVDictionary* muxerOptions = nullptr;
  // Moves the index to the front of the file so that playback can start before all of it is
  // loaded. The move takes place while the trailer is written, so finish() can take a while on a
  // large file.
  av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
  r = avformat_write_header(output_, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (r < 0) {
    keepFirstError(error, ffStepError("Cannot write the file header", r));
    return false;
  }
  opened_ = true;
  if (!convert8_.init(s.width, s.height, AV_PIX_FMT_RGBA, video_->pix_fmt) ||
      !convert16_.init(s.width, s.height, AV_PIX_FMT_RGBA64LE, video_->pix_fmt)) {
    const char* name = av_get_pix_fmt_name(video_->pix_fmt);
    keepFirstError(error, std::string("Cannot convert to ") + (name ? name : "?"));
    return false;
  }
  packet_ = av_packet_alloc();
  if (!packet_) {
    keepFirstError(error, "Out of memory for a frame");
    return false;
  }
  // At 1920x1080 an NV12 frame has 3,110,400 bytes, and the budget of 50,331,648 allows 16 of
  // them; at 3840x2160 it allows 4. Larger pictures still get the three first slots, even beyond
  // the budget.
  const int frameBytes = av_image_get_buffer_size(video_->pix_fmt, s.width, s.height, 1);
  if (frameBytes > 0)
    slotLimit_ = static_cast<int>(
        std::clamp<std::size_t>(kPictureSlotBudget / static_cast<std::size_t>(frameBytes),
                                kFirstPictureSlots, kMaxPictureSlots));
  for (; slotCount_ < kFirstPictureSlots; ++slotCount_) {
    slots_[static_cast<std::size_t>(slotCount_)] = makePictureFrame(error);
    if (!slots_[static_cast<std::size_t>(slotCount_)]) return false;
  }
  if (sound_) soundTimeBase_ = sound_->encoder->time_base;
  // Without threads of its own the writer still works, on the caller's thread.
  threaded_ = startThreads();
  return true;
}

AVFrame* FfVideoWriter::makePictureFrame(std::string* error) const {
  AVFrame* frame = av_frame_alloc();
  if (!frame) {
    keepFirstError(error, "Out of memory for a frame");
    return nullptr;
  }
  frame->format = video_->pix_fmt;
  frame->width = settings_.width;
  frame->height = settings_.height;
  frame->color_range = AVCOL_RANGE_MPEG;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  // Needs the format and size set above, from which it works out the planes.
  const int r = av_frame_get_buffer(frame, 0);
  if (r < 0) {
    keepFirstError(error, ffStepError("Out of memory for a frame", r));
    // Sets the pointer to null as well, so the return below reports the failure.
    av_frame_free(&frame);
  }
  return frame;
}

bool FfVideoWriter::startThreads() {
  try {
    muxThread_ = std::thread([this] { muxLoop(); });
    if (sound_) soundThread_ = std::thread([this] { soundLoop(); });
    return true;
  } catch (const std::exception&) {
    // The muxing thread may already be running when the sound thread fails to start, so it is
    // stopped and joined. stopping_ is then cleared, and the writer goes on with the caller's
    // thread alone.
    stopThreads();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    return false;
  }
}

// Does not throw work away: both loops leave only when their queues are empty, so everything
// queued is encoded and written before the joins return. Nothing may be queued afterwards.
void FfVideoWriter::stopThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (muxThread_.joinable()) muxThread_.join();
  if (soundThread_.joinable()) soundThread_.join();
  threaded_ = false;
}

// Hands over the stored failure and clears it, so one failure makes one call fail and not all that
// follow.
bool FfVideoWriter::takeFailure(std::string* error) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) return false;
  keepFirstError(error, failure_);
  failure_.clear();
  return true;
}

bool FfVideoWriter::convertInto(AVFrame*& frame, const std::uint8_t* data, int stride,
                                detail::RgbToYuv& converter, std::string* error) {
  // Every byte is converted over: a frame an encoder still holds is given
  // storage of its own, not a copy of the picture it held.
  if (!av_frame_is_writable(frame)) {
    AVFrame* fresh = av_frame_alloc();
    int r = AVERROR(ENOMEM);
    if (fresh) {
      fresh->format = frame->format;
      fresh->width = frame->width;
      fresh->height = frame->height;
      // Carries the colour description over to the new frame, which would otherwise be unlabelled.
      r = av_frame_copy_props(fresh, frame);
      if (r >= 0) r = av_frame_get_buffer(fresh, 0);
    }
    if (r < 0) {
      av_frame_free(&fresh);
      keepFirstError(error, ffStepError("Frame buffer", r));
      return false;
    }
    // Gives up this side's reference only; the encoder's keeps the old buffer alive. As `frame`
    // refers to the entry in slots_, the new frame takes over the slot.
    av_frame_free(&frame);
    frame = fresh;
  }
  if (!converter.convert(data, stride, frame->data, frame->linesize)) {
    keepFirstError(error, "Cannot convert the picture");
    return false;
  }
  // Counted only after a successful conversion, so a failed picture uses up no time stamp.
  frame->pts = pictures_++;
  return true;
}

bool FfVideoWriter::writePicture(const std::uint8_t* data, int stride, detail::RgbToYuv& converter,
                                 std::string* error) {
  if (!threaded_) {
    // One slot is enough here, since the picture is sent before the call returns and convertInto
    // replaces a buffer the encoder has kept.
    return convertInto(slots_[0], data, stride, converter, error) &&
           encodeStep(output_, video_, videoStream_, slots_[0], packet_, kVideoWriteFailure, error);
  }
  const int slot = takePictureSlot();
  std::string own;
  // Runs without the lock, which is sound because no queued job names this slot. A failed
  // conversion leaves the slot unmarked and thus free for the next picture.
  const bool converted =
      convertInto(slots_[static_cast<std::size_t>(slot)], data, stride, converter, &own);
  if (converted) {
    {
      std::lock_guard lock(mutex_);
      // Marked and queued under one lock, so the muxing thread cannot finish the job before the
      // mark is set and leave the slot busy for good.
      slotBusy_[static_cast<std::size_t>(slot)] = true;
      jobs_.push_back({Step::Picture, slot});
    }
    changed_.notify_all();
  }
  // An earlier step's failure comes first, as it happened first.
  const bool earlier = takeFailure(error);
  if (!converted) keepFirstError(error, own);
  // False may concern an earlier picture or sound, while this picture has been queued and will
  // still be encoded.
  return converted && !earlier;
}

// A frame the muxing thread is done with; a new one while every frame is
// held and the budget allows, else the first to come free.
int FfVideoWriter::takePictureSlot() {
  // Must be called with the lock held, as it reads slotBusy_. It takes the lowest free number, so
  // slot 0, which prepare() warms up, gets the first picture.
  auto freeSlot = [this] {
    for (int i = 0; i < slotCount_; ++i)
      if (!slotBusy_[static_cast<std::size_t>(i)]) return i;
    return -1;
  };
  {
    std::lock_guard lock(mutex_);
    if (const int slot = freeSlot(); slot >= 0) return slot;
  }
  if (slotCount_ < slotLimit_) {
    // Made outside the lock; the muxing thread reads a frame only once a
    // job naming it is queued under the lock.
    if (AVFrame* frame = makePictureFrame(nullptr)) {
      slots_[static_cast<std::size_t>(slotCount_)] = frame;
      return slotCount_++;
    }
  }
  std::unique_lock lock(mutex_);
  // This is what slows down a caller that is faster than the encoder. The wait ends because a busy
  // slot has a job queued or running, and muxLoop clears the mark even if that job fails.
  changed_.wait(lock, [&] { return freeSlot() >= 0; });
  return freeSlot();
}

void FfVideoWriter::queueSound(std::vector<AVFrame*>& chunks) {
  {
    std::lock_guard lock(mutex_);
    for (AVFrame* chunk : chunks) {
      // Both queues grow under the same lock, so the number and order of Sound jobs match the
      // frames given to the sound thread. The frames now belong to that thread, which is why the
      // list is emptied below.
      soundIn_.push_back(chunk);
      jobs_.push_back({Step::Sound, -1});
    }
  }
  chunks.clear();
  changed_.notify_all();
}

void FfVideoWriter::muxLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached with an empty queue only when stopping, so the jobs still queued at that moment
      // are all carried out first.
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    std::string why;
    bool ok = false;
    // Nothing may leave the thread: a failure becomes the writer's text.
    try {
      ok = runJob(job, &why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared on failure too, or a caller waiting in takePictureSlot would wait forever.
      if (job.step == Step::Picture) slotBusy_[static_cast<std::size_t>(job.slot)] = false;
      // Later failures are dropped until takeFailure has collected this one.
      if (!ok && failure_.empty()) failure_ = why.empty() ? "Encoding failed" : why;
    }
    changed_.notify_all();
  }
}

bool FfVideoWriter::runJob(const Job& job, std::string* why) {
  switch (job.step) {
  case Step::Picture:
    return encodeStep(output_, video_, videoStream_, slots_[static_cast<std::size_t>(job.slot)],
                      packet_, kVideoWriteFailure, why);
  case Step::Sound: {
    SoundPackets done;
    {
      std::unique_lock lock(mutex_);
      // Waiting here also holds back the pictures queued after this sound, which keeps the packets
      // in the caller's order. soundEnded_ is the way out if no result will come.
      changed_.wait(lock, [this] { return !soundOut_.empty() || soundEnded_; });
      if (soundOut_.empty()) {
        keepFirstError(why, "Encoding failed: the sound thread ended early");
        return false;
      }
      done = std::move(soundOut_.front());
      soundOut_.pop_front();
    }
    // The result is local by now, so the file is written without holding the lock.
    return writeSoundPackets(done, why);
  }
  case Step::VideoEnd:
    return encodeStep(output_, video_, videoStream_, nullptr, packet_, kVideoWriteFailure, why);
  }
  return true;
}

// As on one thread: the packets received before a failure are written, and
// a failed write ends the step.
bool FfVideoWriter::writeSoundPackets(SoundPackets& done, std::string* why) {
  bool ok = true;
  for (AVPacket*& packet : done.packets) {
    // After a failed write the remaining packets are skipped but still freed below, since this
    // function is their last owner.
    if (ok) {
      av_packet_rescale_ts(packet, soundTimeBase_, sound_->stream->time_base);
      packet->stream_index = sound_->stream->index;
      const int r = av_interleaved_write_frame(output_, packet);
      if (r < 0) {
        keepFirstError(why, ffStepError(kVideoWriteFailure, r));
        ok = false;
      }
    }
    av_packet_free(&packet);
  }
  if (ok && !done.error.empty()) {
    keepFirstError(why, done.error);
    ok = false;
  }
  return ok;
}

void FfVideoWriter::soundLoop() {
  for (;;) {
    AVFrame* chunk = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !soundIn_.empty(); });
      // As in muxLoop, an empty queue here means stopping, so frames already handed over are still
      // encoded. The muxing thread depends on this for the Sound jobs it has left.
      if (soundIn_.empty()) break;
      chunk = soundIn_.front();
      soundIn_.pop_front();
    }
    SoundPackets done;
    try {
      encodeSound(chunk, done);
    } catch (const std::exception& e) {
      done.error = e.what();
    }
    // The encoder keeps its own reference if it needs one. For the flush the pointer is null,
    // which av_frame_free accepts.
    av_frame_free(&chunk);
    {
      std::lock_guard lock(mutex_);
      // Delivered after a failure as well, with the text in `error`; leaving it out would pair
      // every later Sound job with the wrong result.
      soundOut_.push_back(std::move(done));
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    // Set after the last result is in the queue, so a muxing thread that sees it with soundOut_
    // empty can be sure that nothing more will come.
    soundEnded_ = true;
  }
  changed_.notify_all();
}

// Sends one sound frame (none to flush) and keeps every packet that comes out.
void FfVideoWriter::encodeSound(AVFrame* chunk, SoundPackets& done) {
  AVCodecContext* encoder = sound_->encoder;
  int r = avcodec_send_frame(encoder, chunk);
  if (r < 0 && !(chunk == nullptr && r == AVERROR_EOF)) {
    done.error = ffStepError("Encoding failed", r);
    return;
  }
  for (;;) {
    // A new packet for each turn, because the muxing thread keeps them after this function
    // returns. The one that receives nothing is freed again below.
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
      done.error = ffStepError("Encoding failed", AVERROR(ENOMEM));
      return;
    }
    r = avcodec_receive_packet(encoder, packet);
    if (r < 0) {
      av_packet_free(&packet);
      if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) done.error = ffStepError("Encoding failed", r);
      return;
    }
    done.packets.push_back(packet);
  }
}

// A blank picture converted into the first frame, which the first real
// picture is converted over: the converter builds its bands and the frame
// gets its pages while the caller has nothing to write yet.
void FfVideoWriter::prepare(bool deep) {
  // Works only before the first picture: later, slot 0 may be queued or in the encoder's hands,
  // and converting into it would spoil that picture.
  if (!opened_ || finished_ || pictures_ > 0 || !slots_[0] || !av_frame_is_writable(slots_[0]))
    return;
  // Four channels of one or two bytes: 1920x1080 needs 16,588,800 bytes when deep. The size is
  // computed in std::size_t so that large pictures do not overflow an int.
  const std::size_t bytes = static_cast<std::size_t>(settings_.width) *
                            static_cast<std::size_t>(settings_.height) * (deep ? 8 : 4);
  // Zeroed storage straight from the system: nothing is written into it.
  std::unique_ptr<void, decltype(&std::free)> blank(std::calloc(bytes, 1), &std::free);
  if (!blank) return;
  detail::RgbToYuv& converter = deep ? convert16_ : convert8_;
  // The result is not needed and not checked. No time stamp is used up either, so the first real
  // picture still gets 0.
  converter.convert(static_cast<const std::uint8_t*>(blank.get()), settings_.width * (deep ? 8 : 4),
                    slots_[0]->data, slots_[0]->linesize);
}

bool FfVideoWriter::writeFrame(const std::uint8_t* rgba, std::string* error) {
  return writePicture(rgba, settings_.width * 4, convert8_, error);
}

bool FfVideoWriter::writeFrame16(const std::uint16_t* rgba, std::string* error) {
  // Eight bytes a pixel, four 16-bit channels; the stride is in bytes although the pointer counts
  // in 16-bit units.
  return writePicture(reinterpret_cast<const std::uint8_t*>(rgba), settings_.width * 8, convert16_,
                      error);
}

bool FfVideoWriter::writeAudio(const float* samples, int frames, std::string* error) {
  // Sound given to a writer that was opened without it is accepted and dropped, so callers need no
  // check of their own.
  if (!sound_) return true;
  if (!threaded_)
    return sound_->write(output_, packet_, samples, frames, kVideoWriteFailure, error);
  bool ok = true;
  std::string own;
  // With no samples nothing is queued, but a stored failure is still collected below.
  if (frames >= 1) {
    sound_->pending.insert(sound_->pending.end(), samples,
                           samples + static_cast<std::size_t>(frames) * 2);
    std::vector<AVFrame*> chunks;
    ok = sound_->cutChunks(false, chunks, &own);
    // Called even if cutting failed part way, because the chunks made until then have left
    // `pending` and carry their time stamps.
    queueSound(chunks);
  }
  const bool earlier = takeFailure(error);
  if (!ok) keepFirstError(error, own);
  return ok && !earlier;
}

bool FfVideoWriter::finish(std::string* error) {
  if (finished_) return true;
  // Set before any work, so the destructor does not start a second attempt after a failure. Later
  // calls return true whatever the first one returned.
  finished_ = true;
  if (!opened_) return true;
  bool ok = true;
  if (threaded_) {
    // The same last steps as on one thread: the rest of the sound, the sound
    // encoder's flush, then the video encoder's.
    std::string own;
    if (sound_) {
      std::vector<AVFrame*> chunks;
      if (!sound_->cutChunks(true, chunks, &own)) ok = false;
      // The null frame follows the last chunk and gets a Sound job like any other, so the packets
      // the sound encoder held back reach the file before the video encoder is flushed.
      chunks.push_back(nullptr);
      queueSound(chunks);
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({Step::VideoEnd, -1});
    }
    // Waits until all queued jobs are done. From here on the caller's thread alone uses the output
    // and the encoders, so the trailer can be written without a lock.
    stopThreads();
    // The pictures' and sound's steps before the last ones failed first.
    if (takeFailure(error)) ok = false;
    keepFirstError(error, own);
  } else {
    if (sound_ && !sound_->finish(output_, packet_, kVideoWriteFailure, error)) ok = false;
    if (!encodeStep(output_, video_, videoStream_, nullptr, packet_, kVideoWriteFailure, error))
      ok = false;
  }
  // Tried even if a step before it failed, since without the trailer an MP4 or MOV file has no
  // index and cannot be played.
  int r = av_write_trailer(output_);
  if (r < 0) {
    keepFirstError(error, ffStepError("Cannot finalize the video file", r));
    ok = false;
  }
  if (!(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
  return ok;
}

// ---------------------------------------------------------------------------

class FfAudioWriter final : public AudioWriter {
public:
  FfAudioWriter() = default;
  FfAudioWriter(const FfAudioWriter&) = delete; // owns FFmpeg objects
  FfAudioWriter& operator=(const FfAudioWriter&) = delete;
  ~FfAudioWriter() override;
  bool open(const std::string& path, bool mp3, std::string* error);
  bool write(const float* samples, int frames, std::string* error) override;
  bool finish(std::string* error) override;
  // Stereo sample frames that have been given but do not fill an encoder frame yet.
  std::int64_t pendingSound() const { return static_cast<std::int64_t>(sound_.pending.size() / 2); }

private:
  AVFormatContext* output_ = nullptr;
  SoundTrack sound_;
  AVPacket* packet_ = nullptr;
  bool opened_ = false;
  bool finished_ = false;
};

FfAudioWriter::~FfAudioWriter() {
  // Finishes a file that the caller left open; it has to come before the packet and the output
  // context are freed.
  if (opened_ && !finished_) finish(nullptr);
  av_packet_free(&packet_);
  if (output_) {
    if (!(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
    avformat_free_context(output_);
  }
}

bool FfAudioWriter::open(const std::string& path, bool mp3, std::string* error) {
  const std::string url = detail::localFileUrl(path);
  int r = avformat_alloc_output_context2(&output_, nullptr, mp3 ? "mp3" : "wav", url.c_str());
  if (r < 0 || !output_) {
    keepFirstError(error, ffStepError("Cannot set up the file", r < 0 ? r : AVERROR(ENOMEM)));
    return false;
  }
  const AVCodec* codec = mp3 ? avcodec_find_encoder_by_name("libmp3lame")
                             : avcodec_find_encoder(AV_CODEC_ID_PCM_S24LE);
  if (!codec) {
    keepFirstError(error, mp3 ? "No MP3 encoder" : "No WAV encoder");
    return false;
  }
  // MP3 takes planar floats at 320 kbit/s, WAV the 24-bit samples in 32-bit words; a rate of 0
  // leaves the PCM encoder's own.
  if (!sound_.open(output_, codec, mp3 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S32, mp3 ? 320'000 : 0,
                   error))
    return false;
  if (!(output_->oformat->flags & AVFMT_NOFILE)) {
    r = avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
      keepFirstError(error, ffStepError("Cannot create the sound file", r));
      return false;
    }
  }
  r = avformat_write_header(output_, nullptr);
  if (r < 0) {
    keepFirstError(error, ffStepError("Cannot write the file header", r));
    return false;
  }
  opened_ = true;
  packet_ = av_packet_alloc();
  if (!packet_) {
    keepFirstError(error, "Out of memory for a frame");
    return false;
  }
  return true;
}

// Encodes and writes on the caller's thread, so a failure belongs to this very call, unlike in the
// threaded video writer.
bool FfAudioWriter::write(const float* samples, int frames, std::string* error) {
  return sound_.write(output_, packet_, samples, frames, "Cannot write to the sound file", error);
}

bool FfAudioWriter::finish(std::string* error) {
  if (finished_) return true;
  finished_ = true;
  if (!opened_) return true;
  // Must come before the trailer, as it writes the last short chunk and whatever the encoder still
  // holds.
  bool ok = sound_.finish(output_, packet_, "Cannot write to the sound file", error);
  int r = av_write_trailer(output_);
  if (r < 0) {
    keepFirstError(error, ffStepError("Cannot finalize the sound file", r));
    ok = false;
  }
  if (!(output_->oformat->flags & AVFMT_NOFILE)) avio_closep(&output_->pb);
  return ok;
}

} // namespace

std::unique_ptr<VideoWriter> createVideoWriter(const std::string& path,
                                               const VideoWriterSettings& settings,
                                               std::string* error) {
  // Comes before the first FFmpeg call in this function; if loading fails, nothing else is
  // attempted.
  if (std::string why; !loadCodecLibraries(&why)) {
    detail::setError(error, why);
    return nullptr;
  }
  routeLibraryMessages();
  if (settings.width < 1 || settings.height < 1) {
    detail::setError(error, "Video size must be positive");
    return nullptr;
  }
  // 4:2:0 pictures store one colour sample for each 2x2 block, so an odd side would leave half a
  // block. The rule is applied to all codecs alike: 1921x1080 is refused for ProRes too.
  if (settings.width % 2 != 0 || settings.height % 2 != 0) {
    detail::setError(error, "Video needs an even width and height (got " +
                                std::to_string(settings.width) + "x" +
                                std::to_string(settings.height) + ")");
    return nullptr;
  }
  // Later code divides by fpsDen and uses fpsNum as the time base's denominator, so neither may be
  // zero.
  if (settings.fpsNum < 1 || settings.fpsDen < 1) {
    detail::setError(error, "Frame rate must be positive");
    return nullptr;
  }
  auto writer = std::make_unique<FfVideoWriter>();
  std::string own;
  if (writer->open(path, settings, encoderCandidates(settings.codec), &own)) return writer;
  writer.reset(); // an opened writer finishes its file before it goes
  if (error && !own.empty()) *error = own;
  return nullptr;
}

std::unique_ptr<AudioWriter> createAudioWriter(const std::string& path, bool mp3,
                                               std::string* error) {
  if (std::string why; !loadCodecLibraries(&why)) {
    detail::setError(error, why);
    return nullptr;
  }
  routeLibraryMessages();
  auto writer = std::make_unique<FfAudioWriter>();
  // Collects the text from opening, so the caller's string is changed only when no writer is
  // returned.
  std::string own;
  if (writer->open(path, mp3, &own)) return writer;
  if (error && !own.empty()) *error = own;
  return nullptr;
}

std::int64_t pendingSoundFrames(const VideoWriter& writer) {
  // The pointer form of dynamic_cast gives null for any other kind of writer, which is then
  // reported as having nothing pending.
  auto* ff = dynamic_cast<const FfVideoWriter*>(&writer);
  return ff ? ff->pendingSound() : 0;
}

std::int64_t pendingSoundFrames(const AudioWriter& writer) {
  auto* ff = dynamic_cast<const FfAudioWriter*>(&writer);
  return ff ? ff->pendingSound() : 0;
}

} // namespace tarn::media
