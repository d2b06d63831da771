/*
 * Keeps preview frames as zstd-compressed files with an in-memory index of them, guarded by one
 * mutex. Opening scans the folder into the index and trims it, then starts one worker thread.
 * Callers queue loads and stores; the worker takes an item, releases the mutex for the file work,
 * and takes it again to update the index and hand over results, which takeLoaded collects. A
 * rising counter records use, and trim removes low numbers first when the budget or the free space
 * calls for it. Clearing waits for the item in hand, because that item may still add a file.
 */
#include "preview/disk_frame_cache.h"

#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

namespace tarn::render {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'Q', 'F', 'C', '1'};

void putU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getU32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}

// Stops at zero, so a size total that has drifted cannot wrap round to a huge value and make trim
// empty the cache.
std::uint64_t subtractFloor(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// Stops at the largest value: free space is all ones when unknown, and a plain sum would wrap to a
// small number and keep trim deleting.
std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Reads "<literal><number>" at the front of `text`, moving past it.
template <class T> bool take(std::string_view& text, std::string_view literal, T& out, int base) {
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  if (ec != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// The key a cache file name stands for; none unless the name is exactly the
// one the cache would give that key.
std::optional<DiskFrameKey> parseFileName(const std::string& name) {
  std::string_view text = name;
  DiskFrameKey key;
  if (!take(text, "c", key.compId, 10) || !take(text, "-r", key.level, 10) ||
      !take(text, "-f", key.frame, 10) || !take(text, "-h", key.contentHash, 16) ||
      !take(text, "-s", key.stamp, 16) || text != ".qfc")
    return std::nullopt;
  // The parsing above also accepts forms the cache does not write, such as c007 or upper-case hex.
  // Writing the name again and comparing refuses them, so pathOf leads from an indexed key back to
  // the file it came from.
  if (DiskFrameCache::fileName(key) != name) return std::nullopt;
  return key;
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

} // namespace

// Bytes that are always written before they are read: growing does not
// zero them, which for a frame's worth would cost a pass over memory per
// file.
class ByteBuffer {
public:
  // The buffer of at least `size` bytes; throws std::bad_alloc.
  std::uint8_t* reserve(std::size_t size) {
    if (size > capacity_) {
      // The old block goes first, so the two are not held at once and its contents are lost. With
      // the capacity at zero, a throwing new leaves an empty buffer that the next call can fill.
      bytes_.reset();
      capacity_ = 0;
      bytes_.reset(new std::uint8_t[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }

private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

// Used by the worker alone, so it needs no mutex. Either context may be null when zstd could not
// allocate it: writeFile then skips the file, and readFile turns to the call without a context.
struct DiskFrameCache::WorkerState {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ByteBuffer buffer;
  ~WorkerState() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  }
};

// The longest name takes 96 characters, so 128 hold it. Composition 7, level 1, frame 12, hash
// 0xab and stamp 0xcd give c7-r1-f12-h00000000000000ab-s00000000000000cd.qfc. parseFileName reads
// this form back, so the two must change together.
std::string DiskFrameCache::fileName(const DiskFrameKey& key) {
  char name[128];
  std::snprintf(name, sizeof name, "c%llu-r%d-f%lld-h%016llx-s%016llx.qfc",
                static_cast<unsigned long long>(key.compId), static_cast<int>(key.level),
                static_cast<long long>(key.frame), static_cast<unsigned long long>(key.contentHash),
                static_cast<unsigned long long>(key.stamp));
  return name;
}

std::string DiskFrameCache::pathOf(const DiskFrameKey& key) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + fileName(key);
}

DiskFrameCache::DiskFrameCache(std::string folder, std::uint64_t budget, std::uint64_t minimumFree,
                               FreeSpaceFn freeSpace)
    : workerState_(std::make_unique<WorkerState>()), folder_(std::move(folder)), budget_(budget),
      minimumFree_(minimumFree), freeSpace_(std::move(freeSpace)) {
  std::replace(folder_.begin(), folder_.end(), '\\', '/');
  {
    std::lock_guard lock(mutex_);
    scan();
    trim();
  }
  // Started last: the worker uses the index and queues as soon as it runs, and a throw from scan
  // leaves no thread to join.
  worker_ = std::thread([this] { workerLoop(); });
}

DiskFrameCache::~DiskFrameCache() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot miss it between testing stop_ and going to wait,
    // which would leave join waiting forever.
    stop_ = true;
  }
  work_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DiskFrameCache::scan() {
  index_.clear();
  total_ = 0;
  std::error_code ec;
  fs::create_directories(fs::path(folder_), ec);
  fs::directory_iterator it(fs::path(folder_), ec);
  if (ec) return; // a folder that cannot be listed is an empty cache
  std::vector<std::pair<fs::file_time_type, DiskFrameKey>> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const fs::path& path = it->path();
    const std::string extension = path.extension().string();
    if (extension == ".tmp") {
      removeQuietly(path); // left by a write that never finished
      continue;
    }
    if (extension != ".qfc") continue;
    const auto key = parseFileName(path.filename().string());
    if (!key) continue;
    const std::uint64_t size = it->file_size(fileEc);
    if (fileEc) continue;
    const fs::file_time_type time = it->last_write_time(fileEc);
    if (fileEc) continue;
    index_[*key] = DiskEntry{size, 0};
    total_ += size;
    found.emplace_back(time, *key);
  }
  // A failed increment can turn the iterator into the end, so the loop may look finished. Testing
  // the error again keeps a partial list from being taken for the whole cache.
  if (ec) throw fs::filesystem_error("cannot list the disk cache", fs::path(folder_), ec);
  // File times stand in for use numbers across runs: the oldest file gets the lowest one, and
  // later uses continue from the highest.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [time, key] : found)
    index_[key].useSeq = ++useCounter_;
}

// The caller holds the mutex. Free space is asked once and the sizes of deleted files are added to
// it: with 18 GB free, a minimum of 20 and files of 1 GB, two go. Without a freeSpace_ function
// only the budget counts.
void DiskFrameCache::trim() {
  const std::uint64_t free = freeSpace_ ? freeSpace_() : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t freed = 0;
  while (!index_.empty() &&
         (total_ > budget_ || (freeSpace_ && addSaturating(free, freed) < minimumFree_))) {
    auto victim = index_.end();
    for (auto it = index_.begin(); it != index_.end(); ++it) {
      // A frame being loaded is passed over while another can go. If only such frames remain, the
      // first by key goes, so the loop still ends.
      if (loading_.count(it->first)) continue;
      if (victim == index_.end() || it->second.useSeq < victim->second.useSeq) victim = it;
    }
    if (victim == index_.end()) victim = index_.begin();
    removeQuietly(fs::path(pathOf(victim->first)));
    total_ = subtractFloor(total_, victim->second.size);
    freed = addSaturating(freed, victim->second.size);
    index_.erase(victim);
  }
}

bool DiskFrameCache::requestLoad(const FrameKey& frameKey, std::uint64_t stamp, FrameSize largest) {
  const DiskFrameKey key(frameKey, stamp);
  {
    std::lock_guard lock(mutex_);
    if (!index_.count(key)) return false;
    // A key stays in loading_ until its read is finished, so a repeated request adds no second
    // read, and the size limit of the first one stays in force.
    if (loading_.count(key)) return true;
    loading_.insert(key);
    loadQueue_.emplace_back(key, largest);
  }
  work_.notify_one();
  return true;
}

bool DiskFrameCache::isPending(const FrameKey& frameKey, std::uint64_t stamp) const {
  std::lock_guard lock(mutex_);
  return loading_.count(DiskFrameKey(frameKey, stamp)) != 0;
}

void DiskFrameCache::store(const FrameKey& frameKey, std::uint64_t stamp, CachedFrameRef frame) {
  if (!frame || frame->byteSize() == 0) return;
  // The header's byte count has 32 bits: larger frames cannot be described.
  if (frame->byteSize() > std::numeric_limits<std::uint32_t>::max()) return;
  const DiskFrameKey key(frameKey, stamp);
  {
    std::lock_guard lock(mutex_);
    // The frame is dropped without notice when it is already stored or waiting, or when the budget
    // could not hold it uncompressed. The queue limit bounds the memory that waiting frames keep
    // alive.
    if (index_.count(key) || storing_.count(key) || storeQueue_.size() >= kMaxWaitingStores ||
        budget_ < frame->byteSize() + 32)
      return;
    storing_.insert(key);
    storeQueue_.emplace_back(key, std::move(frame));
  }
  work_.notify_one();
}

std::vector<LoadedFrame> DiskFrameCache::takeLoaded() {
  std::lock_guard lock(mutex_);
  return std::exchange(loaded_, {});
}

void DiskFrameCache::clear() {
  std::unique_lock lock(mutex_);
  // Emptying the queues first leaves the worker only its present item. The wait gives up the mutex
  // so that item can finish, and a file it writes is in the index before the deletion loop runs.
  storeQueue_.clear();
  storing_.clear();
  loadQueue_.clear();
  loading_.clear();
  idle_.wait(lock, [this] { return !busy_; });
  for (const auto& [key, entry] : index_)
    removeQuietly(fs::path(pathOf(key)));
  index_.clear();
  total_ = 0;
}

void DiskFrameCache::setBudget(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  trim();
}

std::size_t DiskFrameCache::frameCount() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

std::uint64_t DiskFrameCache::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

std::uint64_t DiskFrameCache::totalBytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::vector<std::pair<std::int64_t, std::uint64_t>>
DiskFrameCache::cachedFrames(std::uint64_t compId, std::int32_t level, std::uint64_t stamp) const {
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  std::lock_guard lock(mutex_);
  // Hash and stamp stay zero, which makes this the lowest key of the composition and level. The
  // stamp is the last field compared, so it cannot bound the walk and is tested entry by entry.
  DiskFrameKey first;
  first.compId = compId;
  first.level = level;
  first.frame = std::numeric_limits<std::int64_t>::min();
  for (auto it = index_.lower_bound(first);
       it != index_.end() && it->first.compId == compId && it->first.level == level; ++it)
    if (it->first.stamp == stamp) out.emplace_back(it->first.frame, it->first.contentHash);
  return out; // key order is frame, then hash
}

std::optional<DiskEntry> DiskFrameCache::entry(const DiskFrameKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void DiskFrameCache::workerLoop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (loadQueue_.empty() && storeQueue_.empty()) {
      work_.wait(lock);
      continue;
    }
    // Stays true through the gaps where the mutex is released, so clear cannot take the worker for
    // idle in the middle of an item.
    busy_ = true;
    if (!loadQueue_.empty()) {
      const auto [key, largest] = loadQueue_.front();
      loadQueue_.pop_front();
      lock.unlock();
      CachedFrameRef frame = readFile(key, largest);
      lock.lock();
      // The key leaves loading_ and the result enters loaded_ under one lock, so a caller sees the
      // load as pending or finished, with no gap between. The null test comes before the push,
      // which moves the frame away.
      loading_.erase(key);
      const bool good = frame != nullptr;
      loaded_.push_back({key, std::move(frame)});
      if (good) {
        // The file's time carries its recency to the next run. Set after
        // the frame is handed over and outside the lock: on a busy disk the
        // update can wait on the file system's journal, and neither the
        // preview nor the interface thread's calls should wait with it.
        lock.unlock();
        std::error_code ec;
        fs::last_write_time(fs::path(pathOf(key)), fs::file_time_type::clock::now(), ec);
        lock.lock();
      }
    } else {
      auto [key, frame] = std::move(storeQueue_.front());
      storeQueue_.pop_front();
      const auto hook = beforeWrite;
      lock.unlock();
      if (hook) hook(key);
      writeFile(key, *frame);
      frame.reset();
      lock.lock();
      // After a successful write the key is already in the index, so a second store is refused
      // without a gap; after a failed one the key is free to be stored again.
      storing_.erase(key);
    }
    busy_ = false;
    idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

void DiskFrameCache::writeFile(const DiskFrameKey& key, const CachedFrame& frame) {
  const std::size_t count = frame.byteSize();
  const std::size_t capacity = kHeaderBytes + ZSTD_compressBound(count);
  std::uint8_t* buffer = nullptr;
  try {
    buffer = workerState_->buffer.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The header has four fields of 4 bytes: mark, width, height and byte count, numbers lowest byte
  // first. A 1920 by 1080 frame has the count 8294400, the width times height times 4 that
  // readFile demands.
  std::memcpy(buffer, kMagic, 4);
  putU32(buffer + 4, static_cast<std::uint32_t>(frame.width));
  putU32(buffer + 8, static_cast<std::uint32_t>(frame.height));
  putU32(buffer + 12, static_cast<std::uint32_t>(count));

  ZSTD_CCtx* cctx = workerState_->cctx;
  if (!cctx) return;
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  // Adds a checksum of the pixels, so that damaged data makes the decompression in readFile fail.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  const std::size_t packed =
      ZSTD_compress2(cctx, buffer + kHeaderBytes, capacity - kHeaderBytes, frame.data(), count);
  if (ZSTD_isError(packed)) return;

  const std::string path = pathOf(key);
  // The final name appears only with the rename, after the bytes are written and the file is
  // closed, so a program stopped midway leaves a .tmp and no half frame under a real name.
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return;
  const std::size_t size = kHeaderBytes + packed;
  const bool written = std::fwrite(buffer, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return; // removed at the next scan
  std::error_code ec;
  fs::rename(fs::path(temporary), fs::path(path), ec);
  if (ec) {
    removeQuietly(fs::path(temporary));
    return;
  }

  std::lock_guard lock(mutex_);
  const std::int64_t use = ++useCounter_;
  if (auto it = index_.find(key); it != index_.end())
    total_ = subtractFloor(total_, it->second.size);
  index_[key] = DiskEntry{size, use};
  total_ += size;
  trim();
}

// Called without the mutex, which it takes at the end. When a check or a read fails, the file and
// its index entry both go, so the same bad file is not tried again.
CachedFrameRef DiskFrameCache::readFile(const DiskFrameKey& key, FrameSize largest) {
  const std::string path = pathOf(key);
  CachedFrameRef frame;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::uint8_t header[kHeaderBytes];
    if (std::fread(header, 1, kHeaderBytes, file) == kHeaderBytes &&
        std::memcmp(header, kMagic, 4) == 0) {
      const std::uint32_t width = getU32(header + 4), height = getU32(header + 8);
      const std::uint64_t count = getU32(header + 12);
      gfx::ImageInfo info{static_cast<int>(std::min<std::uint32_t>(width, 1u << 30)),
                          static_cast<int>(std::min<std::uint32_t>(height, 1u << 30)),
                          gfx::PixelFormat::RGBA8, gfx::AlphaType::Premul};
      // The header is checked against the largest picture the preview
      // draws, the image limits and the compressed data before any pixel
      // memory is asked for: a small file of zeros that claims a huge
      // picture must not make the worker allocate gigabytes.
      const bool fits = largest.width > 0 && largest.height > 0 &&
                        width <= static_cast<std::uint32_t>(largest.width) &&
                        height <= static_cast<std::uint32_t>(largest.height);
      const bool sane = width != 0 && height != 0 && fits &&
                        count == std::uint64_t{width} * std::uint64_t{height} * 4 &&
                        gfx::validImageInfo(info);
      const std::uint8_t* packed = nullptr;
      std::size_t packedSize = 0;
      if (sane && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        const std::uint64_t rest = end > 0 ? static_cast<std::uint64_t>(end) - kHeaderBytes : 0;
        if (end > static_cast<long>(kHeaderBytes) && rest <= ZSTD_compressBound(count) &&
            std::fseek(file, static_cast<long>(kHeaderBytes), SEEK_SET) == 0) {
          try {
            std::uint8_t* into = workerState_->buffer.reserve(static_cast<std::size_t>(rest));
            if (std::fread(into, 1, rest, file) == rest) {
              packed = into;
              packedSize = static_cast<std::size_t>(rest);
            }
          } catch (const std::bad_alloc&) {
            packed = nullptr;
          }
        }
      }
      // Unknown or broken sizes come back from zstd as values near 2 to the power 64, so they
      // cannot equal the 32-bit count. The second test refuses extra bytes after the compressed
      // frame.
      if (packed && ZSTD_getFrameContentSize(packed, packedSize) == count &&
          ZSTD_findFrameCompressedSize(packed, packedSize) == packedSize) {
        try {
          frame = CachedFrame::make(static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height));
        } catch (const std::bad_alloc&) {
          frame = nullptr;
        }
        if (frame) {
          const std::size_t got =
              workerState_->dctx
                  ? ZSTD_decompressDCtx(workerState_->dctx, frame->data(), frame->byteSize(),
                                        packed, packedSize)
                  : ZSTD_decompress(frame->data(), frame->byteSize(), packed, packedSize);
          if (ZSTD_isError(got) || got != count) frame = nullptr;
        }
      }
    }
    std::fclose(file);
  }

  std::lock_guard lock(mutex_);
  if (frame) {
    // setBudget may have trimmed the entry during the read. The frame is still good, but
    // index_[key] would bring back an entry without a file.
    if (auto it = index_.find(key); it != index_.end()) it->second.useSeq = ++useCounter_;
    return frame;
  }
  removeQuietly(fs::path(path));
  forget(key);
  return nullptr;
}

void DiskFrameCache::forget(const DiskFrameKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  total_ = subtractFloor(total_, it->second.size);
  index_.erase(it);
}

} // namespace tarn::render
