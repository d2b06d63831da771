#include "gfx/image.h"

#include "core/base/reuse_policy.h"
#include "gfx/colour.h"
#include "gfx/parallel.h"
#include "gfx/pixel_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarn::gfx {

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// Whether every page of the page-aligned range is mapped already, as in a
// buffer the heap hands out again. Asking the system to map such pages
// still walks each of them, which cost a third of a warm load of a model
// of 8,000 placed parts; looking them up costs a fiftieth of that.
bool allPagesMapped(void* at, std::size_t size, std::size_t page) {
  unsigned char mapped[1024];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, sizeof mapped * page);
    if (mincore(static_cast<std::byte*>(at) + done, n, mapped) != 0) return false;
    for (std::size_t k = 0; k < n / page; ++k)
      if (!(mapped[k] & 1)) return false;
    done += n;
  }
  return true;
}
#endif

// Asks for large pages over a fresh buffer of 1 MiB or more, where the
// system allows (one fault then maps 2 MiB); `populate` maps them all at
// once too, unless they all are already. Only hints; nothing changes if
// the system refuses.
void advisePages(std::byte* data, std::size_t size, bool populate) {
#if defined(__linux__)
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  if (page == 0 || size < (std::size_t{1} << 20)) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  void* at = reinterpret_cast<void*>(begin);
  madvise(at, end - begin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  if (populate && !allPagesMapped(at, end - begin, page))
    madvise(at, end - begin, MADV_POPULATE_WRITE);
#endif
#else
  (void)data;
  (void)size;
  (void)populate;
#endif
}

} // namespace

void* mapApart(std::size_t bytes) {
#if defined(__linux__)
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
#else
  return ::operator new(bytes, UninitialisedAllocator<std::byte>::kAlignment, std::nothrow);
#endif
}

void unmapApart(void* at, std::size_t bytes) noexcept {
  if (!at) return;
#if defined(__linux__)
  munmap(at, bytes);
#else
  ::operator delete(at, bytes, UninitialisedAllocator<std::byte>::kAlignment);
#endif
}

// Maps a fresh buffer's pages in one call (in large pages where the system
// allows) before it is written: one fault per small page costs far more than
// the copy itself.
void prefault(std::byte* data, std::size_t size) {
  advisePages(data, size, true);
}

int bytesPerPixel(PixelFormat f) {
  switch (f) {
  case PixelFormat::RGBA32F:
    return 16;
  case PixelFormat::RGBA16F:
    return 8;
  case PixelFormat::RGBA8:
  case PixelFormat::BGRA8:
    return 4;
  }
  return 4;
}

bool validImageInfo(const ImageInfo& info) {
  return info.width > 0 && info.height > 0 && info.width <= kMaxImageSide &&
         info.height <= kMaxImageSide && info.byteSize() <= kMaxImageBytes;
}

namespace {

// Freed pixel buffers of at least 1 MiB, kept for reuse: a fresh frame-sized
// buffer costs more in page faults than the drawing done into it. The most
// recently freed buffer of a size is handed out first, as the one whose
// lines are likeliest still in cache. Bounded in count and bytes; the
// oldest go first, and buffers no size asked for again within a while go
// back to the system (releasePixelMemoryIdleFor), so a picture size that
// is no longer drawn does not keep its memory.
class BufferPool {
public:
  // A free buffer of `size` bytes, still holding an earlier image, with
  // `reused` set; an empty vector when none is free.
  PixelBytes take(std::size_t size, bool& reused) {
    reused = false;
    if (size >= kMinBytes) {
      std::lock_guard lock(mutex_);
      for (auto it = free_.rbegin(); it != free_.rend(); ++it)
        if (it->bytes.size() == size) {
          PixelBytes found = std::move(it->bytes);
          held_ -= found.capacity();
          free_.erase(std::next(it).base());
          countLent(found.capacity());
          reused = true;
          return found;
        }
    }
    return {};
  }

  // Counts fresh storage of `size` bytes about to be handed to a picture;
  // the oldest idle buffers that no longer fit beside what pictures hold go
  // first, so the allocator can serve the new storage from their pages.
  void lentFresh(std::size_t size) {
    if (size < kMinBytes) return;
    std::lock_guard lock(mutex_);
    countLent(size);
    dropFront(overLimit());
  }

  void give(PixelBytes&& bytes) {
    if (bytes.size() < kMinBytes) return;
    std::lock_guard lock(mutex_);
    lent_ -= std::min(lent_, bytes.capacity());
    held_ += bytes.capacity();
    free_.push_back({std::move(bytes), policy_.now()});
    dropFront(
        core::ReusePolicy::oldestOverLimits(free_, held_, {kMaxBuffers, idleLimit()}, capacityOf));
  }

  // Storage lent out that goes back to the system instead of here.
  void forget(std::size_t capacity) {
    if (capacity < kMinBytes) return;
    std::lock_guard lock(mutex_);
    lent_ -= std::min(lent_, capacity);
  }

  void setBudget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes == 0 ? defaultPixelPoolBudget() : bytes;
    dropFront(overLimit());
  }

  std::size_t releaseIdleFor(double seconds) {
    const double cutoff = policy_.cutoff(seconds);
    std::lock_guard lock(mutex_);
    const std::size_t before = held_;
    dropFront(core::ReusePolicy::oldestIdleBefore(free_, cutoff,
                                                  [](const Free& f) { return f.released; }));
    return before - held_;
  }

  void releaseAll() {
    std::lock_guard lock(mutex_);
    dropFront(free_.size());
  }

  PixelPoolStats stats() {
    std::lock_guard lock(mutex_);
    return {held_, free_.size(), idleLimit(), lent_};
  }

private:
  struct Free {
    PixelBytes bytes;
    double released; // the policy's clock
  };
  static std::size_t capacityOf(const Free& f) { return f.bytes.capacity(); }
  // The first `count` buffers (the oldest) go back to the system.
  void dropFront(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      held_ -= free_[i].bytes.capacity();
    free_.erase(free_.begin(), free_.begin() + std::ptrdiff_t(count));
  }

  void countLent(std::size_t bytes) {
    lent_ += bytes;
    mostLent_ = std::max(mostLent_, lent_);
  }
  // What pictures and idle buffers may hold together: what the pictures of
  // the largest frame so far held at once, so that every buffer a frame
  // frees serves the next one, and no less than the floor; never more than
  // the budget. Idle buffers beside pictures that hold that much already
  // would only raise the process's peak.
  std::size_t pooledLimit() const {
    return std::min(budget_, std::max(kPixelPoolLimit, mostLent_));
  }
  // What may wait for reuse now.
  std::size_t idleLimit() const { return pooledLimit() - std::min(lent_, pooledLimit()); }
  // How many of the oldest buffers must go to bring the held bytes within
  // the limit.
  std::size_t overLimit() const {
    return core::ReusePolicy::oldestOverLimits(free_, held_, {SIZE_MAX, idleLimit()}, capacityOf);
  }

  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxBuffers = 128;
  std::mutex mutex_;
  std::vector<Free> free_; // oldest first
  std::size_t held_ = 0;
  std::size_t lent_ = 0;     // bytes of pooled sizes held by pictures now
  std::size_t mostLent_ = 0; // the most of them held at once
  std::size_t budget_ = defaultPixelPoolBudget();
  core::ReusePolicy policy_;
};

BufferPool& bufferPool() {
  static BufferPool* pool = new BufferPool; // outlives every static Pixels
  return *pool;
}

} // namespace

namespace {

// Whole-frame copies and clears are split over rows on the pool: on one
// thread they cost as much as the drawing done on all of them.
void forByteRows(std::size_t bytes, std::size_t rowBytes,
                 const std::function<void(std::size_t, std::size_t)>& span) {
  if (bytes == 0) return;
  if (rowBytes == 0 || bytes % rowBytes != 0 || bytes < (std::size_t{1} << 20)) {
    span(0, bytes);
    return;
  }
  forRows(int(bytes / rowBytes), [&](int begin, int end) {
    span(std::size_t(begin) * rowBytes, std::size_t(end - begin) * rowBytes);
  });
}

// On some systems the program's first write to each page of fresh memory
// stalls several times longer than the write itself, even after the pages
// were mapped: paid here at once, by the thread that makes the storage
// (often one making it ahead), not row by row by the one that fills it.
void writeEveryPage(PixelBytes& bytes) {
  constexpr std::size_t kPage = 4096;
  auto* at = reinterpret_cast<volatile std::byte*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); i += kPage)
    at[i] = std::byte{0};
}

// Fresh storage for `size` bytes, its pages mapped at once: empty, with the
// capacity to be filled in one pass.
PixelBytes freshStorage(std::size_t size) {
  bufferPool().lentFresh(size);
  PixelBytes bytes;
  bytes.reserve(size);
  prefault(bytes.data(), size);
  return bytes;
}

// A copy of `size` bytes from `from`: into a free buffer by rows on the
// pool, or into fresh storage in one pass (no zero-fill before the copy).
PixelBytes copiedBytes(const std::byte* from, std::size_t size, std::size_t rowBytes) {
  bool reused = false;
  PixelBytes bytes = bufferPool().take(size, reused);
  if (reused) {
    forByteRows(size, rowBytes, [&](std::size_t at, std::size_t n) {
      std::memcpy(bytes.data() + at, from + at, n);
    });
    return bytes;
  }
  bytes = freshStorage(size);
  bytes.assign(from, from + size);
  return bytes;
}

} // namespace

PixelPoolStats pixelPoolStats() {
  return bufferPool().stats();
}

std::size_t releasePixelMemoryIdleFor(double seconds) {
  return bufferPool().releaseIdleFor(seconds);
}

void releaseIdlePixelMemory() {
  bufferPool().releaseAll();
}

std::size_t defaultPixelPoolBudget() {
#if defined(__linux__)
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) return std::size_t(pages) / 4 * std::size_t(page);
#endif
  return kPixelPoolLimit;
}

void setPixelPoolBudget(std::size_t bytes) {
  bufferPool().setBudget(bytes);
}

void discardPixelStorage(Pixels& pixels) {
  bufferPool().forget(pixels.bytes.capacity());
#if defined(__linux__)
  // The allocator keeps freed buffers below its mapping threshold in its
  // heaps, resident (see core::keepFreedBuffers): their whole pages go back
  // to the system here, as a trim of the heap would give them back.
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const auto data = reinterpret_cast<std::uintptr_t>(pixels.bytes.data());
  if (page > 0 && data != 0) {
    const std::uintptr_t begin = (data + page - 1) & ~(page - 1);
    const std::uintptr_t end = (data + pixels.bytes.capacity()) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
#endif
  PixelBytes().swap(pixels.bytes);
}

Pixels::Pixels(const Pixels& other)
    : info(other.info),
      bytes(copiedBytes(other.bytes.data(), other.bytes.size(), info.rowBytes())) {}

Pixels::~Pixels() {
  bufferPool().give(std::move(bytes));
}

namespace {

// Pixels of `info` holding the pool's storage of their size when it has
// some (`reused`), else none yet; null when the info is invalid.
std::shared_ptr<Pixels> fromPool(const ImageInfo& info, bool& reused) {
  if (!validImageInfo(info)) return nullptr;
  auto p = std::make_shared<Pixels>();
  p->info = info;
  p->bytes = bufferPool().take(info.byteSize(), reused);
  return p;
}

} // namespace

std::shared_ptr<Pixels> Pixels::make(const ImageInfo& info) {
  bool reused = false;
  std::shared_ptr<Pixels> p = fromPool(info, reused);
  if (!p) return nullptr;
  const std::size_t size = info.byteSize();
  if (reused) {
    forByteRows(size, info.rowBytes(),
                [&](std::size_t at, std::size_t n) { std::memset(p->bytes.data() + at, 0, n); });
  } else {
    p->bytes = freshStorage(size);
    p->bytes.resize(size, std::byte{0});
  }
  return p;
}

std::shared_ptr<Pixels> Pixels::copyOf(const ImageInfo& info, const void* source) {
  if (!validImageInfo(info) || !source) return nullptr;
  auto p = std::make_shared<Pixels>();
  p->info = info;
  p->bytes = copiedBytes(static_cast<const std::byte*>(source), info.byteSize(), info.rowBytes());
  return p;
}

std::shared_ptr<Pixels> Pixels::makeForOverwrite(const ImageInfo& info) {
  bool reused = false;
  std::shared_ptr<Pixels> p = fromPool(info, reused);
  if (!p) return nullptr;
  const std::size_t size = info.byteSize();
  if (!reused) {
    p->bytes = freshStorage(size);
    p->bytes.resize(size);
    writeEveryPage(p->bytes);
  }
  return p;
}

std::shared_ptr<Pixels> Pixels::makeMappedOnWrite(const ImageInfo& info) {
  bool reused = false;
  std::shared_ptr<Pixels> p = fromPool(info, reused);
  if (!p) return nullptr;
  const std::size_t size = info.byteSize();
  if (!reused) {
    bufferPool().lentFresh(size);
    p->bytes.reserve(size);
    advisePages(p->bytes.data(), size, false);
    p->bytes.resize(size);
  }
  std::byte* data = p->bytes.data();
  std::size_t head = size, tail = size;
#if defined(__linux__)
  // The whole pages go back (the allocator's heaps may hand out storage that
  // holds an earlier buffer's bytes); only the partial ones at the ends are
  // written.
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = page > 0 ? (at + page - 1) & ~(page - 1) : at;
  const std::uintptr_t end = page > 0 ? (at + size) & ~(page - 1) : at;
  if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) {
    head = begin - at;
    tail = end - at;
  }
#endif
  std::memset(data, 0, head);
  std::memset(data + tail, 0, size - tail);
  return p;
}

namespace {

#define TARN_STORED_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

using Floats16 = float __attribute__((vector_size(64)));
using Floats4 = float __attribute__((vector_size(16)));
using Ints16 = std::int32_t __attribute__((vector_size(64)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Stored 8-bit values as floats, value / 255, with no curve, four pixels a
// step. Straight pixels are multiplied by their alpha, as every row of the
// pipeline is premultiplied.
TARN_STORED_CLONES void loadStoredRow(const std::uint8_t* p, int n, bool bgra, bool premul,
                                      float* out) {
  constexpr float k = 1.0f / 255.0f;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Bytes16 b;
    std::memcpy(&b, p + i * 4, sizeof b);
    if (bgra)
      b = __builtin_shufflevector(b, b, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    // Through 32-bit integers: bytes to floats directly would go lane by lane.
    const Floats16 f = __builtin_convertvector(__builtin_convertvector(b, Ints16), Floats16) * k;
    std::memcpy(out + i * 4, &f, sizeof f);
  }
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (; i < n; ++i) {
    out[i * 4 + 0] = static_cast<float>(p[i * 4 + r]) * k;
    out[i * 4 + 1] = static_cast<float>(p[i * 4 + 1]) * k;
    out[i * 4 + 2] = static_cast<float>(p[i * 4 + b]) * k;
    out[i * 4 + 3] = static_cast<float>(p[i * 4 + 3]) * k;
  }
  if (!premul)
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < 3; ++c)
        out[j * 4 + c] *= out[j * 4 + 3];
}

// Floats to stored 8-bit values, rounded to nearest, each pixel's alpha
// clamped to 0..1 and its premultiplied colour to 0..alpha; NaN gives 0
// (comparisons with NaN are false). Four pixels a step.
TARN_STORED_CLONES void storePremulRow(const float* in, int n, bool bgra, std::uint8_t* p) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Floats16 v;
    std::memcpy(&v, in + i * 4, sizeof v);
    Floats16 a =
        __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const Floats16 zero{}, one = zero + 1.0f;
    a = a > zero ? a : zero;
    a = a < one ? a : one;
    v = v > zero ? v : zero;
    v = v < a ? v : a;
    Ints16 codes = __builtin_convertvector(v * 255.0f + 0.5f, Ints16);
    if (bgra)
      codes = __builtin_shufflevector(codes, codes, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13,
                                      12, 15);
    const Bytes16 out = __builtin_convertvector(codes, Bytes16);
    std::memcpy(p + i * 4, &out, sizeof out);
  }
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (; i < n; ++i) {
    float a = in[i * 4 + 3];
    a = a > 0 ? a : 0.0f;
    a = a < 1 ? a : 1.0f;
    std::uint8_t code[4];
    for (int k = 0; k < 4; ++k) {
      float v = k == 3 ? a : in[i * 4 + k];
      v = v > 0 ? v : 0.0f;
      v = v < a ? v : a;
      code[k] = static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
    }
    p[i * 4 + r] = code[0];
    p[i * 4 + 1] = code[1];
    p[i * 4 + b] = code[2];
    p[i * 4 + 3] = code[3];
  }
}

// The same for straight pixels: colour divided by alpha, clamped to 0..1.
void storeStraightRow(const float* in, int n, bool bgra, std::uint8_t* p) {
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (int i = 0; i < n; ++i) {
    float a = in[i * 4 + 3];
    a = a > 0 ? a : 0.0f;
    a = a < 1 ? a : 1.0f;
    const float inv = a > 0 ? 1.0f / a : 0.0f;
    std::uint8_t code[4];
    for (int k = 0; k < 4; ++k) {
      float v = k == 3 ? a : in[i * 4 + k] * inv;
      v = v > 0 ? v : 0.0f;
      v = v < 1 ? v : 1.0f;
      code[k] = static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
    }
    p[i * 4 + r] = code[0];
    p[i * 4 + 1] = code[1];
    p[i * 4 + b] = code[2];
    p[i * 4 + 3] = code[3];
  }
}

// Encoded 8-bit pixels as linear premultiplied floats. Every 8-bit video
// frame and still is read through here, a 4K frame's 8 million pixels at a
// time, so the loop keeps to table reads and products: alpha / 255 comes
// from a table too (the same bits as the division), and a clear pixel's
// colour times its zero alpha is the zero the curve would give.
void loadSrgbRow(const std::uint8_t* __restrict p, int n, bool bgra, bool premul,
                 float* __restrict out) {
  static const std::array<float, 256> alphas = [] {
    std::array<float, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  const float* __restrict lut = srgb8ToLinearTable();
  const float* __restrict alpha = alphas.data();
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (int i = 0; i < n; ++i, p += 4, out += 4) {
    const std::uint8_t a8 = p[3];
    const float a = alpha[a8];
    if (premul && a8 != 255 && a8 != 0) {
      // Encoded colour times alpha: undo the alpha before the curve.
      std::uint8_t c[3] = {p[r], p[1], p[b]};
      for (auto& v : c)
        v = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(v) * 255.0f / a8 + 0.5f));
      for (int k = 0; k < 3; ++k)
        out[k] = lut[c[k]] * a;
      out[3] = a;
      continue;
    }
    out[0] = lut[p[r]] * a;
    out[1] = lut[p[1]] * a;
    out[2] = lut[p[b]] * a;
    out[3] = a;
  }
}

void storeStoredRow(const float* in, int n, bool bgra, bool premul, std::uint8_t* p) {
  if (premul)
    storePremulRow(in, n, bgra, p);
  else
    storeStraightRow(in, n, bgra, p);
}

} // namespace

void Pixels::loadRow(int y, int x, int n, float* out) const {
  const std::byte* r = row(y);
  switch (info.format) {
  case PixelFormat::RGBA32F:
    std::memcpy(out, r + static_cast<std::size_t>(x) * 16, static_cast<std::size_t>(n) * 16);
    return;
  case PixelFormat::RGBA16F: {
    const auto* h = reinterpret_cast<const std::uint16_t*>(r) + static_cast<std::size_t>(x) * 4;
    for (int i = 0; i < n * 4; ++i)
      out[i] = halfToFloat(h[i]);
    return;
  }
  case PixelFormat::RGBA8:
  case PixelFormat::BGRA8: {
    if (info.transfer == Transfer::AsStored) {
      loadStoredRow(reinterpret_cast<const std::uint8_t*>(r) + static_cast<std::size_t>(x) * 4, n,
                    info.format == PixelFormat::BGRA8, info.alpha == AlphaType::Premul, out);
      return;
    }
    loadSrgbRow(reinterpret_cast<const std::uint8_t*>(r) + static_cast<std::size_t>(x) * 4, n,
                info.format == PixelFormat::BGRA8, info.alpha == AlphaType::Premul, out);
    return;
  }
  }
}

namespace {

// The fast curve's lane operations for sixteen floats (four pixels): every
// lane takes the scalar form's operations in its order, so it gives the
// scalar form's bits.
// Always inlined into the row below: the warning is about calls that pass
// wide vectors, and none is left. It stays off for the rest of the file, as
// the compiler reports it where the file ends.
#pragma GCC diagnostic ignored "-Wpsabi"
#define TARN_LANE_INLINE inline __attribute__((always_inline))
struct Lanes16 {
  using F = Floats16;
  using I = Ints16;
  using U = std::uint32_t __attribute__((vector_size(64)));
  static TARN_LANE_INLINE F pick(I mask, F a, F b) { return mask ? a : b; }
  static TARN_LANE_INLINE U bits(F x) { return (U)x; }
  static TARN_LANE_INLINE F fromBits(U u) { return (F)u; }
  static TARN_LANE_INLINE F toFloat(I i) { return __builtin_convertvector(i, F); }
  static TARN_LANE_INLINE I toInt(F f) { return __builtin_convertvector(f, I); } // toward zero
  static TARN_LANE_INLINE I toSigned(U u) { return (I)u; }
  static TARN_LANE_INLINE U toUnsigned(I i) { return (U)i; }
  static TARN_LANE_INLINE I one(I mask) { return -mask; } // 1 where the mask is set
  static TARN_LANE_INLINE F splat(float v) { return F{} + v; }
};
#include "core/base/srgb_fast.inc"

// The curve over four pixels in place. The rows below are compiled once per
// instruction set, and a 64-byte vector passed or returned by value between
// one of them and a function compiled without AVX-512 would change the
// calling convention (clang refuses such calls even when they are inlined),
// so the row hands over its vector by reference; the by-value calls stay in
// here, where both sides are compiled alike.
TARN_LANE_INLINE void srgbEncodeInPlace(Floats16& x) {
  x = srgbEncode<Lanes16>(x);
}

// One premultiplied pixel encoded, then scaled by alpha and rounded as alpha
// is: the form every width below must match bit for bit.
void storeEncodedPremulPixel(const float* in, bool bgra, std::uint8_t* p) {
  const float a = std::isnan(in[3]) ? 0.0f : std::min(std::max(in[3], 0.0f), 1.0f);
  const float inv = a > 0 ? 1.0f / a : 0.0f;
  std::uint8_t code[3];
  for (int k = 0; k < 3; ++k) {
    const float encoded = std::min(srgbEncodeFast(in[k] * inv), 1.0f) * a;
    code[k] = std::uint8_t(core::unitToCode(encoded, 255));
  }
  p[bgra ? 2 : 0] = code[0];
  p[1] = code[1];
  p[bgra ? 0 : 2] = code[2];
  p[3] = std::uint8_t(core::unitToCode(a, 255));
}

// Codes of colours of one alpha without the curve's series: for alpha 1,
// and for 1 − 2^-24, which blending in floats leaves all over opaque frames.
// There the code is unitToCode(min(encode(c / a), 1) × a) as the pixel form
// works it out, a step function of c that never falls (checked against the
// curve for every float from 0 to 1.01 at both alphas), so it is the number
// of codes whose lowest value c has reached. A bucket of c's top bits (2^11
// per octave from 2^-14, below which every code is 0) gives the code at the
// bucket's start; comparisons with the next codes' lowest values finish it.
class AlphaCodes {
public:
  explicit AlphaCodes(float alpha) : alpha_(alpha), inv_(1.0f / alpha) {
    // The lowest float reaching each code, by bisection of the float's bits.
    lowest_[0] = 0.0f;
    for (int k = 1; k <= 255; ++k) {
      std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(1.0f);
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (codeOf(std::bit_cast<float>(mid)) >= k)
          hi = mid;
        else
          lo = mid + 1;
      }
      lowest_[std::size_t(k)] = std::bit_cast<float>(lo);
    }
    lowest_[256] = std::numeric_limits<float>::infinity();
    usable_ = lowest_[1] >= kFloor && codeOf(1.0f) == 255;
    for (std::size_t b = 0; b < start_.size(); ++b)
      start_[b] = std::uint8_t(codeOf(std::bit_cast<float>(kFloorBits + (std::uint32_t(b) << 12))));
    alphaCode_ = std::uint8_t(core::unitToCode(alpha_, 255));
  }
  // False if the curve ever reached a code below the buckets' floor; then
  // colours of this alpha take the curve.
  bool usable() const { return usable_; }
  std::uint8_t alphaCode() const { return alphaCode_; }
  std::uint8_t code(float c) const {
    if (!(c >= kFloor)) return 0; // NaN too
    if (c >= 1.0f) return 255;
    int k = start_[(std::bit_cast<std::uint32_t>(c) - kFloorBits) >> 12];
    while (c >= lowest_[std::size_t(k) + 1])
      ++k;
    return std::uint8_t(k);
  }
  int codeOf(float c) const {
    return int(core::unitToCode(std::min(srgbEncodeFast(c * inv_), 1.0f) * alpha_, 255));
  }

private:
  static constexpr float kFloor = 1.0f / 16384.0f;
  static constexpr std::uint32_t kFloorBits = std::bit_cast<std::uint32_t>(kFloor);
  float alpha_, inv_;
  std::array<float, 257> lowest_{};
  std::array<std::uint8_t, 14 << 11> start_{};
  std::uint8_t alphaCode_ = 255;
  bool usable_ = false;
};

// Blending leaves opaque pixels' alphas one to a few float steps below 1
// (a step there is 2^-24), most often two: each of the first few steps has
// a table of its own.
constexpr int kNearlyOpaqueSteps = 4;
constexpr float kAlphaStep = 1.0f / 16777216.0f;

const AlphaCodes& opaqueCodes() {
  static const AlphaCodes codes(1.0f);
  return codes;
}
const AlphaCodes& nearlyOpaqueCodes(int steps) {
  static const std::array<AlphaCodes, kNearlyOpaqueSteps> codes{
      AlphaCodes(1.0f - kAlphaStep), AlphaCodes(1.0f - 2 * kAlphaStep),
      AlphaCodes(1.0f - 3 * kAlphaStep), AlphaCodes(1.0f - 4 * kAlphaStep)};
  return codes[std::size_t(steps - 1)];
}

// The tables of an alpha above 0, or null when it has none.
const AlphaCodes* tablesOf(float alpha) {
  const AlphaCodes* codes = nullptr;
  if (alpha >= 1.0f)
    codes = &opaqueCodes();
  else if (alpha >= 1.0f - kNearlyOpaqueSteps * kAlphaStep)
    // Exact: floats this close below 1 are whole steps apart.
    codes = &nearlyOpaqueCodes(int((1.0f - alpha) / kAlphaStep));
  return codes && codes->usable() ? codes : nullptr;
}

void storeTabledColour(const float* px, const AlphaCodes& codes, int r, int b, std::uint8_t* q) {
  q[r] = codes.code(px[0]);
  q[1] = codes.code(px[1]);
  q[b] = codes.code(px[2]);
  q[3] = codes.alphaCode();
}

// The codes of one pixel from the tables, or false when its alpha has none.
// A pixel without alpha (0, below or NaN) is all zeros, whatever its colour.
bool storeTabledPixel(const float* px, int r, int b, std::uint8_t* q) {
  const float alpha = px[3];
  if (!(alpha > 0.0f)) {
    std::memset(q, 0, 4);
    return true;
  }
  const AlphaCodes* codes = tablesOf(alpha);
  if (!codes) return false;
  storeTabledColour(px, *codes, r, b, q);
  return true;
}

// The codes of `n` pixels of one alpha from its tables, or false when it
// has none. Most runs of a frame share one alpha: it is looked at once.
bool storeTabledRun(const float* in, int n, int r, int b, std::uint8_t* p) {
  const float alpha = in[3];
  for (int i = 1; i < n; ++i)
    if (in[i * 4 + 3] != alpha) return false; // NaN too
  if (!(alpha > 0.0f)) {
    std::memset(p, 0, std::size_t(n) * 4);
    return true;
  }
  const AlphaCodes* codes = tablesOf(alpha);
  if (!codes) return false;
  for (int i = 0; i < n; ++i)
    storeTabledColour(in + i * 4, *codes, r, b, p + i * 4);
  return true;
}

// Sixteen lanes hold four pixels, alpha lanes included (their colour result
// is dropped for the alpha's own code); four such vectors go through each
// step together, so that the curve's long chains of operations overlap. The
// pixels left over go one by one. Each step is the pixel form's, written for
// lanes: std::max(x, 0) is x < 0 ? 0 : x, std::min(x, 1) is 1 < x ? 1 : x,
// and unitToCode clamps with the comparisons it makes.
TARN_STORED_CLONES void storeEncodedPremulRow(const float* in, int n, bool bgra, std::uint8_t* p) {
  using F = Floats16;
  using I = Ints16;
  constexpr int kVectors = 4;
  const F zero{}, one = zero + 1.0f;
  const I alphaLane = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
  const int r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  int i = 0;
  for (; i + 4 * kVectors <= n; i += 4 * kVectors) {
    // Runs of pixels whose alphas have tables skip the curve. A pixel the
    // tables cannot take sends the whole run down the curve (the pixels
    // already written are written again with the same codes).
    if (storeTabledRun(in + i * 4, 4 * kVectors, r, b, p + i * 4)) continue;
    int tabled = 0;
    while (tabled < 4 * kVectors &&
           storeTabledPixel(in + (i + tabled) * 4, r, b, p + (i + tabled) * 4))
      ++tabled;
    if (tabled == 4 * kVectors) continue;
    F a[kVectors], encoded[kVectors];
    for (int k = 0; k < kVectors; ++k) {
      F v;
      std::memcpy(&v, in + (i + 4 * k) * 4, sizeof v);
      F alpha =
          __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
      alpha = alpha < zero ? zero : alpha;
      alpha = one < alpha ? one : alpha;
      alpha = alpha != alpha ? zero : alpha; // NaN
      a[k] = alpha;
      encoded[k] = v * (alpha > zero ? one / alpha : zero);
    }
    for (int k = 0; k < kVectors; ++k)
      srgbEncodeInPlace(encoded[k]);
    for (int k = 0; k < kVectors; ++k) {
      const F e = one < encoded[k] ? one : encoded[k];
      F unit = alphaLane ? a[k] : e * a[k];
      unit = unit > zero ? unit : zero;
      unit = unit < one ? unit : one;
      I codes = __builtin_convertvector(unit * 255.0f + 0.5f, I);
      if (bgra)
        codes = __builtin_shufflevector(codes, codes, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13,
                                        12, 15);
      const Bytes16 out = __builtin_convertvector(codes, Bytes16);
      std::memcpy(p + (i + 4 * k) * 4, &out, sizeof out);
    }
  }
  for (; i < n; ++i)
    storeEncodedPremulPixel(in + i * 4, bgra, p + i * 4);
}

} // namespace

void Pixels::storeRow(int y, int x, int n, const float* in) {
  std::byte* r = row(y);
  switch (info.format) {
  case PixelFormat::RGBA32F:
    std::memcpy(r + static_cast<std::size_t>(x) * 16, in, static_cast<std::size_t>(n) * 16);
    return;
  case PixelFormat::RGBA16F: {
    auto* h = reinterpret_cast<std::uint16_t*>(r) + static_cast<std::size_t>(x) * 4;
    for (int i = 0; i < n * 4; ++i)
      h[i] = floatToHalf(in[i]);
    return;
  }
  case PixelFormat::RGBA8:
  case PixelFormat::BGRA8: {
    auto* p = reinterpret_cast<std::uint8_t*>(r) + static_cast<std::size_t>(x) * 4;
    if (info.transfer == Transfer::AsStored) {
      storeStoredRow(in, n, info.format == PixelFormat::BGRA8, info.alpha == AlphaType::Premul, p);
      return;
    }
    const bool bgra = info.format == PixelFormat::BGRA8;
    if (info.alpha == AlphaType::Premul) {
      storeEncodedPremulRow(in, n, bgra, p);
      return;
    }
    for (int i = 0; i < n; ++i, p += 4) {
      const float a =
          std::isnan(in[i * 4 + 3]) ? 0.0f : std::min(std::max(in[i * 4 + 3], 0.0f), 1.0f);
      const float inv = a > 0 ? 1.0f / a : 0.0f;
      std::uint8_t code[3];
      for (int k = 0; k < 3; ++k) {
        const float v = in[i * 4 + k] * inv;
        // Straight colours take the one rounding of encoded codes.
        code[k] = core::srgbByte(v);
      }
      p[bgra ? 2 : 0] = code[0];
      p[1] = code[1];
      p[bgra ? 0 : 2] = code[2];
      p[3] = std::uint8_t(core::unitToCode(a, 255));
    }
    return;
  }
  }
}

namespace {
std::atomic<std::uint32_t> nextImageId{1};
} // namespace

Image::Image(std::shared_ptr<const Pixels> pixels)
    : pixels_(std::move(pixels)), id_(nextImageId.fetch_add(1)) {}

std::shared_ptr<const Image> Image::make(const ImageInfo& info, std::vector<std::byte> bytes) {
  if (!validImageInfo(info) || bytes.size() != info.byteSize()) return nullptr;
  return wrap(Pixels::copyOf(info, bytes.data()));
}

std::shared_ptr<const Image> Image::wrap(std::shared_ptr<const Pixels> pixels) {
  if (!pixels) return nullptr;
  return std::shared_ptr<const Image>(new Image(std::move(pixels)));
}

Color4f Image::readPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {};
  float px[4];
  pixels_->loadRow(y, x, 1, px);
  return {px[0], px[1], px[2], px[3]};
}

const Image::InkRuns& Image::inkRuns() const {
  std::call_once(inkOnce_, [this] {
    const int w = width(), h = height();
    const bool eightBit =
        info().format == PixelFormat::RGBA8 || info().format == PixelFormat::BGRA8;
    ink_.rowStart.assign(static_cast<std::size_t>(h) + 1, 0);
    constexpr int kBlock = 16;
    for (int y = 0; y < h; ++y) {
      const std::byte* row = pixels_->row(y);
      const std::size_t first = ink_.runs.size();
      if (!eightBit) ink_.runs.push_back({0, w}); // not looked into: the whole row
      for (int x = 0; x < w && eightBit; x += kBlock) {
        const int end = std::min(x + kBlock, w);
        bool ink = false;
        for (int i = x; i < end && !ink; ++i) {
          std::uint32_t px;
          std::memcpy(&px, row + static_cast<std::size_t>(i) * 4, 4);
          ink = px != 0;
        }
        if (!ink) continue;
        if (ink_.runs.size() > first && ink_.runs.back().end == x)
          ink_.runs.back().end = end;
        else
          ink_.runs.push_back({x, end});
      }
      ink_.rowStart[static_cast<std::size_t>(y) + 1] = static_cast<std::uint32_t>(ink_.runs.size());
    }
    inkBuilt_.store(true, std::memory_order_release);
  });
  return ink_;
}

namespace {

// Storage for a level whose every texel is written next: not cleared first,
// its pages mapped at once, as a fresh picture's are.
std::vector<float, UninitialisedAllocator<float>> levelStorage(int width, int height) {
  std::vector<float, UninitialisedAllocator<float>> rgba(static_cast<std::size_t>(width) *
                                                         static_cast<std::size_t>(height) * 4);
  prefault(reinterpret_cast<std::byte*>(rgba.data()), rgba.size() * sizeof(float));
  return rgba;
}

// Rows [y0, y1) of a level from the level above it (up), of which `upRows`
// holds the rows from `upFirst` on: a 2×2 box; odd sides fold their last
// texel into the last one. Each texel depends only on its own four, so the
// rows may be split across threads in any way, and a level made from a band
// of the one above has the bits of one made from the whole.
void halveRows(const float* upRows, int upFirst, int upWidth, int upHeight, float* out,
               int width, int y0, int y1) {
  const std::size_t upStride = static_cast<std::size_t>(upWidth) * 4;
  const int inside = std::min(width, upWidth / 2);
  for (int y = y0; y < y1; ++y) {
    const float* r0 =
        upRows + static_cast<std::size_t>(std::min(y * 2, upHeight - 1) - upFirst) * upStride;
    const float* r1 =
        upRows + static_cast<std::size_t>(std::min(y * 2 + 1, upHeight - 1) - upFirst) * upStride;
    float* o = out + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width) * 4;
    // A pixel's four channels a step where both columns lie inside, the
    // same operations in the same order as the clamped form below.
    for (int x = 0; x < inside; ++x) {
      const std::size_t s = static_cast<std::size_t>(x) * 8;
      Floats4 a, b, c, d;
      std::memcpy(&a, r0 + s, sizeof a);
      std::memcpy(&b, r0 + s + 4, sizeof b);
      std::memcpy(&c, r1 + s, sizeof c);
      std::memcpy(&d, r1 + s + 4, sizeof d);
      Floats4 sum = Floats4{} + a;
      sum += b;
      sum += c;
      sum += d;
      sum /= 4.0f;
      std::memcpy(o + static_cast<std::size_t>(x) * 4, &sum, sizeof sum);
    }
    for (int x = inside; x < width; ++x) {
      const std::size_t s0 = static_cast<std::size_t>(std::min(x * 2, upWidth - 1)) * 4;
      const std::size_t s1 = static_cast<std::size_t>(std::min(x * 2 + 1, upWidth - 1)) * 4;
      for (std::size_t c = 0; c < 4; ++c) {
        // Summed from zero in this order: the same bits whatever the split.
        float sum = 0;
        sum += r0[s0 + c];
        sum += r0[s1 + c];
        sum += r1[s0 + c];
        sum += r1[s1 + c];
        o[static_cast<std::size_t>(x) * 4 + c] = sum / 4.0f;
      }
    }
  }
}

void halveLevel(const Image::Level& up, Image::Level& next) {
  forRows(next.height, [&](int y0, int y1) {
    halveRows(up.rgba.data(), 0, up.width, up.height,
              next.rgba.data() + static_cast<std::size_t>(y0) *
                                     static_cast<std::size_t>(next.width) * 4,
              next.width, y0, y1);
  });
}

// Level `to` (above 0) straight from the picture: each band of its rows is
// made from the picture's rows under it through the levels between, held
// only for the band, so the large levels are never stored.
void levelFromPicture(const Pixels& pixels, const std::vector<Image::Level>& sizes, int to,
                      Image::Level& out) {
  // About 32 of the picture's rows a band.
  const int band = std::max(1, 32 >> std::min(to, 5));
  forRows(out.height, [&](int y0, int y1) {
    std::vector<std::vector<float, UninitialisedAllocator<float>>> rows(
        static_cast<std::size_t>(to));
    std::vector<int> first(static_cast<std::size_t>(to) + 1), end(first.size());
    for (int b0 = y0; b0 < y1; b0 += band) {
      const int b1 = std::min(b0 + band, y1);
      first[static_cast<std::size_t>(to)] = b0;
      end[static_cast<std::size_t>(to)] = b1;
      for (int k = to; k > 0; --k) {
        const int h = sizes[static_cast<std::size_t>(k) - 1].height;
        const std::size_t at = static_cast<std::size_t>(k);
        first[at - 1] = std::min(first[at] * 2, h - 1);
        end[at - 1] = std::max(std::min(end[at] * 2, h), first[at - 1] + 1);
      }
      for (int k = 0; k < to; ++k) {
        const std::size_t at = static_cast<std::size_t>(k);
        const int w = sizes[at].width;
        rows[at].resize(static_cast<std::size_t>(end[at] - first[at]) *
                        static_cast<std::size_t>(w) * 4);
        if (k == 0) {
          for (int y = first[0]; y < end[0]; ++y)
            pixels.loadRow(y, 0, w,
                           rows[0].data() + static_cast<std::size_t>(y - first[0]) *
                                                static_cast<std::size_t>(w) * 4);
          continue;
        }
        const Image::Level& up = sizes[at - 1];
        halveRows(rows[at - 1].data(), first[at - 1], up.width, up.height, rows[at].data(), w,
                  first[at], end[at]);
      }
      const Image::Level& up = sizes[static_cast<std::size_t>(to) - 1];
      halveRows(rows[static_cast<std::size_t>(to) - 1].data(),
                first[static_cast<std::size_t>(to) - 1], up.width, up.height,
                out.rgba.data() + static_cast<std::size_t>(b0) *
                                      static_cast<std::size_t>(out.width) * 4,
                out.width, b0, b1);
    }
  });
}

} // namespace

std::size_t Image::MipChain::byteSize() const {
  std::size_t bytes = 0;
  for (const auto& level : levels)
    bytes += level->rgba.size() * sizeof(float);
  return bytes;
}

Image::MipChainRef Image::mipLevels(int lowest) const {
  std::lock_guard lock(mipMutex_);
  // Every level's size: the picture's, then halved (at least 1) down to 1×1.
  std::vector<Level> sizes{{width(), height(), {}}};
  while (sizes.back().width > 1 || sizes.back().height > 1)
    sizes.push_back({std::max(1, sizes.back().width / 2), std::max(1, sizes.back().height / 2), {}});
  const int count = static_cast<int>(sizes.size());
  lowest = std::clamp(lowest, 0, count - 1);
  if (mips_ && mips_->lowest <= lowest) return mips_;
  const int kept = mips_ ? mips_->lowest : count;
  auto chain = std::make_shared<MipChain>();
  chain->lowest = lowest;
  chain->levels.resize(static_cast<std::size_t>(count));
  for (int k = kept; k < count; ++k)
    chain->levels[static_cast<std::size_t>(k)] = mips_->levels[static_cast<std::size_t>(k)];
  for (int k = 0; k < lowest; ++k)
    chain->levels[static_cast<std::size_t>(k)] =
        std::make_shared<Level>(Level{sizes[static_cast<std::size_t>(k)].width,
                                      sizes[static_cast<std::size_t>(k)].height,
                                      {}});
  // Rows of every level go across the row runner: a 4K frame's chain on
  // one thread took longer than decoding the frame.
  const Level& size = sizes[static_cast<std::size_t>(lowest)];
  auto base = std::make_shared<Level>(Level{size.width, size.height, levelStorage(size.width, size.height)});
  if (lowest == 0) {
    forRows(base->height, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        pixels_->loadRow(y, 0, base->width,
                         base->rgba.data() + static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(base->width) * 4);
    });
  } else {
    levelFromPicture(*pixels_, sizes, lowest, *base);
  }
  chain->levels[static_cast<std::size_t>(lowest)] = std::move(base);
  for (int k = lowest + 1; k < kept; ++k) {
    const Level& up = *chain->levels[static_cast<std::size_t>(k) - 1];
    const Level& s = sizes[static_cast<std::size_t>(k)];
    auto next = std::make_shared<Level>(Level{s.width, s.height, levelStorage(s.width, s.height)});
    halveLevel(up, *next);
    chain->levels[static_cast<std::size_t>(k)] = std::move(next);
  }
  mips_ = std::move(chain);
  return mips_;
}

void Image::releaseMipLevels() const {
  MipChainRef dropped;
  std::lock_guard lock(mipMutex_);
  dropped.swap(mips_);
}

int Image::keptMipLowest() const {
  std::lock_guard lock(mipMutex_);
  return mips_ ? mips_->lowest : -1;
}

std::size_t Image::mipBytes() const {
  std::lock_guard lock(mipMutex_);
  return mips_ ? mips_->byteSize() : 0;
}

} // namespace tarn::gfx
