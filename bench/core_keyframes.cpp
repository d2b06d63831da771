// Keyframe evaluation on a long bezier property, and the merging of many
// value edits of one target inside one undo group (a drag).
#include "core/document/document.h"
#include "core/model/property.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tarn::core;

Property bezierProperty(int keyCount) {
  Property p = makeProperty("transform.position", "Position", Vec2{0, 0});
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1000, 1000);
  std::uniform_real_distribution<double> handle(0, 1);
  for (int i = 0; i < keyCount; ++i) {
    Keyframe k{frameTime(i * 3, {30, 1}), Vec2{value(rng), value(rng)}, Interpolation::Bezier};
    k.easeIn = {handle(rng), handle(rng)};
    k.easeOut = {handle(rng), handle(rng)};
    p.keys.push_back(k);
  }
  return p;
}

// ns per evaluation: 1e6 evaluations at random times on 1,000 bezier keys.
void BM_KeyframeValueAt(benchmark::State& state) {
  const Property p = bezierProperty(1000);
  std::mt19937 rng(11);
  std::uniform_int_distribution<Time> when(p.keys.front().t, p.keys.back().t);
  std::vector<Time> times(1 << 16);
  for (Time& t : times)
    t = when(rng);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.keyframeValueAt(times[i++ & (times.size() - 1)]));
  }
}
BENCHMARK(BM_KeyframeValueAt)->Iterations(1'000'000)->Unit(benchmark::kNanosecond);

void BM_VelocityAt(benchmark::State& state) {
  const Property p = bezierProperty(1000);
  std::mt19937 rng(13);
  std::uniform_int_distribution<Time> when(p.keys.front().t, p.keys.back().t);
  std::vector<Time> times(1 << 16);
  for (Time& t : times)
    t = when(rng);
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(p.velocityAt(times[i++ & (times.size() - 1)]));
}
BENCHMARK(BM_VelocityAt)->Iterations(1'000'000)->Unit(benchmark::kNanosecond);

// One composition with one layer carrying 40 effects of 12 parameters each.
Document layerWithEffects() {
  Project project;
  CompData comp;
  Layer layer;
  layer.id = 2;
  layer.kind = LayerKind::Solid;
  layer.out = 5 * kTicksPerSecond;
  layer.transform = {makeProperty("transform.opacity", "Opacity", 100.0, 0.0, 100.0)};
  for (int e = 0; e < 40; ++e) {
    EffectInstance fx;
    fx.id = 10 + e;
    fx.effect = "tarn.gaussianBlur";
    for (int k = 0; k < 12; ++k)
      fx.params.push_back(
          makeProperty("blur.p" + std::to_string(k), "Parameter", double(k), 0.0, 1000.0));
    layer.effects.push_back(fx);
  }
  comp.layers.push_back(layer);
  project.items.push_back(Item{1, "Main", 0, comp});
  project.nextId = 100;
  return Document(std::move(project));
}

// µs per call: 10,000 value edits of one effect parameter in one group (a
// drag), each merged into the group's single change.
void BM_MergedSetValue(benchmark::State& state) {
  Document doc = layerWithEffects();
  const PropertyRef ref{1, 2, 30, "blur.p5"};
  doc.beginUndoGroup("Change Value");
  double v = 0;
  for (auto _ : state) {
    v += 0.5;
    doc.setValue(ref, v, 0);
  }
  doc.endUndoGroup();
  if (doc.history().size() != 1 || doc.history()[0].changes.size() != 1)
    state.SkipWithError("edits did not merge");
}
BENCHMARK(BM_MergedSetValue)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

// The generic property edit under it, without the value edit's own checks.
void BM_MergedPropertyEdits(benchmark::State& state) {
  Document doc = layerWithEffects();
  const PropertyRef ref{1, 2, 30, "blur.p5"};
  doc.beginUndoGroup("Change Value");
  double v = 0;
  for (auto _ : state) {
    v += 0.5;
    doc.mutateProperty(ref, [v](Property& p) {
      p.value = p.clampToRange(v);
      return true;
    });
  }
  doc.endUndoGroup();
  if (doc.history().size() != 1 || doc.history()[0].changes.size() != 1)
    state.SkipWithError("edits did not merge");
}
BENCHMARK(BM_MergedPropertyEdits)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

// The same drag made through whole-layer edits: each copies the layer with
// its 40 effects.
void BM_MergedLayerEdits(benchmark::State& state) {
  Document doc = layerWithEffects();
  doc.beginUndoGroup("Change Value");
  double v = 0;
  for (auto _ : state) {
    v += 0.5;
    doc.mutateLayer(1, 2, [v](Layer& l) {
      l.effects[20].params[5].value = v;
      return true;
    });
  }
  doc.endUndoGroup();
  if (doc.history().size() != 1 || doc.history()[0].changes.size() != 1)
    state.SkipWithError("edits did not merge");
}
BENCHMARK(BM_MergedLayerEdits)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

} // namespace
