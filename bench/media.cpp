// Media in and out at 1080p, each side by side with FFmpeg alone on the same
// input in the same run: decoding an H.264 clip to RGBA8 and to YUV planes
// (frames a second and the ratio of times), and encoding RGBA frames through
// the writer against libx264 alone with the same settings on the same
// frames, already in the encoder's pixel format. The writer's RGBA → YUV
// conversion alone is measured in bands over the pool against one piece.
// Decoding is also timed beside two threads converting each frame into an
// image, as playback does, for FFmpeg's own loop (several decoding thread
// counts) and for the reader, against FFmpeg's loop alone.
#include <benchmark/benchmark.h>

#include "ffmpeg_codec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "core/base/thread_pool.h"
#include "media/rgb_to_yuv.h"
#include "media/video.h"
#include "media/writer.h"
#include "render/footage/footage_frames.h"

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kClipFrames = 48;
constexpr int kEncodeFrames = 24;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor time of every thread of the process, in seconds: on a busy
// machine it is steadier than the time on the clock.
double processCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The fastest pass of each side: other work on the machine only slows a
// pass down, so the minimum is the figure least disturbed by it.
struct Cost {
  double wall = 1e30;
  double cpu = 1e30;

  template <typename Pass> void measure(Pass pass) {
    const double cpuBefore = processCpu();
    const auto start = Clock::now();
    pass();
    wall = std::min(wall, seconds(start));
    cpu = std::min(cpu, processCpu() - cpuBefore);
  }
};

// Runs both sides each iteration, alternating which goes first so neither
// always finds warm caches, and reports frames a second and the ratios.
template <typename Ours, typename Theirs>
void sideBySide(benchmark::State& state, int frames, const char* ourName, const char* theirName,
                Ours ours, Theirs theirs) {
  Cost our, their;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) our.measure(ours);
    their.measure(theirs);
    if (!oursFirst) our.measure(ours);
    oursFirst = !oursFirst;
  }
  state.counters[ourName] = frames / our.wall;
  state.counters[theirName] = frames / their.wall;
  state.counters["ratio"] = our.wall / their.wall;
  state.counters["cpu_ratio"] = our.cpu / their.cpu;
}

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h;
}

// Camera-like content: a fine texture drifting by (6, 2) pixels a frame over
// a gradient, with a bright block crossing it, so frames differ the way
// footage does and the encoder has real work.
void paint(int k, std::vector<std::uint8_t>& rgba) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const auto grain = static_cast<int>(hash(static_cast<std::uint32_t>(x + 6 * k) / 3,
                                               static_cast<std::uint32_t>(y + 2 * k) / 3) &
                                          63);
      const bool block = std::abs(x - (200 + 20 * k)) < 150 && std::abs(y - 540) < 150;
      p[0] = static_cast<std::uint8_t>(x * 180 / kWidth + grain);
      p[1] = static_cast<std::uint8_t>(y * 180 / kHeight + grain);
      p[2] = block ? 250 : static_cast<std::uint8_t>(90 + grain);
      p[3] = 255;
    }
}

struct Fixture {
  std::string folder = bench::tempFolder("media");
  std::string clip = folder + "/clip.mp4";
  std::vector<std::vector<std::uint8_t>> frames;

  Fixture() {
    media::VideoWriterSettings s;
    s.width = kWidth;
    s.height = kHeight;
    std::string error;
    auto writer = media::createVideoWriter(clip, s, &error);
    if (!writer) throw std::runtime_error("cannot make the benchmark clip: " + error);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int k = 0; k < kClipFrames; ++k) {
      paint(k, rgba);
      writer->writeFrame(rgba.data());
      if (k < kEncodeFrames) frames.push_back(rgba);
    }
    writer->finish();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A clip light to decode, as playback's benchmark plays: 120 frames of
// drifting gradients with a bright band, where converting a frame takes
// about a quarter of the processor time decoding it does.
struct LightClip {
  std::string folder = bench::tempFolder("media-light");
  std::string path = folder + "/light.mp4";
  static constexpr int kFrames = 120;

  LightClip() {
    media::VideoWriterSettings s;
    s.width = kWidth;
    s.height = kHeight;
    std::string error;
    auto writer = media::createVideoWriter(path, s, &error);
    if (!writer) throw std::runtime_error("cannot make the benchmark clip: " + error);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int k = 0; k < kFrames; ++k) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
          p[0] = static_cast<std::uint8_t>((x + 4 * k) * 200 / kWidth);
          p[1] = static_cast<std::uint8_t>(y * 180 / kHeight);
          p[2] = static_cast<std::uint8_t>(std::abs(x - 960 - 10 * k) < 200 ? 240 : 60);
          p[3] = 255;
        }
      writer->writeFrame(rgba.data());
    }
    writer->finish();
  }
  ~LightClip() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

LightClip& lightClip() {
  static LightClip c;
  return c;
}

// FFmpeg alone: demux, decode with the same threading and, for RGBA, scale
// with the same scaler settings as the reader.
double ffmpegDecode(const std::string& path, bool toRgba) {
  SwsContext* scaler = nullptr;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const double t = bench::ffmpegDecodeSeconds(path, [&](AVFrame* frame) {
    if (toRgba) {
      scaler = sws_getCachedContext(
          scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
          frame->width, frame->height, AV_PIX_FMT_RGBA,
          SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
      sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0,
                               sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
      std::uint8_t* out[4] = {rgba.data(), nullptr, nullptr, nullptr};
      int stride[4] = {kWidth * 4, 0, 0, 0};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, stride);
    }
    benchmark::DoNotOptimize(frame->data[0]);
  });
  sws_freeContext(scaler);
  return t;
}

// Decoded frames converted into images on two threads of their own while
// decoding goes on, as playback's decode-ahead does, with at most a window
// of frames waiting; the images are dropped at once.
class BesideConversion {
public:
  BesideConversion() {
    for (auto& t : threads_)
      t = std::thread([this] { run(); });
  }
  ~BesideConversion() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_)
      t.join();
  }
  BesideConversion(const BesideConversion&) = delete;
  BesideConversion& operator=(const BesideConversion&) = delete;

  void push(media::VideoFrame frame) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kWindow; });
    queue_.push_back(std::move(frame));
    changed_.notify_all();
  }
  // Returns once every frame pushed is converted.
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  }

private:
  static constexpr std::size_t kWindow = 30;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      media::VideoFrame frame = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      changed_.notify_all();
      lock.unlock();
      core::runOnThisThreadAlone([&] {
        benchmark::DoNotOptimize(render::decodedFrameImage(frame, render::YuvFilter{}).get());
      });
      frame = {};
      lock.lock();
      --busy_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<media::VideoFrame> queue_;
  int busy_ = 0;
  bool stop_ = false;
  std::thread threads_[2];
};

// FFmpeg's own loop with `threads` decoding threads (0: its automatic
// count), each picture handed in place to the conversion threads.
double ffmpegDecodeBeside(const std::string& path, int threads) {
  const auto start = Clock::now();
  BesideConversion conversion;
  const auto handOver = [&](AVFrame* frame) {
    AVFrame* held = av_frame_clone(frame);
    if (!held) return;
    auto planes = std::make_shared<media::YuvPlanes>();
    planes->width = held->width;
    planes->height = held->height;
    for (int i = 0; i < 3; ++i) {
      planes->shared[i] = held->data[i];
      planes->sharedPitch[i] = static_cast<std::size_t>(held->linesize[i]);
    }
    planes->keeper = std::shared_ptr<AVFrame>(held, [](AVFrame* f) { av_frame_free(&f); });
    conversion.push(media::VideoFrame{held->width, held->height, {}, {}, std::move(planes)});
  };
  if (bench::ffmpegDecodeSeconds(path, handOver, threads) < 0) return -1;
  conversion.finish();
  return seconds(start);
}

// The reader's display reads of every frame, handed to the conversion threads.
double readerDecodeBeside(const std::string& path, int frames) {
  const auto start = Clock::now();
  BesideConversion conversion;
  auto reader = media::openVideo(path, true, nullptr);
  for (int k = 0; reader && k < frames; ++k) {
    media::VideoFrame frame;
    if (reader->readForDisplay(k, frame)) conversion.push(std::move(frame));
  }
  reader.reset();
  conversion.finish();
  return seconds(start);
}

// The decoder beside two threads converting its frames, as in playback:
// FFmpeg's loop with range(0) decoding threads against the same loop with
// its automatic count, the reader (automatic count) in the same conditions,
// and FFmpeg's loop alone (automatic count, nothing converted), the rate
// playback aims at. Passes take turns; the fastest of each counts.
void BM_DecodeBesideConversion(benchmark::State& state) {
  const LightClip& clip = lightClip();
  const int threads = static_cast<int>(state.range(0));
  media::setGpuPlanes(true);
  Cost alone, automatic, chosen, reader;
  const std::function<void()> passes[] = {
      [&] { alone.measure([&] { bench::ffmpegDecodeSeconds(clip.path); }); },
      [&] { automatic.measure([&] { ffmpegDecodeBeside(clip.path, 0); }); },
      [&] { chosen.measure([&] { ffmpegDecodeBeside(clip.path, threads); }); },
      [&] { reader.measure([&] { readerDecodeBeside(clip.path, clip.kFrames); }); },
  };
  std::size_t turn = 0;
  for (auto _ : state) {
    // Each side goes first in turn, so none always finds warm caches.
    for (std::size_t i = 0; i < std::size(passes); ++i)
      passes[(turn + i) % std::size(passes)]();
    ++turn;
  }
  const double frames = clip.kFrames;
  state.counters["threads"] = threads;
  state.counters["ffmpeg_alone_fps"] = frames / alone.wall;
  state.counters["ffmpeg_auto_fps"] = frames / automatic.wall;
  state.counters["ffmpeg_threads_fps"] = frames / chosen.wall;
  state.counters["reader_fps"] = frames / reader.wall;
  state.counters["threads_ratio_vs_auto"] = automatic.wall / chosen.wall;
  state.counters["reader_ratio_vs_auto"] = automatic.wall / reader.wall;
  state.counters["auto_ratio_vs_alone"] = alone.wall / automatic.wall;
  state.counters["reader_ratio_vs_alone"] = alone.wall / reader.wall;
  state.counters["ffmpeg_alone_cpu_ms_per_frame"] = 1e3 * alone.cpu / frames;
  state.counters["ffmpeg_auto_cpu_ms_per_frame"] = 1e3 * automatic.cpu / frames;
  state.counters["reader_cpu_ms_per_frame"] = 1e3 * reader.cpu / frames;
}

double readerDecode(const std::string& path, bool toRgba) {
  const auto start = Clock::now();
  auto reader = media::openVideo(path, true, nullptr);
  media::VideoFrame frame;
  for (int k = 0; k < kClipFrames; ++k) {
    if (toRgba)
      reader->read(k, frame);
    else
      reader->readForDisplay(k, frame);
    benchmark::DoNotOptimize(frame.width);
  }
  return seconds(start);
}

void decodeSideBySide(benchmark::State& state, bool toRgba) {
  const Fixture& f = fixture();
  sideBySide(
      state, kClipFrames, "reader_fps", "ffmpeg_fps", [&] { readerDecode(f.clip, toRgba); },
      [&] { ffmpegDecode(f.clip, toRgba); });
}

void BM_DecodeH264ToRgba8(benchmark::State& state) {
  decodeSideBySide(state, true);
}
void BM_DecodeH264ToYuvPlanes(benchmark::State& state) {
  decodeSideBySide(state, false);
}

double writerEncode(const Fixture& f) {
  const auto start = Clock::now();
  media::VideoWriterSettings s;
  s.width = kWidth;
  s.height = kHeight;
  auto writer = media::createVideoWriter(f.folder + "/encoded.mp4", s);
  for (const auto& rgba : f.frames)
    writer->writeFrame(rgba.data());
  writer->finish();
  return seconds(start);
}

// libx264 alone with the writer's settings, on the same pictures converted
// beforehand into the encoder's pixel format.
double x264Encode(const std::vector<AVFrame*>& pictures) {
  media::VideoWriterSettings s;
  s.width = kWidth;
  s.height = kHeight;
  return bench::x264EncodeSeconds(pictures, int(pictures.size()), 30, 15,
                                  media::estimatedBitRate(s));
}

void BM_EncodeH264(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<AVFrame*> pictures =
      bench::nv12Frames(f.frames, kWidth, kHeight, SWS_BICUBIC | SWS_ACCURATE_RND);
  sideBySide(
      state, kEncodeFrames, "writer_fps", "x264_fps", [&] { writerEncode(f); },
      [&] { x264Encode(pictures); });
  for (AVFrame* p : pictures)
    av_frame_free(&p);
}

// The writer's conversion of 1080p RGBA to yuv420p (what libx264 takes),
// banded over the pool against the same scaler settings in one piece.
void BM_ConvertRgbaToYuv420(benchmark::State& state) {
  const Fixture& f = fixture();
  media::detail::RgbToYuv convert;
  if (!convert.init(kWidth, kHeight, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P)) {
    state.SkipWithError("no scaler");
    return;
  }
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_YUV420P;
  out->width = kWidth;
  out->height = kHeight;
  av_frame_get_buffer(out, 0);
  auto pass = [&](int bands) {
    for (const auto& rgba : f.frames)
      convert.convert(rgba.data(), kWidth * 4, out->data, out->linesize, bands);
  };
  sideBySide(
      state, static_cast<int>(f.frames.size()), "banded_fps", "one_piece_fps", [&] { pass(0); },
      [&] { pass(1); });
  state.counters["threads"] = core::parallelThreadCount();
  av_frame_free(&out);
}

} // namespace

BENCHMARK(BM_DecodeH264ToRgba8)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_DecodeH264ToYuvPlanes)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_DecodeBesideConversion)
    ->Arg(6)
    ->Arg(7)
    ->Arg(8)
    ->Arg(12)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_EncodeH264)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ConvertRgbaToYuv420)->Unit(benchmark::kMillisecond)->Iterations(10);
