#include "services/services.h"

#include "core/base/clock.h"
#include "core/base/hook.h"
#include "core/base/log.h"
#include "core/base/thread_pool.h"

namespace tarn::services {
namespace {} // namespace

Services completeServices(Services s) {
  if (!s.log) s.log = &core::logLine;
  if (!s.clock) s.clock = &core::steadyClock();
  // Bands that shrink as the rows run out: a layer's rows cost more than
  // the blank rows around it, and with even bands the thread that took the
  // last costly one kept the others waiting.
  if (!s.rows)
    s.rows = [](int count, const std::function<void(int, int)>& body) {
      core::parallelForRowsShrinking(count, body);
    };
  return s;
}

namespace {

core::Hook<Services>& installed() {
  static core::Hook<Services> hook;
  return hook;
}

} // namespace

bool installServices(Services services) {
  bool first = false;
  installed().update([&](Services& slot) {
    if (slot.clock) return false; // one filled in before: installed already
    slot = completeServices(std::move(services));
    first = true;
    return true;
  });
  return first;
}

const Services& currentServices() {
  if (const Services* s = installed().get()) return *s;
  static const Services own = completeServices({});
  return own;
}

} // namespace tarn::services
