#pragma once
// The host functions a plug-in calls back: parameter values through the
// scope of the call in progress, reports and log lines for the console,
// parallel loops on the plug-ins' job pool, and WebGPU entry points.
#include "core/base/value.h"
#include "plugins/qlx/bundle.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::qlx {
// One evaluated parameter as a getter sees it: its key and its value.
struct ScopeParam {
  std::string_view key;
  const core::Value* value = nullptr;
};
} // namespace tarn::qlx

// The scope a getter reads; the plug-in sees an opaque pointer.
struct TarnParamScope {
  const tarn::qlx::Entry* entry = nullptr;
  const tarn::qlx::ScopeParam* params = nullptr;
  std::size_t paramCount = 0;
  double m0 = 1, m1 = 0, m2 = 0, m3 = 1, m4 = 0, m5 = 0;
  std::int64_t instanceId = 0;
  std::uint8_t display = 0;
};

namespace tarn::qlx {

using ParamScope = TarnParamScope;

// The process-wide host table; its address never changes.
const HostApi* hostApi();

// The parameter of that id in the scope's list, or null.
const core::Value* findScopeParam(const ParamScope* scope, const char* id);
// Views of a scene effect's evaluated parameters, in their order.
std::vector<ScopeParam> scopeParams(const std::vector<std::pair<std::string, core::Value>>& params);

using LoopBody = void (*)(std::int32_t index, void* user);

// A job pool: the calling thread always works on its own job, the workers
// help. A loop body that fails on any thread stops the job's remaining
// indices and turns the posting bundle off; the call still returns.
class Pool {
public:
  explicit Pool(unsigned workers);
  // Joins the workers; the process-wide pool is never destroyed.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run(std::int32_t count, LoopBody body, void* user);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  struct Job;

private:
  void work();
  void share(Job& job);

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Hardware threads minus one, made by the first parallel loop.
Pool& pool();

// The host table's parallelFor.
void parallelFor(std::int32_t count, LoopBody body, void* user);

} // namespace tarn::qlx
