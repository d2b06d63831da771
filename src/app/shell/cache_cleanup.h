#pragma once
// The start-up clean-up: once per run, on a thread of its own, the materials
// and voice caches are trimmed so they do not grow from run to run.
#include "platform/trim.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarn::app {

inline constexpr std::uint64_t kMaterialsBudget = 4294967296ull; // 4 GiB
inline constexpr std::uint64_t kVoiceBudget = 10737418240ull;    // 10 GiB
inline constexpr std::uint64_t kCacheMinFree = 21474836480ull;   // 20 GiB

struct CacheCleanupTask {
  std::string voiceFolder;     // empty: not trimmed
  std::string materialsFolder; // empty: not trimmed
  // Where an interrupted save may have left its temporary file.
  std::vector<std::string> temporaryFolders;
  platform::TrimContext trim;
};

// The two folders under the data folder (which ends in a separator), and
// the folders swept for stale temporary files: the data folder with the
// folders the program writes into, and the folder of each recent project.
// With no data folder there is nothing to trim.
CacheCleanupTask cacheCleanupTask(const std::string& appDataDir,
                                  const std::vector<std::string>& recentProjects = {});

// Trims the materials cache, then the voice cache, then removes stale
// temporary files, and logs what went (area "caches"). An error is logged,
// never thrown.
void cacheCleanup(const CacheCleanupTask& task);

// The clean-up's thread, owned: destroying it stops the trimming between two
// removals and joins.
class CacheCleanup {
public:
  explicit CacheCleanup(CacheCleanupTask task);
  ~CacheCleanup();
  CacheCleanup(const CacheCleanup&) = delete;
  CacheCleanup& operator=(const CacheCleanup&) = delete;
  void join();

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace tarn::app
