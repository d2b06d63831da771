/*
 * Answers the calls a plug-in makes back into the host. The getters find a parameter by id in the
 * scope they are handed and convert its value, giving zeros when nothing fits. Reports and log
 * lines both end in post, which names the plug-in and entry from that scope. Parallel loops go to
 * one shared pool, where the posting thread and the workers claim indices from an atomic counter,
 * and the post returns once the claimed indices are accounted for.
 */
#include "plugins/qlx/host_api.h"

#include "core/base/numeric.h"
#include "plugins/qlx/guard.h"
#include "plugins/qlx/messages.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarn::qlx {

namespace {

// True for a worker's whole life, and on a posting thread while it works on its own job. A loop
// posted from inside a loop body sees it and runs inline instead of queueing and waiting.
thread_local bool tInPool = false;

// The number rule: numbers as they are, on/off as 1 or 0, integers widened,
// anything else 0.
double numberOf(const core::Value* value) {
  if (!value) return 0;
  if (const auto* d = std::get_if<double>(value)) return *d;
  if (const auto* b = std::get_if<bool>(value)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
  return 0;
}

// The sRGB decoding curve, with negative input cut to 0 and input above 1 carried on along the
// power part; 0.5 gives about 0.214.
double linearOf(double c) {
  if (c < 0) return 0;
  if (c <= 0.04045) return c / 12.92;
  return std::pow((c + 0.055) / 1.055, 2.4);
}

double getNumber(const ParamScope* scope, const char* id) noexcept {
  return numberOf(findScopeParam(scope, id));
}

std::int64_t getInt(const ParamScope* scope, const char* id) noexcept {
  const core::Value* value = findScopeParam(scope, id);
  // A stored integer is returned directly, since a trip through double would lose digits beyond
  // 2^53. Other values are rounded half away from zero, so 2.5 gives 3 and -2.5 gives -3.
  if (value)
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
  return core::saturateToInt64(std::round(numberOf(value)));
}

void getColor(const ParamScope* scope, const char* id, float* rgba) noexcept {
  if (!rgba) return;
  double c[4] = {0, 0, 0, 0};
  const core::Value* value = findScopeParam(scope, id);
  if (const auto* color = value ? std::get_if<core::Color>(value) : nullptr) {
    c[0] = color->r;
    c[1] = color->g;
    c[2] = color->b;
    c[3] = color->a;
    // Only red, green and blue are decoded, and only when the scope isn't in display mode; alpha
    // passes unchanged. The scope can't be null here, because a colour was found through it.
    if (!scope->display)
      for (int i = 0; i < 3; ++i)
        c[i] = linearOf(c[i]);
  }
  for (int i = 0; i < 4; ++i)
    rgba[i] = static_cast<float>(c[i]);
}

void getPoint(const ParamScope* scope, const char* id, double* xy) noexcept {
  if (!xy) return;
  xy[0] = xy[1] = 0;
  const core::Value* value = findScopeParam(scope, id);
  if (const auto* p = value ? std::get_if<core::Vec2>(value) : nullptr) {
    // The point goes through the scope's affine map. With m0 = m3 = 0.5, m1 = m2 = 0, m4 = 10 and
    // m5 = 20, the point (100, 40) becomes (60, 40). getValues returns the same parameter
    // unmapped.
    xy[0] = scope->m0 * p->x + scope->m2 * p->y + scope->m4;
    xy[1] = scope->m1 * p->x + scope->m3 * p->y + scope->m5;
  }
}

void getValues(const ParamScope* scope, const char* id, double* values,
               std::int32_t count) noexcept {
  if (!values || count <= 0) return;
  for (std::int32_t i = 0; i < count; ++i)
    values[i] = 0;
  const core::Value* value = findScopeParam(scope, id);
  if (const auto* p = value ? std::get_if<core::Vec2>(value) : nullptr) {
    values[0] = p->x;
    if (count >= 2) values[1] = p->y;
    return;
  }
  values[0] = numberOf(value);
}

// Host functions never throw into a plug-in's frames: a failure to allocate
// the message drops it.
void post(const ParamScope* scope, int level, const char* text, bool isLog) noexcept {
  try {
    std::string plugin, entry;
    std::int64_t id = 0;
    if (scope) {
      id = scope->instanceId;
      if (scope->entry) {
        entry = scope->entry->displayName();
        if (scope->entry->bundle) plugin = scope->entry->bundle->info.name;
      }
    }
    postMessage(plugin, entry, id, level, text, isLog);
  } catch (...) {
  }
}

void report(const ParamScope* scope, std::int32_t level, const char* text) noexcept {
  if (!text) return;
  post(scope, level, text, false);
}

void logLine(const ParamScope* scope, const char* format, ...) noexcept {
  if (!format) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 2047 characters plus the terminator; a negative result is a formatting
  // error and drops the line.
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written < 0) return;
  post(scope, 0, text, true);
}

WGPUProc procAddress(WGPUStringView) noexcept {
  // No WebGPU implementation is loaded in this build: plug-ins get no entry
  // points and their GPU paths stay unused.
  return nullptr;
}

void hostParallelFor(std::int32_t count, LoopBody body, void* user) noexcept {
  try {
    parallelFor(count, body, user);
  } catch (...) {
  }
}

} // namespace

const core::Value* findScopeParam(const ParamScope* scope, const char* id) {
  if (!scope || !id || !scope->entry || !scope->params) return nullptr;
  const std::string& name = scope->entry->id;
  const std::size_t idLength = std::strlen(id);
  for (std::size_t i = 0; i < scope->paramCount; ++i) {
    const std::string_view key = scope->params[i].key;
    // Comparing lengths first rejects most keys cheaply and makes the index of the slash valid. No
    // joined key is built, so a lookup allocates nothing inside the noexcept getters.
    if (key.size() != name.size() + 1 + idLength) continue;
    if (key.compare(0, name.size(), name) != 0 || key[name.size()] != '/') continue;
    if (key.compare(name.size() + 1, idLength, id) == 0) return scope->params[i].value;
  }
  return nullptr;
}

std::vector<ScopeParam>
scopeParams(const std::vector<std::pair<std::string, core::Value>>& params) {
  std::vector<ScopeParam> out;
  out.reserve(params.size());
  // Bound by reference because the result borrows the key text and the value's address: the
  // caller's list must outlive it unchanged.
  for (const auto& [key, value] : params)
    out.push_back({key, &value});
  return out;
}

const HostApi* hostApi() {
  // Filled by position, so the order here must follow the fields of HostApi.
  static const HostApi api = {sizeof(HostApi), 1,        "1.0.0",   getNumber, getInt,
                              getColor,        getPoint, getValues, report,    hostParallelFor,
                              procAddress,     logLine};
  return &api;
}

// `next` hands out indices and may run past count; `done` counts indices finished or skipped.
// Ownership is shared because a worker can still hold the job after run has returned.
struct Pool::Job {
  std::int32_t count = 0;
  LoopBody fn = nullptr;
  void* user = nullptr;
  Bundle* bundle = nullptr;
  std::atomic<std::int32_t> next{0};
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> stop{false};
};

Pool::Pool(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      break; // fewer helpers: every loop also runs on its caller
    }
  }
}

Pool::~Pool() {
  {
    // Set under the mutex, so a worker that has just found nothing to do can't miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workCv_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void Pool::share(Job& job) {
  while (true) {
    const std::int32_t i = job.next.fetch_add(1);
    if (i >= job.count) return;
    // After a failure the remaining indices are still claimed and counted, only not run. Leaving
    // them uncounted would keep run waiting forever.
    const bool off =
        job.stop.load(std::memory_order_relaxed) || (job.bundle && job.bundle->crashed.load());
    if (!off) {
      BundleCall call(job.bundle);
      const unsigned long code = guarded([&job, i] { job.fn(i, job.user); });
      if (code != 0) {
        job.stop = true;
        if (job.bundle) job.bundle->reportCrash("parallelFor", code, 0, std::string());
      }
    }
    if (job.done.fetch_add(1) + 1 == job.count) {
      // Taking the lock keeps this notification from falling between run's check of `done` and its
      // wait.
      std::lock_guard lock(mutex_);
      doneCv_.notify_all();
    }
  }
}

void Pool::work() {
  tInPool = true;
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      workCv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = queue_.front();
      // A job whose indices are all claimed leaves the queue even if some still run. Otherwise it
      // stays at the front, so that more workers can join it.
      if (job->next.load() >= job->count) {
        queue_.pop_front();
        continue;
      }
    }
    share(*job);
  }
}

void Pool::run(std::int32_t count, LoopBody body, void* user) {
  if (count <= 0 || !body) return;
  if (tInPool || count == 1 || threads_.empty()) {
    for (std::int32_t i = 0; i < count; ++i)
      body(i, user);
    return;
  }
  auto job = std::make_shared<Job>();
  job->count = count;
  job->fn = body;
  job->user = user;
  job->bundle = callingBundle();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  workCv_.notify_all();
  tInPool = true;
  share(*job);
  tInPool = false;
  std::unique_lock lock(mutex_);
  // Other threads may still be inside the body, using the caller's `user` data, so run can't
  // return before they finish.
  doneCv_.wait(lock, [&job] { return job->done.load() == job->count; });
  // The job is still queued if no worker came round to remove it.
  for (auto it = queue_.begin(); it != queue_.end(); ++it)
    if (*it == job) {
      queue_.erase(it);
      break;
    }
}

Pool& pool() {
  // hardware_concurrency may return 0; raising it to 1 first keeps the unsigned subtraction from
  // wrapping. Eight threads give seven workers.
  static Pool* const shared = new Pool(std::max(std::thread::hardware_concurrency(), 1u) - 1);
  return *shared;
}

void parallelFor(std::int32_t count, LoopBody body, void* user) {
  pool().run(count, body, user);
}

} // namespace tarn::qlx
