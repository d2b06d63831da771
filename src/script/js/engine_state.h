#pragma once
// Private to the engine layer: the only header that sees the engine's API.
// Nothing outside src/script/js includes it.
#include <js/Array.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "script/js/exception.h"

namespace tarn::js {

// The public classes this state lies under (context.h, call.h, value.h).
class Call;
class Context;
class Value;
struct ValueSlot;
enum class Kind;
using NativeFunction = bool (*)(Call& call);

struct ContextState;

// The engine's job queue: promise jobs wait here until Context::runJobs.
class JobQueue final : public JS::JobQueue {
public:
  using Job = std::unique_ptr<JS::PersistentRooted<JSObject*>>;
  std::deque<Job> jobs;

  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                         JS::HandleObject allocationSite,
                         JS::HandleObject incumbentGlobal) override;
  void runJobs(JSContext* cx) override;
  bool empty() const override { return jobs.empty(); }

private:
  struct Saved;
  ::js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;
};

// The engine runtime of one thread, shared by every context made on it (the
// engine allows one per thread).
struct ThreadRuntime {
  JSContext* cx = nullptr;
  JobQueue jobs;
  std::vector<ContextState*> active; // contexts with a call in progress, innermost last
  int users = 0;
  // The sum of the memory limits of the contexts made on it.
  std::size_t heapLimit = 0;
};

struct ContextState {
  Context* owner = nullptr;
  ThreadRuntime* rt = nullptr;
  JSContext* cx = nullptr;
  std::unique_ptr<JS::PersistentRooted<JSObject*>> global;
  void* opaque = nullptr;
  Exception last;
  std::atomic<bool> armed{false};
  std::atomic<std::chrono::steady_clock::rep> deadline{0};
  // Counts arming, so the watchdog can tell one long evaluation from many
  // short ones; `watched` is set once the watchdog knows this context.
  std::atomic<std::uint64_t> arms{0};
  bool watched = false;
  bool interrupted = false;
  // Set with `interrupted` when the context's memory passed its limit.
  bool outOfMemory = false;
  // The last measure found the context over its limit: it is measured again
  // before any more of its code runs.
  bool overLimit = false;
  // Everything the engine allocates for this context's code (the
  // garbage-collected cells of its zone and the malloc memory of its typed
  // arrays and array elements) stays under this many bytes.
  std::size_t memoryLimit = 0;
  // The memory counters of the zone of the realm entered, read while code
  // runs with this context's realm entered.
  std::unique_ptr<JS::PersistentRooted<JSObject*>> memoryInfo;
  // The process's malloc memory near the start of the outermost call.
  std::optional<std::size_t> mallocBaseline;
  // When the memory was last measured as an outermost call ended.
  std::chrono::steady_clock::time_point lastCallEndCheck{};
  int depth = 0;
  struct NativeEntry {
    NativeFunction fn;
    int magic;
  };
  std::vector<NativeEntry> natives;
  // Live handles, so that the context can detach them when it goes.
  ValueSlot* slots = nullptr;

  Value make(const JS::Value& v);
  static Call makeCall(ContextState* s, void* args, int magic);
  // Moves the pending exception (or the interruption) into `last`.
  void capture();
};

struct ValueSlot {
  ContextState* state;
  JS::PersistentRooted<JS::Value> root;
  ValueSlot* prev = nullptr;
  ValueSlot* next = nullptr;
  ValueSlot(ContextState* s, const JS::Value& v) : state(s), root(s->cx, v) {
    next = s->slots;
    if (next) next->prev = this;
    s->slots = this;
  }
  ~ValueSlot() { unlink(); }
  void unlink() {
    if (!state) return;
    if (prev)
      prev->next = next;
    else
      state->slots = next;
    if (next) next->prev = prev;
    prev = next = nullptr;
  }
};

// Entered around every call into the engine: the context's realm, its place on
// the thread's stack of active contexts, and its call depth.
class Entry {
public:
  explicit Entry(ContextState* s);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

private:
  ContextState* s_;
  JS::Realm* old_;
};

std::string toUtf8(JSContext* cx, JS::HandleString str);
Kind kindOf(JSContext* cx, const JS::Value& v);
std::optional<std::vector<double>> readNumbers(JSContext* cx, JS::HandleValue v);
JSString* newString(JSContext* cx, std::string_view text);

// The process-wide watchdog that asks running code to check its deadline.
void watchdogStart();
// Arming after setting `armed` and `deadline`; costs no lock once the
// context is known and the watchdog is awake. Disarming is clearing `armed`.
void watchdogArm(ContextState* s);
// The context is going away: the watchdog stops looking at it.
void watchdogForget(ContextState* s);
void watchdogShutdown();

} // namespace tarn::js
