#pragma once
// The registry of every proxy file of every project, kept in the index file
// "proxies.json": what each proxy cost, which project used it last and when,
// the source stamp it was made from, and the files whose deletion failed.
// Used on the interface thread only; it has no lock.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::app {

// TARN_PROXY_INDEX when set (used unchanged, also when empty), else
// "proxies.json" in the application's data folder.
std::string proxyIndexPath(const std::string& appDataDir);

class ProxyStorage {
public:
  struct Entry {
    std::string path;
    std::string project;
    std::uint64_t bytes = 0;
    std::int64_t lastUsed = 0; // seconds since 1970 (UTC)
    std::string sourceStamp;
  };

  // Loads the index and drops entries whose file is gone.
  explicit ProxyStorage(std::string indexPath);

  // The comparison form of a path: lexically normal, "/" separated, ASCII
  // letters in lower case.
  static std::string pathKey(const std::string& path);

  // An unreadable or malformed index is an empty registry.
  void load();
  // Writes the index whole (a temporary file renamed over it); failures are silent.
  void save() const;
  void pruneMissing();
  // Notes a proxy's use. Paths that are not proxy files in a "Proxies"
  // folder are refused (false): the registry only ever names files it may delete.
  bool record(const std::string& path, const std::string& project, std::int64_t now,
              const std::string& stamp);
  std::string stampOf(const std::string& path) const;
  std::uint64_t totalBytes() const;
  // Drops the path's entries and deletes the file (remembered for a later
  // try when that fails); only proxy files are ever deleted.
  void forget(const std::string& path);
  void retryPendingDeletes();
  // Deletes other projects' proxies, least recently used first, while the
  // registry holds more than `limitBytes` or the free space plus what was
  // freed stays below `minFreeBytes`. Returns the deleted paths.
  std::vector<std::string> trim(std::uint64_t limitBytes, std::uint64_t minFreeBytes,
                                const std::string& project,
                                const std::function<std::uint64_t()>& freeSpace);
  // Deletes the proxy files in `folder` that are neither used nor being
  // made: recorded proxies and leftover ".part" files of the proxy name
  // form, nothing else. Errors while listing the folder are thrown.
  std::vector<std::string> deleteUnused(const std::string& folder,
                                        const std::vector<std::string>& used,
                                        const std::vector<std::string>& beingMade);

  std::string indexPath;
  std::vector<Entry> entries;
  std::vector<std::string> pendingDeletes;
};

} // namespace tarn::app
