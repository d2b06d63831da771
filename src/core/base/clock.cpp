/*
 * Reads time in seconds from the steady clock or from a replacement kept in a process-wide hook.
 */
#include "core/base/clock.h"

#include "core/base/hook.h"

#include <chrono>

namespace tarn::core {
namespace {

class SteadyClock final : public Clock {
public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

Hook<const Clock*>& processHook() {
  static Hook<const Clock*> hook;
  return hook;
}

} // namespace

const Clock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

const Clock& processClock() {
  // Null at either level falls back: nothing published yet, or a null clock published by
  // setProcessClock.
  const Clock* const* set = processHook().get();
  return set && *set ? **set : steadyClock();
}

void setProcessClock(const Clock* clock) {
  processHook().set(clock);
}

} // namespace tarn::core
