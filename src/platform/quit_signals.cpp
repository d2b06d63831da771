#include "platform/quit_signals.h"

#include <atomic>
#include <csignal>

namespace tarn::platform {

namespace {

// Written by the handler: only a lock-free atomic may be touched there.
std::atomic<int> gQuitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onQuitSignal(int signal) {
  gQuitSignal.store(signal);
}

} // namespace

void listenForQuitSignals() {
  gQuitSignal.store(0);
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  // Calls the signal interrupts go on: the main loop notices the request at
  // its next iteration, whatever it was waiting for.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
}

int quitSignal() {
  return gQuitSignal.load();
}

} // namespace tarn::platform
