// Scene frames: µs per sceneFrame for (a) mixed 2D layers (solids, shapes
// with paint and trim, nulls, footage records) at 100, 200 and 400 layers,
// on one thread, whose cost should be linear in the number of layers; (b) 100 3D layers seen
// through a camera with 4 lights and depth sorting; (c) compositions nested 8 deep with 3
// composition layers per level (9,841 frames in all); (d) a 64-layer parent chain, which must not
// cost more per layer than unparented layers do.
#include "core/scene/scene_frame.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tarn::core;

// Builds four kinds of project as plain data and times sceneFrame on them through one shared loop.
// Each builder makes its layers with the same helper, which gives them an animated position, and
// puts the top composition under id 1, the id the loop asks for. The loop moves time on at every
// pass, so the keys are interpolated afresh, and it reports how many layers the last frame held.
constexpr Time kSecond = kTicksPerSecond;

Property prop(const char* key, Value v) {
  return makeProperty(key, key, std::move(v));
}

Layer layer(ObjectId id, LayerKind kind) {
  Layer l;
  l.id = id;
  l.kind = kind;
  l.out = 10 * kSecond;
  // The order matters: the position keys below go to index 1, and parentChain sets the rotation at
  // index 3.
  l.transform = {prop("transform.anchorPoint", Vec2{0, 0}),
                 prop("transform.position", Vec2{960, 540}),
                 prop("transform.scale", Vec2{100, 100}), prop("transform.rotation", 0.0),
                 prop("transform.opacity", 100.0)};
  // Animated, so every frame interpolates keys as a real one does.
  Property& position = l.transform[1];
  // The id shifts both ends, so layers follow different paths: id 10 goes from x = 110 to x =
  // 1790.
  position.keys = {Keyframe{0, Vec2{100.0 + id, 200}},
                   Keyframe{10 * kSecond, Vec2{1800.0 - id, 900}}};
  return l;
}

Item compItem(ObjectId id, std::vector<Layer> layers) {
  Item item;
  item.id = id;
  item.name = "Comp " + std::to_string(id);
  CompData comp;
  comp.layers = std::move(layers);
  item.data = std::move(comp);
  return item;
}

Project mixed2D(int count) {
  Project p;
  Item footage;
  // Far above the layer ids, which count up from 10, and the composition's id 1.
  footage.id = 1'000'000;
  FootageData f;
  f.path = "/media/clip.mp4";
  f.video = true;
  f.rate = {25, 1};
  f.duration = 20 * kSecond;
  footage.data = f;
  p.items.push_back(footage);
  Path path;
  path.closed = true;
  path.vertices = {{0, 0, 0, 0, 30, 0}, {100, 0, 0, -30, 0, 30}, {100, 100}, {0, 100, 0, 30, 0, 0}};
  std::vector<Layer> layers;
  for (int i = 0; i < count; ++i) {
    const ObjectId id = 10 + i;
    // Four kinds in rotation. The benchmark's sizes are multiples of four, so the mix stays the
    // same as the count grows: 100 layers hold 25 of each kind.
    switch (i % 4) {
    case 0: {
      Layer l = layer(id, LayerKind::Solid);
      l.contents = {prop("solid.size", Vec2{400, 300}), prop("solid.color", Color{1, 0, 0, 1})};
      layers.push_back(l);
      break;
    }
    case 1: {
      Layer l = layer(id, LayerKind::Shape);
      l.contents = {prop("shape.path", path),
                    prop("shape.fill", true),
                    prop("shape.fillColor", Color{0, 1, 0, 1}),
                    prop("shape.stroke", true),
                    prop("shape.strokeWidth", 4.0),
                    prop("shape.roundness", 10.0),
                    prop("trim.start", 10.0),
                    prop("trim.end", 90.0),
                    prop("trim.offset", 45.0)};
      layers.push_back(l);
      break;
    }
    case 2:
      layers.push_back(layer(id, LayerKind::Null));
      break;
    default: {
      Layer l = layer(id, LayerKind::Footage);
      l.source = footage.id;
      l.sourceOut = 10 * kSecond;
      layers.push_back(l);
      break;
    }
    }
  }
  p.items.push_back(compItem(1, std::move(layers)));
  return p;
}

Project scene3D() {
  std::vector<Layer> layers;
  Layer camera = layer(2, LayerKind::Camera);
  // Replaces the animated transform from layer(), so the camera stands still while the solids
  // move.
  camera.transform = {
      prop("transform.position", Vec2{960, 540}), prop("transform.positionZ", -2500.0),
      prop("transform.pointOfInterest", Vec2{960, 540}), prop("transform.pointOfInterestZ", 0.0)};
  camera.contents = {prop("camera.zoom", 2666.0)};
  layers.push_back(camera);
  for (int i = 0; i < 4; ++i) {
    Layer light = layer(3 + i, LayerKind::Light);
    light.transform = {prop("transform.position", Vec2{500.0 * i, 100}),
                       prop("transform.positionZ", -800.0),
                       prop("transform.pointOfInterest", Vec2{960, 540})};
    light.contents = {prop("light.type", std::int64_t{i % 4}), prop("light.intensity", 1.5)};
    layers.push_back(light);
  }
  for (int i = 0; i < 100; ++i) {
    Layer l = layer(100 + i, LayerKind::Solid);
    l.threeD = true;
    // 7919 leaves 19 modulo 100 and shares no factor with 100, so the 100 layers get distinct
    // depths out of stack order: 0, 703, 1406 and so on, up to 3663. Depth sorting therefore has
    // real work to do.
    l.transform.push_back(prop("transform.positionZ", 37.0 * ((i * 7919) % 100)));
    l.transform.push_back(prop("transform.rotationY", 3.0 * i));
    l.contents = {prop("solid.size", Vec2{300, 300}), prop("solid.color", Color{0, 0, 1, 1})};
    l.material = {prop("material.roughness", 0.3), prop("material.metallic", 0.5)};
    layers.push_back(l);
  }
  Project p;
  p.items.push_back(compItem(1, std::move(layers)));
  return p;
}

// Stores one composition per level, and all the composition layers of a level point to the same
// next one. The project stays small while the frames multiply: 9 levels with 3 per level are 9
// items but 1 + 3 + 9 + … + 6,561 = 9,841 frames.
Project nested(int levels, int perLevel) {
  Project p;
  for (int level = 1; level <= levels; ++level) {
    std::vector<Layer> layers;
    // The deepest level gets no composition layers, which ends the nesting; sources always point
    // one level down, so no cycle can form.
    if (level < levels)
      for (int k = 0; k < perLevel; ++k) {
        Layer l = layer(1000 * level + k, LayerKind::Comp);
        l.source = level + 1;
        layers.push_back(l);
      }
    // The 999 keeps the solid's id clear of its siblings as long as perLevel is at most 999.
    Layer s = layer(1000 * level + 999, LayerKind::Solid);
    s.contents = {prop("solid.size", Vec2{200, 200})};
    layers.push_back(s);
    p.items.push_back(compItem(level, std::move(layers)));
  }
  return p;
}

Project parentChain(int count, bool parented) {
  std::vector<Layer> layers;
  for (int i = 0; i < count; ++i) {
    Layer l = layer(10 + i, LayerKind::Solid);
    l.contents = {prop("solid.size", Vec2{50, 50})};
    // Each layer hangs from the one after it and the last is the root. With 64 layers, walking up
    // separately from every layer would take 63 + 62 + … + 1 = 2,016 parent steps, the growth this
    // case would bring to light.
    if (parented && i + 1 < count) l.parent = 10 + i + 1;
    l.transform[3].value = 2.0; // a small turn per link
    layers.push_back(l);
  }
  Project p;
  p.items.push_back(compItem(1, std::move(layers)));
  return p;
}

void run(benchmark::State& state, const Project& p) {
  std::size_t drawn = 0;
  Time t = 0;
  for (auto _ : state) {
    SceneFrame f = sceneFrame(p, 1, t);
    drawn = f.layers.size();
    benchmark::DoNotOptimize(f);
    // Wraps at 9 s, short of the layers' 10 s out point, so a long run never samples past their
    // end.
    t = (t + kSecond / 30) % (9 * kSecond);
  }
  state.counters["layers drawn"] = static_cast<double>(drawn);
}

void BM_Mixed2D(benchmark::State& state) {
  const Project p = mixed2D(static_cast<int>(state.range(0)));
  run(state, p);
  // Iterations times layers is the number of layers handled; the inverted rate is the time for
  // one. A 400-layer frame taking 200 µs gives 0.5 µs, and a linear cost keeps this figure level
  // across the three sizes.
  state.counters["us per layer"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_Mixed2D)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_Layers3D(benchmark::State& state) {
  const Project p = scene3D();
  run(state, p);
}
BENCHMARK(BM_Layers3D)->Unit(benchmark::kMicrosecond);

void BM_Nested8x3(benchmark::State& state) {
  const Project p = nested(9, 3); // the top and 8 nested levels
  run(state, p);
}
BENCHMARK(BM_Nested8x3)->Unit(benchmark::kMicrosecond);

void BM_ParentChain64(benchmark::State& state) {
  const Project p = parentChain(64, state.range(0) != 0);
  run(state, p);
}
// Argument 0 builds the same layers without parents, as the baseline for argument 1.
BENCHMARK(BM_ParentChain64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
