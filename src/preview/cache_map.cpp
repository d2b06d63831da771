/*
 * Works out which frames of the active composition are cached in memory and on disk, and turns
 * them into ranges and a progress figure. Memory comes first: its frames are checked against their
 * current content hash and marked, then disk frames fill unmarked places. Once the time budget is
 * spent, hashes not yet known are no longer computed, and memory frames fall back on the result of
 * the previous pass.
 */
#include "preview/preview.h"

#include <algorithm>

namespace tarn::app {

namespace {

// Frames must arrive in rising order: with [3, 5) at the back, 5 grows it to [3, 6), while 7
// starts [7, 8).
void extend(std::vector<Preview::Range>& ranges, std::int64_t frame) {
  if (!ranges.empty() && ranges.back().second == frame)
    ++ranges.back().second;
  else
    ranges.emplace_back(frame, frame + 1);
}

} // namespace

void Preview::refreshCacheMap(double budgetMs) {
  const std::int64_t n = host_.frameCount();
  const core::ObjectId compId = host_.activeComp();
  const int level = host_.resolutionLevel();
  // The remembered frames belong to one composition and level; under another they would mark
  // frames that were not checked there.
  if (compId != mapComp_ || level != mapLevel_) {
    mapComp_ = compId;
    mapLevel_ = level;
    previousRamFrames_.clear();
  }
  const double t0 = now();
  const auto elapsed = [&] { return (now() - t0) * 1000; };

  const auto ram = ramCache_.cachedFrames(static_cast<std::uint64_t>(compId), level);
  std::vector<std::uint8_t> marks(n > 0 ? static_cast<std::size_t>(n) : 0, 0);
  std::vector<std::pair<std::int64_t, std::uint64_t>> found;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < ram.size();) {
    const std::int64_t b = ram[i].first;
    std::size_t next = i;
    while (next < ram.size() && ram[next].first == b)
      ++next;
    if (b >= 0 && b < n) {
      bool marked = false;
      if (hashKnown(b) || elapsed() < budgetMs) {
        const std::uint64_t e = frameKey(b, contentHash(b)).contentHash;
        for (std::size_t k = i; k < next; ++k)
          marked = marked || ram[k].second == e;
      } else {
        // Both lists rise by frame, so one cursor moves forward through the old list and never
        // restarts.
        while (cursor < previousRamFrames_.size() && previousRamFrames_[cursor].first < b)
          ++cursor;
        marked = cursor < previousRamFrames_.size() && previousRamFrames_[cursor].first == b;
      }
      if (marked) {
        marks[static_cast<std::size_t>(b)] = 1;
        found.emplace_back(b, 0);
      }
    }
    i = next;
  }
  previousRamFrames_ = std::move(found);

  diskRanges_.clear();
  if (diskCache_) {
    for (const auto& [p, hash] :
         diskCache_->cachedFrames(static_cast<std::uint64_t>(compId), level, settingsStamp())) {
      if (p < 0 || p >= n || marks[static_cast<std::size_t>(p)]) continue;
      // Unlike a memory frame, a disk frame left unchecked has no earlier result and is left out
      // of this pass.
      if (!hashKnown(p) && elapsed() >= budgetMs) continue;
      if (frameKey(p, contentHash(p)).contentHash == hash) extend(diskRanges_, p);
    }
  }

  ramRanges_.clear();
  for (std::int64_t i = 0; i < n; ++i)
    if (marks[static_cast<std::size_t>(i)]) extend(ramRanges_, i);

  const Range active = activeRange();
  std::int64_t c = 0;
  for (std::int64_t i = std::max<std::int64_t>(active.first, 0); i < std::min(n, active.second);
       ++i)
    c += marks[static_cast<std::size_t>(i)];
  cacheProgress_ =
      active.first < active.second ? double(c) / double(active.second - active.first) : 0;
}

bool Preview::hasCachedFrames(int level) const {
  return !ramCache_.cachedFrames(static_cast<std::uint64_t>(host_.activeComp()), level).empty();
}

} // namespace tarn::app
