// Scene effects and hashes: µs per text layer for a 2,000-character text with
// both animator sides, random words, wave and text on a 100-segment path;
// µs per layer for Duplicate 40 × 40 with time offsets; and the content hash
// of whole frames (200 mixed layers, and 8 × 8 nested compositions) per frame.
#include "core/model/expression_hook.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"
#include "effects/catalog/catalogue.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tarn::core;

// Builds small projects in memory and times how the scene code turns them into scene layers,
// frames and hashes. Properties go into effects and layers, layers go into a project with one
// composition, and a benchmark samples that composition at a time before its layers end. The
// effect catalogue is installed before any project is built, and setup stays outside the timed
// loops.
constexpr Time kSecond = kTicksPerSecond;

Property prop(const char* key, Value v) {
  return makeProperty(key, key, std::move(v));
}

EffectInstance effect(ObjectId id, const char* match, std::vector<Property> params) {
  EffectInstance e;
  e.id = id;
  e.effect = match;
  e.params = std::move(params);
  return e;
}

Layer baseLayer(ObjectId id, LayerKind kind) {
  Layer l;
  l.id = id;
  l.kind = kind;
  l.out = 10 * kSecond;
  l.transform = {prop("transform.position", Vec2{960, 540})};
  return l;
}

// The composition is item 1, the id the benchmarks ask for. Layer order is kept, so the first
// layer given is layers[0].
Project withComp(std::vector<Layer> layers) {
  Project p;
  Item item;
  item.id = 1;
  CompData comp;
  comp.layers = std::move(layers);
  item.data = std::move(comp);
  p.items.push_back(std::move(item));
  return p;
}

// A fixed seed and plain remainders, rather than a standard distribution, give the same text on
// every run. Words have 2 to 9 letters.
std::string randomWords(std::size_t chars) {
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < chars) {
    const int len = 2 + int(rng() % 8);
    for (int i = 0; i < len; ++i)
      s += char('a' + rng() % 26);
    s += rng() % 12 == 0 ? '\n' : ' ';
  }
  // The last word and its separator can overshoot: from 1,999 characters the loop may add 9
  // letters and a separator, giving 2,009.
  s.resize(chars);
  return s;
}

Project textProject() {
  Layer path = baseLayer(3, LayerKind::Shape);
  Path curve;
  // 101 vertices make 100 segments, from x = 0 to x = 1800.
  for (int i = 0; i <= 100; ++i)
    curve.vertices.push_back({i * 18.0, 300 + 80 * std::sin(i * 0.3), -6, 0, 6, 0, 0});
  path.contents = {prop("shape.path", curve)};
  Layer text = baseLayer(2, LayerKind::Text);
  text.contents = {prop("text.source", randomWords(2000)), prop("text.size", 40.0)};
  qta::Setup setup = qta::defaultSetup();
  for (qta::Side* side : {&setup.in, &setup.out}) {
    side->follower = 0;
    // Parameters are picked by position, so reordering them in the setup would switch on different
    // ones here.
    side->params[0].on = true;
    side->params[2].on = true;
    side->params[2].value = 0.1;
    side->params[6].on = true;
    side->params[6].value = 45;
  }
  text.textAnimator = setup;
  text.effects = {
      effect(10, "tarn.textRandomWords", {prop("randomWords.rotation", 20.0)}),
      effect(11, "tarn.textWave", {prop("textWave.amplitude", 30.0)}),
      effect(12, "tarn.textOnPath", {prop("textPath.layer", std::int64_t(3))}),
  };
  // Text goes first because BM_TextLayer takes layers[0]; the text-on-path effect names the path
  // layer by its id, 3.
  return withComp({text, path});
}

void BM_TextLayer(benchmark::State& state) {
  tarn::effects::installCatalogue();
  const Project p = textProject();
  // Declared after p, whose address it takes, so it ends before p is destroyed.
  const CurrentProjectScope scope(&p);
  const CompData& comp = *p.findComp(1);
  const SceneCamera camera = sceneCamera(p, comp, kSecond);
  Time t = kSecond;
  for (auto _ : state) {
    SceneLayer l = sceneLayer(p, comp, comp.layers[0], t, 0, camera);
    benchmark::DoNotOptimize(l.text.unitStates.data());
    // One tick later on each pass, so no two passes ask for the same time.
    t += 1;
  }
}
BENCHMARK(BM_TextLayer)->Unit(benchmark::kMicrosecond);

void BM_Duplicate40x40(benchmark::State& state) {
  tarn::effects::installCatalogue();
  Layer l = baseLayer(2, LayerKind::Solid);
  l.contents = {prop("solid.size", Vec2{100, 100}), prop("solid.color", Color{1, 0, 0, 1})};
  Property x = prop("transform.position", Vec2{0, 0});
  // The keys make the time offset count: with a constant position, copies shifted in time would
  // all evaluate to the same place.
  x.keys = {Keyframe{0, Vec2{0, 0}}, Keyframe{10 * kSecond, Vec2{1000, 0}}};
  l.transform = {x};
  l.effects = {effect(10, "tarn.duplicate",
                      {prop("duplicate.copies", 40.0), prop("duplicate.timeOffset", 1.0)}),
               effect(11, "tarn.duplicate",
                      {prop("duplicate.copies", 40.0), prop("duplicate.arrangement", 2.0)})};
  const Project p = withComp({l});
  const CurrentProjectScope scope(&p);
  const CompData& comp = *p.findComp(1);
  const SceneCamera camera = sceneCamera(p, comp, 5 * kSecond);
  for (auto _ : state) {
    SceneLayer sl = sceneLayer(p, comp, comp.layers[0], 5 * kSecond, 0, camera);
    benchmark::DoNotOptimize(sl.instances.data());
  }
}
BENCHMARK(BM_Duplicate40x40)->Unit(benchmark::kMicrosecond);

Project mixedFrame(int count) {
  std::vector<Layer> layers;
  for (int i = 0; i < count; ++i) {
    Layer l = baseLayer(ObjectId(i + 2), LayerKind::Solid);
    l.contents = {prop("solid.size", Vec2{100, 100}), prop("solid.color", Color{0, 1, 0, 1})};
    // One layer in four carries a blur: 50 of 200.
    if (i % 4 == 0) l.effects = {effect(1000 + i, "tarn.gaussianBlur", {prop("blur.radius", 4.0)})};
    layers.push_back(std::move(l));
  }
  return withComp(std::move(layers));
}

void BM_HashMixed200(benchmark::State& state) {
  tarn::effects::installCatalogue();
  // Built once ahead of the loop, so hashing alone is timed.
  const SceneFrame f = sceneFrame(mixedFrame(200), 1, kSecond);
  for (auto _ : state)
    benchmark::DoNotOptimize(sceneFrameHash(f));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sceneFrameFedBytes(f)));
}
BENCHMARK(BM_HashMixed200)->Unit(benchmark::kMicrosecond);

void BM_BuildMixed200(benchmark::State& state) {
  tarn::effects::installCatalogue();
  // The same layers that BM_HashMixed200 hashes, so building and hashing times can be compared.
  const Project p = mixedFrame(200);
  for (auto _ : state)
    benchmark::DoNotOptimize(sceneFrame(p, 1, kSecond).layers.size());
}
BENCHMARK(BM_BuildMixed200)->Unit(benchmark::kMicrosecond);

} // namespace
