/*
 * Computes loop ranges and playhead moves from frame numbers alone, keeping no state between
 * calls. A work area is first fitted into the composition, and the span to cache is widened from
 * that result. The playhead then moves inside such a range, either by a count of frames or by the
 * audio position.
 */
#include "preview/play_range.h"

#include <algorithm>

namespace tarn::render {

namespace {

std::int64_t clampInto(std::int64_t a, std::int64_t lo, std::int64_t hi) {
  if (a > hi) return hi;
  if (a < lo) return lo;
  return a;
}

// Wraps an offset from the range's start into [0, len).
std::int64_t wrap(std::int64_t offset, std::int64_t len) {
  // In C++ the remainder takes the sign of the dividend: offset -1 with len 5 gives -1, then 4.
  return (offset % len + len) % len;
}

} // namespace

PlayRange clampPlayRange(std::int64_t in, std::int64_t out, std::int64_t playhead,
                         std::int64_t count) {
  const std::int64_t n = count < 1 ? 1 : count;
  PlayRange r;
  r.first = clampInto(in, 0, n - 1);
  // At least first + 1, so the range is never empty.
  r.end = clampInto(out, r.first + 1, n);
  r.playhead = playhead >= r.first && playhead < r.end ? playhead : r.first;
  return r;
}

FrameSpan cacheSpan(std::int64_t in, std::int64_t out, std::int64_t playhead, std::int64_t count) {
  const std::int64_t n = count < 1 ? 1 : count;
  const PlayRange r = clampPlayRange(in, out, playhead, count);
  const std::int64_t p = clampInto(playhead, 0, n - 1);
  if (p < r.first) return {p, r.end};
  if (p < r.end) return {r.first, r.end};
  // Past the range the span runs to the composition's end: [10, 20) with the playhead at 30 of 100
  // gives [10, 100).
  return {r.first, n};
}

PlayStep stepPlayhead(std::int64_t playhead, std::int64_t n, std::int64_t first, std::int64_t end,
                      const std::function<bool(std::int64_t)>& isAvailable) {
  const std::int64_t len = end - first < 2 ? 1 : end - first;
  const std::int64_t r = playhead - first;
  if (n <= 0) return {first + wrap(r, len), false};
  // Offsets are reduced first so that no sum below can overflow.
  const std::int64_t base = wrap(r, len);
  const std::int64_t tests = std::min(len, n);
  for (std::int64_t i = 1; i <= tests; ++i) {
    const std::int64_t e = first + (base + i) % len;
    if (!isAvailable(e)) return {e, true};
  }
  return {first + (base + n % len) % len, false};
}

std::int64_t followAudioClock(std::int64_t playhead, std::int64_t audioFrame, std::int64_t first,
                              std::int64_t end) {
  const std::int64_t hi = first < end - 1 ? end - 1 : first;
  const std::int64_t r = clampInto(audioFrame, first, hi);
  // In so short a loop a step back of one or two frames may be the wrap itself, so it is followed.
  if (end - first < 5) return r;
  if (r < playhead && playhead - r < 3) return playhead;
  return r;
}

} // namespace tarn::render
