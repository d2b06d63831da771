// Colour grading: a 1080p frame graded with the default grade and with every
// control moved, on one thread and on all threads, reported in pixels per
// second, both pixel by pixel (gradePixel) and as a frame (gradeImage); and
// the first-use cost of the ACES 2.0 parameter set.
#include <benchmark/benchmark.h>

#include "color/aces2_params.h"
#include "color/grade_eval.h"
#include "color/grade_frame.h"
#include "core/base/thread_pool.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace tarn::color;

// Grades one synthetic frame repeatedly and reports pixels per second by two routes. gradeFrame
// splits the rows over threads it starts itself and calls gradePixel for each pixel, while
// gradeImageFrame sets the process-wide thread count and hands the whole frame to gradeImage. Both
// rebuild the GradeConstants inside the timed loop, read the shared frame() and write to a buffer
// of their own. The short functions after each route fix a colour space, a grade and a thread
// count so that each combination can be registered as a row. Two last benchmarks time per-call
// setup and the ACES 2.0 parameter build.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A camera-like frame: smooth gradients of log codes with colour across it.
const std::vector<float>& frame() {
  // Built once on the first call and never written again, so worker threads can read it without a
  // lock. The benchmarks call frame() before their loops, which keeps this work out of the timing.
  static const std::vector<float> pixels = [] {
    std::vector<float> p(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Pixels are three interleaved floats, row after row: x = 1, y = 1 starts at (1920 + 1) *
        // 3 = 5763.
        float* px = &p[(std::size_t(y) * kWidth + std::size_t(x)) * 3];
        const float u = float(x) / kWidth, v = float(y) / kHeight;
        // With u and v below 1, each channel stays between 0.1 and 0.7. Where u equals v the three
        // channels agree, so the frame holds neutral greys as well as colours: at the centre all
        // are 0.4.
        px[0] = 0.1f + 0.6f * u;
        px[1] = 0.1f + 0.6f * v;
        px[2] = 0.1f + 0.3f * (u + v);
      }
    return p;
  }();
  return pixels;
}

GradeParams everyControlMoved() {
  GradeParams g;
  g.exposure = 0.5;
  g.contrast = 1.2;
  g.saturation = 1.15;
  g.hue = 8;
  g.blackPoint = 0.02;
  g.whitePoint = 0.95;
  g.temperature = 25;
  g.tint = -10;
  g.lift = {0.05, -0.1, 0.05};
  g.gamma = {-0.1, 0.2, 0.1};
  g.gain = {0.1, 0.05, -0.05};
  g.offset = {-0.02, 0.05, 0.01};
  // Two mesh points are set and the others keep their defaults, which is enough to make the mesh
  // differ from that of GradeParams{}.
  g.mesh.points[2] = {6, 1.2};
  g.mesh.points[9] = {-4, 0.9};
  return g;
}

// Grades rows y0 up to but not including y1. out must already have the frame's size; callers on
// several threads pass ranges that do not overlap, so their writes need no lock.
void gradeRows(const GradeConstants& k, const GradeParams& g, int y0, int y1,
               std::vector<float>& out) {
  const std::vector<float>& in = frame();
  for (std::size_t i = std::size_t(y0) * kWidth * 3; i < std::size_t(y1) * kWidth * 3; i += 3) {
    const Vec3 r = gradePixel(k, g, {in[i], in[i + 1], in[i + 2]});
    out[i] = float(r[0]);
    out[i + 1] = float(r[1]);
    out[i + 2] = float(r[2]);
  }
}

void gradeFrame(benchmark::State& state, const char* spaceId, const GradeParams& g, int threads) {
  // spaceId has to be an id that findColorSpace knows, since the result is used straight away.
  const ColorSpace& space = *findColorSpace(spaceId);
  std::vector<float> out(frame().size());
  for (auto _ : state) {
    // Per frame, as the Grade effect fills its uniform block.
    const GradeConstants k = gradeConstants(space, g, false, 10);
    if (threads <= 1) {
      gradeRows(k, g, 0, kHeight, out);
    } else {
      std::vector<std::thread> pool;
      // Rounded up so that no row is left over: 7 threads get 155 rows each, and the last takes
      // 930 to 1079 after the min. With 100 threads the last band would start at row 1089, past
      // the end, and gradeRows does nothing.
      const int rows = (kHeight + threads - 1) / threads;
      // Threads are started and joined for every frame, so that cost is part of the figure. t is
      // captured by value because the loop goes on changing it while the threads run.
      for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t] { gradeRows(k, g, t * rows, std::min(kHeight, (t + 1) * rows), out); });
      // All must be joined before the iteration ends, as they hold references to k, which lives
      // only that long.
      for (std::thread& th : pool)
        th.join();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["threads"] = threads;
}

int allThreads() {
  // hardware_concurrency may return 0 when the count is unknown; that becomes one thread.
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

void defaultGradeLog(benchmark::State& s) {
  gradeFrame(s, "slog3-sgamut3cine", GradeParams{}, 1);
}
void defaultGradeLogAllThreads(benchmark::State& s) {
  gradeFrame(s, "slog3-sgamut3cine", GradeParams{}, allThreads());
}
void defaultGradeDisplay(benchmark::State& s) {
  gradeFrame(s, "rec709", GradeParams{}, 1);
}
void everyControlLog(benchmark::State& s) {
  gradeFrame(s, "slog3-sgamut3cine", everyControlMoved(), 1);
}
void everyControlLogAllThreads(benchmark::State& s) {
  gradeFrame(s, "slog3-sgamut3cine", everyControlMoved(), allThreads());
}
void everyControlDisplay(benchmark::State& s) {
  gradeFrame(s, "rec709", everyControlMoved(), 1);
}
void everyControlDisplayAllThreads(benchmark::State& s) {
  gradeFrame(s, "rec709", everyControlMoved(), allThreads());
}

// The frame entry point over the process-wide pool (threads = 0: all).
void gradeImageFrame(benchmark::State& state, const char* spaceId, const GradeParams& g,
                     int threads, GradeForm form = {}) {
  const ColorSpace& space = *findColorSpace(spaceId);
  tarn::core::setParallelThreadCount(threads);
  const std::vector<float>& in = frame();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    const GradeConstants k = gradeConstants(space, g, false, 10);
    // The last sizes count floats, not bytes: 1920 * 3 = 5760 to a row and 3 to a pixel.
    gradeImage(k, g, in.data(), out.data(), kWidth, kHeight, std::size_t(kWidth) * 3, 3, form);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  // Read back before the reset below, so a request of 0 shows up as the number of threads in
  // effect.
  state.counters["threads"] = tarn::core::parallelThreadCount();
  // The setting is process-wide, so it is put back to 0 or later benchmarks would inherit this
  // row's count.
  tarn::core::setParallelThreadCount(0);
}

void frameDefaultGradeLog(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", GradeParams{}, 1);
}
void frameDefaultGradeLogAllThreads(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", GradeParams{}, 0);
}
// The same on eight lanes (AVX2) and on four, what a processor without
// AVX-512 or AVX2 runs.
void frameDefaultGradeLogEightLanes(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", GradeParams{}, 1, GradeForm{8});
}
void frameDefaultGradeLogFourLanes(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", GradeParams{}, 1, GradeForm{4});
}
void frameEveryControlLog(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", everyControlMoved(), 1);
}
void frameEveryControlLogAllThreads(benchmark::State& s) {
  gradeImageFrame(s, "slog3-sgamut3cine", everyControlMoved(), 0);
}
void frameEveryControlDisplay(benchmark::State& s) {
  gradeImageFrame(s, "rec709", everyControlMoved(), 1);
}
void frameEveryControlDisplayAllThreads(benchmark::State& s) {
  gradeImageFrame(s, "rec709", everyControlMoved(), 0);
}

// gradePixel with the colour space and grade per call (the per-grade work
// repeated for every pixel), on a slice of the frame.
void gradePixelPerCall(benchmark::State& state) {
  const ColorSpace& space = *findColorSpace("slog3-sgamut3cine");
  const GradeParams g = everyControlMoved();
  const std::vector<float>& in = frame();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gradePixel(space, g, {in[i], in[i + 1], in[i + 2]}, false, 10));
    // Steps 997 pixels at a time. The index stays a multiple of 3, so i + 2 is within the frame,
    // and as 997 shares no factor with the 2,073,600 pixels, every pixel comes up before one
    // repeats.
    i = (i + 3 * 997) % in.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// The first use of the ACES 2.0 parameter set builds it; this is that cost.
void aces2ParameterSetBuild(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tarn::aces2::buildParams());
}

BENCHMARK(defaultGradeDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(defaultGradeLog)->Unit(benchmark::kMillisecond);
// Wall time is needed here: by default the library counts the main thread's processor time, and
// that thread mostly waits in join.
BENCHMARK(defaultGradeLogAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(everyControlLog)->Unit(benchmark::kMillisecond);
BENCHMARK(everyControlLogAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(everyControlDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(everyControlDisplayAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
// The gradeImage rows all use wall time, including those on one thread, so they can be compared
// directly.
BENCHMARK(frameDefaultGradeLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameDefaultGradeLogAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameDefaultGradeLogEightLanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameDefaultGradeLogFourLanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameEveryControlLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameEveryControlLogAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameEveryControlDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(frameEveryControlDisplayAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is one pixel, so the default unit of nanoseconds is kept.
BENCHMARK(gradePixelPerCall);
BENCHMARK(aces2ParameterSetBuild)->Unit(benchmark::kMillisecond);

} // namespace
