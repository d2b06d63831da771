/*
 * Finds a pipeline's file by hashing its key, then checks the layout and the full key before
 * trusting the value. A file holds a 20-byte header, the key and the value. load keeps the last
 * key and value in memory between a size query and the fetch after it; mutex_ guards that pair,
 * and store clears it before writing. A successful read renews the file's write time, and trim,
 * which the constructor runs, deletes entries in the order of that time.
 */
#include "gpu/pipeline_cache.h"

#include "core/base/atomic_file.h"
#include "core/base/own_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace tarn::gpu {
namespace fs = std::filesystem;

namespace {

// readEntry turns down a file that starts with other bytes, so changing this tag makes every
// existing entry a miss.
constexpr char kMagic[4] = {'Q', 'S', 'C', '1'};
// The tag (4 bytes), the key size (8) and the value size (8); the offsets 4 and 12 in readEntry
// and store depend on this layout.
constexpr std::uint64_t kHeaderBytes = 20;
// Values of this size or more count as damaged when read, which also keeps the size sum in
// readEntry from wrapping.
constexpr std::uint64_t kValueLimit = std::uint64_t{1} << 31;

// Lowest byte first whatever the machine's own order: 0x0102 is written as 02 01 and six zero
// bytes. getU64 must mirror it.
void putU64(unsigned char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getU64(const unsigned char* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= std::uint64_t(in[i]) << (8 * i);
  return v;
}

// Lower case only, matching what %llx prints in fileName.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "%016llx.bin": an entry.
bool isEntryName(const std::string& name) {
  return name.size() == 20 && name.compare(16, 4, ".bin") == 0 &&
         std::all_of(name.begin(), name.begin() + 16, isHex);
}

// "%016llx.bin.tmp-XXXXXXXX" (or "%016llx.bin.<decimal>.tmp", as earlier
// versions named them): a store that never finished.
bool isUnfinishedStore(const std::string& name) {
  // 26 is the shortest decimal form: 20 for the entry name, a dot, one digit and ".tmp".
  if (name.size() < 26 || !isEntryName(name.substr(0, 20)) || name[20] != '.') return false;
  // 20 characters of entry name and 13 of ".tmp-XXXXXXXX" make 33.
  if (core::isTemporaryName(name)) return name.size() == 33;
  if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
  // What stands between the dot at index 20 and the final ".tmp": 21 characters before and 4
  // after, so 25 are left out.
  const auto digits = name.substr(21, name.size() - 25);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

PipelineCache::PipelineCache(std::string folder, std::uint64_t limitBytes)
    : folder_(std::move(folder)) {
  // pathFor adds its own slash. The size test keeps a lone "/" from becoming an empty path.
  while (folder_.size() > 1 && folder_.back() == '/')
    folder_.pop_back();
  // The entries are compiled code the program loads back: the user's alone,
  // also when an earlier run left the folder open to others.
  std::error_code ignored;
  if (core::createPrivateFolders(fs::path(folder_), ignored))
    core::narrowToOwner(fs::path(folder_));
  trim(limitBytes);
}

std::uint64_t PipelineCache::hashKey(const void* key, std::size_t keySize) {
  const auto* bytes = static_cast<const unsigned char*>(key);
  std::uint64_t hash = 0x14650FB0739D0383ull;
  for (std::size_t i = 0; i < keySize; ++i) {
    hash ^= bytes[i];
    // FNV-1a order: the byte is mixed in first, then multiplied. Any change here renames every
    // entry, and the old files are no longer found.
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string PipelineCache::fileName(const void* key, std::size_t keySize) {
  const std::uint64_t name =
      hashKey(key, keySize) ^ (std::uint64_t(keySize) * 0x9E3779B97F4A7C15ull);
  char text[32];
  // Padded to 16 digits so that isEntryName recognises the file; a shorter name would never be
  // counted or trimmed.
  std::snprintf(text, sizeof text, "%016llx.bin", static_cast<unsigned long long>(name));
  return text;
}

std::string PipelineCache::pathFor(const void* key, std::size_t keySize) const {
  return folder_ + "/" + fileName(key, keySize);
}

// Called with mutex_ held, the key already remembered and the value cleared. Every early return
// leaves the value empty, which load reports as a miss.
void PipelineCache::readEntry(const void* key, std::size_t keySize) {
  const std::string path = pathFor(key, keySize);
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return;
  // The whole layout is checked against the file's size before anything is
  // allocated, so a damaged size field cannot ask for gigabytes.
  std::error_code error;
  const std::uint64_t fileSize = fs::file_size(fs::path(path), error);
  if (error) return;
  unsigned char header[kHeaderBytes];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return;
  if (std::memcmp(header, kMagic, 4) != 0) return;
  const std::uint64_t storedKeySize = getU64(header + 4);
  const std::uint64_t valueSize = getU64(header + 12);
  if (storedKeySize != keySize || valueSize >= kValueLimit) return;
  // A 100-byte key and a 5000-byte value need a file of exactly 5120 bytes; a cut-off or extended
  // file fails here.
  if (kHeaderBytes + storedKeySize + valueSize != fileSize) return;
  std::vector<unsigned char> storedKey(keySize);
  if (keySize && std::fread(storedKey.data(), 1, keySize, file.get()) != keySize) return;
  // Two keys can share a file name, so the stored key decides; a collision is a miss rather than
  // another pipeline's code.
  if (keySize && std::memcmp(storedKey.data(), key, keySize) != 0) return;
  std::vector<unsigned char> value(static_cast<std::size_t>(valueSize));
  if (std::fread(value.data(), 1, value.size(), file.get()) != value.size()) return;
  file.reset();
  rememberedValue_ = std::move(value);
  // The last-write time records the last use, which orders trimming.
  fs::last_write_time(fs::path(path), fs::file_time_type::clock::now(), error);
}

std::size_t PipelineCache::load(const void* key, std::size_t keySize, void* value,
                                std::size_t valueSize) {
  try {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const unsigned char*>(key);
    const bool same = rememberedKey_.size() == keySize &&
                      (keySize == 0 || std::memcmp(rememberedKey_.data(), bytes, keySize) == 0);
    // A miss is remembered too: asking again for the same absent key returns 0 without touching
    // the disk, until another key or a store replaces it.
    if (!same) {
      rememberedKey_.assign(bytes, bytes + keySize);
      rememberedValue_.clear();
      readEntry(key, keySize);
    }
    if (rememberedValue_.empty()) return 0;
    const std::size_t size = rememberedValue_.size();
    if (!value || valueSize == 0) return size;
    // The value stays remembered, so a retry with a larger buffer still succeeds without a read.
    if (valueSize < size) return 0;
    std::memcpy(value, rememberedValue_.data(), size);
    // Once fetched, the bytes are dropped rather than held for a third call. The cleared state
    // equals a zero-length key with no value, so such a key is a miss as well.
    rememberedKey_.clear();
    rememberedValue_.clear();
    return size;
  } catch (...) { // out of memory or a file system refusal: a miss
    // The first lock was released as the exception left the try block, so locking again cannot
    // deadlock. The key was remembered before the read, and keeping it would turn this failure
    // into a lasting miss.
    std::lock_guard lock(mutex_);
    rememberedKey_.clear();
    rememberedValue_.clear();
    return 0;
  }
}

void PipelineCache::store(const void* key, std::size_t keySize, const void* value,
                          std::size_t valueSize) {
  if (keySize == 0 || valueSize == 0) return;
  try {
    {
      // A remembered miss or older value for this key would otherwise go on answering loads. The
      // lock ends before the disk write, so loads do not wait for it.
      std::lock_guard lock(mutex_);
      rememberedKey_.clear();
      rememberedValue_.clear();
    }
    unsigned char header[kHeaderBytes];
    std::memcpy(header, kMagic, 4);
    putU64(header + 4, keySize);
    putU64(header + 12, valueSize);
    core::writeFileAtomically(
        pathFor(key, keySize),
        [&](const core::ByteSink& sink) {
          sink(std::string_view(reinterpret_cast<const char*>(header), sizeof header));
          sink(std::string_view(static_cast<const char*>(key), keySize));
          sink(std::string_view(static_cast<const char*>(value), valueSize));
        },
        core::WriteOptions{.replace = true, .ownerOnly = true});
  } catch (...) { // a failed store leaves at most the old entry behind
  }
}

void PipelineCache::trim(std::uint64_t limitBytes) {
  struct Entry {
    fs::path path;
    fs::file_time_type time;
    std::uint64_t size;
  };
  try {
    std::error_code error;
    fs::directory_iterator it(fs::path(folder_), error);
    if (error) return;
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (const fs::directory_entry& item : it) {
      if (!item.is_regular_file(error)) continue;
      const std::string name = item.path().filename().string();
      if (isUnfinishedStore(name)) {
        // Leftovers go whatever the total is, and do not count towards it.
        fs::remove(item.path(), error);
        continue;
      }
      if (!isEntryName(name)) continue; // not ours: never counted, never deleted
      Entry entry{item.path(), item.last_write_time(error), item.file_size(error)};
      if (error) continue;
      total += entry.size;
      entries.push_back(std::move(entry));
    }
    if (total <= limitBytes) return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.time < b.time; });
    // Three quarters of the limit, rounded down, without computing limit × 3, which could
    // overflow: 10 gives 6 + 1 = 7.
    const std::uint64_t target = limitBytes / 4 * 3 + (limitBytes % 4) * 3 / 4;
    for (const Entry& entry : entries) {
      if (total <= target) break;
      // With a limit of 100 and entries of 50, 40 and 30 from oldest to newest, the target is 75
      // and removing the 50 is enough. A file that cannot be removed still counts, so the next
      // oldest is tried.
      if (fs::remove(entry.path, error)) total -= entry.size;
    }
  } catch (...) { // a folder that cannot be listed is left as it is
  }
}

std::size_t PipelineCache::loadData(const void* key, std::size_t keySize, void* value,
                                    std::size_t valueSize, void* cache) {
  // The user data must be the PipelineCache itself; it is cast back unchecked.
  return static_cast<PipelineCache*>(cache)->load(key, keySize, value, valueSize);
}

void PipelineCache::storeData(const void* key, std::size_t keySize, const void* value,
                              std::size_t valueSize, void* cache) {
  static_cast<PipelineCache*>(cache)->store(key, keySize, value, valueSize);
}

} // namespace tarn::gpu
