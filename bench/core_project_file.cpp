// Saving and loading a project of 50 compositions × 100 layers through the
// project file: ms per save or load, the file size and the process's peak
// resident memory afterwards, each beside its anchors timed in the same run
// on the same bytes: a plain atomic write of the text for saving; simdjson's
// parse and the JSON library's own parse for loading. Loading one
// composition whose layers form one long parent chain, against the flat
// composition of the same size. Refusing a large file that cannot be a
// project.
#include "core/base/atomic_file.h"
#include "core/io/json_records.h"
#include "core/io/project_file.h"
#include "core/model/effect_def.h"
#include "core/model/transform_sets.h"
#include "effects/catalog/catalogue.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace {

using namespace tarn::core;
namespace fs = std::filesystem;

constexpr int kComps = 50;
constexpr int kLayersPerComp = 100;

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB here
}

Project benchProject() {
  tarn::effects::installCatalogue();
  Project p;
  ObjectId id = 1;
  Item footage;
  footage.id = id++;
  FootageData f;
  f.path = "/media/clip.mp4";
  f.video = true;
  f.rate = {25, 1};
  f.duration = 60 * kTicksPerSecond;
  f.width = 1920;
  f.height = 1080;
  footage.data = f;
  p.items.push_back(footage);
  const EffectDef* blur = findEffectDef("tarn.gaussianBlur");
  for (int c = 0; c < kComps; ++c) {
    Item item;
    item.id = id++;
    item.name = "Comp " + std::to_string(c);
    CompData comp;
    for (int i = 0; i < kLayersPerComp; ++i) {
      Layer l;
      l.id = id++;
      l.name = "Layer " + std::to_string(i);
      l.kind = i % 2 ? LayerKind::Solid : LayerKind::Footage;
      l.source = i % 2 ? 0 : footage.id;
      l.out = 5 * kTicksPerSecond;
      l.sourceOut = 5 * kTicksPerSecond;
      l.transform = defaultTransformProperties({0, 0}, {0, 0});
      Property& position = l.transform[1];
      for (int k = 0; k < 4; ++k) {
        Keyframe key;
        key.t = k * kTicksPerSecond;
        key.v = Vec2{k * 10.0, k * 20.0};
        key.out = Interpolation::Bezier;
        position.keys.push_back(std::move(key));
      }
      l.contents = {makeProperty("solid.color", "Color", Color{0.2, 0.4, 0.6, 1})};
      if (blur && i % 4 == 0) {
        EffectInstance e;
        e.id = id++;
        e.effect = blur->match;
        for (const ParamDef& d : blur->params)
          e.params.push_back(makeProperty(d.match, d.label, d.defaultValue, d.min, d.max));
        l.effects.push_back(e);
      }
      comp.layers.push_back(std::move(l));
    }
    item.data = std::move(comp);
    p.items.push_back(std::move(item));
  }
  p.nextId = id;
  return p;
}

fs::path benchFolder() {
  std::string pattern = (fs::temp_directory_path() / "tarn-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

template <class F> double milliseconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The median of five timings, so one slow run on a busy machine does not
// decide an anchor.
template <class F> double medianMilliseconds(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i)
    times.push_back(milliseconds(f));
  std::sort(times.begin(), times.end());
  return times[2];
}

// The text as it was written before the writer streamed: the whole document
// as one tree, dumped at once.
std::string treeText(const Project& p) {
  Json items = Json::array();
  for (const Item& item : p.items)
    items.push_back(itemToJson(item));
  Json doc = Json::object();
  doc["format"] = kProjectFormat;
  doc["formatVersion"] = kFormatVersion;
  doc["items"] = std::move(items);
  doc["nextId"] = p.nextId;
  return documentText(doc);
}

// ms per save (text and atomic write). write_ms: the atomic write alone of
// the same bytes; ratio: save over it. text_ms: the streaming text alone;
// tree_text_ms: the same bytes through a whole tree.
void BM_SaveProject(benchmark::State& state) {
  const Project p = benchProject();
  const fs::path folder = benchFolder();
  const fs::path file = folder / "Bench.tarn";
  std::string error;
  // One untimed save first: the first touch of fresh memory is not the writer's cost.
  if (!saveProject(p, file, &error)) state.SkipWithError(error.c_str());
  double total = 0;
  for (auto _ : state)
    total += milliseconds([&] {
      if (!saveProject(p, file, &error)) state.SkipWithError(error.c_str());
    });
  // Before the anchors, which hold a whole tree of their own.
  const double peak = peakMegabytes();
  std::string text;
  const double textMs = medianMilliseconds([&] { text = projectToJson(p); });
  const double treeMs = medianMilliseconds([&] { benchmark::DoNotOptimize(treeText(p).data()); });
  const fs::path plain = folder / "Plain.tarn";
  const double writeMs = medianMilliseconds([&] {
    if (!writeFileAtomically(plain, text, &error)) state.SkipWithError(error.c_str());
  });
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = peak;
  state.counters["text_ms"] = textMs;
  state.counters["tree_text_ms"] = treeMs;
  state.counters["write_ms"] = writeMs;
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / writeMs;
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

// ms per load. simdjson_ms: simdjson's DOM parse of the same bytes;
// library_ms: the JSON library's own parse of them; ratio: load over
// simdjson's parse.
void BM_LoadProject(benchmark::State& state) {
  const fs::path folder = benchFolder();
  const fs::path file = folder / "Bench.tarn";
  std::string error;
  const Project p = benchProject();
  if (!saveProject(p, file, &error)) state.SkipWithError(error.c_str());
  {
    Project warm;
    if (!loadProject(file, warm, &error)) state.SkipWithError(error.c_str());
  }
  double total = 0;
  for (auto _ : state)
    total += milliseconds([&] {
      Project loaded;
      if (!loadProject(file, loaded, &error)) state.SkipWithError(error.c_str());
      benchmark::DoNotOptimize(loaded.items.data());
    });
  const double peak = peakMegabytes();
  const std::string text = projectToJson(p);
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  const double simdMs = medianMilliseconds([&] {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
      state.SkipWithError("simdjson refused the file");
  });
  const double libraryMs =
      medianMilliseconds([&] { benchmark::DoNotOptimize(Json::parse(text).size()); });
  state.counters["peak_rss_MB"] = peak;
  state.counters["simdjson_ms"] = simdMs;
  state.counters["library_ms"] = libraryMs;
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / simdMs;
  fs::remove_all(folder);
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

// ms per refusal of a 200 MB file that cannot be a project: random bytes
// (argument 0), blanks (argument 1) or "{" and then random bytes (argument
// 2), as a damaged disk or a wrong file handed to Open gives. The window
// waits for this answer.
void BM_RefuseWhatCannotBeAProject(benchmark::State& state) {
  const fs::path folder = benchFolder();
  const fs::path file = folder / "NotAProject.tarn";
  {
    std::string bytes(std::size_t{200} << 20, ' ');
    if (state.range(0) != 1) {
      std::uint64_t x = 88172645463325252ull;
      for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
      }
      bytes[0] = state.range(0) == 2 ? '{' : '\x89';
    }
    std::string error;
    if (!writeFileAtomically(file, bytes, &error)) state.SkipWithError(error.c_str());
  }
  for (auto _ : state) {
    Project loaded;
    std::string error;
    if (loadProject(file, loaded, &error)) state.SkipWithError("a project was read");
    benchmark::DoNotOptimize(error.data());
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  fs::remove_all(folder);
}
BENCHMARK(BM_RefuseWhatCannotBeAProject)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One composition of n null layers; chained, each layer's parent is the one
// before it.
std::string layerCompText(int n, bool chained) {
  Project p;
  Item item;
  item.id = 1;
  CompData comp;
  for (int i = 0; i < n; ++i) {
    Layer l;
    l.id = i + 2;
    l.kind = LayerKind::Null;
    l.out = kTicksPerSecond;
    l.parent = chained && i > 0 ? i + 1 : 0;
    l.transform = defaultTransformProperties({0, 0}, {0, 0});
    comp.layers.push_back(std::move(l));
  }
  item.data = std::move(comp);
  p.items.push_back(std::move(item));
  p.nextId = n + 2;
  return projectToJson(p);
}

double loadMilliseconds(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(projectFromJson(text).items.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// ms per load of the chained composition; flat_ms is one load of the flat
// composition of the same size, ratio the chained time over it.
void BM_LoadParentChain(benchmark::State& state) {
  tarn::effects::installCatalogue();
  const int n = static_cast<int>(state.range(0));
  const std::string chain = layerCompText(n, true);
  const std::string flat = layerCompText(n, false);
  double chainMs = 0;
  for (auto _ : state)
    chainMs += loadMilliseconds(chain);
  double flatMs = 0;
  for (int i = 0; i < 3; ++i)
    flatMs += loadMilliseconds(flat) / 3;
  state.counters["flat_ms"] = flatMs;
  state.counters["ratio"] = chainMs / static_cast<double>(state.iterations()) / flatMs;
}
BENCHMARK(BM_LoadParentChain)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
