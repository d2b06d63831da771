// The program's resident memory after five minutes of mixed use, against
// the scene library's peak drawing the same frames.
//
// BM_AppLoopMixedRun drives the real loop (the main window over the
// ten-layer 1080p30 composition of bench/loop_program.h, three Glows and
// two Gaussian Blurs, the pool at 8 threads) for five minutes of the loop's
// own time, round after round of: playing the work area live, scrubbing to
// frames of the composition's first four seconds, editing the title's
// opacity and position at the playhead, and exporting the work area to
// H.264. Then, after 30 seconds of the quiet loop, in which the program
// lets go of what it kept for the next frames (its caches keep video frames
// for 20 s and idle buffers for 5 s), it reads the process's resident set:
// "resident_mib" (the figure right after the run is printed beside it). Its anchor,
// "library_peak_mib", is the peak resident set of a process of its own (this program again, running
// only BM_MixedRunLibraryPeak) that loads the run's project as it was saved at the end and draws
// every frame the run showed or exported with one `render::Renderer`, at the viewer's size and at
// the composition's size, on 8 threads, and nothing else. Target: resident ≤ 1.5 × that peak.
//
// Five minutes make this a program of its own, run once by the report
// (bench/targets.tsv), instead of a row of bench_app_loop, which the report
// runs three times. TARN_BENCH_MIXED_SECONDS sets another length for trials;
// the figure printed names the length it ran.
#include "core/base/memory_reuse.h"
#include "core/base/thread_pool.h"
#include "core/base/time.h"
#include "core/io/project_file.h"
#include "core/scene/scene_frame.h"
#include "gfx/pixel_pool.h"
#include "gpu/image_pool.h"
#include "idle_memory.h"
#include "loop_program.h"
#include "render/frame/renderer.h"
#include "resident_split.h"
#include "run_apart.h"
#include "viewer_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr double kRunSeconds = 300;
constexpr double kSettleSeconds = 30; // the quiet loop before the figure is read
constexpr int kWorkAreaFrames = 60;   // what playback loops over and export renders
constexpr int kScrubFrames = 120;     // scrubbing lands on frames below this
constexpr const char* kAnchorEnv = "TARN_BENCH_MIXED_ANCHOR"; // the anchor's order file

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A size from /proc/self/status in bytes ("VmRSS:" the resident set now,
// "VmHWM:" its peak); 0 when the kernel does not say.
double statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return double(std::stoull(line.substr(key.size()))) * 1024;
  return 0;
}

constexpr double kMiB = 1024.0 * 1024.0;

// What the anchor is told: the saved project, its composition, the
// viewer's draw request, and the frames to draw.
struct AnchorOrder {
  std::string project;
  core::ObjectId comp = 0;
  render::View viewer;
  std::vector<std::int64_t> frames;

  bool write(const std::string& path) const {
    std::ofstream out(path);
    out << std::setprecision(17) << project << '\n' << comp << '\n';
    const render::View& v = viewer;
    out << v.width << ' ' << v.height << ' ' << v.scale << ' ' << int(v.background) << ' '
        << v.transform.a << ' ' << v.transform.b << ' ' << v.transform.c << ' ' << v.transform.d
        << ' ' << v.transform.e << ' ' << v.transform.f << '\n';
    for (std::int64_t f : frames)
      out << f << '\n';
    return bool(out);
  }
  bool read(const std::string& path) {
    std::ifstream in(path);
    if (!std::getline(in, project)) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    comp = core::ObjectId(std::stoull(line));
    if (!std::getline(in, line)) return false;
    std::istringstream view(line);
    int background = 1;
    render::View& v = viewer;
    view >> v.width >> v.height >> v.scale >> background >> v.transform.a >> v.transform.b >>
        v.transform.c >> v.transform.d >> v.transform.e >> v.transform.f;
    if (!view) return false;
    v.background = background != 0;
    for (std::int64_t f; in >> f;)
      frames.push_back(f);
    return !frames.empty();
  }
};

// Five minutes of mixed use through the real loop.
void BM_AppLoopMixedRun(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  double runSeconds = kRunSeconds;
  if (const char* s = std::getenv("TARN_BENCH_MIXED_SECONDS"); s && std::atof(s) > 0)
    runSeconds = std::atof(s);
  bench::LoopProgram p(true);
  app::ViewerPanel* viewer = p.firstPicture(bench);
  if (!viewer) return;
  p.prepareExport(kWorkAreaFrames);
  app::Preview& preview = *p.state->engines().preview();
  const core::PropertyRef opacity{p.comp, p.text, 0, "transform.opacity"};
  const core::PropertyRef position{p.comp, p.text, 0, "transform.position"};

  for (auto _ : bench) {
    std::set<std::int64_t> frames;
    const auto shown = [&] { frames.insert(p.state->playback().frame()); };
    int plays = 0, scrubs = 0, edits = 0, exports = 0;
    std::uint32_t random = 12345;
    const auto next = [&] { return random = random * 1664525u + 1013904223u; };
    const auto start = Clock::now();
    for (int round = 0; secondsSince(start) < runSeconds; ++round) {
      const double left = runSeconds - secondsSince(start);
      const auto phase = Clock::now();
      switch (round % 4) {
      case 0: // play the work area
        ++plays;
        p.state->togglePlayback();
        while (secondsSince(phase) < std::min(8.0, left)) {
          p.loop->iterate();
          shown();
        }
        p.state->togglePlayback();
        break;
      case 1: // scrub
        while (secondsSince(phase) < std::min(6.0, left)) {
          ++scrubs;
          const std::uint64_t before = preview.pictureStamp();
          p.state->time().setFrame(std::int64_t(next() >> 8) % kScrubFrames);
          shown();
          p.iterateUntil(2, [&] { return preview.pictureStamp() != before && p.renderIdle(); });
        }
        break;
      case 2: // edit at the playhead
        while (secondsSince(phase) < std::min(6.0, left)) {
          ++edits;
          const std::uint64_t before = preview.pictureStamp();
          const double v = double(next() >> 8 & 1023);
          if (edits % 2)
            p.state->doc().setValue(opacity, 40.0 + v / 20, p.state->time().currentTime());
          else
            p.state->doc().setValue(position, core::Vec2{400 + v / 2, 300 + v / 4},
                                    p.state->time().currentTime());
          shown();
          p.iterateUntil(2, [&] { return preview.pictureStamp() != before && p.renderIdle(); });
        }
        break;
      default: // export the work area
        ++exports;
        p.state->exports().render();
        if (!p.state->exports().isRendering()) {
          bench.SkipWithError(
              ("the render did not start: " + p.state->statusLine().text()).c_str());
          return;
        }
        while (p.state->exports().isRendering() && secondsSince(phase) < 300)
          p.loop->iterate();
        if (p.state->exports().isRendering() ||
            !p.state->statusLine().text().starts_with("Rendered ")) {
          bench.SkipWithError(
              ("the render did not finish: " + p.state->statusLine().text()).c_str());
          return;
        }
        for (std::int64_t f = 0; f < kWorkAreaFrames; ++f)
          frames.insert(f);
        break;
      }
    }
    const double ranSeconds = secondsSince(start);
    // Quiet again: the last pictures in, nothing asked, then the loop alone.
    p.iterateUntil(10, [&] { return p.renderIdle(); });
    const double residentAtEnd = statusBytes("VmRSS:");
    p.iterateUntil(kSettleSeconds, [] { return false; });
    const double resident = statusBytes("VmRSS:"), peak = statusBytes("VmHWM:");
    // Where the memory is, for when the target is missed.
    const double anonymous = statusBytes("RssAnon:"), files = statusBytes("RssFile:");
    const struct mallinfo2 heap = mallinfo2();
    const bench::ResidentSplit split = bench::residentSplit();
    const gfx::PixelPoolStats pixels = gfx::pixelPoolStats();
    const gpu::cpu::ImagePoolStats images = gpu::cpu::imagePoolStats();
    // What the program could still hand back: the pools' idle buffers and
    // the free pages of the heap.
    bench::handBackIdleMemory();
    const double reclaimable = resident - statusBytes("VmRSS:");

    AnchorOrder order;
    order.project = (p.folder / "mixed.tarn").string();
    order.comp = p.comp;
    order.viewer = benchkit::viewerRequest(*viewer);
    order.frames.assign(frames.begin(), frames.end());
    std::string error;
    if (!core::saveProject(p.state->doc().project, order.project, &error)) {
      bench.SkipWithError(("the project was not saved: " + error).c_str());
      return;
    }
    const std::string orderPath = (p.folder / "anchor.txt").string();
    if (!order.write(orderPath)) {
      bench.SkipWithError("the anchor's order was not written");
      return;
    }
    // Its order names the frames; its figure is its peak resident bytes.
    const double library = bench::runApart("BM_MixedRunLibraryPeak", kAnchorEnv, orderPath, error);
    if (library <= 0) {
      bench.SkipWithError(error.c_str());
      return;
    }
    double load[1] = {0};
    getloadavg(load, 1);
    bench.counters["resident_mib"] = resident / kMiB;
    bench.counters["resident_at_end_mib"] = residentAtEnd / kMiB;
    bench.counters["peak_resident_mib"] = peak / kMiB;
    bench.counters["library_peak_mib"] = library / kMiB;
    bench.counters["x_library_peak"] = resident / library;
    bench.counters["run_s"] = ranSeconds;
    bench.counters["frames"] = double(frames.size());
    bench.counters["heap_in_use_mib"] = double(heap.uordblks + heap.hblkhd) / kMiB;
    bench.counters["heap_free_kept_mib"] = double(heap.fordblks) / kMiB;
    bench.counters["pixel_pool_idle_mib"] = double(pixels.idleBytes) / kMiB;
    bench.counters["image_pool_idle_mib"] = double(images.idleBytes) / kMiB;
    bench.counters["image_pool_live_mib"] = double(images.liveBytes) / kMiB;
    bench.counters["reclaimable_mib"] = reclaimable / kMiB;
    bench.counters["load"] = load[0];
    std::printf("after %.0f s of mixed use (%d plays, %d scrubs, %d edits, %d exports; %zu "
                "frames): resident %.0f MiB %.0f s later (%.0f MiB at the end, peak %.0f MiB) "
                "against the library's peak of %.0f MiB drawing the same frames: %.2fx (target "
                "<= 1.5); load %.1f\n",
                ranSeconds, plays, scrubs, edits, exports, frames.size(), resident / kMiB,
                kSettleSeconds, residentAtEnd / kMiB, peak / kMiB, library / kMiB,
                resident / library, load[0]);
    std::printf("held: %.0f MiB anonymous, %.0f MiB of files; heap in use %.0f MiB, free heap "
                "%.0f MiB (resident or not); idle pixel buffers %.0f MiB; images live %.0f MiB, "
                "idle %.0f MiB; %.0f MiB more would go back with the idle buffers and the free "
                "heap\n",
                anonymous / kMiB, files / kMiB, double(heap.uordblks + heap.hblkhd) / kMiB,
                double(heap.fordblks) / kMiB, double(pixels.idleBytes) / kMiB,
                double(images.liveBytes) / kMiB, double(images.idleBytes) / kMiB,
                reclaimable / kMiB);
    std::printf("resident: main heap %.0f MiB, other anonymous %.0f MiB (other threads' heaps, "
                "own mappings, stacks), files %.0f MiB; the heaps hold %.0f MiB in all\n",
                split.heap, split.anonymous, split.files, double(heap.arena) / kMiB);
  }
}
BENCHMARK(BM_AppLoopMixedRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor, in a process of its own: the library alone draws the mixed
// run's frames of its saved project and writes its peak resident bytes
// beside its order. Runs only when BM_AppLoopMixedRun starts it.
void BM_MixedRunLibraryPeak(benchmark::State& bench) {
  const char* orderPath = std::getenv(kAnchorEnv);
  if (!orderPath) {
    bench.SkipWithError("the anchor of BM_AppLoopMixedRun, which starts it with its frames");
    return;
  }
  AnchorOrder order;
  if (!order.read(orderPath)) {
    bench.SkipWithError("no order to read");
    return;
  }
  bench::installHeadlessServices();
  render::FontLibrary::install();
  core::setParallelThreadCount(8);
  core::Project project;
  std::string error;
  if (!core::loadProject(order.project, project, &error)) {
    bench.SkipWithError(("the project did not load: " + error).c_str());
    return;
  }
  const core::CompData* comp = project.findComp(order.comp);
  if (!comp) {
    bench.SkipWithError("the composition is not in the project");
    return;
  }
  std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  if (!context) {
    bench.SkipWithError("no device");
    return;
  }
  render::View full;
  full.width = comp->width;
  full.height = comp->height;
  full.interactive = false; // as the export draws
  for (auto _ : bench) {
    render::Renderer renderer(*context);
    for (std::int64_t f : order.frames) {
      const core::SceneFrame scene =
          core::sceneFrame(project, order.comp, core::frameTime(f, comp->frameRate));
      benchmark::DoNotOptimize(renderer.render(scene, order.viewer).image);
      benchmark::DoNotOptimize(renderer.render(scene, full).image);
    }
  }
  const double peak = statusBytes("VmHWM:");
  bench.counters["peak_mib"] = peak / kMiB;
  bench::writeApartResult(orderPath, peak);
}
BENCHMARK(BM_MixedRunLibraryPeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
