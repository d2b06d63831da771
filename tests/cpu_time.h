#pragma once
// CPU time for checks that a piece of work stopped in time: unlike the wall
// clock it does not grow while other programs have the processor, so the
// bound holds on a busy machine as well as on an idle one.
#include <chrono>
#include <ctime>

namespace tarn::testing {

inline std::chrono::nanoseconds cpuTimeOf(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// CPU time used so far by the calling thread.
inline std::chrono::nanoseconds threadCpuTime() {
  return cpuTimeOf(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time used so far by every thread of this process.
inline std::chrono::nanoseconds processCpuTime() {
  return cpuTimeOf(CLOCK_PROCESS_CPUTIME_ID);
}

} // namespace tarn::testing
