// One thread for the whole process watches the deadlines of running code. The
// engine checks its interrupt callback only when asked, so past a deadline the
// watchdog asks, and asks again while the code stays past it (it may be inside
// a native that calls back into the engine). While code runs it also asks every
// few milliseconds, so the callback can check the code's memory.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "script/js/engine_state.h"

namespace tarn::js {
namespace {

using Clock = std::chrono::steady_clock;

class Watchdog {
public:
  ~Watchdog() { shutdown(); }

  void arm(ContextState* s, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const Clock::time_point check = Clock::now() + kMemoryCheckInterval;
    armed_[s] = {s->cx, deadline, check};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Wake the watchdog only when it would sleep past this deadline or check:
    // most evaluations end long before either and cost it nothing.
    if (std::min(deadline, check) < nextWake_) wake_.notify_all();
  }

  void disarm(ContextState* s) {
    std::lock_guard lock(mutex_);
    armed_.erase(s);
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      armed_.clear();
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

private:
  // Short evaluations end before their first memory check and cost the
  // watchdog nothing; long ones are asked this often.
  static constexpr std::chrono::milliseconds kMemoryCheckInterval{10};

  struct Armed {
    JSContext* cx;
    Clock::time_point deadline;
    Clock::time_point memoryCheck;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (armed_.empty()) {
        nextWake_ = Clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (auto& [state, armed] : armed_) {
        // Safe from any thread; the context stays alive while it is armed
        // because destruction disarms under this mutex first.
        if (now > armed.deadline || now >= armed.memoryCheck) {
          JS_RequestInterruptCallback(armed.cx);
          armed.memoryCheck = now + kMemoryCheckInterval;
        }
        if (now > armed.deadline)
          next = std::min(next, now + std::chrono::milliseconds(10));
        else
          next =
              std::min({next, armed.deadline + std::chrono::microseconds(100), armed.memoryCheck});
      }
      nextWake_ = next;
      wake_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<ContextState*, Armed> armed_;
  std::thread thread_;
  Clock::time_point nextWake_ = Clock::time_point::max();
  bool stopped_ = false;
};

Watchdog& watchdog() {
  static Watchdog w;
  return w;
}

} // namespace

void watchdogStart() {
  watchdog();
}
void watchdogArm(ContextState* s, Clock::time_point deadline) {
  watchdog().arm(s, deadline);
}
void watchdogDisarm(ContextState* s) {
  watchdog().disarm(s);
}
void watchdogShutdown() {
  watchdog().shutdown();
}

} // namespace tarn::js
