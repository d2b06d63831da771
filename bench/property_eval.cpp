// Evaluating every property of one 200-layer composition, as a frame does,
// in projects of 10, 50 and 200 compositions where one property in ten
// carries an expression (run by a fake hook). The cost per property must not
// grow with the rest of the project: locating a property for its expression
// answers from remembered addresses instead of scanning. And the first such
// frame after an edit beside the warm frame that follows it, at 10, 200 and
// 1,000 compositions: an edit must not make the next frame pay for the
// whole project.
#include "core/model/evaluate.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace tarn::core;

Layer rectangle(ObjectId id, int& counter) {
  Layer l;
  l.id = id;
  l.name = "Rectangle";
  l.kind = LayerKind::Rectangle;
  l.out = 10 * kTicksPerSecond;
  l.contents = defaultContentProperties(LayerKind::Rectangle);
  l.transform = defaultTransformProperties({640, 360}, {1920, 1080});
  l.material = defaultMaterialProperties(LayerKind::Rectangle);
  for (auto* list : {&l.contents, &l.transform, &l.material})
    for (Property& p : *list)
      if (++counter % 10 == 0) p.expression = "value";
  return l;
}

// Composition 1 has 200 layers; every other composition has 50.
Project makeProject(int comps) {
  Project project;
  ObjectId next = 1;
  int counter = 0;
  for (int c = 0; c < comps; ++c) {
    CompData data;
    data.renderer = defaultRendererProperties();
    const int layers = c == 0 ? 200 : 50;
    for (int i = 0; i < layers; ++i)
      data.layers.push_back(rectangle(1000 + next++, counter));
    project.items.push_back(Item{static_cast<ObjectId>(c + 1), "Comp", 0, std::move(data)});
  }
  project.nextId = 1000 + next;
  project.revision = 1;
  return project;
}

void BM_EvaluateCompositionProperties(benchmark::State& state) {
  const Project project = makeProject(static_cast<int>(state.range(0)));
  setExpressionEvaluator([](const Project&, const PropertyRef&, const Property& p,
                            Time t) -> std::optional<Value> { return p.keyframeValueAt(t); });
  CurrentProjectScope scope(&project);
  const CompData& comp = *project.items.front().comp();
  std::int64_t properties = 0;
  Time t = 0;
  for (auto _ : state) {
    for (const Layer& layer : comp.layers)
      for (const auto* list : {&layer.contents, &layer.transform, &layer.material})
        for (const Property& p : *list) {
          benchmark::DoNotOptimize(propertyValueAt(p, t));
          ++properties;
        }
    t += kTicksPerSecond / 30;
  }
  state.SetItemsProcessed(properties);
  state.counters["ns_per_property"] = benchmark::Counter(
      static_cast<double>(properties), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  setExpressionEvaluator({});
}
double evaluateFrame(const CompData& comp, Time t) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (const Layer& layer : comp.layers)
    for (const auto* list : {&layer.contents, &layer.transform, &layer.material})
      for (const Property& p : *list)
        benchmark::DoNotOptimize(propertyValueAt(p, t));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An edit as a drag makes it: one keyed value of one layer changed in place
// and a new revision. Iteration time is the edited frame and the warm one.
void BM_FirstFrameAfterEdit(benchmark::State& state) {
  Project project = makeProject(static_cast<int>(state.range(0)));
  setExpressionEvaluator([](const Project&, const PropertyRef&, const Property& p,
                            Time t) -> std::optional<Value> { return p.keyframeValueAt(t); });
  CurrentProjectScope scope(&project);
  CompData& comp = *project.items.front().comp();
  evaluateFrame(comp, 0);
  double first = 0, warm = 0;
  Time t = 0;
  int edit = 0;
  for (auto _ : state) {
    Layer& layer = comp.layers[static_cast<std::size_t>(edit++ % 200)];
    layer.transform.front().value = Vec2{static_cast<double>(edit % 97), 360.0};
    ++project.revision;
    first += evaluateFrame(comp, t);
    warm += evaluateFrame(comp, t);
    t += kTicksPerSecond / 30;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first / n;
  state.counters["warm_ms"] = warm / n;
  state.counters["ratio"] = warm > 0 ? first / warm : 0;
  setExpressionEvaluator({});
}
BENCHMARK(BM_FirstFrameAfterEdit)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EvaluateCompositionProperties)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

} // namespace
