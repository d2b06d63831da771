#include "script/js/context.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "script/js/engine_state.h"
#include "script/js/utf8.h"

#if defined(__SANITIZE_ADDRESS__)
// The address checker's own count (its header is not installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tarn::js {
namespace {

using Clock = std::chrono::steady_clock;

// A script compiled once for the whole process, in the engine's portable
// encoding that any thread's runtime can read back.
struct SharedScript {
  std::string source;
  std::vector<std::uint8_t> bytes;
};

// The engine is initialised once per process and shut down at exit, but only
// when every thread's runtime is gone: a runtime still alive at exit is left
// to the operating system rather than shut down under it.
struct Process {
  std::mutex mutex;
  bool initialized = false;
  int runtimes = 0;
  // The engine's own built-ins, compiled by the first runtime and read back
  // by every later one instead of being parsed again. Written once (under
  // the mutex) and never changed or freed after: a runtime still alive at
  // exit may read it until the very end.
  const std::vector<std::uint8_t>* selfHosted = nullptr;
  std::map<std::string, std::shared_ptr<const SharedScript>, std::less<>> scripts;

  // Made first so that it is destroyed after this.
  Process() { watchdogStart(); }
  ~Process() {
    watchdogShutdown();
    std::lock_guard lock(mutex);
    if (initialized && runtimes == 0) JS_ShutDown();
  }
};

Process& process() {
  static Process p;
  return p;
}

thread_local ThreadRuntime* tlsRuntime = nullptr;

// Compiled code is shared only inside this process, so the one program that
// reads it is always the one that wrote it.
bool buildId(JS::BuildIdCharVector* id) {
  static constexpr std::string_view kId = "tarn-js-shared";
  return id->append(kId.data(), kId.size());
}

bool keepSelfHosted(JSContext*, JS::SelfHostedCache cache) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  if (!p.selfHosted) p.selfHosted = new std::vector<std::uint8_t>(cache.begin(), cache.end());
  return true;
}

// Loads the engine's built-ins from the process's compiled copy, or compiles
// them and keeps the copy for the runtimes made after.
bool initSelfHosted(JSContext* cx) {
  Process& p = process();
  JS::SelfHostedCache cache;
  {
    std::lock_guard lock(p.mutex);
    if (p.selfHosted) cache = JS::SelfHostedCache(p.selfHosted->data(), p.selfHosted->size());
  }
  if (!cache.empty()) return JS::InitSelfHostedCode(cx, cache);
  return JS::InitSelfHostedCode(cx, nullptr, keepSelfHosted);
}

// Bytes the process holds from malloc, in every thread.
std::size_t processMallocBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's allocator serves malloc, out of glibc's sight.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// The engine stops deep recursion at the quota, measured from the top of the
// thread's stack; keep it well inside the stack this thread really has.
std::size_t stackQuotaFor(std::size_t wanted) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0)
    return std::min<std::size_t>(wanted, 256u << 10);
  void* base = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  char here = 0;
  auto low = reinterpret_cast<std::uintptr_t>(base);
  auto pos = reinterpret_cast<std::uintptr_t>(&here);
  std::size_t remaining = pos > low ? pos - low : 0;
  return std::min(wanted, remaining / 2);
}

// Bytes of the context's own zone: its garbage-collected cells and the
// malloc memory of its objects (typed arrays, array elements). Every context
// has a zone of its own, so what other contexts of the thread hold is not
// counted against this one.
std::size_t engineBytes(JSContext* cx, ContextState* s) {
  // The counters read the zone of the realm that is entered.
  JSAutoRealm realm(cx, s->global->get());
  JS::RootedObject zone(cx, s->memoryInfo->get());
  std::size_t bytes = 0;
  for (const char* name : {"gcBytes", "mallocBytes"}) {
    JS::RootedValue value(cx);
    if (JS_GetProperty(cx, zone, name, &value) && value.isNumber() && value.toNumber() > 0)
      bytes += static_cast<std::size_t>(value.toNumber());
  }
  JS_ClearPendingException(cx);
  return bytes;
}

// Whether the context is past its memory limit by what its own zone holds.
// The engine's counters miss the buffers of young objects (an array that only
// grows stays young), so growth of the process's malloc memory beyond the
// limit also leads to a full collection, after which the counters are exact.
bool overMemoryLimit(JSContext* cx, ContextState* s) {
  if (!s->memoryInfo || s->memoryLimit == 0) return false;
  const std::size_t process = processMallocBytes();
  if (!s->mallocBaseline) s->mallocBaseline = process;
  if (engineBytes(cx, s) <= s->memoryLimit && process <= *s->mallocBaseline + s->memoryLimit)
    return false;
  JS_GC(cx);
  const std::size_t engine = engineBytes(cx, s);
  if (engine <= s->memoryLimit) {
    // What the process grew by beyond the engine's own memory belongs to
    // other work; count from here.
    const std::size_t now = processMallocBytes();
    s->mallocBaseline = now > engine ? now - engine : 0;
    return false;
  }
  s->interrupted = true;
  s->outOfMemory = true;
  s->overLimit = true;
  return true;
}

// A context found over its limit runs no more code until a collection shows
// it back under: otherwise a script that grows a little in every short call
// would go on growing after it was stopped.
bool stillOverMemoryLimit(ContextState* s) {
  if (s->depth != 1 || !s->overLimit) return false;
  s->overLimit = false;
  return overMemoryLimit(s->cx, s);
}

// Calls shorter than the watchdog's check interval are never interrupted, so
// a context that grows a little in every short call is measured when an
// outermost call ends, at most this often.
constexpr std::chrono::milliseconds kCallEndCheckInterval{10};

// After a call returned: true (and the call counts as failed for memory) when
// the context now holds more than its limit.
bool overMemoryLimitAfterCall(ContextState* s) {
  if (s->depth != 1 || !s->memoryInfo || s->memoryLimit == 0) return false;
  const Clock::time_point now = Clock::now();
  if (now - s->lastCallEndCheck < kCallEndCheckInterval) return false;
  s->lastCallEndCheck = now;
  return overMemoryLimit(s->cx, s);
}

bool onInterrupt(JSContext* cx) {
  auto* rt = static_cast<ThreadRuntime*>(JS_GetContextPrivate(cx));
  if (!rt) return true;
  auto now = Clock::now().time_since_epoch().count();
  bool stop = false;
  for (ContextState* s : rt->active) {
    if (s->armed.load(std::memory_order_acquire) &&
        now > s->deadline.load(std::memory_order_acquire)) {
      s->interrupted = true;
      stop = true;
    }
  }
  // The innermost running context is the one whose code is running.
  if (!stop && !rt->active.empty() && overMemoryLimit(cx, rt->active.back())) stop = true;
  return !stop;
}

uint32_t maxBytesParameter(std::size_t bytes) {
  return static_cast<uint32_t>(std::min<std::size_t>(bytes, 0xFFFFFFFFu));
}

// The engine's own bound holds the whole thread's heap: it is the sum of the
// contexts' limits, so that one context filling its share never makes
// another's allocations fail. Each context is held to its own limit by the
// checks of its zone.
void addHeapLimit(ThreadRuntime* rt, std::size_t bytes) {
  rt->heapLimit += bytes;
  JS_SetGCParameter(rt->cx, JSGC_MAX_BYTES, maxBytesParameter(rt->heapLimit));
}

void removeHeapLimit(ThreadRuntime* rt, std::size_t bytes) {
  rt->heapLimit -= std::min(rt->heapLimit, bytes);
  if (rt->users > 1) JS_SetGCParameter(rt->cx, JSGC_MAX_BYTES, maxBytesParameter(rt->heapLimit));
}

ThreadRuntime* acquireRuntime(const Options& options) {
  if (tlsRuntime) {
    ThreadRuntime* rt = tlsRuntime;
    addHeapLimit(rt, options.heapLimitBytes);
    ++rt->users;
    return rt;
  }
  Process& p = process();
  auto rt = std::make_unique<ThreadRuntime>();
  rt->heapLimit = options.heapLimitBytes;
  const uint32_t heap = maxBytesParameter(options.heapLimitBytes);
  {
    // The first context must be made alone; later ones are cheap to serialise.
    std::lock_guard lock(p.mutex);
    if (!p.initialized) {
      if (!JS_Init()) throw std::runtime_error("the JavaScript engine failed to initialise");
      JS::SetProcessBuildIdOp(buildId);
      p.initialized = true;
    }
    rt->cx = JS_NewContext(heap);
    if (!rt->cx) throw std::runtime_error("the JavaScript engine could not make a context");
    ++p.runtimes;
  }
  JSContext* cx = rt->cx;
  JS_SetNativeStackQuota(cx, stackQuotaFor(options.stackQuotaBytes));
  JS::ContextOptionsRef(cx).setWasm(false).setAsmJS(false);
  auto fail = [&](const char* what) {
    JS_DestroyContext(cx);
    std::lock_guard lock(p.mutex);
    --p.runtimes;
    throw std::runtime_error(what);
  };
  if (!initSelfHosted(cx)) fail("the JavaScript engine failed to load its built-ins");
  JS::SetJobQueue(cx, &rt->jobs);
  if (!JS_AddInterruptCallback(cx, onInterrupt))
    fail("the JavaScript engine refused the interrupt callback");
  JS_SetContextPrivate(cx, rt.get());
  rt->users = 1;
  tlsRuntime = rt.release();
  return tlsRuntime;
}

void releaseRuntime(ThreadRuntime* rt) {
  if (--rt->users > 0) return;
  rt->jobs.jobs.clear();
  JS_SetContextPrivate(rt->cx, nullptr);
  JS_DestroyContext(rt->cx);
  tlsRuntime = nullptr;
  delete rt;
  Process& p = process();
  std::lock_guard lock(p.mutex);
  --p.runtimes;
}

} // namespace

Entry::Entry(ContextState* s) : s_(s) {
  if (s->depth++ == 0) s->interrupted = s->outOfMemory = false;
  // Taken at the first check, so short calls never pay for it.
  if (s->depth == 1) s->mallocBaseline.reset();
  s->rt->active.push_back(s);
  old_ = JS::EnterRealm(s->cx, s->global->get());
}

Entry::~Entry() {
  JS::LeaveRealm(s_->cx, old_);
  s_->rt->active.pop_back();
  --s_->depth;
}

std::string toUtf8(JSContext* cx, JS::HandleString str) {
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
  if (!chars) {
    JS_ClearPendingException(cx);
    return {};
  }
  return std::string(chars.get());
}

JSString* newString(JSContext* cx, std::string_view text) {
  std::string clean = sanitizeUtf8(text);
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(clean.data(), clean.size()));
}

Value ContextState::make(const JS::Value& v) {
  return Value(new Value::Slot(this, v));
}

void ContextState::capture() {
  last = Exception{};
  if (interrupted || !JS_IsExceptionPending(cx)) {
    // An interruption (or an uncatchable failure) leaves no exception.
    JS_ClearPendingException(cx);
    last.text = outOfMemory ? "InternalError: out of memory" : "InternalError: interrupted";
    last.isError = true;
    return;
  }
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc)) exc.setUndefined();
  JS_ClearPendingException(cx);
  JS::RootedObject obj(cx, exc.isObject() ? &exc.toObject() : nullptr);
  if (obj) {
    if (const JSErrorReport* report = JS_ErrorFromException(cx, obj)) {
      last.isError = true;
      // A compile error has no frames, so its stack is empty; the report is
      // the only place that names the file and line.
      if (report->filename) last.fileName = report->filename;
      last.line = static_cast<int>(std::min<unsigned>(report->lineno, INT_MAX));
      last.column = report->lineno > 0
                        ? static_cast<int>(std::min<unsigned>(report->column, INT_MAX - 1)) + 1
                        : 0;
    }
  }
  JS::RootedString text(cx, JS::ToString(cx, exc));
  if (text) {
    last.text = toUtf8(cx, text);
  } else {
    JS_ClearPendingException(cx);
    last.text = last.isError ? "Error" : "";
  }
  if (last.isError) {
    JS::RootedValue stack(cx);
    if (JS_GetProperty(cx, obj, "stack", &stack) && stack.isString()) {
      JS::RootedString s(cx, stack.toString());
      last.stack = toUtf8(cx, s);
    }
    JS_ClearPendingException(cx);
  }
}

Context::Context(const Options& options) : state_(std::make_unique<ContextState>()) {
  ContextState* s = state_.get();
  s->owner = this;
  s->rt = acquireRuntime(options);
  s->cx = s->rt->cx;
  JSContext* cx = s->cx;
  JS::RealmOptions realmOptions;
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realmOptions));
  bool ok = global != nullptr;
  if (ok) {
    JSAutoRealm realm(cx, global);
    ok = JS::InitRealmStandardClasses(cx);
  }
  if (!ok) {
    JS_ClearPendingException(cx);
    removeHeapLimit(s->rt, options.heapLimitBytes);
    releaseRuntime(s->rt);
    throw std::runtime_error("the JavaScript engine could not make a global object");
  }
  s->global = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, global);
  s->memoryLimit = options.heapLimitBytes;
  JSAutoRealm realm(cx, global);
  // Its "zone" member counts the zone of the realm entered when it is read.
  JS::RootedObject info(cx, ::js::gc::NewMemoryInfoObject(cx));
  JS::RootedValue zone(cx);
  if (info && JS_GetProperty(cx, info, "zone", &zone) && zone.isObject())
    s->memoryInfo = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, &zone.toObject());
  JS_ClearPendingException(cx);
}

Context::~Context() {
  ContextState* s = state_.get();
  watchdogForget(s);
  // Handles that outlive the context turn into undefined.
  while (Value::Slot* slot = s->slots) {
    slot->unlink();
    slot->root.reset();
    slot->state = nullptr;
  }
  s->memoryInfo.reset();
  s->global.reset();
  if (s->rt->users == 1) JS_GC(s->cx);
  removeHeapLimit(s->rt, s->memoryLimit);
  releaseRuntime(s->rt);
}

void Context::setOpaque(void* p) {
  state_->opaque = p;
}
void* Context::opaque() const {
  return state_->opaque;
}

namespace {

bool trampoline(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* callee = &args.callee();
  auto* s = static_cast<ContextState*>(::js::GetFunctionNativeReserved(callee, 0).toPrivate());
  int index = ::js::GetFunctionNativeReserved(callee, 1).toInt32();
  const ContextState::NativeEntry& entry = s->natives[static_cast<std::size_t>(index)];
  args.rval().setUndefined();
  Call call = ContextState::makeCall(s, &args, entry.magic);
  bool ok = false;
  try {
    ok = entry.fn(call) && !call.failed();
  } catch (const std::exception& e) {
    call.fail(e.what());
  } catch (...) {
    call.fail("internal error");
  }
  if (s->interrupted) {
    // The deadline passed inside the native: end the whole evaluation, not
    // just this call, so no script can catch its way past the limit.
    JS_ClearPendingException(cx);
    return false;
  }
  if (!ok && !JS_IsExceptionPending(cx)) call.fail("native function failed");
  return ok;
}

} // namespace

Call ContextState::makeCall(ContextState* s, void* args, int magic) {
  return Call(s, args, magic);
}

void Context::defineNative(const char* name, unsigned length, NativeFunction fn, int magic) {
  ContextState* s = state_.get();
  Entry entry(s);
  JS::RootedObject global(s->cx, s->global->get());
  JSFunction* f =
      ::js::DefineFunctionWithReserved(s->cx, global, name, trampoline, length, JSPROP_ENUMERATE);
  if (!f) {
    JS_ClearPendingException(s->cx);
    throw std::runtime_error(std::string("could not define the native ") + name);
  }
  JSObject* fo = JS_GetFunctionObject(f);
  ::js::SetFunctionNativeReserved(fo, 0, JS::PrivateValue(s));
  ::js::SetFunctionNativeReserved(fo, 1, JS::Int32Value(static_cast<int32_t>(s->natives.size())));
  s->natives.push_back({fn, magic});
}

std::optional<Value> Context::evaluate(std::string_view source, const char* fileName) {
  ContextState* s = state_.get();
  Entry entry(s);
  JSContext* cx = s->cx;
  if (stillOverMemoryLimit(s)) {
    s->capture();
    return std::nullopt;
  }
  std::string clean = sanitizeUtf8(source);
  JS::CompileOptions options(cx);
  options.setFileAndLine(fileName, 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  JS::RootedValue result(cx);
  if (!text.init(cx, clean.data(), clean.size(), JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, options, text, &result) || overMemoryLimitAfterCall(s)) {
    s->capture();
    return std::nullopt;
  }
  return s->make(result);
}

namespace {

std::shared_ptr<const SharedScript> findShared(std::string_view fileName, std::string_view source) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  auto it = p.scripts.find(fileName);
  if (it == p.scripts.end() || it->second->source != source) return nullptr;
  return it->second;
}

void keepShared(std::string_view fileName, std::string_view source,
                const JS::TranscodeBuffer& bytes) {
  auto script = std::make_shared<SharedScript>();
  script->source = std::string(source);
  script->bytes.assign(bytes.begin(), bytes.end());
  Process& p = process();
  std::lock_guard lock(p.mutex);
  p.scripts.insert_or_assign(std::string(fileName), std::move(script));
}

// The compiled form of the script, read back from the process's copy or
// compiled now (and then kept for the others).
already_AddRefed<JS::Stencil> sharedStencil(JSContext* cx, const JS::CompileOptions& options,
                                            std::string_view source, const char* fileName) {
  if (std::shared_ptr<const SharedScript> kept = findShared(fileName, source)) {
    JS::DecodeOptions decodeOptions(options);
    JS::TranscodeRange range(kept->bytes.data(), kept->bytes.size());
    JS::Stencil* decoded = nullptr;
    if (JS::DecodeStencil(cx, decodeOptions, range, &decoded) == JS::TranscodeResult::Ok && decoded)
      return already_AddRefed<JS::Stencil>(decoded);
    // An unreadable copy is compiled again below.
    JS_ClearPendingException(cx);
  }
  std::string clean = sanitizeUtf8(source);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, clean.data(), clean.size(), JS::SourceOwnership::Borrowed))
    return already_AddRefed<JS::Stencil>(nullptr);
  RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
  if (!stencil) return already_AddRefed<JS::Stencil>(nullptr);
  JS::TranscodeBuffer bytes;
  if (JS::EncodeStencil(cx, stencil, bytes) == JS::TranscodeResult::Ok)
    keepShared(fileName, source, bytes);
  else
    JS_ClearPendingException(cx); // still runs here; only the sharing is lost
  return stencil.forget();
}

} // namespace

std::optional<Value> Context::evaluateShared(std::string_view source, const char* fileName) {
  ContextState* s = state_.get();
  Entry entry(s);
  JSContext* cx = s->cx;
  if (stillOverMemoryLimit(s)) {
    s->capture();
    return std::nullopt;
  }
  JS::CompileOptions options(cx);
  options.setFileAndLine(fileName, 1);
  // Every function is compiled into the shared copy: otherwise each thread
  // compiles them again the first time they run, or when freezing them reads
  // their length.
  options.setForceFullParse();
  RefPtr<JS::Stencil> stencil = sharedStencil(cx, options, source, fileName);
  JS::InstantiateOptions instantiate(options);
  JS::RootedScript script(cx, stencil ? JS::InstantiateGlobalStencil(cx, instantiate, stencil)
                                      : nullptr);
  JS::RootedValue result(cx);
  if (!script || !JS_ExecuteScript(cx, script, &result) || overMemoryLimitAfterCall(s)) {
    s->capture();
    return std::nullopt;
  }
  return s->make(result);
}

std::optional<Value> Context::call(const Value& fn, std::span<const Value> args) {
  ContextState* s = state_.get();
  Entry entry(s);
  JSContext* cx = s->cx;
  if (stillOverMemoryLimit(s)) {
    s->capture();
    return std::nullopt;
  }
  JS::RootedValueVector argv(cx);
  for (const Value& a : args) {
    JS::Value v = (a.slot_ && a.slot_->state) ? a.slot_->root.get() : JS::UndefinedValue();
    if (!argv.append(v)) {
      s->capture();
      return std::nullopt;
    }
  }
  JS::RootedValue f(cx,
                    (fn.slot_ && fn.slot_->state) ? fn.slot_->root.get() : JS::UndefinedValue());
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, f, JS::HandleValueArray(argv), &result) ||
      overMemoryLimitAfterCall(s)) {
    s->capture();
    return std::nullopt;
  }
  return s->make(result);
}

const Exception& Context::lastException() const {
  return state_->last;
}

Value Context::global(const char* name) {
  ContextState* s = state_.get();
  Entry entry(s);
  JS::RootedObject global(s->cx, s->global->get());
  JS::RootedValue v(s->cx);
  if (!JS_GetProperty(s->cx, global, name, &v)) {
    JS_ClearPendingException(s->cx);
    v.setUndefined();
  }
  return s->make(v);
}

Value Context::undefined() {
  return state_->make(JS::UndefinedValue());
}
Value Context::null() {
  return state_->make(JS::NullValue());
}
Value Context::number(double v) {
  return state_->make(JS::NumberValue(v));
}
Value Context::boolean(bool v) {
  return state_->make(JS::BooleanValue(v));
}

Value Context::text(std::string_view v) {
  ContextState* s = state_.get();
  Entry entry(s);
  JS::RootedString str(s->cx, newString(s->cx, v));
  if (!str) {
    JS_ClearPendingException(s->cx);
    return s->make(JS::UndefinedValue());
  }
  return s->make(JS::StringValue(str));
}

Value Context::numbers(const std::vector<double>& v) {
  ContextState* s = state_.get();
  Entry entry(s);
  JS::RootedObject array(s->cx, JS::NewArrayObject(s->cx, v.size()));
  if (!array) {
    JS_ClearPendingException(s->cx);
    return s->make(JS::UndefinedValue());
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!JS_SetElement(s->cx, array, static_cast<uint32_t>(i), v[i])) {
      JS_ClearPendingException(s->cx);
      return s->make(JS::UndefinedValue());
    }
  }
  return s->make(JS::ObjectValue(*array));
}

void Context::setDeadline(Clock::time_point deadline) {
  ContextState* s = state_.get();
  s->deadline.store(deadline.time_since_epoch().count(), std::memory_order_release);
  s->armed.store(true, std::memory_order_seq_cst);
  watchdogArm(s);
}

void Context::clearDeadline() {
  ContextState* s = state_.get();
  s->armed.store(false, std::memory_order_release);
}

bool Context::runJobs() {
  ContextState* s = state_.get();
  Entry entry(s);
  JSContext* cx = s->cx;
  auto& queue = s->rt->jobs.jobs;
  if (!queue.empty() && stillOverMemoryLimit(s)) {
    s->capture();
    return false;
  }
  while (!queue.empty()) {
    JobQueue::Job job = std::move(queue.front());
    queue.pop_front();
    JS::RootedObject fn(cx, job->get());
    JS::RootedValue result(cx);
    JSAutoRealm realm(cx, fn);
    if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &result)) {
      s->capture();
      return false;
    }
  }
  if (overMemoryLimitAfterCall(s)) {
    s->capture();
    return false;
  }
  return true;
}

void Context::collectGarbage() {
  JS_GC(state_->cx);
}

std::size_t Context::heapBytes() const {
  return JS_GetGCParameter(state_->cx, JSGC_BYTES);
}

JSObject* JobQueue::getIncumbentGlobal(JSContext* cx) {
  return JS::CurrentGlobalOrNull(cx);
}

bool JobQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job,
                                 JS::HandleObject, JS::HandleObject) {
  jobs.push_back(std::make_unique<JS::PersistentRooted<JSObject*>>(cx, job));
  return true;
}

void JobQueue::runJobs(JSContext* cx) {
  while (!jobs.empty()) {
    Job job = std::move(jobs.front());
    jobs.pop_front();
    JS::RootedObject fn(cx, job->get());
    JS::RootedValue result(cx);
    JSAutoRealm realm(cx, fn);
    if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &result)) {
      JS_ClearPendingException(cx);
      return;
    }
  }
}

struct JobQueue::Saved final : JS::JobQueue::SavedJobQueue {
  JobQueue* queue = nullptr;
  std::deque<JobQueue::Job> saved;
  ~Saved() override { queue->jobs = std::move(saved); }
};

::js::UniquePtr<JS::JobQueue::SavedJobQueue> JobQueue::saveJobQueue(JSContext*) {
  auto saved = ::js::MakeUnique<Saved>();
  if (!saved) return nullptr;
  saved->queue = this;
  saved->saved = std::move(jobs);
  jobs.clear();
  return saved;
}

} // namespace tarn::js
