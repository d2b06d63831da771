#pragma once
// One tracer frame on the processor: detection, tracking and the overlay
// drawn into a canvas (which records a draw list when it carries a
// recorder).
#include "effects/tracer_picture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::effects::tracer {

class Canvas;
struct InstanceState;
struct TRParams;

// Detects, tracks and draws one frame into the canvas, the picture lying at
// (ox, oy) in it.
void renderCore(const Picture& picture, Canvas& canvas, int ox, int oy, const TRParams& params,
                int frame, InstanceState& state, const float* lowGrid);

// Milliseconds of detection and drawing of the last renderCore on this
// thread, for the timing log.
struct StageTimes {
  double detect = 0, draw = 0;
};
StageTimes lastStageTimes();

// Hands rows to the process's pool while the calling thread does serial
// work: a thread of its own posts them, so the calling thread starts that
// work at once rather than after waking every worker (which on a busy
// machine often stops it for one of them). Joined on destruction.
class RowOverlap {
public:
  RowOverlap() = default;
  ~RowOverlap();
  RowOverlap(const RowOverlap&) = delete;
  RowOverlap& operator=(const RowOverlap&) = delete;

  // Runs `serial` on the calling thread (its calls to the pool running
  // there too) while the other threads of the pool call rows(first, last)
  // over bands taken in order from 0 … count − 1, until `serial` returns;
  // returns how many rows from the first were done, each once. When
  // `serial` or a band throws, no further band starts and the exception
  // (the serial one first) is rethrown here once no band runs any more. On
  // one thread, or inside parallel work, only `serial` runs (and 0 is
  // returned).
  int run(int count, const std::function<void()>& serial,
          const std::function<void(int first, int last)>& rows);

private:
  void loop();

  std::mutex runLock_; // one run at a time
  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* rows_ = nullptr;
  int count_ = 0;
  bool posted_ = false, finished_ = false, quit_ = false;
  std::atomic<int> next_{0};
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
  std::thread thread_; // started on first use
};

// A monotonic clock in milliseconds.
double nowMs();

} // namespace tarn::effects::tracer
