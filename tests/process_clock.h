#pragma once
// A hand-moved clock made the process clock for the life of the object,
// and the steady clock put back after: time set by one test must not leak
// into the tests that run after it in the same program.
#include "core/base/clock.h"

namespace tarn::testing {

class ScopedProcessClock {
public:
  explicit ScopedProcessClock(double start = 0) : clock_(start) { core::setProcessClock(&clock_); }
  ~ScopedProcessClock() { core::setProcessClock(nullptr); }
  ScopedProcessClock(const ScopedProcessClock&) = delete;
  ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;

  core::ManualClock& clock() { return clock_; }
  void advance(double seconds) { clock_.advance(seconds); }

private:
  core::ManualClock clock_;
};

} // namespace tarn::testing
