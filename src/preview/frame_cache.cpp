/*
 * Stores finished pictures in RAM under a byte budget. A map sorted by key finds an entry, a list
 * of the same keys keeps their age, and each entry holds its own place in that list, so map, list
 * and used_ must change together. put and setBudget shrink the cache through evictTo, while get
 * only refreshes the age.
 */
#include "preview/frame_cache.h"

#include <algorithm>
#include <limits>

namespace tarn::render {

namespace {
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
} // namespace

std::shared_ptr<CachedFrame> CachedFrame::make(std::int32_t width, std::int32_t height) {
  gfx::ImageInfo info;
  info.width = width;
  info.height = height;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Premul;
  auto pixels = gfx::Pixels::makeForOverwrite(info);
  if (!pixels) return nullptr;
  auto frame = std::make_shared<CachedFrame>();
  frame->width = width;
  frame->height = height;
  frame->pixels = std::move(pixels);
  return frame;
}

std::uint64_t FrameCache::budgetFor(std::uint64_t totalRam, double reserveGiB) {
  if (totalRam == 0) return 2 * kGiB;
  std::uint64_t reserve = 0;
  if (reserveGiB > 0) {
    // A reserve beyond any machine's memory simply leaves the floor.
    const double bytes = reserveGiB * static_cast<double>(kGiB);
    // Casting a double of 2^64 or more to an unsigned 64-bit integer is undefined, so huge
    // reserves are capped; half the maximum also keeps the sum below from wrapping.
    reserve = bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() / 2
                              : static_cast<std::uint64_t>(bytes);
  } else {
    // A 32 GiB machine reserves 16 and gets 16; one of 8 GiB reserves all 8 and falls to the 512
    // MiB floor.
    reserve = std::max(totalRam / 2, 8 * kGiB);
  }
  if (totalRam > reserve + 512 * kMiB) return totalRam - reserve;
  return 512 * kMiB;
}

bool FrameCache::put(const FrameKey& key, CachedFrameRef frame) {
  if (!frame) return false;
  const std::uint64_t cost = costOf(*frame);
  // Tested before anything is removed, so a refused frame leaves an older entry under its key
  // intact, and budget_ - cost cannot wrap.
  if (budget_ < cost) return false;
  if (auto it = entries_.find(key); it != entries_.end()) {
    used_ -= costOf(*it->second.frame);
    recency_.erase(it->second.position);
    entries_.erase(it);
  }
  evictTo(budget_ - cost);
  recency_.push_back(key);
  entries_.emplace(key, Entry{std::move(frame), std::prev(recency_.end())});
  used_ += cost;
  return true;
}

CachedFrameRef FrameCache::get(const FrameKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // splice moves the node itself, so the stored position stays valid.
  recency_.splice(recency_.end(), recency_, it->second.position);
  return it->second.frame;
}

void FrameCache::evictTo(std::uint64_t limit) {
  while (used_ > limit && !recency_.empty()) {
    auto it = entries_.find(recency_.front());
    used_ -= costOf(*it->second.frame);
    entries_.erase(it);
    recency_.pop_front();
  }
}

void FrameCache::setBudget(std::uint64_t bytes) {
  budget_ = bytes;
  evictTo(bytes);
}

void FrameCache::clear() {
  entries_.clear();
  recency_.clear();
  used_ = 0;
}

std::vector<std::pair<std::int64_t, std::uint64_t>>
FrameCache::cachedFrames(std::uint64_t compId, std::int32_t level) const {
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  // The smallest key this composition and level can have, so the scan starts at their first entry.
  const FrameKey first{compId, level, std::numeric_limits<std::int64_t>::min(), 0};
  for (auto it = entries_.lower_bound(first);
       it != entries_.end() && it->first.compId == compId && it->first.level == level; ++it)
    out.emplace_back(it->first.frame, it->first.contentHash);
  return out;
}

} // namespace tarn::render
