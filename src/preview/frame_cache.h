#pragma once
// The frame caches' shared values (the key of a drawn frame and the frame
// itself) and the RAM frame cache: finished preview pictures kept in memory,
// least recently used first out, within a byte budget.
#include "gfx/image.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarn::render {

// What identifies a drawn frame. Ordered field by field: the composition and
// the content hash as unsigned numbers, the level and the frame as signed.
struct FrameKey {
  std::uint64_t compId = 0;
  std::int32_t level = 0; // 0…3: scale 1, 1/2, 1/3, 1/4
  std::int64_t frame = 0;
  std::uint64_t contentHash = 0;

  friend auto operator<=>(const FrameKey&, const FrameKey&) = default;
};

// One finished picture: rows top to bottom, tightly packed, RGBA 8-bit sRGB,
// premultiplied. Shared by the caches, the disk writer and the viewer, and
// never changed once filled; the bytes live in gfx pixels so the viewer can
// wrap them as an image without a copy.
struct CachedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::shared_ptr<gfx::Pixels> pixels;

  // A frame of that size whose bytes the caller fills next; null when the
  // size is not a valid image.
  static std::shared_ptr<CachedFrame> make(std::int32_t width, std::int32_t height);

  std::size_t byteSize() const { return pixels ? pixels->bytes.size() : 0; }
  std::uint8_t* data() {
    return pixels ? reinterpret_cast<std::uint8_t*>(pixels->bytes.data()) : nullptr;
  }
  const std::uint8_t* data() const {
    return pixels ? reinterpret_cast<const std::uint8_t*>(pixels->bytes.data()) : nullptr;
  }
};
using CachedFrameRef = std::shared_ptr<CachedFrame>;

class FrameCache {
public:
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{2} << 30;
  // Bookkeeping charged to every entry on top of its pixels.
  static constexpr std::uint64_t kEntryOverhead = 32;

  static std::uint64_t costOf(const CachedFrame& frame) {
    return frame.byteSize() + kEntryOverhead;
  }
  // The budget for a machine of `totalRam` bytes (0 when unknown) keeping
  // `reserveGiB` for other uses (0 or less: automatic).
  static std::uint64_t budgetFor(std::uint64_t totalRam, double reserveGiB);

  // False when nothing was stored: a null frame, or one larger than the budget.
  bool put(const FrameKey& key, CachedFrameRef frame);
  // Null on a miss; a hit becomes the most recently used entry.
  CachedFrameRef get(const FrameKey& key);
  // Leaves the recency order as it is.
  bool contains(const FrameKey& key) const { return entries_.count(key) != 0; }
  void evictTo(std::uint64_t limit);
  void setBudget(std::uint64_t bytes);
  void clear();
  // (frame, content hash) of every entry of that composition and level, in key order.
  std::vector<std::pair<std::int64_t, std::uint64_t>> cachedFrames(std::uint64_t compId,
                                                                   std::int32_t level) const;

  std::uint64_t used() const { return used_; }
  std::uint64_t budget() const { return budget_; }
  std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    CachedFrameRef frame;
    std::list<FrameKey>::iterator position;
  };
  std::map<FrameKey, Entry> entries_;
  std::list<FrameKey> recency_; // front: least recently used
  std::uint64_t used_ = 0;
  std::uint64_t budget_ = kDefaultBudget;
};

} // namespace tarn::render
