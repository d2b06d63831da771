// The program's main loop, headless: SDL's dummy video driver wakes it, the
// real main window with its panels is its root, and its frames go to a
// window surface whose present copies each frame as a window would. The
// project is one 1920 × 1080 composition at 30 fps of ten layers: a text,
// a video clip, solids, one with a Gaussian blur and one with a glow. The
// pool runs 8 threads. Four figures, each against its anchor in the same run:
// - "x_paint_alone": the loop's paint of a changed frame during playback
//   (the render thread drawing the next picture meanwhile) against the same
//   paint alone on one thread with nothing else running (target ≤ 1.25);
// - "idle_core_share": processor time of the whole process per second over
//   5 s of an unchanged program, as a share of one core (target ≤ 0.02);
// - "shown_per_rendered": pictures shown ÷ pictures the render thread
//   finished for the viewer during 5 s of playback (target ≥ 0.95);
// - "x_render": an edit to its picture on screen against a warm render of
//   that frame with the viewer's draw request (target ≤ 1.1).
// Medians of the repeated figures are printed.
// A second benchmark, BM_AppLoopExport, renders the composition (here with
// three Glows and two Gaussian Blurs) to H.264 through the render command
// while the loop runs: "export_loop_max_ms", the longest loop iteration's
// work (its wait for events left out) during the export, against
// "idle_paint_ms", the same window's unchanged paint (target ≤ 2, and the
// figure alone ≤ 50 ms at quiet load; the load is printed beside it).
// A third, BM_AppLoopPlayTen, plays that composition live (no cache) for
// five seconds: "x_realtime", distinct pictures shown per second against
// the composition's 30 (target >= 0.9 on a quiet machine; the load is
// printed beside it).
// Beside them, the machine's own limit in the same run:
// - "x_probe_alone": a fixed memory-bound kernel of the paint's size (a
//   half-transparent window-sized picture blended over the window's surface,
//   then copied out as present does) beside the render thread's pictures in
//   playback, against the kernel alone: how much any paint of the window
//   slows there on this machine;
// - "x_draw_alone": the edit's draw on a thread of the benchmark at the
//   render thread's priority, beside whole paints of the window, against
//   the same draw alone: how much the edit's render slows beside its paint.
#include "app/shell/main_loop.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/shell/state_shell_host.h"
#include "app/state/app_state.h"
#include "app/state/host_adapters.h"
#include "app/viewer/viewer_panel.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/thread_pool.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gpu/context.h"
#include "loop_program.h"
#include "media/writer.h"
#include "platform/window.h"
#include "preview/preview.h"
#include "render/frame/renderer.h"
#include "services/services.h"
#include "text/font_library.h"
#include "ui/fonts.h"
#include "ui/host.h"

#include "viewer_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

using bench::kWindowH;
using bench::kWindowW;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

using Program = bench::LoopProgram;

// The probe: a window-sized half-transparent picture blended over a surface
// like the window's, then its rows copied out as present copies them. Fixed
// work that streams memory as a paint does, and nothing else.
class MemoryProbe {
public:
  MemoryProbe() {
    const gfx::ImageInfo info{kWindowW, kWindowH, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul,
                              gfx::Transfer::AsStored};
    std::shared_ptr<gfx::Pixels> source = gfx::Pixels::make(info);
    for (int y = 0; y < kWindowH; ++y) {
      auto* row = reinterpret_cast<std::uint8_t*>(source->row(y));
      for (int x = 0; x < kWindowW; ++x) {
        const std::uint8_t a = std::uint8_t(96 + (x + y) % 64);
        row[4 * x + 0] = std::uint8_t(x * a / kWindowW);
        row[4 * x + 1] = std::uint8_t(y * a / kWindowH);
        row[4 * x + 2] = std::uint8_t(a / 2);
        row[4 * x + 3] = a;
      }
    }
    picture_ = gfx::Image::wrap(std::move(source));
    target_ = gfx::Surface::wrap(gfx::Pixels::make(info));
    screen_.resize(info.byteSize());
  }
  bool valid() const { return picture_ && target_; }

  // Milliseconds for one run, on this thread alone, on the clock and in
  // this thread's processor time.
  struct Time {
    double wall = 0, cpu = 0;
  };
  Time run() {
    const auto t0 = Clock::now();
    const double cpu0 = threadSeconds();
    core::runOnThisThreadAlone([&] {
      gfx::Canvas& canvas = target_->canvas();
      canvas.drawImage(picture_, 0, 0);
      canvas.flush();
      const gfx::Pixels& pixels = target_->pixels();
      const std::size_t row = pixels.info.rowBytes();
      for (int y = 0; y < kWindowH; ++y)
        std::memcpy(&screen_[row * std::size_t(y)], pixels.row(y), row);
    });
    benchmark::DoNotOptimize(screen_.data());
    return {secondsSince(t0) * 1e3, (threadSeconds() - cpu0) * 1e3};
  }

private:
  gfx::ImageRef picture_;
  gfx::SurfaceRef target_;
  std::vector<std::uint8_t> screen_;
};

// Draws `scene` for the viewer's request `count` times on a thread of its
// own, as the render thread draws an edit's picture, while `beside` runs
// again and again on this thread; answers the draws' times in milliseconds.
// With no `beside`, this thread only waits.
std::vector<double> drawWhile(render::Renderer& renderer, const core::SceneFrame& scene,
                              const render::View& view, int count,
                              const std::function<void()>& beside) {
  std::vector<double> times;
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    for (int i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(renderer.render(scene, view).image);
      times.push_back(secondsSince(t0) * 1e3);
    }
    done.store(true);
  });
  while (beside && !done.load())
    beside();
  drawer.join();
  return times;
}

void BM_AppLoop(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  Program p;
  if (!p.error.empty() || !p.loop) {
    bench.SkipWithError(p.error.empty() ? "the program did not start" : p.error.c_str());
    return;
  }
  app::ViewerPanel* viewer = p.viewer();
  if (!viewer) {
    bench.SkipWithError("the main window has no viewer");
    return;
  }
  // The first picture, and the renderer warm.
  if (!p.iterateUntil(120, [&] { return viewer->lastPicture() && p.renderIdle(); })) {
    bench.SkipWithError("the viewer showed no picture");
    return;
  }
  app::Preview& preview = *p.state->engines().preview();
  const app::MainLoop::Counters& counters = p.loop->counters();

  for (auto _ : bench) {
    // 1. Five seconds of playback: paints of changed frames (the panels that
    // follow the playhead) while the render thread draws, and the pictures
    // it finishes against those shown.
    p.state->time().setFrame(0);
    p.iterateUntil(1, [&] { return p.renderIdle(); });
    const std::uint64_t shown0 = p.shell->shownPictures();
    const std::uint64_t rendered0 = preview.counters().liveResults;
    std::vector<double> busyPaints, busyIterationCpu;
    std::uint64_t playheadPaints = counters.playheadPaints;
    p.state->togglePlayback();
    const auto playStart = Clock::now();
    while (secondsSince(playStart) < 5) {
      const std::uint64_t whole = counters.paints - counters.picturePaints;
      const double cpu = threadSeconds();
      p.loop->iterate();
      if (counters.paints - counters.picturePaints != whole && !p.renderIdle()) {
        busyPaints.push_back(counters.lastPaintMs);
        busyIterationCpu.push_back((threadSeconds() - cpu) * 1e3);
      }
    }
    playheadPaints = counters.playheadPaints - playheadPaints;
    p.state->togglePlayback();
    // The picture asked for last may still come in.
    p.iterateUntil(5, [&] { return p.renderIdle(); });
    p.loop->iterate();
    const double shown = double(p.shell->shownPictures() - shown0);
    const double rendered = double(preview.counters().liveResults - rendered0);

    // 2. The same paint alone: one thread, the render thread idle, nothing
    // changed in between (the viewer's picture is the one it has); and the
    // whole window's paint, which each changed frame painted before.
    core::setParallelThreadCount(1);
    std::vector<double> alonePaints, aloneCpu, wholeAlone;
    const std::vector<gfx::Rect> areas = p.main->window().playheadAreas();
    for (int i = 0; i < 15; ++i) {
      const double cpu = threadSeconds();
      const double ms = p.timedPaintMs(areas);
      if (ms < 0) continue;
      alonePaints.push_back(ms);
      aloneCpu.push_back((threadSeconds() - cpu) * 1e3);
      wholeAlone.push_back(p.timedPaintMs());
    }
    core::setParallelThreadCount(8);

    // 3. Five seconds of an unchanged program.
    // (after the last picture and any status message, which fades out)
    p.iterateUntil(10, [&] {
      return p.renderIdle() && (p.state->statusLine().text().empty() ||
                                p.state->clock().now() - p.state->statusLine().shownAt() > 4.5);
    });
    const std::uint64_t idlePaints0 = counters.paints, idleIterations0 = counters.iterations;
    const double cpu0 = processSeconds(), uiCpu0 = threadSeconds();
    const auto idleStart = Clock::now();
    p.iterateUntil(5, [] { return false; });
    const double idleWall = secondsSince(idleStart);
    const double idleCpu = processSeconds() - cpu0;
    const double idleUiCpu = threadSeconds() - uiCpu0;
    const double idlePaints = double(counters.paints - idlePaints0);
    const double idleIterations = double(counters.iterations - idleIterations0);

    // 4. Edits to their pictures on screen, against warm renders of them.
    render::Renderer renderer(*p.context);
    std::vector<double> edits, renders;
    const core::PropertyRef opacity{p.comp, p.text, 0, "transform.opacity"};
    for (int i = 0; i < 7; ++i) {
      p.iterateUntil(5, [&] { return p.renderIdle(); });
      const std::uint64_t before = preview.pictureStamp();
      const auto t0 = Clock::now();
      p.state->doc().setValue(opacity, 60.0 + i % 2 * 20, p.state->time().currentTime());
      const bool seen = p.iterateUntil(
          20, [&] { return counters.lastPainted && preview.pictureStamp() != before; });
      const double took = secondsSince(t0) * 1e3;
      if (!seen) {
        bench.SkipWithError("an edit brought no new picture");
        return;
      }
      const core::SceneFrame scene =
          core::sceneFrame(p.state->doc().project, p.comp, p.state->time().currentTime());
      const render::View request = benchkit::viewerRequest(*viewer);
      benchmark::DoNotOptimize(renderer.render(scene, request).image);
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(renderer.render(scene, request).image);
      renders.push_back(secondsSince(t1) * 1e3);
      if (i > 0) edits.push_back(took); // the first edit meets a cold average
    }

    // 5. The machine's own limit. For the paint: the probe alone, and beside
    // the render thread's own pictures in playback, right after a changed
    // frame's paint, where that paint's panels would go.
    p.iterateUntil(5, [&] { return p.renderIdle(); });
    MemoryProbe probe;
    if (!probe.valid()) {
      bench.SkipWithError("no memory for the probe");
      return;
    }
    std::vector<double> probeAlone, probeAloneCpu, probePlayback, probePlaybackCpu;
    for (int i = 0; i < 15; ++i) {
      const MemoryProbe::Time ms = probe.run();
      probeAlone.push_back(ms.wall);
      probeAloneCpu.push_back(ms.cpu);
    }
    p.state->time().setFrame(0);
    p.iterateUntil(1, [&] { return p.renderIdle(); });
    p.state->togglePlayback();
    const auto probeStart = Clock::now();
    while (secondsSince(probeStart) < 3) {
      const std::uint64_t whole = counters.paints - counters.picturePaints;
      p.loop->iterate();
      if (counters.paints - counters.picturePaints == whole || p.renderIdle()) continue;
      const MemoryProbe::Time ms = probe.run();
      if (p.renderIdle()) continue; // it outlasted the render
      probePlayback.push_back(ms.wall);
      probePlaybackCpu.push_back(ms.cpu);
    }
    p.state->togglePlayback();
    p.iterateUntil(5, [&] { return p.renderIdle(); });
    // For the edit: the edit's draw, alone and beside whole paints of the
    // window, in alternating rounds so that the machine's load falls alike
    // on both.
    const core::SceneFrame scene =
        core::sceneFrame(p.state->doc().project, p.comp, p.state->time().currentTime());
    const render::View request = benchkit::viewerRequest(*viewer);
    std::vector<double> drawAlone, drawBesidePaint, paintBesideDraw;
    for (int round = 0; round < 3; ++round) {
      for (double ms : drawWhile(renderer, scene, request, 10, {}))
        drawAlone.push_back(ms);
      for (double ms : drawWhile(renderer, scene, request, 10, [&] {
             gfx::Canvas* canvas = p.frames->acquire();
             if (!canvas) return;
             const auto t0 = Clock::now();
             core::runOnThisThreadAlone([&] {
               p.host->paint(*canvas, 1);
               p.frames->release({});
             });
             paintBesideDraw.push_back(secondsSince(t0) * 1e3);
           }))
        drawBesidePaint.push_back(ms);
    }
    if (!p.renderIdle()) {
      bench.SkipWithError("the window's paint beside the draw asked for a picture");
      return;
    }

    const double busyPaint = median(busyPaints), alonePaint = median(alonePaints);
    const double edit = median(edits), render = median(renders);
    bench.counters["paint_busy_ms"] = busyPaint;
    bench.counters["paint_alone_ms"] = alonePaint;
    bench.counters["x_paint_alone"] = alonePaint > 0 ? busyPaint / alonePaint : 0;
    const double wholePaint = median(wholeAlone);
    bench.counters["whole_paint_alone_ms"] = wholePaint;
    bench.counters["playback_paints_in_part"] = double(playheadPaints);
    bench.counters["playback_paints"] = double(busyPaints.size());
    bench.counters["idle_core_share"] = idleCpu / idleWall;
    bench.counters["idle_ui_thread_share"] = idleUiCpu / idleWall;
    bench.counters["paint_busy_iteration_cpu_ms"] = median(busyIterationCpu);
    bench.counters["paint_alone_cpu_ms"] = median(aloneCpu);
    bench.counters["idle_paints"] = idlePaints;
    bench.counters["idle_iterations_per_s"] = idleIterations / idleWall;
    bench.counters["shown"] = shown;
    bench.counters["rendered"] = rendered;
    bench.counters["shown_per_rendered"] = rendered > 0 ? shown / rendered : 0;
    bench.counters["edit_to_screen_ms"] = edit;
    bench.counters["warm_render_ms"] = render;
    bench.counters["x_render"] = render > 0 ? edit / render : 0;
    const double probeA = median(probeAlone), probeP = median(probePlayback);
    const double drawA = median(drawAlone), drawP = median(drawBesidePaint);
    bench.counters["probe_alone_ms"] = probeA;
    bench.counters["probe_alone_cpu_ms"] = median(probeAloneCpu);
    bench.counters["probe_playback_ms"] = probeP;
    bench.counters["probe_playback_cpu_ms"] = median(probePlaybackCpu);
    bench.counters["x_probe_alone"] = probeA > 0 ? probeP / probeA : 0;
    bench.counters["paint_beside_draw_ms"] = median(paintBesideDraw);
    bench.counters["draw_alone_ms"] = drawA;
    bench.counters["draw_beside_paint_ms"] = drawP;
    bench.counters["x_draw_alone"] = drawA > 0 ? drawP / drawA : 0;
    std::printf("paint of a changed frame %.2f ms against %.2f ms alone on one thread: %.2fx "
                "(target <= 1.25); %zu of them, %llu of the panels that follow the playhead; "
                "the whole window's paint alone %.2f ms\n",
                busyPaint, alonePaint, alonePaint > 0 ? busyPaint / alonePaint : 0,
                busyPaints.size(), static_cast<unsigned long long>(playheadPaints), wholePaint);
    std::printf("idle: %.2f %% of one core over %.1f s, %.0f paints, %.1f iterations/s "
                "(target <= 2 %%)\n",
                100 * idleCpu / idleWall, idleWall, idlePaints, idleIterations / idleWall);
    std::printf("playback: %.0f pictures shown of %.0f rendered: %.3f (target >= 0.95)\n", shown,
                rendered, rendered > 0 ? shown / rendered : 0);
    std::printf("edit to screen %.1f ms against a warm render of %.1f ms: %.2fx (target <= 1.1)\n",
                edit, render, render > 0 ? edit / render : 0);
    std::printf("machine: the memory probe %.2f ms (%.2f ms of processor time) beside playback's "
                "render against %.2f ms alone: %.2fx\n",
                probeP, median(probePlaybackCpu), probeA, probeA > 0 ? probeP / probeA : 0);
    std::printf("machine: the edit's draw %.1f ms beside the window's paint (%.2f ms) against "
                "%.1f ms alone: %.2fx\n",
                drawP, median(paintBesideDraw), drawA, drawA > 0 ? drawP / drawA : 0);
  }
}
BENCHMARK(BM_AppLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's loop while the composition renders to H.264: every
// iteration's work (its wait for events left out), against the unchanged
// window's whole paint. The export runs on its own thread, so an iteration
// only paints the progress.
void BM_AppLoopExport(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  Program p(true);
  app::ViewerPanel* viewer = p.firstPicture(bench);
  if (!viewer) return;
  constexpr int kFrames = 90;
  p.prepareExport(kFrames);

  for (auto _ : bench) {
    // The unchanged window's whole paint, as the loop paints it.
    p.iterateUntil(10, [&] {
      return p.renderIdle() && (p.state->statusLine().text().empty() ||
                                p.state->clock().now() - p.state->statusLine().shownAt() > 4.5);
    });
    std::vector<double> idlePaints, idlePaintsCpu;
    for (int i = 0; i < 15; ++i) {
      const double cpu = threadSeconds();
      const double ms = p.timedPaintMs();
      if (ms < 0) continue;
      idlePaints.push_back(ms);
      idlePaintsCpu.push_back((threadSeconds() - cpu) * 1e3);
    }

    double load[1] = {0};
    getloadavg(load, 1);
    std::vector<double> iterations;
    const app::MainLoop::Counters& counters = p.loop->counters();
    const std::uint64_t paints0 = counters.paints, picturePaints0 = counters.picturePaints,
                        progressPaints0 = counters.progressPaints,
                        messagePaints0 = counters.messagePaints;
    p.state->exports().render();
    if (!p.state->exports().isRendering()) {
      bench.SkipWithError(("the render did not start: " + p.state->statusLine().text()).c_str());
      return;
    }
    const auto exportStart = Clock::now();
    // Where the longest iteration went: its paint and present, when it
    // painted, and its place in the export.
    std::vector<double> besidePaints, besideCpu;
    double blocked = 0, preempted = 0; // the beside paints' switches off the processor
    double longestPaint = 0, longestPresent = 0, longestCpu = 0;
    // The iterations that painted the whole window or the message's place
    // (the export's end report): the longest, and the most processor time
    // one took, which a busy machine inflates far less than the time.
    double wholeMs = 0, wholeCpu = 0;
    // Each paint of the progress alone: its paint and present on the clock,
    // and its iteration's processor time.
    std::vector<double> progressPaintMs, progressPresentMs, progressCpuMs;
    gfx::Rect progressArea;
    std::size_t longestAt = 0;
    long longestFaults = 0; // page faults: fresh memory the iteration touched
    const char* longestKind = "no paint";
    while (p.state->exports().isRendering() && secondsSince(exportStart) < 600) {
      const double waited = p.window.waited;
      const app::MainLoop::Counters before = counters;
      const double cpu = threadSeconds();
      rusage faults0{};
      getrusage(RUSAGE_THREAD, &faults0);
      const auto t0 = Clock::now();
      p.loop->iterate();
      const double ms = (secondsSince(t0) - (p.window.waited - waited)) * 1e3;
      if (counters.progressPaints != before.progressPaints) {
        progressPaintMs.push_back(counters.lastPaintMs);
        progressPresentMs.push_back(counters.lastPresentMs);
        progressCpuMs.push_back((threadSeconds() - cpu) * 1e3);
        progressArea = p.shell->progressArea(gfx::Rect::makeWH(kWindowW, kWindowH));
      }
      if (counters.paints != before.paints && counters.progressPaints == before.progressPaints &&
          counters.picturePaints == before.picturePaints) {
        wholeMs = std::max(wholeMs, ms);
        wholeCpu = std::max(wholeCpu, (threadSeconds() - cpu) * 1e3);
      }
      if (iterations.empty() || ms > *std::max_element(iterations.begin(), iterations.end())) {
        const bool painted = counters.paints != before.paints;
        longestPaint = painted ? counters.lastPaintMs : 0;
        longestPresent = painted ? counters.lastPresentMs : 0;
        longestCpu = (threadSeconds() - cpu) * 1e3;
        rusage faults1{};
        getrusage(RUSAGE_THREAD, &faults1);
        longestFaults = faults1.ru_minflt - faults0.ru_minflt;
        longestAt = iterations.size();
        longestKind = !painted                                           ? "no paint"
                      : counters.progressPaints != before.progressPaints ? "the progress"
                      : counters.picturePaints != before.picturePaints   ? "the picture"
                      : counters.messagePaints != before.messagePaints   ? "the message"
                                                                         : "the whole window";
      }
      iterations.push_back(ms);
      // Now and then the same whole paint as the idle one, beside the
      // export's threads: what the machine gives any paint meanwhile.
      if (iterations.size() % 40 == 0) {
        if (gfx::Canvas* canvas = p.frames->acquire()) {
          rusage u0{}, u1{};
          getrusage(RUSAGE_THREAD, &u0);
          const double cpu = threadSeconds();
          const auto t1 = Clock::now();
          core::runOnThisThreadAlone([&] {
            p.host->paint(*canvas, 1);
            p.frames->release({});
          });
          besidePaints.push_back(secondsSince(t1) * 1e3);
          besideCpu.push_back((threadSeconds() - cpu) * 1e3);
          getrusage(RUSAGE_THREAD, &u1);
          blocked += double(u1.ru_nvcsw - u0.ru_nvcsw);
          preempted += double(u1.ru_nivcsw - u0.ru_nivcsw);
        }
      }
    }
    const double exportSeconds = secondsSince(exportStart);
    if (p.state->exports().isRendering() ||
        !p.state->statusLine().text().starts_with("Rendered ")) {
      bench.SkipWithError(("the render did not finish: " + p.state->statusLine().text()).c_str());
      return;
    }
    const double loopMax = *std::max_element(iterations.begin(), iterations.end());
    const double idlePaint = median(idlePaints);
    bench.counters["export_loop_max_ms"] = loopMax;
    bench.counters["export_loop_median_ms"] = median(iterations);
    bench.counters["export_loop_longest_paint_ms"] = longestPaint;
    bench.counters["export_loop_longest_cpu_ms"] = longestCpu;
    bench.counters["paint_beside_export_ms"] = median(besidePaints);
    bench.counters["paint_beside_export_cpu_ms"] = median(besideCpu);
    bench.counters["paint_beside_export_waits"] =
        blocked / std::max<double>(1, besidePaints.size());
    bench.counters["paint_beside_export_preemptions"] =
        preempted / std::max<double>(1, besidePaints.size());
    bench.counters["paint_beside_export_max_ms"] =
        besidePaints.empty() ? 0 : *std::max_element(besidePaints.begin(), besidePaints.end());
    std::vector<double> sorted = iterations;
    std::sort(sorted.begin(), sorted.end());
    bench.counters["export_loop_p99_ms"] = sorted[sorted.size() * 99 / 100];
    bench.counters["idle_paint_ms"] = idlePaint;
    const double idlePaintCpu = median(idlePaintsCpu);
    bench.counters["idle_paint_cpu_ms"] = idlePaintCpu;
    bench.counters["export_whole_iteration_ms"] = wholeMs;
    bench.counters["export_whole_iteration_cpu_ms"] = wholeCpu;
    bench.counters["x_idle_paint_cpu"] = idlePaintCpu > 0 ? wholeCpu / idlePaintCpu : 0;
    bench.counters["x_idle_paint"] = idlePaint > 0 ? loopMax / idlePaint : 0;
    bench.counters["export_frames_per_s"] = kFrames / exportSeconds;
    // What the export's paints renewed: the whole window, the picture
    // alone, the progress alone.
    const double picturePaints = double(counters.picturePaints - picturePaints0);
    const double progressPaints = double(counters.progressPaints - progressPaints0);
    const double messagePaints = double(counters.messagePaints - messagePaints0);
    const double wholePaints =
        double(counters.paints - paints0) - picturePaints - progressPaints - messagePaints;
    bench.counters["export_paints"] = double(counters.paints - paints0);
    bench.counters["export_whole_paints"] = wholePaints;
    bench.counters["export_picture_paints"] = picturePaints;
    bench.counters["export_progress_paints"] = progressPaints;
    bench.counters["export_message_paints"] = messagePaints;
    const auto longest = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    bench.counters["progress_paint_ms"] = median(progressPaintMs);
    bench.counters["progress_paint_max_ms"] = longest(progressPaintMs);
    bench.counters["progress_present_ms"] = median(progressPresentMs);
    bench.counters["progress_present_max_ms"] = longest(progressPresentMs);
    bench.counters["progress_iteration_cpu_ms"] = median(progressCpuMs);
    bench.counters["progress_iteration_cpu_max_ms"] = longest(progressCpuMs);
    bench.counters["progress_area_px"] = double(progressArea.width() * progressArea.height());
    bench.counters["load"] = load[0];
    std::printf(
        "export of %d frames in %.1f s: the longest loop iteration %.1f ms (median %.2f ms, "
        "%zu iterations, p99 %.2f ms) against the idle paint's %.2f ms: %.2fx (target <= 2, and "
        "<= 50 ms at quiet load); load %.1f\n",
        kFrames, exportSeconds, loopMax, median(iterations), iterations.size(),
        sorted[sorted.size() * 99 / 100], idlePaint, idlePaint > 0 ? loopMax / idlePaint : 0,
        load[0]);
    std::printf("the longest iteration: number %zu of %zu, %.1f ms of processor time, %ld page "
                "faults, painting %s: paint %.1f ms, present %.1f ms; the idle paint beside the "
                "export %.1f ms (median of %zu, longest %.1f ms)\n",
                longestAt, iterations.size(), longestCpu, longestFaults, longestKind, longestPaint,
                longestPresent, median(besidePaints), besidePaints.size(),
                besidePaints.empty() ? 0.0
                                     : *std::max_element(besidePaints.begin(), besidePaints.end()));
    std::printf("paints during the export: %.0f of the whole window, %.0f of the picture, %.0f "
                "of the progress alone, %.0f of the message's place\n",
                wholePaints, picturePaints, progressPaints, messagePaints);
    std::printf("the progress's paints: paint %.2f ms (longest %.2f), present %.2f ms (longest "
                "%.2f), iteration %.2f ms of processor time (longest %.2f); its area %.0f x %.0f "
                "points of the window's %d x %d\n",
                median(progressPaintMs), longest(progressPaintMs), median(progressPresentMs),
                longest(progressPresentMs), median(progressCpuMs), longest(progressCpuMs),
                progressArea.width(), progressArea.height(), kWindowW, kWindowH);
    std::printf("the longest iteration painting the whole window or the message's place (the "
                "end report) %.1f ms, %.1f ms of processor time against the idle paint's %.2f "
                "ms: %.2fx\n",
                wholeMs, wholeCpu, idlePaintCpu, idlePaintCpu > 0 ? wholeCpu / idlePaintCpu : 0);
  }
}
BENCHMARK(BM_AppLoopExport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ten-layer composition (three Glows, two Gaussian Blurs) played live,
// no cache: every picture is drawn as the playhead reaches it.
void BM_AppLoopPlayTen(benchmark::State& bench) {
  core::setParallelThreadCount(8);
  Program p(true);
  app::ViewerPanel* viewer = p.firstPicture(bench);
  if (!viewer) return;
  for (auto _ : bench) {
    double load[1] = {0};
    getloadavg(load, 1);
    p.state->time().setFrame(0);
    p.iterateUntil(5, [&] { return p.renderIdle(); });
    const std::int64_t shown0 = p.state->paintCounters().framesShown();
    p.state->togglePlayback();
    const auto start = Clock::now();
    while (secondsSince(start) < 5)
      p.loop->iterate();
    const double seconds = secondsSince(start);
    p.state->togglePlayback();
    const double perSecond = double(p.state->paintCounters().framesShown() - shown0) / seconds;
    p.iterateUntil(5, [&] { return p.renderIdle(); });
    bench.counters["shown_per_s"] = perSecond;
    bench.counters["x_realtime"] = perSecond / 30;
    bench.counters["load"] = load[0];
    std::printf("ten layers live at 1080p30: %.1f pictures shown a second, %.2f of 30 (target >= "
                "0.9 on a quiet machine); load %.1f\n",
                perSecond, perSecond / 30, load[0]);
  }
}
BENCHMARK(BM_AppLoopPlayTen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
