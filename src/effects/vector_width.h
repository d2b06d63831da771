#pragma once
// Which of a file's three vector forms (namespaces plain, wide and widest,
// compiled for four, eight and sixteen float lanes) this processor runs.

namespace tarn::effects {

// 2 with sixteen lanes, 1 with eight, 0 with four.
inline int vectorWidthClass() {
#if defined(__x86_64__)
  static const int width = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")
                               ? 2
                               : (__builtin_cpu_supports("avx2") ? 1 : 0);
  return width;
#else
  return 0;
#endif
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
