// Shortening a layer name to the timeline's name column (540 px, font role
// 1), as every paint does for every row, for names of 2,000, 10,000 and
// 100,000 characters of Latin text with accented letters and a CJK word:
// - repeat: the same name again, its whole line already shaped (the case of
//   every frame after the first);
// - first: a name never seen before, so nothing of it is shaped yet.
// Neither should grow with the name's length. "ms_per_call" is the time of
// one call; the targets are in targets.tsv.
#include "ui/fonts.h"
#include "ui/text_paint.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr float kNameColumn = 540;

std::string fontsDir() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

// About `chars` characters of a realistic, repetitive name.
std::string longName(std::size_t chars, int variant) {
  static const std::string piece = "Shot 0042 plate Grüße 世界 v";
  std::string name = std::to_string(variant) + " ";
  std::size_t count = 0;
  while (count < chars) {
    name += piece;
    count += 26; // characters in one piece
  }
  return name;
}

bool fontsLoaded(benchmark::State& bench) {
  static const bool loaded = ui::loadUiFonts(fontsDir());
  if (!loaded) bench.SkipWithError("the interface fonts are missing");
  return loaded;
}

// Times one elideText call per iteration on the name `nameFor` makes outside
// the clock.
void timeElide(benchmark::State& bench, const std::function<std::string()>& nameFor) {
  double seconds = 0;
  for (auto _ : bench) {
    const std::string name = nameFor();
    const auto t0 = Clock::now();
    std::string elided = ui::elideText(name, ui::font_role::Medium, kNameColumn);
    benchmark::DoNotOptimize(elided);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    bench.SetIterationTime(s);
    seconds += s;
  }
  bench.counters["ms_per_call"] = seconds / static_cast<double>(bench.iterations()) * 1e3;
}

void BM_ElideLongNameRepeat(benchmark::State& bench) {
  if (!fontsLoaded(bench)) return;
  const std::string name = longName(static_cast<std::size_t>(bench.range(0)), 0);
  benchmark::DoNotOptimize(ui::elideText(name, ui::font_role::Medium, kNameColumn));
  timeElide(bench, [&name] { return name; });
}
BENCHMARK(BM_ElideLongNameRepeat)
    ->Arg(2'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ElideLongNameFirst(benchmark::State& bench) {
  if (!fontsLoaded(bench)) return;
  const auto chars = static_cast<std::size_t>(bench.range(0));
  // Counted across the lengths too: names of one variant share their start.
  static int variant = 1;
  // A name of its own per iteration.
  timeElide(bench, [chars] { return longName(chars, variant++); });
}
// Few iterations: each leaves its whole line in the shape cache.
BENCHMARK(BM_ElideLongNameFirst)
    ->Arg(2'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
