// Modifier evaluation: time for one property through its modifier stack at
// one frame, the cost every animated property pays per frame.
#include <benchmark/benchmark.h>

#include "core/model/modifier_eval.h"
#include "core/model/modifier_table.h"

namespace {

using namespace tarn::core;

ModifierTime modifierTimeAt(int frame) {
  ModifierTime t;
  t.fps = 30;
  t.seconds = frame / 30.0;
  t.t = secondsToTime(t.seconds);
  t.duration = 10;
  t.seed = 0x1234;
  t.pointScale = {1920, -1080};
  return t;
}

// One modifier of the type named by the benchmark's argument on a position.
void oneModifier(benchmark::State& state) {
  const std::string& type = modifierDefs()[std::size_t(state.range(0))].type;
  state.SetLabel(type);
  Property position = makeProperty("transform.position", "Position", Vec2{960, 540});
  position.modifiers = {makeModifier(type, position)};
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        evaluateModifiers(position, position.value, modifierTimeAt(frame++ % 300)));
  }
}

// A typical stack: shake, motion and a linear drift on a keyed position.
void typicalStack(benchmark::State& state) {
  Property position = makeProperty("transform.position", "Position", Vec2{960, 540});
  position.setKeyAt(0, Vec2{0, 0});
  position.setKeyAt(2 * kTicksPerSecond, Vec2{960, 540});
  Modifier motion = makeModifier("motion", position);
  motion.setting("motion.curve")->value = std::int64_t(2);
  motion.setting("motion.scaleValue")->value = Vec2{100, 50};
  Modifier linear = makeModifier("linear", position);
  linear.setting("linear.rate")->value = Vec2{10, 0};
  position.modifiers = {makeModifier("shake", position), motion, linear};
  int frame = 0;
  for (auto _ : state) {
    const ModifierTime t = modifierTimeAt(frame++ % 300);
    benchmark::DoNotOptimize(evaluateModifiers(position, position.keyframeValueAt(t.t), t));
  }
}

BENCHMARK(oneModifier)->DenseRange(0, 9);
BENCHMARK(typicalStack);

} // namespace
