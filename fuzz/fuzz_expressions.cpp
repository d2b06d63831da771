// Expression text evaluated on a property of a small project, at a few
// times: any text gives a value or an error, never a crash, and numbers
// come back finite.
#include "core/model/transform_sets.h"
#include "fuzz_check.h"
#include "script/expr/engine.h"

#include <cmath>

using namespace tarn;

// The thread's expression engine lives until the process ends, by design
// (its runtime is left to the system at exit): not a leak of any one input.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0; // long texts only spend the time limit
  core::Project p;
  core::CompData c;
  c.duration = 10 * core::kTicksPerSecond;
  core::Layer l;
  l.id = 3;
  l.name = "Layer";
  l.kind = core::LayerKind::Null;
  l.out = c.duration;
  l.transform = core::defaultTransformProperties({0, 0}, {1920, 1080});
  l.transform[0].keys = {{0, core::Vec2{0, 0}}, {core::kTicksPerSecond, core::Vec2{100, 50}}};
  c.layers = {l};
  p.items.push_back(core::Item{1, "Main", 0, c});
  p.nextId = 10;
  core::Property* target = p.findProperty({1, 3, 0, "transform.rotation"});
  fuzz::check(target != nullptr, "the rotation property is missing");
  target->expression = std::string(fuzz::text(data, size));
  for (core::Time t : {core::Time{0}, core::kTicksPerSecond / 3, 9 * core::kTicksPerSecond}) {
    const expr::Result r = expr::threadEngine().evaluate(p, {1, 3, 0, "transform.rotation"}, t);
    if (r.value)
      if (const double* d = std::get_if<double>(&*r.value))
        fuzz::check(std::isfinite(*d), "a non-finite value");
  }
  return 0;
}
