/*
 * Builds the list of folders to clean from the data folder and the recent projects, then trims and
 * sweeps them on a thread of its own. The task is plain data made beforehand, so the worker shares
 * only the stop flag with its owner. That flag must outlive the thread, which is why the
 * destructor joins.
 */
#include "app/shell/cache_cleanup.h"

#include "core/base/log.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace tarn::app {

CacheCleanupTask cacheCleanupTask(const std::string& appDataDir,
                                  const std::vector<std::string>& recentProjects) {
  CacheCleanupTask task;
  if (appDataDir.empty()) return task; // never a folder relative to the working one
  task.voiceFolder = appDataDir + "cache/voice";
  task.materialsFolder = appDataDir + "cache/materials";
  // Trailing slashes go first so that "/data/app/" and "/data/app" count as one folder; a lone "/"
  // is kept.
  const auto sweep = [&task](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (folder.empty() || folder.front() != '/') return; // absolute folders only
    if (std::find(task.temporaryFolders.begin(), task.temporaryFolders.end(), folder) ==
        task.temporaryFolders.end())
      task.temporaryFolders.push_back(std::move(folder));
  };
  sweep(appDataDir);
  for (const char* inside : {"logs", "thumbnails", "Extensions", "Plug-ins"})
    sweep(appDataDir + inside);
  // A bare file name has an empty parent path, which the sweep drops.
  for (const std::string& project : recentProjects)
    sweep(std::filesystem::path(project).parent_path().string());
  return task;
}

void cacheCleanup(const CacheCleanupTask& task) {
  try {
    std::uint64_t removed =
        platform::trimFolder(task.materialsFolder, kMaterialsBudget, kCacheMinFree, task.trim);
    removed += platform::trimFolder(task.voiceFolder, kVoiceBudget, kCacheMinFree, task.trim);
    // The division rounds down, so less than 1 MiB removed is logged as 0 MB.
    if (removed > 0)
      core::logLine("caches", std::to_string(removed / 1048576) + " MB of old cache files removed");
    const platform::TemporariesRemoved left =
        platform::removeStaleTemporaries(task.temporaryFolders, task.trim);
    if (left.files > 0)
      core::logLine("caches", std::to_string(left.files) + " unfinished temporary file" +
                                  (left.files == 1 ? "" : "s") + " of interrupted saves removed (" +
                                  std::to_string(left.bytes / 1048576) + " MB)");
  } catch (const std::exception& error) {
    // An exception that left the thread's function would terminate the program.
    core::logLine("caches", std::string("the clean-up stopped: ") + error.what());
  } catch (...) {
    core::logLine("caches", "the clean-up stopped");
  }
}

CacheCleanup::CacheCleanup(CacheCleanupTask task) {
  // Set before the task moves into the thread, which reads its own copy.
  task.trim.stop = &stop_;
  thread_ = std::thread([this, task = std::move(task)] { cacheCleanup(task); });
}

CacheCleanup::~CacheCleanup() {
  // Raised before the join, which would otherwise wait for the whole clean-up.
  stop_ = true;
  join();
}

void CacheCleanup::join() {
  if (thread_.joinable()) thread_.join();
}

} // namespace tarn::app
