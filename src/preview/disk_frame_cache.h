#pragma once
// The disk frame cache: drawn preview frames kept between runs, one
// compressed file per frame in one folder, within a byte budget and a
// minimum of free space on the volume, least recently used files first out.
// All file work runs on the cache's own worker; the UI thread only queues
// requests and collects what was loaded.
#include "preview/frame_cache.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::render {

// A frame key and the settings stamp it was drawn under; compared field by field.
struct DiskFrameKey {
  std::uint64_t compId = 0;
  std::int32_t level = 0;
  std::int64_t frame = 0;
  std::uint64_t contentHash = 0;
  std::uint64_t stamp = 0;

  DiskFrameKey() = default;
  DiskFrameKey(const FrameKey& key, std::uint64_t stampValue)
      : compId(key.compId), level(key.level), frame(key.frame), contentHash(key.contentHash),
        stamp(stampValue) {}
  FrameKey frameKey() const { return {compId, level, frame, contentHash}; }
  friend auto operator<=>(const DiskFrameKey&, const DiskFrameKey&) = default;
};

struct DiskEntry {
  std::uint64_t size = 0;
  std::int64_t useSeq = 0; // larger: used more recently
};

// The largest picture a load may make: the composition's size at full
// resolution. A file whose header claims more is bad, whatever it holds.
struct FrameSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A finished load: the frame, or null when the file was bad or gone.
struct LoadedFrame {
  DiskFrameKey key;
  CachedFrameRef frame;
};

// Free bytes of the cache's volume; all ones when they cannot be found.
using FreeSpaceFn = std::function<std::uint64_t()>;

class DiskFrameCache {
public:
  static constexpr std::size_t kMaxWaitingStores = 48;
  static constexpr std::size_t kHeaderBytes = 16;

  // Opens the cache: lists the folder (made when missing), trims it and
  // starts the worker. Throws when the listing breaks off or the worker
  // cannot start.
  DiskFrameCache(std::string folder, std::uint64_t budget, std::uint64_t minimumFree,
                 FreeSpaceFn freeSpace);
  // Finishes the item in hand; whatever still waits is dropped.
  ~DiskFrameCache();
  DiskFrameCache(const DiskFrameCache&) = delete;
  DiskFrameCache& operator=(const DiskFrameCache&) = delete;

  static std::string fileName(const DiskFrameKey& key);
  std::string pathOf(const DiskFrameKey& key) const;

  // False when the frame is not on disk; true when it is queued (or already was).
  bool requestLoad(const FrameKey& key, std::uint64_t stamp, FrameSize largest);
  bool isPending(const FrameKey& key, std::uint64_t stamp) const;
  void store(const FrameKey& key, std::uint64_t stamp, CachedFrameRef frame);
  std::vector<LoadedFrame> takeLoaded();
  // Drops what waits, lets the item in hand finish, then deletes every file.
  void clear();
  void setBudget(std::uint64_t bytes);

  std::size_t frameCount() const;
  std::uint64_t totalBytes() const;
  std::uint64_t budget() const;
  std::vector<std::pair<std::int64_t, std::uint64_t>>
  cachedFrames(std::uint64_t compId, std::int32_t level, std::uint64_t stamp) const;
  // The index entry of a key, when it has one.
  std::optional<DiskEntry> entry(const DiskFrameKey& key) const;
  const std::string& folder() const { return folder_; }

  // Runs on the worker before each file is written; lets tests hold a write
  // in progress. Set before the first `store`.
  std::function<void(const DiskFrameKey&)> beforeWrite;

private:
  void scan();
  void trim();
  void workerLoop();
  void writeFile(const DiskFrameKey& key, const CachedFrame& frame);
  CachedFrameRef readFile(const DiskFrameKey& key, FrameSize largest);
  void forget(const DiskFrameKey& key);

  // The worker's compression contexts and buffers, reused from file to file.
  struct WorkerState;
  std::unique_ptr<WorkerState> workerState_;

  std::string folder_;
  std::uint64_t budget_;
  std::uint64_t minimumFree_;
  FreeSpaceFn freeSpace_;

  mutable std::mutex mutex_;
  std::map<DiskFrameKey, DiskEntry> index_;
  std::uint64_t total_ = 0;
  std::int64_t useCounter_ = 0;
  std::deque<std::pair<DiskFrameKey, CachedFrameRef>> storeQueue_;
  std::set<DiskFrameKey> storing_;
  std::deque<std::pair<DiskFrameKey, FrameSize>> loadQueue_;
  std::set<DiskFrameKey> loading_;
  std::vector<LoadedFrame> loaded_;
  bool busy_ = false;
  bool stop_ = false;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::thread worker_;
};

} // namespace tarn::render
