// The second process of the platform tests: it crashes, ends in one of the
// other abnormal ways, stalls its UI thread on a clock the test drives, or
// hands paths to a running instance, as the first argument says.
#include "platform/crash.h"
#include "platform/fault_guard.h"
#include "platform/instance.h"
#include "platform/log.h"
#include "platform/quit_signals.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace {

// A clock that moves only when the UI thread says so, in the watchdog's own
// steps, so a stall of many seconds takes no time and no timing luck.
class SteppedClock {
public:
  std::int64_t nowMs() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleepMs(std::int64_t ms) {
    std::unique_lock lock(mutex_);
    const std::int64_t target = now_ + ms;
    sleepingUntil_ = target;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || now_ >= target; });
    sleepingUntil_ = -1;
  }
  // Moves on by `ms` in 250 ms steps; after each the watchdog has looked
  // and gone back to sleep.
  void advance(std::int64_t ms) {
    for (std::int64_t done = 0; done < ms; done += 250) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleepingUntil_ > now_; }))
        fail("the watchdog never slept");
      now_ += 250;
      changed_.notify_all();
      if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleepingUntil_ > now_; }))
        fail("the watchdog never came back");
    }
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  [[noreturn]] static void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::_Exit(4);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = 0;
  std::int64_t sleepingUntil_ = -1;
  bool released_ = false;
};

int* volatile gNowhere = nullptr;

} // namespace

// Exported by name so the crash report can show it. The undefined-behaviour
// checker would end the run at the null store itself; the test needs the
// signal to reach the crash handler.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void tarnChildCrashHere() {
  *gNowhere = 1;
}

// The ways a run can end abnormally, each after the log started:
// abort, std::terminate, an exception leaving a worker thread, a fault on a
// worker thread, exit() called by code other than the program's end, and
// the requests to quit from outside, which end the run without a report.
extern "C" __attribute__((noinline)) void tarnChildLibraryExit() {
  std::exit(3);
}

int endAbnormally(const std::string& how) {
  if (how == "abort") std::abort();
  if (how == "terminate") std::terminate();
  if (how == "thread-throw") {
    std::thread worker([] { throw std::runtime_error("left the worker"); });
    worker.join();
  }
  if (how == "thread-fault") {
    std::thread worker([] { tarnChildCrashHere(); });
    worker.join();
  }
  if (how == "term") ::raise(SIGTERM);
  if (how == "hup") ::raise(SIGHUP);
  if (how == "thread-exit") {
    std::thread worker([] { tarnChildLibraryExit(); });
    worker.join();
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "end") {
    // end <folder> <how>
    tarn::platform::startLog(args[1]);
    tarn::platform::log("about to end: " + args[2]);
    tarn::platform::heartbeat();
    return endAbnormally(args[2]);
  }
  if (args.size() >= 3 && args[0] == "quit") {
    // quit <folder> <term|hup>: a process that listens for the requests to
    // quit goes on after one and ends in its own order.
    tarn::platform::startLog(args[1]);
    tarn::platform::listenForQuitSignals();
    tarn::platform::log("about to be asked to quit: " + args[2]);
    ::raise(args[2] == "hup" ? SIGHUP : SIGTERM);
    tarn::platform::log("quit asked by signal " + std::to_string(tarn::platform::quitSignal()));
    tarn::platform::endLog();
    return 0;
  }
  if (args.size() >= 2 && args[0] == "crash") {
    tarn::platform::startLog(args[1]);
    tarn::platform::log("about to crash");
    tarn::platform::heartbeat();
    tarnChildCrashHere();
    return 0;
  }
  if (args.size() >= 2 && args[0] == "guarded-crash") {
    // A fault inside a guard comes back to it even with the run log's
    // handler armed; the next one, outside, still ends the process.
    tarn::platform::startLog(args[1]);
    tarn::platform::FaultRecord record;
    const bool ok =
        tarn::platform::runGuarded([](void*) { tarnChildCrashHere(); }, nullptr, record);
    char line[96];
    std::snprintf(line, sizeof line, "guard %s 0x%08X", ok ? "missed" : "caught",
                  unsigned(record.code));
    tarn::platform::log(line);
    tarnChildCrashHere();
    return 0;
  }
  if (args.size() >= 4 && args[0] == "hang") {
    // hang <folder> <stall ms> <heartbeat every ms, 0 for none>
    static SteppedClock clock;
    tarn::platform::setWatchdogClock(
        {[] { return clock.nowMs(); }, [](std::int64_t ms) { clock.sleepMs(ms); }});
    tarn::platform::startLog(args[1]);
    const std::int64_t stall = std::atoll(args[2].c_str());
    const std::int64_t every = std::atoll(args[3].c_str());
    for (std::int64_t done = 0; done < stall;) {
      const std::int64_t step = every > 0 ? std::min(every, stall - done) : stall - done;
      clock.advance(step);
      done += step;
      if (every > 0) tarn::platform::heartbeat();
    }
    tarn::platform::heartbeat();
    clock.advance(250);
    clock.release();
    tarn::platform::endLog();
    return 0;
  }
  // For the timed runner: an exit code, a sleep, a plain fault and whether a
  // descriptor number is open.
  if (args.size() >= 2 && args[0] == "exit") return std::atoi(args[1].c_str());
  if (args.size() >= 2 && args[0] == "sleep-ms") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(args[1].c_str())));
    return 0;
  }
  if (args.size() >= 1 && args[0] == "fault") tarnChildCrashHere();
  if (args.size() >= 2 && args[0] == "fd-open")
    return ::fcntl(std::atoi(args[1].c_str()), F_GETFD) == -1 ? 0 : 1;
  if (args.size() >= 2 && args[0] == "send") {
    const std::vector<std::string> paths(args.begin() + 2, args.end());
    return tarn::platform::InstancePipe::send(args[1], paths) ? 0 : 3;
  }
  std::fprintf(
      stderr,
      "usage: crash <folder> | end <folder> <how> | quit <folder> <term|hup> | guarded-crash "
      "<folder> | hang <folder> <ms> "
      "<every> | send <stem> <paths> | exit <code> | sleep-ms <ms> | fault | "
      "fd-open <n>\n");
  return 2;
}
