#include "effects/tracer_engine.h"

#include "effects/tracer_canvas.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_overlay.h"
#include "effects/tracer_params.h"
#include "effects/tracer_track.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tarn::effects::tracer {

namespace {
thread_local StageTimes tStageTimes;
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StageTimes lastStageTimes() {
  return tStageTimes;
}

void renderCore(const Picture& picture, Canvas& canvas, int ox, int oy, const TRParams& params,
                int frame, InstanceState& state, const float* lowGrid) {
  const double start = nowMs();
  Detection detection =
      detectBlobs(picture.red, picture.green, picture.blue, picture.w, picture.h, lowGrid, params);
  const double detected = nowMs();
  dropSmallBlobs(detection.blobs, picture.w, params.minBlobSize);
  track(state, detection.blobs, frame, picture.w);
  drawOverlay(canvas, picture, ox, oy, params, detection.blobs, detection);
  tStageTimes = {detected - start, nowMs() - detected};
}

RowOverlap::~RowOverlap() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int RowOverlap::run(int count, const std::function<void()>& serial,
                    const std::function<void(int first, int last)>& rows) {
  if (core::parallelThreadCount() <= 1 || core::insideParallelWork()) {
    serial();
    return 0;
  }
  std::lock_guard one(runLock_);
  {
    std::lock_guard guard(lock_);
    rows_ = &rows;
    count_ = count;
    next_ = 0;
    stop_ = false;
    error_ = nullptr;
    finished_ = false;
    posted_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_one();
  const auto bandsOver = [&] {
    stop_ = true;
    std::unique_lock guard(lock_);
    done_.wait(guard, [&] { return finished_; });
  };
  // The serial work's own parallel calls stay on this thread: the other
  // threads have rows to do, and waking them would only take turns from it.
  try {
    core::runOnThisThreadAlone(serial);
  } catch (...) {
    bandsOver();
    throw;
  }
  bandsOver();
  if (error_) std::rethrow_exception(error_);
  return std::min(next_.load(), count);
}

void RowOverlap::loop() {
  // Bands short enough that `serial` returning stops the others soon, long
  // enough that handing them out costs nothing next to their rows.
  constexpr int kBand = 4;
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return posted_ || quit_; });
    if (quit_) return;
    posted_ = false;
    const std::function<void(int, int)>& rows = *rows_;
    const int count = count_;
    guard.unlock();
    // This thread and the pool's workers but one, which the calling thread
    // keeps busy. A band once taken is always run, so the bands done are
    // those handed out, from the first on.
    std::exception_ptr error;
    try {
      core::parallelFor(std::max(1, core::parallelThreadCount() - 1), 1,
                        [&](std::int64_t, std::int64_t) {
                          while (!stop_.load(std::memory_order_relaxed)) {
                            const int first = next_.fetch_add(kBand);
                            if (first >= count) return;
                            try {
                              rows(first, std::min(count, first + kBand));
                            } catch (...) {
                              stop_ = true;
                              throw;
                            }
                          }
                        });
    } catch (...) {
      error = std::current_exception();
    }
    guard.lock();
    error_ = error;
    finished_ = true;
    done_.notify_all();
  }
}

} // namespace tarn::effects::tracer
