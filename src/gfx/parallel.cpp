/*
 * Keeps one process-wide row runner behind a mutex and sends row work either to it or straight to
 * the caller's thread.
 */
#include "gfx/parallel.h"

#include <memory>
#include <mutex>

namespace tarn::gfx {

namespace {

std::mutex& runnerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const RowRunner>& runnerSlot() {
  static std::shared_ptr<const RowRunner> slot;
  return slot;
}

} // namespace

void setRowRunner(RowRunner runner) {
  auto next = runner ? std::make_shared<const RowRunner>(std::move(runner)) : nullptr;
  std::lock_guard lock(runnerMutex());
  runnerSlot() = std::move(next);
}

void forRows(int count, const RowRange& body) {
  // Passing the threshold itself meets the pixel test, so only the row count decides here.
  forRows(count, kSerialPixels, body);
}

void forRows(int count, long long pixels, const RowRange& body) {
  if (count <= 0) return;
  std::shared_ptr<const RowRunner> runner;
  if (count > 1 && pixels >= kSerialPixels) {
    // The copied pointer keeps the runner alive through the call even if setRowRunner replaces it
    // meanwhile, and the lock is released before any rows run.
    std::lock_guard lock(runnerMutex());
    runner = runnerSlot();
  }
  if (runner)
    (*runner)(count, body);
  else
    body(0, count);
}

} // namespace tarn::gfx
