#pragma once
// Which of a file's three vector forms (namespaces plain, wide and widest,
// compiled for four, eight and sixteen float lanes) this processor runs.
#include "core/base/isa.h"

namespace tarn::effects {

// 2 with sixteen lanes, 1 with eight, 0 with four: the one choice of form.
inline int vectorWidthClass() {
  return static_cast<int>(core::isa());
}

} // namespace tarn::effects

#if defined(__x86_64__)
#define TARN_WIDTH_CALL(name, ...)                                                                 \
  (::tarn::effects::vectorWidthClass() == 2   ? widest::name(__VA_ARGS__)                          \
   : ::tarn::effects::vectorWidthClass() == 1 ? wide::name(__VA_ARGS__)                            \
                                              : plain::name(__VA_ARGS__))
#else
#define TARN_WIDTH_CALL(name, ...) plain::name(__VA_ARGS__)
#endif
