#include "platform/fault_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include <sys/ucontext.h>

namespace tarn::platform {

namespace {

struct GuardFrame {
  sigjmp_buf jump;
  FaultRecord* record;
  GuardFrame* outer;
  // The thread's signal mask when the fault came, put back on the way out
  // of the handler. Saving it at every entry instead (sigsetjmp's own save)
  // costs a system call per guarded call, most of a short plug-in call.
  sigset_t mask;
};

// The innermost guard of this thread; plain data, read in signal handlers.
thread_local GuardFrame* tGuard = nullptr;

std::atomic<bool> gCrashHandler{false};

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// An alternate stack per guarded thread, given back when the thread ends.
struct AltStack {
  static constexpr std::size_t kSize = 64 * 1024;
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
  void ensure() {
    if (memory) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    memory = std::malloc(kSize);
    if (!memory) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      std::free(memory);
      memory = nullptr;
    }
  }
};
thread_local AltStack tAltStack;

void onGuardSignal(int signal, siginfo_t* info, void* context) {
  detail::jumpToGuard(signal, info, context);
  // Not inside a guard: the signal's default ending, as without a handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Where the run log never armed its handler (the describe child, tests),
// the guard brings its own.
void ensureHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gCrashHandler.load()) return;
    struct sigaction action {};
    action.sa_sigaction = onGuardSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kGuardedSignals)
      ::sigaction(signal, &action, nullptr);
  });
}

// Runs the body, catching what it throws, so no exception leaves foreign
// frames. Kept free of objects with destructors: a fault jumps over it.
bool callCatching(void (*body)(void*), void* context, FaultRecord& record, const void* origin) {
  try {
    body(context);
    return true;
  } catch (...) {
    record.code = kFaultCxxException;
    record.address = origin;
    return false;
  }
}

} // namespace

bool runGuarded(void (*body)(void*), void* context, FaultRecord& record, const void* origin) {
  record = FaultRecord{};
  ensureHandler();
  tAltStack.ensure();
  GuardFrame frame;
  frame.record = &record;
  frame.outer = tGuard;
  if (sigsetjmp(frame.jump, 0) != 0) {
    // Back from the signal handler: the record is filled. The handler's
    // blocking of the signal ends here, so a later fault is caught too.
    tGuard = frame.outer;
    ::pthread_sigmask(SIG_SETMASK, &frame.mask, nullptr);
    return false;
  }
  tGuard = &frame;
  const bool ok = callCatching(body, context, record, origin);
  tGuard = frame.outer;
  return ok;
}

namespace detail {

void noteCrashHandlerInstalled() {
  gCrashHandler.store(true);
}

void jumpToGuard(int signal, void* infoPtr, void* ucontext) {
  GuardFrame* frame = tGuard;
  if (!frame) return;
  FaultRecord& record = *frame->record;
  const auto* info = static_cast<const siginfo_t*>(infoPtr);
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  record.address = uc ? reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]) : nullptr;
  switch (signal) {
  case SIGSEGV:
  case SIGBUS: {
    record.code = kFaultAccessViolation;
    record.accessed = info ? std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0;
    // The page fault's error code: bit 1 a write, bit 4 an instruction fetch.
    const auto error = uc ? std::uint64_t(uc->uc_mcontext.gregs[REG_ERR]) : 0;
    record.accessKind = (error & 16) ? 8 : (error & 2) ? 1 : 0;
    break;
  }
  case SIGFPE:
    record.code = kFaultDivideByZero;
    break;
  case SIGILL:
    record.code = kFaultIllegalInstruction;
    break;
  default:
    return; // other signals end the program as before
  }
  if (uc) {
    frame->mask = uc->uc_sigmask;
  } else {
    ::pthread_sigmask(SIG_SETMASK, nullptr, &frame->mask);
    sigdelset(&frame->mask, signal);
  }
  tGuard = frame->outer;
  siglongjmp(frame->jump, 1);
}

} // namespace detail

} // namespace tarn::platform
