// A native plug-in modifier on a keyed number property: the host's cost per
// evaluation (lookup, settings, keys, guard, timings) over the plug-in's own
// modify() called directly on a record prepared once. Modifiers run per
// property and frame, so the overhead must stay well under a microsecond.
#include <benchmark/benchmark.h>

#include "core/model/modifier_eval.h"
#include "core/model/modifier_table.h"
#include "effects/catalog/catalogue.h"
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/registry_state.h"

#include <chrono>

namespace {

using namespace tarn;

const char* const kOffset = "qlx.com.tarn.test.offset";

const qlx::Entry* offsetEntry() {
#ifdef TARN_QLX_TEST_PLUGIN
  static const qlx::Entry* entry = [] {
    effects::installCatalogue();
    qlx::installWith({TARN_QLX_TEST_PLUGIN}, {});
    return qlx::findModifierEntry(kOffset);
  }();
  return entry;
#else
  return nullptr;
#endif
}

double nsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_QlxModifierOverhead(benchmark::State& state) {
  const qlx::Entry* entry = offsetEntry();
  if (!entry) {
    state.SkipWithError("the tests' plug-in is not built");
    return;
  }
  core::Property opacity = core::makeProperty("transform.opacity", "Opacity", 50.0);
  for (int k = 0; k < 10; ++k)
    opacity.setKeyAt(core::secondsToTime(k), 10.0 * k);
  opacity.modifiers = {core::makeModifier(kOffset, opacity)};

  // The same call prepared once: its settings, its record, its value.
  std::vector<std::pair<std::string, core::Value>> settings;
  for (const core::Property& s : opacity.modifiers[0].settings)
    settings.emplace_back(s.match.str(), s.value);
  const std::vector<qlx::ScopeParam> params = qlx::scopeParams(settings);
  qlx::ParamScope scope;
  scope.entry = entry;
  scope.params = params.data();
  scope.paramCount = params.size();
  double value = 0;
  qlx::ModifyArgs args{};
  args.size = sizeof args;
  args.host = qlx::hostApi();
  args.params = &scope;
  args.count = 1;
  args.values = &value;
  args.frameRate = 30;

  constexpr int kCalls = 1000;
  double evaluatedNs = 0, directNs = 0;
  std::int64_t frame = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      core::ModifierTime time;
      time.seconds = double(frame++ % 300) / 30.0;
      time.t = core::secondsToTime(time.seconds);
      benchmark::DoNotOptimize(core::evaluateModifiers(opacity, opacity.value, time));
    }
    evaluatedNs += nsSince(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      value = 50;
      args.time = double(frame++ % 300) / 30.0;
      benchmark::DoNotOptimize(entry->modifier.modify(&args));
      benchmark::DoNotOptimize(value);
    }
    directNs += nsSince(start);
  }
  const double calls = double(state.iterations()) * kCalls;
  state.counters["evaluated_ns"] = evaluatedNs / calls;
  state.counters["direct_ns"] = directNs / calls;
  state.counters["overhead_ns"] = (evaluatedNs - directNs) / calls;
}

BENCHMARK(BM_QlxModifierOverhead);

} // namespace
