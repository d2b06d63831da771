#include "render/frame/picture_buffers.h"

#include "core/base/reuse_policy.h"
#include "gfx/parallel.h"
#include "gfx/pixel_pool.h"

#include <algorithm>
#include <cstring>

namespace tarn::render {

namespace {

// Bytes made zero on the pool's threads: a large clear on one thread costs
// as much as the drawing done on all of them.
void zeroBytes(std::byte* data, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (size <= kPiece) {
    std::memset(data, 0, size);
    return;
  }
  gfx::forRows(int((size + kPiece - 1) / kPiece), [&](int begin, int end) {
    const std::size_t from = std::size_t(begin) * kPiece;
    std::memset(data + from, 0, std::min(size, std::size_t(end) * kPiece) - from);
  });
}

bool heldElsewhere(const std::shared_ptr<gfx::Pixels>& pixels) {
  return pixels.use_count() > 1;
}

} // namespace

std::shared_ptr<gfx::Pixels> PictureBuffers::take(const gfx::ImageInfo& info, double now) {
  if (std::shared_ptr<gfx::Pixels> kept = takeKept(info, now)) return kept;
  return gfx::Pixels::makeForOverwrite(info);
}

std::shared_ptr<gfx::Pixels> PictureBuffers::takeKept(const gfx::ImageInfo& info, double now) {
  Kept* k = keptFor(info, now);
  if (!k) return nullptr;
  k->dirtyFrom = 0;
  k->dirtyTo = SIZE_MAX;
  return k->pixels;
}

std::shared_ptr<gfx::Pixels> PictureBuffers::takeClear(const gfx::ImageInfo& info, double now,
                                                       const gfx::IRect* within) {
  const std::size_t size = gfx::validImageInfo(info) ? info.byteSize() : 0;
  Kept* k = keptFor(info, now);
  std::shared_ptr<gfx::Pixels> pixels = k ? k->pixels : take(info, now);
  if (!pixels) return nullptr;
  const std::size_t from = k ? std::min(k->dirtyFrom, size) : 0;
  const std::size_t to = k ? std::min(k->dirtyTo, size) : size;
  zeroBytes(pixels->bytes.data() + from, to > from ? to - from : 0);
  if (!k) return pixels;
  // What this picture may write, and what is left of the last one's beyond
  // its size.
  std::size_t writeFrom = 0, writeTo = size;
  if (within) {
    const gfx::IRect r = within->intersect({0, 0, info.width, info.height});
    const std::size_t row = info.rowBytes(), texel = row / std::size_t(info.width);
    writeFrom = r.isEmpty() ? size : std::size_t(r.top) * row + std::size_t(r.left) * texel;
    writeTo = r.isEmpty() ? size : std::size_t(r.bottom - 1) * row + std::size_t(r.right) * texel;
  }
  if (k->dirtyTo > size && k->dirtyFrom < k->dirtyTo) {
    writeFrom = std::min(writeFrom, std::max(k->dirtyFrom, size));
    writeTo = k->dirtyTo;
  }
  k->dirtyFrom = writeFrom;
  k->dirtyTo = writeTo;
  return pixels;
}

PictureBuffers::Kept* PictureBuffers::keptFor(const gfx::ImageInfo& info, double now) {
  if (!gfx::validImageInfo(info)) return nullptr;
  const std::size_t size = info.byteSize();
  Kept* fits = nullptr;
  Kept* largestFree = nullptr;
  for (Kept& k : kept_) {
    if (heldElsewhere(k.pixels)) continue;
    const std::size_t capacity = k.pixels->bytes.capacity();
    if (capacity >= size && (!fits || capacity < fits->pixels->bytes.capacity())) fits = &k;
    if (!largestFree || capacity > largestFree->pixels->bytes.capacity()) largestFree = &k;
  }
  if (!fits) {
    if (!largestFree && kept_.size() >= most_) return nullptr;
    // Outgrown, the old storage goes first: kept in the pool, its size would
    // stay resident with no picture of that size to come.
    if (largestFree) gfx::discardPixelStorage(*largestFree->pixels);
    // Mapped as written: a layer drawn small in a large padding (or whose
    // result reaches the frame only in part) leaves the rest of a buffer
    // sized for it unmapped, unless another layer writes it.
    std::shared_ptr<gfx::Pixels> made = gfx::Pixels::makeMappedOnWrite(info);
    if (!made) {
      if (largestFree) std::erase_if(kept_, [&](const Kept& k) { return &k == largestFree; });
      return nullptr;
    }
    if (largestFree) {
      largestFree->pixels = std::move(made);
      fits = largestFree;
    } else {
      kept_.push_back({std::move(made), 0});
      fits = &kept_.back();
    }
    fits->dirtyFrom = fits->dirtyTo = 0;
  }
  fits->lastUse = now;
  gfx::Pixels& pixels = *fits->pixels;
  pixels.info = info;
  // Within the capacity: nothing is moved or cleared.
  pixels.bytes.resize(size);
  return fits;
}

std::size_t PictureBuffers::purge(double cutOff) {
  std::size_t freed = 0;
  std::erase_if(kept_, [&](Kept& k) {
    if (heldElsewhere(k.pixels) || !core::ReusePolicy::idleBefore(k.lastUse, cutOff)) return false;
    freed += k.pixels->bytes.capacity();
    gfx::discardPixelStorage(*k.pixels);
    return true;
  });
  return freed;
}

std::size_t PictureBuffers::keptBytes() const {
  std::size_t bytes = 0;
  for (const Kept& k : kept_)
    bytes += k.pixels->bytes.capacity();
  return bytes;
}

} // namespace tarn::render
