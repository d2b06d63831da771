/*
 * Trims the materials and voice cache folders on a background thread. The folder paths are built
 * first, then the task moves into the thread, which shares only the stop flag with its owner.
 */
#include "app/cache_cleanup.h"

#include "core/base/log.h"

#include <exception>
#include <utility>

namespace tarn::app {

CacheCleanupTask cacheCleanupTask(const std::string& appDataDir) {
  CacheCleanupTask task;
  if (appDataDir.empty()) return task; // never a folder relative to the working one
  // Joined without a separator, so the folder must end in one: "/data/" gives "/data/cache/voice".
  task.voiceFolder = appDataDir + "cache/voice";
  task.materialsFolder = appDataDir + "cache/materials";
  return task;
}

void cacheCleanup(const CacheCleanupTask& task) {
  // An exception leaving a thread's function would end the process, so both handlers only log.
  try {
    std::uint64_t removed =
        platform::trimFolder(task.materialsFolder, kMaterialsBudget, kCacheMinFree, task.trim);
    removed += platform::trimFolder(task.voiceFolder, kVoiceBudget, kCacheMinFree, task.trim);
    if (removed > 0)
      core::logLine("caches", std::to_string(removed / 1048576) + " MB of old cache files removed");
  } catch (const std::exception& error) {
    core::logLine("caches", std::string("the clean-up stopped: ") + error.what());
  } catch (...) {
    core::logLine("caches", "the clean-up stopped");
  }
}

CacheCleanup::CacheCleanup(CacheCleanupTask task) {
  // Set before the task moves into the thread, whose copy then carries the pointer.
  task.trim.stop = &stop_;
  thread_ = std::thread([this, task = std::move(task)] { cacheCleanup(task); });
}

CacheCleanup::~CacheCleanup() {
  // Raised before the join, which keeps the flag alive until the thread has finished with it.
  stop_ = true;
  join();
}

void CacheCleanup::join() {
  if (thread_.joinable()) thread_.join();
}

} // namespace tarn::app
