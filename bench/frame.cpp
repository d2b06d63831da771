// The renderer drawing frames at 1920×1080. The ten-layer composition (two
// texts, an H.264 video, solids and shapes, Gaussian Blurs of 10 and 25,
// three Glows, Normal/Add/Screen) is timed warm on eight threads ("ms")
// and on one ("one_thread_ms") in turn within each iteration, with a
// memcpy of a frame-sized float picture as the anchor ("x_memcpy", and the
// bandwidth it reached); "speedup" is one thread's time over eight's, and
// "cores_used" the processor time the eight-thread draws got over their
// wall time (on a shared machine less than eight: the speed-up's bound; it
// counts the pool threads' short spins between passes as well). A stream
// through memory well beyond the last-level cache runs on eight threads and
// on one in the same iterations: "bandwidth_speedup" is its one-thread time
// over its eight-thread time, the bound of the passes that memory limits. Its
// first frame (which fills the pools and decodes the video) is timed apart.
// "peak_MiB" is the process's peak resident memory over the first frame
// and two warm ones of its first run; "before_MiB" what was resident as the
// first began (libraries, fonts; the clip is written by a child process).
// The video's decode-ahead may hold up to about 256 MiB of frames by design:
// "ahead_at_peak_MiB" is what it held at the highest reading of the
// resident set (read every quarter millisecond over those frames), and
// "frame_peak_MiB" that reading less it, what the frame's own work holds.
#include "anchored_loop.h"
#include "core/base/memory_reuse.h"
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gfx/blend_rows.h"
#include "gfx/pixel_pool.h"
#include "gpu/image_pool.h"
#include "idle_memory.h"
#include "render/frame/renderer.h"
#include "ten_layer_comp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

using bench::tenlayer::solid;
using bench::tenlayer::withEffect;

// A size from /proc/self/status in bytes ("VmHWM:" the peak resident set
// since the last reset, "VmRSS:" the resident set now); 0 when the kernel
// does not say.
std::size_t statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  return 0;
}

// Processor time of the whole process, every thread's, in seconds.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Minor page faults the whole process took so far: each is a page touched
// for the first time (or again after it went back to the system).
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Starts the peak over from what is resident now.
void resetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The resident set now, from /proc/self/statm (cheaper to read than the
// status file, so it can be read often); 0 when the kernel does not say.
std::size_t statmResident() {
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * page;
}

// Reads the resident set every quarter millisecond on a thread of its own
// and, at the highest reading, what `probe` then said (the bytes the
// decode-ahead held): what the frame itself holds at its peak is the peak
// less that.
class PeakProbe {
public:
  explicit PeakProbe(std::function<std::size_t()> probe)
      : probe_(std::move(probe)), thread_([this] { run(); }) {}
  ~PeakProbe() { stop(); }
  PeakProbe(const PeakProbe&) = delete;
  PeakProbe& operator=(const PeakProbe&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t peak() const { return peak_; }
  std::size_t probedAtPeak() const { return atPeak_; }

private:
  void run() {
    while (!stop_) {
      // The probe is read before and after the resident set: a frame taken
      // or decoded between them could otherwise be counted on one side only.
      const std::size_t before = probe_();
      const std::size_t resident = statmResident();
      const std::size_t after = probe_();
      if (resident > peak_) {
        peak_ = resident;
        atPeak_ = std::min(before, after);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  }

  std::function<std::size_t()> probe_;
  std::atomic<bool> stop_{false};
  std::size_t peak_ = 0;
  std::size_t atPeak_ = 0;
  std::thread thread_;
};

// The peak resident set over a benchmark's first frames, what the
// decode-ahead held at the highest reading of it, and what was resident as
// they began, in bytes.
struct Resident {
  double peak = 0;
  double ahead = 0;
  double before = 0;
};

// A stream through memory well beyond the last-level cache: the frame's own
// Normal blend row (its widest form) run in place over a float picture of
// 128 MiB with a half-transparent one of the same size, as a composite onto
// the frame reads two pictures and writes one back, in blocks spread over
// the pool's threads. Its speed-up is the machine's bound for the passes
// whose speed is the memory's.
class MemoryStream {
public:
  static constexpr std::size_t kPixels = std::size_t(8) << 20;
  static constexpr int kBlockPixels = 16 << 10;

  MemoryStream() : from_(kPixels * 4, 0.25f), to_(kPixels * 4, 0.0f) {
    for (std::size_t i = 3; i < from_.size(); i += 4)
      from_[i] = 0.5f;
  }

  // Bytes one pass moves: both pictures read, one written.
  static constexpr double bytesPerPass() { return 3.0 * double(kPixels) * 4 * sizeof(float); }

  // One pass on `threads` threads; the pool keeps that count afterwards.
  void pass(int threads) {
    core::setParallelThreadCount(threads);
    const float normal[] = {0.0f};
    const float* from = from_.data();
    float* to = to_.data();
    core::parallelFor(std::int64_t(kPixels / kBlockPixels), 1,
                      [&](std::int64_t b0, std::int64_t b1) {
                        for (std::int64_t b = b0; b < b1; ++b) {
                          const std::size_t at = std::size_t(b) * kBlockPixels * 4;
                          gfx::rows::blendModes(normal, from + at, to + at, to + at, kBlockPixels);
                        }
                      });
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }

private:
  std::vector<float> from_, to_;
};

// Threads of the "all threads" side: the machine's, or state.range(0) when set.
int allThreads(const benchmark::State& state) {
  if (state.range(0) > 0) return int(state.range(0));
  core::setParallelThreadCount(0);
  return core::parallelThreadCount();
}

void BM_RenderTenLayerFrame(benchmark::State& state) {
  effects::installCatalogue();
  const int threads = allThreads(state);
  const core::SceneFrame frame = bench::tenLayerComposition();
  if (!bench::tenLayerClipWritten()) state.SetLabel("no H.264 encoder: the video layer is empty");
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  render::View view;
  view.width = kW;
  view.height = kH;
  core::setParallelThreadCount(threads);
  render::Renderer renderer(*context);
  // An earlier run of this benchmark leaves its renderer's idle pools:
  // handed back first. The clip was written by a child process.
  bench::handBackIdleMemory();
  resetPeakResident();
  const double residentBefore = double(statusBytes("VmRSS:"));
  PeakProbe probe([&footage = renderer.footage()] { return footage.aheadBytes(); });
  // The first frame fills the pools (buffers, work textures, effect state)
  // and decodes the video; the rate that matters is the frames after it.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(renderer.render(frame, view).image);
  state.counters["first_frame_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The peak is read before the timed loop, whose memcpy buffers are the
  // benchmark's own: the cold frame and two warm ones.
  for (int warm = 0; warm < 2; ++warm)
    benchmark::DoNotOptimize(renderer.render(frame, view).image);
  probe.stop();
  // What the process held before is counted once, from the process's first
  // run, when nothing an earlier renderer kept is resident yet: later runs
  // report the same figures.
  static const Resident clean{double(statusBytes("VmHWM:")), double(probe.probedAtPeak()),
                              residentBefore};
  static const double sampledPeak = double(probe.peak());
  const auto draw = [&](int count) {
    return [&, count] {
      core::setParallelThreadCount(count);
      benchmark::DoNotOptimize(renderer.render(frame, view).image);
    };
  };
  // The processor time the process got while drawing on all threads: on a
  // shared machine the threads get fewer cores than they are.
  double allThreadsCpu = 0;
  long faults = 0, oneFaults = 0;
  const auto drawCounted = [&, all = draw(threads)] {
    const double before = processCpuSeconds();
    const long faultsBefore = minorFaults();
    all();
    faults += minorFaults() - faultsBefore;
    allThreadsCpu += processCpuSeconds() - before;
  };
  // The timed frame follows another frame on all threads, as frames follow
  // one another in playback. The frame before it comes right after the
  // one-thread frame, when the workers have slept for its whole length: on
  // a virtual machine, cores woken after such a pause are slow to come back,
  // which is no cost of the frame's own. It is timed apart (after_idle_ms).
  double afterIdle = 0;
  const auto drawAfterIdle = [&, all = draw(threads)] {
    const auto t0 = std::chrono::steady_clock::now();
    all();
    afterIdle += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The memory stream on all threads runs right after the frame on all
  // threads, while the workers are awake, then on one thread; both come
  // before the one-thread frame, so the workers sleep no longer before the
  // next frame on all threads than they did without them.
  MemoryStream stream;
  const benchkit::AnchorsTimes times =
      benchkit::runAgainstAnchors(state, std::size_t(kW) * kH * 16, drawCounted,
                                  {[&] { stream.pass(threads); }, [&] { stream.pass(1); },
                                   [&, one = draw(1)] {
                                     const long faultsBefore = minorFaults();
                                     one();
                                     oneFaults += minorFaults() - faultsBefore;
                                   }},
                                  drawAfterIdle);
  core::setParallelThreadCount(0);
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ms"] = times.ours / n * 1e3;
  const double streamAll = times.anchors[0], streamOne = times.anchors[1],
               oneThread = times.anchors[2];
  state.counters["one_thread_ms"] = oneThread / n * 1e3;
  state.counters["after_idle_ms"] = afterIdle / n * 1e3;
  state.counters["speedup"] = oneThread / times.ours;
  // The memory's own speed-up in the same iterations, and what it reached.
  state.counters["bandwidth_speedup"] = streamOne / streamAll;
  state.counters["stream_GBps"] = MemoryStream::bytesPerPass() * n / streamAll / 1e9;
  state.counters["one_thread_stream_GBps"] = MemoryStream::bytesPerPass() * n / streamOne / 1e9;
  state.counters["cores_used"] = allThreadsCpu / times.ours;
  // Pages a warm frame touches fresh (the decode-ahead's included), on all
  // threads and on one: pooled scratch memory should leave none.
  state.counters["minor_faults"] = double(faults) / n;
  state.counters["one_thread_faults"] = double(oneFaults) / n;
  state.counters["memcpy_ms"] = times.copy / n * 1e3;
  state.counters["x_memcpy"] = times.ours / times.copy;
  state.counters["peak_MiB"] = clean.peak / double(1 << 20);
  state.counters["before_MiB"] = clean.before / double(1 << 20);
  // The decode-ahead's frames (and the storage made ready for them) at the
  // highest reading of the resident set, and that reading less them: what
  // the frame's own work holds at its peak.
  state.counters["ahead_at_peak_MiB"] = clean.ahead / double(1 << 20);
  state.counters["frame_peak_MiB"] = (sampledPeak - clean.ahead) / double(1 << 20);
  // Read and written once each.
  state.counters["memcpy_GBps"] = 2.0 * double(kW) * kH * 16 * n / times.copy / 1e9;
}

// Eight threads against one (0 would take the machine's count).
BENCHMARK(BM_RenderTenLayerFrame)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The heaviest settings the sliders reach, one layer in a 1080p frame each:
// the memory the frame's work textures took at their peak, against the
// frame's budget (by default a quarter of physical memory; the second
// argument sets it in MiB). "within_budget" is 1 when the peak stayed under it.
void BM_FrameMemoryBudget(benchmark::State& state) {
  effects::installCatalogue();
  const core::Color white{1, 1, 1, 1};
  const core::SceneLayer small = solid(640, 360, 640, 360, white);
  const core::SceneLayer layers[] = {
      withEffect(small, "tarn.layerGlow", {{"layerGlow.size", 100.0}, {"layerGlow.strength", 5.0}}),
      withEffect(small, "tarn.realShadow",
                 {{"realShadow.samples", 200.0},
                  {"realShadow.length", 10.0},
                  {"realShadow.opacity", 1.0},
                  {"realShadow.blur", 50.0}}),
      withEffect(small, "tarn.fastBoxBlur", {{"fastBox.amount", 1000.0}, {"blur.iterations", 5.0}}),
      withEffect(solid(-7232, -7652, 16384, 16384, white), "tarn.glow", {}),
  };
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  gpu::cpu::setImageMemoryBudget(std::size_t(state.range(1)) << 20);
  render::Renderer renderer(*context);
  core::SceneFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.layers = {layers[state.range(0)]};
  render::View view;
  view.width = kW;
  view.height = kH;
  gpu::cpu::releaseIdleImageMemory();
  gpu::cpu::resetImageMemoryPeak();
  for (auto _ : state)
    benchmark::DoNotOptimize(renderer.render(frame, view).image);
  const gpu::cpu::ImagePoolStats stats = gpu::cpu::imagePoolStats();
  state.counters["peak_MiB"] = double(stats.peakBytes) / double(1 << 20);
  state.counters["budget_MiB"] = double(stats.budget) / double(1 << 20);
  state.counters["within_budget"] = stats.peakBytes <= stats.budget ? 1 : 0;
  renderer.clearCaches();
  gpu::cpu::setImageMemoryBudget(0);
}

// Cases: 0 Layer Glow size 100, 1 Real Shadow at its maxima, 2 Fast Box 1000
// × 5 iterations, 3 default Glow on a 16384² solid.
BENCHMARK(BM_FrameMemoryBudget)
    ->ArgNames({"case", "budget_MiB"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The preview's output view of a resolution level: the composition drawn at
// 1, 1/2, 1/3 or 1/4 of its size.
render::View levelView(int level) {
  const double s = 1.0 / (level + 1);
  render::View v;
  v.width = int(std::ceil(kW * s));
  v.height = int(std::ceil(kH * s));
  v.transform = {s, 0, 0, s, 0, 0};
  v.scale = s;
  return v;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The renderer's draw of the ten-layer frame at the Full and Quarter preview
// levels on all threads, each level on a renderer of its own (as the render
// thread keeps one level at a time), drawn in turn within each iteration so
// both see the same load. The scene comes already evaluated: the program's
// evaluation and hashing of it and the preview's path are not timed here.
// "level3_over_level0" is the median Quarter frame over the median Full one:
// a sixteenth of the pixels should cost about a sixteenth (target 0.15 or
// less). Argument 0 draws the same video frame every time (a warm frame);
// 1 steps once through the clip as playback does, so every frame brings a
// video picture new to the drawing thread (the decoder works ahead of it).
void BM_RendererLevels(benchmark::State& state) {
  effects::installCatalogue();
  const bool playing = state.range(0) != 0;
  if (!bench::tenLayerClipWritten()) state.SetLabel("no H.264 encoder: the video layer is empty");
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  core::setParallelThreadCount(0);
  render::Renderer full(*context), quarter(*context);
  const render::View fullView = levelView(0), quarterView = levelView(3);
  // The first frame fills the pools and decodes the video.
  const core::SceneFrame first = bench::tenLayerComposition(0);
  benchmark::DoNotOptimize(full.render(first, fullView).image);
  benchmark::DoNotOptimize(quarter.render(first, quarterView).image);
  const auto timed = [](render::Renderer& r, const core::SceneFrame& frame,
                        const render::View& view) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r.render(frame, view).image);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> fullTimes, quarterTimes;
  std::int64_t videoFrame = 0;
  for (auto _ : state) {
    if (playing) ++videoFrame;
    const core::SceneFrame frame = bench::tenLayerComposition(videoFrame);
    fullTimes.push_back(timed(full, frame, fullView));
    quarterTimes.push_back(timed(quarter, frame, quarterView));
    state.SetIterationTime(fullTimes.back() + quarterTimes.back());
  }
  state.counters["level0_ms"] = median(fullTimes) * 1e3;
  state.counters["level3_ms"] = median(quarterTimes) * 1e3;
  state.counters["level3_over_level0"] = median(quarterTimes) / median(fullTimes);
}

BENCHMARK(BM_RendererLevels)
    ->ArgName("playing")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);
// Every frame of the clip after the first once, each new to both renderers.
BENCHMARK(BM_RendererLevels)
    ->ArgName("playing")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::kTenLayerClipFrames - 1);

} // namespace
