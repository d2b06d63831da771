// The application state's per-frame tick. Paused and unchanged, a project of
// 5,000 layers with 20 open tabs against an empty project in the same run
// (nothing walks the layers while nothing changes). Playing on SDL's dummy
// sound driver, the first tick after a change (one mix plan rebuilt) against
// audio::collectSources alone on the same project. Targets: targets.tsv.
#include "app/state/app_state.h"
#include "audio/mix_plan.h"
#include "core/base/clock.h"
#include "core/io/project_file.h"
#include "effects/catalog/catalogue.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

// Measures how long AppState::tick takes in two benchmarks that move a ManualClock forward by
// hand, so the state sees steady 60 Hz steps however fast the host runs. Each sets up its states
// and runs one untimed tick before its loop. An iteration then times the tick and a reference
// piece of work separately, adds both to running sums and passes just the tick's time to
// SetIterationTime. The sums become the averages and the ratio in the counters.
constexpr core::Time kSecond = core::kTicksPerSecond;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Twenty compositions; the first holds `layers` solid layers, each on a
// solid of its own, and `sounds` sound layers on footage that never decodes.
core::Project bigProject(int layers, int sounds, std::vector<core::ObjectId>& comps) {
  core::Project project;
  std::vector<core::Layer> list;
  for (int i = 0; i < layers + sounds; ++i) {
    // Solids come first: with 500 layers and 50 sounds, indices 0 to 499 are solids and 500 to 549
    // are sounds. The playing benchmark relies on this when it takes layers.front() as a layer to
    // toggle.
    const bool sound = i >= layers;
    // Items, layers and compositions all draw on the same nextId counter, so no two objects in the
    // project share an id.
    const core::ObjectId source = project.nextId++;
    core::Item item{source, (sound ? "Sound " : "Solid ") + std::to_string(i), 0, {}};
    if (sound) {
      core::FootageData f;
      f.path = "/nowhere/sound-" + std::to_string(i) + ".wav";
      f.audio = true;
      f.audioOnly = true;
      f.duration = 60 * kSecond;
      item.data = f;
    } else {
      item.data = core::SolidData{core::Color{0.2f, 0.4f, 0.6f, 1}, 1920, 1080};
    }
    project.items.push_back(item);
    core::Layer layer;
    layer.id = project.nextId++;
    layer.name = item.name;
    layer.kind = sound ? core::LayerKind::Footage : core::LayerKind::Solid;
    layer.source = source;
    layer.out = 60 * kSecond;
    layer.sourceOut = 60 * kSecond;
    list.push_back(std::move(layer));
  }
  for (int c = 0; c < 20; ++c) {
    core::CompData comp;
    comp.duration = 60 * kSecond;
    if (c == 0) comp.layers = list;
    const core::ObjectId id = project.nextId++;
    project.items.push_back(core::Item{id, "Comp " + std::to_string(c + 1), 0, comp});
    // Ids are appended in creation order, so with an empty vector passed in, comps.front() is the
    // composition that holds the layers.
    comps.push_back(id);
  }
  return project;
}

std::unique_ptr<app::AppState> makeState(const core::Clock& clock, bool sound) {
  app::AppStateServices services;
  // Passed by address, so both benchmarks declare the clock before the state, which makes it
  // outlive the state.
  services.clock = &clock;
  services.logLine = [](std::string_view) {};
  services.noSound = !sound;
  return std::make_unique<app::AppState>(std::move(services));
}

// Seconds per tick over `count` ticks at 60 frames per second of the clock.
double timeTicks(app::AppState& state, core::ManualClock& clock, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    clock.advance(1.0 / 60);
    state.tick(clock.now());
  }
  return secondsSince(start) / count;
}

void BM_TickPausedUnchanged(benchmark::State& bench) {
  effects::installCatalogue();
  core::ManualClock clock(100);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarn-bench-tick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  auto empty = makeState(clock, false);
  empty->resetToMainComp();

  std::vector<core::ObjectId> comps;
  auto big = makeState(clock, false);
  big->doc().restoreSnapshot(core::Document::Snapshot{bigProject(5000, 0, comps), {}, {}, 0, 0});
  for (core::ObjectId id : comps)
    big->layerEdits().openComp(id, false, 0);
  // The loop above ends on an empty composition, so the one with the 5,000 layers is opened again
  // to be the last one opened.
  big->layerEdits().openComp(comps.front(), false, 0);
  // A saved project, so the autosave check runs its whole course.
  big->file().aimAt((folder / "Big.tarn").string());
  big->file().saved(big->doc().revision());
  big->tick(clock.now());
  empty->tick(clock.now());

  constexpr int kTicks = 20000;
  double ours = 0, anchor = 0;
  for (auto _ : bench) {
    const double t = timeTicks(*big, clock, kTicks);
    // Both states share one clock, so this batch also moves time on for the big project: about 333
    // s (20,000 / 60) pass between its batches.
    anchor += timeTicks(*empty, clock, kTicks);
    ours += t;
    // timeTicks returns a mean per tick, while the library wants the whole iteration's time: 50 ns
    // per tick would be reported as 1 ms.
    bench.SetIterationTime(t * kTicks);
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["tick_ns"] = ours / n * 1e9;
  bench.counters["empty_tick_ns"] = anchor / n * 1e9;
  bench.counters["ratio_vs_empty"] = ours / anchor;
  // The error_code overload keeps a failed clean-up from throwing after the figures are taken.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_TickPausedUnchanged)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FirstTickAfterAChangeWhilePlaying(benchmark::State& bench) {
  // Must come before makeState, because SDL reads the variable when it opens audio; the final 1
  // replaces any value already set.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  effects::installCatalogue();
  core::ManualClock clock(100);
  auto state = makeState(clock, true);
  std::vector<core::ObjectId> comps;
  state->doc().restoreSnapshot(core::Document::Snapshot{bigProject(500, 50, comps), {}, {}, 0, 0});
  state->layerEdits().openComp(comps.front(), false, 0);
  if (!state->engines().player() || !state->engines().player()->isOpen()) {
    bench.SkipWithError("no sound device, not even SDL's dummy driver");
    return;
  }
  state->togglePlayback();
  state->tick(clock.now());
  const core::ObjectId layer = state->time().activeCompData()->layers.front().id;

  double ours = 0, anchor = 0;
  bool visible = true;
  for (auto _ : bench) {
    // Alternating the value makes each call a real change: the first iteration passes false, the
    // second true.
    visible = !visible;
    state->doc().setLayerVisible(comps.front(), layer, visible); // one change: the plan is stale
    clock.advance(1.0 / 60);
    auto start = Clock::now();
    state->tick(clock.now());
    const double t = secondsSince(start);
    start = Clock::now();
    // Runs on the project as just changed, after the tick's time has been read, so the two costs
    // are compared on the same data without overlapping.
    benchmark::DoNotOptimize(audio::collectSources(state->doc().project, comps.front(),
                                                   *state->engines().soundLibrary()));
    anchor += secondsSince(start);
    ours += t;
    bench.SetIterationTime(t);
  }
  if (!state->engines().player()->playing()) bench.SkipWithError("playback did not start");
  const double n = static_cast<double>(bench.iterations());
  bench.counters["tick_us"] = ours / n * 1e6;
  bench.counters["collectSources_us"] = anchor / n * 1e6;
  bench.counters["ratio_vs_collectSources"] = ours / anchor;
  state->togglePlayback();
}
BENCHMARK(BM_FirstTickAfterAChangeWhilePlaying)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

} // namespace
