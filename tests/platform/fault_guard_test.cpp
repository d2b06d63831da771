// The fault guard in-process: faults and exceptions inside a guard come back
// to it as records on any thread, nested guards each catch their own, and
// work after a caught fault goes on normally.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace tarn::platform {
namespace {

volatile int* volatile gNullPointer = nullptr;
volatile int gSink = 0;
volatile int gZero = 0;

struct GuardCase {
  const char* name;
  void (*body)(void*);
  std::uint32_t code;
  std::int32_t accessKind;
};

// Each body is its own function, so the faulting address lies in it.
__attribute__((noinline, no_sanitize("undefined"))) void readNull(void*) {
  gSink = *gNullPointer;
}
__attribute__((noinline, no_sanitize("undefined"))) void writeNull(void*) {
  *gNullPointer = 1;
}
__attribute__((noinline, no_sanitize("undefined"))) void divideByZero(void*) {
  volatile int x = 7 / gZero;
  (void)x;
}
__attribute__((noinline)) void throwSomething(void*) {
  throw std::runtime_error("thrown through the guard");
}
__attribute__((noinline)) void returnNormally(void* out) {
  *static_cast<int*>(out) = 42;
}

class FaultGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FaultGuard, CatchesAndFillsTheRecord) {
  const GuardCase& c = GetParam();
  FaultRecord record;
  const int origin = 0;
  EXPECT_FALSE(runGuarded(c.body, nullptr, record, &origin));
  EXPECT_EQ(record.code, c.code);
  EXPECT_EQ(record.accessKind, c.accessKind);
  if (c.code == kFaultAccessViolation) {
    EXPECT_EQ(record.accessed, 0u);
  }
  if (c.code == kFaultCxxException) {
    EXPECT_EQ(record.address, &origin);
  } else {
    EXPECT_NE(record.address, nullptr);
  }
  // The thread goes on as before: a normal call after it returns true.
  int value = 0;
  EXPECT_TRUE(runGuarded(returnNormally, &value, record));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(record.code, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultGuard,
    ::testing::Values(GuardCase{"NullRead", readNull, kFaultAccessViolation, 0},
                      GuardCase{"NullWrite", writeNull, kFaultAccessViolation, 1},
                      GuardCase{"DivideByZero", divideByZero, kFaultDivideByZero, -1},
                      GuardCase{"Exception", throwSomething, kFaultCxxException, -1}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST(FaultGuardNesting, TheInnerGuardCatchesAndTheOuterCallGoesOn) {
  struct Outer {
    FaultRecord inner;
    bool innerOk = true;
    int after = 0;
  } outer;
  FaultRecord record;
  const bool ok = runGuarded(
      [](void* p) {
        auto& o = *static_cast<Outer*>(p);
        o.innerOk = runGuarded(readNull, nullptr, o.inner);
        o.after = 1;
      },
      &outer, record);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(outer.innerOk);
  EXPECT_EQ(outer.inner.code, kFaultAccessViolation);
  EXPECT_EQ(outer.after, 1);
  // And a fault after the inner guard ended reaches the outer one.
  EXPECT_FALSE(runGuarded(
      [](void*) {
        FaultRecord inner;
        int value = 0;
        runGuarded(returnNormally, &value, inner);
        gSink = *gNullPointer;
      },
      nullptr, record));
  EXPECT_EQ(record.code, kFaultAccessViolation);
}

// The signal handler blocks the signal it runs for; a guard that left it
// blocked would let the thread's next fault end the program. The rest of the
// caller's mask comes back as it was.
TEST(FaultGuardMask, ACaughtFaultLeavesTheThreadsMaskAsItWas) {
  sigset_t callerMask, blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &callerMask), 0);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  for (void (*body)(void*) : {readNull, divideByZero, writeNull, readNull}) {
    FaultRecord record;
    EXPECT_FALSE(runGuarded(body, nullptr, record));
    EXPECT_NE(record.code, 0u);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int signal : {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGUSR1, SIGUSR2})
      EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
}

TEST(FaultGuardThreads, EachThreadCatchesItsOwnFault) {
  constexpr int kThreads = 6;
  FaultRecord records[kThreads];
  bool results[kThreads] = {};
  std::thread threads[kThreads];
  for (int i = 0; i < kThreads; ++i)
    threads[i] = std::thread(
        [&, i] { results[i] = runGuarded(i % 2 ? readNull : writeNull, nullptr, records[i]); });
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_FALSE(results[i]) << i;
    EXPECT_EQ(records[i].code, kFaultAccessViolation) << i;
    EXPECT_EQ(records[i].accessKind, i % 2 ? 0 : 1) << i;
  }
}

} // namespace
} // namespace tarn::platform
