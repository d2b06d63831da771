#pragma once
// Runs foreign code (plug-ins) so that a fault in it comes back to the caller
// as a record instead of ending the program. The fatal-signal handler jumps
// back to the faulting thread's innermost guard; a C++ exception that leaves
// the code is caught at the same place. Codes keep the system's exception
// code form the reports and messages print.
#include <cstdint>

namespace tarn::platform {

inline constexpr std::uint32_t kFaultAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kFaultDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kFaultIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kFaultCxxException = 0xE06D7363u;

struct FaultRecord {
  std::uint32_t code = 0;        // 0 while nothing happened
  const void* address = nullptr; // the faulting code address
  std::uint64_t accessed = 0;    // the data address of an access violation
  std::int32_t accessKind = -1;  // -1 none, 0 read, 1 write, 8 execute
};

// Calls body(context); true when it returned normally, false when a fault or
// an exception ended it, with `record` filled. `origin` stands as the
// address of an exception, whose throwing place is not known. Nests, and
// works on any thread: each thread gets an alternate signal stack at its
// first guarded call, so a stack overflow is caught too.
bool runGuarded(void (*body)(void*), void* context, FaultRecord& record,
                const void* origin = nullptr);

namespace detail {
// Called first by every fatal-signal handler: jumps back to the innermost
// guard of the faulting thread when there is one (and does not return),
// else returns. `info` and `ucontext` are the handler's own arguments.
void jumpToGuard(int signal, void* info, void* ucontext);
// Whether the run log's handler is in place; the guard then adds none.
void noteCrashHandlerInstalled();
} // namespace detail

} // namespace tarn::platform
