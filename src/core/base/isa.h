#pragma once
// The one choice of instruction set for vector code. Every file with vector
// forms asks here, so a process runs one form throughout and a test can run
// each form in turn.
//
// The choice is the widest form the processor runs: Avx512 needs AVX-512 F,
// BW, DQ and VL with AVX2 and FMA; Avx2 needs AVX2 and FMA. The environment
// variable TARN_ISA (portable, avx2 or avx512) lowers it, never past what the
// processor has; anything else there is ignored.
#include <vector>

namespace tarn::core {

enum class Isa { Portable = 0, Avx2 = 1, Avx512 = 2 };

// The form in force: the processor's, lowered by TARN_ISA, or the one a test
// set with IsaForTesting.
Isa isa();
// Whether code compiled for `form` may run here (Portable always).
bool runs(Isa form);
// The forms that may run here, Portable first.
std::vector<Isa> availableIsas();
// Lower-case name, as TARN_ISA takes it.
const char* isaName(Isa form);

// Puts one form in force for the calling test while it lives (the next form
// down where the processor lacks it); the previous choice comes back after.
class IsaForTesting {
public:
  explicit IsaForTesting(Isa form);
  ~IsaForTesting();
  IsaForTesting(const IsaForTesting&) = delete;
  IsaForTesting& operator=(const IsaForTesting&) = delete;

private:
  int previous_;
};

} // namespace tarn::core
