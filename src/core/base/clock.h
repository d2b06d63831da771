#pragma once
// Where the time that decides behaviour comes from: decode-ahead going stale,
// idle caches and textures released, proxy retries, export budgets. Every
// such decision reads one Clock, so a test can move time by hand instead of
// racing a machine busy with other work.
#include <atomic>

namespace tarn::core {

class Clock {
public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary start; never goes backwards.
  virtual double now() const = 0;
};

// The machine's steady clock; lives for the whole run.
const Clock& steadyClock();

// The clock of owners that take none of their own (the process-wide pools
// and caches, child-process timeouts): the steady clock unless one was set.
const Clock& processClock();
// Makes `clock` the process clock (null: the steady clock again). It must
// outlive every read, so a test sets it back before its clock goes.
void setProcessClock(const Clock* clock);

// A clock that moves only when told to; any thread may read it.
class ManualClock final : public Clock {
public:
  explicit ManualClock(double start = 0) : seconds_(start) {}
  double now() const override { return seconds_.load(std::memory_order_acquire); }
  void set(double seconds) { seconds_.store(seconds, std::memory_order_release); }
  void advance(double seconds) { seconds_.fetch_add(seconds, std::memory_order_acq_rel); }

private:
  std::atomic<double> seconds_;
};

} // namespace tarn::core
