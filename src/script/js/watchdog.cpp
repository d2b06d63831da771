// One thread for the whole process watches the deadlines of running code. The
// engine checks its interrupt callback only when asked, so past a deadline the
// watchdog asks, and asks again while the code stays past it (it may be inside
// a native that calls back into the engine). While code runs it also asks every
// few milliseconds, so the callback can check the code's memory. Arming is an
// atomic store the watchdog polls while evaluations keep coming; it sleeps
// when none has been armed for a while, and only then does arming wake it.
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

  void arm(ContextState* s) {
    s->arms.fetch_add(1, std::memory_order_relaxed);
    if (!s->watched) {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      watched_[s] = {s->cx};
      s->watched = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    // Only a sleeping watchdog needs waking; an awake one polls. The fence
    // pairs with the one in run(): either this sees it asleep, or it sees
    // this context armed before it sleeps.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (asleep_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(mutex_);
      wakeRequested_ = true;
      wake_.notify_all();
    }
  }

  void forget(ContextState* s) {
    std::lock_guard lock(mutex_);
    watched_.erase(s);
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      watched_.clear();
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

private:
  // Short evaluations end before their first memory check and cost the
  // watchdog nothing; long ones are asked this often.
  static constexpr std::chrono::milliseconds kMemoryCheckInterval{10};
  // How often an awake watchdog looks at the armed contexts, and how long
  // it stays awake after the last armed one.
  static constexpr std::chrono::milliseconds kPoll{2};
  static constexpr std::chrono::milliseconds kStayAwake{200};

  struct Watched {
    JSContext* cx;
    std::uint64_t seenArms = 0;
    Clock::time_point memoryCheck = Clock::time_point::max();
  };

  bool anyArmed() const {
    for (const auto& [state, watched] : watched_)
      if (state->armed.load(std::memory_order_relaxed)) return true;
    return false;
  }

  void run() {
    std::unique_lock lock(mutex_);
    Clock::time_point lastArmed = Clock::now();
    while (!stopped_) {
      const Clock::time_point now = Clock::now();
      for (auto& [state, watched] : watched_) {
        // Safe from any thread; the context stays alive while it is watched
        // because destruction forgets it under this mutex first.
        if (!state->armed.load(std::memory_order_acquire)) continue;
        lastArmed = now;
        const std::uint64_t arms = state->arms.load(std::memory_order_relaxed);
        if (arms != watched.seenArms) {
          watched.seenArms = arms;
          watched.memoryCheck = now + kMemoryCheckInterval;
        }
        const Clock::time_point deadline{
            Clock::duration(state->deadline.load(std::memory_order_acquire))};
        if (now > deadline || now >= watched.memoryCheck) {
          JS_RequestInterruptCallback(watched.cx);
          watched.memoryCheck = now + kMemoryCheckInterval;
        }
      }
      if (now - lastArmed > kStayAwake) {
        asleep_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!anyArmed()) wake_.wait(lock, [this] { return wakeRequested_ || stopped_; });
        wakeRequested_ = false;
        asleep_.store(false, std::memory_order_relaxed);
        lastArmed = Clock::now();
        continue;
      }
      wake_.wait_for(lock, kPoll, [this] { return stopped_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<ContextState*, Watched> watched_;
  std::thread thread_;
  std::atomic<bool> asleep_{false};
  bool wakeRequested_ = false;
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
void watchdogArm(ContextState* s) {
  watchdog().arm(s);
}
void watchdogForget(ContextState* s) {
  watchdog().forget(s);
}
void watchdogShutdown() {
  watchdog().shutdown();
}

} // namespace tarn::js
