// Catalogue lookups as the renderer and the editors make them: a parameter
// definition by key (a linear scan over every row) and a row's visibility.
#include "core/editing/param_visibility.h"
#include "core/model/effect_def.h"
#include "core/model/property.h"
#include "effects/catalog/catalogue.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace tarn;

// ns per lookup of every key of the built-in rows, in turn.
void BM_FindParamDef(benchmark::State& state) {
  effects::installCatalogue();
  std::vector<std::string> keys;
  for (const core::EffectDef& d : core::effectDefs())
    for (const core::ParamDef& p : d.params)
      keys.push_back(p.match);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(core::findParamDef(keys[i]));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_FindParamDef);

// ns per visibility test of a row with a three-clause condition.
void BM_IsParamVisible(benchmark::State& state) {
  effects::installCatalogue();
  core::EffectInstance e;
  e.effect = "tarn.halftone";
  for (const core::ParamDef& p : core::findEffectDef("tarn.halftone")->params)
    e.params.push_back(core::makeProperty(p.match, p.label, p.defaultValue));
  for (auto _ : state)
    benchmark::DoNotOptimize(core::isParamVisible(e, "halftone.paperColor", 0, nullptr, nullptr));
}
BENCHMARK(BM_IsParamVisible);

} // namespace
