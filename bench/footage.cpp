// Footage on the renderer, each beside its anchor in the same run:
// - 1080p YUV 4:2:0 (8 and 10 bits) to RGBA through the one-pass conversion,
//   into a texture and straight into an image, on one thread and on all,
//   beside libswscale's bicubic conversion of the same planes
//   ("speedup_vs_swscale"); into images as playback makes them too, each
//   written while a decode-ahead window of earlier ones is still held;
// - sequential playback of a 1080p H.264 clip through decode-ahead and
//   upload beside FFmpeg's own decode of the clip ("ratio_vs_ffmpeg": our
//   frames a second over FFmpeg's; 1 or more keeps up), and the run's first
//   playback alone, which makes the storage of every frame it holds;
// - reads of a 1080p H.264 transport stream (B-frames, 30-frame groups) in
//   order and in a random order, through the reader's own seeking, beside
//   FFmpeg decoding the same frames with the reader's decoder settings: in
//   order from the start, and for each random request from the key frame
//   before it ("random_ratio_vs_ffmpeg": our time over FFmpeg's);
// - one optical-flow in-between frame at 1080p beside FFmpeg's minterpolate
//   (mci) on the same pair ("speedup_vs_minterpolate");
// - the grade kernel on a 1080p frame.
#include "core/base/thread_pool.h"
#include "effects/grade_kernel.h"
#include "gfx/parallel.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "media/video.h"
#include "media/writer.h"
#include "render/footage/footage_frames.h"
#include "render/footage/optical_flow.h"
#include "render/footage/yuv_converter.h"

#include "ffmpeg_codec.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using namespace tarn;
using gpu::cpu::float4;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr int kClipFrames = 120;

// Processor seconds of every thread of the process.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Processor seconds of the calling thread alone.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

int threadsOf(const benchmark::State& state, int arg) {
  return state.range(arg) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                               : int(state.range(arg));
}

// A 1080p 4:2:0 frame with gradients and fine detail at the given depth.
const media::YuvPlanes& planes(int bits) {
  static std::map<int, media::YuvPlanes> made;
  auto found = made.find(bits);
  if (found != made.end()) return found->second;
  media::YuvPlanes p;
  p.width = kW;
  p.height = kH;
  p.bits = bits;
  const int cw = kW / 2, ch = kH / 2;
  const int shift = bits - 8;
  for (int i = 0; i < 3; ++i) {
    const int w = i == 0 ? kW : cw, h = i == 0 ? kH : ch;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned grain = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u) >> 11 & 15u;
        const int v = i == 0 ? 16 + (x * 200) / w + int(grain) : 128 + ((x - y) * 90) / w;
        if (bits > 8)
          p.planes16[std::size_t(i)].push_back(std::uint16_t(v << shift));
        else
          p.planes8[std::size_t(i)].push_back(std::uint8_t(v));
      }
  }
  return made.emplace(bits, std::move(p)).first->second;
}

// libswscale's bicubic conversion of the same planes into RGBA (8 bits) or
// RGBA64 (10 bits), the processor conversion's settings.
class Swscale {
public:
  Swscale(int bits, int threads) : bits_(bits) {
    scaler_ = sws_alloc_context();
    const AVPixelFormat in = bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    const AVPixelFormat out = bits > 8 ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
    av_opt_set_int(scaler_, "srcw", kW, 0);
    av_opt_set_int(scaler_, "srch", kH, 0);
    av_opt_set_int(scaler_, "src_format", in, 0);
    av_opt_set_int(scaler_, "dstw", kW, 0);
    av_opt_set_int(scaler_, "dsth", kH, 0);
    av_opt_set_int(scaler_, "dst_format", out, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, 0);
    av_opt_set_int(scaler_, "threads", threads, 0);
    ok_ = sws_init_context(scaler_, nullptr, nullptr) >= 0;
    output_.resize(std::size_t(kW) * kH * (bits > 8 ? 8 : 4));
  }
  ~Swscale() { sws_freeContext(scaler_); }
  bool ok() const { return ok_; }
  void step() {
    const media::YuvPlanes& p = planes(bits_);
    const int bytes = bits_ > 8 ? 2 : 1;
    const std::uint8_t* data[4] = {};
    int lines[4] = {};
    for (int i = 0; i < 3; ++i) {
      data[i] = bits_ > 8 ? reinterpret_cast<const std::uint8_t*>(p.planes16[std::size_t(i)].data())
                          : p.planes8[std::size_t(i)].data();
      lines[i] = (i == 0 ? kW : kW / 2) * bytes;
    }
    std::uint8_t* out[4] = {output_.data(), nullptr, nullptr, nullptr};
    int stride[4] = {kW * (bits_ > 8 ? 8 : 4), 0, 0, 0};
    sws_scale(scaler_, data, lines, 0, kH, out, stride);
    benchmark::DoNotOptimize(output_.data());
  }

private:
  int bits_;
  SwsContext* scaler_ = nullptr;
  bool ok_ = false;
  std::vector<std::uint8_t> output_;
};

template <class F> double secondsPerCall(F&& call, int calls) {
  call();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i)
    call();
  return seconds(start) / calls;
}

// A conversion's rate beside libswscale's on the same planes (when it ran),
// with the processor time one conversion took on every thread together.
void reportConversion(benchmark::State& state, int threads, double ours, double swscale,
                      double cpu) {
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
  state.counters["Mpx_per_s"] = kW * kH / ours / 1e6;
  state.counters["process_cpu_ms"] = 1e3 * cpu;
  if (swscale > 0) {
    state.counters["swscale_Mpx_per_s"] = kW * kH / swscale / 1e6;
    state.counters["speedup_vs_swscale"] = swscale / ours;
  }
}

// range(0): bits; range(1): threads (0 all).
void BM_YuvToRgba(benchmark::State& state) {
  const int bits = int(state.range(0));
  const int threads = threadsOf(state, 1);
  Swscale anchor(bits, threads);
  const double swscale = anchor.ok() ? secondsPerCall([&] { anchor.step(); }, 5) : -1;
  core::setParallelThreadCount(threads);
  render::YuvConverter converter(context());
  const media::YuvPlanes& p = planes(bits);
  if (!converter.convert(p)) {
    state.SkipWithError("conversion refused the frame");
    return;
  }
  const auto start = Clock::now();
  const double cpu = processCpuSeconds();
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.convert(p));
  const double calls = double(state.iterations());
  reportConversion(state, threads, seconds(start) / calls, swscale,
                   (processCpuSeconds() - cpu) / calls);
}
BENCHMARK(BM_YuvToRgba)
    ->ArgsProduct({{8, 10}, {1, 0}})
    ->ArgNames({"bits", "threads"})
    ->Unit(benchmark::kMillisecond);

// The same planes converted straight into an image, the path playback takes
// (deep frames also become linear premultiplied half floats). range(2): the
// images kept alive beside the one being made. With none, each image is
// dropped at once and the next conversion writes the same storage, still in
// cache; playback keeps its decode-ahead window's images, so each of its
// conversions writes storage last written a window's frames before.
void BM_YuvToImage(benchmark::State& state) {
  const int bits = int(state.range(0));
  const int threads = threadsOf(state, 1);
  Swscale anchor(bits, threads);
  const double swscale = anchor.ok() ? secondsPerCall([&] { anchor.step(); }, 5) : -1;
  core::setParallelThreadCount(threads);
  const media::YuvPlanes& p = planes(bits);
  // Made before the clock starts, so no conversion is timed on fresh pages.
  std::vector<gfx::ImageRef> held(std::size_t(state.range(2)));
  for (gfx::ImageRef& image : held)
    image = render::yuvImage(p);
  if (!render::yuvImage(p)) {
    state.SkipWithError("conversion refused the frame");
    return;
  }
  std::size_t oldest = 0;
  const auto start = Clock::now();
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    gfx::ImageRef image = render::yuvImage(p);
    benchmark::DoNotOptimize(image.get());
    if (held.empty()) continue;
    held[oldest] = std::move(image);
    oldest = (oldest + 1) % held.size();
  }
  const double calls = double(state.iterations());
  reportConversion(state, threads, seconds(start) / calls, swscale,
                   (processCpuSeconds() - cpu) / calls);
  state.counters["images_held"] = double(held.size());
}
// Playback's ring: the decode-ahead window of 1080p RGBA 8888 frames.
const long kPlaybackRing = long(render::decodeWindow(std::size_t(kW) * kH * 4));
BENCHMARK(BM_YuvToImage)
    ->ArgsProduct({{8, 10}, {1, 0}, {0}})
    ->Args({8, 1, kPlaybackRing})
    ->Args({8, 0, kPlaybackRing})
    ->ArgNames({"bits", "threads", "ring"})
    ->Unit(benchmark::kMillisecond);

// A 1080p H.264 clip of drifting gradients, written once per run.
struct Clip {
  std::string folder = bench::tempFolder("footage");
  std::string path = folder + "/clip.mp4";
  bool ok = false;
  Clip() {
    media::VideoWriterSettings s;
    s.width = kW;
    s.height = kH;
    auto writer = media::createVideoWriter(path, s);
    if (!writer) return;
    std::vector<std::uint8_t> rgba(std::size_t(kW) * kH * 4);
    for (int k = 0; k < kClipFrames; ++k) {
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          std::uint8_t* p = &rgba[(std::size_t(y) * kW + std::size_t(x)) * 4];
          p[0] = std::uint8_t((x + 4 * k) * 200 / kW);
          p[1] = std::uint8_t(y * 180 / kH);
          p[2] = std::uint8_t(std::abs(x - 960 - 10 * k) < 200 ? 240 : 60);
          p[3] = 255;
        }
      if (!writer->writeFrame(rgba.data())) return;
    }
    ok = writer->finish();
  }
  ~Clip() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Clip& clip() {
  static Clip c;
  return c;
}

// FFmpeg alone: demux and decode every frame, threads as the reader sets them.

void BM_PlaybackThroughDecodeAhead(benchmark::State& state) {
  if (!clip().ok) {
    state.SkipWithError("no H.264 encoder for the clip");
    return;
  }
  media::setGpuPlanes(true);
  // As the renderer does: the 2D library's row work runs on the process pool.
  gfx::setRowRunner([](int count, const gfx::RowRange& body) {
    core::parallelForRows(count, [&](int y0, int y1) { body(y0, y1); });
  });
  // FFmpeg's decode and the media reader's own display reads of every frame
  // (opening included on both sides) take turns three times and the faster
  // run of each counts, so neither pays for first-use set-up alone.
  // The calling thread's own time (demuxing, handing packets over, taking
  // pictures out) is the per-frame path beside the decoder's threads.
  double ffmpeg = -1, ffmpegCpu = 0, reader = -1, readerCpu = 0;
  double ffmpegCaller = -1, readerCaller = -1;
  for (int run = 0; run < 3; ++run) {
    double cpuStart = processCpuSeconds();
    double callerStart = threadCpuSeconds();
    const double t = bench::ffmpegDecodeSeconds(
        clip().path, [](AVFrame* frame) { benchmark::DoNotOptimize(frame->data[0]); });
    const double caller = threadCpuSeconds() - callerStart;
    if (t > 0 && (ffmpeg < 0 || t < ffmpeg)) {
      ffmpeg = t;
      ffmpegCpu = processCpuSeconds() - cpuStart;
    }
    if (t > 0 && (ffmpegCaller < 0 || caller < ffmpegCaller)) ffmpegCaller = caller;
    cpuStart = processCpuSeconds();
    callerStart = threadCpuSeconds();
    const auto start = Clock::now();
    auto r = media::openVideo(clip().path);
    if (!r) continue;
    media::VideoFrame frame;
    for (int k = 0; k < kClipFrames; ++k) {
      r->readForDisplay(k, frame);
      benchmark::DoNotOptimize(frame.planes.get());
    }
    frame = {};
    r.reset();
    const double read = seconds(start);
    const double reading = threadCpuSeconds() - callerStart;
    if (reader < 0 || read < reader) {
      reader = read;
      readerCpu = processCpuSeconds() - cpuStart;
    }
    if (readerCaller < 0 || reading < readerCaller) readerCaller = reading;
  }
  if (reader > 0) {
    state.counters["reader_fps"] = kClipFrames / reader;
    state.counters["reader_cpu_ms_per_frame"] = 1e3 * readerCpu / kClipFrames;
    state.counters["reader_caller_cpu_ms_per_frame"] = 1e3 * readerCaller / kClipFrames;
    if (ffmpeg > 0) state.counters["reader_ratio_vs_ffmpeg"] = ffmpeg / reader;
  }
  if (ffmpeg > 0)
    state.counters["ffmpeg_caller_cpu_ms_per_frame"] = 1e3 * ffmpegCaller / kClipFrames;
  // Upload and conversion of one decoded frame into an image, for reference.
  {
    render::FootageFrames frames(context());
    auto r = media::openVideo(clip().path);
    media::VideoFrame frame;
    if (r && r->readForDisplay(0, frame))
      state.counters["upload_ms"] =
          1e3 * secondsPerCall([&] { benchmark::DoNotOptimize(frames.frameImage(frame)); }, 10);
  }
  // As the anchor: the faster of the playbacks counts, so neither side is
  // timed with first-use set-up (fresh pages for the frames held ahead).
  // The first playback is also reported: it makes the storage of every frame
  // it holds (unless rows run before it left some), as a session's first
  // playback does.
  double best = -1, bestCpu = 0, first = -1, firstCpu = 0;
  render::PrefetchStats stats;
  for (auto _ : state) {
    render::FootageFrames frames(context());
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    for (int k = 0; k < kClipFrames; ++k)
      benchmark::DoNotOptimize(frames.videoFrame(clip().path, k, true, {1, 0, -1}));
    const double t = seconds(start);
    if (first < 0) {
      first = t;
      firstCpu = processCpuSeconds() - cpuStart;
    }
    if (best < 0 || t < best) {
      best = t;
      bestCpu = processCpuSeconds() - cpuStart;
      stats = frames.prefetch().stats();
    }
  }
  // Processor time of every thread a frame, which the machine's load does
  // not change as it changes frames a second.
  state.counters["cpu_ms_per_frame"] = 1e3 * bestCpu / kClipFrames;
  state.counters["first_cpu_ms_per_frame"] = 1e3 * firstCpu / kClipFrames;
  state.counters["first_fps"] = kClipFrames / first;
  if (ffmpeg > 0) state.counters["ffmpeg_cpu_ms_per_frame"] = 1e3 * ffmpegCpu / kClipFrames;
  state.counters["worker_hits"] = double(stats.hits);
  state.counters["worker_misses"] = double(stats.misses);
  const double ours = kClipFrames / best;
  state.counters["fps"] = ours;
  if (ffmpeg > 0) {
    state.counters["ffmpeg_fps"] = kClipFrames / ffmpeg;
    state.counters["ratio_vs_ffmpeg"] = ours / (kClipFrames / ffmpeg);
  }
}
BENCHMARK(BM_PlaybackThroughDecodeAhead)->Unit(benchmark::kMillisecond)->Iterations(2);

// A 1080p H.264 transport stream with 2 B-frames and 30-frame groups, made
// with FFmpeg's own muxer: drifting gradients with some grain, so pictures
// are of a realistic size.
constexpr int kTsFrames = 150;
constexpr int kTsGroup = 30;

struct TransportClip {
  std::string folder = bench::tempFolder("footage-ts");
  std::string path = folder + "/clip.ts";
  bool ok = false;

  TransportClip() { ok = write(); }
  ~TransportClip() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  bool write() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVFormatContext* out = nullptr;
    if (!codec || avformat_alloc_output_context2(&out, nullptr, "mpegts", path.c_str()) < 0)
      return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = kW;
    enc->height = kH;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 30};
    enc->framerate = {30, 1};
    enc->gop_size = kTsGroup;
    enc->max_b_frames = 2;
    enc->bit_rate = 12'000'000;
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(enc->priv_data, "x264-params", "keyint=30:min-keyint=30:scenecut=0", 0);
    bool good = avcodec_open2(enc, codec, nullptr) >= 0 &&
                avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    stream->time_base = enc->time_base;
    good = good && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
           avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = kW;
    frame->height = kH;
    good = good && av_frame_get_buffer(frame, 0) >= 0;
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&] {
      while (avcodec_receive_packet(enc, packet) >= 0) {
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        good = good && av_interleaved_write_frame(out, packet) >= 0;
      }
    };
    for (int k = 0; k < kTsFrames && good; ++k) {
      av_frame_make_writable(frame);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const unsigned grain =
              (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(k) * 83492791u) >> 9 &
              15u;
          frame->data[0][y * frame->linesize[0] + x] =
              std::uint8_t(16 + (x + 6 * k) % 200 + int(grain));
        }
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < kH / 2; ++y)
          for (int x = 0; x < kW / 2; ++x)
            frame->data[p][y * frame->linesize[p] + x] = std::uint8_t(96 + (y + p * k) % 64);
      frame->pts = k;
      good = good && avcodec_send_frame(enc, frame) >= 0;
      drain();
    }
    avcodec_send_frame(enc, nullptr);
    drain();
    good = good && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return good;
  }
};

TransportClip& transportClip() {
  static TransportClip c;
  return c;
}

// FFmpeg alone on the clip: its packets demuxed once into memory, then
// decoded with the reader's decoder settings.
class FFmpegFromKeyFrames {
public:
  explicit FFmpegFromKeyFrames(const std::string& path) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(format_, nullptr);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0) return;
    const AVStream* st = format_->streams[stream_];
    timeBase_ = av_q2d(st->time_base);
    start_ = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    decoder_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder_, st->codecpar);
    decoder_->thread_count = 0;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) return;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format_, packet) >= 0) {
      if (packet->stream_index == stream_) packets_.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    frame_ = av_frame_alloc();
    ok_ = !packets_.empty();
  }
  ~FFmpegFromKeyFrames() {
    for (AVPacket*& p : packets_)
      av_packet_free(&p);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }
  bool ok() const { return ok_; }

  // Decodes from the key frame at or before frame n until picture n comes out.
  bool decodeFromKeyFrame(int n) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < packets_.size(); ++i)
      if ((packets_[i]->flags & AV_PKT_FLAG_KEY) && number(packets_[i]->pts) <= n) from = i;
    avcodec_flush_buffers(decoder_);
    for (std::size_t i = from; i <= packets_.size(); ++i) {
      avcodec_send_packet(decoder_, i < packets_.size() ? packets_[i] : nullptr);
      while (avcodec_receive_frame(decoder_, frame_) >= 0) {
        const bool found = number(frame_->best_effort_timestamp) == n;
        benchmark::DoNotOptimize(frame_->data[0]);
        av_frame_unref(frame_);
        if (found) return true;
      }
    }
    return false;
  }

private:
  int number(std::int64_t t) const {
    return int(std::floor(double(t - start_) * timeBase_ * 30.0 + 0.5));
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<AVPacket*> packets_;
  int stream_ = -1;
  double timeBase_ = 0;
  std::int64_t start_ = 0;
  bool ok_ = false;
};

// Frame numbers in a fixed shuffled order, 48 of the clip's.
std::vector<int> randomOrder() {
  std::vector<int> order;
  std::uint32_t s = 2024;
  while (order.size() < 48) {
    s = s * 1664525u + 1013904223u;
    order.push_back(int((s >> 8) % kTsFrames));
  }
  return order;
}

void BM_TransportStreamReads(benchmark::State& state) {
  if (!transportClip().ok) {
    state.SkipWithError("no H.264 encoder or transport stream muxer for the clip");
    return;
  }
  media::setGpuPlanes(true);
  const std::string& path = transportClip().path;
  const std::vector<int> order = randomOrder();
  FFmpegFromKeyFrames anchor(path);
  if (!anchor.ok()) {
    state.SkipWithError("FFmpeg cannot read the clip");
    return;
  }
  // Each side runs once an iteration, in turn with the other; over several
  // iterations each side's fastest run counts. One iteration is a few tens
  // of seconds, so the report's repeated runs supply the repeats.
  double ffSequential = -1, ffRandom = -1, ourSequential = -1, ourRandom = -1;
  const auto keepFastest = [](double& best, double t) {
    if (t > 0 && (best < 0 || t < best)) best = t;
  };
  bool correct = true;
  for (auto _ : state) {
    keepFastest(ffSequential, bench::ffmpegDecodeSeconds(path, [](AVFrame* frame) {
                  benchmark::DoNotOptimize(frame->data[0]);
                }));
    auto start = Clock::now();
    for (const int n : order)
      correct = anchor.decodeFromKeyFrame(n) && correct;
    keepFastest(ffRandom, seconds(start));

    start = Clock::now();
    auto reader = media::openVideo(path);
    media::VideoFrame frame;
    for (int k = 0; reader && k < kTsFrames; ++k)
      correct = reader->readForDisplay(k, frame) && correct;
    keepFastest(ourSequential, seconds(start));
    reader = media::openVideo(path);
    start = Clock::now();
    for (const int n : order)
      correct = reader && reader->readForDisplay(n, frame) && correct;
    keepFastest(ourRandom, seconds(start));
  }
  if (!correct) state.SkipWithError("a read failed");
  state.counters["sequential_fps"] = kTsFrames / ourSequential;
  state.counters["ffmpeg_sequential_fps"] = kTsFrames / ffSequential;
  state.counters["sequential_ratio_vs_ffmpeg"] = ourSequential / ffSequential;
  state.counters["random_ms_per_read"] = 1e3 * ourRandom / double(order.size());
  state.counters["ffmpeg_random_ms_per_read"] = 1e3 * ffRandom / double(order.size());
  state.counters["random_ratio_vs_ffmpeg"] = ourRandom / ffRandom;
}
BENCHMARK(BM_TransportStreamReads)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two 1080p frames: a soft disc on a gradient, moved by (12, 5) pixels.
float4 pairTexel(int x, int y, int frame) {
  const float cx = 900.0f + 12.0f * float(frame), cy = 520.0f + 5.0f * float(frame);
  const float d = std::hypot(float(x) - cx, float(y) - cy);
  const float disc = std::exp(-d * d / (2 * 120.0f * 120.0f));
  return {0.1f + 0.6f * disc, 0.2f + 0.3f * float(x) / kW, 0.3f + 0.4f * disc * float(y) / kH,
          1.0f};
}

// minterpolate (mci) doubling 30 to 60 frames a second over the same pair,
// as planar YUV. The filter needs a few frames of look-ahead, so the pair is
// fed back and forth (each interval holds the same motion); seconds per
// in-between frame, over all the filter's work.
double minterpolateSeconds() {
  AVFilterGraph* graph = avfilter_graph_alloc();
  AVFilterContext *src = nullptr, *mi = nullptr, *sink = nullptr;
  const std::string args = "video_size=1920x1080:pix_fmt=" + std::to_string(AV_PIX_FMT_YUV420P) +
                           ":time_base=1/30:frame_rate=30/1:pixel_aspect=1/1";
  bool ok = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                         nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&mi, avfilter_get_by_name("minterpolate"), "mi",
                                         "fps=60:mi_mode=mci", nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph) >= 0 &&
            avfilter_link(src, 0, mi, 0) >= 0 && avfilter_link(mi, 0, sink, 0) >= 0 &&
            avfilter_graph_config(graph, nullptr) >= 0;
  double result = -1;
  if (ok) {
    std::vector<AVFrame*> pair;
    for (int f = 0; f < 2; ++f) {
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = kW;
      frame->height = kH;
      if (av_frame_get_buffer(frame, 0) < 0) return -1;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const float4 c = pairTexel(x, y, f);
          frame->data[0][y * frame->linesize[0] + x] =
              std::uint8_t(16 + 219 * (0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z));
          if (x % 2 == 0 && y % 2 == 0) {
            frame->data[1][(y / 2) * frame->linesize[1] + x / 2] =
                std::uint8_t(128 + 60 * (c.z - c.y));
            frame->data[2][(y / 2) * frame->linesize[2] + x / 2] =
                std::uint8_t(128 + 60 * (c.x - c.y));
          }
        }
      pair.push_back(frame);
    }
    AVFrame* out = av_frame_alloc();
    const auto start = Clock::now();
    int inBetween = 0;
    bool fed = true;
    for (int k = 0; k < 8 && fed; ++k) {
      pair[std::size_t(k % 2)]->pts = k;
      fed = av_buffersrc_add_frame_flags(src, pair[std::size_t(k % 2)],
                                         AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
    }
    fed = fed && av_buffersrc_add_frame_flags(src, nullptr, 0) >= 0;
    while (fed && av_buffersink_get_frame(sink, out) >= 0) {
      if (out->pts % 2 != 0) ++inBetween; // frames at the source times are copies
      av_frame_unref(out);
    }
    if (inBetween > 0) result = seconds(start) / inBetween;
    av_frame_free(&out);
    for (AVFrame* frame : pair)
      av_frame_free(&frame);
  }
  avfilter_graph_free(&graph);
  return result;
}

void BM_OpticalFlowInBetween(benchmark::State& state) {
  const double anchor = minterpolateSeconds();
  const int threads = threadsOf(state, 0);
  core::setParallelThreadCount(threads);
  wgpu::Texture a = context().makeTexture(kW, kH, "a"), b = context().makeTexture(kW, kH, "b");
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      a.row<float4>(y)[x] = pairTexel(x, y, 0);
      b.row<float4>(y)[x] = pairTexel(x, y, 1);
    }
  const wgpu::Texture out = context().makeTexture(kW, kH, "out");
  render::OpticalFlow flow(context());
  flow.interpolate(a, b, 0.5f, out);
  const auto start = Clock::now();
  for (auto _ : state)
    flow.interpolate(a, b, 0.5f, out);
  const double ours = seconds(start) / double(state.iterations());
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
  state.counters["ms"] = ours * 1e3;
  if (anchor > 0) {
    state.counters["minterpolate_ms"] = anchor * 1e3;
    state.counters["speedup_vs_minterpolate"] = anchor / ours;
  }
}
BENCHMARK(BM_OpticalFlowInBetween)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);

void BM_GradeKernel(benchmark::State& state) {
  const auto grade = effects::makeGrade(context());
  core::SceneEffect e;
  e.params = {{"grade.input", std::string("slog3-sgamut3cine")},
              {"grade.exposure", 0.5},
              {"grade.saturation", 1.2},
              {"grade.liftM", 0.05}};
  const wgpu::Texture source = context().makeTexture(kW, kH, "source");
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      source.row<float4>(y)[x] = pairTexel(x, y, 0);
  const wgpu::Texture out = context().makeTexture(kW, kH, "out");
  const auto run = [&] {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    grade->encode(encoder, e, 1.0, source, out, {});
    context().queue().submit(encoder.finish());
  };
  run();
  for (auto _ : state)
    run();
  state.counters["Mpx_per_s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GradeKernel)->Unit(benchmark::kMillisecond);

} // namespace
