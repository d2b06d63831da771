/*
 * Pairs a frame's blobs with the tracks of earlier frames, nearest pairs first, and gives fresh
 * ids to the blobs left over. The whole match runs under the state's lock.
 */
#include "effects/tracer_track.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarn::effects::tracer {

void track(InstanceState& state, std::vector<Blob>& blobs, int frame, int boxWidth) {
  std::lock_guard guard(state.lock);
  const bool same = frame == state.lastFrame;
  // Unsigned subtraction cannot overflow, even from INT_MIN, and makes a step back huge: 20 to 30
  // gives 10 and keeps the tracks, while 20 to 19 gives 4294967295 and clears them.
  if (!same && std::uint32_t(frame) - std::uint32_t(state.lastFrame) > 10u) {
    state.tracks.clear();
    state.nextId = 1;
  }
  struct Candidate {
    float d;
    std::size_t blob, track;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < blobs.size(); ++i)
    for (std::size_t j = 0; j < state.tracks.size(); ++j) {
      const Blob& b = blobs[i];
      const Track& t = state.tracks[j];
      const float d = std::hypot(b.cx - t.cx, b.cy - t.cy);
      // A 40 by 20 blob in a box 500 wide may lie up to 20 + 30 = 50 from its track.
      if (d <= std::max(b.w, b.h) * 0.5f + float(boxWidth) * 0.06f) candidates.push_back({d, i, j});
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
  std::vector<bool> blobMatched(blobs.size(), false), trackMatched(state.tracks.size(), false);
  for (const Candidate& c : candidates) {
    if (blobMatched[c.blob] || trackMatched[c.track]) continue;
    blobMatched[c.blob] = trackMatched[c.track] = true;
    Track& t = state.tracks[c.track];
    const Blob& b = blobs[c.blob];
    blobs[c.blob].id = t.id;
    if (!same) t = {t.id, b.cx, b.cy, b.w, b.h, frame};
  }
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (blobMatched[i]) continue;
    Blob& b = blobs[i];
    b.id = state.nextId;
    // Saturates rather than wrapping after two billion new blobs.
    if (state.nextId < INT_MAX) ++state.nextId;
    if (!same) state.tracks.push_back({b.id, b.cx, b.cy, b.w, b.h, frame});
  }
  if (!same) {
    // A track last seen at frame 10 survives frame 18 and goes at 19.
    std::erase_if(state.tracks,
                  [frame](const Track& t) { return std::int64_t(frame) - t.seen > 8; });
    state.lastFrame = frame;
  }
}

} // namespace tarn::effects::tracer
