#include "render/frame/picture_buffers.h"

#include "gfx/pixel_pool.h"

#include <algorithm>

namespace tarn::render {

namespace {

bool heldElsewhere(const std::shared_ptr<gfx::Pixels>& pixels) {
  return pixels.use_count() > 1;
}

} // namespace

std::shared_ptr<gfx::Pixels> PictureBuffers::take(const gfx::ImageInfo& info, double now) {
  if (std::shared_ptr<gfx::Pixels> kept = takeKept(info, now)) return kept;
  return gfx::Pixels::makeForOverwrite(info);
}

std::shared_ptr<gfx::Pixels> PictureBuffers::takeKept(const gfx::ImageInfo& info, double now) {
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
    std::shared_ptr<gfx::Pixels> made = gfx::Pixels::makeForOverwrite(info);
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
  }
  fits->lastUse = now;
  gfx::Pixels& pixels = *fits->pixels;
  pixels.info = info;
  // Within the capacity: nothing is moved or cleared.
  pixels.bytes.resize(size);
  return fits->pixels;
}

std::size_t PictureBuffers::purge(double cutOff) {
  std::size_t freed = 0;
  std::erase_if(kept_, [&](Kept& k) {
    if (heldElsewhere(k.pixels) || !(k.lastUse < cutOff)) return false;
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
