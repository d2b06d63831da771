// Sound: MixPlan::mix per 10 ms block for 1, 10 and 50 layers, plain and with
// equaliser, compressor and reverb, as a fraction of real time; the worst
// (p99) fill step of the player against the device period; the warm-up after
// a jump; and analyzeMarkers on 4 minutes of sound. Targets: targets.tsv.
#include "audio/markers.h"
#include "audio/mix_plan.h"
#include "audio/player.h"
#include "audio/sound_processor.h"
#include "core/model/project.h"
#include "effects/catalog/catalogue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;

constexpr core::Time kSecond = core::kTicksPerSecond;

// Each path is a tone of its own pitch, 60 s long.
bool tone(const std::string& path, std::vector<float>& out, std::string*) {
  const double hz = 100 + 10 * std::stoi(path.substr(5));
  out.resize(2 * 48000 * 60);
  for (std::size_t i = 0; i < out.size() / 2; ++i)
    out[2 * i] = out[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * i / 48000));
  return true;
}

struct Setup {
  core::Project project;
  audio::Library library{tone};
  std::shared_ptr<const audio::MixPlan> plan;

  Setup(int layers, bool withEffects) {
    effects::installCatalogue();
    core::CompData comp;
    // Longer than the layers, so the effects keep their tails.
    comp.duration = 70 * kSecond;
    for (int i = 0; i < layers; ++i) {
      core::FootageData f;
      f.path = "tone-" + std::to_string(i);
      f.audio = true;
      f.audioOnly = true;
      f.duration = 60 * kSecond;
      const core::ObjectId source = project.nextId++;
      project.items.push_back(core::Item{source, f.path, 0, f});
      core::Layer l;
      l.id = project.nextId++;
      l.source = source;
      l.out = 60 * kSecond;
      l.sourceOut = 60 * kSecond;
      l.contents.push_back(core::makeProperty("audio.levels", "Audio Levels", -6.0));
      if (withEffects) {
        for (const char* id : {"tarn.eq", "tarn.compressor", "tarn.reverb"}) {
          core::EffectInstance e;
          e.id = project.nextId++;
          e.effect = id;
          l.effects.push_back(e);
        }
        l.effects[0].params.push_back(core::makeProperty("eq.midGain", "Gain", 4.0));
      }
      comp.layers.push_back(l);
    }
    const core::ObjectId id = project.nextId++;
    project.items.push_back(core::Item{id, "Comp", 0, comp});
    plan = std::make_shared<const audio::MixPlan>(audio::collectSources(project, id, library));
    for (const audio::MixEntry& e : plan->entries)
      while (!e.clip->ready.load())
        std::this_thread::yield();
  }
};

void BM_MixBlock(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)), state.range(1) != 0);
  audio::MixState mixState;
  std::vector<float> out(2 * 480);
  // The first block warms the chains up; the figure is for the blocks after.
  setup.plan->mix(1, 480, out.data(), &mixState);
  long block = 1;
  for (auto _ : state) {
    if (block % 5000 == 0) {
      // Back to the start: that jump's warm-up is measured on its own below.
      state.PauseTiming();
      setup.plan->mix(1, 480, out.data(), &mixState);
      state.ResumeTiming();
      ++block;
    }
    setup.plan->mix(1 + 0.01 * static_cast<double>(block % 5000), 480, out.data(), &mixState);
    benchmark::DoNotOptimize(out.data());
    ++block;
  }
  // Seconds of work per second of sound.
  state.counters["realtime_fraction"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixBlock)
    ->ArgNames({"layers", "effects"})
    ->ArgsProduct({{1, 10, 50}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One processor alone on a second of stereo noise in 10 ms blocks with the
// benchmark's parameters: nanoseconds per frame, where the mix's effect time goes.
void BM_Processor(benchmark::State& state) {
  const char* ids[] = {"tarn.eq", "tarn.compressor", "tarn.reverb"};
  const char* id = ids[state.range(0)];
  state.SetLabel(id);
  auto processor = audio::makeProcessor(id);
  const std::vector<float> params =
      state.range(0) == 0 ? std::vector<float>{0, 80, 120, 0, 1000, 4} : std::vector<float>{};
  std::vector<float> sound(2 * 48000);
  std::uint32_t seed = 7;
  for (float& v : sound) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  std::vector<float> work = sound;
  double best = 1e30;
  for (auto _ : state) {
    std::copy(sound.begin(), sound.end(), work.begin());
    const auto start = std::chrono::steady_clock::now();
    for (int at = 0; at < 48000; at += 480)
      processor->process(work.data() + 2 * at, 480, params);
    benchmark::DoNotOptimize(work.data());
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The fastest pass: other work on the machine only slows passes down.
  state.counters["ns_per_frame"] = best * 1e9 / 48000;
}
BENCHMARK(BM_Processor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The device's output as the benchmark pulls it, keeping nothing.
class NullOutput final : public audio::SoundOutput {
public:
  NullOutput(audio::FillFn fill, void* user) : fill_(fill), user_(user) {}
  void lock() override {}
  void unlock() override {}
  void pause() override {}
  void resume() override {}
  std::int64_t queuedBytes() override { return 0; }
  void clearQueued() override {}
  void put(const float* frames, int) override { benchmark::DoNotOptimize(frames); }
  void pull(int frames) { fill_(user_, 8 * frames); }

private:
  audio::FillFn fill_;
  void* user_;
};

// Fill steps of a 1024-frame period (21.3 ms) for 50 layers with effects,
// looping over 4 s; reports the 99th percentile against the period.
void BM_PlayerFillP99(benchmark::State& state) {
  Setup setup(50, true);
  NullOutput* output = nullptr;
  audio::Player player([&output](audio::FillFn fill, void* user) {
    auto o = std::make_unique<NullOutput>(fill, user);
    output = o.get();
    return o;
  });
  player.play(setup.plan, 1, 1, 5);
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    output->pull(1024);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double p99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
  state.counters["p99_ms"] = p99 * 1000;
  state.counters["p99_of_period"] = p99 / (1024 / 48000.0);
  // The worst is a loop wrap, where every chain warms up again.
  state.counters["max_ms"] = seconds.back() * 1000;
}
BENCHMARK(BM_PlayerFillP99)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One 10 ms block after a jump: every chain resets and warms up over the
// reverb's tail (2.22 s) before the block is heard.
void BM_WarmUpAfterJump(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)), true);
  audio::MixState mixState;
  std::vector<float> out(2 * 480);
  double t = 5;
  for (auto _ : state) {
    setup.plan->mix(t, 480, out.data(), &mixState);
    t = t == 5 ? 20 : 5;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WarmUpAfterJump)->ArgName("layers")->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

// Four minutes of music-like sound: kicks every half second, a hat on the
// off-beats and a bass line that gets louder after two minutes.
void BM_AnalyzeMarkers4Minutes(benchmark::State& state) {
  const int rate = 48000;
  std::vector<float> s(2 * static_cast<std::size_t>(rate) * 240);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    double v = 0.7 * std::exp(-beat / 0.05) * std::sin(2 * std::numbers::pi * 55 * beat);
    noise = noise * 1664525u + 1013904223u;
    const double off = std::fmod(t + 0.25, 0.5);
    v += 0.1 * std::exp(-off / 0.01) * (static_cast<double>(noise >> 8) / 8388608.0 - 1);
    v += (t < 120 ? 0.05 : 0.3) * std::sin(2 * std::numbers::pi * 82.4 * t);
    s[2 * i] = s[2 * i + 1] = static_cast<float>(v);
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    const audio::MarkerAnalysis a = audio::analyzeMarkers(s, rate);
    hits = a.hits.size();
    benchmark::DoNotOptimize(a.bpm);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_AnalyzeMarkers4Minutes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
