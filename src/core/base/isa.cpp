/*
 * Picks the vector form by probing the processor, then letting the environment lower the result.
 * Both steps run once and are cached in function statics, so changing TARN_ISA after it is first
 * read has no effect. A test override sits in a separate atomic that isa() checks first on each
 * call, leaving the cached choice untouched.
 */
#include "core/base/isa.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace tarn::core {
namespace {

Isa detectIsa() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl");
  return avx512 ? Isa::Avx512 : avx2 ? Isa::Avx2 : Isa::Portable;
#else
  return Isa::Portable;
#endif
}

Isa processorIsa() {
  static const Isa have = detectIsa();
  return have;
}

// Relies on the enumerators rising from narrow to wide: Avx512 wanted on an Avx2 machine gives
// Avx2.
Isa lowered(Isa want, Isa have) {
  return static_cast<int>(want) < static_cast<int>(have) ? want : have;
}

Isa chosenIsa() {
  static const Isa chosen = [] {
    const Isa have = processorIsa();
    const char* text = std::getenv("TARN_ISA");
    if (!text) return have;
    const std::string_view name(text);
    for (Isa form : {Isa::Portable, Isa::Avx2, Isa::Avx512})
      if (name == isaName(form)) return lowered(form, have);
    return have;
  }();
  return chosen;
}

// −1 while no test has set a form.
std::atomic<int> testing{-1};

} // namespace

Isa isa() {
  const int set = testing.load(std::memory_order_relaxed);
  return set < 0 ? chosenIsa() : static_cast<Isa>(set);
}

// Asks the processor alone, so the answer can be true for Avx2 even while TARN_ISA=portable is in
// force.
bool runs(Isa form) {
  return static_cast<int>(form) <= static_cast<int>(processorIsa());
}

std::vector<Isa> availableIsas() {
  std::vector<Isa> forms;
  for (Isa form : {Isa::Portable, Isa::Avx2, Isa::Avx512})
    if (runs(form)) forms.push_back(form);
  return forms;
}

const char* isaName(Isa form) {
  switch (form) {
  case Isa::Avx2:
    return "avx2";
  case Isa::Avx512:
    return "avx512";
  default:
    return "portable";
  }
}

// Overrides nest if destroyed in reverse order, each restoring the value it found, −1 included.
IsaForTesting::IsaForTesting(Isa form) : previous_(testing.load()) {
  testing.store(static_cast<int>(lowered(form, processorIsa())));
}

IsaForTesting::~IsaForTesting() {
  testing.store(previous_);
}

} // namespace tarn::core
