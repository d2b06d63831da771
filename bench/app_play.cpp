// Footage playback through the program's main loop, headless: SDL's dummy
// video driver wakes it, the real main window with its panels is its root,
// and its frames go to a window surface whose present copies each frame as
// a window would. The project is one composition at 30 fps filled by one
// H.264 clip of its own size (1920 × 1080 or 3840 × 2160, made here with
// libx264 through FFmpeg's libraries). The pool runs 8 threads.
// Figures, each against its anchor in the same run:
// - "x_decoder": distinct pictures shown per second while playing, against
//   min(30, the rate at which FFmpeg alone decodes the same file with its
//   own threads, as `ffmpeg -i F -f null -` does): target >= 0.9;
// - "x_decoder_loaded": the same beside 8 busy threads of the benchmark,
//   against FFmpeg's rate beside the same load: target >= 0.7;
// - "x_decoder_heavy": the same beside three busy threads per processor (a
//   machine running several builds), against FFmpeg's rate beside them:
//   target >= 0.5, playback slowing with the decoder rather than stopping;
// - "peak_MiB" (the 2160p clip): the process's resident memory while it
//   plays, sampled on every loop iteration: target <= 1024 (where it lies
//   is read beside the loop, see PeakSplit).
// Profiling: TARN_BENCH_CLIP_DIR keeps the clips in that folder and reuses
// them in later runs (the clip's encoding then stays out of a profile), and
// TARN_BENCH_PERF_CONTROL names the control fifo of a `perf record
// --control=fifo:...` started disabled: the benchmark enables it for the quiet
// playback of each clip only, and for the edits of the edit rows.
// BM_PlayTextLayers plays a 1920 × 1080 composition of 5,000 text layers at
// the quarter level, live (no cache), one layer in ten moving and the rest
// still, and prints "x_library": the program's time per picture shown
// against the library's draw of the same frames in the view the viewer asked
// for, on one thread of the benchmark (target <= 1.5).
// BM_EditTextLayers adds a layer to that composition while the action
// journal records the steps, and prints "edit_loop_max_ms": the longest loop
// iteration from the edit until its picture is shown (target <= 50 ms at
// quiet load); BM_EditTextLayersLoaded makes the same edit beside three
// busy threads per processor and prints "x_idle_paint": that iteration
// against the unchanged window's paint beside the same threads (target <= 4).
#include "app/shell/main_loop.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/shell/state_shell_host.h"
#include "app/state/action_journal.h"
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "busy_machine.h"
#include "core/base/clock.h"
#include "core/base/memory_reuse.h"
#include "core/base/thread_pool.h"
#include "core/scene/scene_frame.h"
#include "drifting_frame.h"
#include "effects/catalog/catalogue.h"
#include "gpu/context.h"
#include "headless_program.h"
#include "idle_memory.h"
#include "media/writer.h"
#include "platform/system.h"
#include "platform/window.h"
#include "preview/preview.h"
#include "preview/render_thread.h"
#include "resident_split.h"
#include "run_apart.h"
#include "services/services.h"
#include "text/font_library.h"
#include "ui/fonts.h"
#include "ui/host.h"

#include "ffmpeg_codec.h"
#include "gfx/pixel_pool.h"
#include "gpu/image_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace tarn;
using bench::BusyThreads;
using bench::loadAverage;
using Clock = std::chrono::steady_clock;

using bench::kWindowH;
using bench::kWindowW;
constexpr int kClipFrames = 120; // four seconds
constexpr double kPlaySeconds = 3.5;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The process's resident memory in MiB.
double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Four seconds of drifting gradients and shapes under a grain that changes
// every frame, so the stream carries detail as camera footage does.
bool writeClip(const std::string& path, int w, int h) {
  media::VideoWriterSettings s;
  s.width = w;
  s.height = h;
  auto writer = media::createVideoWriter(path, s);
  if (!writer) return false;
  std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
  for (int k = 0; k < kClipFrames; ++k) {
    bench::drawDriftingFrame(rgba, w, h, k);
    if (!writer->writeFrame(rgba.data())) return false;
  }
  return writer->finish();
}

std::string whereMemoryLies() {
  constexpr double kMiB = 1024.0 * 1024.0;
  const bench::ResidentSplit split = bench::residentSplit();
  const struct mallinfo2 heap = mallinfo2();
  const gfx::PixelPoolStats pixels = gfx::pixelPoolStats();
  const gpu::cpu::ImagePoolStats images = gpu::cpu::imagePoolStats();
  char line[512];
  std::snprintf(line, sizeof line,
                "main heap %.0f, other anonymous %.0f, files %.0f MiB; "
                "allocated %.0f (mapped %.0f), free in heaps %.0f; pixel buffers in use %.0f, "
                "idle %.0f; images live %.0f, idle %.0f MiB",
                split.heap, split.anonymous, split.files,
                double(heap.uordblks + heap.hblkhd) / kMiB, double(heap.hblkhd) / kMiB,
                double(heap.fordblks) / kMiB, double(pixels.lentBytes) / kMiB,
                double(pixels.idleBytes) / kMiB, double(images.liveBytes) / kMiB,
                double(images.idleBytes) / kMiB);
  return line;
}

// Tells a waiting `perf record` to start or stop sampling (see the top).
void perfControl(const char* command) {
  const char* fifo = std::getenv("TARN_BENCH_PERF_CONTROL");
  if (!fifo || !*fifo) return;
  std::ofstream out(fifo);
  out << command << '\n';
}

// Where memory lies at the peak, read on a thread of its own: the read walks
// the process's page tables (14 to 55 ms a read at 1 GB here), which on the
// loop's thread held up the very pictures being counted. The loop publishes
// its peak; a new read follows each rise of 16 MiB since the last one.
class PeakSplit {
public:
  PeakSplit() : thread_([this] { run(); }) {}
  ~PeakSplit() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  PeakSplit(const PeakSplit&) = delete;
  PeakSplit& operator=(const PeakSplit&) = delete;

  void peak(double mib) {
    {
      std::lock_guard lock(mutex_);
      if (mib <= peak_) return;
      peak_ = mib;
    }
    wake_.notify_one();
  }
  // The last read, after any read the last peak asked for has finished.
  std::string atPeak() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return stop_ || peak_ <= readAt_ + 16; });
    return split_;
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || peak_ > readAt_ + 16; });
      if (stop_) break;
      readAt_ = peak_;
      lock.unlock();
      std::string split = whereMemoryLies();
      lock.lock();
      split_ = std::move(split);
      idle_.notify_all();
    }
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  double peak_ = 0, readAt_ = -16;
  std::string split_;
  bool stop_ = false;
  std::thread thread_;
};

// The program as main builds it, with one composition filled by the clip.
struct Player : bench::HeadlessProgram {

  Player(const std::filesystem::path& home, const std::string& clip, int w, int h) {
    folder = home;
    if (!startProgram()) return;

    state->resetToMainComp();
    state->dialogs().setProjectClosed(false);
    const core::Time seconds = kClipFrames * core::kTicksPerSecond / 30;
    const core::ObjectId comp =
        state->doc().createComp("Play", w, h, {30, 1}, seconds, {0, 0, 0, 1}, 0, false);
    state->doc().addLayer(comp, bench::importVideoClip(state->doc(), clip, w, h, seconds), 0);
    state->layerEdits().openComp(comp, false, 0);

    openWindow();
  }

  struct Playback {
    // Resident memory just before playing starts: the program with its
    // first picture, plus what the benchmark's own clip writing and decoder
    // runs left in the heap.
    double shownPerSecond = 0, peakMiB = 0, beforeMiB = 0;
    // Where it lies just before playing and at the peak.
    std::string before, atPeak;
    // Pictures the render thread finished for the window meanwhile, and its
    // own time per picture (its moving average) at the end.
    double drawn = 0, renderMs = 0;
    // Draws that showed the clip's newest decoded frame before the playhead's
    // one, and those that showed the same clip frame as the draw before:
    // shown pictures less the repeats are distinct pictures of the clip.
    double behind = 0, repeated = 0;
    // Frames the decode-ahead decoded meanwhile.
    double decoded = 0;
  };
  // Plays from the first frame for kPlaySeconds.
  Playback play(bool profiled = false) {
    state->time().setFrame(0);
    iterateUntil(5, [&] { return renderIdle(); });
    const std::int64_t shown0 = state->paintCounters().framesShown();
    const std::uint64_t drawn0 = state->engines().preview()->counters().liveResults;
    const render::PrefetchStats footage0 =
        state->engines().preview()->renderThread()->prefetchStats();
    Playback result;
    result.beforeMiB = residentMiB();
    result.before = whereMemoryLies();
    if (profiled) perfControl("enable");
    PeakSplit split;
    state->togglePlayback();
    const auto start = Clock::now();
    while (secondsSince(start) < kPlaySeconds) {
      loop->iterate();
      result.peakMiB = std::max(result.peakMiB, residentMiB());
      split.peak(result.peakMiB);
    }
    const double seconds = secondsSince(start);
    state->togglePlayback();
    if (profiled) perfControl("disable");
    result.shownPerSecond = double(state->paintCounters().framesShown() - shown0) / seconds;
    result.drawn = double(state->engines().preview()->counters().liveResults - drawn0);
    const render::PrefetchStats footage =
        state->engines().preview()->renderThread()->prefetchStats();
    result.behind = double(footage.behind - footage0.behind);
    result.repeated = double(footage.repeated - footage0.repeated);
    result.decoded = double(footage.decoded - footage0.decoded);
    result.renderMs = state->engines().preview()->showAvgMs();
    result.atPeak = split.atPeak();
    iterateUntil(5, [&] { return renderIdle(); });
    return result;
  }
};

// What the benchmark asks of a process of its own (bench/run_apart.h): the
// clip's encoding and FFmpeg's reference decode map their own frame pools
// and thread heaps, which must not count in the program's resident memory.
constexpr const char* kApartEnv = "TARN_BENCH_PLAY_APART";

// Pictures a second FFmpeg alone decodes from the file with its own threads
// (the better of two runs), in a process of its own.
double decoderRate(const std::string& clip, std::string& error) {
  const std::string order = clip + ".decode";
  std::ofstream(order) << "decode\n" << clip << '\n';
  return bench::runApart("BM_PlayApart", kApartEnv, order, error);
}

// The clip written in a process of its own; false with `error` set.
bool writeClipApart(const std::string& clip, int w, int h, std::string& error) {
  const std::string order = clip + ".write";
  std::ofstream(order) << "write\n" << clip << '\n' << w << ' ' << h << '\n';
  return bench::runApart("BM_PlayApart", kApartEnv, order, error) > 0;
}

// The child's side of decoderRate and writeClipApart; runs only when one of
// them starts it.
void BM_PlayApart(benchmark::State& bench) {
  const char* order = std::getenv(kApartEnv);
  if (!order) {
    bench.SkipWithError("the helper of BM_PlayFootage*, which starts it with its order");
    return;
  }
  std::ifstream in(order);
  std::string what, clip;
  int w = 0, h = 0;
  if (!std::getline(in, what) || !std::getline(in, clip)) {
    bench.SkipWithError("no order to read");
    return;
  }
  core::setParallelThreadCount(8);
  double result = -1;
  for (auto _ : bench) {
    if (what == "write") {
      in >> w >> h;
      result = writeClip(clip, w, h) ? 1 : -1;
    } else {
      for (int run = 0; run < 2; ++run) {
        int frames = 0;
        const double seconds = bench::ffmpegDecodeSeconds(clip, [&](AVFrame*) { ++frames; });
        if (seconds > 0) result = std::max(result, frames / seconds);
      }
    }
  }
  bench::writeApartResult(order, result);
}
BENCHMARK(BM_PlayApart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void playFootage(benchmark::State& bench, int w, int h) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("play");
  std::string error;
  const std::string clip = bench::playbackClip(
      folder, "clip", w, h,
      [&](const std::string& path, std::string& why) { return writeClipApart(path, w, h, why); },
      error);
  if (clip.empty()) {
    bench.SkipWithError(("no clip: " + error).c_str());
    return;
  }
  for (auto _ : bench) {
    // A row that ran before in this process leaves idle buffers and free heap
    // memory behind, which a program just started playing one clip has not:
    // what its own quiet spell would hand back goes back first.
    bench::handBackIdleMemory();
    Player p(folder, clip, w, h);
    // The first picture, and the renderer warm.
    if (!p.firstPicture(bench)) break;
    const double load = loadAverage();
    const double decoder = decoderRate(clip, error);
    if (decoder <= 0) {
      bench.SkipWithError(error.c_str());
      break;
    }
    const Player::Playback quiet = p.play(true);
    double loadedDecoder = 0;
    Player::Playback loaded;
    {
      BusyThreads busy(8);
      loadedDecoder = decoderRate(clip, error);
      loaded = p.play();
    }
    if (loadedDecoder <= 0) {
      bench.SkipWithError(error.c_str());
      break;
    }
    const int heavyThreads = 3 * int(std::max(1u, std::thread::hardware_concurrency()));
    double heavyDecoder = 0, heavyLoad = 0;
    Player::Playback heavy;
    {
      BusyThreads busy(heavyThreads);
      heavyDecoder = decoderRate(clip, error);
      heavy = p.play();
      // The minute's average, most of it beside the busy threads.
      heavyLoad = loadAverage();
    }
    if (heavyDecoder <= 0) {
      bench.SkipWithError(error.c_str());
      break;
    }
    const double ratio = quiet.shownPerSecond / std::min(30.0, decoder);
    const double loadedRatio = loaded.shownPerSecond / std::min(30.0, loadedDecoder);
    const double heavyRatio = heavy.shownPerSecond / std::min(30.0, heavyDecoder);
    bench.counters["shown_per_s"] = quiet.shownPerSecond;
    bench.counters["decoder_fps"] = decoder;
    bench.counters["x_decoder"] = ratio;
    bench.counters["loaded_shown_per_s"] = loaded.shownPerSecond;
    bench.counters["loaded_decoder_fps"] = loadedDecoder;
    bench.counters["x_decoder_loaded"] = loadedRatio;
    bench.counters["heavy_shown_per_s"] = heavy.shownPerSecond;
    bench.counters["heavy_decoder_fps"] = heavyDecoder;
    bench.counters["x_decoder_heavy"] = heavyRatio;
    bench.counters["heavy_threads"] = heavyThreads;
    bench.counters["heavy_load"] = heavyLoad;
    bench.counters["heavy_behind"] = heavy.behind;
    bench.counters["heavy_repeated"] = heavy.repeated;
    bench.counters["heavy_decoded"] = heavy.decoded;
    bench.counters["heavy_drawn"] = heavy.drawn;
    bench.counters["drawn"] = quiet.drawn;
    bench.counters["render_ms"] = quiet.renderMs;
    bench.counters["loaded_drawn"] = loaded.drawn;
    bench.counters["peak_MiB"] = quiet.peakMiB;
    bench.counters["before_MiB"] = quiet.beforeMiB;
    bench.counters["load"] = load;
    std::printf("%dx%d at load %.1f: %.1f pictures shown a second against min(30, FFmpeg's %.0f "
                "fps): %.2f (target >= 0.9)\n",
                w, h, load, quiet.shownPerSecond, decoder, ratio);
    std::printf("%dx%d beside 8 busy threads: %.1f pictures shown a second against min(30, "
                "FFmpeg's %.0f fps beside them): %.2f (target >= 0.7)\n",
                w, h, loaded.shownPerSecond, loadedDecoder, loadedRatio);
    std::printf("%dx%d beside %d busy threads (load %.1f): %.1f pictures shown a second against "
                "min(30, FFmpeg's %.1f fps beside them): %.2f (target >= 0.5)\n",
                w, h, heavyThreads, heavyLoad, heavy.shownPerSecond, heavyDecoder, heavyRatio);
    std::printf("%dx%d beside them: %.0f pictures drawn, %.0f frames decoded ahead; %.0f draws "
                "showed the clip behind the playhead, %.0f repeated the clip frame of the draw "
                "before\n",
                w, h, heavy.drawn, heavy.decoded, heavy.behind, heavy.repeated);
    std::printf("%dx%d resident memory while playing: peak %.0f MiB (%.0f MiB just before)\n", w,
                h, quiet.peakMiB, quiet.beforeMiB);
    std::printf("  before: %s\n  at the peak: %s\n", quiet.before.c_str(), quiet.atPeak.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// 5,000 text layers in one composition: one in ten moves across it over
// the composition's ten seconds, the rest stay where they are placed.
struct TextPlayer : bench::HeadlessProgram {
  static constexpr int kLayers = 5000;
  core::ObjectId comp = 0;

  // With `journal`, the program keeps its logs in the folder and the loop
  // records every undo step in the action journal, as main wires it.
  explicit TextPlayer(const std::filesystem::path& home, bool journal = false) {
    folder = home;
    if (journal) {
      logDir = (home / "logs").string() + "/";
      std::filesystem::create_directories(logDir);
    }
    if (!startProgram()) return;
    state->resetToMainComp();
    state->dialogs().setProjectClosed(false);
    const core::Time length = 10 * core::kTicksPerSecond;
    comp = state->doc().createComp("Labels", 1920, 1080, {30, 1}, length, {0.05, 0.05, 0.08, 1}, 0,
                                   false);
    const core::ObjectId first = state->doc().addTextLayer(comp, "Label", "Label 0000", 28, 0);
    if (!first) {
      error = "no text layer";
      return;
    }
    core::Project project = state->doc().project;
    core::CompData* data = project.findComp(comp);
    const core::Layer model = data->layers.front();
    data->layers.clear();
    for (int i = 0; i < kLayers; ++i) {
      core::Layer layer = model;
      layer.id = project.nextId++;
      layer.name = "Label " + std::to_string(i);
      const double x = 40 + (i * 97) % 1840, y = 30 + (i * 61) % 1020;
      if (core::Property* text = layer.contentProperty("text.text"))
        text->value = std::string("Label ") + std::to_string(i);
      if (core::Property* position = layer.transformProperty("transform.position")) {
        position->value = core::Vec2{x, y};
        if (i % 10 == 0)
          position->keys = {core::Keyframe{0, core::Vec2{x, y}},
                            core::Keyframe{length, core::Vec2{1880 - x, 1050 - y}}};
      }
      data->layers.push_back(std::move(layer));
    }
    state->doc().restoreSnapshot(core::Document::Snapshot{std::move(project), {}, {}, 0, 0});
    state->layerEdits().openComp(comp, false, 0);
    state->viewOptions().setResolutionAuto(false);
    state->viewOptions().setResolution(3);
    openWindow();
  }
};

void BM_PlayTextLayers(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("text");
  for (auto _ : bench) {
    TextPlayer p(folder);
    if (!p.firstPicture(bench)) break;
    const double load = loadAverage();
    p.state->time().setFrame(0);
    p.iterateUntil(10, [&] { return p.renderIdle(); });
    const std::int64_t shown0 = p.state->paintCounters().framesShown();
    const std::uint64_t iterations0 = p.loop->counters().iterations;
    const std::uint64_t drawn0 = p.state->engines().preview()->counters().liveResults;
    const core::SceneCache::Counts counts0 = p.state->engines().preview()->scenes().counts();
    const std::uint64_t ahead0 = p.state->engines().preview()->sceneAhead()
                                     ? p.state->engines().preview()->sceneAhead()->built()
                                     : 0;
    const double uiCpu0 = threadSeconds();
    p.state->togglePlayback();
    const auto start = Clock::now();
    while (secondsSince(start) < kPlaySeconds)
      p.loop->iterate();
    const double seconds = secondsSince(start);
    p.state->togglePlayback();
    const std::int64_t shown = p.state->paintCounters().framesShown() - shown0;
    const double iterations = double(p.loop->counters().iterations - iterations0);
    const double drawn = double(p.state->engines().preview()->counters().liveResults - drawn0);
    const double uiCpu = threadSeconds() - uiCpu0;
    const core::SceneCache::Counts counts = p.state->engines().preview()->scenes().counts();
    const double ahead = double((p.state->engines().preview()->sceneAhead()
                                     ? p.state->engines().preview()->sceneAhead()->built()
                                     : 0) -
                                ahead0);
    p.iterateUntil(10, [&] { return p.renderIdle(); });
    const render::View view = p.state->engines().preview()->liveRecord().view;

    // The library: the same frames, evaluated beforehand, drawn in that view
    // as the render thread draws them for the window.
    std::unique_ptr<render::FrameDrawer> drawer = render::rendererDrawer(*p.context);
    std::vector<core::SceneFrame> scenes;
    for (int f = 0; f < 8; ++f)
      scenes.push_back(core::sceneFrame(p.state->doc().project, p.comp,
                                        core::Time(f) * 4 * core::kTicksPerSecond / 30));
    bool cacheable = false;
    benchmark::DoNotOptimize(drawer->drawForWindow(scenes[0], view, cacheable));
    const auto drawStart = Clock::now();
    for (const core::SceneFrame& scene : scenes)
      benchmark::DoNotOptimize(drawer->drawForWindow(scene, view, cacheable));
    const double libraryMs = secondsSince(drawStart) * 1e3 / double(scenes.size());

    const double programMs = shown > 0 ? seconds * 1e3 / double(shown) : seconds * 1e3;
    bench.counters["program_ms"] = programMs;
    bench.counters["library_ms"] = libraryMs;
    bench.counters["x_library"] = programMs / libraryMs;
    bench.counters["shown"] = double(shown);
    bench.counters["drawn"] = drawn;
    // The interface thread's share of a core while playing, and where the
    // frames were evaluated.
    bench.counters["ui_core_share"] = uiCpu / seconds;
    bench.counters["frames_evaluated"] =
        double(counts.hashed + counts.hashReused - counts0.hashed - counts0.hashReused);
    bench.counters["frames_ahead"] = ahead;
    // The render thread's own time per picture (its moving average).
    bench.counters["render_ms"] = p.state->engines().preview()->showAvgMs();
    bench.counters["layers_reused"] = double(counts.reused - counts0.reused);
    bench.counters["layers_evaluated"] = double(counts.evaluated - counts0.evaluated);
    bench.counters["iteration_ms"] = iterations > 0 ? seconds * 1e3 / iterations : 0;
    bench.counters["load"] = load;
    std::printf("5,000 text layers at the quarter level (view %dx%d) at load %.1f: %.1f ms a "
                "picture shown (%lld in %.1f s) against the library's %.1f ms: %.2f (target <= "
                "1.5)\n",
                view.width, view.height, load, programMs, static_cast<long long>(shown), seconds,
                libraryMs, programMs / libraryMs);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PlayTextLayers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop around `edits` new adjustment layers, one at a time: each one
// made as the menu makes it, then the loop for at least half a second and
// until the picture shows it. Per edit: the longest iteration's work
// without its wait for events, the most processor time one took, the edit
// itself, and how long the journal's writer still needed after it.
struct EditRun {
  std::vector<double> longest, longestCpu, editMs, lagMs;
  bool added = false; // every edit added its layer
};

EditRun runEdits(TextPlayer& p, int edits) {
  EditRun run;
  const std::size_t layers0 = p.state->doc().project.findComp(p.comp)->layers.size();
  for (int e = 0; e < edits; ++e) {
    double worst = 0, worstCpu = 0;
    int iterations = 0;
    const auto editStart = Clock::now();
    while (secondsSince(editStart) < 60) {
      const double waited = p.window.waited;
      const double cpu0 = threadSeconds();
      const auto t0 = Clock::now();
      if (iterations == 0) {
        p.state->creation().addAdjustmentLayer();
        run.editMs.push_back(secondsSince(t0) * 1e3);
      }
      p.loop->iterate();
      worst = std::max(worst, (secondsSince(t0) - (p.window.waited - waited)) * 1e3);
      worstCpu = std::max(worstCpu, (threadSeconds() - cpu0) * 1e3);
      ++iterations;
      if (secondsSince(editStart) > 0.5 && p.renderIdle()) break;
    }
    const auto flushStart = Clock::now();
    p.state->journal().flush();
    run.lagMs.push_back(secondsSince(flushStart) * 1e3);
    run.longest.push_back(worst);
    run.longestCpu.push_back(worstCpu);
  }
  run.added =
      p.state->doc().project.findComp(p.comp)->layers.size() - layers0 == std::size_t(edits);
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Processor-bound work alone, for `cpuMs` of this thread's processor time:
// how long it took.
double spinMs(double cpuMs) {
  const double cpu0 = threadSeconds();
  const auto t0 = Clock::now();
  std::uint64_t x = 1;
  while ((threadSeconds() - cpu0) * 1e3 < cpuMs)
    for (int k = 0; k < 1024; ++k)
      x = x * 6364136223846793005ull + 1442695040888963407ull;
  benchmark::DoNotOptimize(x);
  return secondsSince(t0) * 1e3;
}

// What the scheduler alone makes of two lengths of work beside the busy
// threads, taken as the loaded edit row takes its figures: work as long as
// the idle paint, 15 times back to back (the median), and work as long as
// the edit's busiest iteration, five times, each after a short sleep as the
// loop's wait for events (the longest). No other thread of the program
// wakes beside either.
struct SchedulerAnchor {
  double paintMs = 0, editMs = 0;
};
SchedulerAnchor schedulerAnchor(double paintCpuMs, double editCpuMs) {
  std::vector<double> paints;
  for (int i = 0; i < 15; ++i)
    paints.push_back(spinMs(paintCpuMs));
  double edit = 0;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    edit = std::max(edit, spinMs(editCpuMs));
  }
  return {median(paints), edit};
}

// An edit of the 5,000-layer composition: a new adjustment layer, made as
// the menu makes it, five times over. "edit_loop_max_ms" is the longest loop
// iteration from the edit on (the edit itself inside the first one, waits
// for events left out) until the picture shows it: target <= 50 ms at quiet
// load with the action journal recording every step (journal:1; the load
// is printed beside it). journal:0 is the same program without a journal.
// The journal's start (its first snapshot) is timed on the loop's thread as
// "journal_start_ms"; "journal_lag_ms" is how long its writer still needed
// once the picture was shown.
void BM_EditTextLayers(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("edit");
  constexpr int kEdits = 5;
  const bool journal = bench.range(0) != 0;
  for (auto _ : bench) {
    TextPlayer p(folder, journal);
    if (!p.firstPicture(bench)) break;
    p.iterateUntil(10, [&] { return p.renderIdle(); });
    const double load = loadAverage();
    auto start = Clock::now();
    p.state->journal().start();
    const double journalStartMs = secondsSince(start) * 1e3;
    p.state->journal().flush();
    const double snapshotWrittenMs = secondsSince(start) * 1e3;
    if (journal != p.state->journal().started()) {
      bench.SkipWithError("the journal did not start as the logs asked");
      break;
    }

    perfControl("enable");
    const EditRun run = runEdits(p, kEdits);
    perfControl("disable");
    if (!run.added) {
      bench.SkipWithError("the edits did not add their layers");
      break;
    }
    const std::vector<double>& longest = run.longest;
    const std::vector<double>& longestCpu = run.longestCpu;
    const std::vector<double>& editMs = run.editMs;
    const std::vector<double>& lagMs = run.lagMs;
    std::error_code sizeError;
    const double journalMiB =
        journal ? double(std::filesystem::file_size(p.state->journal().path(), sizeError)) /
                      (1024.0 * 1024.0)
                : 0;
    const double loopMax = *std::max_element(longest.begin(), longest.end());
    bench.counters["edit_loop_max_ms"] = loopMax;
    // The processor time of the thread's busiest iteration: what a busy
    // machine inflates least.
    bench.counters["edit_loop_max_cpu_ms"] =
        *std::max_element(longestCpu.begin(), longestCpu.end());
    bench.counters["edit_ms"] = *std::max_element(editMs.begin(), editMs.end());
    bench.counters["journal_start_ms"] = journalStartMs;
    // The loop's own time in the journal's steps, the longest of them.
    bench.counters["journal_step_ms"] =
        p.journalStepMs.empty()
            ? 0
            : *std::max_element(p.journalStepMs.begin(), p.journalStepMs.end());
    bench.counters["snapshot_written_ms"] = snapshotWrittenMs;
    bench.counters["journal_lag_ms"] = *std::max_element(lagMs.begin(), lagMs.end());
    bench.counters["journal_MiB"] = journalMiB;
    bench.counters["load"] = load;
    std::printf("a new adjustment layer in 5,000 text layers with the journal %s, at load %.1f: "
                "the longest loop iteration %.1f ms (target <= 50 at quiet load; the most "
                "processor time one took %.1f ms), the edit itself %.1f ms; the journal's step "
                "%.1f ms and its start %.1f ms on the loop's thread (the snapshot written after "
                "%.0f ms), its writer %.0f ms behind a step at most, its file %.0f MiB\n",
                journal ? "on" : "off", load, loopMax,
                bench.counters["edit_loop_max_cpu_ms"].value, bench.counters["edit_ms"].value,
                bench.counters["journal_step_ms"].value, journalStartMs, snapshotWrittenMs,
                bench.counters["journal_lag_ms"].value, journalMiB);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_EditTextLayers)
    ->ArgName("journal")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same edit beside three busy threads per processor (a machine running
// several builds, as BM_PlayFootage's heavy rows make it), journal on:
// "x_idle_paint" is the longest loop iteration from the edit until its
// picture shows, against "idle_paint_ms", the unchanged window's whole
// paint (the median of 15) measured beside the same threads in the same
// run: target <= 4. The edit before those, then cleared from the
// selection, is the session's first: its paint shows the selected layer's
// panels for the first time and converts their shapes once (the colour
// wheels, the properties' icons). Its longest iteration is printed as
// "first_edit_loop_ms" and "first_x_idle_paint", apart from the ratio, and
// in processor time as "first_edit_loop_cpu_ms" beside the idle paint's
// "idle_paint_cpu_ms": the work, apart from the waits for a processor.
// "anchor_x" is the same ratio for processor-bound work alone, as long as
// the idle paint and as the edit's busiest iteration in processor time,
// beside the same threads: what the scheduler gives that much work.
void BM_EditTextLayersLoaded(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  const std::string folder = bench::tempFolder("edit-loaded");
  constexpr int kEdits = 5;
  for (auto _ : bench) {
    TextPlayer p(folder, true);
    if (!p.firstPicture(bench)) break;
    p.iterateUntil(10, [&] { return p.renderIdle(); });
    p.state->journal().start();
    p.state->journal().flush();
    if (!p.state->journal().started()) {
      bench.SkipWithError("the journal did not start");
      break;
    }
    const int busyCount = 3 * int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<double> idle, idleCpu;
    EditRun first, run;
    SchedulerAnchor anchor;
    double busyLoad = 0;
    {
      BusyThreads busy(busyCount);
      first = runEdits(p, 1);
      p.state->selection().clearLayers();
      // The status line's notice and the render settle before the paints.
      p.iterateUntil(10, [&] { return p.renderIdle(); });
      for (int i = 0; i < 15; ++i) {
        const double cpu0 = threadSeconds();
        if (const double ms = p.timedPaintMs(); ms >= 0) {
          idle.push_back(ms);
          idleCpu.push_back((threadSeconds() - cpu0) * 1e3);
        }
      }
      perfControl("enable");
      run = runEdits(p, kEdits);
      perfControl("disable");
      busyLoad = loadAverage();
      if (!idleCpu.empty() && !run.longestCpu.empty())
        anchor = schedulerAnchor(median(idleCpu),
                                 *std::max_element(run.longestCpu.begin(), run.longestCpu.end()));
    }
    if (!first.added || !run.added || idle.empty()) {
      bench.SkipWithError(first.added && run.added ? "no idle paint"
                                                   : "the edits did not add their layers");
      break;
    }
    const double idlePaint = median(idle);
    const double loopMax = *std::max_element(run.longest.begin(), run.longest.end());
    bench.counters["edit_loop_max_ms"] = loopMax;
    bench.counters["edit_loop_max_cpu_ms"] =
        *std::max_element(run.longestCpu.begin(), run.longestCpu.end());
    bench.counters["idle_paint_ms"] = idlePaint;
    bench.counters["x_idle_paint"] = loopMax / idlePaint;
    bench.counters["journal_lag_ms"] = *std::max_element(run.lagMs.begin(), run.lagMs.end());
    bench.counters["first_edit_loop_ms"] = first.longest.front();
    bench.counters["first_x_idle_paint"] = first.longest.front() / idlePaint;
    // The work apart from the wait for a processor: the first edit's
    // busiest iteration and the idle paint in processor time.
    bench.counters["first_edit_loop_cpu_ms"] = first.longestCpu.front();
    bench.counters["idle_paint_cpu_ms"] = median(idleCpu);
    // The same two lengths of processor-bound work beside the same threads:
    // the ratio the scheduler alone gives the row's figures.
    bench.counters["anchor_paint_ms"] = anchor.paintMs;
    bench.counters["anchor_edit_ms"] = anchor.editMs;
    bench.counters["anchor_x"] = anchor.paintMs > 0 ? anchor.editMs / anchor.paintMs : 0;
    bench.counters["busy_threads"] = busyCount;
    bench.counters["load"] = busyLoad;
    std::printf("a new adjustment layer in 5,000 text layers beside %d busy threads (load %.1f), "
                "journal on: the longest loop iteration %.1f ms (the most processor time one "
                "took %.1f ms) against the idle paint's %.1f ms beside them: %.2f (target <= 4); "
                "the session's first edit %.1f ms: %.2f (processor time: the idle paint %.1f "
                "ms, the first edit's busiest iteration %.1f ms); processor-bound work alone of "
                "the idle paint's and the edit's processor time beside the same threads %.1f "
                "and %.1f ms: %.2f\n",
                busyCount, busyLoad, loopMax, bench.counters["edit_loop_max_cpu_ms"].value,
                idlePaint, loopMax / idlePaint, first.longest.front(),
                first.longest.front() / idlePaint, bench.counters["idle_paint_cpu_ms"].value,
                bench.counters["first_edit_loop_cpu_ms"].value, anchor.paintMs, anchor.editMs,
                bench.counters["anchor_x"].value);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_EditTextLayersLoaded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlayFootage1080(benchmark::State& bench) {
  playFootage(bench, 1920, 1080);
}
void BM_PlayFootage2160(benchmark::State& bench) {
  playFootage(bench, 3840, 2160);
}
BENCHMARK(BM_PlayFootage1080)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayFootage2160)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
