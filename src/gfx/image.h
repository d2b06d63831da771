#pragma once
// Images: pixels kept in their native format and converted to linear
// premultiplied float while they are read or sampled.
#include "core/base/half.h"
#include "gfx/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tarn::gfx {

enum class PixelFormat : std::uint8_t {
  RGBA32F, // linear, premultiplied: rendering
  RGBA16F, // linear, premultiplied, half floats
  RGBA8,   // sRGB-encoded, 8 bits
  BGRA8,   // sRGB-encoded, 8 bits, blue first (windows)
};
enum class AlphaType : std::uint8_t { Premul, Unpremul };
// How 8-bit values meet the float pipeline. Srgb: decoded to linear light on
// load and encoded on store. AsStored: taken as they are (value / 255), so
// drawing blends the encoded values themselves, the way the interface's
// palette is meant; colours painted onto such a surface are not decoded either.
enum class Transfer : std::uint8_t { Srgb, AsStored };

int bytesPerPixel(PixelFormat f);

struct ImageInfo {
  int width = 0, height = 0;
  PixelFormat format = PixelFormat::RGBA32F;
  // 8-bit pixels: premultiplied means the encoded colour times alpha.
  AlphaType alpha = AlphaType::Premul;
  // Only 8-bit formats heed it.
  Transfer transfer = Transfer::Srgb;

  std::size_t rowBytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel(format));
  }
  std::size_t byteSize() const { return rowBytes() * static_cast<std::size_t>(height); }
};

// Larger sides or byte counts are refused (sizes come from files and effects).
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::size_t kMaxImageBytes = std::size_t{1} << 32;
bool validImageInfo(const ImageInfo& info);

// Storage of this many bytes or more is mapped on its own and goes back to
// the system when freed. In the allocator's heaps such a buffer (a 4K frame,
// a float picture at 1080p) is freed wherever it lies in a heap, and
// resident pages of it stay behind as long as anything above it lives: with
// frames freed out of order on other threads, a 4K playback left hundreds of
// MiB free but resident. What is worth reusing, the pixel pool keeps.
inline constexpr std::size_t kMappedApartBytes = std::size_t{16} << 20;
// Maps `bytes` of fresh storage apart from the heaps (null when the system
// refuses), and unmaps storage from it.
void* mapApart(std::size_t bytes);
void unmapApart(void* at, std::size_t bytes) noexcept;

// Growing pixel storage leaves the new bytes as they are: every maker of
// pixels writes them (or clears them) itself, so a fresh frame's pages are
// written once, not zero-filled first. Storage starts on a cache line: the
// heap puts large blocks 16 bytes past one, which splits every wide load and
// store of a row in two.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
  static constexpr std::align_val_t kAlignment{64};
  template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) >= kMappedApartBytes) {
      if (void* at = mapApart(n * sizeof(T))) return static_cast<T*>(at);
      throw std::bad_alloc();
    }
    return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
  }
  void deallocate(T* at, std::size_t n) noexcept {
    if (n * sizeof(T) >= kMappedApartBytes) return unmapApart(at, n * sizeof(T));
    ::operator delete(at, n * sizeof(T), kAlignment);
  }
  template <class U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
  template <class U, class... Args> void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::byte, UninitialisedAllocator<std::byte>>;

// Asks the system to map a fresh buffer's pages at once (in large pages
// where it allows) before they are written; only a hint, for buffers of
// 1 MiB and more.
void prefault(std::byte* data, std::size_t size);

// Pixel storage shared by images and surfaces.
struct Pixels {
  ImageInfo info;
  PixelBytes bytes; // rowBytes() per row, tightly packed

  Pixels() = default;
  Pixels(const Pixels& other);
  Pixels& operator=(const Pixels&) = delete;
  // Large buffers go back to a pool for the next frame's surfaces and layers.
  ~Pixels();

  // Null when the info is invalid; pixels start transparent black.
  static std::shared_ptr<Pixels> make(const ImageInfo& info);
  // Pixels holding a copy of info.byteSize() bytes from `source` (rows
  // packed), never cleared first: a reused buffer is copied over on the row
  // runner, a fresh one is filled straight from the source. Null when the
  // info is invalid.
  static std::shared_ptr<Pixels> copyOf(const ImageInfo& info, const void* source);
  // Pixels whose every byte the caller writes next: a reused buffer is not
  // cleared first, a fresh one has each page written once here. Null when
  // the info is invalid.
  static std::shared_ptr<Pixels> makeForOverwrite(const ImageInfo& info);
  // Pixels that start transparent black, as make's, but whose pages are
  // handed back to the system (they read as zero) instead of written:
  // mapped again only where written, storage of which every use writes
  // only a part never holds the rest resident. For storage made once and
  // kept, as the first use of reused storage pays the faults again.
  static std::shared_ptr<Pixels> makeMappedOnWrite(const ImageInfo& info);
  std::byte* row(int y) { return bytes.data() + info.rowBytes() * static_cast<std::size_t>(y); }
  const std::byte* row(int y) const {
    return bytes.data() + info.rowBytes() * static_cast<std::size_t>(y);
  }
  // n pixels from (x, y) as linear premultiplied RGBA floats; (x, n) within the row.
  void loadRow(int y, int x, int n, float* out) const;
  // The inverse of loadRow: stores linear premultiplied floats in the native format.
  void storeRow(int y, int x, int n, const float* in);
};

using core::floatToHalf;
using core::halfToFloat;

class Image {
public:
  // Null when info is invalid or the byte count does not match it.
  static std::shared_ptr<const Image> make(const ImageInfo& info, std::vector<std::byte> bytes);
  // Shares the storage (a surface's snapshot).
  static std::shared_ptr<const Image> wrap(std::shared_ptr<const Pixels> pixels);

  int width() const { return pixels_->info.width; }
  int height() const { return pixels_->info.height; }
  const ImageInfo& info() const { return pixels_->info; }
  const Pixels& pixels() const { return *pixels_; }
  std::uint32_t uniqueId() const { return id_; }
  // Linear premultiplied; transparent outside the image.
  Color4f readPixel(int x, int y) const;

  // Level 0 is the image itself as RGBA32F; each next level halves the size
  // (at least 1), down to 1×1, the rows of each level built across the row
  // runner.
  struct Level {
    int width, height;
    std::vector<float, UninitialisedAllocator<float>> rgba;
  };
  // Every level's size, but texels only from `lowest` down: a picture drawn
  // much reduced reads only its small levels, and building the large ones
  // would cost far more than the draw. A chain is never changed once handed
  // out; a later ask for larger levels makes a new one sharing the small.
  struct MipChain {
    int lowest = 0;
    std::vector<std::shared_ptr<const Level>> levels;
    std::size_t size() const { return levels.size(); }
    const Level& operator[](std::size_t k) const { return *levels[k]; }
    std::size_t byteSize() const;
  };
  using MipChainRef = std::shared_ptr<const MipChain>;
  // The chain with texels at least from level `lowest` (clamped into the
  // chain); built on first ask and kept until releaseMipLevels.
  MipChainRef mipLevels(int lowest = 0) const;
  // Drops the kept chain (draws holding it keep theirs); the next ask
  // builds again. For owners that stop drawing the picture reduced.
  void releaseMipLevels() const;
  // The bytes of the kept chain's texels.
  std::size_t mipBytes() const;
  // The first level of the kept chain that holds texels, or -1 when none is
  // kept: the level the picture's draws have asked for so far.
  int keptMipLowest() const;

  // The runs of each row's 16-pixel blocks (from its start) holding any
  // pixel that is not wholly transparent (8-bit pixels; a row of other
  // formats is one run). A picture kept from paint to paint that is mostly empty
  // (a graph, a symbol) asks for them once after it is drawn; draws that
  // cover only by it then skip the empty stretches.
  struct InkRuns {
    struct Run {
      int begin, end;
    };
    std::vector<Run> runs;
    // Row y's runs are runs[rowStart[y]] up to runs[rowStart[y + 1]].
    std::vector<std::uint32_t> rowStart;
  };
  const InkRuns& inkRuns() const;
  // The runs when they have been asked for, else null (never built here).
  const InkRuns* inkRunsIfBuilt() const {
    return inkBuilt_.load(std::memory_order_acquire) ? &ink_ : nullptr;
  }

private:
  explicit Image(std::shared_ptr<const Pixels> pixels);

  std::shared_ptr<const Pixels> pixels_;
  std::uint32_t id_;
  mutable std::mutex mipMutex_;
  mutable MipChainRef mips_;
  mutable std::once_flag inkOnce_;
  mutable InkRuns ink_;
  mutable std::atomic<bool> inkBuilt_{false};
};
using ImageRef = std::shared_ptr<const Image>;

} // namespace tarn::gfx
