#pragma once
// Where playback runs and how the playhead moves: pure functions on frame
// numbers. A range (first, end) holds the frames first … end − 1.
#include <cstdint>
#include <functional>

namespace tarn::render {

struct PlayRange {
  std::int64_t first = 0;
  std::int64_t end = 1;
  std::int64_t playhead = 0;
  friend bool operator==(const PlayRange&, const PlayRange&) = default;
};

struct FrameSpan {
  std::int64_t first = 0;
  std::int64_t end = 1;
  friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

struct PlayStep {
  std::int64_t frame = 0;
  bool held = false;
  friend bool operator==(const PlayStep&, const PlayStep&) = default;
};

// The work area [in, out) fitted into a composition of `count` frames, and
// the playhead moved to its start when it lies outside.
PlayRange clampPlayRange(std::int64_t in, std::int64_t out, std::int64_t playhead,
                         std::int64_t count);
// The play range widened to take in the playhead.
FrameSpan cacheSpan(std::int64_t in, std::int64_t out, std::int64_t playhead, std::int64_t count);
// The playhead `n` frames on, wrapping inside [first, end); stops on the
// first frame that `isAvailable` refuses (held). At most one pass of the
// range is tested.
PlayStep stepPlayhead(std::int64_t playhead, std::int64_t n, std::int64_t first, std::int64_t end,
                      const std::function<bool(std::int64_t)>& isAvailable);
// The playhead placed from the audio clock, ignoring the one- or two-frame
// steps back that the clock's granularity produces.
std::int64_t followAudioClock(std::int64_t playhead, std::int64_t audioFrame, std::int64_t first,
                              std::int64_t end);

} // namespace tarn::render
