#pragma once
// The on-disk store of compiled pipelines: one file per key in one folder,
// trimmed to a byte limit when opened. A missing or damaged entry is a miss;
// nothing here throws or reports.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::gpu {

class PipelineCache {
public:
  // Creates the folder and its parents (errors ignored), then trims it.
  PipelineCache(std::string folder, std::uint64_t limitBytes);

  // The stored value's size when `value` is null or `valueSize` 0; the bytes
  // copied when the buffer is large enough; 0 for a miss or a short buffer.
  // The size query and the fetch that follows it read the file once.
  std::size_t load(const void* key, std::size_t keySize, void* value, std::size_t valueSize);
  // Writes the entry through a temporary file renamed into place; an empty
  // key or value is never stored.
  void store(const void* key, std::size_t keySize, const void* value, std::size_t valueSize);
  // Deletes leftover temporary files, then, when the entries total more than
  // `limitBytes`, the least recently used ones until at most three quarters
  // of the limit remain. Only files of the cache's own name forms are touched.
  void trim(std::uint64_t limitBytes);

  // 64-bit FNV-1a with the cache's own start value.
  static std::uint64_t hashKey(const void* key, std::size_t keySize);
  // "%016llx.bin" of the hash XORed with the key's length times 0x9E3779B97F4A7C15.
  static std::string fileName(const void* key, std::size_t keySize);
  std::string pathFor(const void* key, std::size_t keySize) const;
  const std::string& folder() const { return folder_; }

  // The plain functions a device's blob cache calls, with the cache as user data.
  static std::size_t loadData(const void* key, std::size_t keySize, void* value,
                              std::size_t valueSize, void* cache);
  static void storeData(const void* key, std::size_t keySize, const void* value,
                        std::size_t valueSize, void* cache);

private:
  void readEntry(const void* key, std::size_t keySize);

  std::string folder_;
  std::mutex mutex_;
  std::vector<unsigned char> rememberedKey_;
  std::vector<unsigned char> rememberedValue_;
};

} // namespace tarn::gpu
