#pragma once
// Crash and hang reports. A fatal signal on any thread (a fault, an abort,
// a kernel limit) writes the "CRASH:" line and that thread's
// stack into the run log and a text report beside it; std::terminate first
// logs the uncaught exception's text, and exit() called before the run's
// own end (by a library) is reported the same way. The hang watchdog
// reports when the UI thread stops calling `heartbeat`. All are armed by
// startLog (log.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::platform {

// Marks the UI thread as responsive: once per main-loop iteration and from
// the progress callbacks of long work on the UI thread.
void heartbeat();
// Milliseconds since the process started (or of the injected clock).
std::int64_t uptimeMs();

// The watchdog's clock: milliseconds now, and a sleep of that many. Set
// before startLog; without it the steady clock serves.
struct WatchdogClock {
  std::function<std::int64_t()> nowMs;
  std::function<void(std::int64_t ms)> sleepMs;
};
void setWatchdogClock(WatchdogClock clock);

// Text reports of crashes and hangs: "<kind>-<stamp>.txt", five kept per kind.
inline constexpr int kReportsKept = 5;

} // namespace tarn::platform
