/*
 * Gives plug-ins heap memory, mutexes and parallel slices through two constant tables. multiThread
 * hands each slice to runSlice on a new thread, passes along the action that asked, and joins them
 * all before it answers. The slices share one atomic fault flag, which limits crash reports to one
 * per call and makes the whole call fail. Thread-local values tell a plug-in which slice it is in.
 */
#include "plugins/ofx/threads.h"

#include "platform/fault_guard.h"
#include "plugins/ofx/guard.h"
#include "plugins/ofx/suite_support.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarn::ofx {

namespace {

using detail::answer;

// Threads that runSlice did not start keep 0 and false, so they answer as index 0 and not spawned.
thread_local unsigned tThreadIndex = 0;
thread_local bool tSpawned = false;

OfxStatus memoryAlloc(void*, size_t size, void** out) {
  if (!out) return kOfxStatErrBadHandle;
  *out = std::malloc(size ? size : 1);
  return *out ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* block) {
  std::free(block);
  return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// One slice on a thread of its own, under the guard of the asking action.
void runSlice(OfxThreadFunctionV1* function, unsigned index, unsigned count, void* argument,
              const detail::ActionScope* action, std::atomic<bool>& faulted) {
  tThreadIndex = index;
  tSpawned = true;
  const detail::ScopedAction scope(action);
  struct Call {
    OfxThreadFunctionV1* function;
    unsigned index, count;
    void* argument;
  } call{function, index, count, argument};
  platform::FaultRecord record;
  // The lambda captures nothing so that it can become a plain function pointer; the slice's
  // arguments travel through the Call record instead, which lives on this stack until the guarded
  // call is over.
  const bool ok = platform::runGuarded(
      [](void* c) {
        auto* call = static_cast<Call*>(c);
        call->function(call->index, call->count, call->argument);
      },
      &call, record, reinterpret_cast<const void*>(function));
  // One report per call: the first faulting slice turns the plug-in off.
  if (!ok && !faulted.exchange(true)) detail::reportCrash(action, record);
}

OfxStatus multiThread(OfxThreadFunctionV1* function, unsigned count, void* argument) {
  return answer([&]() -> OfxStatus {
    if (!function) return kOfxStatErrBadHandle;
    // A count of 0 or 1 runs a single slice on the caller's own thread, told that it is slice 0 of
    // 1.
    if (count <= 1) {
      function(0, 1, argument);
      return kOfxStatOK;
    }
    const detail::ActionScope* action = detail::currentAction();
    std::atomic<bool> faulted{false};
    std::vector<std::thread> threads;
    bool started = true;
    try {
      // Reserving first keeps the vector from growing while threads are being started; if the
      // reservation itself fails, there is nothing to join.
      threads.reserve(count);
      for (unsigned i = 0; i < count; ++i)
        threads.emplace_back(runSlice, function, i, count, argument, action, std::ref(faulted));
    } catch (...) {
      // A thread that cannot start: the ones running still finish first.
      started = false;
    }
    // Must come before the return on every path: destroying a joinable std::thread ends the
    // program, and the slices still use the fault flag on this stack.
    for (std::thread& t : threads)
      t.join();
    return started && !faulted.load() ? kOfxStatOK : kOfxStatFailed;
  });
}

OfxStatus multiThreadNumCPUs(unsigned* out) {
  if (!out) return kOfxStatErrBadHandle;
  // The library may report 0 when the number is not known, so the answer is at least 1.
  const unsigned n = std::thread::hardware_concurrency();
  *out = n ? n : 1;
  return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned* out) {
  if (!out) return kOfxStatErrBadHandle;
  *out = tThreadIndex;
  return kOfxStatOK;
}

int multiThreadIsSpawnedThread() {
  return tSpawned ? 1 : 0;
}

std::recursive_mutex* mutexOf(OfxMutexHandle h) {
  return reinterpret_cast<std::recursive_mutex*>(h);
}

OfxStatus mutexCreate(OfxMutexHandle* out, int) {
  return answer([&]() -> OfxStatus {
    if (!out) return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
    return kOfxStatOK;
  });
}

OfxStatus mutexDestroy(const OfxMutexHandle m) {
  delete mutexOf(m);
  return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle m) {
  if (!m) return kOfxStatErrBadHandle;
  try {
    mutexOf(m)->lock();
    return kOfxStatOK;
  } catch (const std::system_error&) {
    return kOfxStatFailed; // the system refused, or the nesting limit is reached
  }
}

OfxStatus mutexUnLock(const OfxMutexHandle m) {
  if (!m) return kOfxStatErrBadHandle;
  // The calling thread must hold the mutex, and a thread that locked it three times must unlock it
  // three times before another can enter.
  mutexOf(m)->unlock();
  return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle m) {
  if (!m) return kOfxStatErrBadHandle;
  // Succeeds again for the thread that already holds it, and that too needs its own unlock.
  return mutexOf(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

// Filled by position, so the order has to match the suite's struct.
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock};

} // namespace

const OfxMemorySuiteV1* memorySuite() {
  return &kMemorySuite;
}

const OfxMultiThreadSuiteV1* multiThreadSuite() {
  return &kMultiThreadSuite;
}

} // namespace tarn::ofx
