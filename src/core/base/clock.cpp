#include "core/base/clock.h"

#include <chrono>

namespace tarn::core {
namespace {

class SteadyClock final : public Clock {
public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

} // namespace

const Clock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

} // namespace tarn::core
