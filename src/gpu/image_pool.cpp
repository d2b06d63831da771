#include "gpu/image_pool.h"
#include "gpu/image_pool_age.h"

#include "core/base/reuse_policy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace tarn::gpu::cpu {

// Blocks below this size come from the heap; larger ones are mapped, so the
// system hands them out zero-filled.
constexpr std::size_t kMapThreshold = 256 * 1024;
constexpr std::size_t kAlignment = 64;

struct ImagePoolAccess {
  static std::unique_ptr<ImageMemory> make() {
    return std::unique_ptr<ImageMemory>(new ImageMemory);
  }
  static std::byte*& data(ImageMemory& m) { return m.data_; }
  static std::size_t& bytes(ImageMemory& m) { return m.bytes_; }
  static std::size_t& mapped(ImageMemory& m) { return m.mapped_; }
  static std::uint64_t& key(ImageMemory& m) { return m.key_; }
  static bool& zeroed(ImageMemory& m) { return m.zeroed_; }
};

namespace {

struct Idle {
  std::uint64_t key;
  std::byte* data;
  std::size_t bytes;
  std::size_t mapped;
  double released; // the pool's policy clock
};

void freeBlock(std::byte* data, std::size_t bytes, std::size_t mapped) {
  if (mapped)
    munmap(data, mapped);
  else
    ::operator delete (data, bytes, std::align_val_t{kAlignment});
}

class Pool {
public:
  ~Pool() {
    for (const auto& idle : idle_)
      freeBlock(idle.data, idle.bytes, idle.mapped);
  }

  bool take(std::uint64_t key, Idle& out) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it; // the most recently released block is the warmest
      if (it->key != key) continue;
      out = *it;
      idle_.erase(it);
      idleBytes_ -= out.bytes;
      ++reused_;
      return true;
    }
    ++fresh_;
    return false;
  }

  void give(const Idle& block) {
    std::deque<Idle> spill;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(block);
      idleBytes_ += block.bytes;
      spill = evictOver(limit_);
    }
    for (const auto& idle : spill)
      freeBlock(idle.data, idle.bytes, idle.mapped);
  }

  void setLimit(std::size_t bytes) {
    std::deque<Idle> spill;
    {
      std::lock_guard lock(mutex_);
      limit_ = bytes;
      spill = evictOver(limit_);
    }
    for (const auto& idle : spill)
      freeBlock(idle.data, idle.bytes, idle.mapped);
  }

  void releaseAll() {
    std::deque<Idle> spill;
    {
      std::lock_guard lock(mutex_);
      spill = evictOver(0);
    }
    for (const auto& idle : spill)
      freeBlock(idle.data, idle.bytes, idle.mapped);
  }

  // Blocks leave the list in the order they came, so the oldest are in front.
  void releaseIdleFor(double seconds) {
    const double cutoff = policy_.cutoff(seconds);
    std::deque<Idle> spill;
    {
      std::lock_guard lock(mutex_);
      spill = dropFront(core::ReusePolicy::oldestIdleBefore(
          idle_, cutoff, [](const Idle& idle) { return idle.released; }));
    }
    for (const auto& idle : spill)
      freeBlock(idle.data, idle.bytes, idle.mapped);
  }

  double now() const { return policy_.now(); }

  ImagePoolStats stats() {
    std::lock_guard lock(mutex_);
    return {reused_, fresh_, idleBytes_, idle_.size(), live_, peak_, budget_};
  }

  // Counts `bytes` as in use unless that would pass the budget; idle blocks
  // give way first, so live and idle memory together stay within it.
  bool reserve(std::size_t bytes) {
    std::deque<Idle> spill;
    {
      std::lock_guard lock(mutex_);
      if (bytes > budget_ || live_ > budget_ - bytes) return false;
      live_ += bytes;
      peak_ = std::max(peak_, live_);
      spill = evictOver(std::min(limit_, budget_ - live_));
    }
    for (const auto& idle : spill)
      freeBlock(idle.data, idle.bytes, idle.mapped);
    return true;
  }
  void unreserve(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    live_ -= std::min(live_, bytes);
  }
  void setBudget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
  }
  void resetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = live_;
  }

private:
  // Takes the oldest idle blocks out until at most `limit` bytes stay; the
  // caller frees them outside the lock.
  std::deque<Idle> evictOver(std::size_t limit) {
    return dropFront(core::ReusePolicy::oldestOverLimits(
        idle_, idleBytes_, {SIZE_MAX, limit}, [](const Idle& idle) { return idle.bytes; }));
  }
  // The first `count` blocks (the oldest), out of the list for freeing.
  std::deque<Idle> dropFront(std::size_t count) {
    std::deque<Idle> spill;
    for (; count > 0; --count) {
      spill.push_back(idle_.front());
      idleBytes_ -= idle_.front().bytes;
      idle_.pop_front();
    }
    return spill;
  }

  std::mutex mutex_;
  std::deque<Idle> idle_;
  std::size_t idleBytes_ = 0;
  std::size_t limit_ = kDefaultImagePoolLimit;
  std::uint64_t reused_ = 0;
  std::uint64_t fresh_ = 0;
  std::size_t live_ = 0, peak_ = 0;
  std::size_t budget_ = defaultImageMemoryBudget();
  core::ReusePolicy policy_;
};

// Never destroyed: textures held by other static objects may still return
// their memory during exit.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

std::uint64_t keyOf(int width, int height, TextureFormat format) {
  return (std::uint64_t(std::uint32_t(width)) << 34) ^ (std::uint64_t(std::uint32_t(height)) << 8) ^
         std::uint64_t(format);
}

} // namespace

ImageMemory::~ImageMemory() {
  if (!data_) return;
  pool().unreserve(bytes_);
  pool().give({key_, data_, bytes_, mapped_, pool().now()});
}

std::unique_ptr<ImageMemory> acquireImageMemory(int width, int height, TextureFormat format) {
  const std::size_t bytes =
      std::size_t(width) * std::size_t(height) * std::size_t(bytesPerTexel(format));
  if (width <= 0 || height <= 0 || bytes == 0) return nullptr;
  if (!pool().reserve(bytes)) return nullptr;
  // Handed out from here on, or the reservation is given back.
  struct Reservation {
    std::size_t bytes;
    bool kept = false;
    ~Reservation() {
      if (!kept) pool().unreserve(bytes);
    }
  } reservation{bytes};
  auto memory = ImagePoolAccess::make();
  ImagePoolAccess::key(*memory) = keyOf(width, height, format);
  ImagePoolAccess::bytes(*memory) = bytes;
  Idle idle{};
  if (pool().take(keyOf(width, height, format), idle)) {
    ImagePoolAccess::data(*memory) = idle.data;
    ImagePoolAccess::mapped(*memory) = idle.mapped;
    ImagePoolAccess::zeroed(*memory) = false;
    reservation.kept = true;
    return memory;
  }
  if (bytes >= kMapThreshold) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    // Large pages where the system allows: a texture's first write then takes
    // a few hundred faults instead of thousands. Only a hint.
    madvise(mapped, bytes, MADV_HUGEPAGE);
#endif
    ImagePoolAccess::data(*memory) = static_cast<std::byte*>(mapped);
    ImagePoolAccess::mapped(*memory) = bytes;
    ImagePoolAccess::zeroed(*memory) = true;
    reservation.kept = true;
    return memory;
  }
  auto* data =
      static_cast<std::byte*>(::operator new (bytes, std::align_val_t{kAlignment}, std::nothrow));
  if (!data) return nullptr;
  std::memset(data, 0, bytes);
  ImagePoolAccess::data(*memory) = data;
  ImagePoolAccess::zeroed(*memory) = true;
  reservation.kept = true;
  return memory;
}

void discardImageMemory(std::unique_ptr<ImageMemory> memory) {
  if (!memory || !memory->data()) return;
  pool().unreserve(memory->bytes());
  freeBlock(memory->data(), memory->bytes(), ImagePoolAccess::mapped(*memory));
  ImagePoolAccess::data(*memory) = nullptr;
}

ImagePoolStats imagePoolStats() {
  return pool().stats();
}

void setImagePoolLimit(std::size_t bytes) {
  pool().setLimit(bytes);
}

void releaseIdleImageMemory() {
  pool().releaseAll();
}

void releaseImageMemoryIdleFor(double seconds) {
  pool().releaseIdleFor(seconds);
}

std::size_t defaultImageMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return SIZE_MAX;
  return std::size_t(pages) / 4 * std::size_t(page);
}

void setImageMemoryBudget(std::size_t bytes) {
  pool().setBudget(bytes == 0 ? defaultImageMemoryBudget() : bytes);
}

void resetImageMemoryPeak() {
  pool().resetPeak();
}

} // namespace tarn::gpu::cpu
